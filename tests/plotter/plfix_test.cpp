// Tests of the fixed-length text and byte routines.
#include "plot/plotter/plfix.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Drives the comparison, copy, blanking, byte, number, bit-field and message-editing routines with
// small inputs and checks exact results, mostly at the edges: positions outside a buffer, counts
// larger than it, text cut short. Text literals go in through sv, which ends at the first NUL, so
// data after a NUL needs its own span. Several tests fill the destination with a marker first, so
// a write beyond the intended range shows. Within a test one buffer often serves several calls, so
// later expectations depend on the earlier calls and their order.
std::span<const char> sv(const char* s) { return {s, std::strlen(s)}; }

TEST(Plfix, CmbytComparesAtPositions) {
  struct Case {
    int count;
    const char* a;
    int pa;
    const char* b;
    int pb;
    int sign;  // -1, 0, 1
  };
  const Case cases[] = {
      {1, "MM  ", 1, "M", 1, 0},
      {1, "MM  ", 1, "m", 1, -1},       // 'M' (77) minus 'm' (109)
      {2, "xMMy", 2, "MM", 1, 0},       // positions count from 1
      {3, "abc", 1, "abd", 1, -1},
      {2, "\xff", 1, "\x01", 1, 1},      // unsigned bytes
      {0, "a", 1, "b", 1, 0},
      {4, "ab", 1, "ab", 1, 0},         // past both ends reads as NUL on both sides
  };
  for (const auto& c : cases) {
    const int r = cmbyt(c.count, sv(c.a), c.pa, sv(c.b), c.pb);
    // The result is a byte difference, not just a sign, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(cmbyt(1, sv("M"), 1, sv("m"), 1), 'M' - 'm');
}

TEST(Plfix, MovchMovblStayInside) {
  std::array<char, 6> dst;
  dst.fill('.');
  // Positions count from 0 here, unlike cmbyt: three bytes from source position 2, "cde", land at
  // destination positions 1 to 3.
  movch(3, sv("abcdef"), 2, dst, 1);
  EXPECT_EQ(std::string(dst.data(), 6), ".cde..");
  // Ten bytes are asked for, but the destination has room for two from position 4, so only "xy"
  // arrives.
  movch(10, sv("xyz"), 0, dst, 4);  // cut at both ends
  EXPECT_EQ(std::string(dst.data(), 6), ".cdexy");
  movbl(4, dst);
  EXPECT_EQ(std::string(dst.data(), 6), "    xy");
  movbl(99, dst);
  EXPECT_EQ(std::string(dst.data(), 6), "      ");
}

TEST(Plfix, BytldBytst) {
  std::array<unsigned char, 3> buf = {0x00, 0xFF, 0x7F};
  int v = -1;
  bytld(buf, 1, v);
  EXPECT_EQ(v, 255);
  bytld(buf, 3, v);
  EXPECT_EQ(v, 0);  // outside
  bytst(buf, 0, 0x1234);
  EXPECT_EQ(buf[0], 0x34);
  bytst(buf, -1, 9);  // ignored
  EXPECT_EQ(buf[0], 0x34);
}

TEST(Plfix, XlscXlcs) {
  struct Case {
    int count;
    const char* src;
    int dlen;
    const char* want;
  };
  const Case sc[] = {
      {2, "abcdef", 5, "ab   "},
      {9, "abcdefghi", 4, "abcd"},  // count larger than the destination
      {0, "abc", 3, "   "},
  };
  for (const auto& c : sc) {
    std::array<char, 8> d;
    d.fill('#');
    xlsc(c.count, sv(c.src), d, c.dlen);
    EXPECT_EQ(std::string(d.data(), static_cast<std::size_t>(c.dlen)), c.want);
    EXPECT_EQ(d[static_cast<std::size_t>(c.dlen)], '#');
  }
  std::array<char, 6> d;
  d.fill('#');
  // Two characters are copied, NULs fill up to the length of 5, and the sixth byte keeps its
  // marker.
  xlcs(sv("abcdef"), 5, d, 2);
  EXPECT_EQ(std::string(d.data(), 6), std::string("ab\0\0\0#", 6));
}

TEST(Plfix, XlsiOfEightCharacters) {
  struct Case {
    const char* text;
    int want;
  };
  // Only the first eight characters count, other characters are skipped, and a minus anywhere
  // negates: "1x2y3z4-" gives -1234, and "000000099" loses its last 9.
  const Case cases[] = {
      {"0000000-", 0}, {"00000007", 7}, {"0000000A", 0}, {"0000000 ", 0},
      {"12345678", 12345678}, {"-0000042", -42}, {"1x2y3z4-", -1234}, {"000000099", 9},
  };
  for (const auto& c : cases) {
    // No case expects -5, so an output left unset fails.
    int v = -5;
    xlsi(sv(c.text), v);
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(Plfix, FoldwnAndAintr) {
  char t[] = "ABc-Z\0QQ";
  foldwn(std::span<char>(t, sizeof t));
  EXPECT_STREQ(t, "abc-z");
  EXPECT_EQ(t[6], 'Q');  // stops at the NUL
  // Halves round away from zero: -0.5 gives -1, while -1.2 gives -1 as the nearest.
  const double cases[][2] = {{2.5, 3}, {-2.5, -3}, {-0.5, -1}, {0.49, 0}, {1440.0, 1440}, {-1.2, -1}};
  for (const auto& c : cases) EXPECT_EQ(aintr(c[0]), c[1]) << c[0];
}

TEST(Plfix, BitFields) {
  std::array<std::uint32_t, 2> w = {0x1B, 0};
  // Bits count from the low end: 0x1B is 11011 in binary, so bits 2 and 3 hold 10, which is 2.
  EXPECT_EQ(mbtex(w, 2, 2), 2u);
  EXPECT_EQ(mbtex(w, 0, 2), 3u);
  EXPECT_EQ(mbtex(w, 0, 32), 0x1Bu);
  EXPECT_EQ(mbtex(w, 64, 4), 0u);  // outside the array
  mbtin(w, 8, 8, 0xABCD);          // low 8 bits only
  EXPECT_EQ(w[0], 0xCD1Bu);
  mbtin(w, 30, 8, 0xFF);           // cut at the end of word 0
  EXPECT_EQ(w[0], 0xC000CD1Bu);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(mbtex(w, 30, 8), 3u);
  // Bit 40 is bit 8 of word 1, so 5 becomes 0x500.
  mbtin(w, 40, 4, 0x5);  // word 1
  EXPECT_EQ(w[1], 0x500u);
  // Sign extension as the reader does it: all-ones above bit 7.
  std::array<std::uint32_t, 1> s = {0x80};
  mbtin(s, 8, 24, 0xFFFFFF);
  EXPECT_EQ(static_cast<std::int32_t>(s[0]), -128);
}

TEST(Plfix, Xledit) {
  EXPECT_EQ(xledit("**** %s PAUSED", "PLQ1"), "**** PLQ1 PAUSED");
  EXPECT_EQ(xledit("%s and %s", "a"), "a and a");
  EXPECT_EQ(xledit("100% sure", "x"), "100% sure");
  const std::string big(200, 'q');
  // The full text would be 202 characters; the result is cut to 132.
  EXPECT_EQ(xledit("<%s>", big).size(), 132u);
  CountedString out;
  xledit(out, make_counted("**** %s TERMINATING"), "standalone");
  EXPECT_EQ(counted_str(out), "**** standalone TERMINATING");
  EXPECT_EQ(out.text[out.len], '\0');
}

}  // namespace
