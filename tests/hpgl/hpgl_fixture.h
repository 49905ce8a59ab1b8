// Test helpers of the HP-GL reader: converts HP-GL text into a generic plot
// file in memory, runs the despooler's vector path on it and renders the
// PostScript with Ghostscript, with ink checks in page millimetres.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "plot/hpgl/hpgl.h"
#include "plot/plotter/plrecords.h"
#include "tests/plps/gs_check.h"
#include "tests/plps/plot_harness.h"

namespace hpgl_test {

struct Converted {
  int status = 0;
  std::vector<std::uint8_t> plot;
  std::vector<std::string> warnings;
  hpgl::ConvertStats stats;
};

inline Converted convert(std::string_view hpgl_text) {
  Converted c;
  std::istringstream in{std::string(hpgl_text)};
  std::ostringstream out;
  c.status = hpgl::convert(in, out, [&](std::string_view w) { c.warnings.emplace_back(w); }, c.stats);
  const std::string bytes = out.str();
  c.plot.assign(bytes.begin(), bytes.end());
  return c;
}

// The PostScript the despooler makes of the plot file (1440 steps per inch).
inline std::string postscript(const std::vector<std::uint8_t>& plot) {
  plot_harness::Harness h;
  if (h.run_bytes(plot) != 0) return {};
  return h.text();
}

// A rendered letter page at kDpi, with ink look-ups in millimetres from the
// page's lower left corner (where plotter unit 0,0 lands).
inline constexpr int kDpi = 72;
struct Page {
  gs_check::Image img;
  std::string error;
  [[nodiscard]] static int px(double mm) { return static_cast<int>(std::lround(mm / 25.4 * kDpi)); }
  // Darkest pixel within r pixels of the point.
  [[nodiscard]] int darkest(double x_mm, double y_mm, int r = 1) const {
    const int x = px(x_mm), y = img.height - 1 - px(y_mm);
    return img.darkest(x - r, y - r, x + r, y + r);
  }
  [[nodiscard]] bool ink(double x_mm, double y_mm, int r = 1) const { return darkest(x_mm, y_mm, r) < 160; }
  [[nodiscard]] bool blank(double x_mm, double y_mm, int r = 1) const { return darkest(x_mm, y_mm, r) > 240; }
  // Share of inked pixels (darker than 160) in the box, 0..1.
  [[nodiscard]] double coverage(double x0, double y0, double x1, double y1) const {
    int inked = 0, all = 0;
    for (int y = img.height - 1 - px(y1); y <= img.height - 1 - px(y0); ++y)
      for (int x = px(x0); x <= px(x1); ++x) {
        ++all;
        inked += img.at(x, y) < 160;
      }
    return all > 0 ? static_cast<double>(inked) / all : 0.0;
  }
};

// Share of the pixel columns from x0 to x1 mm with ink within r pixels of
// the row at y mm: how much of a horizontal line is drawn.
inline double row_share(const Page& p, double x0, double x1, double y, int r = 1) {
  int inked = 0, all = 0;
  const int row = p.img.height - 1 - Page::px(y);
  for (int x = Page::px(x0); x <= Page::px(x1); ++x, ++all) inked += p.img.darkest(x, row - r, x, row + r) < 160;
  return all > 0 ? static_cast<double>(inked) / all : 0.0;
}

// One pen of the plot file's palette: width in mm and colour.
struct PaletteEntry {
  double width_mm = 0;
  int r = 0, g = 0, b = 0;
};
inline PaletteEntry palette_entry(const std::vector<std::uint8_t>& plot, int pen) {
  PaletteEntry e;
  const std::size_t at = 1 + plrec::kPaletteHead + static_cast<std::size_t>(pen) * plrec::kPaletteEntry;
  if (plot.size() < at + plrec::kPaletteEntry || plot[0] != plrec::kPalette) return e;
  const std::int32_t w = static_cast<std::int32_t>(static_cast<std::uint32_t>(plot[at]) << 24 | plot[at + 1] << 16 |
                                                   plot[at + 2] << 8 | plot[at + 3]);
  e.width_mm = w / 10000.0;
  e.r = plot[at + 8];
  e.g = plot[at + 9];
  e.b = plot[at + 10];
  return e;
}

inline Page render_plot(const std::vector<std::uint8_t>& plot, int dpi = kDpi) {
  Page page;
  const std::string ps = postscript(plot);
  if (ps.empty()) {
    page.error = "the despooler made no output";
    return page;
  }
  const gs_check::Run r = gs_check::render_pgm(ps, dpi, page.img);
  if (r.exit_code != 0 || !r.err.empty()) page.error = "gs: " + r.err;
  return page;
}

// Converts and renders; fails the test when either step does.
inline Page render(std::string_view hpgl_text) {
  const Converted c = convert(hpgl_text);
  if (c.status != hpgl::kOk) {
    Page p;
    p.error = "conversion status " + std::to_string(c.status) + ": " + c.stats.error;
    return p;
  }
  return render_plot(c.plot);
}

// One HP-GL plotter unit in millimetres.
inline constexpr double kMmPerPlu = 0.025;

// Encodes a number for PE: the sign in the lowest bit, base 64 (or 32),
// least significant digit first, the last digit from the terminator range.
inline std::string pe_number(long value, bool seven_bit = false) {
  unsigned long n = value < 0 ? static_cast<unsigned long>(-value) * 2 + 1 : static_cast<unsigned long>(value) * 2;
  const unsigned long base = seven_bit ? 32 : 64;
  std::string s;
  while (n >= base) {
    s += static_cast<char>(63 + n % base);
    n /= base;
  }
  s += static_cast<char>((seven_bit ? 95 : 191) + n);
  return s;
}

}  // namespace hpgl_test
