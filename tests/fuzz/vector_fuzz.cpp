// Fuzz target of the plot file reader and the vector path: the input is a
// plot file, interpreted as one pass of the despooler's main program does
// (reader, PostScript driver, stroke sorter, pen passes, banner, palette and
// any shaded image in it), with the output lines dropped. Each
// input runs at optimisation level 0 (no optimisation) and 3 (stroke sorting
// and pen passes).
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/plps/plot_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plot_harness::Harness harness;
  const std::vector<std::uint8_t> file(data, data + size);
  for (int level : {0, 3}) {
    plot_harness::reset_state();
    despooler.queue.level = level;
    PLPS_set_line_sink([](std::string_view) {});  // the output goes nowhere
    const int status = harness.run_bytes(file);
    KORD_FUZZ_CHECK(status != -999);  // the file was written and opened
  }
  return 0;
}
