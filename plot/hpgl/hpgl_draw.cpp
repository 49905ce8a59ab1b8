// Lines with line types, clipping and rotation; polygon rings, fills and
// outlines of the HP-GL reader.
#include "plot/hpgl/hpgl_draw.h"

#include <algorithm>
#include <cmath>

namespace hpgl {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A pattern repeated more often than this along one vector is drawn solid:
// the dashes would be far below what a pen can show.
constexpr double kMaxPatternsPerVector = 10000.0;
// Nothing is drawn farther than 50 m from the origin: no sheet is that large,
// and a hostile coordinate then cannot make the output grow without bound.
constexpr double kSheetLimit = 2000000.0;

// Parts alternate between drawn (even index) and gap (odd index), as fractions of the pattern
// length. A drawn part of 0 stands for a dot: {80, 10, 0, 10} gives a dash of 0.8, a gap of 0.1, a
// dot and a gap of 0.1.
Dash make_dash(std::initializer_list<double> percent) {
  Dash d;
  for (double p : percent) d.parts[static_cast<std::size_t>(d.count++)] = p / 100.0;
  return d;
}

}  // namespace

Dash predefined_dash(int type) {
  switch (type) {
    case 1: return make_dash({0, 100});
    case 2: return make_dash({50, 50});
    case 3: return make_dash({70, 30});
    case 4: return make_dash({80, 10, 0, 10});
    case 5: return make_dash({70, 10, 10, 10});
    case 6: return make_dash({50, 10, 10, 10, 10, 10});
    case 7: return make_dash({70, 10, 0, 10, 0, 10});
    case 8: return make_dash({50, 10, 0, 10, 10, 10, 0, 10});
    default: return make_dash({100});
  }
}

// Brings any multiple of 90, negative ones too, to 0, 90, 180 or 270: -90 becomes 270. Any other
// angle is left unrotated by device().
void Draw::set_rotation(int degrees, double width, double height) {
  rotation_ = ((degrees % 360) + 360) % 360;
  width_ = width;
  height_ = height;
}

void Draw::set_clip(Point lo, Point hi) {
  clip_ = true;
  clip_lo_ = {std::min(lo.x, hi.x), std::min(lo.y, hi.y)};
  clip_hi_ = {std::max(lo.x, hi.x), std::max(lo.y, hi.y)};
}

void Draw::set_pattern(const Dash& dash, double length, bool adaptive) {
  double sum = 0;
  for (int i = 0; i < dash.count; ++i) sum += dash.parts[static_cast<std::size_t>(i)];
  // The negated comparison also turns away a NaN length. Past this point the sum is positive, so
  // the division is defined and line_to can rely on a pattern that advances.
  if (dash.count < 1 || sum <= 0 || !(length > 0)) {
    set_solid();
    return;
  }
  dash_ = dash;
  for (int i = 0; i < dash_.count; ++i) dash_.parts[static_cast<std::size_t>(i)] /= sum;
  length_ = length;
  adaptive_ = adaptive;
  kind_ = LineKind::pattern;
  residue_ = 0;
}

// The rotation comes first and the landscape turn is applied to its result; the order matters
// because each uses its own width. With a rotation of 90 and a width of 1000, (100, 200) becomes
// (800, 100).
Point Draw::device(Point p) const {
  switch (rotation_) {
    case 90: p = {width_ - p.y, p.x}; break;
    case 180: p = {width_ - p.x, height_ - p.y}; break;
    case 270: p = {p.y, height_ - p.x}; break;
    default: break;
  }
  if (landscape_) p = {paper_width_ - p.y, p.x};
  return p;
}

namespace {

// Liang-Barsky: cuts a..b to the part inside lo..hi. False when none is.
bool clip_to(Point& a, Point& b, Point lo, Point hi) {
  auto inside = [&](Point p) { return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y; };
  // Vectors wholly inside keep their exact end points, without rounding from the parametric form.
  if (inside(a) && inside(b)) return true;
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // One entry per side: left, right, bottom, top. A negative p means the line enters across that
  // side and raises t0; a positive p means it leaves and lowers t1. From (-10, 5) to (10, 5) in a
  // window of 0..8, t0 is 0.5 and t1 is 0.9, which leaves x from 0 to 8.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - lo.x, hi.x - a.x, a.y - lo.y, hi.y - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      // The line runs parallel to this side, so it is either outside for its whole length or not
      // limited by it.
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  // b is set first because both results are computed from the original a.
  b = {a.x + t1 * dx, a.y + t1 * dy};
  a = {a.x + t0 * dx, a.y + t0 * dy};
  return true;
}

}  // namespace

void Draw::segment(Point a, Point b) {
  if (!visible_) return;
  // The input window, and the sheet limit always.
  const Point lo{clip_ ? std::max(clip_lo_.x, -kSheetLimit) : -kSheetLimit,
                 clip_ ? std::max(clip_lo_.y, -kSheetLimit) : -kSheetLimit};
  const Point hi{clip_ ? std::min(clip_hi_.x, kSheetLimit) : kSheetLimit,
                 clip_ ? std::min(clip_hi_.y, kSheetLimit) : kSheetLimit};
  if (!clip_to(a, b, lo, hi)) return;
  // Clipping is done before rotation, so the window is compared in the same coordinates as the
  // points passed in.
  const Point da = device(a), db = device(b);
  out_.move(da.x, da.y);
  out_.draw(db.x, db.y);
}

void Draw::move_to(Point p) { at_ = p; }

void Draw::solid_to(Point p) {
  segment(at_, p);
  at_ = p;
}

void Draw::dot(Point p) {
  // The position moves even when the dot is hidden or clipped, so the next vector starts from the
  // right place.
  at_ = p;
  if (!visible_) return;
  if (clip_ && (p.x < clip_lo_.x || p.x > clip_hi_.x || p.y < clip_lo_.y || p.y > clip_hi_.y)) return;
  // Written as a negated test so that a NaN coordinate is rejected as well.
  if (!(std::fabs(p.x) <= kSheetLimit && std::fabs(p.y) <= kSheetLimit)) return;
  const Point d = device(p);
  out_.dot(d.x, d.y);
}

// Draws from the current position with the current line type. A pattern is walked part by part
// along the vector, and residue_ carries the distance already used in it to the next vector, so
// dashes run on around corners.
void Draw::line_to(Point p) {
  const Point a = at_;
  if (kind_ == LineKind::solid) {
    solid_to(p);
    return;
  }
  if (kind_ == LineKind::dots) {
    dot(a);
    dot(p);
    return;
  }
  const double len = std::hypot(p.x - a.x, p.y - a.y);
  double length = length_;
  double phase = residue_;
  if (adaptive_) {
    // Stretches or shrinks the pattern so that a whole number fits, at least one: a vector of 100
    // with a pattern of 30 takes 3 patterns of 33.3. Each such vector starts at the beginning of
    // the pattern.
    length = len / std::max(1.0, std::round(len / length_));
    phase = 0;
  }
  // The zero test must come first: an adaptive length is 0 for an empty vector, and the division
  // would then be 0/0.
  if (len <= 0 || !std::isfinite(len) || len / length > kMaxPatternsPerVector) {
    solid_to(p);
    return;
  }
  auto along = [&](double t) { return Point{a.x + (p.x - a.x) * t / len, a.y + (p.y - a.y) * t / len}; };
  // The part of the pattern where this vector starts.
  int i = 0;
  double start = 0;
  // With parts 0.5 and 0.5, a length of 40 and a phase of 25, the first part (20) is skipped and
  // 15 of the gap is left. The last part is never skipped, so rounding in the phase cannot run
  // past the array.
  while (i < dash_.count - 1 && start + dash_.parts[static_cast<std::size_t>(i)] * length <= phase) {
    start += dash_.parts[static_cast<std::size_t>(i)] * length;
    ++i;
  }
  double left = std::max(0.0, start + dash_.parts[static_cast<std::size_t>(i)] * length - phase);
  double t = 0;
  bool dotted = false;  // the dot of a drawn part of length 0 is made
  while (t < len) {
    const bool drawn = i % 2 == 0;
    if (drawn && left <= 0 && !dotted) {
      dot(along(t));
      dotted = true;
    }
    const double step = std::min(left, len - t);
    if (drawn && step > 0) {
      at_ = along(t);
      solid_to(along(t + step));
    }
    t += step;
    left -= step;
    // The tolerance keeps a rounding remainder from counting as a further tiny part. Parts of
    // length 0 take a step of 0 and move on here; as the fractions add up to 1, every round
    // through the pattern still advances t.
    if (left <= 1e-9 && t < len) {
      i = (i + 1) % dash_.count;
      left = dash_.parts[static_cast<std::size_t>(i)] * length;
      dotted = false;
    }
  }
  // Continuing the example above, a phase of 25 and a vector of 50 leave 75 mod 40 = 35 for the
  // next vector.
  residue_ = adaptive_ ? 0 : std::fmod(phase + len, length_);
  at_ = p;
}

void Polygon::clear() {
  points.clear();
  starts.clear();
  drawn.clear();
  truncated = false;
  ring_open = false;
}

// points and drawn grow together, one flag for each point, and starts holds the index of each
// ring's first point. At the limit the point is dropped and only truncated records it.
void Polygon::begin_ring(Point p) {
  if (points.size() >= kMaxPoints) {
    truncated = true;
    return;
  }
  // A ring of one point only is replaced by the new start.
  if (ring_open && !starts.empty() && starts.back() + 1 == points.size()) {
    points.back() = p;
    return;
  }
  starts.push_back(points.size());
  points.push_back(p);
  drawn.push_back(false);
  ring_open = true;
}

// A point reached with the pen up starts a new ring instead of joining the present one.
void Polygon::add(Point p, bool pen_down) {
  if (!ring_open || !pen_down) {
    begin_ring(p);
    return;
  }
  if (points.size() >= kMaxPoints) {
    truncated = true;
    return;
  }
  points.push_back(p);
  drawn.push_back(true);
}

void Polygon::close_ring() { ring_open = false; }

namespace {

// An edge covers y0 up to but not including y1, so a vertex shared by two edges is not counted
// twice where the outline passes through it.
struct Edge {
  double y0, y1;  // y0 < y1
  double x0, slope;
  int dir;        // +1 upwards, -1 downwards in the original order
};

// A scan-line fill: the rings are turned so that the fill lines lie level, each line is cut
// against the edges it crosses, and the spans found are turned back and drawn.
void fill_direction(const Polygon& poly, const FillSpec& spec, double angle_deg, Draw& draw) {
  const double a = angle_deg * kPi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // Rotating by -angle makes the fill lines horizontal.
  auto to_local = [&](Point p) { return Point{p.x * c + p.y * s, -p.x * s + p.y * c}; };
  auto to_world = [&](Point p) { return Point{p.x * c - p.y * s, p.x * s + p.y * c}; };

  std::vector<Edge> edges;
  double ymin = 1e300, ymax = -1e300;
  for (std::size_t r = 0; r < poly.starts.size(); ++r) {
    const std::size_t first = poly.starts[r];
    const std::size_t end = r + 1 < poly.starts.size() ? poly.starts[r + 1] : poly.points.size();
    if (end - first < 2) continue;
    for (std::size_t i = first; i < end; ++i) {
      const Point p = to_local(poly.points[i]);
      // The last point is joined to the first, so a ring is filled as closed even if its outline
      // was not.
      const Point q = to_local(poly.points[i + 1 < end ? i + 1 : first]);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) continue;
      ymin = std::min(ymin, p.y);
      ymax = std::max(ymax, p.y);
      // Level edges count towards the height but are not stored: they have no single crossing, and
      // their slope would divide by zero.
      if (p.y == q.y) continue;
      Edge e;
      e.dir = q.y > p.y ? 1 : -1;
      const Point& lo = q.y > p.y ? p : q;
      const Point& hi = q.y > p.y ? q : p;
      e.y0 = lo.y;
      e.y1 = hi.y;
      e.x0 = lo.x;
      e.slope = (hi.x - lo.x) / (hi.y - lo.y);
      edges.push_back(e);
    }
  }
  if (edges.empty() || !(ymax > ymin)) return;

  const bool solid = spec.kind == FillSpec::Kind::solid;
  const double stroke = std::max(spec.stroke, 1.0);
  // Solid lines lie 0.8 of a stroke apart, so neighbours overlap and leave no gaps.
  double spacing = solid ? stroke * 0.8 : spec.spacing;
  if (!(spacing > 0)) return;
  // Widens the spacing of a very tall or dense fill to keep within the line limit.
  if ((ymax - ymin) / spacing > kMaxFillLines) spacing = (ymax - ymin) / kMaxFillLines;
  // Half a stroke, so that the pen's edge and not its centre meets the outline.
  const double inset = solid ? stroke / 2 : 0;

  double first_y;
  if (solid) {
    first_y = ymin + inset;
    // A shape thinner than the stroke gets one line through its middle: for a height of 0 to 4 and
    // a stroke of 10, first_y and last_y are both 2.
    if (ymax - ymin < stroke) first_y = (ymin + ymax) / 2;
  } else {
    // Lines pass through the anchor point.
    const double anchor_y = to_local(spec.anchor).y;
    // The first multiple of the spacing from the anchor that reaches the shape: anchor 3, spacing
    // 10 and ymin 25 give 33. Hatches with the same anchor, angle and spacing therefore line up
    // across polygons.
    first_y = anchor_y + std::ceil((ymin - anchor_y) / spacing) * spacing;
    if (first_y <= ymin) first_y += spacing;
  }
  const double last_y = solid ? std::max(first_y, ymax - inset) : ymax;

  // Since y only increases, sorted edges can enter the active list through one running index and
  // never need a second look.
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> cross;
  std::vector<std::pair<double, double>> spans;  // of the line at y; reused, a fill is thousands of lines
  std::size_t next = 0;
  bool forward = true;
  // Each line's place from its index: far from the origin (a scaled
  // coordinate of 1e17) adding the spacing left y as it was and the loop
  // never ended. There are at most kMaxFillLines + 1 lines.
  for (int line = 0; line <= kMaxFillLines; ++line) {
    const double y = first_y + line * spacing;
    if (!(y <= last_y + 1e-9)) break;
    while (next < edges.size() && edges[next].y0 <= y) active.push_back(&edges[next++]);
    std::erase_if(active, [y](const Edge* e) { return e->y1 <= y; });
    cross.clear();
    for (const Edge* e : active)
      if (e->y0 <= y && y < e->y1) cross.emplace_back(e->x0 + (y - e->y0) * e->slope, e->dir);
    std::sort(cross.begin(), cross.end());
    spans.clear();
    if (spec.even_odd) {
      for (std::size_t k = 0; k + 1 < cross.size(); k += 2) spans.emplace_back(cross[k].first, cross[k + 1].first);
    } else {
      // A span lasts while the winding number is not zero. Crossings at 0, 2, 5 and 8 with
      // directions +1, +1, -1, -1 give one span 0..8, where the even-odd rule gives 0..2 and 5..8.
      int winding = 0;
      double from = 0;
      for (const auto& [x, dir] : cross) {
        const int before = winding;
        winding += dir;
        if (before == 0 && winding != 0) from = x;
        if (before != 0 && winding == 0) spans.emplace_back(from, x);
      }
    }
    if (!forward) std::reverse(spans.begin(), spans.end());
    for (auto [x0, x1] : spans) {
      double from = x0 + inset, to = x1 - inset;
      // A span narrower than the stroke becomes a dot at its middle: 10..14 with an inset of 5
      // would run from 15 to 9, so 12 is used.
      if (from > to) from = to = (x0 + x1) / 2;
      if (!forward) std::swap(from, to);
      if (from == to) {
        draw.dot(to_world({from, y}));
      } else {
        draw.move_to(to_world({from, y}));
        // solid_to passes over the line type and leaves residue_ alone, so a fill neither gets
        // dashed nor shifts the pattern of later lines.
        draw.solid_to(to_world({to, y}));
      }
    }
    if (spec.bidirectional) forward = !forward;
  }
}

}  // namespace

// The pen position is put back afterwards, so filling does not change where the next vector
// starts. A cross hatch is the same fill made a second time at 90 degrees.
void fill_polygon(const Polygon& poly, const FillSpec& spec, Draw& draw) {
  const Point keep = draw.at();
  fill_direction(poly, spec, spec.angle, draw);
  if (spec.kind == FillSpec::Kind::cross) fill_direction(poly, spec, spec.angle + 90.0, draw);
  draw.move_to(keep);
}

// Outlines go through line_to, so unlike fills they take the current line type and use up its
// pattern.
void edge_polygon(const Polygon& poly, Draw& draw) {
  const Point keep = draw.at();
  for (std::size_t r = 0; r < poly.starts.size(); ++r) {
    const std::size_t first = poly.starts[r];
    const std::size_t end = r + 1 < poly.starts.size() ? poly.starts[r + 1] : poly.points.size();
    if (end - first < 2) continue;
    draw.move_to(poly.points[first]);
    for (std::size_t i = first + 1; i < end; ++i) {
      if (poly.drawn[i]) draw.line_to(poly.points[i]);
      else draw.move_to(poly.points[i]);
    }
    const Point& last = poly.points[end - 1];
    // Adds the closing side only if the ring does not already end on its first point; a
    // zero-length side would otherwise be drawn there.
    if (last.x != poly.points[first].x || last.y != poly.points[first].y) draw.line_to(poly.points[first]);
  }
  draw.move_to(keep);
}

}  // namespace hpgl
