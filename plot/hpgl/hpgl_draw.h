// Drawing layer of the HP-GL reader: lines in plotter units through the line
// type, the input window and the rotation of the coordinate system to the
// output; polygon fills as a plotter draws them (solid as dense strokes,
// hatching and cross-hatching as parallel lines).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "plot/hpgl/hpgl_out.h"

namespace hpgl {

struct Point {
  double x = 0, y = 0;
};

// A line pattern: alternating drawn and blank parts, fractions of the
// pattern length, the first part drawn. A drawn part of 0 is a dot.
struct Dash {
  std::array<double, 20> parts{};
  int count = 0;
};

// The predefined pattern of line type 1..8 (index 0 unused).
[[nodiscard]] Dash predefined_dash(int type);

class Draw {
 public:
  explicit Draw(PlotOut& out) : out_(out) {}

  // Device transform: rotation 0, 90, 180 or 270 degrees inside a sheet of
  // width x height plotter units (the unrotated frame).
  void set_rotation(int degrees, double width, double height);
  // Landscape page of a PCL job: the picture turned a quarter counter-
  // clockwise onto the portrait paper of that width (plotter units).
  void set_landscape(bool landscape, double paper_width) {
    landscape_ = landscape;
    paper_width_ = paper_width;
  }
  // Input window in plotter units, or none.
  void set_clip(Point lo, Point hi);
  void clear_clip() { clip_ = false; }
  // Line type: solid, dots at the ends of each vector (type 0), fixed
  // patterns (positive: the unused rest carries on to the next vector) or
  // adaptive ones (negative: whole patterns per vector). Length in plotter units.
  void set_solid() { kind_ = LineKind::solid; residue_ = 0; }
  void set_dots() { kind_ = LineKind::dots; }
  void set_pattern(const Dash& dash, double length, bool adaptive);
  void reset_residue() { residue_ = 0; }
  // An invisible pen (white in transparent mode) moves but writes nothing.
  void set_visible(bool visible) { visible_ = visible; }

  // Pen up to p; a line from the current point to p with the line type;
  // the same without line type (text, fills); a dot at p.
  void move_to(Point p);
  void line_to(Point p);
  void solid_to(Point p);
  void dot(Point p);
  [[nodiscard]] Point at() const { return at_; }

 private:
  enum class LineKind { solid, dots, pattern };
  void segment(Point a, Point b);  // clipped, transformed, written
  [[nodiscard]] Point device(Point p) const;

  PlotOut& out_;
  Point at_{};
  bool visible_ = true;
  int rotation_ = 0;
  double width_ = 0, height_ = 0;
  bool landscape_ = false;
  double paper_width_ = 0;
  bool clip_ = false;
  Point clip_lo_{}, clip_hi_{};
  LineKind kind_ = LineKind::solid;
  Dash dash_{};
  double length_ = 1;
  bool adaptive_ = false;
  double residue_ = 0;  // distance into the pattern where the next vector starts
};

// Rings of a polygon in plotter units, bounded in size: past kMaxPoints
// further points are dropped and `truncated` is set.
struct Polygon {
  static constexpr std::size_t kMaxPoints = 200000;
  std::vector<Point> points;
  std::vector<std::size_t> starts;  // index of each ring's first point
  std::vector<bool> drawn;          // per point: reached with the pen down
  bool truncated = false;

  void clear();
  // Starts a new ring at p.
  void begin_ring(Point p);
  // Adds p to the current ring (a ring is started when there is none).
  void add(Point p, bool pen_down);
  // Closes the current ring: the next point starts a new one.
  void close_ring();
  [[nodiscard]] bool empty() const { return points.empty(); }
  bool ring_open = false;
};

// How a polygon is filled.
struct FillSpec {
  enum class Kind { solid, hatch, cross };
  Kind kind = Kind::solid;
  double spacing = 0;      // distance between lines, plotter units (hatches)
  double angle = 0;        // degrees, counter-clockwise from the x axis
  double stroke = 10;      // pen width in plotter units (solid: line distance)
  Point anchor{};          // hatch lines pass through this point
  bool even_odd = true;    // fill rule: even-odd, else non-zero winding
  bool bidirectional = true;
};

// Fills the polygon's rings with lines through `draw` (solid lines, no line
// type). Each ring is closed implicitly. At most kMaxFillLines lines.
void fill_polygon(const Polygon& poly, const FillSpec& spec, Draw& draw);
inline constexpr int kMaxFillLines = 20000;

// Draws the rings' outlines with the line type: edges reached with the pen
// down, and the closing edge of every ring.
void edge_polygon(const Polygon& poly, Draw& draw);

}  // namespace hpgl
