// The plot file interpreter: one run over the records of a plot file, with
// pen passes, the end-of-plot motion and the reaction to the go-on check.
#include <algorithm>
#include <cmath>

#include "plot/plotter/plcom.h"
#include "plot/plotter/pqattach.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/plotter.h"
#include "plot/plotter/pltout.h"
#include "plot/plps/banner.h"
#include "plot/plps/plpen.h"
#include "plot/plps/plps.h"
#include "syss/error.h"

namespace {

constexpr int kUnseen = 0;
constexpr int kRecorded = 1;
constexpr int kDone = 2;
// The go-on check is made before every 50th record.
constexpr int kCheckEvery = 50;

int next_byte() { return PLOT__next_byte(); }

void skip(int n) {
  for (int i = 0; i < n; ++i) (void)next_byte();
}

bool sorted_level() { return plrd.level == 1 || plrd.level == 3; }
bool pass_level() { return plrd.level == 2 || plrd.level == 3; }

// Whether the current pen's vectors and arcs are drawn in this pass.
bool drawing_pen() { return !pass_level() || plrd.pen == plrd.pass_pen; }

void start_run() {
  pltq.abort = 0;
  plrd.record_counter = 0;
  plpt5.max_x = 0.0;
  plrd.frame_count = 1;
  shrdev.shaded = false;
  PLOT__set_plot_mode(kPlotModeStandard);
  plfd.block = 0;
  plfd.index = 0;
  plrdblk.ended = false;
  plrdblk.valid = 0;
  plrd.x = 0.0;
  plrd.y = 0.0;
  plrd.pass_pen = 0;
  plrd.pen = 1;
  plrd.pen_down = 0;
  plpt5.pen_state = kPenStateUp;
  plrd.resume.fill(PenResume{});
  // A new run has no prolog and no page yet, also after an earlier plot
  // that ended without closing its page: nothing is written before the prolog.
  postcm.started = 0;
  postcm.page_open = 0;
  // Levels outside 0 to 3 plot as level 0: the plot start is still made.
  plrd.level = plpt0.level >= 0 && plpt0.level <= 3 ? plpt0.level : 0;
}

// Pen selection with pen passes.
void select_pass_pen(int p) {
  if (p > 8) p = p / 8;
  if (p > 8) p = 8;
  if (plrd.pass_pen == 0) {
    plrd.pass_pen = p;
    pq212(p);
  }
  if (p == plrd.pass_pen) {
    if (plrd.x > plpt5.max_x) plpt5.max_x = plrd.x;
    pq213(plrd.x, plrd.y, 3);
  } else if (plrd.resume[static_cast<std::size_t>(p)].state == kUnseen) {
    PenResume& r = plrd.resume[static_cast<std::size_t>(p)];
    r.state = kRecorded;
    plfrsv(r.block, r.index);
    r.pen_down = plrd.pen_down;
    r.x = plrd.x;
    r.y = plrd.y;
  }
  plrd.pen = p;
}

// End of one pass: starts the next one and returns true, or false when every
// pen is done.
bool next_pass() {
  if (plrd.pass_pen >= 1 && plrd.pass_pen <= 8)
    plrd.resume[static_cast<std::size_t>(plrd.pass_pen)].state = kDone;
  for (int p = 1; p <= 8; ++p) {
    PenResume& r = plrd.resume[static_cast<std::size_t>(p)];
    if (r.state != kRecorded) continue;
    plrd.pass_pen = p;
    plrd.pen = p;
    plfrmv(r.block, r.index);
    plrd.pen_down = r.pen_down;
    plrd.x = r.x;
    plrd.y = r.y;
    pq213(0.0, 0.0, 999);
    pq212(p);
    pq213(plrd.x, plrd.y, 3);
    return true;
  }
  return false;
}

// The end motion and the closing "grestore" of a plot.
void end_motion() {
  const int d = plpt4.idxbet;
  if (d > 254) {
    if (pltq.abort <= 1) plot(0.0, 0.0, 3);
  } else if (d == 254) {
    plot(0.0, 0.0, 3);
  } else if (d >= 0) {
    plpt5.max_x += d;
    plot(plpt5.max_x, 0.0, 3);
  } else {
    plpt5.max_x += -static_cast<double>(d);
    plot(plpt5.max_x, 0.0, 3);
    plot(plpt5.max_x, 0.01, 2);
  }
  plot(0.0, 0.0, 999);
}

}  // namespace

char PLOT__shaded_type_letter() {
  static constexpr char kLetters[] = "sSrRbBuU";
  const int index = 4 * (plsw.binary ? 1 : 0) + 2 * (plsw.rgb ? 1 : 0) + (plsw.uncompressed ? 1 : 0);
  return kLetters[index];
}

int PLOT__shaded_resolution() {
  static constexpr int kTable[] = {75, 100, 150, 180, 200, 300, 400, 406, 600, 1000};
  const int r = plsw.resolution;
  if (r >= 10) return r;
  if (r >= 0) return kTable[r];
  return 300;
}

void pq201(int& status) {
  status = 0;
  for (;;) {  // one turn per run; a restart (abort code 2) begins a new turn
    start_run();
    bool flush_at_end = true;
    bool done = false;
    while (!done) {
      if (++plrd.record_counter >= kCheckEvery) {
        int st = 0;
        pq322(st);
        plrd.record_counter = 0;
        if (pltq.abort > 1) {
          flush_at_end = false;
          break;
        }
      }
      const int code = next_byte();
      switch (code) {
        case plrec::kHeader: {
          int body[plrec::kHeaderBody];
          for (int& b : body) b = next_byte();
          plpt2.resolution = body[2] * 256 + body[3];
          // The plot start is made once per run: a banner before the first
          // header may have made it already, and a second header on the
          // first page only sets up the page again.
          if (plrd.frame_count == 1 && !postcm.started) pq211();
          pq401();
          break;
        }
        case plrec::kPenDown: plrd.pen_down = 1; break;
        case plrec::kPenUp: plrd.pen_down = 0; break;
        case plrec::kSelectPen: {
          int p = next_byte();
          if (p == 0) p = 1;
          if (!postcm.started) {
            // Before the plot start nothing can be written: the pen becomes
            // current and its first vector selects it.
            plrd.pen = pass_level() ? std::min(p > 8 ? p / 8 : p, 8) : p;
          } else if (pass_level()) {
            select_pass_pen(p);
          } else {
            plrd.pen = p;
            plrd.pass_pen = p;
            pq212(p);
          }
          break;
        }
        case plrec::kNoOp: pq214(); break;
        case plrec::kEndOfFrame:
          // With pen passes every pen of the page is drawn before it closes;
          // the next page starts its passes afresh.
          if (pass_level() && next_pass()) break;
          pq402();
          ++plrd.frame_count;
          if (pass_level()) {
            plrd.resume.fill(PenResume{});
            plrd.pass_pen = 0;
          }
          break;
        case plrec::kArc: {
          const double a1 = PLOT__read_u32() / 1000000.0;
          const double a2 = PLOT__read_u32() / 1000000.0;
          const double radius = static_cast<std::int32_t>(PLOT__read_u32());
          const int segments = static_cast<std::int32_t>(PLOT__read_u32());
          if (drawing_pen()) {
            // Strokes held by the sorter are written first, and the arc's pen
            // is put on its centre, so the arc lands where the plot drew it.
            if (sorted_level()) {
              pq213(0.0, 0.0, 999);
              newpen(plrd.pen);
              plot(plrd.x, plrd.y, 3);
            }
            pq215(plrd.x, plrd.y, radius, segments, a1, a2);
          }
          break;
        }
        case plrec::kReservedBlock: skip(plrec::kReservedBody); break;
        case plrec::kBanner: {
          // A banner before the first plot header needs the prolog's procedures.
          if (!postcm.started && plrd.frame_count == 1) pq211();
          int st = 0;
          banner(st);
          break;
        }
        case plrec::kPalette: {
          int st = 0;
          plot_ftn_read_custom_palette(st);
          if (st == -3) {
            status = -3;
            return;
          }
          break;
        }
        case plrec::kShadedImage: {
          shrdev.shaded = true;
          int st = 0;
          pqshpl(PLOT__shaded_type_letter(), st);
          status = 0;
          return;
        }
        default:
          if (code >= plrec::kVectorFirst && code <= plrec::kVectorLast) {
            const int dx = PLOT__read_delta(plrec::vector_x_size(code));
            const int dy = PLOT__read_delta(plrec::vector_y_size(code));
            plrd.x += SYS_fp_divide(dx, plpt2.resolution);
            plrd.y += SYS_fp_divide(dy, plpt2.resolution);
            // Before the plot start nothing can be written: the pen is chosen
            // by the first vector after it, so that its selection is written.
            if (plrd.pass_pen == 0 && postcm.started) {
              plrd.pass_pen = plrd.pen;
              pq212(plrd.pen);
            }
            if (drawing_pen()) pq213(plrd.x, plrd.y, plrd.pen_down ? 2 : 3);
            break;
          }
          // End of plot, and every code without a meaning.
          if (pass_level() && next_pass()) break;
          done = true;
          break;
      }
    }
    if (flush_at_end) {
      ++plrd.frame_count;
      pq213(0.0, 0.0, 999);
    }
    end_motion();
    if (pltq.abort > 1) {
      int st = 0;
      plf03(-1, st);
    }
    if (pltq.abort == 2) {
      int st = 0;
      plf01(2, pluse.jobid, pluse.jobnam, st);
      if (st < 0) {
        status = st;
        return;
      }
      continue;
    }
    return;
  }
}
