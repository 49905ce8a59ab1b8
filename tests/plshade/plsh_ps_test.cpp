// Tests of the PostScript image output: the program text and its line
// breaking, the palette and run coder of the image data, hexadecimal and
// binary data.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plshade/plshade.h"
#include "tests/plshade/shade_test_util.h"

namespace {

using shadetest::ShadeIO;

// Feeds hand-made plane rows to the encoder and checks the bytes that ShadeIO captures, either
// against worked streams or by decoding them back into rows. A test calls start_dithered or
// start_rgb, then sends its rows, then calls PLSH__end_ps, since the encoder may hold items back
// until that call. The start helpers move the PostScript program text into `program` and empty the
// capture, so what follows is image data alone. Settings travel partly in `st` and partly in the
// global despooler, and both hold pointers into the fixture's `planes`. The HexEncode tests need
// no fixture and call the digit writer directly.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Drives the encoder directly on rows that the test fills.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { io.install(); }
  void TearDown() override { xvplsfreeall(); }

  // Dithered variant with `cells` bytes per plane row (n = cells).
  void start_dithered(int cells, bool mono, bool hex, int pxh = 1) {
    // A fresh state lets one test start several times without carrying over anything kept in `st`.
    // The despooler is global and is not reset here, so the fields below are set on each start.
    st = PLSH_state{};
    st.monochrome = mono;
    despooler.shaded.values.cmp_mod = hex ? '1' : 0;
    despooler.shaded.values.pl_res = 300;
    // At scale 1.0 each cell is eight dots, one byte of a plane row: 4 cells are 32 dots, and
    // r_lmt is then 3, the index of the last byte.
    despooler.shaded.values.width = cells * 8;
    despooler.shaded.values.h_scale = 1.0;
    despooler.shaded.values.r_lmt = cells - 1;
    despooler.shaded.values.b_lmt = pxh + 1;
    for (auto& p : planes) p.assign(static_cast<std::size_t>(cells) + 2, 0);
    // These are raw pointers into the vectors. Filling a plane afterwards must not make its vector
    // grow, or the encoder would read a buffer that has been released.
    despooler.shaded.values.pl_c = planes[0].data();
    despooler.shaded.values.pl_m = planes[1].data();
    despooler.shaded.values.pl_y = planes[2].data();
    despooler.shaded.values.pl_b = planes[3].data();
    despooler.shaded.values.plane_bytes = cells + 2;
    ASSERT_EQ(PLSH__start_ps_dithered(st), 0);
    // Keeps the program for the tests that inspect it, then empties the capture so that pieces[0]
    // is the first piece of image data.
    program = io.output;
    io.output.clear();
    io.pieces.clear();
  }
  void start_rgb(int width, int height, bool hex) {
    st = PLSH_state{};
    despooler.shaded.values.cmp_mod = hex ? '1' : 0;
    st.width = width;
    st.height = height;
    // Both axes use 100 pixels per unit of size, so the image keeps the proportions of its pixel
    // counts.
    st.size_h = width / 100.0;
    st.size_v = height / 100.0;
    for (auto& p : planes) p.assign(static_cast<std::size_t>(width) + 2, 0);
    // The encoder reaches the three colour planes through triple[0]. Both cur and prev are set to
    // it, so rgb_row only has to overwrite the planes in place.
    for (int i = 0; i < 3; ++i) st.triple[0][i] = planes[i].data();
    st.cur = st.prev = st.triple[0];
    ASSERT_EQ(PLSH__start_ps_rgb(st), 0);
    program = io.output;
    io.output.clear();
    io.pieces.clear();
  }
  void rgb_row(const std::vector<int>& colours) {
    // Splits each 0xRRGGBB value over the three planes; the casts keep the low eight bits. The row
    // must have no more colours than the width given to start_rgb.
    for (std::size_t i = 0; i < colours.size(); ++i) {
      planes[0][i] = static_cast<std::uint8_t>(colours[i] >> 16);
      planes[1][i] = static_cast<std::uint8_t>(colours[i] >> 8);
      planes[2][i] = static_cast<std::uint8_t>(colours[i]);
    }
    ASSERT_EQ(PLSH__ps_rgb_row(st, 0), 0);
  }

  ShadeIO io;
  PLSH_state st;
  std::vector<std::uint8_t> planes[4];
  std::string program;
};

// ---- Worked data streams ------------------------------------------------

TEST_F(EncoderTest, MonochromeRow) {
  // 80 is the escape, 128 being the DM that the program starts with, and 01 is the new DM;
  // monochrome data has no palette. A run of n is stored as 257 - n, so FE FF is three bytes of
  // FF. A count below DM stands for count + 1 literal bytes, so 00 00 is a single 00.
  for (bool hex : {true, false}) {
    start_dithered(4, true, hex);
    // Six values match the cells + 2 bytes allocated by start_dithered, so the vector keeps its
    // buffer and pl_b stays valid. Only the first four belong to the row.
    planes[3] = {0xFF, 0xFF, 0xFF, 0x00, 0, 0};
    ASSERT_EQ(PLSH__collect_ps_row(st), 0);
    ASSERT_EQ(PLSH__end_ps(st), 0);
    if (hex)
      EXPECT_EQ(io.output, "8001\nFEFF0000\n");
    else
      EXPECT_EQ(io.output, std::string("\x80\x01\xFE\xFF\x00\x00", 6));
  }
}

// The cells are white, white, cyan, white, or palette indices 0 0 1 0. The escape 80 sets DM to 3
// and loads entries 00 to 01 of four bytes each, eight dots at four bits; 8 in every dot is cyan
// alone. The items are FF 00, a run of two cells of index 0, and 01 01 00, two literals.
TEST_F(EncoderTest, DitheredColourRowWithEscape) {
  for (bool hex : {true, false}) {
    start_dithered(4, false, hex);
    planes[0] = {0x00, 0x00, 0xFF, 0x00, 0, 0};
    ASSERT_EQ(PLSH__collect_ps_row(st), 0);  // the item limit is reached here
    const std::string after_row = io.output;
    ASSERT_EQ(PLSH__end_ps(st), 0);
    // The row has already been written in full, so ending the data must not add a byte or repeat
    // pending items.
    EXPECT_EQ(io.output, after_row);
    if (hex) {
      EXPECT_EQ(io.output, "800300010000000088888888\nFF00010100\n");
    } else {
      const unsigned char want[] = {0x80, 0x03, 0x00, 0x01, 0, 0, 0, 0, 0x88, 0x88, 0x88, 0x88,
                                    0xFF, 0x00, 0x01, 0x01, 0x00};
      EXPECT_EQ(io.output, std::string(reinterpret_cast<const char*>(want), sizeof want));
    }
  }
}

// Palette entries here are three bytes, white as index 0 and red as index 1. Row one is FF 00 (two
// white) and 00 01 (one red). Row two needs no new entry and is just FE 01, three times red.
TEST_F(EncoderTest, RgbRows) {
  for (bool hex : {true, false}) {
    start_rgb(3, 2, hex);
    rgb_row({0xFFFFFF, 0xFFFFFF, 0xFF0000});
    rgb_row({0xFF0000, 0xFF0000, 0xFF0000});
    // Taken before the end call to show that the second row is still pending: its FE01 appears
    // only once PLSH__end_ps has run.
    const std::string before_end = io.output;
    ASSERT_EQ(PLSH__end_ps(st), 0);
    if (hex) {
      EXPECT_EQ(before_end, "80020001FFFFFFFF0000\nFF000001\n");
      EXPECT_EQ(io.output, "80020001FFFFFFFF0000\nFF000001\nFE01\n");
    } else {
      const unsigned char want[] = {0x80, 0x02, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                    0x00, 0xFF, 0x00, 0x00, 0x01, 0xFE, 0x01};
      EXPECT_EQ(io.output, std::string(reinterpret_cast<const char*>(want), sizeof want));
    }
  }
}

// start_dithered leaves the planes zero, which is white, so one palette entry serves the whole
// row. With counts stored as 257 - n, 255 cells give 02 and 90 cells give A7 (167). A run of 256
// would need 01, which is DM itself.
TEST_F(EncoderTest, AllWhiteRowIsOneEntryAndChunkedRuns) {
  start_dithered(600, false, false);
  ASSERT_EQ(PLSH__collect_ps_row(st), 0);
  ASSERT_EQ(PLSH__end_ps(st), 0);
  ASSERT_EQ(io.pieces.size(), 2u);
  EXPECT_EQ(io.pieces[0], std::string("\x80\x01\x00\x00\x00\x00\x00\x00", 8));
  // 600 cells with DM 1: chunks of 255, 255 and 90 cells.
  EXPECT_EQ(io.pieces[1], std::string("\x02\x00\x02\x00\xA7\x00", 6));
}

TEST_F(EncoderTest, The257thColourStartsANewPalette) {
  start_rgb(300, 1, false);
  std::vector<int> colours;
  // The multiplier is odd, so its multiples differ modulo 2^24 and all 300 colours are distinct:
  // 256 fill the first palette and 44 are left for the second.
  for (int i = 0; i < 300; ++i) colours.push_back((i * 0x010203 + 7) & 0xFFFFFF);
  rgb_row(colours);
  ASSERT_EQ(PLSH__end_ps(st), 0);
  // First piece: the escape with all 256 entries 0..255 (before the 257th).
  ASSERT_GE(io.pieces.size(), 3u);
  const auto& first = io.pieces[0];
  ASSERT_EQ(first.size(), 4u + 256 * 3);
  EXPECT_EQ(static_cast<std::uint8_t>(first[0]), 128);
  EXPECT_EQ(static_cast<std::uint8_t>(first[2]), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(first[3]), 255);
  // After the pending items, the next escape loads the new palette from 0.
  std::size_t k = 1;
  while (k < io.pieces.size() && io.pieces[k].size() != 4u + 44 * 3) ++k;
  // The loop finds the second escape by its size alone, 4 + 44 x 3 = 136 bytes; reaching the end
  // of the pieces means that no such palette was written.
  ASSERT_LT(k, io.pieces.size());
  EXPECT_EQ(static_cast<std::uint8_t>(io.pieces[k][2]), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(io.pieces[k][3]), 43);
  const auto bytes = std::vector<std::uint8_t>(io.output.begin(), io.output.end());
  const auto d = shadetest::decode(bytes, 3, false, 300, 1);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(d.left, 0u);
  for (int i = 0; i < 300; ++i) {
    const int got = (d.rows[0][i * 3] << 16) | (d.rows[0][i * 3 + 1] << 8) | d.rows[0][i * 3 + 2];
    ASSERT_EQ(got, colours[static_cast<std::size_t>(i)]) << i;
  }
}

// Rows of many shapes encode and decode back to themselves, in all three
// variants and both data modes.
TEST_F(EncoderTest, RowsDecodeBackToThemselves) {
  // The fixed seed gives the same rows on every run, so a failure can be reproduced from the
  // printed variant, mode, cell count and row.
  std::mt19937 rng(12345);
  enum Shape { kRandom, kRuns, kAlternating, kFewValues, kLongRuns };
  for (int variant = 0; variant < 3; ++variant)
    for (bool hex : {true, false})
      for (int cells : {1, 2, 7, 40, 333}) {
        // Twelve rows take each of the five shapes at least twice, so the encoder also meets
        // changes of shape between rows with its palette carried along.
        const int rows = 12;
        const bool mono = variant == 1, rgb = variant == 2;
        if (rgb)
          start_rgb(cells, rows, hex);
        else
          start_dithered(cells, mono, hex, rows);
        std::vector<std::vector<std::uint8_t>> want;
        for (int r = 0; r < rows; ++r) {
          const Shape shape = static_cast<Shape>(r % 5);
          std::vector<int> colours(static_cast<std::size_t>(cells));
          for (int c = 0; c < cells; ++c) {
            int v;
            switch (shape) {
              case kRandom: v = static_cast<int>(rng() & 0xFFFFFF); break;
              // Values may pass 24 bits, and the casts below drop the excess alike for the input
              // and the expected row. In kFewValues, 2 x 0x808080 is 0x1010100 and becomes the
              // bytes 01 01 00.
              case kRuns: v = (c / 3) * 0x050505; break;
              case kAlternating: v = (c % 2) ? 0xFFFFFF : 0; break;
              case kFewValues: v = static_cast<int>(rng() % 3) * 0x808080; break;
              default: v = (c < cells / 2) ? 0x123456 : 0x654321; break;
            }
            colours[static_cast<std::size_t>(c)] = v;
          }
          std::vector<std::uint8_t> row;
          if (rgb) {
            rgb_row(colours);
            for (int v : colours) row.insert(row.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
          } else {
            for (int c = 0; c < cells; ++c) {
              const int v = colours[static_cast<std::size_t>(c)];
              planes[0][c] = static_cast<std::uint8_t>(v >> 16);
              planes[1][c] = static_cast<std::uint8_t>(v >> 8);
              planes[2][c] = static_cast<std::uint8_t>(v);
              planes[3][c] = static_cast<std::uint8_t>(v);
            }
            ASSERT_EQ(PLSH__collect_ps_row(st), 0);
            if (mono) {
              row.assign(planes[3].begin(), planes[3].begin() + cells);
            } else {
              std::vector<std::uint8_t> p3[3];
              for (int k = 0; k < 3; ++k) p3[k].assign(planes[k].begin(), planes[k].begin() + cells);
              // The braces choose the iterator range constructor, as iterators cannot convert to
              // bytes. The three planes are joined end to end, the same layout that `got` is given
              // below.
              row = {p3[0].begin(), p3[0].end()};
              row.insert(row.end(), p3[1].begin(), p3[1].end());
              row.insert(row.end(), p3[2].begin(), p3[2].end());
            }
          }
          want.push_back(row);
        }
        // Must come before the output is read, since the last items may still be pending.
        ASSERT_EQ(PLSH__end_ps(st), 0);
        const std::vector<std::uint8_t> data =
            hex ? shadetest::unhex(io.output) : std::vector<std::uint8_t>(io.output.begin(), io.output.end());
        // Dithered colour cells carry four inks although `want` holds three planes; the count
        // matches the CLRS value in each variant's program.
        const int clrs = rgb ? 3 : (mono ? 1 : 4);
        const auto d = shadetest::decode(data, clrs, mono, cells, rows);
        const std::string what = "variant " + std::to_string(variant) + " hex " + std::to_string(hex) + " cells " + std::to_string(cells);
        ASSERT_EQ(d.rows.size(), static_cast<std::size_t>(rows)) << what;
        EXPECT_FALSE(d.overrun) << what;
        EXPECT_EQ(d.left, 0u) << what;
        for (int r = 0; r < rows; ++r) {
          std::vector<std::uint8_t> got = d.rows[static_cast<std::size_t>(r)];
          // Decoded colour cells hold the ink bits dot by dot, so they are split back into planes
          // before the comparison with `want`.
          if (!rgb && !mono) {
            std::vector<std::uint8_t> p3[3];
            shadetest::cells_to_planes(got, p3);
            got = p3[0];
            got.insert(got.end(), p3[1].begin(), p3[1].end());
            got.insert(got.end(), p3[2].begin(), p3[2].end());
          }
          ASSERT_EQ(got, want[static_cast<std::size_t>(r)]) << what << " row " << r;
        }
        // TearDown runs once per test, so each combination releases its own buffers before the
        // next start.
        xvplsfreeall();
      }
}

// ---- Hexadecimal text ---------------------------------------------------

TEST(HexEncode, LinesOf36BytesAndOneLineFeedPerPiece) {
  std::vector<std::uint8_t> bytes(80);
  for (int i = 0; i < 80; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
  char text[400];
  // 80 bytes at 36 to a line make lines of 36, 36 and 8 bytes, or 72, 72 and 16 digits.
  const int n = PLSH__hex_encode(bytes.data(), 80, text, "", 36);
  const auto lines = lines_of(std::string(text, static_cast<std::size_t>(n)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 72u);
  EXPECT_EQ(lines[1].size(), 72u);
  EXPECT_EQ(lines[2].size(), 16u);
  EXPECT_EQ(lines[0].substr(0, 8), "00030609");
  // A line length of 0 turns line breaks off. The separator stands only between pairs, so three
  // bytes take 3 x 2 + 2 = 8 characters, and the terminating null is not counted.
  EXPECT_EQ(PLSH__hex_encode(bytes.data(), 3, text, " ", 0), 8);
  EXPECT_STREQ(text, "00 03 06");

  ShadeIO io;
  io.install();
  despooler.shaded.values.cmp_mod = '1';
  char buf[400];
  // A full line of 36 bytes gets just the line feed that ends the piece; the encoder itself breaks
  // a line only when another byte follows.
  PLSH__put_ps_bytes(buf, bytes.data(), 36);
  PLSH__put_ps_bytes(buf, bytes.data(), 0);
  ASSERT_EQ(io.pieces.size(), 2u);
  EXPECT_EQ(io.pieces[0].size(), 73u);  // 72 digits, one line feed
  EXPECT_EQ(io.pieces[1], "\n");        // an empty piece is a lone line feed
}

// Every byte value at every place of a line, in pieces of many lengths:
// upper-case digit pairs, 36 bytes to a line, no line feed at the end.
TEST(HexEncode, EveryByteValueAndPieceLength) {
  std::vector<std::uint8_t> bytes(300);
  // Multiples of 7 run through all 256 byte values before repeating. The added i / 256 shifts the
  // second pass by one, so byte 256 is 1 where byte 0 is 0.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  // Room for the longest case: 600 digits, 8 line feeds and the null need 609 characters, and this
  // gives 612.
  std::vector<char> text(2 * bytes.size() + bytes.size() / 36 + 4);
  // The lengths include neighbours of 4, 16, 32, 36 and 72, where an encoder working in blocks or
  // lines could go wrong, as well as the empty piece.
  for (int length : {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 35, 36, 37, 71, 72, 73, 299, 300}) {
    std::string want;
    for (int i = 0; i < length; ++i) {
      // The break goes before a byte that opens a new line, not after one that fills a line: 36
      // bytes have no line feed, 37 and 72 have one.
      if (i > 0 && i % 36 == 0) want += '\n';
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", bytes[static_cast<std::size_t>(i)]);
      want += pair;
    }
    const int n = PLSH__hex_encode(bytes.data(), length, text.data(), "", 36);
    EXPECT_EQ(std::string(text.data(), static_cast<std::size_t>(n)), want) << "length " << length;
    EXPECT_EQ(text[static_cast<std::size_t>(n)], '\0');
  }
  std::vector<std::uint8_t> all(256);
  for (int v = 0; v < 256; ++v) all[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
  // All 256 values on one line must return unchanged through unhex, a check that does not depend
  // on snprintf.
  const int n = PLSH__hex_encode(all.data(), 256, text.data(), "", 0);  // one line
  ASSERT_EQ(n, 512);
  EXPECT_EQ(shadetest::unhex(std::string(text.data(), 512)), all);
  EXPECT_EQ(std::string(text.data(), 8), "00010203");
  EXPECT_EQ(std::string(text.data() + 2 * 250, 12), "FAFBFCFDFEFF");
}

// ---- The program ---------------------------------------------------------

TEST_F(EncoderTest, ProgramLineBreakingExample) {
  // The prolog is written straight from these few fields; the rest stay at their initial values,
  // which is where the zero ROT, POSX and POSY in the expected text come from.
  st = PLSH_state{};
  despooler.shaded.values.cmp_mod = '1';
  st.ps.cnmx = 150;
  st.ps.pxh = 299;
  st.ps.image_width = 4;
  st.ps.image_height = 3;
  ASSERT_EQ(PLSH__write_ps_prolog(st), 0);
  const auto lines = lines_of(io.output);
  ASSERT_GT(lines.size(), 10u);
  const char* const want[] = {"%!PS - QRM Korvane.",
                              "% Color Shaded Image - Dithered.",
                              "/CLRS 4 def",
                              "/CNMX 150 def",
                              "/DM 128 def",
                              "/PXH 299 def",
                              "/IMW 4 def",
                              "/IMH 3 def",
                              "/SPXL 8 def /BPC 1 def /AROT 1 def /ROT 0 def /POSX 0 def /POSY 0 def"};
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(lines[i], want[i]) << i;
  // A prefix test, as only the start of this line is fixed. The line before it has 69 characters,
  // and adding " /MDW 8.5 def" would make 82, past the limit of 71 that the next test checks, so
  // MDW opens a new line.
  EXPECT_EQ(lines[9].rfind("/MDW 8.5 def ", 0), 0u);
  EXPECT_EQ(lines.back(), "PXW PXH AROT ROT POSX POSY IMW IMH MDW MDH BDX BDY BMX BMY cim");
}

TEST_F(EncoderTest, ProgramsOfEveryVariantAndMode) {
  struct Case {
    int variant;  // 0 dithered colour, 1 monochrome, 2 RGB
    bool hex;
    const char* comment;
    const char* clrs;
    const char* rv;
  } cases[] = {
      {0, true, "% Color Shaded Image - Dithered.", "/CLRS 4 def", "/rv {currentfile S1 readhexstring {0 get}{pop exit}ifelse}bind def"},
      {0, false, "% Color Shaded Image - Dithered.", "/CLRS 4 def", "/rv {currentfile read not {exit}if}bind def"},
      {1, true, "% Monochrome Shaded Image.", "/CLRS 1 def", "/rds {readhexstring}bind def"},
      {1, false, "% Monochrome Shaded Image.", "/CLRS 1 def", "/rds {readstring}bind def"},
      {2, true, "% Color Shaded Image - RGB.", "/CLRS 3 def", "/rds {readhexstring}bind def"},
      {2, false, "% Color Shaded Image - RGB.", "/CLRS 3 def", "/rv {currentfile read not {exit}if}bind def"},
  };
  for (const auto& c : cases) {
    io.output.clear();
    if (c.variant == 2)
      start_rgb(10, 4, c.hex);
    else
      start_dithered(10, c.variant == 1, c.hex);
    const auto lines = lines_of(program);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[1], c.comment);
    EXPECT_EQ(lines[2], c.clrs);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.rv), lines.end()) << c.rv;
    // Holds for procedure lines as well as definitions, in every variant and mode.
    for (const auto& l : lines) EXPECT_LT(l.size(), 72u) << l;
    // The closing line feed ends the last program line, so that image data does not run into its
    // text.
    EXPECT_EQ(program.back(), '\n');
    // plraw is the byte of a blank row: in monochrome a 1 bit is paper, hence FF, while in the
    // colour planes a 1 bit is ink, hence 00.
    EXPECT_EQ(despooler.shaded.values.plraw, c.variant == 1 ? 0xFF : 0x00);
    const bool mono_procs = program.find("/RI rv def") != std::string::npos;
    EXPECT_EQ(mono_procs, c.variant == 1);
    xvplsfreeall();
  }
}

}  // namespace
