// Tests of the pen palette and plot modes: the resulting mode letters, the
// custom palette record, and the pen tables that follow from them.
#include <gtest/gtest.h>

#include "plot/plotter/despooler.h"
#include "plot/plps/plpen.h"
#include "tests/plps/gs_check.h"
#include "tests/plps/plot_harness.h"

using plot_harness::Harness;

TEST(Plpen, ResultingLetters) {
  struct Case {
    const char* sp;  // nullptr: no "SP=" switch
    int mono;
    int plot_mode;
    char colour, width;
  };
  // X stands for a letter left open. In plot mode 0 it becomes M or W; in mode 2 it stays X,
  // unless mono is set and no switch was given. So "XN" with mono 1 and mode 2 keeps its X, while
  // no switch at all gives M and W. Unknown letters such as "QZ" give the results of X, but still
  // count as a switch.
  const std::vector<Case> cases = {
      {nullptr, 0, 0, 'M', 'W'}, {nullptr, 0, 2, 'X', 'X'}, {nullptr, 1, 0, 'M', 'W'}, {nullptr, 1, 2, 'M', 'W'},
      {"CW", 0, 0, 'C', 'W'},    {"CW", 1, 2, 'C', 'W'},    {"XN", 1, 0, 'M', 'N'},    {"XN", 1, 2, 'X', 'N'},
      {"HX", 0, 0, 'H', 'W'},    {"HX", 0, 2, 'H', 'X'},    {"MH", 0, 2, 'M', 'H'},    {"QZ", 1, 0, 'M', 'W'},
      {"QZ", 1, 2, 'X', 'X'},    {"C", 0, 0, 'M', 'W'},     {"", 0, 2, 'X', 'X'},
  };
  for (const Case& c : cases) {
    // The switch is stored in the driver's palette state, so each case has to start from a new one
    // or it would see the letters of the case before.
    despooler.driver.palette = PlpalState{};
    if (c.sp != nullptr) PLOT__init_sp_switch(c.sp);
    // Neither letter is a valid result, so an output left unset would fail the comparison.
    char colour = '?', width = '?';
    PLOT__detect_sp_switch(1, c.mono, c.plot_mode, colour, width);
    EXPECT_EQ(colour, c.colour) << (c.sp ? c.sp : "none") << " mono " << c.mono << " mode " << c.plot_mode;
    EXPECT_EQ(width, c.width) << (c.sp ? c.sp : "none") << " mono " << c.mono << " mode " << c.plot_mode;
    // The configuration itself is not changed by a plot.
    if (c.sp == nullptr) {
      EXPECT_EQ(despooler.driver.palette.colour_mode, 'X');
    }
  }
}

TEST(Plpen, ConvertFourBytes) {
  // The first byte is the highest and the result is signed: 0x09EC is 9 * 256 + 236 = 2540, and
  // four FF bytes are -1.
  struct Case { int b1, b2, b3, b4; std::int32_t want; };
  for (const Case& c : {Case{0, 0, 0x09, 0xEC, 2540}, Case{0xFF, 0xFF, 0xFF, 0xFF, -1}, Case{0x80, 0, 0, 0, INT32_MIN},
                        Case{0x7F, 0xFF, 0xFF, 0xFF, INT32_MAX}, Case{0x12, 0x34, 0x56, 0x78, 0x12345678}})
    EXPECT_EQ(PLOT__convert_4_bytes_int(c.b1, c.b2, c.b3, c.b4), c.want);
}

TEST(Plpen, PaletteRecordAndTheDriversTables) {
  Harness h;
  std::array<plotfile::PenSpec, 16> pens{};
  // The values are width, second width, red, green and blue, with widths in 1/10000 of the
  // palette's unit: 2540 is 0.254 mm, and divided by 25.4 that is 0.01 inch.
  pens[1] = {2540, 0, 255, 0, 0};  // 0.254 mm: 0.01 inch
  pens[2] = {-1, -1, 0, 128, 255};  // FF FF FF FF: -0.0001
  pens[3] = {0, 0, 0, 0, 0};
  plotfile::Writer w;
  // The palette has to come before the plot header to take effect for this plot.
  w.palette(1, pens).header(1000).select_pen(1).pen_down().vector(1000, 0).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(PLOT__ask_plot_mode(), kPlotModeCustom);
  EXPECT_EQ(PLOT__ask_unit(), 1);
  std::array<PalEntry, 16> pal;
  PLOT_ask_custom_palette(pal);
  EXPECT_DOUBLE_EQ(pal[1].width, 0.254);
  EXPECT_DOUBLE_EQ(pal[2].width, -0.0001);
  EXPECT_DOUBLE_EQ(pal[2].second, -0.0001);
  EXPECT_EQ(pal[2].blue, 255);
  auto has = [&](const std::string& s) { return h.count(s) > 0; };
  // -0.0001 mm is -0.0000039 inch: written without a minus sign.
  EXPECT_TRUE(has("               0.0100               0.0000               0.0000"));
  // Colours are scaled from 0..255 to 0..1, so 128 becomes 128 / 255 = 0.5020.
  EXPECT_TRUE(has(" [1.0000 0.0000 0.0000] [0.0000 0.5020 1.0000] [0.0000 0.0000 0.0000]"));
  EXPECT_TRUE(has("        pencolors exch get aload pop setrgbcolor"));
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(Plpen, NegativeWidthInInchesKeepsItsSign) {
  Harness h;
  std::array<plotfile::PenSpec, 16> pens{};
  // The same -1 as in the millimetre test, but without the division by 25.4 it is large enough to
  // show in four decimals, so the minus sign stays.
  pens[1] = {-1, 0, 0, 0, 0};  // unit inches: -0.0001 inch
  plotfile::Writer w;
  w.palette(2, pens).header(1000).end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_GT(h.count("              -0.0001               0.0000               0.0000"), 0);
  // The plot has no frame and never selects a pen. The added lines make the interpreter run the
  // pen procedure with the negative width, and not just define it.
  EXPECT_TRUE(gs_check::renders_clean(h.text() + "1 P\nshowpage\n"));
}

TEST(Plpen, PaletteOnlyForTheJobThatCarriesIt) {
  // The same despooler: a job with a palette, then one without.
  Harness h;
  std::array<plotfile::PenSpec, 16> pens{};
  pens[1] = {100, 0, 10, 20, 30};
  plotfile::Writer with, without;
  with.palette(2, pens).header(1000).end_of_plot();
  without.header(1000).end_of_plot();
  // Each run clears the captured lines first, so this looks at the latest job only.
  auto coloured = [&] {
    return h.count("  /pencolors []") > 0;
  };
  ASSERT_EQ(h.run(without), 0);
  EXPECT_FALSE(coloured());
  ASSERT_EQ(h.run(with), 0);
  EXPECT_TRUE(coloured());
  EXPECT_TRUE(gs_check::renders_clean(h.text() + "1 P\nshowpage\n"));
  // The job without a palette is run again after the one with it, to show that the colours do not
  // carry over.
  ASSERT_EQ(h.run(without), 0);
  EXPECT_FALSE(coloured());
  // A palette after the first plot header is read but comes too late for this plot.
  plotfile::Writer late;
  late.header(1000).palette(2, pens).end_of_plot();
  ASSERT_EQ(h.run(late), 0);
  EXPECT_FALSE(coloured());
}

TEST(Plpen, WrongPenCountChangesNothing) {
  Harness h;
  std::array<plotfile::PenSpec, 16> pens{};
  pens[1] = {5000, 0, 1, 2, 3};
  plotfile::Writer good;
  // A valid palette is read first, so that there are known values the refused one could overwrite.
  good.palette(1, pens);
  ASSERT_TRUE(h.open(good.data()));
  // The record is read by hand here, without the interpreter: reset the reader, fetch the record
  // code, then read the palette that follows it.
  plfd_reset();
  int b = 0;
  plfrdq(b);
  ASSERT_EQ(b, plrec::kPalette);
  ASSERT_EQ(PLOT__read_custom_palette(plot_file_input()), 0);
  // Set away from custom on purpose: if the refused record switched the mode, the check below
  // would see it.
  PLOT__set_plot_mode(kPlotModeStandard);
  // Unit, widths and colours all differ from the first palette, so even a partial takeover would
  // show.
  std::vector<plotfile::PenSpec> fifteen(15, plotfile::PenSpec{9999, 0, 9, 9, 9});
  plotfile::Writer bad;
  bad.palette_raw(15, 2, 13, fifteen);
  ASSERT_TRUE(h.open(bad.data()));
  plfd_reset();
  plfrdq(b);
  int status = 0;
  plot_ftn_read_custom_palette(plot_file_input(), status);
  EXPECT_EQ(status, -3);
  int blk = 0, idx = 0;
  plfrsv(blk, idx);
  // Index 2 is the record code and the count, one byte each.
  EXPECT_EQ(idx, 2);  // only the count byte was read
  EXPECT_EQ(PLOT__ask_plot_mode(), kPlotModeStandard);
  EXPECT_EQ(PLOT__ask_unit(), 1);
  std::array<PalEntry, 16> pal;
  PLOT_ask_custom_palette(pal);
  // Still 5000 / 10000 from the first palette; the refused one would have given 0.9999.
  EXPECT_DOUBLE_EQ(pal[1].width, 0.5);
}
