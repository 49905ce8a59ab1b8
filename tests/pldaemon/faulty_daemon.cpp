// The daemon's tests: kordpqd built with a faulty file system under it. The
// faults come from KORD_TEST_FAULTS (as OsFaultSeam::configure reads them) and
// are in place before main runs; without the variable it is kordpqd itself.
// With KORD_TEST_TRACE naming a file, the seam's trace of file operations is
// added to it, one per line, at each named point of the daemon (the last
// ones the steps of a commit).
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

#include "syss/os_fault.h"

namespace {

class TracingSeam : public OsFaultSeam {
 public:
  void point(std::string_view name, std::string_view path) override;
};

TracingSeam* installed = nullptr;
std::size_t traced_lines = 0;  // lines of the trace already in the file

void write_trace() {
  const char* path = std::getenv("KORD_TEST_TRACE");
  if (installed == nullptr || path == nullptr || traced_lines == installed->trace.size()) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    for (; traced_lines < installed->trace.size(); ++traced_lines)
      std::fprintf(f, "%s\n", installed->trace[traced_lines].c_str());
    std::fclose(f);
  }
}

void TracingSeam::point(std::string_view name, std::string_view path) {
  OsFaultSeam::point(name, path);
  write_trace();
}

[[gnu::constructor]] void install_faults() {
  const char* faults = std::getenv("KORD_TEST_FAULTS");
  const char* trace = std::getenv("KORD_TEST_TRACE");
  const bool want_faults = faults != nullptr && *faults != '\0';
  if (!want_faults && (trace == nullptr || *trace == '\0')) return;
  static TracingSeam seam;  // lives as long as the process
  if (want_faults && seam.configure(faults) != 0) ::_exit(99);
  OS_set_seam(&seam);
  installed = &seam;
}

}  // namespace
