// The output line buffer of the despooler: every line of vector, banner and
// shaded image output is gathered here and handed to output delivery.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "plot/plotter/pltout.h"
#include "plot/plps/plps_digits.h"
#include "plot/plps/ps_state.h"

using plps_digits::kLineMax;

namespace {
// Shaded image bytes go out in items of at most this many bytes.
constexpr std::size_t kShadeItem = 100;
}  // namespace

void PLPS_set_line_sink(std::function<void(std::string_view)> sink) { ps_driver().line.sink = std::move(sink); }

void PendingLine::append(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(room(text.size()), text.data(), text.size());
  len_ += text.size();
}

void PendingLine::assign(const char* bytes, std::size_t n) {
  len_ = 0;
  append(std::string_view(bytes, n));
}

void PendingLine::keep_from(std::size_t from) {
  if (from >= len_) {
    len_ = 0;
    return;
  }
  std::memmove(store_.data(), store_.data() + from, len_ - from);
  len_ -= from;
}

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

namespace {
// One finished line to the sink or to output delivery.
void deliver(PlpsState& line, std::string_view text) {
  if (line.sink) {
    line.sink(text);
  } else {
    const int len = static_cast<int>(text.size());
    pltwrt(len, text.data());
  }
}
}  // namespace

void ptps() {
  PlpsState& line = ps_driver().line;
  deliver(line, line.text);
  line.text.clear();
}

void pqshout(const void* bytes, const int& count, const int& size) {
  if (bytes == nullptr || count <= 0 || size <= 0) return;
  const auto* p = static_cast<const char*>(bytes);
  std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
  PlpsState& line = ps_driver().line;
  // Each piece starts a fresh line; no empty line is written in front of it.
  if (!line.text.empty()) ptps();
  // Every piece but the last is a whole line at once, delivered from the
  // caller's bytes; the last one stays pending like any line.
  while (total > kShadeItem) {
    deliver(line, std::string_view(p, kShadeItem));
    p += kShadeItem;
    total -= kShadeItem;
  }
  line.text.assign(p, total);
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

namespace {

using namespace plps_digits;

// The two-decimal text of a value whose hundredfold fits 63 bits, exactly as
// printf rounds it: the product with 100 is exact in long double (53 + 7 bits
// of significand), and the rounding of that to an integer is to nearest,
// ties to even, as printf does in the default rounding mode. Returns 0 when
// the value is outside that range (the caller formats it the general way).
[[gnu::always_inline]] inline std::size_t fmt_two_decimals(char* out, double value) {
  static_assert(std::numeric_limits<long double>::digits >= 60, "the product with 100 must be exact");
  const double size = std::fabs(value);
  if (size < 9.0e15) {
    const long long whole = static_cast<long long>(value);
    // Whole steps, the usual case.
    if (static_cast<double>(whole) == value) return whole_text(out, whole);
  }
  if (!(size < 9.0e16)) return 0;  // also NaN and infinities
  const long double hundredfold = static_cast<long double>(value) * 100.0L;
  const long long q = std::llrint(hundredfold);  // to nearest, ties to even
  // All zeros: no minus sign (also for -0.0 and values that round to zero).
  unsigned long long m = 0;
  char* o = out;
  *o = '-';
  o += magnitude(q, m);
  o = put_digits(o, m / 100);
  *o++ = '.';
  put_pair(o, static_cast<unsigned>(m % 100));
  o += 2;
  return static_cast<std::size_t>(o - out);
}

// PLPS__fmt_into with two decimals at out, which has room for kPlpsNumberMax
// bytes.
[[gnu::always_inline]] inline std::size_t fmt_two(char* out, double value) {
  if (const std::size_t n = fmt_two_decimals(out, value); n != 0) return n;
  return PLPS__fmt_into(std::span<char, kPlpsNumberMax>(out, kPlpsNumberMax), value, 2);
}

}  // namespace

namespace plps_digits {

// The decimal digits of v at o (no leading zeros, "0" for zero); the end.
char* put_unsigned(char* o, unsigned long long v) {
  static constexpr auto kPowers = [] {
    std::array<unsigned long long, 20> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  int n = 1;
  while (n < 20 && v >= kPowers[static_cast<std::size_t>(n)]) ++n;
  char* const end = o + n;
  char* p = end;
  while (v >= 100) {
    p -= 2;
    put_pair(p, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    put_pair(p, static_cast<unsigned>(v));
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return end;
}

}  // namespace plps_digits

std::size_t PLPS__fmt_into(std::span<char, kPlpsNumberMax> out, double value, int decimals) {
  if (decimals == 2) {
    if (const std::size_t n = fmt_two_decimals(out.data(), value); n != 0) return n;
  }
  // The text of printf("%.*f"): a negative precision means 6 there.
  if (decimals < 0) decimals = 6;
  // Room for the longest fixed text of a double (309 digits, the decimals).
  char buf[kPlpsNumberMax + 320];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) {
    out[0] = '0';
    return 1;
  }
  // What does not fit the line item is cut, as the line buffer always did.
  std::size_t n = std::min(static_cast<std::size_t>(end - buf), kPlpsNumberMax - 1);
  const char* text = buf;
  // A value that prints as all zeros is written without its minus sign.
  if (n > 1 && text[0] == '-' &&
      std::all_of(text + 1, text + n, [](char c) { return c == '0' || c == '.'; })) {
    ++text;
    --n;
  }
  std::memcpy(out.data(), text, n);
  return n;
}

void PLPS__step(PlpsState& line, double x, double y, char letter, bool stroke) {
  // Room for both numbers at their longest, the blanks, the letter and "S ".
  char* const item = line.text.room(2 * kPlpsNumberMax + 6);
  std::size_t n = fmt_two(item, x);
  item[n++] = ' ';
  n += fmt_two(item + n, y);
  end_step(line, item, n, letter, stroke);
}

void PLPS__line_full(PlpsState& line, std::size_t before) {
  deliver(line, line.text.view().substr(0, before));
  line.text.keep_from(before);
}

std::string PLPS__fmt(double value, int decimals) {
  std::array<char, kPlpsNumberMax> buf;
  return std::string(buf.data(), PLPS__fmt_into(buf, value, decimals));
}
