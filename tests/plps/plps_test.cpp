// Tests of the PostScript vector driver: line buffer, number format, prolog
// and pen procedures, page set-up, steps, pens, arcs, and rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "tests/plps/gs_check.h"
#include "tests/plps/plot_harness.h"

using plot_harness::Harness;

namespace {

// Compared line by line with the driver's output, so spacing and spelling must stay as they are.
// In A the caller pushes radius, start and end angle; currentpoint adds x y on top, and "5 2 roll"
// moves that pair beneath them, the order arc wants, so the arc is centred on the current point. S
// saves the current point round stroke, because stroke clears the path and with it the point that
// the next relative step starts from.
const std::vector<std::string> kProlog = {
    "%!PS-Adobe-2.0",
    "%%Creator: KORDPS",
    "%%EndCommments",
    "gsave",
    "25 dict begin",
    "/A  {currentpoint gsave newpath 5 2 roll arc stroke grestore} bind def",
    "/F  {findfont exch scalefont setfont} bind def",
    "/WL {show} bind def",
    "/WC {dup stringwidth 2 div neg exch 2 div neg exch rmoveto show} bind def",
    "/WR {dup stringwidth neg exch neg exch rmoveto show} bind def",
    "/S  {currentpoint stroke moveto} bind def",
    "/U  {rmoveto} bind def",
    "/D  {rlineto} bind def",
    "/letter {statusdict/lettertray known {statusdict begin lettertray end} if} bind def",
    "/ledger {statusdict/11x17tray known {statusdict begin 11x17tray end} if} bind def",
    "/legal {statusdict/legaltray known {statusdict begin legaltray end} if} bind def",
    "/a4 {statusdict/a4tray known {statusdict begin a4tray end} if} bind def",
    "/a3 {statusdict/a3tray known {statusdict begin a3tray end} if} bind def",
    "%%EndProlog",
};

const std::vector<std::string> kStandardWidths = {
    "  /penwidths    0.0",
    "                0.0100          0.0170          0.0030",
    "                0.0070          0.0130          0.0200",
    "                0.0230          0.0260          0.0300",
    "                0.0330          0.0360          0.0390",
    "                0.0590          0.0690          0.0790",
    "  16 array astore def",
};

// The simple job: header 1000, pen 1, up, (+1000, 0), down, (0, +1000), end
// of frame, end of plot.
plotfile::Writer simple_job() {
  plotfile::Writer w;
  // The header gives 1000 plot units to the inch, so each vector is one inch long and is written
  // as 1440.00 steps.
  w.header(1000).select_pen(1).pen_up().vector(1000, 0).pen_down().vector(0, 1000).end_of_frame().end_of_plot();
  return w;
}

}  // namespace

// Checks the whole document for a job without switches: prolog, standard width table, black pen
// procedure, page set-up, and all steps and the page end on a single line. The scale .05 makes one
// step 1/1440 inch, since 72 / 1440 = 0.05.
TEST(PlpsSimpleJob, ExactLines) {
  Harness h;
  ASSERT_EQ(h.run(simple_job()), 0);
  std::vector<std::string> want = kProlog;
  want.insert(want.end(), kStandardWidths.begin(), kStandardWidths.end());
  for (const char* l : {"  /P {", "        0.0 0.0 0.0 setrgbcolor", "        penwidths exch get 1440 mul setlinewidth",
                        "  } bind def", "1 setlinecap", "2 setlinejoin", ".05 .05 scale", "0.0 0.0 moveto",
                        "1 P 1440.00 0.00 U 0.00 1440.00 D stroke showpage", "grestore", ""})
    want.emplace_back(l);
  EXPECT_EQ(h.lines, want);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

// ---- line buffer ------------------------------------------------------------

TEST(PlpsLineBuffer, ItemsShareALineUpTo98Characters) {
  Harness h;
  const std::string a(60, 'a'), b(38, 'b'), c(1, 'c');
  paps(a);
  paps(b);  // 98 in all: still one line
  EXPECT_TRUE(h.lines.empty());
  paps(c);  // 99: the line goes first
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lines[0], a + b);
  // The 99th character did not fit, so it now opens the next line and stays in the buffer until
  // something pushes it out.
  EXPECT_EQ(despooler.driver.line.text.view(), "c");
}

TEST(PlpsLineBuffer, LongItemOnEmptyLineIsPrecededByEmptyLineAndHeldWhole) {
  Harness h;
  const std::string big(300, 'x');  // longer than the 256 bytes of the device line
  paps(big);
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lines[0], "");
  // Nothing has forced the long item out yet; ptps writes the pending text, and it arrives as one
  // line of 300 characters, neither split nor cut.
  ptps();
  ASSERT_EQ(h.lines.size(), 2u);
  EXPECT_EQ(h.lines[1], big);
}

TEST(PlpsLineBuffer, CommandListKeepsPendingItemsInFront) {
  Harness h;
  paps("1 P ");
  // The first command is appended to the pending text instead of starting a line, and the line is
  // then written; the second command gets a line of its own.
  PLPS__output_ps_command({"gsave", "grestore"});
  EXPECT_EQ(h.lines, (std::vector<std::string>{"1 P gsave", "grestore"}));
}

TEST(PlpsLineBuffer, ShadedBytesPassUnchangedInPiecesOfAtMost100) {
  Harness h;
  std::string bytes(250, '\0');
  // Byte values 0 to 249 include NUL, CR, LF and values above 127, so a conversion, or a stop at a
  // terminator, would show in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  paps("pending");
  // 125 times 2 covers the 250 bytes. The pending text must leave first as its own line; the data
  // then comes as pieces of 100, 100 and 50 bytes.
  pqshout(bytes.data(), 125, 2);
  ptps();
  ASSERT_EQ(h.lines.size(), 4u);
  EXPECT_EQ(h.lines[0], "pending");
  EXPECT_EQ(h.lines[1], bytes.substr(0, 100));
  EXPECT_EQ(h.lines[2], bytes.substr(100, 100));
  EXPECT_EQ(h.lines[3], bytes.substr(200));
}

// ---- numbers ------------------------------------------------------------------

TEST(PlpsNumbers, NeverMinusZero) {
  // The sign is decided after rounding: -0.004999 rounds to zero and loses its minus, while
  // -0.005001 rounds to -0.01 and keeps it.
  struct Case { double v; int dec; const char* want; };
  for (const Case& c : {Case{-0.001, 2, "0.00"}, Case{-0.0, 2, "0.00"}, Case{-0.004999, 2, "0.00"},
                        Case{-0.005001, 2, "-0.01"}, Case{1440.0, 2, "1440.00"}, Case{-0.00004, 4, "0.0000"},
                        Case{-0.0001, 4, "-0.0001"}, Case{2.5, 2, "2.50"}})
    EXPECT_EQ(PLPS__fmt(c.v, c.dec), c.want) << c.v;
}

TEST(PlpsNumbers, SameTextAsPrintfForEveryKindOfValue) {
  // The formatter's own rounding (two decimals) and its general way must give
  // what printf("%.*f") gives, cut at 63 characters, without "-0.00".
  const auto reference = [](double v, int decimals) {
    // Large enough for the longest value here: 1e300 has 301 digits before the point, and with
    // sign, point and four decimals needs 307 characters.
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    // snprintf returns the full length of the number, so the cut at 63 characters has to be made
    // here.
    std::string s(buf, static_cast<std::size_t>(std::min(n, 63)));
    // Drops the minus only if nothing but zeros and the point follow it; "-inf" and "-nan" contain
    // letters and keep theirs.
    if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
  };
  // 0.125 and 0.375 are exact ties in binary, whereas 2.675 and 1.005 are stored slightly below
  // the tie and must round down. A formatter that multiplies by 100 and rounds can get the latter
  // wrong.
  std::vector<double> values = {0.0, -0.0, 0.005, -0.005, 0.015, 0.125, 0.375, -0.125, 2.675, 1.005, 1e15 + 0.5,
                                9e15, 8.99e16, 9e16, -9e16, 1e17, 1e300, -1e300, 4.9e-324, 123456789.125,
                                std::nan(""), -std::nan(""), INFINITY, -INFINITY, 32767.0, -32767.0};
  // Every count of digits, at both ends, whole and with hundredths.
  for (double p = 1.0; p <= 1e12; p *= 10.0)
    for (const double v : {p - 1.0, p, p - 0.01, p + 0.01}) {
      values.push_back(v);
      values.push_back(-v);
    }
  // A fixed seed repeats the same values on each run, so a failure can be reproduced. It must not
  // be zero, because the shifts and exclusive ors below would then yield zero for ever.
  std::uint64_t seed = 88172645463325252ull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    // Powers of ten from -3 to 15, so that small fractions and numbers of many digits both occur;
    // the next line scales them by a factor between -1 and 1 in steps of one millionth.
    const double magnitude = std::pow(10.0, static_cast<double>(next() % 19) - 3.0);
    const double v = (static_cast<double>(next() % 2000001) - 1000000.0) / 1000000.0 * magnitude;
    values.push_back(v);
    values.push_back(std::round(v * 1000.0) / 1000.0 + 0.005);  // near the ties of two decimals
    values.push_back(std::trunc(v));
  }
  // Texts are compared, not numbers, so NaN can be checked like the rest although it never equals
  // itself. The message prints the value in hexadecimal, which shows the exact double that failed.
  for (const double v : values)
    for (const int decimals : {2, 0, 4})
      ASSERT_EQ(PLPS__fmt(v, decimals), reference(v, decimals)) << std::hexfloat << v << " with " << decimals;
}

// ---- pen procedures for every pair of mode letters -----------------------------

TEST(PlpsProlog, PenProceduresForEveryModePair) {
  struct Case {
    const char* sp;      // "SP=" letters
    bool palette;        // custom palette read
    std::vector<std::string> tail;  // lines after the prolog
  };
  // A device that does not know processcolors is given the value 1. The test "1 gt" then chooses
  // the second, black and white, branch of the ifelse.
  const std::string kColourHead1 = "statusdict /processcolors known not {/processcolors 1 def} if";
  const std::string kColourHead2 = "statusdict begin processcolors end 1 gt";
  const std::string dup = "        dup", col = "        pencolors exch get aload pop setrgbcolor",
                    pw = "        penwidths exch get 1440 mul setlinewidth", fixed = "        0.01 1440 mul setlinewidth",
                    black = "        0.0 0.0 0.0 setrgbcolor", pop = "        pop";
  // Tables of a custom palette whose 16 pens are all zero (the start value).
  const std::string zero_width = " " + std::string(14, ' ') + "0.0000";
  const std::string zero_colour = " [0.0000 0.0000 0.0000]";
  std::vector<std::string> kCustomWidths = {"  /penwidths    0.0"};
  std::vector<std::string> kCustomColours = {"  /pencolors []"};
  // Five rows of three give pens 1 to 15. The entries 0.0 and [] above already hold index 0, which
  // makes up the 16 elements of each array.
  for (int row = 0; row < 5; ++row) {
    kCustomWidths.push_back(zero_width + zero_width + zero_width);
    kCustomColours.push_back(zero_colour + zero_colour + zero_colour);
  }
  kCustomWidths.push_back("  16 array astore def");
  kCustomColours.push_back("  16 array astore def");
  const std::vector<std::string> kColours = {
      "  /pencolors []",
      " [0.0000 0.0000 1.0000] [0.0000 1.0000 0.0000] [0.0000 1.0000 1.0000]",
      " [1.0000 0.0000 0.0000] [1.0000 0.0000 1.0000] [1.0000 1.0000 0.0000]",
      " [0.0000 0.0000 0.0000] [0.4471 0.5176 0.0000] [1.0000 0.6235 0.6275]",
      " [0.6431 0.3882 0.0000] [1.0000 0.5373 0.0000] [0.6588 0.1725 1.0000]",
      " [0.7961 0.0549 0.0000] [0.0667 0.9843 0.0706] [0.2078 0.2078 0.2078]",
      "  16 array astore def"};
  const std::vector<std::string> kNone;
  // The mono form: the width table (if any) and the procedure.
  auto mono_form = [&](const std::vector<std::string>& widths, std::vector<std::string> proc) {
    std::vector<std::string> v = widths;
    v.insert(v.end(), proc.begin(), proc.end());
    return v;
  };
  auto with_widths = [&](std::vector<std::string> proc) { return mono_form(kStandardWidths, proc); };
  // The colour form: both branches of the processcolors test.
  auto colour_table_form = [&](const std::vector<std::string>& widths, const std::vector<std::string>& colours,
                               std::vector<std::string> cproc, std::vector<std::string> mproc) {
    std::vector<std::string> v = {kColourHead1, kColourHead2, "{"};
    v.insert(v.end(), widths.begin(), widths.end());
    v.insert(v.end(), colours.begin(), colours.end());
    v.insert(v.end(), cproc.begin(), cproc.end());
    v.push_back("}");
    v.push_back("{");
    v.insert(v.end(), widths.begin(), widths.end());
    v.insert(v.end(), mproc.begin(), mproc.end());
    v.push_back("}");
    v.push_back("ifelse");
    return v;
  };
  // Without widths the table is left out of both branches, because neither P procedure reads
  // penwidths then.
  auto colour_form = [&](bool widths, std::vector<std::string> cproc, std::vector<std::string> mproc) {
    return colour_table_form(widths ? kStandardWidths : kNone, kColours, cproc, mproc);
  };
  const std::string open = "  /P {", close = "  } bind def";
  // P finds the pen number on the stack and must use it up. Colour and width both read it, so it
  // is duplicated (CW); one table lookup consumes it (CN, MW); with no lookup it is popped (MN,
  // HH). In the tables below the first letter selects the colour: M black, H none, C the colour
  // table. The second selects the width: W the table, N a fixed 0.01 inch, H none.
  const std::vector<Case> cases = {
      {"MW", false, with_widths({open, black, pw, close})},
      {"MN", false, {open, pop, black, fixed, close}},
      {"MH", false, {open, pop, black, close}},
      {"HW", false, with_widths({open, pw, close})},
      {"HN", false, {open, pop, fixed, close}},
      {"HH", false, {open, pop, close}},
      {"CW", false, colour_form(true, {open, dup, col, pw, close}, {open, pw, close})},
      {"CN", false, colour_form(false, {open, col, fixed, close}, {open, pop, fixed, close})},
      {"CH", false, colour_form(false, {open, col, close}, {open, pop, close})},
      // With a custom palette in the plot the letter X keeps the custom tables.
      {"XX", true, colour_table_form(kCustomWidths, kCustomColours, {open, dup, col, pw, close}, {open, pw, close})},
      {"XN", true, colour_table_form(kNone, kCustomColours, {open, col, fixed, close}, {open, pop, fixed, close})},
      {"XH", true, colour_table_form(kNone, kCustomColours, {open, col, close}, {open, pop, close})},
      {"CX", true, colour_table_form(kCustomWidths, kColours, {open, dup, col, pw, close}, {open, pw, close})},
      {"MX", true, mono_form(kCustomWidths, {open, black, pw, close})},
      {"HX", true, mono_form(kCustomWidths, {open, pw, close})},
      {"XW", false, with_widths({open, black, pw, close})},  // without a palette X is black
  };
  for (const Case& c : cases) {
    Harness h;
    PLOT__init_sp_switch(c.sp);  // as the command line reader does at "SP="
    // Only the mode is set and no palette is loaded, which is why the custom tables are expected
    // to hold zeros.
    if (c.palette) PLOT__set_plot_mode(kPlotModeCustom);
    // Writes the prolog and the pen procedures but opens no page, so the page set-up lines are not
    // part of the expected text.
    ps();
    std::vector<std::string> want = kProlog;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(h.lines, want) << c.sp;
    // Every form must define P so that "1 P" works.
    std::string doc = h.text() + "1 P\nshowpage\n";
    EXPECT_TRUE(gs_check::renders_clean(doc)) << c.sp;
  }
}

TEST(PlpsProlog, CustomPaletteTables) {
  Harness h;
  std::array<PalEntry, 16> pal{};
  for (int p = 0; p < 16; ++p) {
    // Width and green both grow with the pen number, so an entry stored under the wrong pen would
    // change the tables.
    pal[p].width = p * 0.254;  // mm
    pal[p].red = 255;
    pal[p].green = p * 10;
    pal[p].blue = 0;
  }
  PLOT_set_custom_palette(pal.data(), 0, 16);
  // Unit 1 has the widths taken as millimetres: pen 3 has 0.762 mm, and 0.762 / 25.4 gives 0.0300.
  PLOT__set_unit(1);
  PLOT__set_plot_mode(kPlotModeCustom);
  ps();
  auto at = [&](const std::string& s) { return h.count(s) > 0; };
  // Width 0.254 mm * pen is 0.01 inch * pen.
  EXPECT_TRUE(at("               0.0100               0.0200               0.0300"));
  // Colours 0 to 255 become fractions of one. Green of pens 1, 2 and 3 is 10, 20 and 30, and 10 /
  // 255 = 0.0392.
  EXPECT_TRUE(at(" [1.0000 0.0392 0.0000] [1.0000 0.0784 0.0000] [1.0000 0.1176 0.0000]"));
  // Selects the highest pen, so the last element of both tables is read as well.
  EXPECT_TRUE(gs_check::renders_clean(h.text() + "15 P\nshowpage\n"));
}

// ---- page set-up -----------------------------------------------------------------

TEST(PlpsPage, PaperTraysPageSizeAndBorder) {
  struct Case {
    int paper;
    bool page;
    double w, h;
    std::vector<std::string> head;  // lines before "1 setlinecap"
  };
  // The page size is given in inches and written in points: 8.5 x 11 becomes 612 x 792. A height
  // of 0 takes the width, so 10 gives 720 x 720. The tray command, if there is one, comes before
  // setpagedevice.
  const std::vector<Case> cases = {
      {0, false, 0, 0, {}},
      {1, false, 0, 0, {"letter"}},
      {2, false, 0, 0, {"legal"}},
      {3, false, 0, 0, {"ledger"}},
      {4, false, 0, 0, {"a4"}},
      {5, false, 0, 0, {"a3"}},
      {4, true, 8.5, 11, {"a4", "<</PageSize [612 792] /ImagingBBox null>>setpagedevice"}},
      {0, true, 10, 0, {"<</PageSize [720 720] /ImagingBBox null>>setpagedevice"}},  // square
  };
  for (const Case& c : cases) {
    Harness h;
    despooler.driver.switches.paper = c.paper;
    despooler.driver.switches.page_set = c.page;
    despooler.driver.switches.page_w = c.w;
    despooler.driver.switches.page_h = c.h;
    pq401();
    std::vector<std::string> want = c.head;
    for (const char* l : {"1 setlinecap", "2 setlinejoin", ".05 .05 scale", "0.0 0.0 moveto"}) want.emplace_back(l);
    EXPECT_EQ(h.lines, want) << c.paper;
    EXPECT_EQ(despooler.driver.page.page_open, 1);
  }
  Harness h;
  despooler.driver.switches.page_set = true;
  despooler.driver.switches.page_w = 10;
  despooler.driver.switches.border_set = true;
  despooler.driver.switches.border_h = 0.5;
  despooler.driver.switches.border_v = 1;
  pq401();
  // The border is taken off at both sides: 0.5 inch twice is 72 points of width, and 1 inch twice
  // is 144 points of height.
  EXPECT_DOUBLE_EQ(despooler.driver.geometry.image_width, 720 - 72);
  EXPECT_DOUBLE_EQ(despooler.driver.geometry.image_height, 720 - 144);
}

TEST(PlpsPage, AutomaticScalingRotatesAWidePlot) {
  Harness h;
  despooler.driver.switches.autoscale = true;
  despooler.driver.switches.paper = 1;
  // A plot 10 inches wide and 2 inches high.
  plotfile::Writer w;
  w.header(1000).select_pen(1).vector(1, 1).pen_down().vector(10000, 0).vector(0, 2000).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(despooler.driver.geometry.rotate, 1);
  // The 10 inches are 720 points and are set against the letter height less half an inch at each
  // end, 792 - 72. The 2 inches, 144 points, are set against 612 - 72, which would allow 3.75. The
  // smaller factor wins.
  EXPECT_DOUBLE_EQ(despooler.driver.geometry.scale, 1.0);  // min(720/720, 540/144)
  const auto body = h.body();
  // letter, then the translation of the rotated plot: 612 - (612 - 144) / 2, (792 - 720) / 2.
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[0], "letter");
  // After a turn of 90 degrees the plot's height runs to the left, so the origin goes to the right
  // edge of the centred strip: 234 + 144 = 378. The translation has to come before the rotation,
  // as it is given in coordinates of the unturned page.
  EXPECT_EQ(body[1], "378 36 translate");
  EXPECT_EQ(body[2], "90 rotate");
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlpsPage, AutomaticScalingShrinksATallPlot) {
  Harness h;
  despooler.driver.switches.autoscale = true;
  plotfile::Writer w;  // 2 inches wide, 20 high: scale 720 / 1440 = 0.5
  w.header(100).select_pen(1).vector(1, 1).pen_down().vector(200, 2000).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(despooler.driver.geometry.rotate, 0);
  EXPECT_DOUBLE_EQ(despooler.driver.geometry.scale, 0.5);
  const auto body = h.body();
  ASSERT_GE(body.size(), 6u);
  EXPECT_EQ(body[0], "270 36 translate");  // (612 - 72) / 2, (792 - 720) / 2
  // No tray and no rotation are written here, so the steps follow the translation and four set-up
  // lines. 2 inches are 2880 steps and 20 inches 28800; the scale halves both.
  EXPECT_EQ(body[5], "1 P 7.00 7.00 U 1440.00 14400.00 D stroke showpage");
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlpsPage, AutomaticScalingOfAPlotWithoutWidth) {
  struct Case { std::vector<int> moves; double scale; int rotate; const char* translate; };
  // A vertical line 20 inches long fits the 720 points of letter height; a
  // horizontal line 20 inches long is turned and fits them too; a plot
  // without any vector keeps its size and goes to the page centre, as a
  // single point would.
  const std::vector<Case> cases = {{{0, 2000}, 0.5, 0, "306 36 translate"},
                                   {{2000, 0}, 0.5, 1, "306 36 translate"},
                                   {{}, 1.0, 0, "306 396 translate"}};
  for (const Case& c : cases) {
    Harness h;
    despooler.driver.switches.autoscale = true;
    plotfile::Writer w;
    w.header(100).select_pen(1).pen_down();
    // The vector is given twice because the extent counts from the end of the first one: two moves
    // of 20 inches measure 20 inches, or 1440 points, and 720 / 1440 = 0.5.
    if (!c.moves.empty()) w.vector(c.moves[0], c.moves[1]).vector(c.moves[0], c.moves[1]);
    w.end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    EXPECT_DOUBLE_EQ(despooler.driver.geometry.scale, c.scale);
    EXPECT_EQ(despooler.driver.geometry.rotate, c.rotate);
    // With no width the centring gives (612 - 0) / 2 = 306 across and (792 - 720) / 2 = 36 up.
    // With no height either, the second value is 792 / 2 = 396.
    EXPECT_EQ(h.count(c.translate), 1) << c.translate;
    EXPECT_TRUE(gs_check::renders_clean(h.text()));
  }
}

// ---- steps, pens, end of frame --------------------------------------------------

TEST(PlpsSteps, EleventhStepStrokesAndPenChanges) {
  Harness h;
  despooler.driver.page.started = 1;  // after the prolog
  pq401();
  h.lines.clear();
  newpen(1);
  // The tenth step is still only counted; the eleventh takes the count past 10, adds "S " and sets
  // the count back to zero. This keeps the path from growing without limit.
  for (int i = 0; i < 11; ++i) pv(1.0, 0.0, 2);
  EXPECT_EQ(despooler.driver.vectors.count, 0);
  EXPECT_NE(despooler.driver.line.text.view().find("1.00 0.00 D S "), std::string::npos);
  // A pen change right after the forced stroke writes no second "S ".
  const std::size_t before = despooler.driver.line.text.size();
  newpen(2);
  EXPECT_EQ(despooler.driver.line.text.view().substr(before), "2 P ");
  // Same pen again: nothing.
  newpen(2);
  EXPECT_EQ(despooler.driver.line.text.view().substr(before), "2 P ");
  // Code 3 is a move with the pen up and gives U, code 2 gives D. The up move counts as a step
  // too, so the pen change after it has to write "S " first.
  pv(0.0, -1.0, 3);
  newpen(3);
  EXPECT_EQ(despooler.driver.line.text.view().substr(before), "2 P 0.00 -1.00 U S 3 P ");
  // The page ends right after an "S ": plain "showpage".
  pq402();
  ASSERT_FALSE(h.lines.empty());
  // The pen change left no steps to stroke, so the last line ends with the bare operator and not
  // with "stroke showpage".
  EXPECT_EQ(h.lines.back().substr(h.lines.back().size() - 9), " showpage");
  EXPECT_EQ(h.lines.back().find("stroke"), std::string::npos);
  // Steps outside a page are silent.
  pv(5.0, 5.0, 2);
  EXPECT_TRUE(despooler.driver.line.text.empty());
}

TEST(PlpsSteps, StepItemsFillLinesAsAnyItemDoes) {
  // Steps of every width, up to numbers cut at 63 characters: each item goes
  // where paps would put it, the line written first when the item would take
  // it past 98 characters (also an empty line before an item longer than that).
  Harness h;
  pq401();
  h.lines.clear();
  struct Step { double x, y; int code; };
  // Seven items of 12 characters and one of 14 fill the first line exactly.
  std::vector<Step> steps(7, Step{1, 1, 2});
  // "-1.00 -1.00 D " has 14 characters, and 7 x 12 + 14 = 98, which still fits; the step after it
  // opens a new line.
  steps.push_back(Step{-1, -1, 2});
  const double widths[] = {1, -22, 333, -4444, 55555, -666666, 7777777, -88888888, 999999999, 0, -0.0,
                           1e300, -1e300, 12.5, -0.004, 32767, -32768, 3, 44, -555};
  for (std::size_t round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < std::size(widths); ++i)
      steps.push_back(Step{widths[i], widths[(i * 7 + round) % std::size(widths)], (i + round) % 3 == 0 ? 3 : 2});
  std::vector<std::string> want;
  std::string line;
  int count = 0;
  for (const Step& st : steps) {
    std::string item = PLPS__fmt(st.x, 2) + " " + PLPS__fmt(st.y, 2) + (st.code == 3 ? " U " : " D ");
    // The "S " belongs to the eleventh step's item and counts in its length, so a stroke is not
    // parted from its step by a line break.
    if (++count > 10) {
      item += "S ";
      count = 0;
    }
    // This is the rule of paps restated independently of the driver. It looks at the sum alone, so
    // an empty line is written too when the item by itself is over the limit.
    if (line.size() + item.size() > 98) {
      want.push_back(line);
      line.clear();
    }
    line += item;
    pv(st.x, st.y, st.code);
  }
  ptps();
  // ptps wrote the remainder, so the model's unfinished line joins the expected ones.
  want.push_back(line);
  ASSERT_GE(want.size(), 2u);
  EXPECT_EQ(want[0].size(), 98u);
  EXPECT_EQ(h.lines, want);
}

TEST(PlpsSteps, SamePenWrittenAgainAfterPageSetUp) {
  Harness h;
  plotfile::Writer w;
  w.header(1000).select_pen(2).vector(10, 0).end_of_frame().header(1000).select_pen(2).vector(10, 0).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  int pens = 0;
  // Counts lines that begin with the pen item. showpage resets the graphics state, so the second
  // page must select pen 2 again even though the number has not changed.
  for (const auto& l : h.lines) pens += l.rfind("2 P ", 0) == 0;
  EXPECT_EQ(pens, 2);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlpsSteps, LongMovesAreSplitIntoStepsOf32767AtMost) {
  Harness h;
  pq401();
  // 50 inches x 1440 = 72000 steps. Two parts would be 36000 each, over the limit, so three equal
  // parts are made.
  plot(50.0, 0.0, 2);  // 72000 steps: three steps of 24000
  EXPECT_NE(despooler.driver.line.text.view().find("24000.00 0.00 D 24000.00 0.00 D 24000.00 0.00 D "), std::string::npos);
  EXPECT_DOUBLE_EQ(despooler.driver.pen.pen_x, 50.0);
}

TEST(PlpsSteps, ArcItemAndPenNumbersAbove15) {
  Harness h;
  pq401();
  h.lines.clear();
  // The radius 500 at resolution 1000 is half an inch, hence 720 steps; the angles go in as
  // radians and come out as degrees.
  pq215(0.0, 0.0, 500.0, 1000.0, 8, 0.0, 3.141592653589793);  // half an inch, 0 to 180 degrees
  EXPECT_EQ(despooler.driver.line.text.view(), "720.00 0.00 180.00 A ");
  // A strokes its own path between gsave and grestore, so an arc adds nothing to the count of
  // pending steps.
  EXPECT_EQ(despooler.driver.vectors.count, 0);
  despooler.driver.line.text.clear();
  struct Case { int pen; int written; };
  for (Case c : {Case{15, 15}, Case{16, 1}, Case{30, 15}, Case{31, 1}, Case{255, 0}}) {
    // Pens above 15 wrap round onto 1 to 15, skipping index 0: 254 % 15 = 14, so pen 255 is
    // written as 15.
    if (c.pen == 255) c.written = (255 - 1) % 15 + 1;
    EXPECT_EQ(PLPS__table_pen(c.pen), c.written) << c.pen;
  }
}

TEST(PlpsSteps, ResolutionZeroDoesNotDivideByZero) {
  Harness h;
  plotfile::Writer w;
  w.header(0).select_pen(1).pen_down().vector(100, 100).arc(0, 1000000, 100, 4).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  // "nan" and "inf" are not numbers in PostScript; an interpreter would look them up as names and
  // stop with an error.
  for (const auto& l : h.lines) {
    EXPECT_EQ(l.find("nan"), std::string::npos) << l;
    EXPECT_EQ(l.find("inf"), std::string::npos) << l;
  }
  const auto body = h.body();
  ASSERT_GE(body.size(), 5u);
  // Lengths become zero, but the angle does not depend on the resolution: 1000000 millionths of a
  // radian are 57.30 degrees.
  EXPECT_EQ(body[4], "1 P 0.00 0.00 D 0.00 0.00 57.30 A stroke showpage");
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlpsSteps, ArcRadiusIsHeldToWhatInterpretersTake) {
  // A radius near 2^31 plot units would make the interpreter refuse the arc
  // (limitcheck) and lose the page; it is written as at most 1000000 units.
  struct Case { std::int32_t radius; const char* item; };
  // At 1000 units to the inch a radius is multiplied by 1.44. 694444 gives 999999.36 and passes
  // just below the limit unchanged; the two extreme integers are held to it and keep their sign.
  for (const Case& c : {Case{500, "720.00 0.00 180.00 A "}, Case{2147483647, "1000000.00 0.00 180.00 A "},
                        Case{-2147483647 - 1, "-1000000.00 0.00 180.00 A "},
                        Case{694444, "999999.36 0.00 180.00 A "}}) {
    Harness h;
    plotfile::Writer w;
    w.header(1000).select_pen(1).pen_up().vector(4000, 4000).arc(0, 3141593, c.radius, 8).end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    const std::string text = h.text();
    EXPECT_NE(text.find(c.item), std::string::npos) << c.radius << ": " << text;
    EXPECT_TRUE(gs_check::renders_clean(text)) << c.radius;
  }
}

// ---- rendering to pixels ------------------------------------------------------------

TEST(PlpsRender, LineFromOneToTwoInchesInksThosePixels) {
  Harness h;
  plotfile::Writer w;
  // Resolution 1000: up to (1, 1) inch, then down to (2, 1).
  w.header(1000).select_pen(7).pen_up().vector(1000, 1000).pen_down().vector(1000, 0).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  gs_check::Image img;
  // At 72 dots per inch a pixel is one point, so the line is expected from column 72 to column
  // 144.
  const auto r = gs_check::render_pgm(h.text(), 72, img);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(r.err.empty()) << r.err;
  ASSERT_GT(img.width, 200);
  ASSERT_GT(img.height, 200);
  const int row = img.height - 72;  // y = 1 inch from the bottom
  // Ink along the line (pen 7 is 0.023 inch wide: 1.7 points), none away from it.
  EXPECT_LT(img.darkest(80, row - 2, 136, row + 2), 128);
  EXPECT_LT(img.darkest(100, row - 2, 100, row + 2), 128);
  EXPECT_EQ(img.darkest(0, 0, img.width - 1, row - 10), 255);
  // The pen-up move from the corner to (1, 1) crosses this area, so white here shows that the move
  // left no ink.
  EXPECT_EQ(img.darkest(0, row + 10, img.width - 1, img.height - 1), 255);
  // Starts six pixels past the end of the line, beyond the round cap, which adds only half the pen
  // width. The check at the left end keeps a similar distance.
  EXPECT_EQ(img.darkest(150, row - 5, img.width - 1, row + 5), 255);
  EXPECT_EQ(img.darkest(0, row - 5, 60, row + 5), 255);
}
