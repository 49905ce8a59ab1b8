// Labels of the HP-GL interpreter: the label text, its terminator, size,
// direction, slant, origin and spacing, drawn with the stroke font.
#include <algorithm>
#include <cmath>

#include "plot/hpgl/hpgl_font.h"
#include "plot/hpgl/hpgl_interp.h"

namespace hpgl {

namespace {

// Turns label text into pen strokes. LB reads bytes into line_ up to the terminator, and
// label_flush sets the collected line as a whole, because its origin depends on the line's full
// width. The setup commands such as SI, SR, DI and DR only store values; char_size and run_dir
// turn them into plotter units when text is set, so a later change of P1 or P2 still counts for
// the relative ones. pos_ is the pen, and cr_point_ is where a carriage return takes it back to.
constexpr double kPluPerCm = 400.0;
constexpr std::size_t kMaxLine = 256;  // characters set as one line at most
// A label that never meets its terminator ends after this many bytes.
constexpr long kMaxLabelBytes = 1 << 20;

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point scale(Point a, double k) { return {a.x * k, a.y * k}; }

}  // namespace

// si_w_ and si_h_ are shared by SI and SR: centimetres in mode 1, percent of the P1-P2 spans in
// mode 2. Either size can come out negative, which mirrors the glyphs.
void Interp::char_size(double& width, double& height) const {
  switch (size_mode_) {
    case 1:
      width = si_w_ * kPluPerCm;
      height = si_h_ * kPluPerCm;
      break;
    case 2:
      width = si_w_ / 100.0 * (p2_.x - p1_.x);
      height = si_h_ / 100.0 * (p2_.y - p1_.y);
      break;
    default:
      // Font height in points is the body; its capitals take about 0.7.
      height = font_height_ / 72.0 * kPluPerInch * 0.7;
      // The 1.5 cancels the factor in advance(): at pitch 10 the width is 1016 / 10 / 1.5 = 67.7,
      // and one step is 101.6 units, a tenth of an inch.
      width = font_proportional_ ? height * 0.55 : kPluPerInch / font_pitch_ / 1.5;
      break;
  }
}

// Unit vector of the text run. A relative direction is weighted by the P1-P2 spans first: 1,1 over
// a frame of 2000 by 1000 runs along 2:1, not at 45 degrees.
Point Interp::run_dir() const {
  double x = dir_x_, y = dir_y_;
  if (dir_relative_) {
    x *= p2_.x - p1_.x;
    y *= p2_.y - p1_.y;
  }
  const double n = std::hypot(x, y);
  // Written as !(n > 0) so that NaN also falls back to horizontal, along with a zero vector.
  if (!(n > 0) || !std::isfinite(n)) return {1, 0};
  return {x / n, y / n};
}

double Interp::advance() const {
  double w = 0, h = 0;
  char_size(w, h);
  return (1.5 + extra_char_) * w;
}

double Interp::line_step() const {
  double w = 0, h = 0;
  char_size(w, h);
  return (2.0 + extra_line_) * h;
}

void Interp::draw_glyph(unsigned char c, Point origin) {
  Glyph glyph;
  const int n = glyph_strokes(c, glyph);
  if (n == 0) return;
  double w = 0, h = 0;
  char_size(w, h);
  const Point u = run_dir(), v{-u.y, u.x};
  auto place = [&](const std::array<signed char, 2>& g) {
    // Slant shifts a point along the run in proportion to its height, so the baseline stays put.
    const double gx = g[0] / kGlyphWidth * w, gy = g[1] / kGlyphCapHeight * h;
    return add(origin, add(scale(u, gx + slant_ * gy), scale(v, gy)));
  };
  for (int s = 0; s < n; ++s) {
    const GlyphStroke& stroke = glyph[static_cast<std::size_t>(s)];
    if (stroke.count == 1) {
      draw_.dot(place(stroke.points[0]));
      continue;
    }
    draw_.move_to(place(stroke.points[0]));
    for (int i = 1; i < stroke.count; ++i) draw_.solid_to(place(stroke.points[static_cast<std::size_t>(i)]));
  }
}

// Sets line_ from pos_ and moves pos_ on by whole steps, whatever the label origin. The caller
// must flush before it changes pos_, or the waiting text would land at the new place.
void Interp::label_flush() {
  if (line_.empty()) return;
  double w = 0, h = 0;
  char_size(w, h);
  const Point u = run_dir(), v{-u.y, u.x};
  const double step = advance();
  // The last character counts without its gap: four characters of width 10 and step 15 are 55
  // wide, while the pen moves on by 60.
  const double width = static_cast<double>(line_.size() - 1) * step + w;
  // Label origin: where the point lies on the label's box (1..9), or the
  // same half a character away from it (11..19).
  const int lo = label_origin_ > 10 ? label_origin_ - 10 : label_origin_;
  // Origin 5 gives column 1 and row 1, the middle of the box; origin 9 gives column 2 and row 2,
  // its top right corner.
  const int column = (lo - 1) / 3, row = (lo - 1) % 3;  // 0 left/bottom .. 2 right/top
  double ox = column == 0 ? 0 : column == 1 ? -width / 2 : -width;
  double oy = row == 0 ? 0 : row == 1 ? -h / 2 : -h;
  if (label_origin_ > 10) {
    if (column == 0) ox += w / 2;
    if (column == 2) ox -= w / 2;
    if (row == 0) oy += h / 2;
    if (row == 2) oy -= h / 2;
  }
  const Point origin = add(pos_, add(scale(u, ox), scale(v, oy)));
  // In polygon mode nothing is drawn, but the pen still advances below.
  if (!polygon_mode_) {
    for (std::size_t i = 0; i < line_.size(); ++i)
      draw_glyph(static_cast<unsigned char>(line_[i]), add(origin, scale(u, step * static_cast<double>(i))));
  }
  pos_ = add(pos_, scale(u, step * static_cast<double>(line_.size())));
  line_.clear();
}

// With draw false the text is read up to its terminator and dropped, so its bytes are not taken
// for commands. The terminator is tested before the control codes, so a line feed chosen with DT
// ends the label.
void Interp::label_text(bool draw) {
  const Point u = run_dir(), v{-u.y, u.x};
  line_.clear();
  for (long n = 0; n < kMaxLabelBytes; ++n) {
    // Peeked, not taken: an escape that cuts the label short stays in the input for whoever reads
    // next.
    const int c = in_.peek();
    if (c == kEof || c == kEsc) {
      warn("label without its terminator", in_.offset());
      break;
    }
    in_.get();
    if (c == terminator_) {
      if (print_terminator_ && c > ' ' && draw) line_.push_back(static_cast<char>(c));
      break;
    }
    if (!draw) continue;
    if (c == '\r') {
      label_flush();
      pos_ = cr_point_;
    } else if (c == '\n') {
      label_flush();
      const Point down = scale(v, -line_step());
      pos_ = add(pos_, down);
      // The return point moves down too, so a later carriage return goes to the start of the new
      // line.
      cr_point_ = add(cr_point_, down);
    } else if (c == '\b') {
      label_flush();
      pos_ = add(pos_, scale(u, -advance()));
    } else if (c >= ' ' && c != 0x7F) {
      line_.push_back(static_cast<char>(c));
      if (line_.size() >= kMaxLine) label_flush();
    }
  }
  label_flush();
}

void Interp::cmd_LB() {
  label_text(true);
  // The label's text is its own terminator of the command.
}

void Interp::cmd_WD() { label_text(false); }

// Centres the symbol on p by stepping back half its width and height along the text axes.
void Interp::symbol_at(Point p) {
  double w = 0, h = 0;
  char_size(w, h);
  const Point u = run_dir(), v{-u.y, u.x};
  draw_glyph(static_cast<unsigned char>(symbol_), add(p, add(scale(u, -w / 2), scale(v, -h / 2))));
}

void Interp::cmd_DT() {
  // The terminator is the character right after the mnemonic.
  const int c = in_.peek();
  // None of these can become the terminator; they restore the default, byte 3, and stay unread.
  if (c == ';' || c == kEof || c == kEsc) {
    terminator_ = 3;
    print_terminator_ = false;
    return;
  }
  in_.get();
  terminator_ = c;
  print_terminator_ = false;
  if (in_.peek() == ',') {
    double mode = 1;
    // Only an explicit mode 0 prints the terminator; a missing number leaves mode at 1.
    if (params_.number(mode)) print_terminator_ = mode == 0;
  }
}

void Interp::cmd_SM() {
  const int c = in_.peek();
  if (c == ';' || c == kEof || c == kEsc || c <= ' ') {
    symbol_ = 0;
    return;
  }
  in_.get();
  symbol_ = c;
}

// Without numbers the size comes from the font set by SD again. A width without a height is
// refused before anything is stored.
void Interp::cmd_SI() {
  double w = 0, h = 0;
  if (!params_.number(w)) {
    size_mode_ = 0;
    return;
  }
  if (!params_.number(h)) {
    command_bad_ = true;
    return;
  }
  si_w_ = std::clamp(w, -1e4, 1e4);
  si_h_ = std::clamp(h, -1e4, 1e4);
  size_mode_ = 1;
}

void Interp::cmd_SR() {
  double w = 0.75, h = 1.5;
  // With no numbers the defaults 0.75 and 1.5 percent stand; a width alone is an error.
  if (params_.number(w) && !params_.number(h)) {
    command_bad_ = true;
    return;
  }
  si_w_ = std::clamp(w, -1e4, 1e4);
  si_h_ = std::clamp(h, -1e4, 1e4);
  size_mode_ = 2;
}

// Reads pairs of kind and value. Pairs before an incomplete one stay in force, but size_mode_
// changes only when the list ends properly.
void Interp::cmd_SD() {
  double kind = 0, value = 0;
  while (params_.number(kind)) {
    if (!params_.number(value)) {
      command_bad_ = true;
      return;
    }
    switch (static_cast<int>(kind)) {
      case 2: font_proportional_ = value == 1; break;
      case 3:
        // char_size divides by the pitch, so zero and negative values are ignored.
        if (value > 0) font_pitch_ = std::min(value, 1000.0);
        break;
      case 4:
        if (value > 0) font_height_ = std::min(value, 10000.0);
        break;
      default: break;  // symbol set, posture, weight, typeface: one stroke font
    }
  }
  size_mode_ = 0;
}

void Interp::cmd_SL() {
  double t = 0;
  (void)params_.number(t);
  slant_ = std::clamp(t, -100.0, 100.0);
}

// The vector is stored as given; run_dir brings it to unit length on use.
void Interp::cmd_DI() {
  double run = 1, rise = 0;
  if (params_.number(run) && !params_.number(rise)) command_bad_ = true;
  dir_x_ = run;
  dir_y_ = rise;
  dir_relative_ = false;
}

void Interp::cmd_DR() {
  double run = 1, rise = 0;
  if (params_.number(run) && !params_.number(rise)) command_bad_ = true;
  dir_x_ = run;
  dir_y_ = rise;
  dir_relative_ = true;
}

void Interp::cmd_LO() {
  double n = 1;
  (void)params_.number(n);
  const int lo = static_cast<int>(n);
  if ((lo >= 1 && lo <= 9) || (lo >= 11 && lo <= 19)) label_origin_ = lo;
  else if (lo == 21) label_origin_ = 1;
  else command_bad_ = true;
}

void Interp::cmd_ES() {
  double c = 0, l = 0;
  (void)params_.number(c);
  (void)params_.number(l);
  // Added to the factors in advance() and line_step(): 0.5 here makes a step 2.0 widths instead of
  // 1.5.
  extra_char_ = std::clamp(c, -100.0, 100.0);
  extra_line_ = std::clamp(l, -100.0, 100.0);
}

void Interp::cmd_CP() {
  const Point u = run_dir(), v{-u.y, u.x};
  double spaces = 0, lines = 0;
  if (!params_.number(spaces)) {
    // Without numbers this is a carriage return plus line feed, so cr_point_ moves as well; with
    // two numbers only pos_ moves.
    pos_ = add(cr_point_, scale(v, -line_step()));
    cr_point_ = pos_;
    return;
  }
  if (!params_.number(lines)) {
    command_bad_ = true;
    return;
  }
  spaces = std::clamp(spaces, -1e6, 1e6);
  lines = std::clamp(lines, -1e6, 1e6);
  pos_ = add(pos_, add(scale(u, spaces * advance()), scale(v, -lines * line_step())));
}

}  // namespace hpgl
