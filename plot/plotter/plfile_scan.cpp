// The extent scan of automatic scaling, and the hand-over of a shaded image
// record to the shaded image renderer.
#include <algorithm>
#include <cmath>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfile.h"
#include "plot/plps/ps_driver.h"
#include "syss/error.h"

namespace {

// An arc counts at most this many segment points, so no plot file can make
// the scan run for minutes.
constexpr int kMaxArcSegments = 10000;

int next_byte() { return PLOT__next_byte(); }

void skip(long n) {
  for (long i = 0; i < n; ++i) (void)next_byte();
}

// The extent only grows here, so it must be reset before a scan; a point inside it changes
// nothing.
void widen(double x, double y) {
  PlotExtent& e = despooler.reader.extent;
  e.max_x = std::max(e.max_x, x);
  e.max_y = std::max(e.max_y, y);
  e.min_x = std::min(e.min_x, x);
  e.min_y = std::min(e.min_y, y);
}

}  // namespace

// Walks the records with its own position, starting at (0, 0), and draws nothing. Record bodies
// that don't matter to the extent must still be skipped to their exact length, or the next code
// byte would be taken from the middle of a record.
void pq222(int& passes) {
  passes = 1;
  int block = 0, index = 0;
  plfrsv(block, index);
  despooler.reader.extent = PlotExtent{};
  double x = 0.0, y = 0.0;
  for (bool scanning = true; scanning;) {
    const int code = next_byte();
    if (code >= plrec::kVectorFirst && code <= plrec::kVectorLast) {
      const int dx = PLOT__read_delta(plrec::vector_x_size(code));
      const int dy = PLOT__read_delta(plrec::vector_y_size(code));
      x += SYS_fp_divide(dx, despooler.reader.resolution);
      y += SYS_fp_divide(dy, despooler.reader.resolution);
      // Pen state is not tracked, so moves with the pen up widen the extent just as drawn vectors
      // do.
      widen(x, y);
      continue;
    }
    switch (code) {
      case plrec::kHeader: {
        int body[plrec::kHeaderBody];
        for (int& b : body) b = next_byte();
        despooler.reader.resolution = body[2] * 256 + body[3];
        break;
      }
      case plrec::kPenDown:
      case plrec::kPenUp:
      case plrec::kNoOp:
        break;
      case plrec::kSelectPen: skip(1); break;
      case plrec::kArc: {
        const double a1 = PLOT__read_u32() / 1000000.0;
        const double a2 = PLOT__read_u32() / 1000000.0;
        const double r = SYS_fp_divide(static_cast<std::int32_t>(PLOT__read_u32()), despooler.reader.resolution);
        // A negative count becomes 0: the loop below is then skipped, so its division by n never
        // sees 0, and only the start point counts.
        const int n = std::clamp(static_cast<int>(static_cast<std::int32_t>(PLOT__read_u32())), 0, kMaxArcSegments);
        widen(x + r * std::cos(a1), y + r * std::sin(a1));
        for (int i = 1; i <= n; ++i) {
          // Steps evenly from a1 to a2: with n = 4 the points lie at 1/4, 1/2, 3/4 and all of the
          // sweep. A clamped count gives coarser steps but still ends at a2.
          const double a = a1 + i * (a2 - a1) / n;
          widen(x + r * std::cos(a), y + r * std::sin(a));
        }
        break;
      }
      case plrec::kReservedBlock: skip(plrec::kReservedBody); break;
      case plrec::kBanner: skip(PLOT__read_u16()); break;
      case plrec::kPalette: {
        const int n = next_byte();
        (void)next_byte();
        const int size = next_byte();
        skip(static_cast<long>(n) * size);
        break;
      }
      default:
        // An end of frame stops the scan as well, so later pages do not add to the extent.
        scanning = false;
        break;
    }
    if (despooler.reader.block.ended) scanning = false;
  }
  // The interpreter goes on reading from the record at which the scan began.
  plfrmv(block, index);
}

void pqshpl(const char& type, int& status) {
  status = 0;
  (void)next_byte();  // ignored
  // Whole part and fraction are read in separate statements because C++ does not fix the order in
  // which the operands of + are evaluated.
  const double hwhole = PLOT__read_u16();
  double hsize = hwhole + PLOT__read_u16() / plrec::kShadedFraction;
  const double vwhole = PLOT__read_u16();
  double vsize = vwhole + PLOT__read_u16() / plrec::kShadedFraction;
  // The field is signed: 0xFFFF becomes -1.
  const int smoothing = static_cast<std::int16_t>(static_cast<std::uint16_t>(PLOT__read_u16()));
  int unit = PLOT__read_u16();
  (void)PLOT__read_u16();  // ignored: the monochrome switch goes in its place
  const double ewhole = PLOT__read_u16();
  const double extra = ewhole + PLOT__read_u16() / plrec::kShadedFraction;
  // Millimetres become inches, so 254 turns into 10, and the unit code is changed to match.
  if (unit == plrec::kShadedUnitMm) {
    hsize = hsize / 25.4;
    vsize = vsize / 25.4;
    unit = 2;
  }
  const int mono = despooler.driver.switches.mono ? 1 : 0;
  const int resolution = PLOT__shaded_resolution();
  const ShadedPageLimit limit{despooler.queue.hmax, despooler.queue.vmax};
  status = plshade(plot_file_input(), limit, type, smoothing, hsize, vsize, unit, mono, extra, resolution);
  skip(plrec::kShadedClosing);
}
