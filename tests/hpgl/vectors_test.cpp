// HP-GL reader: pen motion (PU, PD, PA, PR, PE) and the coordinate system
// (IN, DF, IP, IR, SC, IW, RO, PS), checked in the plot file, in the
// despooler's PostScript and on the rendered page.
#include <gtest/gtest.h>

#include "tests/hpgl/hpgl_fixture.h"

namespace {

using hpgl_test::convert;
using hpgl_test::pe_number;
using hpgl_test::render;

TEST(HpglVectors, OneInchLineGivesTheDespoolersSteps) {
  // 1016 plotter units are one inch: 1440 steps of the queue.
  const auto c = convert("IN;SP1;PU0,0;PD1016,0;");
  ASSERT_EQ(c.status, hpgl::kOk) << c.stats.error;
  EXPECT_EQ(c.stats.vectors, 1);
  const std::string ps = hpgl_test::postscript(c.plot);
  EXPECT_NE(ps.find("1 P 1440.00 0.00 D"), std::string::npos) << ps;
  // The palette makes custom colours: pen 1 black, 0.35 mm = 0.0138 inch.
  EXPECT_NE(ps.find("[0.0000 0.0000 0.0000]"), std::string::npos);
  EXPECT_NE(ps.find("0.0138"), std::string::npos) << ps;
}

TEST(HpglVectors, AbsoluteAndRelativeMovesInk) {
  // A square of 40 mm at (20 mm, 20 mm), drawn absolute then relative.
  for (const char* text : {"IN;SP1;PA800,800;PD2400,800,2400,2400,800,2400,800,800;PU;",
                           "IN;SP1;PU800,800;PR;PD1600,0,0,1600,-1600,0,0,-1600;PU;",
                           "IN SP1 PU 800 800 PD 2400 800 2400 2400 800 2400 800 800 PU"}) {
    const auto page = render(text);
    ASSERT_TRUE(page.error.empty()) << page.error;
    EXPECT_TRUE(page.ink(40, 20)) << text;
    EXPECT_TRUE(page.ink(60, 40)) << text;
    EXPECT_TRUE(page.ink(40, 60)) << text;
    EXPECT_TRUE(page.ink(20, 40)) << text;
    EXPECT_TRUE(page.blank(40, 40, 3)) << text;
  }
}

TEST(HpglVectors, PenUpMovesDrawNothing) {
  const auto page = render("IN;SP1;PU800,800,2400,2400;PD2400,2800;");
  ASSERT_TRUE(page.error.empty()) << page.error;
  EXPECT_TRUE(page.blank(40, 40, 2));
  EXPECT_TRUE(page.ink(60, 65));
}

// PE encodes the same moves as PA/PD: the plot files must be identical.
TEST(HpglVectors, EncodedPolylinesMatchPlainMoves) {
  const std::string plain = "IN;SP1;PU800,800;PD1600,800,1600,1600;PU2000,2000;PD2000,2400;";
  struct Case {
    const char* name;
    std::string pe;
  };
  const std::string pen1 = ":" + pe_number(1);
  const std::vector<Case> cases = {
      {"base 64 relative",
       "IN;PE" + pen1 + "<=" + pe_number(800) + pe_number(800) + pe_number(800) + pe_number(0) + pe_number(0) +
           pe_number(800) + "<" + pe_number(400) + pe_number(400) + pe_number(0) + pe_number(400) + ";"},
      {"base 32",
       "IN;PE7" + std::string(":") + pe_number(1, true) + "<=" + pe_number(800, true) + pe_number(800, true) +
           pe_number(800, true) + pe_number(0, true) + pe_number(0, true) + pe_number(800, true) + "<" +
           pe_number(400, true) + pe_number(400, true) + pe_number(0, true) + pe_number(400, true) + ";"},
      {"fractional, 2 bits",
       "IN;PE" + pen1 + ">" + pe_number(2) + "<=" + pe_number(3200) + pe_number(3200) + pe_number(3200) +
           pe_number(0) + pe_number(0) + pe_number(3200) + "<" + pe_number(1600) + pe_number(1600) + pe_number(0) +
           pe_number(1600) + ";"},
      {"absolute points and noise bytes",
       "IN;PE" + pen1 + "<=" + pe_number(800) + pe_number(800) + " \n=" + pe_number(1600) + pe_number(800) + "=" +
           pe_number(1600) + pe_number(1600) + "<=" + pe_number(2000) + pe_number(2000) + "=" + pe_number(2000) +
           pe_number(2400) + ";"},
      {"negative relative",
       "IN;PE" + pen1 + "<=" + pe_number(1600) + pe_number(1600) + pe_number(0) + pe_number(-800) +
           pe_number(-800) + pe_number(0) + "<=" + pe_number(2000) + pe_number(2400) + pe_number(0) +
           pe_number(-400) + ";"},
  };
  const auto want = convert(plain);
  ASSERT_EQ(want.status, hpgl::kOk);
  for (const Case& c : cases) {
    const auto got = convert(c.pe);
    EXPECT_EQ(got.status, hpgl::kOk) << c.name;
    EXPECT_TRUE(got.warnings.empty()) << c.name << ": " << (got.warnings.empty() ? "" : got.warnings[0]);
    if (std::string(c.name) == "negative relative") {
      // The same lines drawn the other way round: same ink, other bytes.
      const auto a = hpgl_test::render_plot(got.plot);
      EXPECT_TRUE(a.ink(30, 20) && a.ink(40, 30) && a.ink(50, 55)) << c.name;
      continue;
    }
    EXPECT_EQ(got.plot, want.plot) << c.name;
  }
}

TEST(HpglVectors, ScalingPointsAndUserUnits) {
  // P1..P2 is 100 mm square from (10 mm, 10 mm); user units 0..100 both ways.
  const char* base = "IN;IP400,400,4400,4400;SC0,100,0,100;SP1;";
  struct Case {
    const char* name;
    std::string text;
    double x_mm, y_mm;  // where ink must be
  };
  const std::vector<Case> cases = {
      {"anisotropic", std::string(base) + "PU50,50;PD60,50;", 65, 60},
      {"relative in user units", std::string(base) + "PU50,50;PR;PD0,20;", 60, 80},
      {"isotropic keeps squares", "IN;IP400,400,4400,2400;SC0,100,0,100,1;SP1;PU0,0;PD100,0;", 55, 10},
      {"point factor", "IN;IP400,400;SC0,40,0,40,2;SP1;PU0,0;PD100,0;", 60, 10},
      {"relative P1 P2", "IN;IR10,10,50,50;SC0,1,0,1;SP1;PU1,1;PD0.5,1;", 0.3 * 279.4, 0.5 * 215.9},
      {"scaling off again", std::string(base) + "SC;PU1000,1000;PD1400,1000;", 30, 25},
  };
  for (const Case& c : cases) {
    const auto page = render(c.text);
    ASSERT_TRUE(page.error.empty()) << c.name << ": " << page.error;
    EXPECT_TRUE(page.ink(c.x_mm, c.y_mm, 2)) << c.name;
  }
  // Isotropic on a wide P1..P2 centres the square: x 0..100 becomes 50 mm wide
  // starting at 10 + 25 mm.
  const auto iso = render("IN;IP400,400,4400,2400;SC0,100,0,100,1;SP1;PU0,0;PD100,0;");
  EXPECT_TRUE(iso.blank(30, 10, 1));
  EXPECT_TRUE(iso.ink(40, 10, 1) && iso.ink(80, 10, 1));
}

TEST(HpglVectors, InputWindowClips) {
  const auto page = render("IN;SP1;IW800,800,1600,1600;PU400,1200;PD2000,1200;");
  ASSERT_TRUE(page.error.empty()) << page.error;
  EXPECT_TRUE(page.ink(30, 30));
  EXPECT_TRUE(page.blank(15, 30, 1));
  EXPECT_TRUE(page.blank(45, 30, 1));
  // IW without parameters opens the window again.
  const auto open = render("IN;SP1;IW800,800,1600,1600;IW;PU400,1200;PD2000,1200;");
  EXPECT_TRUE(open.ink(15, 30) && open.ink(45, 30));
}

TEST(HpglVectors, RotationTurnsTheCoordinateSystem) {
  // RO 90 on a 200 x 150 mm sheet: user x runs up the page from the lower
  // right corner, user y runs to the left.
  const auto page = render("IN;PS8000,6000;RO90;SP1;PU400,400;PD1200,400;");
  ASSERT_TRUE(page.error.empty()) << page.error;
  EXPECT_TRUE(page.ink(200 - 10, 20));
  EXPECT_TRUE(page.blank(20, 10, 1));
  const auto half = render("IN;PS8000,6000;RO180;SP1;PU400,400;PD1200,400;");
  EXPECT_TRUE(half.ink(200 - 20, 150 - 10));
}

TEST(HpglVectors, DefaultsAndInitialisationReset) {
  // DF ends scaling; IN also puts the pen back to (0, 0) and up.
  const auto df = render("IN;IP0,0,4000,4000;SC0,10,0,10;DF;SP1;PU800,800;PD1200,800;");
  EXPECT_TRUE(df.ink(25, 20));
  const auto in = convert("IN;SP1;PU800,800;PD;IN;SP1;PD400,0;");
  const auto page = hpgl_test::render_plot(in.plot);
  EXPECT_TRUE(page.blank(20, 20, 1));
}

}  // namespace
