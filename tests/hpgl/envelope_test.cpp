// HP-GL reader: the PJL/PCL envelope, pages, and what it makes of unknown,
// malformed, truncated and empty input (warnings with byte offsets, no
// crash, a clear failure when nothing can be drawn).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/hpgl/hpgl_fixture.h"

namespace {

using hpgl_test::convert;

// Each case wraps one drawn stroke in a different envelope, so a vector count other than 1 means
// the envelope was read as drawing or the drawing as envelope.
TEST(HpglEnvelope, PjlAndPclAroundHpgl2) {
  struct Case {
    const char* name;
    std::string data;
    long long vectors;
  };
  // The raster case announces 9 bytes, and "PD999,999" is exactly 9 long: unless the reader skips
  // by that count, the data passes for a pen move. The literals are split after "\x1b" where an E
  // follows, because E is a hex digit and would be taken into the escape.
  const std::vector<Case> cases = {
      {"PJL job, PCL reset, enter and leave HP-GL/2",
       "\x1b%-12345X@PJL JOB NAME=\"x\"\r\n@PJL ENTER LANGUAGE=PCL\r\n\x1b" "E\x1b&l1O\x1b%1BIN;SP1;PA800,800;PD1600,"
       "800;\x1b%0A\x1b" "E\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X",
       1},
      {"raster data in PCL mode is skipped", std::string("\x1b" "E\x1b*b9WPD999,999\x1b%1BIN;SP1;PD100,0;"), 1},
      {"PCL text before HP-GL/2 is skipped", std::string("\x1b" "EPD500,500 hello\x1b%-1BIN;SP1;PD100,0;"), 1},
      {"PJL enters HP-GL/2 by name", "\x1b%-12345X@PJL ENTER LANGUAGE = HPGL2\nIN;SP1;PD100,0;", 1},
      {"serial device control", "\x1b.(\x1b.I81;;17:\x1b.N;19:\x1b.M500:IN;SP1;PD100,0;", 1},
      {"plain old HP-GL", "IN;SP1;PA100,100;PD200,100;PU;SP0;", 1},
  };
  for (const Case& c : cases) {
    const auto r = convert(c.data);
    EXPECT_EQ(r.status, hpgl::kOk) << c.name << ": " << r.stats.error;
    EXPECT_EQ(r.stats.vectors, c.vectors) << c.name;
    // The message is built only when the check fails, so warnings[0] is never read from an empty
    // list.
    EXPECT_TRUE(r.warnings.empty()) << c.name << ": " << r.warnings[0];
  }
}

TEST(HpglEnvelope, PagesEndAtPageAdvanceAndReset) {
  struct Case {
    const char* name;
    std::string data;
    int pages;
  };
  // A page counts only once something is drawn on it. In "PG on an empty page" the first PG
  // follows nothing, the second ends the page with the line, and the third follows nothing again:
  // 1 page. Likewise the opening BP adds none, and the second BP ends the first plot.
  const std::vector<Case> cases = {
      {"PG", "IN;SP1;PD100,0;PG;SP1;PD200,0;", 2},
      {"PG on an empty page", "IN;PG;SP1;PD100,0;PG;PG;", 1},
      {"BP starts a plot", "BP1,\"one\";IN;SP1;PD100,0;BP;IN;SP1;PD100,0;", 2},
      {"ESC E", "IN;SP1;PD100,0;\x1b" "E\x1b%1BIN;SP1;PD100,0;", 2},
      {"form feed in PCL", "\x1b%1BIN;SP1;PD100,0;\x1b%0A\x0c\x1b%1BIN;SP1;PD100,0;", 2},
  };
  for (const Case& c : cases) {
    const auto r = convert(c.data);
    EXPECT_EQ(r.status, hpgl::kOk) << c.name;
    EXPECT_EQ(r.stats.pages, c.pages) << c.name;
  }
  // Every page is its own page of PostScript.
  const auto two = convert("IN;SP1;PD100,0;PG;SP1;PD200,0;");
  const std::string ps = hpgl_test::postscript(two.plot);
  std::size_t n = 0;
  // Counts the word anywhere in the output, so the check for 2 also relies on the prolog not
  // containing it.
  for (std::size_t at = ps.find("showpage"); at != std::string::npos; at = ps.find("showpage", at + 1)) ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(gs_check::renders_clean(ps));
}

TEST(HpglEnvelope, PclPageOrientation) {
  // A line 25 mm long at (25, 25) mm of the picture: on a landscape page the
  // picture is turned onto the paper, its x running up the paper's right side.
  const std::string line = "\x1b%1BIN;SP1;PA1000,1000;PD2000,1000;";
  // At 0.025 mm per unit the line runs from x 25 to 50 mm at y 25 mm, so its middle is (37.5, 25).
  // Turned, the picture's y is measured from the right edge of the 215.9 mm wide paper and its x
  // becomes the height: (190.9, 37.5).
  const auto landscape = hpgl_test::render("\x1b" "E\x1b&l1O" + line);
  const auto portrait = hpgl_test::render("\x1b" "E\x1b&l0O" + line);
  ASSERT_TRUE(landscape.error.empty() && portrait.error.empty());
  EXPECT_TRUE(landscape.ink(215.9 - 25, 37.5, 1));
  // The upright position must be empty, or the line was drawn without being turned.
  EXPECT_TRUE(landscape.blank(37.5, 25, 2));
  EXPECT_TRUE(portrait.ink(37.5, 25, 1));
  // A reset ends the orientation.
  const auto reset = hpgl_test::render("\x1b" "E\x1b&l1O\x1b" "E" + line);
  EXPECT_TRUE(reset.ink(37.5, 25, 1));
}

// ---- error paths ----

TEST(HpglErrors, UnknownAndMalformedCommandsWarnWithTheirOffset) {
  struct Case {
    const char* name;
    std::string data;
    std::string warning;  // the one warning
  };
  // Offsets count from 0 and give the command's first letter, not the bad parameter: in
  // "IN;SP1;ZZ12;" the ZZ starts at byte 7. The unterminated label differs: it begins at byte 15,
  // but the warning gives 20, the end of the input.
  const std::vector<Case> cases = {
      {"unknown command", "IN;SP1;ZZ12;PD100,0;", "HP-GL: unknown command \"ZZ\" skipped at byte 7"},
      {"malformed parameter", "IN;SP1;PD100,0,#5;", "HP-GL: malformed parameters of \"PD\" skipped at byte 7"},
      {"odd coordinate count", "IN;SP1;PD100,0,7;", "HP-GL: malformed parameters of \"PD\" skipped at byte 7"},
      {"sign without digits", "IN;SP1;PD100,-;", "HP-GL: malformed parameters of \"PD\" skipped at byte 7"},
      {"bad rotation", "IN;RO45;SP1;PD100,0;", "HP-GL: malformed parameters of \"RO\" skipped at byte 3"},
      {"one letter", "IN;S1;SP1;PD100,0;", "HP-GL: incomplete command \"S\" skipped at byte 3"},
      {"stray bytes", "IN;\x80\x81\x82SP1;PD100,0;", "HP-GL: unexpected characters skipped at byte 3"},
      {"label without terminator", "IN;SP1;PD100,0;LBabc", "HP-GL: label without its terminator at byte 20"},
      {"bad PE digit", "IN;SP1;PE<=\x01\x20" "A;PD100,0;", ""},
  };
  for (const Case& c : cases) {
    const auto r = convert(c.data);
    EXPECT_EQ(r.status, hpgl::kOk) << c.name;
    // In the malformed PD cases that command is the only one that draws, so this also requires the
    // usable part of its parameters to be drawn.
    EXPECT_GE(r.stats.vectors, 1) << c.name;
    // An empty text leaves the warnings unchecked; the case then only has to convert and draw.
    if (c.warning.empty()) continue;
    // Must stop the test here, since the next line reads the first warning.
    ASSERT_EQ(r.warnings.size(), 1u) << c.name;
    EXPECT_EQ(r.warnings[0], c.warning) << c.name;
  }
}

TEST(HpglErrors, WarningsAreCappedButCounted) {
  std::string data = "IN;SP1;PD100,0;";
  for (int i = 0; i < 200; ++i) data += "QQ;";
  const auto r = convert(data);
  EXPECT_EQ(r.status, hpgl::kOk);
  EXPECT_EQ(r.stats.warnings, 200);
  // The list holds the first kMaxWarnings texts plus one closing notice, while the statistics go
  // on counting to 200.
  ASSERT_EQ(r.warnings.size(), static_cast<std::size_t>(hpgl::kMaxWarnings) + 1);
  EXPECT_EQ(r.warnings.back(), "HP-GL: further warnings not shown");
}

TEST(HpglErrors, NothingDrawableFailsWithAReason) {
  // In turn: no bytes, only a pen-up move, text and a form feed outside HP-GL, a stroke with pen 0
  // selected, and control bytes alone.
  for (const char* data : {"", "IN;SP1;PU100,100;", "\x1b%-12345X@PJL\r\n\x1b" "E hello\x0c", "IN;SP0;PD100,0;",
                           "\x01\x02\x03"}) {
    const auto r = convert(data);
    EXPECT_EQ(r.status, hpgl::kNothingDrawn) << data;
    EXPECT_EQ(r.stats.error, "the HP-GL file has no drawable content");
  }
}

TEST(HpglErrors, HostileInputEndsQuickly) {
  // Each must end without a crash, a hang or an endless output.
  const std::vector<std::string> inputs = {
      "IN;SP1;PD99999999999999999999999999,5;",
      "IN;SP1;CI999999999,0.0001;",
      "IN;SP1;PD;AA0,0,1e9;",
      "IN;SP1;LT1,0.0001,1;PD1000000000,0;",
      "IN;SP1;FT3,0.00001;PA0,0;RA1000000000,1000000000;",
      "IN;SP1;PA0,0;RA1000000000,1000000000;",
      "IN;SP1;PM0;" + std::string(300000, 'x') + ";PM2;FP;",
      "IN;PE" + std::string(100, '\x7e') + ";",
      "IN;PE>" + std::string(20, '\xbe'),
      "IN;SP1;SI1e9,1e9;LB" + std::string(5000, 'W') + "\x03",
      "IN;SP1;SC0,0,0,0;PD1,1;",
      "IN;SP1;IP0,0,0,0;SC0,1,0,1;PD1,1;",
      std::string("\x1b*b99999999999W"),
      std::string("\x1b&p-5XIN;"),
  };
  for (const std::string& data : inputs) {
    const auto r = convert(data);
    // Either outcome will do; what counts is that the conversion returns and its plot stays below
    // 64 MiB.
    EXPECT_TRUE(r.status == hpgl::kOk || r.status == hpgl::kNothingDrawn) << data.substr(0, 40);
    EXPECT_LT(r.plot.size(), 64u * 1024 * 1024) << data.substr(0, 40);
  }
}

TEST(HpglErrors, FilesThatCannotBeReadOrWritten) {
  gs_check::TempDir dir;
  hpgl::ConvertStats stats;
  const std::string out = dir.path() + "/out.plt";
  EXPECT_EQ(hpgl::convert_file(dir.path() + "/missing.hpgl", out, {}, stats), hpgl::kCannotRead);
  EXPECT_NE(stats.error.find("missing.hpgl"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));

  const std::string in = dir.path() + "/in.hpgl";
  ASSERT_TRUE(gs_check::write_file(in, "IN;SP1;PU100,100;"));
  EXPECT_EQ(hpgl::convert_file(in, out, {}, stats), hpgl::kNothingDrawn);
  EXPECT_FALSE(std::filesystem::exists(out));
  // The input still has nothing to draw, so this also fixes the precedence: an output that can't
  // be opened is reported ahead of an empty drawing.
  EXPECT_EQ(hpgl::convert_file(in, dir.path() + "/no/such/dir/out.plt", {}, stats), hpgl::kCannotWrite);

  ASSERT_TRUE(gs_check::write_file(in, "IN;SP1;PD100,0;"));
  // The same output path was checked as absent after both earlier failures, so the file found next
  // can only come from this call.
  EXPECT_EQ(hpgl::convert_file(in, out, {}, stats), hpgl::kOk);
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
