// kordps: the despooler program. Started by the queue daemon for one queue
// (switches -n: and -u:), or standalone against the console.
#include <cstring>

#include "plot/plotter/plotter.h"
#include "syss/syslog.h"
#include "syss/sysinit.h"

int main() {
  // The despooler's system log goes to the plot queue directory.
  static constexpr char kLogDir[] = "KORD_PLOTQ_DIR";
  const int len = static_cast<int>(std::strlen(kLogDir));
  sys_ftn_set_temp_directory(kLogDir, len);
  (void)sys_ftn_init_main();
  return pq200();
}
