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
#include "plot/plps/ps_state.h"

namespace {
// Longest line the device is given in normal output: an item that would take
// the line past this is written to a fresh line.
constexpr std::size_t kLineMax = 98;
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

// Decimal digit pairs "00" to "99".
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

void put_pair(char* o, unsigned v) {
  o[0] = kDigitPairs[2 * v];
  o[1] = kDigitPairs[2 * v + 1];
}

// The four digits of v < 10000 with leading zeros as the bytes of a word,
// the first digit in its lowest byte (little-endian machines only).
[[gnu::always_inline]] inline std::uint32_t four_digits(unsigned v) {
  const unsigned hi = v / 100;
  std::uint16_t a, b;
  std::memcpy(&a, &kDigitPairs[2 * hi], 2);
  std::memcpy(&b, &kDigitPairs[2 * (v - 100 * hi)], 2);
  return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 16;
}

char* put_unsigned(char* o, unsigned long long v);

// The count of decimal digits of v (1 for zero): from the bit length of v,
// a first count that is the right one or one short, and one comparison.
[[gnu::always_inline]] inline unsigned digit_count(std::uint32_t v) {
  static constexpr std::uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  const std::uint32_t w = v | 1;  // the same count, and a bit length for zero
  const unsigned first = (static_cast<unsigned>(32 - __builtin_clz(w)) * 1233) >> 12;
  return first + (w >= kPowers[first] ? 1u : 0u);
}

// The decimal digits of v at o (no leading zeros, "0" for zero); the end.
// Below 10^8, the digits are put together in one word and its leading zeros
// shifted out, so the number takes no branch on its length; eight bytes are
// then written, the digits first.
[[gnu::always_inline]] inline char* put_digits(char* o, unsigned long long v) {
  if constexpr (std::endian::native == std::endian::little) {
    if (v < 10000) {
      const unsigned n = digit_count(static_cast<std::uint32_t>(v));
      const std::uint32_t word = four_digits(static_cast<unsigned>(v)) >> (8 * (4 - n));
      std::memcpy(o, &word, 4);
      return o + n;
    }
    if (v < 100000000) {
      const unsigned n = digit_count(static_cast<std::uint32_t>(v));
      const unsigned hi = static_cast<unsigned>(v / 10000);
      const std::uint64_t word = (static_cast<std::uint64_t>(four_digits(hi)) |
                                  static_cast<std::uint64_t>(four_digits(static_cast<unsigned>(v - 10000ULL * hi))) << 32) >>
                                 (8 * (8 - n));
      std::memcpy(o, &word, 8);
      return o + n;
    }
  }
  return put_unsigned(o, v);
}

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

// The magnitude of v into m; 1 when v is negative, else 0. Without a branch:
// the sign of a walk's steps is as likely one way as the other.
[[gnu::always_inline]] inline unsigned long long magnitude(long long v, unsigned long long& m) {
  const unsigned long long mask = static_cast<unsigned long long>(v >> 63);  // all ones when negative
  m = (static_cast<unsigned long long>(v) ^ mask) - mask;
  return mask & 1;
}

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
    if (static_cast<double>(whole) == value) {
      // Whole steps, the usual case: the sign is written always and kept
      // only when negative, the digits are followed by ".00".
      unsigned long long units = 0;
      char* o = out;
      *o = '-';
      o += magnitude(whole, units);
      o = put_digits(o, units);
      std::memcpy(o, ".00", 3);
      return static_cast<std::size_t>(o + 3 - out);
    }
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

namespace {

// The end of a step item of n bytes written at room(): " C " and "S ".
[[gnu::always_inline]] inline void end_step(PlpsState& line, char* item, std::size_t n, char letter, bool stroke) {
  item[n++] = ' ';
  item[n++] = letter;
  item[n++] = ' ';
  if (stroke) {
    item[n++] = 'S';
    item[n++] = ' ';
  }
  // As paps: the line goes first when the item would take it past its end.
  const std::size_t before = line.text.size();
  line.text.extend(n);
  if (before + n > kLineMax) {
    deliver(line, line.text.view().substr(0, before));
    line.text.keep_from(before);
  }
}

// The text of PLPS__fmt_into with two decimals for a whole value v and a
// blank after it, at out with room for 12 bytes; its length.
[[gnu::always_inline]] inline std::size_t whole_two_blank(char* out, int v) {
  unsigned long long units = 0;
  char* o = out;
  *o = '-';
  o += magnitude(v, units);
  o = put_digits(o, units);
  std::memcpy(o, ".00 ", 4);
  return static_cast<std::size_t>(o + 4 - out);
}

}  // namespace

void PLPS__step(PlpsState& line, double x, double y, char letter, bool stroke) {
  // Room for both numbers at their longest, the blanks, the letter and "S ".
  char* const item = line.text.room(2 * kPlpsNumberMax + 6);
  std::size_t n = fmt_two(item, x);
  item[n++] = ' ';
  n += fmt_two(item + n, y);
  end_step(line, item, n, letter, stroke);
}

void PLPS__whole_step(PlpsState& line, int x, int y, char letter, bool stroke) {
  // Two numbers of at most 14 characters with a blank (and room for 12 bytes
  // each), the letter, a blank and "S ".
  char* const item = line.text.room(40);
  std::size_t n = whole_two_blank(item, x);
  n += whole_two_blank(item + n, y) - 1;
  end_step(line, item, n, letter, stroke);
}

std::string PLPS__fmt(double value, int decimals) {
  std::array<char, kPlpsNumberMax> buf;
  return std::string(buf.data(), PLPS__fmt_into(buf, value, decimals));
}
