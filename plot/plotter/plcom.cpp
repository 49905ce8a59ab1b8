// The despooler's command line: output mode, device or spooler queue name and
// the scan of the queue's switch text.
#include "plot/plotter/plcom.h"

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfix.h"
#include "plot/plotter/plotlog.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "plot/plps/plpen.h"

namespace {

constexpr int kSwitchLen = 132;

// True when the switch text at `at` starts with `name` (an upper-case
// switch name; the text matches in any case).
[[nodiscard]] bool is(std::string_view text, std::size_t at, std::string_view name) {
  if (at > text.size() || text.size() - at < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[at + i])) != name[i]) return false;
  return true;
}

// A switch letter as the pen tables name it: in upper case.
[[nodiscard]] char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// One character converted as the output mode is: "0000000" + c through xlsi.
[[nodiscard]] int digit_value(char c) {
  std::array<char, 8> t = {'0', '0', '0', '0', '0', '0', '0', c};
  int v = 0;
  xlsi(t, v);
  return v;
}

// The flag and value tests at one switch position `at` (just after the "/").
void scan_flags(std::string_view s, std::size_t at) {
  // Single letters.
  if (is(s, at, "X")) despooler.driver.switches.xflag = true;
  if (is(s, at, "H")) despooler.driver.switches.hflag = true;
  if (is(s, at, "2")) despooler.driver.switches.two = true;
  // "L", "O", "E", "B", "RC", "LJ", "PJ", "NOPS" have no effect here.
  if (is(s, at, "DJ")) return;  // nothing further is tested after DJ
  // "PS", "NI", "SH", "SV", "NC", "19", "38": no effect.
  if (is(s, at, "MO")) despooler.driver.switches.mono = true;
  static constexpr std::array<std::string_view, 5> kPaper = {"11", "14", "17", "A4", "A3"};
  for (std::size_t k = 0; k < kPaper.size(); ++k)
    if (is(s, at, kPaper[k])) despooler.driver.switches.paper = static_cast<int>(k) + 1;
  if (is(s, at, "AS")) despooler.driver.switches.autoscale = true;
  if (is(s, at, "RG")) despooler.driver.switches.rgb = true;
  if (is(s, at, "BI")) despooler.driver.switches.binary = true;
  if (is(s, at, "UN")) despooler.driver.switches.uncompressed = true;
  // "NJ": no effect.
  if (is(s, at, "D")) despooler.driver.switches.resolution = digit_value(at + 1 < s.size() ? s[at + 1] : '\0');
  // "P=", "S=", "C=", "F=", "U=", "W=", "A=": their values have no effect.
}

// The first value of a "D=" pair truncated to an integer. A value beyond the
// range of an int is held at the nearer end of it, and "nan" counts as no
// number (0), so no switch text can make the conversion undefined.
[[nodiscard]] int truncate_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int plcom_mode(char field) {
  if (field == ' ') return 1;  // both characters of the blank-filled buffer are blanks
  return digit_value(field);
}

void pqgval(std::string_view text, const int& pos, double& first, double& second) {
  first = 0.0;
  second = 0.0;
  if (pos < 0 || static_cast<std::size_t>(pos) > text.size()) return;
  // The text up to its first NUL, so atof never reads past the field.
  std::string_view t = text;
  if (const auto nul = t.find('\0'); nul != std::string_view::npos) t = t.substr(0, nul);
  if (static_cast<std::size_t>(pos) > t.size()) return;
  first = std::atof(std::string(t.substr(static_cast<std::size_t>(pos))).c_str());
  for (std::size_t j = static_cast<std::size_t>(pos) + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == ' ' || c == '/') break;
    if (c == 'X' || c == 'x') {
      second = std::atof(std::string(t.substr(j + 1)).c_str());
      break;
    }
  }
}

void plcom_scan(std::string_view switches, const int& mode) {
  despooler.driver.switches = PlswRecord{};
  // The switch text ends at its width or its first NUL.
  std::string_view s = switches.substr(0, std::min<std::size_t>(switches.size(), kSwitchLen));
  if (const auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);

  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '/') continue;
    const std::size_t at = i + 1;
    double a = 0.0, b = 0.0;
    if (is(s, at, "PG=")) {
      pqgval(s, static_cast<int>(at + 3), a, b);
      despooler.driver.switches.page_set = true;
      despooler.driver.switches.page_w = a;
      despooler.driver.switches.page_h = b;
    } else if (is(s, at, "BS=")) {
      pqgval(s, static_cast<int>(at + 3), a, b);
      despooler.driver.switches.border_set = true;
      despooler.driver.switches.border_h = a;
      despooler.driver.switches.border_v = b;
    } else if (is(s, at, "D=")) {
      pqgval(s, static_cast<int>(at + 2), a, b);
      despooler.driver.switches.resolution = truncate_to_int(a);
    } else if (is(s, at, "SP=")) {
      despooler.driver.switches.sp_given = true;
      despooler.driver.switches.sp[0] = at + 3 < s.size() ? upper(s[at + 3]) : ' ';
      despooler.driver.switches.sp[1] = at + 4 < s.size() ? upper(s[at + 4]) : ' ';
      // The pen table modules keep the configured letters.
      const char letters[3] = {despooler.driver.switches.sp[0], despooler.driver.switches.sp[1], '\0'};
      plot_ftn_init_sp_switch(letters);
    } else {
      scan_flags(s, at);
    }
  }

  if ((mode == 2 || mode == 3 || mode == 5) && !despooler.driver.switches.xflag && !despooler.driver.switches.hflag) despooler.driver.switches.xflag = true;
  if (mode == 4 && !despooler.driver.switches.xflag && !despooler.driver.switches.hflag && !despooler.driver.switches.two) {
    pd_write_dev("****  YOU MUST ENTER THE /X SWITCH FOR THE");
    pd_write_dev("****  DIRECT AND FILE OUTPUT MODE");
    pd_write_dev("****  A ZERO LENGTH FILE WILL BE CREATED");
  }
}

void plcom(std::span<const char> comln) {
  const int zero = 0;
  int status = 0;

  // Output mode: a blank-filled 2-character buffer, the field in its first character.
  std::array<char, 2> om = {' ', ' '};
  pq001(zero, zero, PQF_OUTMOD, 1, std::span<char>(om), zero, zero, status);
  despooler.output.state.mode = plcom_mode(om[0]);

  if (despooler.output.state.mode == 1 || despooler.output.state.mode == 4) {
    despooler.output.device.name.fill('\0');
    movch(static_cast<int>(despooler.output.device.name.size()), comln, zero, despooler.output.device.name, zero);
    despooler.output.device.fd = -1;
  }

  if (despooler.output.state.mode == 2 || despooler.output.state.mode == 5) {
    std::array<char, PLT_SPOOL_LEN> q{};
    pq001(zero, zero, PQF_QUENAM, PLT_SPOOL_LEN, std::span<char>(q), zero, zero, status);
    bool empty = true;
    for (int i = 0; i < 60; ++i)
      if (q[static_cast<std::size_t>(i)] != ' ' && q[static_cast<std::size_t>(i)] != '\0') empty = false;
    if (empty) {
      // The switches stay unread; the resolution is then index 0, not the default.
      despooler.driver.switches = PlswRecord{};
      despooler.driver.switches.resolution = 0;
      pd_write_dev("****  UNABLE TO WRITE TO THE PLOT QUEUE");
      pd_write_dev("****  THE PLOT QUEUE NAME MUST BE SPECIFIED");
      return;
    }
    std::size_t n = q.size();
    while (n > 0 && (q[n - 1] == ' ' || q[n - 1] == '\0')) --n;
    despooler.output.names.queue.fill('\0');
    std::memcpy(despooler.output.names.queue.data(), q.data(), n);
    foldwn(despooler.output.names.queue);
  }

  std::array<char, kSwitchLen> sw{};
  pq001(zero, zero, PQF_SWITCHES, kSwitchLen, std::span<char>(sw), zero, zero, status);
  plcom_scan(std::string_view(sw.data(), sw.size()), despooler.output.state.mode);

  // Read as the driver family does; they have no effect here.
  std::array<char, 16> model{};
  int hmax = 0, vmax = 0;
  pq001(zero, zero, PQF_MODEL, 16, std::span<char>(model), zero, zero, status);
  pq001(zero, zero, PQF_HMAX, 0, hmax, zero, zero, status);
  pq001(zero, zero, PQF_VMAX, 0, vmax, zero, zero, status);
  // The page limit of a shaded image, in device dots.
  despooler.queue.hmax = hmax;
  despooler.queue.vmax = vmax;
}
