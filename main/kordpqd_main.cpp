// kordpqd: the plot queue daemon's process entry. Keeps the command line for
// the worker thread and runs the service host in the foreground.
#include <cstdio>
#include <unistd.h>

#include "main/service_host.h"

int main(int argc, char** argv) {
  service_host.argc = argc;
  service_host.argv = argv;
  const int status = SVC__service_main();
  std::fflush(nullptr);
  // The worker may still be anywhere inside the daemon: end the process
  // without running destructors under its feet.
  _exit(status);
}
