// The output line buffer of the despooler: every line of vector, banner and
// shaded image output is gathered here and handed to output delivery.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "plot/plotter/pltout.h"
#include "plot/plps/ps_state.h"

namespace {
// Longest line the device is given in normal output: an item that would take
// the line past this is written to a fresh line.
constexpr std::size_t kLineMax = 98;
// Shaded image bytes go out in items of at most this many bytes.
constexpr std::size_t kShadeItem = 100;
}  // namespace

void PLPS_set_line_sink(std::function<void(std::string_view)> sink) { ps_driver().line.sink = std::move(sink); }

void paps(std::string_view text) {
  PlpsState& line = ps_driver().line;
  if (line.text.size() + text.size() > kLineMax) ptps();
  line.text.append(text);
}

void paps(const char* text, const int& length) {
  if (text == nullptr || length <= 0) {
    paps(std::string_view{});
    return;
  }
  paps(std::string_view(text, static_cast<std::size_t>(length)));
}

void ptps() {
  PlpsState& line = ps_driver().line;
  if (line.sink) {
    line.sink(line.text);
  } else {
    const int len = static_cast<int>(line.text.size());
    pltwrt(len, line.text.data());
  }
  line.text.clear();
}

void pqshout(const void* bytes, const int& count, const int& size) {
  if (bytes == nullptr || count <= 0 || size <= 0) return;
  const auto* p = static_cast<const char*>(bytes);
  std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
  PlpsState& line = ps_driver().line;
  while (total > 0) {
    const std::size_t n = std::min(total, kShadeItem);
    // Each piece starts a fresh line; no empty line is written in front of it.
    if (!line.text.empty()) ptps();
    line.text.append(p, n);
    p += n;
    total -= n;
  }
}

void PLPS__output_ps_command(std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    paps(line);
    ptps();
  }
}

void PLPS__output_ps_command(std::initializer_list<std::string_view> lines) {
  PLPS__output_ps_command(std::span<const std::string_view>(lines.begin(), lines.size()));
}

std::string PLPS__fmt(double value, int decimals) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n <= 0) return "0";
  std::string s(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
  // A value that prints as all zeros is written without its minus sign.
  if (!s.empty() && s[0] == '-' &&
      s.find_first_not_of("0.", 1) == std::string::npos)
    s.erase(0, 1);
  return s;
}
