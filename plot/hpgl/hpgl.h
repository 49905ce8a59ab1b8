// The HP-GL/2 and HP-GL reader: turns a plotter file, in one streaming pass,
// into a generic plot file that the despooler then prints like any other job.
// Which data is HP-GL is told by PLOT_data_kind (plot/plotter/plkind.h).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace hpgl {

// Receives each warning text (a skipped or malformed command, with its byte
// offset). At most kMaxWarnings texts are passed on, then one closing note.
using WarningSink = std::function<void(std::string_view)>;
inline constexpr int kMaxWarnings = 50;

// What one conversion did.
struct ConvertStats {
  long long vectors = 0;   // pen-down vectors written (after line types, fills, text)
  int pages = 0;           // pages with drawing
  int warnings = 0;        // every warning, also those not passed on
  std::string error;       // why the conversion failed (empty on success)
};

// Statuses of convert and convert_file.
inline constexpr int kOk = 0;
inline constexpr int kCannotRead = -1;    // the input cannot be opened or read
inline constexpr int kCannotWrite = -2;   // the output cannot be written
inline constexpr int kNothingDrawn = -3;  // the input holds no drawable content

// Reads HP-GL/2 or HP-GL from `in` and writes a generic plot file to `out`,
// which must be seekable (the pen palette at its start is written last).
// Memory use does not depend on the input's size. Returns kOk, or
// kCannotWrite or kNothingDrawn with stats.error set.
[[nodiscard]] int convert(std::istream& in, std::ostream& out, const WarningSink& warn,
                          ConvertStats& stats);

// The same from the file in_path into the file out_path (replaced). On any
// failure out_path is removed. Returns kOk, kCannotRead, kCannotWrite or
// kNothingDrawn with stats.error set.
[[nodiscard]] int convert_file(const std::string& in_path, const std::string& out_path,
                               const WarningSink& warn, ConvertStats& stats);

}  // namespace hpgl
