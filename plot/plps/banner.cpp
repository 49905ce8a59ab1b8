// Banner page: reads the banner record of a plot file and writes the
// PostScript that prints its lines on the current page.
#include <cmath>
#include <cstdio>
#include <string>

#include "plot/plotter/plrecords.h"
#include "plot/plps/banner.h"
#include "plot/plps/plpen.h"
#include "plot/plps/ps_state.h"

namespace {

namespace bo = plrec::banner;

// The longest run of blanks a separator or filler gets.
constexpr int kMaxBlanks = 79;

// Stops at the first NUL or after width characters, so a field filled to its full width needs no
// terminator. The caller must keep offset + width inside the body, because the index is not
// checked.
std::string field_text(const std::array<std::uint8_t, plrec::kBannerBody>& body, int offset,
                       int width) {
  std::string s;
  for (int i = 0; i < width; ++i) {
    const char c = static_cast<char>(body[static_cast<std::size_t>(offset + i)]);
    if (c == '\0') break;
    s += c;
  }
  return s;
}

// Takes only the last byte of a four-byte big-endian field, so the result lies in 0..255 and a
// stored 256 reads as 0. The blank counts are therefore never negative when pltban turns them into
// string sizes.
int low_byte(const std::array<std::uint8_t, plrec::kBannerBody>& body, int offset) {
  return body[static_cast<std::size_t>(offset + 3)];
}

// Uses all four bytes, so origins can be negative: FF FF FF FF gives -1.
int signed_field(const std::array<std::uint8_t, plrec::kBannerBody>& body, int offset) {
  const auto at = [&](int i) { return static_cast<int>(body[static_cast<std::size_t>(offset + i)]); };
  return PLOT__convert_4_bytes_int(at(0), at(1), at(2), at(3));
}

void linef(const char* fmt, int a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a);
  pltban_line(buf);
}

}  // namespace

// The record is consumed even when nothing is printed, which leaves the input just behind it for
// the next reader.
void banner(PlotInput& in, int& status) {
  status = 0;
  BannerRecord rec;
  banner_read_record(in, rec);
  if (rec.print != 0) pltban(rec);
}

void banner_read_record(PlotInput& in, BannerRecord& rec) {
  rec.length = PLOT__body_u16(in);
  // The body is always read whole (848 bytes), whatever the length says.
  std::array<std::uint8_t, plrec::kBannerBody> body{};
  for (auto& b : body) b = static_cast<std::uint8_t>(PLOT__body_byte(in));

  rec.unit = low_byte(body, bo::kUnit);
  // Item codes lie four bytes apart and are stored line by line, five to a line.
  for (int i = 0; i < bo::kItemCount; ++i) rec.items[static_cast<std::size_t>(i)] = low_byte(body, bo::kItems + 4 * i);
  rec.separator = low_byte(body, bo::kSeparator);
  rec.filler = low_byte(body, bo::kFiller);
  rec.part = field_text(body, bo::kPart, bo::kLongText);
  rec.user = field_text(body, bo::kUser, bo::kShortText);
  rec.node = field_text(body, bo::kNode, bo::kShortText);
  rec.job = field_text(body, bo::kJob, bo::kLongText);
  rec.drawing = field_text(body, bo::kDrawing, bo::kLongText);
  rec.view = field_text(body, bo::kView, bo::kLongText);
  rec.date = field_text(body, bo::kDate, bo::kStampText);
  rec.time = field_text(body, bo::kTime, bo::kStampText);
  rec.origin_x = signed_field(body, bo::kOriginX);
  rec.origin_y = signed_field(body, bo::kOriginY);
  rec.height = signed_field(body, bo::kHeight);
  rec.rotation = low_byte(body, bo::kRotation);
  rec.justify = low_byte(body, bo::kJustify);
  rec.message = field_text(body, bo::kMessage, bo::kLongText);
  rec.print = low_byte(body, bo::kPrint);
}

// Converts ten-thousandths of the unit to plotter steps, cutting towards zero: at 1000 steps per
// inch, 25000 (2.5 inches) becomes 2500.
void PLOT_ask_banner_origin(const int& unit, const int& x, const int& y, int& out_x, int& out_y) {
  double factor = ps_driver().run.step / 10000.0;
  if (unit == 1) factor = factor / 25.4;
  out_x = PLPS__trunc_int(x * factor);
  out_y = PLPS__trunc_int(y * factor);
}

int PLOT_ask_banner_rotation(const int& code) {
  switch (code) {
    case 0: return 0;
    case 1: return 90;
    case 2: return 180;
    default: return 270;
  }
}

// A filler neither takes a separator nor counts as the first item. Codes 0, 7, 2 give the user,
// the filler, a separator, then the job; codes 7, 0 give the filler and the user without a
// separator.
void PLOT_build_banner_command(std::string& text, const BannerRecord& rec, const int& line_no,
                               std::string_view separator, std::string_view filler) {
  text.clear();
  // Keeps the index below within the 15 codes; the last one read is 5 * 2 + 4 = 14.
  if (line_no < 0 || line_no > 2) return;
  bool first = true;
  for (int pos = 0; pos < 5; ++pos) {
    const int code = rec.items[static_cast<std::size_t>(5 * line_no + pos)];
    if (code == 7) {
      text += filler;
      continue;
    }
    std::string item;
    switch (code) {
      case 0: item = "User: " + rec.user; break;
      case 1: item = "Node: " + rec.node; break;
      case 2: item = "Job: " + rec.job; break;
      case 3: item = rec.drawing.empty() ? "View: " + rec.view : "Drawing: " + rec.drawing; break;
      case 4: item = "Date: " + rec.date; break;
      case 5: item = "Time: " + rec.time; break;
      case 6: item = "Message: " + rec.message; break;
      case 8: item = "Part: " + rec.part; break;
      // This continues the position loop, so an unknown code adds no separator either.
      default: continue;
    }
    if (!first) text += separator;
    first = false;
    text += item;
  }
}

// An unescaped parenthesis or backslash in a name could end or alter the PostScript string: a(b
// becomes a\(b.
std::string PLOT__ps_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

void pltban_line(std::string_view text) {
  paps(text);
  ptps();
}

// Uses F, WL, WC and WR from the prolog and the page width set by pq401, so both must have run.
// The outer gsave and grestore give the plot its matrix and current point back.
void pltban(const BannerRecord& rec) {
  pltban_line("gsave");
  // Returns to the page's default matrix, so the plot's own translation, rotation and scale do not
  // move the banner.
  pltban_line("matrix");
  pltban_line("defaultmatrix");
  pltban_line("setmatrix");
  // Must precede the scaling, since the page width is in points. After the 90 degree turn, x runs
  // up the page and y runs left from its right edge.
  linef("%d 0 translate", PLPS__trunc_int(ps_driver().geometry.page_width));
  pltban_line("90 rotate");
  pltban_line(".05 .05 scale");

  int ox = 0, oy = 0;
  PLOT_ask_banner_origin(rec.unit, rec.origin_x, rec.origin_y, ox, oy);
  // A height of 1250 at 1440 steps per inch gives 180 units, which the .05 scale makes 9 points.
  double h = rec.height / 10000.0 * ps_driver().run.step;
  if (rec.unit == 1) h = h / 25.4;
  {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d /%s F", PLPS__trunc_int(h), "Times-Roman");
    pltban_line(buf);
    std::snprintf(buf, sizeof buf, "%d %d moveto", ox, oy);
    pltban_line(buf);
  }
  // Turns the axes but leaves the current point where moveto put it, so the text direction and the
  // line advance below both follow the rotation.
  linef("%d rotate", PLOT_ask_banner_rotation(rec.rotation));

  const std::string separator(static_cast<std::size_t>(std::min(rec.separator, kMaxBlanks)), ' ');
  const std::string filler(static_cast<std::size_t>(std::min(rec.filler, kMaxBlanks)), ' ');
  const char* proc = rec.justify == 1 ? ") WC" : rec.justify == 2 ? ") WR" : ") WL";
  for (int l = 0; l < 3; ++l) {
    std::string text;
    PLOT_build_banner_command(text, rec, l, separator, filler);
    // Showing the text moves the current point; the inner save and restore bring it back to the
    // line's start, from which rmoveto steps. An empty line still takes its slot.
    pltban_line("gsave");
    std::string item = "(";
    item += PLOT__ps_string(text);
    item += proc;
    pltban_line(item);
    pltban_line("grestore");
    // With h = 180 this writes "0 -216 rmoveto", 1.2 text heights down.
    linef("0 %d rmoveto", PLPS__trunc_int(-1.2 * h));
  }
  pltban_line("grestore");
}
