// The digits of the numbers of the vector driver and the step items written
// in place behind the pending line; shared by the driver's steps
// (plps.cpp) and the line buffer's number formatter (plps_line.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plot/plps/plps.h"

// The line in hand has reached its end: its first `before` bytes are written
// as a line, what follows them (an item just put behind them) stays pending.
void PLPS__line_full(PlpsState& line, std::size_t before);

namespace plps_digits {

// Longest line the device is given in normal output: an item that would take
// the line past this is written to a fresh line.
inline constexpr std::size_t kLineMax = 98;

// Decimal digit pairs "00" to "99".
inline constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline void put_pair(char* o, unsigned v) {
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

// The decimal digits of v at o (no leading zeros, "0" for zero); the end.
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

// The magnitude of v into m; 1 when v is negative, else 0. Without a branch:
// the sign of a walk's steps is as likely one way as the other.
[[gnu::always_inline]] inline unsigned long long magnitude(long long v, unsigned long long& m) {
  const unsigned long long mask = static_cast<unsigned long long>(v >> 63);  // all ones when negative
  m = (static_cast<unsigned long long>(v) ^ mask) - mask;
  return mask & 1;
}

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
  if (before + n > kLineMax) PLPS__line_full(line, before);
}

// The text of PLPS__fmt_into with two decimals for a whole value v, |v|
// below 9e15, at out with room for 24 bytes; its length. A blank is written
// after it (the byte that follows a number in an item).
[[gnu::always_inline]] inline std::size_t whole_text(char* out, long long v) {
  unsigned long long units = 0;
  char* o = out;
  *o = '-';
  o += magnitude(v, units);
  o = put_digits(o, units);
  std::memcpy(o, ".00 ", 4);
  return static_cast<std::size_t>(o + 3 - out);
}

// The step item of two whole numbers of steps, as PLPS__step writes it.
[[gnu::always_inline]] inline void whole_step(PlpsState& line, int x, int y, char letter, bool stroke) {
  // Two numbers of an int, at most 11 characters, with their blanks (each
  // writes 15 bytes at most), the letter, a blank and "S ".
  char* const item = line.text.room(48);
  std::size_t n = whole_text(item, x) + 1;
  n += whole_text(item + n, y);
  end_step(line, item, n, letter, stroke);
}

}  // namespace plps_digits
