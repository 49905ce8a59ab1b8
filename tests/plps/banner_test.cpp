// Tests of the banner page: reading the record, the worked layout values,
// item composition, string escaping, and rendering.
#include <gtest/gtest.h>

#include "plot/plps/banner.h"
#include "tests/plps/gs_check.h"
#include "tests/plps/plot_harness.h"

using plot_harness::Harness;

namespace {

// Lengths here are in 1/10000 inch, so at 1440 steps per inch the origin (10000, 20000) becomes
// 1440 2880 and the height 2000 becomes 288. WorkedValues holds the text that follows from these
// fields, and other tests change single fields of the returned copy, so a new value here moves
// their expectations too.
plotfile::BannerSpec worked() {
  plotfile::BannerSpec b;
  b.unit = 2;  // inches
  b.origin_x = 10000;
  b.origin_y = 20000;
  b.height = 2000;
  // Three lines of five item codes. In the first, 2 is the job, 7 the filler and 4 the date, while
  // 99 adds nothing.
  b.items = {2, 7, 4, 99, 99, 7, 0, 1, 99, 99, 3, 9, 8, 99, 99};
  b.separator = 3;
  b.filler = 5;
  b.user = "ann";
  b.node = "vega";
  b.job = "bracket(2)";
  b.date = "21-DEC-2026";
  b.view = "front";
  b.part = "P-100";
  b.rotation = 7;
  b.justify = 0;
  return b;
}

// Runs a plot that holds only the banner record; returns its lines from
// the banner's first "gsave" on.
std::vector<std::string> banner_lines(Harness& h, const plotfile::BannerSpec& b) {
  // The banner stands right after the plot header, and the plot has no drawing of its own, so the
  // lines after the banner are just the end of the page.
  plotfile::Writer w;
  w.header(1000).banner(b).end_of_frame().end_of_plot();
  EXPECT_EQ(h.run(w), 0);
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : h.lines) {
    // Copying starts at the first line that is exactly "matrix" and runs to the end of the output.
    // That fixes the indexes the tests use: entry 9 is the "gsave" of the first text line and
    // entry 10 its string.
    if (l == "matrix") in = true;
    if (in) out.push_back(l);
  }
  return out;
}

}  // namespace

TEST(Banner, WorkedValues) {
  Harness h;
  const auto lines = banner_lines(h, worked());
  // The scale .05 turns 1440 steps into 72 points, one inch. In the first text line the filler's 5
  // blanks and the separator's 3 make 8 before "Date:". The second line begins with a filler,
  // which gets no separator after it.
  const std::vector<std::string> want = {
      "matrix", "defaultmatrix", "setmatrix", "612 0 translate", "90 rotate", ".05 .05 scale",
      "288 /Times-Roman F", "1440 2880 moveto", "270 rotate",
      "gsave", "(Job: bracket\\(2\\)        Date: 21-DEC-2026) WL", "grestore", "0 -345 rmoveto",
      "gsave", "(     User: ann   Node: vega) WL", "grestore", "0 -345 rmoveto",
      "gsave", "(View: front   Part: P-100) WL", "grestore", "0 -345 rmoveto",
      "grestore", "showpage", "grestore", ""};
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(Banner, OriginRotationAndJustification) {
  // No plot is run for the origin cases, so the step of 1440 in driver.run has to come from here.
  plot_harness::reset_state();
  struct Origin { int unit, x, y, ox, oy; };
  // Unit 1 has 254000 to the inch: 100000 * 1440 / 254000 is 566.9 and gives 566. The negative
  // case gives -566, so the fraction is dropped towards zero and not rounded down.
  for (const Origin& o : {Origin{2, 10000, 20000, 1440, 2880}, Origin{1, 100000, 0, 566, 0},
                          Origin{1, -100000, 254000, -566, 1440}}) {
    int ox = 0, oy = 0;
    PLOT_ask_banner_origin(o.unit, o.x, o.y, ox, oy);
    EXPECT_EQ(ox, o.ox) << o.x;
    EXPECT_EQ(oy, o.oy) << o.y;
  }
  struct Rot { int code, degrees; };
  // Codes 0 to 3 are quarter turns; the larger codes 7 and 255 give 270 like 3.
  for (const Rot& r : {Rot{0, 0}, Rot{1, 90}, Rot{2, 180}, Rot{3, 270}, Rot{7, 270}, Rot{255, 270}})
    EXPECT_EQ(PLOT_ask_banner_rotation(r.code), r.degrees);
  struct Just { int code; const char* tail; };
  // Code 3 is outside the three justifications and falls back to WL, the left one.
  for (const Just& j : {Just{0, ") WL"}, Just{1, ") WC"}, Just{2, ") WR"}, Just{3, ") WL"}}) {
    Harness h;
    plotfile::BannerSpec b = worked();
    b.justify = j.code;
    const auto lines = banner_lines(h, b);
    // Guards the index below: entry 10 is the first text line, whose ending names the procedure
    // that shows it.
    ASSERT_GT(lines.size(), 10u);
    EXPECT_TRUE(lines[10].ends_with(j.tail)) << lines[10];
    EXPECT_TRUE(gs_check::renders_clean(h.text())) << j.code;
  }
}

TEST(Banner, ItemComposition) {
  struct Case {
    std::array<int, 5> items;
    int separator, filler;
    std::string drawing;
    std::string want;
  };
  // Code 3 writes the view, but the drawing instead when that field is not empty. Codes 9 and 200
  // add neither text nor a separator, so that line starts directly with "User:".
  const std::vector<Case> cases = {
      {{2, 7, 4, 99, 99}, 3, 5, "", "Job: J     " + std::string(3, ' ') + "Date: D"},
      {{7, 0, 1, 99, 99}, 3, 5, "", "     User: U   Node: N"},
      {{3, 99, 5, 6, 8}, 1, 0, "", "View: V Time: T Message: M Part: P"},
      {{3, 99, 99, 99, 99}, 1, 0, "DRW", "Drawing: DRW"},
      {{9, 200, 0, 1, 99}, 200, 0, "", "User: U" + std::string(79, ' ') + "Node: N"},
      {{99, 99, 99, 99, 99}, 2, 2, "", ""},
  };
  for (const Case& c : cases) {
    BannerRecord rec{.part = "P", .user = "U", .node = "N", .job = "J", .drawing = c.drawing, .view = "V",
                     .date = "D", .time = "T", .message = "M"};
    // The codes go into entries 5 to 9, the second group of five, which the line number 1 in the
    // call below selects.
    for (int i = 0; i < 5; ++i) rec.items[static_cast<std::size_t>(5 + i)] = c.items[static_cast<std::size_t>(i)];
    // The builder receives ready-made blanks, so the limit of 79 is applied here: a separator of
    // 200 gives 79 blanks.
    const std::string sep(static_cast<std::size_t>(std::min(c.separator, 79)), ' ');
    const std::string fill(static_cast<std::size_t>(std::min(c.filler, 79)), ' ');
    // The old content must be replaced and not added to; the case with only 99 codes has to leave
    // an empty string.
    std::string text = "stale";
    PLOT_build_banner_command(text, rec, 1, sep, fill);
    EXPECT_EQ(text, c.want);
  }
  EXPECT_EQ(PLOT__ps_string("a(b)c\\d"), "a\\(b\\)c\\\\d");
}

TEST(Banner, RecordIsReadWholeAndPrintFlagZeroWritesNothing) {
  Harness h;
  plotfile::BannerSpec b = worked();
  b.print = 0;
  plotfile::Writer w;
  // With 1000 units to the inch, the vector of 100 is 0.1 inch, or 144 steps, which is the 144.00
  // expected below.
  w.header(1000).banner(b).select_pen(2).pen_down().vector(100, 0).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  for (const auto& l : h.lines) EXPECT_EQ(l.find("Times-Roman"), std::string::npos);
  // The record after the banner is read in step: pen 2 and its vector.
  EXPECT_EQ(h.count("2 P 144.00 0.00 D stroke showpage"), 1);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(Banner, FieldsWithoutTerminatorAndLongLines) {
  Harness h;
  plotfile::BannerSpec b = worked();
  b.items = {2, 3, 6, 8, 0, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  b.job = std::string(132, 'j');  // fills its field: no NUL
  b.view = std::string(132, 'v');
  b.message = std::string(132, ')');
  // With these lengths and the four separators of 79, the finished line has over 1000 characters.
  // The 132 closing brackets of the message count twice, because each gets a backslash.
  b.part = std::string(132, 'p');
  b.user = std::string(32, 'u');
  b.separator = 79;
  const auto lines = banner_lines(h, b);
  // The empty line moves the text from entry 10 to entry 11, so at least twelve lines are needed.
  ASSERT_GT(lines.size(), 11u);
  // A long item starts a line of its own (an empty line before it).
  EXPECT_EQ(lines[10], "");
  const std::string& line = lines[11];
  // Held whole, far beyond the 256 bytes of the device line.
  EXPECT_GT(line.size(), 800u);
  // The 79 blanks directly after the last j show that reading stopped at the field's 132
  // characters and did not run on into the next field.
  EXPECT_NE(line.find("Job: " + std::string(132, 'j') + std::string(79, ' ') + "View: "), std::string::npos);
  EXPECT_NE(line.find("User: " + std::string(32, 'u') + ") WL"), std::string::npos);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}
