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

}  // namespace

int plot_from_description(std::string_view text, std::vector<unsigned char>& out, std::string& error) {
  std::istringstream in{std::string(text)};
  std::string line;
  int lineno = 0;
  int resolution = 1000;
  bool header_written = false;
  long x = 0, y = 0;  // current point in plot units
  bool page_open = false;  // something was drawn since the last end of frame
  plotfile::Writer w;

  auto bad = [&](const std::string& why) {
    error = "line " + std::to_string(lineno) + ": " + why;
    return -1;
  };
  auto ensure_header = [&] {
    if (!header_written) w.header(resolution);
    header_written = true;
  };
  auto go = [&](double xi, double yi) {
    const long nx = units(xi, resolution), ny = units(yi, resolution);
    w.vector(static_cast<int>(nx - x), static_cast<int>(ny - y));
    x = nx;
    y = ny;
  };

  while (std::getline(in, line)) {
    ++lineno;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string cmd;
    if (!(words >> cmd)) continue;
    if (cmd == "resolution") {
      if (header_written) return bad("resolution must come before the first drawing command");
      if (!(words >> resolution) || resolution < 1 || resolution > 65535)
        return bad("resolution needs a number from 1 to 65535");
      continue;
    }
    ensure_header();
    page_open = page_open || cmd != "frame";
    if (cmd == "pen") {
      int pen = 0;
      if (!(words >> pen) || pen < 1 || pen > 15) return bad("pen needs a number from 1 to 15");
      w.select_pen(pen);
    } else if (cmd == "move" || cmd == "draw") {
      double xi = 0, yi = 0;
      if (!(words >> xi >> yi)) return bad(cmd + " needs X and Y in inches");
      if (std::fabs(xi) > 1000 || std::fabs(yi) > 1000) return bad("coordinates beyond 1000 inches");
      if (cmd == "move") w.pen_up(); else w.pen_down();
      go(xi, yi);
    } else if (cmd == "arc") {
      double a0 = 0, a1 = 0, r = 0;
      int segments = 0;
      if (!(words >> a0 >> a1 >> r)) return bad("arc needs START END (degrees) and RADIUS (inches)");
      // The segment count only widens the extents the page set-up scales by.
      if (!(words >> segments)) segments = 36;
      if (r <= 0 || r > 1000) return bad("arc radius must be above 0 and at most 1000 inches");
      if (segments < 0 || segments > 10000) return bad("arc segments must be 0 to 10000");
      auto urad = [](double deg) {
        double rad = std::fmod(deg, 360.0);
        if (rad < 0) rad += 360.0;
        return static_cast<std::uint32_t>(std::lround(rad * kPi / 180.0 * 1e6));
      };
      w.arc(urad(a0), urad(a1), static_cast<std::int32_t>(units(r, resolution)), segments);
    } else if (cmd == "frame") {
      w.end_of_frame();
      page_open = false;
    } else if (cmd == "banner") {
      plotfile::BannerSpec b;
      std::string kv;
      while (words >> kv) {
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
      w.banner(b);
    } else {
      return bad("unknown command '" + cmd + "'");
    }
  }
  ensure_header();
  // The last page is closed (and so printed) even without a final "frame".
  if (page_open) w.end_of_frame();
  w.end_of_plot();
  out.assign(w.data().begin(), w.data().end());
  return 0;
}

}  // namespace kpq
