// The sample plot files of examples/.
#include "tools/plotfile/samples.h"

#include <cmath>

namespace plotfile {
namespace {

constexpr int kRes = 1000;  // plot units per inch of every sample

// Microradians of an angle in degrees.
std::uint32_t urad(double degrees) {
  return static_cast<std::uint32_t>(std::lround(degrees * 3.14159265358979323846 / 180.0 * 1e6));
}

// A closed rectangle from the current point.
void rectangle(Writer& w, int width, int height) {
  w.pen_down().vector(width, 0).vector(0, height).vector(-width, 0).vector(0, -height).pen_up();
}

Writer simple() {
  Writer w;
  w.header(kRes).select_pen(1).pen_up().vector(1000, 0).pen_down().vector(0, 1000).end_of_frame().end_of_plot();
  return w;
}

// A bracket drawing: outline in pen 1, holes as circles in pen 2, centre
// lines in pen 3, a fillet arc in pen 4 and a dimension line in pen 5.
Writer drawing() {
  Writer w;
  w.header(kRes).select_pen(1).pen_up().vector(1000, 1000);
  rectangle(w, 6000, 3000);
  // Holes: full circles around (2, 2.5) and (6, 2.5) inches.
  w.select_pen(2).pen_up().vector(1000, 1500).pen_down().arc(0, urad(360), 400, 36);
  w.pen_up().vector(4000, 0).pen_down().arc(0, urad(360), 400, 36).pen_up();
  // Centre lines through both holes.
  w.select_pen(3).pen_up().vector(-4600, 0).pen_down().vector(5200, 0).pen_up();
  w.vector(-4600, -600).pen_down().vector(0, 1200).pen_up().vector(4000, -1200).pen_down().vector(0, 1200).pen_up();
  // A quarter arc inside the upper right corner, and a dimension line below.
  w.select_pen(4).pen_up().vector(700, 600).pen_down().arc(urad(0), urad(90), 300, 9).pen_up();
  w.select_pen(5).pen_up().vector(-5700, -3300).pen_down().vector(6000, 0).pen_up();
  w.vector(-6000, -100).pen_down().vector(0, 200).pen_up().vector(6000, -200).pen_down().vector(0, 200).pen_up();
  w.end_of_frame().end_of_plot();
  return w;
}

// Three pages, each with a frame and a different pen's diagonal.
Writer multipage() {
  Writer w;
  for (int page = 1; page <= 3; ++page) {
    w.header(kRes).select_pen(1).pen_up().vector(500, 500);
    rectangle(w, 7000, 9000);
    w.select_pen(page + 1).pen_down().vector(7000, 9000).pen_up();
    for (int i = 0; i < page; ++i) w.vector(-1000, -1000).pen_down().arc(0, urad(360), 200, 24).pen_up();
    w.end_of_frame();
  }
  w.end_of_plot();
  return w;
}

// A banner page before a small drawing.
Writer banner_job() {
  Writer w;
  BannerSpec b;
  b.unit = 2;
  b.items = {0, 1, 2, 99, 99, 3, 7, 4, 5, 99, 6, 8, 99, 99, 99};
  b.separator = 3;
  b.filler = 6;
  b.user = "operator";
  b.node = "plotnode";
  b.job = "bracket-2";
  b.drawing = "BRACKET (rev. B)";
  b.date = "21-DEC-2026";
  b.time = "09:30:00";
  b.message = "Sample banner page";
  b.part = "P-1002";
  b.origin_x = 10000;
  b.origin_y = 20000;
  b.height = 2000;
  b.rotation = 0;
  b.justify = 0;
  w.header(kRes).banner(b).end_of_frame();
  w.header(kRes).select_pen(1).pen_up().vector(2000, 2000);
  rectangle(w, 4000, 2000);
  w.end_of_frame().end_of_plot();
  return w;
}

// A custom palette (millimetre widths) and one stroke in each of 15 pens.
Writer palette_job() {
  Writer w;
  std::array<PenSpec, 16> pens{};
  for (int p = 1; p <= 15; ++p) {
    pens[static_cast<std::size_t>(p)].width = 2540 * p;  // 0.254 mm steps: 0.01 inch * pen
    pens[static_cast<std::size_t>(p)].red = static_cast<std::uint8_t>(17 * p);
    pens[static_cast<std::size_t>(p)].green = static_cast<std::uint8_t>(255 - 17 * p);
    pens[static_cast<std::size_t>(p)].blue = static_cast<std::uint8_t>(p % 2 ? 200 : 40);
  }
  w.palette(1, pens).header(kRes).pen_up().vector(1000, 1000);
  for (int p = 1; p <= 15; ++p) w.select_pen(p).pen_down().vector(6000, 0).pen_up().vector(-6000, 500);
  w.end_of_frame().end_of_plot();
  return w;
}

}  // namespace

std::vector<Sample> sample_files() {
  return {
      {"simple.plt", "one pen: a move and a line, one page", simple()},
      {"drawing.plt", "a bracket with five pens, circles and arcs", drawing()},
      {"multipage.plt", "three pages", multipage()},
      {"banner.plt", "a banner page, then a drawing", banner_job()},
      {"palette.plt", "a custom palette of 15 pens", palette_job()},
  };
}

}  // namespace plotfile
