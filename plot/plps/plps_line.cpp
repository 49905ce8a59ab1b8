// The output line buffer of the despooler: every line of vector, banner and
// shaded image output is gathered here and handed to output delivery.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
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

std::size_t PLPS__fmt_into(std::span<char, kPlpsNumberMax> out, double value, int decimals) {
  char* const buf = out.data();
  // Whole numbers (every step at scale 1) take the quick way; the text is
  // the same as printf's.
  const long long whole = std::fabs(value) < 1e15 ? static_cast<long long>(value) : 0;
  if (static_cast<double>(whole) == value && decimals >= 0 && decimals <= 20) {
    std::size_t n = 0;
    if (whole >= 0 && whole < 100000) {
      // Steps of a page: at most five digits.
      char digits[5];
      int k = 0;
      long long w = whole;
      do {
        digits[k++] = static_cast<char>('0' + w % 10);
        w /= 10;
      } while (w != 0);
      while (k > 0) buf[n++] = digits[--k];
    } else {
      const auto r = std::to_chars(buf, buf + 24, whole);
      n = static_cast<std::size_t>(r.ptr - buf);
    }
    if (decimals > 0) {
      buf[n++] = '.';
      for (int i = 0; i < decimals; ++i) buf[n++] = '0';
    }
    return n;
  }
  const int printed = std::snprintf(buf, out.size(), "%.*f", decimals, value);
  if (printed <= 0) {
    buf[0] = '0';
    return 1;
  }
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(printed), out.size() - 1);
  // A value that prints as all zeros is written without its minus sign.
  if (buf[0] == '-' && std::string_view(buf + 1, n - 1).find_first_not_of("0.") == std::string_view::npos) {
    std::memmove(buf, buf + 1, n - 1);
    return n - 1;
  }
  return n;
}

std::string PLPS__fmt(double value, int decimals) {
  std::array<char, kPlpsNumberMax> buf{};
  return std::string(buf.data(), PLPS__fmt_into(buf, value, decimals));
}
