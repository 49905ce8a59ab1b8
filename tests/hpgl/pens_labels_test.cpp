// HP-GL reader: pens and palettes (SP, PC, PW, WU, NP, CR, TR) as the plot
// file's custom palette, and labels (LB, DT, SI, SR, SD, SL, DI, DR, CP, LO,
// ES, SM) drawn with the stroke font.
#include <gtest/gtest.h>

#include "plot/hpgl/hpgl_font.h"
#include "tests/hpgl/hpgl_fixture.h"

namespace {

using hpgl_test::convert;
using hpgl_test::palette_entry;
using hpgl_test::render;

// The palette entry of the pen that drew the file's first vector: with one
// pen used, slot 1.
hpgl_test::PaletteEntry first_pen(const std::string& text) {
  const auto c = convert(text);
  EXPECT_EQ(c.status, hpgl::kOk) << text;
  return palette_entry(c.plot, 1);
}

TEST(HpglPens, ColoursAndWidthsReachThePalette) {
  struct Case {
    const char* name;
    const char* text;
    double width_mm;
    int r, g, b;
  };
  const Case cases[] = {
      {"defaults of pen 2", "IN;SP2;PD100,0;", 0.35, 255, 0, 0},
      {"PC and PW", "IN;PC1,10,20,30;PW0.7;SP1;PD100,0;", 0.7, 10, 20, 30},
      {"PW for one pen", "IN;PW0.5,3;PW1.0,1;SP3;PD100,0;", 0.5, 0, 255, 0},
      {"colour range", "IN;CR0,1,0,1,0,1;PC1,0.5,1,0;SP1;PD100,0;", 0.35, 128, 255, 0},
      {"PC alone restores", "IN;PC2,1,2,3;PC2;SP2;PD100,0;", 0.35, 255, 0, 0},
      {"relative widths", "IN;IP0,0,4000,3000;WU1;PW1;SP1;PD100,0;", 1.25, 0, 0, 0},
      {"NP resets colours", "IN;PC3,9,9,9;NP16;SP3;PD100,0;", 0.35, 0, 255, 0},
      {"pens past NP wrap", "IN;NP4;SP5;PD100,0;", 0.35, 255, 0, 0},
  };
  for (const Case& c : cases) {
    const auto e = first_pen(c.text);
    EXPECT_NEAR(e.width_mm, c.width_mm, 0.0001) << c.name;
    EXPECT_EQ(e.r, c.r) << c.name;
    EXPECT_EQ(e.g, c.g) << c.name;
    EXPECT_EQ(e.b, c.b) << c.name;
  }
}

TEST(HpglPens, EachLookGetsItsOwnPen) {
  const auto c = convert("IN;SP1;PD100,0;SP2;PD200,0;PW1;PD300,0;SP1;PD400,0;");
  ASSERT_EQ(c.status, hpgl::kOk);
  EXPECT_EQ(palette_entry(c.plot, 1).r, 0);
  EXPECT_EQ(palette_entry(c.plot, 2).r, 255);
  EXPECT_NEAR(palette_entry(c.plot, 3).width_mm, 1.0, 1e-4);
  EXPECT_NEAR(palette_entry(c.plot, 4).width_mm, 1.0, 1e-4);  // pen 1, now 1 mm wide too
  // More than 15 looks: the rest share the nearest pen, with one warning.
  std::string many = "IN;SP1;";
  for (int i = 0; i < 20; ++i) many += "PC1," + std::to_string(i * 10) + ",0,0;PD" + std::to_string(i * 10) + ",0;";
  const auto m = convert(many);
  EXPECT_EQ(m.status, hpgl::kOk);
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_NE(m.warnings[0].find("15 pen"), std::string::npos);
}

TEST(HpglPens, WhitePenAndTransparency) {
  // Pen 0 is white: transparent by default, so it draws nothing; with TR0 it
  // is drawn (white).
  const auto white = convert("IN;SP0;PD1000,0;");
  EXPECT_EQ(white.status, hpgl::kNothingDrawn);
  const auto opaque = convert("IN;TR0;SP0;PD1000,0;");
  EXPECT_EQ(opaque.status, hpgl::kOk);
  EXPECT_EQ(palette_entry(opaque.plot, 1).r, 255);
}

TEST(HpglLabels, TextInksItsBox) {
  // "HI" at (20, 20) mm, 5 mm wide and 10 mm tall characters.
  const auto page = render("IN;SP1;PA800,800;SI0.5,1;LBHI\x03;");
  ASSERT_TRUE(page.error.empty()) << page.error;
  EXPECT_TRUE(page.ink(20, 25, 1));      // H's left stem
  EXPECT_TRUE(page.ink(25, 25, 1));      // H's right stem
  EXPECT_TRUE(page.ink(22.5, 25, 1));    // H's bar
  EXPECT_TRUE(page.ink(30, 28, 1));      // I's stem, one 7.5 mm cell on
  EXPECT_TRUE(page.blank(22.5, 27.5, 1));
  EXPECT_TRUE(page.blank(40, 25, 2));
  // The pen ends after the label: the next line starts at x = 35 mm.
  const auto after = render("IN;SP1;PA800,800;SI0.5,1;LBHI\x03;PR;PD0,-400;");
  EXPECT_TRUE(after.ink(35, 15, 1));
}

TEST(HpglLabels, TerminatorSizeDirectionOrigin) {
  struct Case {
    const char* name;
    const char* text;
    double ink_x, ink_y;  // on the label
    double blank_x, blank_y;  // where the default label would be
  };
  const Case cases[] = {
      {"DT terminator", "IN;SP1;DT#;PA800,800;SI0.5,1;LBII#PA0,0;", 22.5 + 7.5, 25, 80, 25},
      {"SR relative size", "IN;IP0,0,4000,4000;SP1;PA800,800;SR5,10;LBI\x03;", 22.5, 27, 22.5, 45},
      {"DI vertical", "IN;SP1;PA800,800;SI0.5,1;DI0,1;LBII\x03;", 15, 30, 30, 25},
      {"LO 5 centred", "IN;SP1;PA800,800;SI0.5,1;LO5;LBI\x03;", 20, 20, 22.5, 28},
      {"CP moves", "IN;SP1;PA800,800;SI0.5,1;CP2,0;LBI\x03;", 15 + 22.5, 25, 22.5, 25},
      {"LF next line", "IN;SP1;PA800,800;SI0.5,1;LBI\nI\x03;", 22.5 + 7.5, 5, 30, 25},
      {"CR back", "IN;SP1;PA800,800;SI0.5,1;LBII\rE\x03;", 20, 25, 35, 25},
      {"ES extra space", "IN;SP1;PA800,800;SI0.5,1;ES2;LBII\x03;", 22.5 + 17.5, 25, 30, 25},
      {"SD height", "IN;SP1;PA800,800;SD1,21,2,0,3,5,4,72;LBI\x03;", 21.7, 35, 21.7, 40},
  };
  for (const Case& c : cases) {
    const auto page = render(c.text);
    ASSERT_TRUE(page.error.empty()) << c.name << ": " << page.error;
    EXPECT_TRUE(page.ink(c.ink_x, c.ink_y, 1)) << c.name;
    EXPECT_TRUE(page.blank(c.blank_x, c.blank_y, 1)) << c.name;
  }
}

TEST(HpglLabels, SlantLeansCapitals) {
  // An I with slant 1: its top is one character height to the right.
  const auto page = render("IN;SP1;PA800,800;SI0.5,1;SL1;LBI\x03;");
  EXPECT_TRUE(page.ink(22.5 + 10, 30 - 0.5, 1));
  EXPECT_TRUE(page.blank(22.5, 28, 1));
}

TEST(HpglLabels, SymbolModeMarksPoints) {
  const auto page = render("IN;SP1;SI0.5,1;SM*;PA800,800,2000,800;SM;PA3000,800;");
  EXPECT_TRUE(page.ink(20, 20, 1) && page.ink(50, 20, 1));
  EXPECT_TRUE(page.blank(75, 20, 2));
}

TEST(HpglFont, EveryLatin1CharacterHasStrokes) {
  hpgl::Glyph g;
  for (int c = 0x21; c <= 0xFF; ++c) {
    if (c >= 0x7F && c <= 0xA0) continue;
    const int n = hpgl::glyph_strokes(static_cast<unsigned char>(c), g);
    ASSERT_GT(n, 0) << c;
    for (int s = 0; s < n; ++s)
      for (int p = 0; p < g[static_cast<std::size_t>(s)].count; ++p) {
        const auto& pt = g[static_cast<std::size_t>(s)].points[static_cast<std::size_t>(p)];
        EXPECT_TRUE(pt[0] >= 0 && pt[0] <= 4 && pt[1] >= -2 && pt[1] <= 9) << c;
      }
  }
  EXPECT_EQ(hpgl::glyph_strokes(' ', g), 0);
  EXPECT_EQ(hpgl::glyph_strokes('\n', g), 0);
  // An accented capital is its letter and an accent above the cap height.
  hpgl::Glyph a, e;
  const int na = hpgl::glyph_strokes('E', a);
  EXPECT_EQ(hpgl::glyph_strokes(0xC9, e), na + 1);
  EXPECT_GT(e[static_cast<std::size_t>(na)].points[0][1], 6);
}

}  // namespace
