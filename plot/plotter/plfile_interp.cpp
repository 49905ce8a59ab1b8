// The plot file interpreter: one run over the records of a plot file, with
// pen passes, the end-of-plot motion and the reaction to the go-on check. The
// drivers are called through plot/plps/ps_driver.h only.
#include <algorithm>
#include <cmath>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "plot/plps/ps_driver.h"
#include "syss/error.h"

namespace {

constexpr int kUnseen = 0;
constexpr int kRecorded = 1;
constexpr int kDone = 2;
// The go-on check is made before every 50th record.
constexpr int kCheckEvery = 50;

// The next byte of the plot file: straight from the block already read when
// it is there (most bytes), else through the reader.
inline int next_byte() {
  PlfdRecord& pos = despooler.reader.position;
  if (pos.index > 0 && pos.index + 1 < despooler.reader.block.valid && pos.index + 1 < pos.size)
    return pos.buffer[static_cast<std::size_t>(pos.index++)];
  return PLOT__next_byte();
}

// A vector delta of the given size (see PLOT__read_delta).
inline int read_delta(int size) {
  if (size == 0) return 0;
  if (size == 2) {
    const int hi = next_byte();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | next_byte()));
  }
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(next_byte()));
}

// Whether the next n bytes are all in the block already read, where
// next_byte takes them straight from the buffer.
inline bool in_block(int n) {
  const PlfdRecord& pos = despooler.reader.position;
  return pos.index > 0 && pos.index + n < despooler.reader.block.valid && pos.index + n < pos.size &&
         pos.index + n < static_cast<int>(pos.buffer.size());
}

// A vector delta of the given size from bytes in hand (see read_delta).
inline int delta_at(const unsigned char* b, int size) {
  if (size == 0) return 0;
  if (size == 2) return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] << 8 | b[1]));
  return static_cast<std::int8_t>(b[0]);
}

// Both deltas of a vector record: taken from the block at once when they are
// in it (most vectors), else byte by byte through the reader.
inline void read_deltas(int code, int& dx, int& dy) {
  // Two deltas of two bytes, the usual vector, decoded without the size cases.
  if (code == plrec::vector_code(2, 2) && in_block(4)) {
    PlfdRecord& pos = despooler.reader.position;
    const unsigned char* b = pos.buffer.data() + pos.index;
    dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] << 8 | b[1]));
    dy = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2] << 8 | b[3]));
    pos.index += 4;
    return;
  }
  const int xs = plrec::vector_x_size(code);
  const int ys = plrec::vector_y_size(code);
  const int xbytes = plrec::vector_bytes(xs);
  if (in_block(xbytes + plrec::vector_bytes(ys))) {
    PlfdRecord& pos = despooler.reader.position;
    const unsigned char* b = pos.buffer.data() + pos.index;
    dx = delta_at(b, xs);
    dy = delta_at(b + xbytes, ys);
    pos.index += xbytes + plrec::vector_bytes(ys);
    return;
  }
  dx = read_delta(xs);
  dy = read_delta(ys);
}

// A delta in inches; the division is guarded only where it can fail.
inline double inches(int delta, double resolution) {
  return resolution != 0.0 ? delta / resolution : SYS_fp_divide(delta, resolution);
}

void skip(int n) {
  for (int i = 0; i < n; ++i) (void)next_byte();
}

PlrdState& run() { return despooler.reader.run; }

bool sorted_level() { return run().level == 1 || run().level == 3; }
bool pass_level() { return run().level == 2 || run().level == 3; }

// Whether the current pen's vectors and arcs are drawn in this pass.
bool drawing_pen() { return !pass_level() || run().pen == run().pass_pen; }

void start_run() {
  PlrdState& rd = run();
  despooler.attach.abort = 0;
  rd.record_counter = 0;
  rd.frame_count = 1;
  despooler.output.state.shaded = false;
  despooler.reader.position.block = 0;
  despooler.reader.position.index = 0;
  despooler.reader.block.ended = false;
  despooler.reader.block.valid = 0;
  // A run reads its file afresh: the channel may hold another file by now.
  despooler.reader.ahead.channel = -1;
  rd.x = 0.0;
  rd.y = 0.0;
  rd.pass_pen = 0;
  rd.pen = 1;
  rd.pen_down = 0;
  rd.resume.fill(PenResume{});
  // Levels outside 0 to 3 plot as level 0: the plot start is still made.
  const int level = despooler.queue.level;
  rd.level = level >= 0 && level <= 3 ? level : 0;
  ps_begin_run(rd.level, despooler.queue.step);
}

// Pen selection with pen passes.
void select_pass_pen(int p) {
  PlrdState& rd = run();
  if (p > 8) p = p / 8;
  if (p > 8) p = 8;
  if (rd.pass_pen == 0) {
    rd.pass_pen = p;
    pq212(p);
  }
  if (p == rd.pass_pen) {
    ps_widen_x(rd.x);
    pq213(rd.x, rd.y, 3);
  } else if (rd.resume[static_cast<std::size_t>(p)].state == kUnseen) {
    PenResume& r = rd.resume[static_cast<std::size_t>(p)];
    r.state = kRecorded;
    plfrsv(r.block, r.index);
    r.pen_down = rd.pen_down;
    r.x = rd.x;
    r.y = rd.y;
  }
  rd.pen = p;
}

// End of one pass: starts the next one and returns true, or false when every
// pen is done.
bool next_pass() {
  PlrdState& rd = run();
  if (rd.pass_pen >= 1 && rd.pass_pen <= 8) rd.resume[static_cast<std::size_t>(rd.pass_pen)].state = kDone;
  for (int p = 1; p <= 8; ++p) {
    PenResume& r = rd.resume[static_cast<std::size_t>(p)];
    if (r.state != kRecorded) continue;
    rd.pass_pen = p;
    rd.pen = p;
    plfrmv(r.block, r.index);
    rd.pen_down = r.pen_down;
    rd.x = r.x;
    rd.y = r.y;
    pq213(0.0, 0.0, 999);
    pq212(p);
    pq213(rd.x, rd.y, 3);
    return true;
  }
  return false;
}

// The end motion and the closing "grestore" of a plot.
void end_motion() {
  const int d = despooler.queue.idxbet;
  if (d > 254) {
    if (despooler.attach.abort <= 1) plot(0.0, 0.0, 3);
  } else if (d == 254) {
    plot(0.0, 0.0, 3);
  } else if (d >= 0) {
    const double x = ps_max_x() + d;
    plot(x, 0.0, 3);
  } else {
    const double x = ps_max_x() + -static_cast<double>(d);
    plot(x, 0.0, 3);
    plot(x, 0.01, 2);
  }
  plot(0.0, 0.0, 999);
}

}  // namespace

char PLOT__shaded_type_letter() {
  static constexpr char kLetters[] = "sSrRbBuU";
  const PlswRecord& sw = despooler.driver.switches;
  const int index = 4 * (sw.binary ? 1 : 0) + 2 * (sw.rgb ? 1 : 0) + (sw.uncompressed ? 1 : 0);
  return kLetters[index];
}

int PLOT__shaded_resolution() {
  static constexpr int kTable[] = {75, 100, 150, 180, 200, 300, 400, 406, 600, 1000};
  const int r = despooler.driver.switches.resolution;
  if (r >= 10) return r;
  if (r >= 0) return kTable[r];
  return 300;
}

void pq201(int& status) {
  status = 0;
  PlrdState& rd = run();
  for (;;) {  // one turn per run; a restart (abort code 2) begins a new turn
    start_run();
    // The level of a run stays: whether pens pass is asked once per run.
    const bool passes = pass_level();
    bool flush_at_end = true;
    bool done = false;
    while (!done) {
      if (++rd.record_counter >= kCheckEvery) {
        int st = 0;
        pq322(st);
        rd.record_counter = 0;
        if (despooler.attach.abort > 1) {
          flush_at_end = false;
          break;
        }
      }
      const int code = next_byte();
      switch (code) {
        case plrec::kHeader: {
          int body[plrec::kHeaderBody];
          for (int& b : body) b = next_byte();
          despooler.reader.resolution = body[2] * 256 + body[3];
          // The plot start is made once per run: a banner before the first
          // header may have made it already, and a second header on the
          // first page only sets up the page again.
          if (rd.frame_count == 1 && !ps_started()) pq211();
          // Automatic scaling needs the extent of what follows.
          if (despooler.driver.switches.autoscale) {
            int passes = 0;
            pq222(passes);
          }
          pq401(despooler.reader.extent);
          break;
        }
        case plrec::kPenDown: rd.pen_down = 1; break;
        case plrec::kPenUp: rd.pen_down = 0; break;
        case plrec::kSelectPen: {
          int p = next_byte();
          if (p == 0) p = 1;
          if (!ps_started()) {
            // Before the plot start nothing can be written: the pen becomes
            // current and its first vector selects it.
            rd.pen = pass_level() ? std::min(p > 8 ? p / 8 : p, 8) : p;
          } else if (pass_level()) {
            select_pass_pen(p);
          } else {
            rd.pen = p;
            rd.pass_pen = p;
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
          ++rd.frame_count;
          if (pass_level()) {
            rd.resume.fill(PenResume{});
            rd.pass_pen = 0;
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
              newpen(rd.pen);
              plot(rd.x, rd.y, 3);
            }
            pq215(rd.x, rd.y, radius, despooler.reader.resolution, segments, a1, a2);
          }
          break;
        }
        case plrec::kReservedBlock: skip(plrec::kReservedBody); break;
        case plrec::kBanner: {
          // A banner before the first plot header needs the prolog's procedures.
          if (!ps_started() && rd.frame_count == 1) pq211();
          int st = 0;
          banner(plot_file_input(), st);
          break;
        }
        case plrec::kPalette: {
          if (PLOT__read_custom_palette(plot_file_input()) == -3) {
            status = -3;
            return;
          }
          break;
        }
        case plrec::kShadedImage: {
          despooler.output.state.shaded = true;
          int st = 0;
          pqshpl(PLOT__shaded_type_letter(), st);
          status = 0;
          return;
        }
        default:
          if (code >= plrec::kVectorFirst && code <= plrec::kVectorLast) {
            int dx = 0, dy = 0;
            read_deltas(code, dx, dy);
            const double x0 = rd.x, y0 = rd.y;
            rd.x += inches(dx, despooler.reader.resolution);
            rd.y += inches(dy, despooler.reader.resolution);
            // Before the plot start nothing can be written: the pen is chosen
            // by the first vector after it, so that its selection is written.
            if (rd.pass_pen == 0 && ps_started()) {
              rd.pass_pen = rd.pen;
              pq212(rd.pen);
              // With pen passes the vectors of other pens before this one
              // (on an earlier page's last pass, or before the plot start)
              // were not drawn: the pen starts where the reader stands.
              if (pass_level()) ps_move_to(x0, y0);
            }
            if (!passes || rd.pen == rd.pass_pen) pq213(rd.x, rd.y, rd.pen_down ? 2 : 3);
            break;
          }
          // End of plot, and every code without a meaning.
          if (pass_level() && next_pass()) break;
          done = true;
          break;
      }
    }
    if (flush_at_end) {
      ++rd.frame_count;
      pq213(0.0, 0.0, 999);
    }
    end_motion();
    if (despooler.attach.abort > 1) {
      int st = 0;
      plf03(-1, st);
    }
    if (despooler.attach.abort == 2) {
      int st = 0;
      plf01(2, despooler.current_file.jobid, despooler.current_file.jobnam, st);
      if (st < 0) {
        status = st;
        return;
      }
      continue;
    }
    return;
  }
}
