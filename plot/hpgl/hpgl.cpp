// Entry points of the HP-GL reader: converting a plotter file into a
// generic plot file.
#include "plot/hpgl/hpgl.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

#include "plot/hpgl/hpgl_input.h"
#include "plot/hpgl/hpgl_interp.h"
#include "plot/hpgl/hpgl_out.h"

namespace hpgl {

// The interpreter lives in an inner block, so it is destroyed before the overflow flag and the
// totals are read and before the plot is finished. A failure in finish() is reported ahead of an
// empty drawing, so a file that could not be written never comes back as kNothingDrawn.
int convert(std::istream& in, std::ostream& out, const WarningSink& warn, ConvertStats& stats) {
  stats = ConvertStats{};
  PlotOut plot(out);
  Input input(in);
  {
    Interp interp(input, plot, warn, stats);
    interp.run();
  }
  if (plot.overflowed() && warn) warn("HP-GL: more than 15 pen colours and widths; the nearest pen is used for the rest");
  stats.vectors = plot.vectors();
  stats.pages = plot.pages();
  const int status = plot.finish();
  if (status != kOk) {
    stats.error = "cannot write the plot file";
    return status;
  }
  if (stats.vectors == 0) {
    stats.error = "the HP-GL file has no drawable content";
    return kNothingDrawn;
  }
  return kOk;
}

int convert_file(const std::string& in_path, const std::string& out_path, const WarningSink& warn,
                 ConvertStats& stats) {
  stats = ConvertStats{};
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    stats.error = "cannot open " + in_path;
    return kCannotRead;
  }
  int status = kOk;
  {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (!out) {
      stats.error = "cannot create " + out_path;
      return kCannotWrite;
    }
    status = convert(in, out, warn, stats);
    // Closing here flushes the last buffer while the stream can still be asked about it; the
    // destructor would drop that error. An error already set by convert is kept.
    out.close();
    if (status == kOk && !out) {
      stats.error = "cannot write " + out_path;
      status = kCannotWrite;
    }
  }
  // A device error can look like the end of the input to a reader, so a conversion that seemed
  // complete is checked here. bad() is not set by a normal end of file.
  if (status == kOk && in.bad()) {
    stats.error = "cannot read " + in_path;
    status = kCannotRead;
  }
  if (status != kOk) {
    // The error_code overload does not throw, so a failed removal leaves the conversion's own
    // status to be returned.
    std::error_code ec;
    std::filesystem::remove(out_path, ec);
  }
  return status;
}

}  // namespace hpgl
