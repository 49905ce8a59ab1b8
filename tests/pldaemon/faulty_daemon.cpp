// The daemon's tests: kordpqd built with a faulty file system under it. The
// faults come from KORD_TEST_FAULTS (as OsFaultSeam::configure reads them) and
// are in place before main runs; without the variable it is kordpqd itself.
#include <cstdlib>
#include <unistd.h>

#include "syss/os_fault.h"

namespace {

[[gnu::constructor]] void install_faults() {
  const char* faults = std::getenv("KORD_TEST_FAULTS");
  if (faults == nullptr || *faults == '\0') return;
  static OsFaultSeam seam;  // lives as long as the process
  if (seam.configure(faults) != 0) ::_exit(99);
  OS_set_seam(&seam);
}

}  // namespace
