// Fuzz target of the plot file reader and the vector path: the input is a
// plot file, interpreted as one pass of the despooler's main program does
// (reader, PostScript driver, stroke sorter, pen passes, banner, palette and
// any shaded image in it), with the output lines dropped. The file is held
// in memory (kord_fuzz::MemoryFile) and opened by its bare name in the work
// directory: the path's resolution then asks the kernel nothing (an absolute
// one cost a third of the time of opening it, a seventh of a run). Each input
// runs at optimisation level 0 (no optimisation) and 3 (stroke sorting and
// pen passes).
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "tests/plps/plot_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The file first: the harness's runtime library takes the directory it
  // starts in as its default.
  static kord_fuzz::MemoryFile file("job.plt", kord_fuzz::MemoryFile::Scope::work_dir_only);
  static plot_harness::Harness harness;
  KORD_FUZZ_CHECK(file.set(data, size));
  for (int level : {0, 3}) {
    plot_harness::reset_state();
    despooler.queue.level = level;
    despooler.queue.hmax = despooler.queue.vmax = kord_fuzz::kShadedPageDots;
    PLPS_set_line_sink([](std::string_view) {});  // the output goes nowhere
    const int status = harness.run_path("job.plt");
    KORD_FUZZ_CHECK(status != -999);  // the file was written and opened
  }
  return 0;
}
