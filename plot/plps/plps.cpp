// The PostScript vector driver: prolog and pen tables at the plot start,
// page set-up and end of frame, pen selection, steps, arcs and the end of
// the plot output.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "plot/plps/plpen.h"
#include "plot/plps/plps_digits.h"
#include "plot/plps/ps_state.h"
#include "plot/plps/plsort.h"
#include "syss/error.h"

namespace {

// The largest arc radius written, in output units (see pq215).
constexpr double kMaxArcRadius = 1000000.0;

// std::round without the library call: halves away from zero, the sign of a
// zero kept. Values from 2^52 on are whole already (as are infinities; NaN
// stays NaN). `steps` gets the rounded value as an integer, 0 from 2^52 on.
inline double round_step(double v, long long& steps) {
  steps = 0;
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  const long long whole = static_cast<long long>(v);
  const double f = v - static_cast<double>(whole);  // exact
  // The correction is counted in integers, which takes no branch: the
  // fraction is as likely one way as the other.
  steps = whole + static_cast<long long>(f >= 0.5) - static_cast<long long>(f <= -0.5);
  return std::copysign(static_cast<double>(steps), v);
}

inline double round_step(double v) {
  long long steps = 0;
  return round_step(v, steps);
}

// Levels 1 and 3 gather the strokes in the stroke sorter.
bool sorted_level() {
  const int level = ps_driver().run.level;
  return level == 1 || level == 3;
}

void line(std::string_view text) {
  paps(text);
  ptps();
}

void linef(const char* fmt, int a, int b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  line(buf);
}

constexpr const char* kProlog[] = {
    "%!PS-Adobe-2.0",
    "%%Creator: KORDPS",
    "%%EndCommments",
    "gsave",
    "25 dict begin",
    "/A  {currentpoint gsave newpath 5 2 roll arc stroke grestore} bind def",
    "/F  {findfont exch scalefont setfont} bind def",
    "/WL {show} bind def",
    "/WC {dup stringwidth 2 div neg exch 2 div neg exch rmoveto show} bind def",
    "/WR {dup stringwidth neg exch neg exch rmoveto show} bind def",
    "/S  {currentpoint stroke moveto} bind def",
    "/U  {rmoveto} bind def",
    "/D  {rlineto} bind def",
    "/letter {statusdict/lettertray known {statusdict begin lettertray end} if} bind def",
    "/ledger {statusdict/11x17tray known {statusdict begin 11x17tray end} if} bind def",
    "/legal {statusdict/legaltray known {statusdict begin legaltray end} if} bind def",
    "/a4 {statusdict/a4tray known {statusdict begin a4tray end} if} bind def",
    "/a3 {statusdict/a3tray known {statusdict begin a3tray end} if} bind def",
    "%%EndProlog",
};

constexpr const char* kStandardWidths[] = {
    "                0.0100          0.0170          0.0030",
    "                0.0070          0.0130          0.0200",
    "                0.0230          0.0260          0.0300",
    "                0.0330          0.0360          0.0390",
    "                0.0590          0.0690          0.0790",
};

constexpr const char* kStandardColours[] = {
    " [0.0000 0.0000 1.0000] [0.0000 1.0000 0.0000] [0.0000 1.0000 1.0000]",
    " [1.0000 0.0000 0.0000] [1.0000 0.0000 1.0000] [1.0000 1.0000 0.0000]",
    " [0.0000 0.0000 0.0000] [0.4471 0.5176 0.0000] [1.0000 0.6235 0.6275]",
    " [0.6431 0.3882 0.0000] [1.0000 0.5373 0.0000] [0.6588 0.1725 1.0000]",
    " [0.7961 0.0549 0.0000] [0.0667 0.9843 0.0706] [0.2078 0.2078 0.2078]",
};

// The pen tables of one plot: the mode letters and, for the custom form,
// widths in inches and colours from 0 to 1 of pens 1 to 15.
struct PenTables {
  char colour = 'M';
  char width = 'W';
  double widths[16] = {};
  double rgb[16][3] = {};
};

void width_table(const PenTables& t) {
  if (t.width == 'N' || t.width == 'H') return;
  line("  /penwidths    0.0");
  if (t.width == 'X') {
    for (int row = 0; row < 5; ++row) {
      std::string text;
      for (int k = 1; k <= 3; ++k) {
        std::string num = PLPS__fmt(t.widths[row * 3 + k], 4);
        if (num.size() < 20) num.insert(0, 20 - num.size(), ' ');
        text += ' ';
        text += num;
      }
      line(text);
    }
  } else {
    for (const char* l : kStandardWidths) line(l);
  }
  line("  16 array astore def");
}

void colour_table(const PenTables& t) {
  if (t.colour == 'M' || t.colour == 'H') return;
  line("  /pencolors []");
  if (t.colour == 'X') {
    for (int row = 0; row < 5; ++row) {
      std::string text;
      for (int k = 1; k <= 3; ++k) {
        const double* c = t.rgb[row * 3 + k];
        text += " [" + PLPS__fmt(c[0], 4) + " " + PLPS__fmt(c[1], 4) + " " + PLPS__fmt(c[2], 4) + "]";
      }
      line(text);
    }
  } else {
    for (const char* l : kStandardColours) line(l);
  }
  line("  16 array astore def");
}

bool has_widths(char w) { return w == 'X' || w == 'W'; }

void colour_procedure(const PenTables& t) {
  line("  /P {");
  if (has_widths(t.width)) line("        dup");
  line("        pencolors exch get aload pop setrgbcolor");
  if (has_widths(t.width)) line("        penwidths exch get 1440 mul setlinewidth");
  else if (t.width == 'N') line("        0.01 1440 mul setlinewidth");
  line("  } bind def");
}

void mono_procedure(const PenTables& t) {
  line("  /P {");
  if (t.width == 'N' || t.width == 'H') line("        pop");
  if (t.colour == 'M') line("        0.0 0.0 0.0 setrgbcolor");
  if (has_widths(t.width)) line("        penwidths exch get 1440 mul setlinewidth");
  else if (t.width == 'N') line("        0.01 1440 mul setlinewidth");
  line("  } bind def");
}

// The paper code's page and imageable sizes in points and its tray line.
struct Paper {
  double page_w, page_h, image_w, image_h;
  const char* tray;
};
Paper paper_of(int code) {
  switch (code) {
    case 1: return {612, 792, 540, 720, "letter"};
    case 2: return {612, 1008, 540, 936, "legal"};
    case 3: return {792, 1224, 720, 1152, "ledger"};
    case 4: return {595, 842, 523, 770, "a4"};
    case 5: return {842, 1191, 770, 1119, "a3"};
    default: return {612, 792, 540, 720, nullptr};
  }
}

}  // namespace

// A page size of a billion inches must not overflow the conversion.
int PLPS__trunc_int(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

int PLPS__table_pen(int pen) {
  if (pen <= 15) return pen;
  return (pen - 1) % 15 + 1;
}

void ps() {
  for (const char* l : kProlog) line(l);
  ps_driver().page.started = 1;

  PenTables t;
  const int mono = ps_driver().switches.mono ? 1 : 0;
  const int mode = PLOT__ask_plot_mode();
  PLOT__detect_sp_switch(1, mono, mode, t.colour, t.width);
  if (mode == kPlotModeCustom) {
    std::array<PalEntry, 16> pal;
    PLOT_ask_custom_palette(pal);
    const bool mm = PLOT__ask_unit() == 1;
    for (int p = 1; p <= 15; ++p) {
      t.widths[p] = mm ? pal[p].width / 25.4 : pal[p].width;
      t.rgb[p][0] = pal[p].red / 255.0;
      t.rgb[p][1] = pal[p].green / 255.0;
      t.rgb[p][2] = pal[p].blue / 255.0;
    }
  }

  if (t.colour == 'X' || t.colour == 'C') {
    line("statusdict /processcolors known not {/processcolors 1 def} if");
    line("statusdict begin processcolors end 1 gt");
    line("{");
    width_table(t);
    colour_table(t);
    colour_procedure(t);
    line("}");
    line("{");
    width_table(t);
    mono_procedure(t);
    line("}");
    line("ifelse");
  } else {
    width_table(t);
    mono_procedure(t);
  }
}


void plots() {
  ps();
  Plpt5State& pen = ps_driver().pen;
  pen.pen_x = 0.0;
  pen.pen_y = 0.0;
  pen.max_x = 0.0;
  pen.pen = 1;
  pen.pen_state = kPenStateUp;
}

void pq401(const PlotExtent& extent) {
  PsDriverState& d = ps_driver();
  PscomState& g = d.geometry;
  const PlswRecord& sw = d.switches;
  d.page.page_open = 1;
  d.vectors.count = 0;
  d.vectors.limit = 10;
  d.pen.pen = 0;

  const Paper paper = paper_of(sw.paper);
  g.page_width = paper.page_w;
  g.page_height = paper.page_h;
  g.image_width = paper.image_w;
  g.image_height = paper.image_h;
  if (paper.tray != nullptr) line(paper.tray);

  if (sw.page_set) {
    g.page_width = sw.page_w * 72.0;
    g.page_height = sw.page_h == 0.0 ? g.page_width : sw.page_h * 72.0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "<</PageSize [%d %d] /ImagingBBox null>>setpagedevice",
                  PLPS__trunc_int(g.page_width), PLPS__trunc_int(g.page_height));
    line(buf);
  }
  if (sw.border_set) {
    g.image_width = g.page_width - sw.border_h * 144.0;
    g.image_height = g.page_height - sw.border_v * 144.0;
  }

  g.scale = 1.0;
  g.rotate = 0;
  if (sw.autoscale) {
    // An extent the scan never widened (no vector, no arc) is a plot of no
    // size, not its start values.
    const bool empty = extent.max_x < extent.min_x || extent.max_y < extent.min_y;
    double w = empty ? 0.0 : (extent.max_x - extent.min_x) * 72.0;
    double h = empty ? 0.0 : (extent.max_y - extent.min_y) * 72.0;
    // A plot without width or height (a single vertical or horizontal line,
    // or no vector at all) is scaled by the dimension it has; without either
    // it keeps its size.
    if (h < w) g.rotate = 1;
    const double across = g.rotate ? g.image_height : g.image_width;
    const double along = g.rotate ? g.image_width : g.image_height;
    double scale;
    if (w > 0.0 && h > 0.0) scale = std::min(across / w, along / h);
    else if (w > 0.0) scale = across / w;
    else if (h > 0.0) scale = along / h;
    else scale = 1.0;
    g.scale = scale;
    w *= scale;
    h *= scale;
    g.plot_width = w;
    g.plot_height = h;
    if (g.rotate) {
      linef("%d %d translate", PLPS__trunc_int(g.page_width - (g.page_width - h) / 2.0),
            PLPS__trunc_int((g.page_height - w) / 2.0));
      line("90 rotate");
    } else {
      linef("%d %d translate", PLPS__trunc_int((g.page_width - w) / 2.0),
            PLPS__trunc_int((g.page_height - h) / 2.0));
    }
  }
  line("1 setlinecap");
  line("2 setlinejoin");
  line(".05 .05 scale");
  line("0.0 0.0 moveto");
}

void pq402() {
  PsDriverState& d = ps_driver();
  // Strokes still held by the sorter belong to this page.
  if (sorted_level()) pqsort_flush();
  paps(d.vectors.count > 0 ? "stroke showpage" : "showpage");
  ptps();
  d.vectors.count = 0;
  d.page.page_open = 0;
  d.pen.pen = 0;
}

void pc(const int& pen) {
  PsDriverState& d = ps_driver();
  if (!d.page.started) return;
  if (d.vectors.count != 0) {
    paps("S ");
    d.vectors.count = 0;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d %c ", PLPS__table_pen(pen), 'P');
  paps(buf);
}

void newpen(const int& pen) {
  Plpt5State& state = ps_driver().pen;
  const int p = PLPS__table_pen(pen);
  if (p != state.pen) {
    pc(p);
    state.pen_state = kPenStateChanged;
    state.pen = p;
  }
}

namespace {
// pv on the driver state in hand. When the steps are known to be whole and
// to fit an int (sx, sy hold them), and the scale is 1, their text is made
// from the integers.
[[gnu::always_inline]] inline void step(PsDriverState& d, double dx, double dy, int code, bool whole = false,
                                        int sx = 0, int sy = 0) {
  if (!d.page.page_open) return;
  // "x y U " or "x y D ", and "S " after the step that passes the limit.
  ++d.vectors.count;
  const bool stroke = d.vectors.count > d.vectors.limit;
  if (stroke) d.vectors.count = 0;
  const char letter = code == 3 ? 'U' : 'D';
  if (whole && d.geometry.scale == 1.0) plps_digits::whole_step(d.line, sx, sy, letter, stroke);
  else PLPS__step(d.line, dx * d.geometry.scale, dy * d.geometry.scale, letter, stroke);
}
}  // namespace

void pv(const double& dx, const double& dy, const int& code) { step(ps_driver(), dx, dy, code); }

void pq215(const double& /*x*/, const double& /*y*/, const double& radius, const double& resolution,
           const int& /*segments*/, const double& start, const double& end) {
  PsDriverState& d = ps_driver();
  if (!d.page.page_open) return;
  const double a1 = start * 57.29577951308232;
  const double a2 = end * 57.29577951308232;
  double r = SYS_fp_divide(radius * d.geometry.scale, resolution) * d.run.step;
  // An interpreter refuses an arc whose path leaves its device coordinate
  // range (limitcheck) and loses the whole page. 1000000 units (50000 points,
  // about 17.6 m) stay inside that range at device resolutions up to about
  // 12000 dpi; an arc that large lies off any page either way.
  r = std::clamp(r, -kMaxArcRadius, kMaxArcRadius);
  std::array<char, 3 * kPlpsNumberMax + 4> item;
  std::size_t n = 0;
  for (const double v : {r, a1, a2}) {
    n += PLPS__fmt_into(std::span<char, kPlpsNumberMax>(item.data() + n, kPlpsNumberMax), v, 2);
    item[n++] = ' ';
  }
  item[n++] = 'A';
  item[n++] = ' ';
  paps(std::string_view(item.data(), n));
}

void pe() {
  paps("grestore");
  ptps();
  ps_driver().page.started = 0;
}

void pd() {}
void pu() {}

void pq217() { ptps(); }

// ---- the run and the pen motion ---------------------------------------------

void ps_begin_run(int level, double step) {
  PsDriverState& d = ps_driver();
  d.run.level = level;
  d.run.step = step;
  d.pen.max_x = 0.0;
  d.pen.pen_state = kPenStateUp;
  PLOT__set_plot_mode(kPlotModeStandard);
  // A new run has no prolog and no page yet, also after an earlier plot
  // that ended without closing its page: nothing is written before the prolog.
  d.page.started = 0;
  d.page.page_open = 0;
}

bool ps_started() { return ps_driver().page.started != 0; }

double ps_max_x() { return ps_driver().pen.max_x; }

void ps_widen_x(double x) {
  Plpt5State& pen = ps_driver().pen;
  if (x > pen.max_x) pen.max_x = x;
}

namespace {
// A pen motion (code 2 or 3) on the driver state in hand.
[[gnu::always_inline]] inline void motion(PsDriverState& d, double x, double y, int code) {
  Plpt5State& pen = d.pen;
  if (code != pen.pen_state) {
    pen.pen_state = code;
    if (code == 2) pd(); else pu();
  }
  const double s = d.run.step;
  double dx = (x - pen.pen_x) * s;
  double dy = (y - pen.pen_y) * s;
  if (x > pen.max_x) pen.max_x = x;
  long long steps_x = 0, steps_y = 0;
  dx = round_step(dx, steps_x);
  dy = round_step(dy, steps_y);
  bool whole = true;  // dx and dy are steps_x and steps_y
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    dx = SYS_fp_check(dx);
    dy = SYS_fp_check(dy);
    whole = false;
  }
  // With 0 steps per inch every step is 0 and the pen point stays.
  if (s != 0.0) {
    pen.pen_x += dx / s;
    pen.pen_y += dy / s;
  }
  constexpr double kMaxStep = 32767.0;
  if (std::fabs(dx) > kMaxStep || std::fabs(dy) > kMaxStep) {
    double n = std::trunc(std::max(std::fabs(dx), std::fabs(dy)) / kMaxStep + 1.0);
    while (n > 1.0) {
      const double sx = std::trunc(dx / n);
      const double sy = std::trunc(dy / n);
      step(d, sx, sy, code);
      dx -= sx;
      dy -= sy;
      n -= 1.0;
    }
    step(d, dx, dy, code);
    return;
  }
  // Steps within 32767 (so not from 2^52 on) are the rounded integers.
  step(d, dx, dy, code, whole, static_cast<int>(steps_x), static_cast<int>(steps_y));
}
}  // namespace

void plot(const double& x, const double& y, const int& code) {
  if (code == 999) {
    pe();
    return;
  }
  if (code != 2 && code != 3) return;
  motion(ps_driver(), x, y, code);
}

void pq211() {
  plots();
  if (sorted_level()) pqsort_init();
}

void pq212(const int& pen) {
  if (sorted_level()) pqsort_pen(pen);
  else newpen(pen);
}

void pq213(const double& x, const double& y, const int& code) {
  PsDriverState& d = ps_driver();
  const bool sorted = d.run.level == 1 || d.run.level == 3;
  if (code == 999) {
    if (sorted) pqsort_flush();
    return;
  }
  if (sorted) pq221(x, y, code);
  else if (code == 2 || code == 3) motion(d, x, y, code);
}

void ps_move_to(double x, double y) {
  PsDriverState& d = ps_driver();
  if (sorted_level()) {
    // The sorter starts a stroke at the target of the last motion it received.
    if (x != d.sorter.pos_x || y != d.sorter.pos_y) pq221(x, y, 3);
    return;
  }
  const double s = d.run.step;
  if (round_step((x - d.pen.pen_x) * s) == 0.0 && round_step((y - d.pen.pen_y) * s) == 0.0) return;
  plot(x, y, 3);
}

void pq214() {}
