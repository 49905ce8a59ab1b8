// kordps: the despooler program (placeholder until its main program lands).
int main() { return 0; }
