// Arcs, circles, Bezier curves, rectangles, wedges, the polygon buffer and
// fill types of the HP-GL interpreter.
#include <algorithm>
#include <cmath>
#include <limits>

#include "plot/hpgl/hpgl_interp.h"

namespace hpgl {

namespace {

// Turns the shape commands into chords and polygons in plotter units. Arcs, circles and Bezier
// curves start at pos_ and go out through go() one chord at a time, while rectangles and wedges
// build a local Polygon that is filled or edged at once and leaves both the pen and poly_ alone.
// PM opens and closes the rings of poly_, which EP and FP use after the polygon is ended. FT and
// AC only store the fill type and anchor, which fill() reads on each call.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultChordDeg = 5.0;
constexpr int kMaxChords = 3600;
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }

}  // namespace

// NaN stands for a number that was not given, so that an explicit 0 can still be told apart;
// callers test it with isnan.
double Interp::optional_number() {
  double v = 0;
  return params_.number(v) ? v : kNoValue;
}

// Returns the largest angle one chord may span, in degrees. The callers divide a sweep by it, so
// the result must never be zero.
double Interp::chord_angle(double chord_param, double radius) const {
  if (std::isnan(chord_param)) return kDefaultChordDeg;
  double angle = std::fabs(chord_param);
  if (chord_distance_) {
    // The chord may stray at most this far from the arc (current units).
    const double d = std::fabs(chord_param * kx_);
    // From the height of the arc over its chord, d = r(1 - cos(angle / 2)). A distance of 1 on a
    // radius of 100 gives 2 * acos(0.99), about 16.2 degrees.
    angle = d >= radius || radius <= 0 ? 180.0 : 2.0 * std::acos(1.0 - d / radius) * 180.0 / kPi;
  }
  // The lower bound also covers a chord parameter of 0; a full circle then takes 360 / 0.5 = 720
  // chords.
  return std::clamp(angle, 0.5, 180.0);
}

// The radius and start angle come from pos_, so the pen must already stand on the arc. A positive
// sweep turns counter-clockwise. A zero radius, a zero sweep or a value that is not finite draws
// nothing.
void Interp::arc_path(Point center, double sweep_deg, double chord, bool down) {
  const double r = std::hypot(pos_.x - center.x, pos_.y - center.y);
  if (!(r > 0) || !std::isfinite(r) || !std::isfinite(sweep_deg) || sweep_deg == 0) return;
  sweep_deg = std::clamp(sweep_deg, -360.0, 360.0);
  const double a0 = std::atan2(pos_.y - center.y, pos_.x - center.x);
  // Rounded up, so no chord exceeds the allowed angle: 92 degrees at 5 per chord gives 19 chords
  // of about 4.84 degrees.
  const int n = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep_deg) / chord_angle(chord, r))), 1, kMaxChords);
  const double step = sweep_deg * kPi / 180.0 / n;
  for (int i = 1; i <= n; ++i) {
    // Each angle is taken from a0, not from the last point, so rounding does not add up along the
    // arc.
    const double a = a0 + step * i;
    go({center.x + r * std::cos(a), center.y + r * std::sin(a)}, down);
  }
}

// Draws the circle whatever the pen state and returns to the centre. A negative radius starts on
// the left side of the centre.
void Interp::cmd_CI() {
  double radius = 0;
  if (!params_.number(radius)) {
    command_bad_ = true;
    return;
  }
  const double chord = optional_number();
  const Point center = pos_;
  const double r = radius * kx_;
  if (r == 0 || !std::isfinite(r)) return;
  const bool keep_mode = polygon_mode_;
  // Ends the ring in progress so that the circle becomes a ring of its own.
  if (keep_mode) poly_.close_ring();
  // arc_path measures the radius from pos_, so the pen goes to the rim first.
  go({center.x + r, center.y}, false);
  arc_path(center, 360.0, chord, true);
  if (keep_mode) poly_.close_ring();
  // Back to the centre; in the polygon buffer the centre is no point.
  if (keep_mode) {
    pos_ = center;
    poly_.begin_ring(center);
  } else {
    go(center, false);
  }
}

// The pen position is the start of the arc, and its distance from the given centre is the radius.
// With the pen up the arc is only travelled.
void Interp::cmd_AA() {
  double x = 0, y = 0, sweep = 0;
  if (!params_.number(x) || !params_.number(y) || !params_.number(sweep)) {
    command_bad_ = true;
    return;
  }
  arc_path(user_to_plu(x, y), sweep, optional_number(), pen_down_);
}

void Interp::cmd_AR() {
  double x = 0, y = 0, sweep = 0;
  if (!params_.number(x) || !params_.number(y) || !params_.number(sweep)) {
    command_bad_ = true;
    return;
  }
  arc_path(add(pos_, user_delta(x, y)), sweep, optional_number(), pen_down_);
}

// Finds the circle through the pen, mid and end, then sweeps from the pen to end on the side that
// holds mid. For (0,0), (1,1), (2,0) d is -4, the centre is (1,0), the turn is clockwise and the
// sweep is -180 degrees.
void Interp::three_point_arc(Point mid, Point end, double chord) {
  const Point a = pos_;
  const double d = 2.0 * (a.x * (mid.y - end.y) + mid.x * (end.y - a.y) + end.x * (a.y - mid.y));
  // Must come before the test of d, which is also 0 when start and end coincide.
  if (a.x == end.x && a.y == end.y) {
    // Start and end alike: a circle whose diameter ends at the middle point.
    if (mid.x == a.x && mid.y == a.y) return;
    arc_path({(a.x + mid.x) / 2, (a.y + mid.y) / 2}, 360.0, chord, pen_down_);
    return;
  }
  // Points on one line have no circle, and dividing by d would blow up; a straight stroke to the
  // end stands in.
  if (std::fabs(d) < 1e-9) {
    go(end, pen_down_);
    return;
  }
  const double a2 = a.x * a.x + a.y * a.y, m2 = mid.x * mid.x + mid.y * mid.y, e2 = end.x * end.x + end.y * end.y;
  const Point c{(a2 * (mid.y - end.y) + m2 * (end.y - a.y) + e2 * (a.y - mid.y)) / d,
                (a2 * (end.x - mid.x) + m2 * (a.x - end.x) + e2 * (mid.x - a.x)) / d};
  const double t0 = std::atan2(a.y - c.y, a.x - c.x), t2 = std::atan2(end.y - c.y, end.x - c.x);
  // The sign of the cross product tells which way the path turns at mid. The loops below then
  // bring the sweep to that sign, since the difference of two atan2 values can have either.
  const bool ccw = (mid.x - a.x) * (end.y - mid.y) - (mid.y - a.y) * (end.x - mid.x) > 0;
  double sweep = t2 - t0;
  if (ccw) {
    while (sweep <= 0) sweep += 2 * kPi;
  } else {
    while (sweep >= 0) sweep -= 2 * kPi;
  }
  arc_path(c, sweep * 180.0 / kPi, chord, pen_down_);
  // Sets the exact end, so the rounding of sine and cosine does not carry into the next relative
  // command.
  pos_ = end;
}

void Interp::cmd_AT() {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (!params_.number(x1) || !params_.number(y1) || !params_.number(x2) || !params_.number(y2)) {
    command_bad_ = true;
    return;
  }
  three_point_arc(user_to_plu(x1, y1), user_to_plu(x2, y2), optional_number());
}

// Both points are relative to the pen at the start of the arc; the second is not measured from the
// first.
void Interp::cmd_RT() {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (!params_.number(x1) || !params_.number(y1) || !params_.number(x2) || !params_.number(y2)) {
    command_bad_ = true;
    return;
  }
  three_point_arc(add(pos_, user_delta(x1, y1)), add(pos_, user_delta(x2, y2)), optional_number());
}

// The start is copied first because pos_ moves with the chords. A control polygon of 1000 units
// gives 40 chords, a short one of 50 still gets 4, and a length that is not finite gets a single
// chord.
void Interp::bezier(Point c1, Point c2, Point end) {
  const Point a = pos_;
  const double length = std::hypot(c1.x - a.x, c1.y - a.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                        std::hypot(end.x - c2.x, end.y - c2.y);
  // About one chord per 0.6 mm of the control polygon, 4 to 100 of them
  // (bounded before the conversion: a huge polygon has no int count).
  const int n = std::isfinite(length) ? static_cast<int>(std::clamp(std::ceil(length / 25.0), 4.0, 100.0)) : 1;
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    go({b0 * a.x + b1 * c1.x + b2 * c2.x + b3 * end.x, b0 * a.y + b1 * c1.y + b2 * c2.y + b3 * end.y}, pen_down_);
  }
  pos_ = end;
}

// Takes any number of curves, six numbers each, every one starting where the last ended. An
// incomplete group marks the command bad, but the curves before it are already drawn.
void Interp::cmd_BZ() {
  std::array<double, 6> v{};
  for (;;) {
    int n = 0;
    while (n < 6 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
    if (n == 0) return;
    if (n < 6) {
      command_bad_ = true;
      return;
    }
    bezier(user_to_plu(v[0], v[1]), user_to_plu(v[2], v[3]), user_to_plu(v[4], v[5]));
  }
}

void Interp::cmd_BR() {
  std::array<double, 6> v{};
  for (;;) {
    int n = 0;
    while (n < 6 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
    if (n == 0) return;
    if (n < 6) {
      command_bad_ = true;
      return;
    }
    // All three points of a group are relative to the start of its own curve, so the start is
    // taken anew for each group.
    const Point s = pos_;
    bezier(add(s, user_delta(v[0], v[1])), add(s, user_delta(v[2], v[3])), add(s, user_delta(v[4], v[5])));
  }
}

// ---- fills ----

void Interp::fill(const Polygon& poly, bool even_odd) {
  FillSpec spec;
  spec.even_odd = even_odd;
  spec.anchor = anchor_;
  // Pen width in plotter units, held to at least 0.1 mm: 0.35 mm gives 14 units, and a zero width
  // still gives 4.
  spec.stroke = std::max(look_.width_mm, 0.1) * kPluPerMm;
  const double default_spacing = 0.01 * diagonal();
  double shade = 100;
  switch (ft_type_) {
    case 2: spec.bidirectional = false; break;
    case 3:
    case 4:
      spec.kind = ft_type_ == 3 ? FillSpec::Kind::hatch : FillSpec::Kind::cross;
      // A spacing of 0 means the default, one percent of diagonal().
      spec.spacing = ft_spacing_ > 0 ? ft_spacing_ : default_spacing;
      spec.angle = ft_angle_;
      break;
    case 10: shade = shading_; break;
    case 21: {
      // The six cross-hatch patterns of PCL: horizontal, vertical, both
      // diagonals, square and diagonal cross.
      const int pattern = pcl_pattern_;
      spec.spacing = default_spacing;
      spec.kind = pattern == 5 || pattern == 6 ? FillSpec::Kind::cross : FillSpec::Kind::hatch;
      spec.angle = pattern == 2 ? 90 : pattern == 3 || pattern == 6 ? 45 : pattern == 4 ? 135 : 0;
      break;
    }
    case 11: shade = 50; break;
    default: break;
  }
  // No shade draws nothing at all, rather than strokes in white.
  if (shade <= 0) return;
  if (shade < 100) {
    // Shading: the pen's colour let through to the paper's white.
    PenLook light = look_;
    auto mix = [shade](std::uint8_t c) {
      // At 50 percent a channel of 0 becomes 255 - 127.5, rounded to 128, while 255 stays 255.
      return static_cast<std::uint8_t>(std::lround(255.0 - (255.0 - c) * shade / 100.0));
    };
    light.colour = {mix(look_.colour.r), mix(look_.colour.g), mix(look_.colour.b)};
    out_.set_look(light);
    fill_polygon(poly, spec, draw_);
    // The pen's own look must be put back, or later strokes would keep the lightened colour.
    out_.set_look(look_);
    return;
  }
  fill_polygon(poly, spec, draw_);
}

// Options left out keep the values last given for that kind of fill, so a type can be selected
// again without them. Types 3 and 4 share spacing and angle.
void Interp::cmd_FT() {
  double type = 1;
  if (!params_.number(type)) type = 1;
  const int t = static_cast<int>(type);
  const double o1 = optional_number(), o2 = optional_number();
  switch (t) {
    case 1:
    case 2: break;
    case 3:
    case 4:
      // Under scaling the spacing is in user units and is converted here, at the scale in force
      // now; otherwise it is already in plotter units.
      if (!std::isnan(o1)) ft_spacing_ = std::fabs(o1 * (scaled_ ? kx_ : 1.0));
      if (!std::isnan(o2)) ft_angle_ = std::fmod(o2, 360.0);
      break;
    case 10:
      if (!std::isnan(o1)) shading_ = std::clamp(o1, 0.0, 100.0);
      break;
    case 11:
      break;
    case 21:
      if (!std::isnan(o1)) pcl_pattern_ = static_cast<int>(std::clamp(o1, 1.0, 6.0));
      break;
    default: command_bad_ = true; return;
  }
  // Stored last, so an unknown type leaves the current fill as it was.
  ft_type_ = t;
}

void Interp::cmd_AC() {
  double x = 0, y = 0;
  if (!params_.number(x)) {
    anchor_ = {0, 0};
    return;
  }
  if (!params_.number(y)) {
    command_bad_ = true;
    return;
  }
  anchor_ = user_to_plu(x, y);
}

// Mode 0 empties the buffer and opens a ring at the pen, 1 closes that ring and opens another, 2
// ends the polygon. Modes 1 and 2 outside a polygon are ignored without an error. The buffer stays
// after mode 2, so it can be both filled and edged.
void Interp::cmd_PM() {
  double mode = 0;
  (void)params_.number(mode);
  const int m = static_cast<int>(mode);
  if (m == 0) {
    poly_.clear();
    polygon_mode_ = true;
    poly_.begin_ring(pos_);
  } else if (m == 1 && polygon_mode_) {
    poly_.close_ring();
    poly_.begin_ring(pos_);
  } else if (m == 2 && polygon_mode_) {
    poly_.close_ring();
    polygon_mode_ = false;
    if (poly_.truncated) warn("polygon larger than the buffer cut short", in_.offset());
  } else if (m != 1 && m != 2) {
    command_bad_ = true;
  }
}

void Interp::cmd_EP() {
  if (!polygon_mode_) edge_polygon(poly_, draw_);
}

void Interp::cmd_FP() {
  double method = 0;
  (void)params_.number(method);
  // Only method 1 turns the even-odd rule off; a missing number keeps it on. Nothing is filled
  // while the polygon is still being defined.
  if (!polygon_mode_) fill(poly_, method != 1);
}

// Builds the ring from the pen and three more corners in a local polygon. Ignored while a polygon
// is being defined.
void Interp::rectangle(Point corner, bool filled) {
  if (polygon_mode_) return;
  Polygon r;
  r.begin_ring(pos_);
  r.add({corner.x, pos_.y}, true);
  r.add(corner, true);
  r.add({pos_.x, corner.y}, true);
  if (filled) {
    fill(r, true);
  } else {
    draw_.reset_residue();
    edge_polygon(r, draw_);
  }
}

// RA, RR, EA and ER: a rectangle from the pen to a corner given absolute or
// relative, filled or edged; the corner's two numbers are required.
void Interp::rectangle_command(bool relative, bool filled) {
  double x = 0, y = 0;
  if (!params_.number(x) || !params_.number(y)) {
    command_bad_ = true;
    return;
  }
  rectangle(relative ? add(pos_, user_delta(x, y)) : user_to_plu(x, y), filled);
}

void Interp::cmd_RA() { rectangle_command(false, true); }
void Interp::cmd_RR() { rectangle_command(true, true); }
void Interp::cmd_EA() { rectangle_command(false, false); }
void Interp::cmd_ER() { rectangle_command(true, false); }

// Builds a sector around the pen in a local polygon. A quarter at the default chord angle has the
// centre, the first rim point and 18 chord ends.
void Interp::wedge(double radius, double start, double sweep, double chord, bool filled) {
  if (polygon_mode_) return;
  const Point center = pos_;
  double r = radius * kx_;
  if (r == 0 || !std::isfinite(r)) return;
  // A negative radius points the other way: -100 at 0 degrees becomes 100 at 180. This comes
  // before chord_angle, which answers 180 degrees for a negative radius when chords are given as
  // distances.
  if (r < 0) {
    r = -r;
    start += 180;
  }
  sweep = std::clamp(sweep, -360.0, 360.0);
  Polygon w;
  const double a0 = start * kPi / 180.0;
  const Point first{center.x + r * std::cos(a0), center.y + r * std::sin(a0)};
  const bool full = std::fabs(sweep) >= 360.0;
  // A full turn leaves the centre out; otherwise the edge would show a radius line inside the
  // circle.
  if (full) w.begin_ring(first);
  else {
    w.begin_ring(center);
    w.add(first, true);
  }
  const int n = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / chord_angle(chord, r))), 1, kMaxChords);
  for (int i = 1; i <= n; ++i) {
    const double a = a0 + sweep * kPi / 180.0 * i / n;
    w.add({center.x + r * std::cos(a), center.y + r * std::sin(a)}, true);
  }
  if (filled) {
    fill(w, true);
  } else {
    draw_.reset_residue();
    edge_polygon(w, draw_);
  }
}

void Interp::cmd_WG() {
  double r = 0, start = 0, sweep = 0;
  if (!params_.number(r) || !params_.number(start) || !params_.number(sweep)) {
    command_bad_ = true;
    return;
  }
  wedge(r, start, sweep, optional_number(), true);
}

// Same numbers as WG, but the outline, radius lines included, is drawn instead of the filled area.
void Interp::cmd_EW() {
  double r = 0, start = 0, sweep = 0;
  if (!params_.number(r) || !params_.number(start) || !params_.number(sweep)) {
    command_bad_ = true;
    return;
  }
  wedge(r, start, sweep, optional_number(), false);
}

}  // namespace hpgl
