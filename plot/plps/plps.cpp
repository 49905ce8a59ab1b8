// The PostScript vector driver: prolog and pen tables at the plot start,
// page set-up and end of frame, pen selection, steps, arcs and the end of
// the plot output.
#include <cmath>
#include <cstdio>
#include <string>

#include "plot/plotter/plcom.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/plotter.h"
#include "plot/plps/plpen.h"
#include "plot/plps/plps.h"
#include "plot/plps/plsort.h"
#include "syss/error.h"

PspntState pspnt;
PostcmState postcm;
PscomState pscom;
MaxmumState maxmum;
Plpt5State plpt5;

namespace {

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
  postcm.started = 1;

  PenTables t;
  const int mono = plsw.mono ? 1 : 0;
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
  plpt5.pen_x = 0.0;
  plpt5.pen_y = 0.0;
  plpt5.max_x = 0.0;
  plpt5.pen = 1;
  plpt5.pen_state = kPenStateUp;
}

void pq401() {
  postcm.page_open = 1;
  pspnt.count = 0;
  pspnt.limit = 10;
  plpt5.pen = 0;

  const Paper paper = paper_of(plsw.paper);
  pscom.page_width = paper.page_w;
  pscom.page_height = paper.page_h;
  pscom.image_width = paper.image_w;
  pscom.image_height = paper.image_h;
  if (paper.tray != nullptr) line(paper.tray);

  if (plsw.page_set) {
    pscom.page_width = plsw.page_w * 72.0;
    pscom.page_height = plsw.page_h == 0.0 ? pscom.page_width : plsw.page_h * 72.0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "<</PageSize [%d %d] /ImagingBBox null>>setpagedevice",
                  PLPS__trunc_int(pscom.page_width), PLPS__trunc_int(pscom.page_height));
    line(buf);
  }
  if (plsw.border_set) {
    pscom.image_width = pscom.page_width - plsw.border_h * 144.0;
    pscom.image_height = pscom.page_height - plsw.border_v * 144.0;
  }

  pscom.scale = 1.0;
  pscom.rotate = 0;
  if (plsw.autoscale) {
    int passes = 0;
    pq222(passes);
    double w = (maxmum.max_x - maxmum.min_x) * 72.0;
    double h = (maxmum.max_y - maxmum.min_y) * 72.0;
    // A plot without width or height (a single vertical or horizontal line,
    // or no vector at all) is scaled by the dimension it has; without either
    // it keeps its size.
    if (h < w) pscom.rotate = 1;
    const double across = pscom.rotate ? pscom.image_height : pscom.image_width;
    const double along = pscom.rotate ? pscom.image_width : pscom.image_height;
    double scale;
    if (w > 0.0 && h > 0.0) scale = std::min(across / w, along / h);
    else if (w > 0.0) scale = across / w;
    else if (h > 0.0) scale = along / h;
    else scale = 1.0;
    pscom.scale = scale;
    w *= scale;
    h *= scale;
    pscom.plot_width = w;
    pscom.plot_height = h;
    if (pscom.rotate) {
      linef("%d %d translate", PLPS__trunc_int(pscom.page_width - (pscom.page_width - h) / 2.0),
            PLPS__trunc_int((pscom.page_height - w) / 2.0));
      line("90 rotate");
    } else {
      linef("%d %d translate", PLPS__trunc_int((pscom.page_width - w) / 2.0),
            PLPS__trunc_int((pscom.page_height - h) / 2.0));
    }
  }
  line("1 setlinecap");
  line("2 setlinejoin");
  line(".05 .05 scale");
  line("0.0 0.0 moveto");
}

void pq402() {
  // Strokes still held by the sorter belong to this page.
  if (plrd.level == 1 || plrd.level == 3) pqsort_flush();
  paps(pspnt.count > 0 ? "stroke showpage" : "showpage");
  ptps();
  pspnt.count = 0;
  postcm.page_open = 0;
  plpt5.pen = 0;
}

void pc(const int& pen) {
  if (!postcm.started) return;
  if (pspnt.count != 0) {
    paps("S ");
    pspnt.count = 0;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d %c ", PLPS__table_pen(pen), 'P');
  paps(buf);
}

void newpen(const int& pen) {
  const int p = PLPS__table_pen(pen);
  if (p != plpt5.pen) {
    pc(p);
    plpt5.pen_state = kPenStateChanged;
    plpt5.pen = p;
  }
}

void pv(const double& dx, const double& dy, const int& code) {
  if (!postcm.page_open) return;
  const double x = dx * pscom.scale;
  const double y = dy * pscom.scale;
  std::string item = PLPS__fmt(x, 2) + " " + PLPS__fmt(y, 2) + (code == 3 ? " U " : " D ");
  ++pspnt.count;
  if (pspnt.count > pspnt.limit) {
    item += "S ";
    pspnt.count = 0;
  }
  paps(item);
}

void pq215(const double& /*x*/, const double& /*y*/, const double& radius, const int& /*segments*/,
           const double& start, const double& end) {
  if (!postcm.page_open) return;
  const double a1 = start * 57.29577951308232;
  const double a2 = end * 57.29577951308232;
  const double r = SYS_fp_divide(radius * pscom.scale, plpt2.resolution) * plpt4.step;
  paps(PLPS__fmt(r, 2) + " " + PLPS__fmt(a1, 2) + " " + PLPS__fmt(a2, 2) + " A ");
}

void pe() {
  paps("grestore");
  ptps();
  postcm.started = 0;
}

void pd() {}
void pu() {}

void pq217() { ptps(); }
