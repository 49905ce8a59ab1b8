// HP-GL/2 from real producers: a plotting program's PCL5 terminal and a
// PostScript-to-vector converter's HP-GL output, converted, put through the
// despooler and rendered, against the producer's own PostScript of the same
// drawing. Skipped when a producer is not installed.
//
// Comparison: both pages are rendered at 50 dpi, every pixel darker than 200
// is ink, each page is cropped to its ink and scaled onto one 400 x 300 grid.
// An ink pixel matches when the other page has ink within 2 grid pixels; the
// share of unmatched ink, each way, must stay under 4 %.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/hpgl/hpgl_fixture.h"

namespace {

constexpr int kGridW = 400, kGridH = 300, kReach = 2;
constexpr double kTolerance = 0.02;

bool have(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Renders a PostScript file on a 20 x 20 inch page (the converted drawing
// keeps the producer's sheet, which may be larger than the queue's paper).
bool render_file(const std::string& ps_path, const std::string& dir, gs_check::Image& img, std::string& err) {
  const std::string out = dir + "/render.pgm";
  const gs_check::Run r = gs_check::run_gs({"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r50",
                                            "-dDEVICEWIDTHPOINTS=1440", "-dDEVICEHEIGHTPOINTS=1440", "-dFIXEDMEDIA",
                                            "-sOutputFile=" + out, "-sstdout=%stderr", ps_path},
                                           dir);
  err = r.err;
  return r.exit_code == 0 && gs_check::parse_pgm(gs_check::read_file(out), img);
}

// The ink of the page, cropped to its bounding box and scaled onto the grid.
std::vector<bool> ink_grid(const gs_check::Image& img) {
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y) < 200) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  std::vector<bool> grid(static_cast<std::size_t>(kGridW * kGridH), false);
  if (x1 < 0) return grid;
  // Each source ink pixel marks the grid cell it falls in.
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (img.at(x, y) < 200) {
        const int gx = (x - x0) * (kGridW - 1) / std::max(1, x1 - x0);
        const int gy = (y - y0) * (kGridH - 1) / std::max(1, y1 - y0);
        grid[static_cast<std::size_t>(gy * kGridW + gx)] = true;
      }
  return grid;
}

// Share of a's ink with no ink of b within kReach cells.
double unmatched(const std::vector<bool>& a, const std::vector<bool>& b) {
  int ink = 0, lost = 0;
  for (int y = 0; y < kGridH; ++y)
    for (int x = 0; x < kGridW; ++x) {
      if (!a[static_cast<std::size_t>(y * kGridW + x)]) continue;
      ++ink;
      bool found = false;
      for (int dy = -kReach; dy <= kReach && !found; ++dy)
        for (int dx = -kReach; dx <= kReach && !found; ++dx) {
          const int u = x + dx, v = y + dy;
          found = u >= 0 && v >= 0 && u < kGridW && v < kGridH && b[static_cast<std::size_t>(v * kGridW + u)];
        }
      lost += !found;
    }
  return ink > 0 ? static_cast<double>(lost) / ink : 1.0;
}

// Converts the HP-GL file, renders it through the despooler and compares
// it with the producer's PostScript.
void compare(const std::string& dir, const std::string& hpgl_path, const std::string& reference_ps) {
  const auto c = hpgl_test::convert(gs_check::read_file(hpgl_path));
  ASSERT_EQ(c.status, hpgl::kOk) << c.stats.error;
  EXPECT_TRUE(c.warnings.empty()) << c.warnings[0];
  const std::string ours = dir + "/ours.ps";
  ASSERT_TRUE(gs_check::write_file(ours, hpgl_test::postscript(c.plot)));
  gs_check::Image a, b;
  std::string err;
  ASSERT_TRUE(render_file(ours, dir, a, err)) << err;
  ASSERT_TRUE(render_file(reference_ps, dir, b, err)) << err;
  const auto ga = ink_grid(a), gb = ink_grid(b);
  const double ours_lost = unmatched(ga, gb), theirs_lost = unmatched(gb, ga);
  EXPECT_LT(ours_lost, kTolerance) << "our ink not in the producer's drawing";
  EXPECT_LT(theirs_lost, kTolerance) << "the producer's ink missing from ours";
  std::cout << "unmatched ink: ours " << ours_lost << ", producer's " << theirs_lost << "\n";
}

TEST(HpglProducers, PlottingProgramPcl5Terminal) {
  if (!have("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
  gs_check::TempDir dir;
  const std::string script = dir.path() + "/plot.gp";
  // Curves, a filled area and a dashed line, without text (the producer's
  // fonts are not ours).
  ASSERT_TRUE(gs_check::write_file(script,
                                   "unset border; unset tics; unset key; set margins 0,0,0,0\n"
                                   "set samples 200\n"
                                   "set xrange [0:10]; set yrange [-1.5:1.5]\n"
                                   "plot sin(x) with lines lw 2, cos(x)*0.5 with filledcurves y1=0, "
                                   "0.8*sin(2*x) with lines lw 2, 1.2 with lines dt 2\n"));
  // Both landscape: the PCL page turned onto the paper as the PostScript page.
  for (const auto& [term, out] : {std::pair{"pcl5", "plot.pcl"}, std::pair{"postscript landscape color", "plot.ps"}}) {
    const auto r = gs_check::run_program(
        {"gnuplot", "-e", std::string("set term ") + term + "; set output '" + dir.path() + "/" + out + "'", script},
        dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  compare(dir.path(), dir.path() + "/plot.pcl", dir.path() + "/plot.ps");
}

TEST(HpglProducers, PostScriptConverterHpglOutput) {
  if (!have("pstoedit")) GTEST_SKIP() << "pstoedit is not installed";
  gs_check::TempDir dir;
  const std::string ps = dir.path() + "/draw.ps";
  // Lines, a filled triangle, a circle and a Bezier curve in three colours,
  // all 1 point wide. The converter runs in pen-plotter mode: its pen widths
  // are in points where HP-GL/2 reads millimetres, so the plotter's own
  // 0.35 mm pens (1 point) draw instead.
  ASSERT_TRUE(gs_check::write_file(ps,
                                   "%!PS\n0 setgray 1 setlinewidth\n"
                                   "72 72 moveto 300 72 lineto 300 250 lineto 72 250 lineto closepath stroke\n"
                                   "1 0 0 setrgbcolor 100 100 moveto 200 100 lineto 150 200 lineto closepath fill\n"
                                   "0 0 1 setrgbcolor 230 160 50 0 360 arc stroke\n"
                                   "0 0.6 0 setrgbcolor 80 230 moveto 120 300 180 160 290 230 curveto stroke\n"
                                   "showpage\n"));
  const auto r = gs_check::run_program({"pstoedit", "-q", "-f", "hpgl:-hpgl2 -pencolors 8 -penplotter", ps, dir.path() + "/draw.hpgl"},
                                       dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  compare(dir.path(), dir.path() + "/draw.hpgl", ps);
}

}  // namespace
