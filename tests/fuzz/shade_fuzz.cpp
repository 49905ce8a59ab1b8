// Fuzz target of the shaded image reader: the first byte of the input sets
// the queue switches a shaded image depends on, the rest is a plot file
// after its shaded-image record code (the record, the image stream and the
// closing bytes). It is interpreted as the despooler interprets such a file,
// with the PostScript output lines dropped.
//   bit 0 uncompressed ("UN"), bit 1 RGB ("RG"), bit 2 binary ("BI"),
//   bit 3 monochrome ("MO"), bits 4-7 resolution table index (10-15: default)
#include <cstdint>
#include <string_view>
#include <vector>

#include "plot/plotter/plrecords.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/plps/plot_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static plot_harness::Harness harness;
  static kord_fuzz::MemoryFile file("job.plt");
  std::vector<std::uint8_t> bytes{plrec::kShadedImage};
  bytes.insert(bytes.end(), data + 1, data + size);
  KORD_FUZZ_CHECK(file.set(bytes.data(), bytes.size()));

  plot_harness::reset_state();
  despooler.queue.hmax = despooler.queue.vmax = kord_fuzz::kShadedPageDots;
  const std::uint8_t switches = data[0];
  despooler.driver.switches.uncompressed = (switches & 1) != 0;
  despooler.driver.switches.rgb = (switches & 2) != 0;
  despooler.driver.switches.binary = (switches & 4) != 0;
  despooler.driver.switches.mono = (switches & 8) != 0;
  despooler.driver.switches.resolution = (switches >> 4) < 10 ? switches >> 4 : -1;
  PLPS_set_line_sink([](std::string_view) {});  // the output goes nowhere
  KORD_FUZZ_CHECK(harness.run_path(file.path()) != -999);  // the file was written and opened
  return 0;
}
