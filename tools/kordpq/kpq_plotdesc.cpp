// The drawing description of the `plot` subcommand, written as a generic plot
// file through the project's plot file writer.
#include "tools/kordpq/kpq_plotdesc.h"

#include <cmath>
#include <sstream>

#include "tools/plotfile/plotfile_writer.h"

namespace kpq {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Converts inches to plot units, rounded to the nearest unit.
long units(double inches, int resolution) { return std::lround(inches * resolution); }

// Splits a line into words at blanks. A double-quoted part belongs to its
// word whatever it holds (\" and \\ inside it stand for " and \); "#" outside
// quotes starts a comment. Returns false when a quote is left open.
bool split_words(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = in_word = true;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) return false;
  if (in_word) words.push_back(word);
  return true;
}

// Degrees as microradians, folded into [0, 360) degrees.
double folded(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  return d;
}
std::uint32_t microradians(double degrees) {
  return static_cast<std::uint32_t>(std::lround(degrees * kPi / 180.0 * 1e6));
}

// Parses a whole number or a real from a word; false when the word is not
// one (trailing characters included).
template <class T>
bool number(const std::string& word, T& value) {
  std::istringstream in(word);
  return static_cast<bool>(in >> value) && in.peek() == std::char_traits<char>::eof();
}

}  // namespace

int plot_from_description(std::string_view text, std::vector<unsigned char>& out, std::string& error) {
  std::istringstream in{std::string(text)};
  std::string line;
  int lineno = 0;
  int resolution = 1000;
  bool any_page = false;     // a header has been written
  bool page_open = false;    // a header since the last end of frame
  long x = 0, y = 0;         // current point in plot units
  plotfile::Writer w;
  std::vector<std::string> words;

  auto bad = [&](const std::string& why) {
    error = "line " + std::to_string(lineno) + ": " + why;
    return -1;
  };
  // Every page starts with a plot header: the despooler sets a page up only
  // there, so drawing after an end of frame without one would be lost.
  auto ensure_page = [&] {
    if (!page_open) w.header(resolution);
    any_page = page_open = true;
  };
  auto go = [&](double xi, double yi) {
    const long nx = units(xi, resolution), ny = units(yi, resolution);
    w.vector(static_cast<int>(nx - x), static_cast<int>(ny - y));
    x = nx;
    y = ny;
  };

  while (std::getline(in, line)) {
    ++lineno;
    if (!split_words(line, words)) return bad("a quote is not closed");
    if (words.empty()) continue;
    const std::string& cmd = words[0];
    const std::size_t nargs = words.size() - 1;
    auto arg = [&](std::size_t i) -> const std::string& { return words[i + 1]; };
    if (cmd == "resolution") {
      if (any_page) return bad("resolution must come before the first drawing command");
      if (nargs != 1 || !number(arg(0), resolution) || resolution < 1 || resolution > 65535)
        return bad("resolution needs a number from 1 to 65535");
      continue;
    }
    if (cmd == "frame") {
      // A frame with nothing drawn since the last one still gives a page.
      ensure_page();
      w.end_of_frame();
      page_open = false;
      continue;
    }
    if (cmd == "pen") {
      int pen = 0;
      if (nargs != 1 || !number(arg(0), pen) || pen < 1 || pen > 15) return bad("pen needs a number from 1 to 15");
      ensure_page();
      w.select_pen(pen);
    } else if (cmd == "move" || cmd == "draw") {
      double xi = 0, yi = 0;
      if (nargs != 2 || !number(arg(0), xi) || !number(arg(1), yi)) return bad(cmd + " needs X and Y in inches");
      if (std::fabs(xi) > 1000 || std::fabs(yi) > 1000) return bad("coordinates beyond 1000 inches");
      ensure_page();
      if (cmd == "move") w.pen_up(); else w.pen_down();
      go(xi, yi);
    } else if (cmd == "arc") {
      double a0 = 0, a1 = 0, r = 0;
      int segments = 36;  // only widens the extents the page set-up scales by
      if (nargs < 3 || nargs > 4 || !number(arg(0), a0) || !number(arg(1), a1) || !number(arg(2), r))
        return bad("arc needs START END (degrees) and RADIUS (inches)");
      if (nargs == 4 && !number(arg(3), segments)) return bad("arc segments must be 0 to 10000");
      if (r <= 0 || r > 1000) return bad("arc radius must be above 0 and at most 1000 inches");
      if (segments < 0 || segments > 10000) return bad("arc segments must be 0 to 10000");
      if (!std::isfinite(a0) || !std::isfinite(a1)) return bad("arc angles must be numbers of degrees");
      // The start is folded into [0, 360). An end a whole number of turns
      // from it (0 360, 90 450) is a full circle, not an empty arc.
      const double start = folded(a0);
      const double sweep = a1 - a0;
      const double end = sweep != 0 && std::fmod(sweep, 360.0) == 0 ? start + 360.0 : folded(a1);
      ensure_page();
      w.arc(microradians(start), microradians(end), static_cast<std::int32_t>(units(r, resolution)), segments);
    } else if (cmd == "banner") {
      plotfile::BannerSpec b;
      for (std::size_t i = 0; i < nargs; ++i) {
        const std::string& kv = arg(i);
        const auto eq = kv.find('=');
        if (eq == std::string::npos) return bad("banner takes FIELD=VALUE words");
        const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "user") b.user = v;
        else if (k == "node") b.node = v;
        else if (k == "job") b.job = v;
        else if (k == "drawing") b.drawing = v;
        else if (k == "view") b.view = v;
        else if (k == "date") b.date = v;
        else if (k == "time") b.time = v;
        else if (k == "message") b.message = v;
        else if (k == "part") b.part = v;
        else return bad("unknown banner field '" + k + "'");
      }
      ensure_page();
      w.banner(b);
    } else {
      return bad("unknown command '" + cmd + "'");
    }
  }
  if (!any_page) w.header(resolution);
  // The last page is closed (and so printed) even without a final "frame".
  if (page_open) w.end_of_frame();
  w.end_of_plot();
  out.assign(w.data().begin(), w.data().end());
  return 0;
}

}  // namespace kpq
