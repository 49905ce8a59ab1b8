// Tests of the plot file reader: byte access, every record kind, pen passes,
// the end-of-plot motion, truncated files, the extent scan and the shaded
// image hand-over.
#include <gtest/gtest.h>

#include <cmath>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfile.h"
#include "tests/plps/gs_check.h"
#include "tests/plps/plot_harness.h"

using plot_harness::Harness;

namespace {

// The page body as one stream of items: the lines after the page set-up,
// joined (items end in a blank, so joining keeps them apart).
std::string items(const Harness& h) {
  const auto body = h.body();
  std::string s;
  bool in_page = false;
  for (const auto& l : body) {
    if (l == "0.0 0.0 moveto") {
      in_page = true;
      continue;
    }
    // Page set-up lines of later pages are not items.
    if (l == "1 setlinecap" || l == "2 setlinejoin" || l == ".05 .05 scale") continue;
    if (in_page) s += l;
  }
  return s;
}

// Pen numbers of the "N P " items, in order.
std::vector<int> pens_written(const std::string& stream) {
  std::vector<int> pens;
  std::size_t pos = 0;
  while ((pos = stream.find(" P ", pos)) != std::string::npos) {
    std::size_t start = pos;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(stream[start - 1]))) --start;
    if (start < pos) pens.push_back(std::stoi(stream.substr(start, pos - start)));
    pos += 3;
  }
  return pens;
}

}  // namespace

// ---- byte access ---------------------------------------------------------------

TEST(PlfileBytes, BlocksPositionsAndTheEnd) {
  Harness h;
  std::vector<std::uint8_t> bytes(700);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(h.open(bytes));
  plfd_reset();
  int b = 0;
  for (int i = 0; i < 511; ++i) plfrdq(b);
  int blk = -1, idx = -1;
  plfrsv(blk, idx);
  EXPECT_EQ(blk, 0);
  EXPECT_EQ(idx, 511);
  plfrdq(b);
  EXPECT_EQ(b, (511 * 7) & 0xFF);
  plfrsv(blk, idx);
  EXPECT_EQ(blk, 1);
  EXPECT_EQ(idx, 0);
  plfrdq(b);
  EXPECT_EQ(b, (512 * 7) & 0xFF);
  // Back into block 0 and forward again.
  plfrmv(0, 10);
  plfrdq(b);
  EXPECT_EQ(b, 70);
  plfrmv(1, 187);
  plfrdq(b);
  EXPECT_EQ(b, (699 * 7) & 0xFF);
  EXPECT_FALSE(despooler.reader.block.ended);
  // Past the end of the file: -1, never the stale bytes of block 0.
  plfrdq(b);
  EXPECT_EQ(b, -1);
  EXPECT_TRUE(despooler.reader.block.ended);
  for (int i = 0; i < 600; ++i) plfrdq(b);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(PLOT__next_byte(), 0);
  // A position that can be read again clears the mark.
  plfrmv(0, 1);
  plfrdq(b);
  EXPECT_EQ(b, 7);
  EXPECT_FALSE(despooler.reader.block.ended);
}

TEST(PlfileBytes, LongFileReadAheadBackwardsAndAnotherFileOnTheChannel) {
  // Longer than two read-ahead windows; every block has bytes of its own.
  Harness h;
  const auto pattern = [](std::size_t i, int salt) {
    return static_cast<std::uint8_t>(i * 7 + (i >> 9) * 13 + static_cast<std::size_t>(salt));
  };
  std::vector<std::uint8_t> bytes(300 * 512 + 100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern(i, 0);
  ASSERT_TRUE(h.open(bytes));
  plfd_reset();
  int b = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    plfrdq(b);
    ASSERT_EQ(b, bytes[i]) << "byte " << i;
  }
  plfrdq(b);
  EXPECT_EQ(b, -1);
  // Back to a block far behind, then forward across the edge of a window.
  plfrmv(3, 5);
  plfrdq(b);
  EXPECT_EQ(b, bytes[3 * 512 + 5]);
  plfrmv(127, 510);
  for (std::size_t i = 127 * 512 + 510; i < 128 * 512 + 3; ++i) {
    plfrdq(b);
    ASSERT_EQ(b, bytes[i]) << "byte " << i;
  }
  plfrmv(300, 99);
  plfrdq(b);
  EXPECT_EQ(b, bytes.back());
  // Another file under the channel: its own bytes, never the ones read ahead.
  std::vector<std::uint8_t> other(1000);
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = pattern(i, 1);
  ASSERT_TRUE(h.open(other));
  plfd_reset();
  for (std::size_t i = 0; i < other.size(); ++i) {
    plfrdq(b);
    ASSERT_EQ(b, other[i]) << "byte " << i;
  }
  plfrdq(b);
  EXPECT_EQ(b, -1);
}

// ---- records --------------------------------------------------------------------

TEST(PlfileRecords, VectorSizesAndSignedDeltas) {
  struct Case {
    std::vector<std::uint8_t> record;  // after "pen down"
    int x, y;                          // deltas in plot units
  };
  const std::vector<Case> cases = {
      {{16}, 0, 0},                                // code 16: no bytes, a zero move
      {{31, 0x05, 0xFB}, 5, -5},                   // sizes 3 and 3: one byte each
      {{16 + 8, 0xFF, 0x38}, -200, 0},             // X size 2: 0xFF38 = -200
      {{16 + 4, 0x80}, -128, 0},                   // X size 1: 0x80 = -128
      {{16 + 2, 0x01, 0x00}, 0, 256},              // Y size 2
      {{16 + 12 + 1, 0x7F, 0x81}, 127, -127},      // sizes 3 and 1
      {{16 + 10, 0x80, 0x01, 0x7F, 0xFF}, -32767, 32767},
  };
  for (const Case& c : cases) {
    Harness h;
    plotfile::Writer w;  // 1440 units per inch: one unit is one step
    w.header(1440).select_pen(1).pen_down().raw(c.record).end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    EXPECT_DOUBLE_EQ(despooler.reader.run.x, c.x / 1440.0) << int(c.record[0]);
    EXPECT_DOUBLE_EQ(despooler.reader.run.y, c.y / 1440.0) << int(c.record[0]);
    const std::string want = "1 P " + PLPS__fmt(c.x, 2) + " " + PLPS__fmt(c.y, 2) + " D stroke showpagegrestore";
    EXPECT_EQ(items(h), want);
    EXPECT_TRUE(gs_check::renders_clean(h.text())) << int(c.record[0]);
  }
}

TEST(PlfileRecords, SkippedRecordsAndUnknownCodes) {
  Harness h;
  plotfile::BannerSpec quiet;
  quiet.print = 0;
  plotfile::Writer w;
  w.header(1000).select_pen(1).no_op().reserved_block().banner(quiet).pen_down().vector(1000, 0);
  w.byte(6).vector(0, 1000).end_of_plot();  // code 6 has no meaning: the plot ends there
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(items(h), "1 P 1440.00 0.00 D -1440.00 0.00 U grestore");
  EXPECT_TRUE(gs_check::renders_clean(h.text() + "showpage\n"));
}

TEST(PlfileRecords, HeaderAfterEndOfFrameMakesANewPageButNoSecondStart) {
  Harness h;
  plotfile::Writer w;
  w.header(1000).select_pen(1).pen_down().vector(100, 0).end_of_frame();
  w.header(1000).select_pen(1).vector(0, 100).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(h.count("%!PS-Adobe-2.0"), 1);
  EXPECT_EQ(h.count("1 setlinecap"), 2);
  EXPECT_EQ(h.count("1 P 144.00 0.00 D stroke showpage"), 1);
  EXPECT_EQ(h.count("1 P 0.00 144.00 D stroke showpage"), 1);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlfileRecords, SecondHeaderOnTheFirstPageMakesNoSecondStart) {
  Harness h;
  plotfile::Writer w;
  w.header(1000).select_pen(1).pen_down().vector(100, 0).header(1000).vector(100, 0).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(h.count("%!PS-Adobe-2.0"), 1);
  EXPECT_EQ(h.count("%%EndProlog"), 1);
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlfileRecords, NothingBeforeThePrologAfterAnUnclosedPage) {
  // The first job ends without an end of frame, so its page stays open; the
  // next job's vector and arc before its plot header must not be written in
  // front of its prolog.
  Harness h;
  plotfile::Writer unclosed;
  unclosed.header(1000).select_pen(1).pen_down().vector(100, 0).end_of_plot();
  ASSERT_EQ(h.run(unclosed), 0);
  plotfile::Writer next;
  next.pen_down().vector(100, 0).arc(0, 1000000, 100, 4).header(1000).select_pen(1).vector(100, 0);
  next.end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(next), 0);
  ASSERT_FALSE(h.lines.empty());
  EXPECT_EQ(h.lines[0], "%!PS-Adobe-2.0");
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlfileRecords, RecordsBeforeTheFirstHeader) {
  struct Case {
    const char* name;
    std::function<void(plotfile::Writer&)> before;  // records before the plot header
    const char* want;                                // the page's items
  };
  plotfile::BannerSpec b;
  b.items = {2, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  b.job = "early";
  const std::vector<Case> cases = {
      {"pen", [](plotfile::Writer& w) { w.select_pen(3); }, "3 P 144.00 0.00 D stroke showpagegrestore"},
      {"pen level 2", [](plotfile::Writer& w) { w.select_pen(24); }, "3 P 144.00 0.00 D stroke showpagegrestore"},
      {"banner", [&](plotfile::Writer& w) { w.banner(b); }, "1 P 144.00 0.00 D stroke showpagegrestore"},
      // A vector before the plot start does not choose the pen: its selection
      // is still written on the page.
      {"vector", [](plotfile::Writer& w) { w.select_pen(2).pen_down().vector(50, 0); },
       "2 P 144.00 0.00 D stroke showpagegrestore"},
  };
  for (const Case& c : cases) {
    Harness h;
    if (std::string(c.name) == "pen level 2") despooler.queue.level = 2;
    plotfile::Writer w;
    c.before(w);
    w.header(1000).pen_down().vector(100, 0).end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0) << c.name;
    ASSERT_FALSE(h.lines.empty());
    EXPECT_EQ(h.lines[0], "%!PS-Adobe-2.0") << c.name;
    EXPECT_EQ(h.count("%!PS-Adobe-2.0"), 1) << c.name;
    EXPECT_EQ(items(h), c.want) << c.name;
    EXPECT_TRUE(gs_check::renders_clean(h.text())) << c.name;
  }
}

TEST(PlfileRecords, ArcAroundTheCurrentPoint) {
  // At every level the arc is drawn around the position of the plot, in its pen.
  for (int level : {0, 1, 2, 3}) {
    Harness h;
    despooler.queue.level = level;
    plotfile::Writer w;
    w.header(1000).select_pen(1).pen_up().vector(1000, 1000).pen_down();
    w.arc(0, 1570796, 500, 16).end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    // Level 2 moves to the position when the pass pen is chosen.
    const std::string move = level == 2 ? "0.00 0.00 U " : "";
    EXPECT_EQ(items(h), "1 P " + move + "1440.00 1440.00 U 720.00 0.00 90.00 A stroke showpagegrestore") << level;
    EXPECT_DOUBLE_EQ(despooler.reader.run.x, 1.0);  // the arc does not move the position
    EXPECT_TRUE(gs_check::renders_clean(h.text()));
  }
  // With stroke sorting, strokes before the arc are written before it.
  Harness h;
  despooler.queue.level = 1;
  plotfile::Writer w;
  w.header(1000).select_pen(2).pen_down().vector(1000, 0).arc(0, 3141593, 500, 16).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(items(h), "2 P 0.00 0.00 U 1440.00 0.00 D 0.00 0.00 U 720.00 0.00 180.00 A stroke showpagegrestore");
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

TEST(PlfileRecords, CustomPaletteWithWrongPenCountStops) {
  Harness h;
  std::vector<plotfile::PenSpec> pens(15);
  plotfile::Writer w;
  w.palette_raw(15, 1, 13, pens).header(1000).end_of_plot();
  EXPECT_EQ(h.run(w), -3);
  EXPECT_EQ(PLOT__ask_plot_mode(), kPlotModeStandard);
  EXPECT_TRUE(h.body().size() <= 1u);  // nothing but the final flush
}

// ---- optimisation levels -----------------------------------------------------------

TEST(PlfilePasses, PensAreDrawnInPasses) {
  struct Case {
    int level;
    std::vector<int> file_pens;  // pens selected in file order, each followed by a vector
    std::vector<int> want;       // pen items written, in order
  };
  const std::vector<Case> cases = {
      {2, {3, 1, 2}, {3, 1, 2}},
      {3, {3, 1, 2}, {3, 1, 2}},
      {2, {16, 9}, {2, 1}},        // pens above 8 are divided by 8
      {2, {200, 1}, {8, 1}},       // still above 8 after the division: pass 8
      {2, {2, 1, 2, 1}, {2, 1}},   // a pen drawn in one pass only
      {0, {3, 1, 2}, {3, 1, 2}},
      {7, {3, 1, 2}, {3, 1, 2}},   // a level outside 0 to 3 plots as level 0
      {0, {16, 31, 17}, {1, 2}},   // above 15: folded into the tables' 1..15 (16 and 31 are 1)
  };
  for (const Case& c : cases) {
    Harness h;
    despooler.queue.level = c.level;
    plotfile::Writer w;
    w.header(1000).pen_down();
    int i = 0;
    for (int p : c.file_pens) w.select_pen(p).vector(++i * 10, 5);
    w.end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    const std::string s = items(h);
    std::vector<int> got = pens_written(s);
    EXPECT_EQ(got, c.want) << "level " << c.level << ": " << s;
    EXPECT_EQ(h.count("%!PS-Adobe-2.0"), 1);
    EXPECT_TRUE(gs_check::renders_clean(h.text())) << c.level;
  }
}

TEST(PlfilePasses, PassResumesAtThePensFirstSelection) {
  Harness h;
  despooler.queue.level = 2;
  plotfile::Writer w;
  w.header(1000).select_pen(3).pen_down().vector(100, 0).select_pen(1).vector(0, 100).select_pen(2).vector(-100, 0);
  w.end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  EXPECT_EQ(items(h),
            "3 P 0.00 0.00 U 144.00 0.00 D S 1 P 0.00 0.00 U 0.00 144.00 D S 2 P 0.00 0.00 U -144.00 0.00 D "
            "0.00 -144.00 U grestore");
  EXPECT_TRUE(gs_check::renders_clean(h.text() + "showpage\n"));
}

TEST(PlfilePasses, StrokeSortingJoinsStrokesOfOnePen) {
  Harness h;
  despooler.queue.level = 1;
  plotfile::Writer w;
  // Pen 1: A-B, pen 2 elsewhere, pen 1: B-C; sorted output draws A-B-C in one go.
  w.header(1000).select_pen(1).pen_up().vector(1000, 0).pen_down().vector(1000, 0);
  w.select_pen(2).pen_up().vector(0, 1000).pen_down().vector(500, 0);
  w.select_pen(1).pen_up().vector(-500, -1000).pen_down().vector(0, 1000).end_of_frame().end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  const std::string s = items(h);
  EXPECT_EQ(pens_written(s), (std::vector<int>{1, 2}));
  EXPECT_NE(s.find("1 P 1440.00 0.00 U 1440.00 0.00 D 0.00 1440.00 D "), std::string::npos) << s;
  EXPECT_TRUE(gs_check::renders_clean(h.text()));
}

// ---- end of the plot ------------------------------------------------------------------

TEST(PlfileEnd, MotionForEveryDistanceBetweenPlots) {
  struct Case { int distance; bool frame; const char* want; };
  const std::vector<Case> cases = {
      {5, false, "1 P 1440.00 0.00 D 7200.00 0.00 U grestore"},
      {0, false, "1 P 1440.00 0.00 D 0.00 0.00 U grestore"},
      {-1, false, "1 P 1440.00 0.00 D 1440.00 0.00 U 0.00 14.00 D grestore"},
      {254, false, "1 P 1440.00 0.00 D -1440.00 0.00 U grestore"},
      {255, false, "1 P 1440.00 0.00 D -1440.00 0.00 U grestore"},
      {5, true, "1 P 1440.00 0.00 D stroke showpagegrestore"},  // page closed: only grestore
  };
  for (const Case& c : cases) {
    Harness h;
    despooler.queue.idxbet = c.distance;
    despooler.queue.dxbet = c.distance;
    plotfile::Writer w;
    w.header(1000).select_pen(1).pen_down().vector(1000, 0);
    if (c.frame) w.end_of_frame();
    w.end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    EXPECT_EQ(items(h), c.want) << c.distance;
    EXPECT_EQ(h.lines.back(), "");
    EXPECT_TRUE(gs_check::renders_clean(h.text() + "showpage\n")) << c.distance;
  }
}

TEST(PlfileEnd, MaximumXCountsMovesOfEveryPen) {
  Harness h;
  despooler.queue.idxbet = 2;
  plotfile::Writer w;
  w.header(1000).select_pen(1).pen_up().vector(3000, 0).vector(-2000, 0).end_of_plot();
  ASSERT_EQ(h.run(w), 0);
  // Largest x reached was 3; the end motion goes to 3 + 2 = 5 from x = 1.
  EXPECT_NE(items(h).find("5760.00 0.00 U grestore"), std::string::npos) << items(h);
  EXPECT_TRUE(gs_check::renders_clean(h.text() + "showpage\n"));
}

// ---- truncated files ----------------------------------------------------------------

TEST(PlfileTruncated, EndsThePlotWithoutStaleBytes) {
  struct Case { const char* name; std::size_t keep; };
  plotfile::Writer full;
  full.header(1000).select_pen(1).pen_down();
  for (int i = 0; i < 400; ++i) full.vector(10, 0);  // 2 bytes each: past the first block
  plotfile::BannerSpec b;
  full.banner(b).end_of_frame().end_of_plot();
  const std::size_t header_len = 1 + 12 + 2 + 1;
  for (const Case& c : {Case{"in block 1", 600}, Case{"at block end", 512}, Case{"in the banner", 900},
                        Case{"mid header", 7}}) {
    for (int level : {0, 1, 2, 3}) {
      Harness h;
      despooler.queue.level = level;
      std::vector<std::uint8_t> bytes(full.data().begin(), full.data().begin() + static_cast<std::ptrdiff_t>(c.keep));
      ASSERT_EQ(h.run_bytes(bytes), 0) << c.name;
      // Every vector of the file is drawn once: none replayed from an old buffer.
      const std::string s = items(h);
      std::size_t steps = 0;
      for (std::size_t p = 0; (p = s.find(" D ", p)) != std::string::npos; p += 3) ++steps;
      const std::size_t vectors = c.keep > header_len ? std::min<std::size_t>((c.keep - header_len) / 2, 400) : 0;
      if (level == 1 || level == 3) {
        EXPECT_LE(steps, vectors) << c.name;  // joined into polylines
      } else {
        EXPECT_EQ(steps, vectors) << c.name << " level " << level;
      }
      if (c.keep > 13) {
        EXPECT_NE(s.find("grestore"), std::string::npos) << c.name;
        EXPECT_TRUE(gs_check::renders_clean(h.text() + "showpage\n")) << c.name;
      }
    }
  }
}

// ---- extent scan -----------------------------------------------------------------------

TEST(PlfileScan, ExtentsOfVectorsAndArcs) {
  struct Case {
    std::function<void(plotfile::Writer&)> body;
    double min_x, min_y, max_x, max_y;
  };
  const std::vector<Case> cases = {
      {[](plotfile::Writer& w) { w.vector(1000, 500).vector(-3000, 1000); }, -2, 0.5, 1, 1.5},
      // Segment count 0: the start point only (radius 1 at angle 0 from (0, 0)).
      {[](plotfile::Writer& w) { w.arc(0, 3141593, 1000, 0); }, 1, 0, 1, 0},
      // Two segments: start, middle (90 degrees) and end (180 degrees).
      {[](plotfile::Writer& w) { w.arc(0, 3141593, 1000, 2); }, -1, 0, 1, 1},
      // Banner, palette and reserved records are skipped; end of frame ends the scan.
      {[](plotfile::Writer& w) {
         std::array<plotfile::PenSpec, 16> pens{};
         w.banner(plotfile::BannerSpec{}).palette(1, pens).reserved_block().select_pen(3).vector(100, 100);
         w.end_of_frame().vector(5000, 5000);
       },
       0.1, 0.1, 0.1, 0.1},
  };
  for (const Case& c : cases) {
    Harness h;
    plotfile::Writer w;
    w.header(1000);
    c.body(w);
    w.end_of_plot();
    ASSERT_TRUE(h.open(w.data()));
    plfd_reset();
    plfrmv(0, 13);  // just after the header, as at a page set-up
    despooler.reader.resolution = 1000;
    int passes = 0;
    pq222(passes);
    EXPECT_EQ(passes, 1);
    EXPECT_NEAR(despooler.reader.extent.min_x, c.min_x, 1e-6);
    EXPECT_NEAR(despooler.reader.extent.min_y, c.min_y, 1e-6);
    EXPECT_NEAR(despooler.reader.extent.max_x, c.max_x, 1e-6);
    EXPECT_NEAR(despooler.reader.extent.max_y, c.max_y, 1e-6);
    int blk = -1, idx = -1;
    plfrsv(blk, idx);
    EXPECT_EQ(blk, 0);
    EXPECT_EQ(idx, 13);  // the reader is back where it was
  }
}

TEST(PlfileScan, HugeSegmentCountIsBounded) {
  Harness h;
  plotfile::Writer w;
  w.header(1000).arc(0, 6283185, 1000, 2000000000).end_of_plot();
  ASSERT_TRUE(h.open(w.data()));
  plfd_reset();
  plfrmv(0, 13);
  despooler.reader.resolution = 1000;
  int passes = 0;
  pq222(passes);  // returns quickly: at most 10000 points
  EXPECT_NEAR(despooler.reader.extent.max_x, 1.0, 1e-6);
  EXPECT_NEAR(despooler.reader.extent.min_x, -1.0, 1e-6);
}

// ---- shaded image hand-over --------------------------------------------------------------

TEST(PlfileShaded, TypeLetterAndResolutionFromTheSwitches) {
  struct Case { bool binary, rgb, uncompressed; char want; };
  for (const Case& c : {Case{false, false, false, 's'}, Case{false, false, true, 'S'}, Case{false, true, false, 'r'},
                        Case{false, true, true, 'R'}, Case{true, false, false, 'b'}, Case{true, false, true, 'B'},
                        Case{true, true, false, 'u'}, Case{true, true, true, 'U'}}) {
    despooler.driver.switches = PlswRecord{};
    despooler.driver.switches.binary = c.binary;
    despooler.driver.switches.rgb = c.rgb;
    despooler.driver.switches.uncompressed = c.uncompressed;
    EXPECT_EQ(PLOT__shaded_type_letter(), c.want);
  }
  struct Res { int sw; int dpi; };
  for (const Res& r : {Res{-1, 300}, Res{0, 75}, Res{5, 300}, Res{7, 406}, Res{9, 1000}, Res{10, 10}, Res{300, 300}}) {
    despooler.driver.switches.resolution = r.sw;
    EXPECT_EQ(PLOT__shaded_resolution(), r.dpi) << r.sw;
  }
}

TEST(PlfileShaded, ShadedJobEndsRightAfterItsRecord) {
  Harness h;
  plotfile::Writer w;
  // Shaded image record: 19 bytes, then an image stream the renderer refuses
  // (it reads nothing past the end of the file).
  w.byte(plrec::kShadedImage).byte(0).u16(2).u16(0).u16(1).u16(15000).u16(0).u16(2).u16(0).u16(0).u16(0);
  w.header(1000).select_pen(1).pen_down().vector(100, 0).end_of_plot();
  ASSERT_EQ(w.data().size(), 1u + 19u + 13u + 2u + 1u + 2u + 1u);
  EXPECT_EQ(h.run(w), 0);
  EXPECT_TRUE(despooler.output.state.shaded);
  EXPECT_EQ(h.count("grestore"), 0);
  EXPECT_EQ(h.count("%!PS-Adobe-2.0"), 0);  // nothing after the record is read as vectors
}

// ---- the go-on check ---------------------------------------------------------------------

namespace {
std::vector<int> g_answers;  // answers of the go-on checks still to come (then 0)
int g_checks = 0;
int scripted_answer() {
  ++g_checks;
  if (g_answers.empty()) return 0;
  const int a = g_answers.front();
  g_answers.erase(g_answers.begin());
  return a;
}

// A plot of 60 records: the check comes before the 50th.
plotfile::Writer long_plot() {
  plotfile::Writer w;
  w.header(1000).select_pen(1).pen_down();
  for (int i = 0; i < 56; ++i) w.vector(10, 0);
  w.end_of_plot();
  return w;
}

struct ScriptedCheck {
  explicit ScriptedCheck(std::vector<int> answers) {
    g_answers = std::move(answers);
    g_checks = 0;
    despooler.attach.test_answer = scripted_answer;
  }
  ~ScriptedCheck() { despooler.attach.test_answer = nullptr; }
};
}  // namespace

TEST(PlfileAbort, RestartAbandonAndGoOn) {
  struct Case {
    std::vector<int> answers;
    int distance;
    int level;
    int prologs;       // plot starts written
    int checks;        // go-on checks made
    bool end_motion;   // the last plot's pen returns to (0, 0) before "grestore"
  };
  const std::vector<Case> cases = {
      {{0}, 254, 0, 1, 1, true},
      {{1}, 254, 0, 1, 1, true},
      {{2}, 254, 0, 2, 2, true},     // restart: the whole plot again
      {{2, 2}, 254, 0, 3, 3, true},
      {{3}, 254, 0, 1, 1, true},     // abandoned: the end motion still closes the plot
      {{4}, 255, 0, 1, 1, false},    // distance above 254: no end motion, still "grestore"
      {{3}, 254, 1, 1, 1, true},     // sorted strokes are dropped
  };
  for (const Case& c : cases) {
    Harness h;
    ScriptedCheck check(c.answers);
    despooler.queue.idxbet = c.distance;
    despooler.queue.level = c.level;
    ASSERT_EQ(h.run(long_plot()), 0);
    EXPECT_EQ(h.count("%!PS-Adobe-2.0"), c.prologs) << c.answers[0];
    EXPECT_EQ(g_checks, c.checks) << c.answers[0];
    const std::string s = items(h);
    EXPECT_TRUE(s.ends_with("grestore")) << s;
    if (c.level == 1) {
      EXPECT_EQ(s.find(" D "), std::string::npos) << s;
    }
    EXPECT_EQ(s.find(" U grestore") != std::string::npos, c.end_motion) << s;
    EXPECT_TRUE(gs_check::renders_clean(h.text() + "showpage\n"));
  }
}

TEST(PlfilePasses, EveryPageGetsAllItsPasses) {
  // Two pages with two pens each: every pen's vectors are drawn on their own
  // page, each page is closed once.
  for (int level : {2, 3}) {
    Harness h;
    despooler.queue.level = level;
    plotfile::Writer w;
    w.header(1000).select_pen(1).pen_down().vector(100, 0).select_pen(2).vector(0, 100).end_of_frame();
    w.header(1000).select_pen(2).pen_down().vector(200, 0).select_pen(1).vector(0, 200).end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    const std::string s = items(h);
    EXPECT_EQ(pens_written(s), (std::vector<int>{1, 2, 2, 1})) << s;
    std::size_t pages = 0;
    for (std::size_t p = 0; (p = s.find("showpage", p)) != std::string::npos; ++p) ++pages;
    EXPECT_EQ(pages, 2u) << s;
    for (const char* step : {"144.00 0.00 D", "0.00 144.00 D", "288.00 0.00 D", "0.00 288.00 D"})
      EXPECT_NE(s.find(step), std::string::npos) << step << " in " << s;
    EXPECT_TRUE(gs_check::renders_clean(h.text()));
  }
}

TEST(PlfilePasses, FirstStrokeOfANewPageStartsAtTheCurrentPoint) {
  // Page 1 ends in pen 2's pass with the reader past a vector of pen 1 that
  // was not drawn in it; page 2's first stroke starts where the reader is,
  // (2, 1) inches, not where the last drawn stroke ended.
  for (int level : {2, 3}) {
    Harness h;
    despooler.queue.level = level;
    plotfile::Writer w;
    w.header(1000).select_pen(1).pen_down().vector(1000, 0).select_pen(2).vector(0, 1000).select_pen(1).vector(1000, 0);
    w.end_of_frame().header(1000).vector(0, 1000).end_of_frame().end_of_plot();
    ASSERT_EQ(h.run(w), 0);
    const auto body = h.body();
    std::vector<std::string> pages;
    for (const auto& l : body)
      if (l.find("showpage") != std::string::npos) pages.push_back(l);
    ASSERT_EQ(pages.size(), 2u) << level;
    EXPECT_EQ(pages[1], "1 P 1440.00 0.00 U 0.00 1440.00 D stroke showpage") << level;
  }
}
