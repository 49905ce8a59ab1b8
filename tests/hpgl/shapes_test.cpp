// HP-GL reader: arcs and curves (CI, AA, AR, AT, RT, BZ, BR, CT), polygons
// and fills (PM, EP, FP, FT, RA, RR, EA, ER, WG, EW) and line types (LT, UL),
// checked for ink on the rendered page.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/hpgl/hpgl_fixture.h"

namespace {

using hpgl_test::convert;
using hpgl_test::render;

// Centre (50 mm, 50 mm) = 2000 plotter units.
TEST(HpglArcs, CircleAroundThePen) {
  const auto page = render("IN;SP1;PA2000,2000;CI800;");
  ASSERT_TRUE(page.error.empty()) << page.error;
  for (int deg = 0; deg < 360; deg += 45) {
    const double a = deg * M_PI / 180;
    EXPECT_TRUE(page.ink(50 + 20 * std::cos(a), 50 + 20 * std::sin(a), 1)) << deg;
  }
  EXPECT_TRUE(page.blank(50, 50, 3));
  // The pen is back at the centre and up: the next line starts there.
  const auto next = render("IN;SP1;PA2000,2000;CI800;PD2000,3600;");
  EXPECT_TRUE(next.ink(50, 60));
}

TEST(HpglArcs, ArcsEndWhereTheyShould) {
  struct Case {
    const char* name;
    const char* text;
    double mid_x, mid_y, end_x, end_y;  // a point on the arc, and on a line drawn from its end
  };
  const Case cases[] = {
      // Quarter circle from (70, 50) around (50, 50) to (50, 70), then a line up.
      {"AA", "IN;SP1;PA2800,2000;PD;AA2000,2000,90;PA2000,3200;", 50 + 20 * M_SQRT1_2, 50 + 20 * M_SQRT1_2, 50, 75},
      {"AR", "IN;SP1;PA2800,2000;PD;AR-800,0,90;PA2000,3200;", 50 + 20 * M_SQRT1_2, 50 + 20 * M_SQRT1_2, 50, 75},
      {"AA clockwise", "IN;SP1;PA2800,2000;PD;AA2000,2000,-90;PA2000,400;", 50 + 20 * M_SQRT1_2,
       50 - 20 * M_SQRT1_2, 50, 25},
      {"AT", "IN;SP1;PA2800,2000;PD;AT2565.7,2565.7,2000,2800;PA2000,3200;", 50 + 20 * M_SQRT1_2,
       50 + 20 * M_SQRT1_2, 50, 75},
      {"RT", "IN;SP1;PA2800,2000;PD;RT-234.3,565.7,-800,800;PA2000,3200;", 50 + 20 * M_SQRT1_2,
       50 + 20 * M_SQRT1_2, 50, 75},
      {"CT deviation chords", "IN;SP1;CT1;PA2800,2000;PD;AA2000,2000,90,2;PA2000,3200;", 50 + 20 * M_SQRT1_2,
       50 + 20 * M_SQRT1_2, 50, 75},
  };
  for (const Case& c : cases) {
    const auto page = render(c.text);
    ASSERT_TRUE(page.error.empty()) << c.name << ": " << page.error;
    EXPECT_TRUE(page.ink(c.mid_x, c.mid_y, 1)) << c.name;
    EXPECT_TRUE(page.ink(c.end_x, c.end_y, 1)) << c.name;
    EXPECT_TRUE(page.blank(50, 50, 3)) << c.name;
  }
  // With the pen up an arc only moves.
  const auto up = render("IN;SP1;PA2800,2000;PU;AA2000,2000,90;PD2000,3200;");
  EXPECT_TRUE(up.blank(50 + 20 * M_SQRT1_2, 50 + 20 * M_SQRT1_2, 1));
  EXPECT_TRUE(up.ink(50, 75));
}

TEST(HpglArcs, ChordAngleSetsTheNumberOfVectors) {
  const auto fine = convert("IN;SP1;PA2000,2000;CI800,5;");
  const auto coarse = convert("IN;SP1;PA2000,2000;CI800,90;");
  EXPECT_EQ(fine.stats.vectors, 72);
  EXPECT_EQ(coarse.stats.vectors, 4);
}

TEST(HpglArcs, BezierCurves) {
  // From (20, 20) mm with controls (20, 60), (60, 60) to (60, 20): the top of
  // the curve is at y = 20 + 0.75 * 40 = 50 mm.
  for (const char* text : {"IN;SP1;PA800,800;PD;BZ800,2400,2400,2400,2400,800;",
                           "IN;SP1;PA800,800;PD;BR0,1600,1600,1600,1600,0;"}) {
    const auto page = render(text);
    ASSERT_TRUE(page.error.empty()) << page.error;
    EXPECT_TRUE(page.ink(40, 50, 1)) << text;
    EXPECT_TRUE(page.ink(60, 20, 1)) << text;
    EXPECT_TRUE(page.blank(40, 60, 2)) << text;
    EXPECT_TRUE(page.blank(40, 30, 2)) << text;
  }
}

TEST(HpglFills, SolidFillsPrintSolid) {
  struct Case {
    const char* name;
    const char* text;
  };
  // A 40 mm square from (20, 20) mm in several ways.
  const Case cases[] = {
      {"RA", "IN;SP1;PA800,800;RA2400,2400;"},
      {"RR", "IN;SP1;PA800,800;RR1600,1600;"},
      {"FP", "IN;SP1;PA800,800;PM0;PD2400,800,2400,2400,800,2400;PM2;FP;"},
      {"FT2 one way", "IN;SP1;FT2;PA800,800;RA2400,2400;"},
      {"thin pen", "IN;SP1;PW0.05;PA800,800;RA2400,2400;"},
  };
  for (const Case& c : cases) {
    const auto page = render(c.text);
    ASSERT_TRUE(page.error.empty()) << c.name << ": " << page.error;
    EXPECT_GT(page.coverage(21, 21, 59, 59), 0.99) << c.name;
    EXPECT_TRUE(page.blank(16, 40, 1)) << c.name;
    EXPECT_TRUE(page.blank(64, 40, 1)) << c.name;
    EXPECT_TRUE(page.blank(40, 64, 1)) << c.name;
  }
}

TEST(HpglFills, HatchesAsAPlotterDrawsThem) {
  // Lines 5 mm apart (200 plotter units) across a 40 mm square.
  const auto hatch = render("IN;SP1;FT3,200,0;PA800,800;RA2400,2400;");
  ASSERT_TRUE(hatch.error.empty()) << hatch.error;
  EXPECT_TRUE(hatch.ink(40, 25, 1));       // on a line (y = 25 mm)
  EXPECT_TRUE(hatch.blank(40, 27.5, 0));   // between two lines
  const double share = hatch.coverage(21, 21, 59, 59);
  EXPECT_GT(share, 0.05);
  EXPECT_LT(share, 0.5);
  // Vertical hatching: ink on x = 25 mm, none between.
  const auto vertical = render("IN;SP1;FT3,200,90;PA800,800;RA2400,2400;");
  EXPECT_TRUE(vertical.ink(25, 40, 1));
  EXPECT_TRUE(vertical.blank(27.5, 40, 0));
  // Cross-hatching inks both ways.
  const auto cross = render("IN;SP1;FT4,200,0;PA800,800;RA2400,2400;");
  EXPECT_TRUE(cross.ink(40, 25, 1) && cross.ink(25, 40, 1));
  EXPECT_TRUE(cross.blank(27.5, 27.5, 0));
  // Shading: solid in a lighter pen (pen 1 black, 30%: 70% of the white
  // let through). Grey pages render every pen black, so the palette is read.
  const auto shade = convert("IN;SP1;FT10,30;PA800,800;RA2400,2400;");
  bool grey = false;
  for (int pen = 1; pen < 16; ++pen) {
    const auto e = hpgl_test::palette_entry(shade.plot, pen);
    grey = grey || (e.r == 179 && e.g == 179 && e.b == 179);
  }
  EXPECT_TRUE(grey);
  EXPECT_GT(hpgl_test::render_plot(shade.plot).coverage(21, 21, 59, 59), 0.99);
}

TEST(HpglFills, EvenOddAndNonZeroRules) {
  // Two nested squares drawn the same way round: the rules differ in the hole.
  const char* rings =
      "IN;SP1;PA800,800;PM0;PD2400,800,2400,2400,800,2400,800,800;PM1;"
      "PU1400,1400;PD1800,1400,1800,1800,1400,1800,1400,1400;PM2;";
  const auto even_odd = render(std::string(rings) + "FP0;");
  const auto non_zero = render(std::string(rings) + "FP1;");
  ASSERT_TRUE(even_odd.error.empty() && non_zero.error.empty());
  EXPECT_TRUE(even_odd.blank(40, 40, 1));
  EXPECT_TRUE(even_odd.ink(25, 25, 1));
  EXPECT_TRUE(non_zero.ink(40, 40, 1));
}

TEST(HpglFills, EdgesOnly) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"EA", "IN;SP1;PA800,800;EA2400,2400;"},
      {"ER", "IN;SP1;PA800,800;ER1600,1600;"},
      {"EP", "IN;SP1;PA800,800;PM0;PD2400,800,2400,2400,800,2400;PM2;EP;"},
  };
  for (const Case& c : cases) {
    const auto page = render(c.text);
    ASSERT_TRUE(page.error.empty()) << c.name;
    EXPECT_TRUE(page.ink(40, 20, 1) && page.ink(60, 40, 1) && page.ink(40, 60, 1) && page.ink(20, 40, 1)) << c.name;
    EXPECT_TRUE(page.blank(40, 40, 3)) << c.name;
  }
}

TEST(HpglFills, Wedges) {
  // A quarter wedge of radius 20 mm at (50, 50) from 0 to 90 degrees.
  const auto filled = render("IN;SP1;PA2000,2000;WG800,0,90;");
  ASSERT_TRUE(filled.error.empty()) << filled.error;
  EXPECT_TRUE(filled.ink(57, 57, 0));
  EXPECT_TRUE(filled.blank(43, 57, 1));
  EXPECT_TRUE(filled.blank(57, 43, 1));
  const auto edge = render("IN;SP1;PA2000,2000;EW800,0,90;");
  EXPECT_TRUE(edge.ink(60, 50, 1) && edge.ink(50, 60, 1));
  EXPECT_TRUE(edge.ink(50 + 20 * M_SQRT1_2, 50 + 20 * M_SQRT1_2, 1));
  EXPECT_TRUE(edge.blank(56, 56, 1));
}

TEST(HpglFills, FarFromTheOriginEnd) {
  // Scaled 1e8 plotter units to the user unit: the shapes lie 1e17 units
  // away, where adding a line spacing of a few units changes no coordinate.
  // Beyond the sheet's limit they draw nothing, and the conversion ends.
  const char* cases[] = {
      "IN;SP1;SC0,0.00001,0,0.00001;PA0,-1000000000;RR0.0001,0.0001;",
      "IN;SP1;SC0,0.00001,0,0.00001;FT3,5;PA0,-1000000000;RR0.0001,0.0001;",
      "IN;SP1;SC0,0.00001,0,0.00001;FT10,30;PA0,-1000000000;WG0.0001,0,90;",
  };
  for (const char* text : cases) {
    const auto c = convert(text);
    EXPECT_EQ(c.status, hpgl::kNothingDrawn) << text;
    EXPECT_EQ(c.stats.vectors, 0) << text;
  }
}

TEST(HpglLineTypes, PatternsLeaveGaps) {
  // A line at y = 50 mm from 20 mm to the page edge; the pattern is 4% of the P1-P2 diagonal.
  const std::string line = "PU800,2000;PD8800,2000;";
  const auto solid = render("IN;SP1;" + line);
  const auto dashed = render("IN;SP1;LT2;" + line);
  const auto dotted = render("IN;SP1;LT1,5,1;" + line);
  const auto back = render("IN;SP1;LT2;LT;LT99;" + line);
  const auto reset = render("IN;SP1;LT2;LT;" + line);
  ASSERT_TRUE(solid.error.empty() && dashed.error.empty() && dotted.error.empty());
  using hpgl_test::row_share;
  const double full = row_share(solid, 20, 200, 50);
  const double half = row_share(dashed, 20, 200, 50);
  const double dots = row_share(dotted, 20, 200, 50);
  EXPECT_GT(full, 0.95);
  EXPECT_GT(half, 0.35);
  EXPECT_LT(half, 0.7);
  EXPECT_LT(dots, 0.3);
  EXPECT_GT(dots, 0.02);
  EXPECT_NEAR(row_share(back, 20, 200, 50), half, 0.05);
  EXPECT_GT(row_share(reset, 20, 200, 50), 0.95);
}

TEST(HpglLineTypes, AdaptiveFixedUserAndDots) {
  // A 35 mm line: LT-2 fits four whole 8.75 mm patterns, LT2 lays its 10 mm
  // pattern from the start; both give four dashes.
  const auto adaptive = convert("IN;SP1;LT-2,10,1;PU800,2000;PD2200,2000;");
  const auto fixed = convert("IN;SP1;LT2,10,1;PU800,2000;PD2200,2000;");
  EXPECT_EQ(adaptive.stats.vectors, 4);
  EXPECT_EQ(fixed.stats.vectors, 4);
  // A user pattern of 1 drawn, 3 blank parts: a quarter inked.
  const auto user = render("IN;SP1;UL1,1,3;LT1,8,1;PU800,2000;PD8800,2000;");
  const double q = hpgl_test::row_share(user, 20, 200, 50);
  EXPECT_GT(q, 0.15);
  EXPECT_LT(q, 0.45);
  // Line type 0: dots at the ends of every vector only.
  const auto dots = render("IN;SP1;PW1;LT0;PU800,2000;PD2800,2000,2800,3000;");
  EXPECT_TRUE(dots.ink(20, 50, 1) && dots.ink(70, 50, 1) && dots.ink(70, 75, 1));
  EXPECT_TRUE(dots.blank(45, 50, 1));
}

}  // namespace
