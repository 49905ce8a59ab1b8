// kordps: the despooler program. Started by the queue daemon for one queue
// (switches -n: and -u:), or standalone against the console; --help and
// --version answer without starting it.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "plot/plotter/plotter.h"
#include "syss/syslog.h"
#include "syss/sysinit.h"

namespace {

constexpr char kUsage[] =
    "usage: kordps -n:QUEUE -u:NUMBER\n"
    "       kordps --help | --version\n"
    "\n"
    "The despooler of one plot queue: started by kordpqd, it logs on as the\n"
    "queue's despooler and turns its jobs into PostScript. See kordps(8).\n";

// --help and --version, and any other long option, which is a mistake (the
// despooler's own switches have one dash). Returns -1 to go on, else the
// status to exit with.
int read_long_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kordps %s\n", KORDPQ_VERSION);
      return 0;
    }
    if (a.starts_with("--")) {
      std::fprintf(stderr, "kordps: unknown option '%s'\nTry 'kordps --help'.\n", argv[i]);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = read_long_options(argc, argv); done >= 0) return done;
  // The despooler's system log goes to the plot queue directory.
  static constexpr char kLogDir[] = "KORD_PLOTQ_DIR";
  const int len = static_cast<int>(std::strlen(kLogDir));
  sys_ftn_set_temp_directory(kLogDir, len);
  (void)sys_ftn_init_main();
  return pq200();
}
