// kordpqd: the plot queue daemon's process entry. Keeps the command line for
// the worker thread and runs the service shell in the foreground.
#include <cstdio>
#include <unistd.h>

#include "main/ntservices.h"

int main(int argc, char** argv) {
  nts.argc = argc;
  nts.argv = argv;
  const int status = NTS__service_main();
  std::fflush(nullptr);
  // The worker may still be anywhere inside the daemon: end the process
  // without running destructors under its feet.
  _exit(status);
}
