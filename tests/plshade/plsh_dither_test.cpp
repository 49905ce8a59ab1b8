// Tests of the ordered dithering: thresholds and tone curves, tiling of the
// threshold rows, smoothing weights, and the device rows the row loop makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plshade/plshade.h"
#include "tests/plshade/shade_test_util.h"
#include "tools/plotfile/shade_writer.h"

namespace {

TEST(Threshold, WorkedValuesAtBothFullScales) {
  const PLSH_tone tone1{2.0, 1.5, 1.0};
  const PLSH_tone tone255{2.0, 1.5, 255.0};
  struct Case {
    int index, at1, at255;
  } cases[] = {{0, 249, 63539},  {1, 244, 62298},   {2, 240, 61259}, {63, 130, 33240},
               {127, 66, 16873}, {128, 65, 16665},  {191, 23, 5909}, {252, 0, -1},
               {253, 0, 211},    {254, 0, 181},     {255, 0, 156}};
  for (const auto& c : cases) {
    EXPECT_EQ(PLSH__threshold(c.index, 16, tone1, 2.0, 1.5, 1.0, 0.0), c.at1) << c.index;
    if (c.at255 >= 0) {
      EXPECT_EQ(PLSH__threshold(c.index, 16, tone255, 2.0, 1.5, 255.0, 0.0), c.at255) << c.index;
    }
  }
}

TEST(Threshold, LinearCurvesWithUnitContrast) {
  const PLSH_tone tone{2.0, 1.0, 1.0};
  for (int a : {0, 100, 255}) {
    const double t = (a + 1) * 256.0 / 257;
    EXPECT_EQ(PLSH__threshold(a, 16, tone, 2.0, 1.0, 1.0, 0.0), static_cast<int>(256.5 - t)) << a;
  }
}

TEST(Bayer, OrderOneAndEveryIndexOnceAtOrderFour) {
  EXPECT_EQ(PLSH__bayer_index(0, 0, 1), 0);
  EXPECT_EQ(PLSH__bayer_index(1, 0, 1), 3);
  EXPECT_EQ(PLSH__bayer_index(0, 1, 1), 2);
  EXPECT_EQ(PLSH__bayer_index(1, 1, 1), 1);
  std::vector<int> seen(256, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ++seen[PLSH__bayer_index(x, y, 4)];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
}

// A state with one colour channel built for rows of `dots` dots.
class TilingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = PLSH_state{};
    st.dither_order = 4;
    st.tile_dots = 100;
    st.full_scale = 1.0;
    st.tone = PLSH_tone{2.0, 1.5, 1.0};
    st.chan[PLSH_RED].brightness = 2.0;
    st.chan[PLSH_RED].contrast = 1.5;
    ASSERT_EQ(PLSH__construct_channel(st, PLSH_RED), 0);
  }
  void TearDown() override { xvplsfreeall(); }
  int matrix(int x, int y) {
    return PLSH__threshold(PLSH__bayer_index(x, y, 4), 16, st.tone, 2.0, 1.5, 1.0, 0.0);
  }
  PLSH_state st;
};

TEST_F(TilingTest, RowsFollowTheStorageTable) {
  const PLSH_dither_channel& ch = st.chan[PLSH_RED];
  ASSERT_EQ(ch.row_count, 32);
  ASSERT_EQ(ch.row_length, 64 + 100);
  // Device row Y reads block b from offset o; block b is matrix rows b and
  // b + 8 with period 32.
  auto block = [&](int b, int i) { return (i % 32) < 16 ? matrix(i % 32, b) : matrix(i % 32 - 16, b + 8); };
  for (int y = 0; y < 32; ++y) {
    int b, o;
    if (y < 8) b = y, o = 0;
    else if (y < 16) b = y - 8, o = 24;
    else if (y < 24) b = y - 16, o = 8;
    else b = y - 24, o = 16;
    for (int x = 0; x < 100; ++x) ASSERT_EQ(ch.rows[y][x], block(b, o + x)) << y << "," << x;
  }
}

TEST_F(TilingTest, PatternRepeatsEvery32DotsAndRows) {
  const PLSH_dither_channel& ch = st.chan[PLSH_RED];
  EXPECT_EQ(ch.rows[40 % ch.row_count], ch.rows[8]);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x + 32 < 100; ++x) ASSERT_EQ(ch.rows[y][x], ch.rows[y][x + 32]);
  // A 32 x 32 cell holds every matrix threshold four times.
  std::map<int, int> cell, want;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ++cell[ch.rows[y][x]];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) want[matrix(x, y)] += 4;
  EXPECT_EQ(cell, want);
}

// ---- Smoothing weights --------------------------------------------------

class SmoothingTest : public ::testing::Test {
 protected:
  void TearDown() override { xvplsfreeall(); }
  void build(double scale, double factor) {
    st = PLSH_state{};
    despooler.shaded.values.h_scale = despooler.shaded.values.v_scale = scale;
    st.smooth_factor = factor;
    ASSERT_EQ(PLSH__build_smoothing(st), 0);
  }
  int at(const int* t, int r, int c) { return t[r * despooler.shaded.values.sm_cols + c]; }
  PLSH_state st;
};

TEST_F(SmoothingTest, WeightsOfScaleThreeAddUpToAbout255AndMirror) {
  build(3.0, 100);
  ASSERT_EQ(despooler.shaded.values.sm_rows, 5);
  ASSERT_EQ(despooler.shaded.values.sm_cols, 5);
  // D = trunc(sqrt(72) x 100) = 848; the raw corner weights of band cell
  // (0, 0) are those of the distances (1,1), (5,1), (1,5), (5,5).
  auto raw = [](int c, int r) {
    const double w = std::trunc((848 - 100 * std::sqrt((2.0 * c + 1) * (2.0 * c + 1) + (2.0 * r + 1) * (2.0 * r + 1))) * 255);
    return w > 0 ? static_cast<long long>(w) : 0LL;
  };
  const long long sum = raw(0, 0) + raw(2, 0) + raw(0, 2) + raw(2, 2);
  const long long d = static_cast<long long>(std::trunc(sum / 255.0));
  EXPECT_EQ(raw(0, 0), 180177);
  EXPECT_EQ(at(despooler.shaded.values.sm_ul, 0, 0), raw(0, 0) / d);
  for (int r = 0; r <= 3; ++r)
    for (int c = 0; c <= 3; ++c) {
      const int s = at(despooler.shaded.values.sm_ul, r, c) + at(despooler.shaded.values.sm_ur, r, c) + at(despooler.shaded.values.sm_ll, r, c) + at(despooler.shaded.values.sm_lr, r, c);
      EXPECT_GE(s, 240) << r << "," << c;
      EXPECT_LE(s, 260) << r << "," << c;
    }
  EXPECT_EQ(at(despooler.shaded.values.sm_ul, 0, 0), at(despooler.shaded.values.sm_lr, 2, 2));
  EXPECT_EQ(at(despooler.shaded.values.sm_ur, 0, 2), at(despooler.shaded.values.sm_ll, 2, 0));
}

TEST_F(SmoothingTest, SmallFactorLeavesZeroWeightsWithoutDividingByZero) {
  build(3.0, 1);  // D = 8: every weight is 0, every cell sums to less than 255
  for (const int* t : {despooler.shaded.values.sm_ul, despooler.shaded.values.sm_ur, despooler.shaded.values.sm_ll, despooler.shaded.values.sm_lr})
    for (int r = 0; r <= 3; ++r)
      for (int c = 0; c <= 3; ++c) EXPECT_EQ(at(t, r, c), 0);
}

// ---- Device rows --------------------------------------------------------

using shadetest::DitherRun;

// The image is read from the installed input.
DitherRun dither(double h_size, int res, int mono, int smoothing = 0) {
  return shadetest::run_dithered('s', smoothing, h_size, 0.0, mono, res);
}

class RowLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { io.install(); }
  shadetest::ShadeIO io;
};

TEST_F(RowLoopTest, FourByThreeAtScaleTwo) {
  // Columns black, white, black, white; the rows differ only in green so
  // that each device row shows which source row it came from.
  plotfile::ShadeHeaderSpec h;
  h.width = 4;
  h.height = 3;
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t v = (x % 2 == 0) ? 0 : 255;
      rgb.insert(rgb.end(), {v, static_cast<std::uint8_t>(y == 2 ? 255 - v : v), v});
    }
  io.input = plotfile::shade_stream(h, rgb);
  const DitherRun run = dither(1.0, 8, 0);  // 8 dpi, 1 inch: scale 2
  ASSERT_EQ(run.code, 0);
  ASSERT_EQ(run.rows[0].size(), 4u);  // device rows 0 to 3
  EXPECT_EQ(despooler.shaded.values.r_lmt, 0);           // 8 dots in one byte
  // The dots whose threshold is above 0, per device row: a black pixel
  // inks exactly those.
  PLSH_state st;
  st.dither_order = 4;
  st.tile_dots = 8;
  st.full_scale = 1.0;
  st.tone = PLSH_tone{2.0, 1.5, 1.0};
  st.chan[PLSH_RED].brightness = 2.0;
  st.chan[PLSH_RED].contrast = 1.5;
  ASSERT_EQ(PLSH__construct_channel(st, PLSH_RED), 0);
  std::uint8_t positive[4] = {};
  for (int r = 0; r < 4; ++r)
    for (int d = 0; d < 8; ++d)
      if (st.chan[PLSH_RED].rows[r][d] > 0) positive[r] |= static_cast<std::uint8_t>(0x80 >> d);
  xvplsfreeall();
  // Dots 0-1 show column 1 (white), 2-3 column 2 (black), 4-5 column 3
  // (white), 6-7 the copy of column 3; device rows 0 and 1 show source row
  // 1, rows 2 and 3 source row 2 (whose green is inverted).
  for (int r = 0; r < 4; ++r) {
    const auto rr = static_cast<std::size_t>(r);
    EXPECT_EQ(run.rows[0][rr][0], positive[r] & 0x30) << r;
    EXPECT_EQ(run.rows[2][rr][0], positive[r] & 0x30) << r;
    EXPECT_EQ(run.rows[1][rr][0], positive[r] & (r < 2 ? 0x30 : 0xCF)) << r;
  }
}

TEST_F(RowLoopTest, BlackAndWhiteCoverage) {
  // 32 x 32 device dots of one colour at scale 1 (33 source pixels, the
  // first column and row are not shown).
  struct Case {
    std::uint8_t v;
    int mono;
    int inked;  // ink dots per 32 x 32 cell in each plane
  } cases[] = {{0, 0, 1024 - 16}, {255, 0, 0}, {0, 1, 1024}, {255, 1, 0}};
  for (const auto& c : cases) {
    plotfile::ShadeHeaderSpec h;
    h.width = 32;
    h.height = 33;
    std::vector<std::uint8_t> rgb(32 * 33 * 3, c.v);
    io.input = plotfile::shade_stream(h, rgb);
    io.pos = 0;
    const DitherRun run = dither(1.0, 32, c.mono);  // scale 1
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(run.rows[0].size(), 32u);
    for (int k = 0; k < (c.mono ? 1 : 3); ++k) {
      int inked = 0;
      for (const auto& row : run.rows[k])
        for (std::size_t i = 0; i < 4; ++i)
          inked += c.mono ? 8 - __builtin_popcount(row[i]) : __builtin_popcount(row[i]);
      EXPECT_EQ(inked, c.inked) << int(c.v) << " mono " << c.mono << " plane " << k;
    }
    if (!c.mono) {
      for (const auto& row : run.rows[3]) EXPECT_EQ(row[0], 0);  // black plane stays plraw
    }
  }
}

TEST_F(RowLoopTest, SmoothingBlendsNeighbours) {
  // Left half black, right half white; with smoothing the dots between the
  // two column centres take mixed values, and nothing reads out of bounds.
  plotfile::ShadeHeaderSpec h;
  h.width = 8;
  h.height = 4;
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t v = x < 4 ? 0 : 255;
      rgb.insert(rgb.end(), {v, v, v});
    }
  io.input = plotfile::shade_stream(h, rgb);
  for (int mono : {0, 1}) {
    io.pos = 0;
    const DitherRun run = dither(1.0, 24, mono, 100);  // scale 3
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(run.rows[0].size(), 9u);  // trunc(3 x 3 + 0.5)
    const int plane = mono ? 3 : 0;
    int left = 0, right = 0;
    for (const auto& row : run.rows[plane]) {
      for (int i = 0; i < 1; ++i) left += mono ? 8 - __builtin_popcount(row[i]) : __builtin_popcount(row[i]);
      right += mono ? 8 - __builtin_popcount(row[2]) : __builtin_popcount(row[2]);
    }
    EXPECT_GT(left, 9 * 8 * 3 / 4) << mono;  // mostly ink on the black side
    EXPECT_LT(right, 9 * 8 / 4) << mono;     // mostly paper on the white side
  }
}

}  // namespace
