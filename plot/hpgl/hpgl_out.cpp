// Generic plot file records from the HP-GL reader's pen motions, and the
// palette slots of its pen colours and widths.
#include "plot/hpgl/hpgl_out.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "plot/hpgl/hpgl.h"
#include "plot/plotter/plrecords.h"

namespace hpgl {

namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr int kSlots = 15;  // palette pens 1..15; pen 0 has no colour

// Coordinates far outside any sheet are held to this, so sums stay exact.
constexpr double kCoordLimit = 1e9;

long long to_units(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -kCoordLimit, kCoordLimit);
  // Halves away from zero, as llround, without its cost on every point.
  return v >= 0 ? static_cast<long long>(v + 0.5) : -static_cast<long long>(0.5 - v);
}

std::array<plotfile::PenSpec, 16> palette_of(const std::array<PenLook, 16>& slots, int count) {
  std::array<plotfile::PenSpec, 16> pens{};
  for (int i = 1; i <= count && i < 16; ++i) {
    const PenLook& s = slots[static_cast<std::size_t>(i)];
    auto& p = pens[static_cast<std::size_t>(i)];
    p.width = static_cast<std::int32_t>(std::lround(std::clamp(s.width_mm, 0.0, 100.0) * 10000.0));
    p.red = s.colour.r;
    p.green = s.colour.g;
    p.blue = s.colour.b;
  }
  return pens;
}

}  // namespace

PlotOut::PlotOut(std::ostream& out) : out_(out) {
  w_.palette(plrec::kPaletteUnitMm, palette_of(slots_, 0));
  flush_bytes();
}

void PlotOut::flush_bytes() {
  const auto& d = w_.data();
  if (!d.empty()) {
    out_.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    if (!out_) write_failed_ = true;
  }
  w_.clear();
}

int PlotOut::slot_of(const PenLook& look) {
  for (int i = 1; i <= slot_count_; ++i)
    if (slots_[static_cast<std::size_t>(i)] == look) return i;
  if (slot_count_ < kSlots) {
    slots_[static_cast<std::size_t>(++slot_count_)] = look;
    return slot_count_;
  }
  // Every slot is taken: the nearest colour, then the nearest width.
  overflowed_ = true;
  int best = 1;
  double best_d = std::numeric_limits<double>::max();
  for (int i = 1; i <= slot_count_; ++i) {
    const PenLook& s = slots_[static_cast<std::size_t>(i)];
    const double dr = s.colour.r - look.colour.r, dg = s.colour.g - look.colour.g,
                 db = s.colour.b - look.colour.b, dw = (s.width_mm - look.width_mm) * 100.0;
    const double d = dr * dr + dg * dg + db * db + dw * dw;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

void PlotOut::set_look(const PenLook& look) {
  // A slot is taken only when the look draws something.
  look_ = look;
  look_pending_ = look_slot_ == 0 || !(slots_[static_cast<std::size_t>(look_slot_)] == look);
}

void PlotOut::open_page() {
  w_.header(kPluPerInch);
  page_open_ = true;
  pen_written_ = 0;
  ++pages_;
}

void PlotOut::step_to(long long x, long long y, bool down) {
  if (down != pen_down_) {
    if (down) w_.pen_down();
    else w_.pen_up();
    pen_down_ = down;
  }
  w_.vector(static_cast<int>(x - at_x_), static_cast<int>(y - at_y_));
  at_x_ = x;
  at_y_ = y;
  if (w_.data().size() >= kFlushBytes) flush_bytes();
}

void PlotOut::move(double x, double y) {
  target_x_ = x;
  target_y_ = y;
}

void PlotOut::draw(double x, double y) {
  if (!page_open_) open_page();
  if (look_pending_) {
    look_slot_ = slot_of(look_);
    look_pending_ = false;
  }
  if (pen_written_ != look_slot_) {
    w_.select_pen(look_slot_);
    pen_written_ = look_slot_;
  }
  const long long fx = to_units(target_x_), fy = to_units(target_y_);
  if (fx != at_x_ || fy != at_y_) step_to(fx, fy, false);
  step_to(to_units(x), to_units(y), true);
  ++vectors_;
  target_x_ = x;
  target_y_ = y;
}

void PlotOut::dot(double x, double y) {
  move(x, y);
  // A pen-down step of one unit: a stroke of no length may print nothing.
  draw(static_cast<double>(to_units(x) + 1), static_cast<double>(to_units(y)));
  target_x_ = x;
  target_y_ = y;
}

void PlotOut::page_end() {
  if (!page_open_) return;
  w_.end_of_frame();
  page_open_ = false;
  flush_bytes();
}

int PlotOut::finish() {
  page_end();
  w_.end_of_plot();
  flush_bytes();
  out_.seekp(0);
  w_.palette(plrec::kPaletteUnitMm, palette_of(slots_, slot_count_));
  flush_bytes();
  out_.flush();
  return write_failed_ || !out_ ? kCannotWrite : kOk;
}

}  // namespace hpgl
