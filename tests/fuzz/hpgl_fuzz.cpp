// Fuzz target of the HP-GL reader: the input is an HP-GL/2 or HP-GL file
// (with or without its PJL/PCL envelope), converted as the despooler converts
// a job; a converted plot file is then interpreted by the vector path as one
// pass of the despooler's main program does, with the output lines dropped.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "plot/hpgl/hpgl.h"
#include "plot/plotter/plrecords.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/plps/plot_harness.h"

namespace {
// The largest converted file the target interprets: the largest input of
// the vector target, which fuzzes the interpretation itself.
constexpr std::size_t kMaxInterpreted = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The converted file, opened by its bare name in the work directory as in
  // the vector target; made before the harness, whose runtime library takes
  // the directory it starts in as its default.
  static kord_fuzz::MemoryFile file("job.plt", kord_fuzz::MemoryFile::Scope::work_dir_only);
  static plot_harness::Harness harness;
  // The converted file of the last input: its buffer is written over by the
  // next one (megabytes allocated and freed per input cost page faults).
  static std::string bytes;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  bytes.clear();
  std::ostringstream out(std::move(bytes));
  hpgl::ConvertStats stats;
  int warnings = 0;
  const int status = hpgl::convert(in, out, [&](std::string_view) { ++warnings; }, stats);
  bytes = std::move(out).str();
  KORD_FUZZ_CHECK(status == hpgl::kOk || status == hpgl::kNothingDrawn);
  KORD_FUZZ_CHECK(warnings <= hpgl::kMaxWarnings + 2);  // the cap, its note and the palette note
  KORD_FUZZ_CHECK((status == hpgl::kOk) == (stats.vectors > 0));
  if (status != hpgl::kOk) return 0;

  // The file opens with the palette and closes with the end of the plot.
  KORD_FUZZ_CHECK(!bytes.empty() && static_cast<std::uint8_t>(bytes.front()) == plrec::kPalette);
  KORD_FUZZ_CHECK(static_cast<std::uint8_t>(bytes.back()) == plrec::kEndOfPlot);
  // A few bytes of fills over huge coordinates convert to megabytes of short
  // steps (175 bytes gave 4 MB), which the vector path takes seconds to
  // interpret under the sanitizers: such a file is left to the conversion
  // checks above. Files of more than 64 KB are such fills, thousands of
  // vectors of one kind; interpreting them took an eighth of the run.
  if (bytes.size() > kMaxInterpreted) return 0;
  plot_harness::reset_state();
  despooler.queue.hmax = despooler.queue.vmax = kord_fuzz::kShadedPageDots;
  PLPS_set_line_sink([](std::string_view) {});
  KORD_FUZZ_CHECK(file.set(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const int run = harness.run_path("job.plt");
  KORD_FUZZ_CHECK(run == 0);  // written, opened, and the palette read
  return 0;
}
