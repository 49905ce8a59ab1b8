// kordpqd: the plot queue daemon (placeholder until its service host lands).
int main() { return 0; }
