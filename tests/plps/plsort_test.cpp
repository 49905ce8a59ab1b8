// Tests of stroke sorting: joining strokes into polylines, pens, choosing
// the nearest polyline, the point limit and the flush order.
#include <gtest/gtest.h>

#include "plot/plotter/despooler.h"
#include "plot/plps/plsort.h"
#include "tests/plps/plot_harness.h"

using plot_harness::Harness;

namespace {

// A page open at one step per inch, so positions read as steps; sorter set up.
struct Sorter : Harness {
  Sorter() {
    ps_begin_run(1, 1.0);
    despooler.driver.page.started = 1;  // after the prolog
    pq401();
    lines.clear();
    pqsort_init();
    pqsort_pen(1);
  }
  void stroke(double x0, double y0, double x1, double y1) {
    pq221(x0, y0, 3);
    pq221(x1, y1, 2);
  }
  // Everything written since set-up, as one item stream.
  std::string out() {
    std::string s;
    for (const auto& l : lines) s += l;
    return s.append(despooler.driver.line.text.view());
  }
};

}  // namespace

TEST(Plsort, StrokesThatMeetBecomeOnePolyline) {
  Sorter s;
  s.stroke(0, 0, 1, 0);  // A-B
  s.stroke(1, 0, 1, 1);  // B-C continues it
  EXPECT_EQ(despooler.driver.sorter.buf[1].n, 3);
  pqsort_flush();
  EXPECT_EQ(s.out(), "1 P 0.00 0.00 U 1.00 0.00 D 0.00 1.00 D ");
}

TEST(Plsort, AnotherPenStartsANewPolyline) {
  Sorter s;
  s.stroke(0, 0, 1, 0);
  pqsort_pen(2);
  s.stroke(1, 0, 1, 1);
  pqsort_flush();
  EXPECT_EQ(s.out(), "1 P 0.00 0.00 U 1.00 0.00 D S 2 P 0.00 0.00 U 0.00 1.00 D ");
}

TEST(Plsort, NearestBufferIsWrittenFirstAndReceivesTheNewStroke) {
  Sorter s;
  // Ten disjoint strokes; the one whose end lies at (1, 1) is nearest to the
  // last written point (0, 0), so it goes out first, reversed.
  int nearest = 0;
  for (int k = 0; k < kSortBuffers; ++k) {
    if (k == 4) {
      s.stroke(50, 50, 1, 1);
      nearest = despooler.driver.sorter.current;
    } else {
      s.stroke(100 + 10 * k, 30, 100 + 10 * k, 40);
    }
  }
  for (int b = 1; b <= kSortBuffers; ++b) EXPECT_EQ(despooler.driver.sorter.buf[static_cast<std::size_t>(b)].n, 2) << b;
  EXPECT_EQ(s.out(), "");
  s.stroke(500, 500, 501, 500);
  EXPECT_EQ(s.out(), "1 P 1.00 1.00 U 49.00 49.00 D ");
  EXPECT_EQ(despooler.driver.sorter.current, nearest);
  EXPECT_EQ(despooler.driver.sorter.buf[static_cast<std::size_t>(nearest)].n, 2);
  EXPECT_DOUBLE_EQ(despooler.driver.sorter.buf[static_cast<std::size_t>(nearest)].x[0], 500);
  EXPECT_DOUBLE_EQ(despooler.driver.sorter.last_x, 50);
}

TEST(Plsort, PolylineHoldsFiftyPoints) {
  Sorter s;
  pq221(0, 0, 3);
  for (int i = 1; i <= 50; ++i) pq221(i, 0, 2);
  // Start point and 49 strokes fill the first buffer; the 50th stroke starts
  // a new polyline from the 50th point.
  EXPECT_EQ(despooler.driver.sorter.buf[1].n, kSortPoints);
  const SortBuffer& next = despooler.driver.sorter.buf[static_cast<std::size_t>(despooler.driver.sorter.current)];
  EXPECT_NE(despooler.driver.sorter.current, 1);
  EXPECT_EQ(next.n, 2);
  EXPECT_DOUBLE_EQ(next.x[0], 49);
  EXPECT_DOUBLE_EQ(next.x[1], 50);
  pqsort_flush();
  std::size_t steps = 0;
  const std::string out = s.out();
  for (std::size_t p = 0; (p = out.find(" D ", p)) != std::string::npos; p += 3) ++steps;
  EXPECT_EQ(steps, 50u);
}

TEST(Plsort, FlushGoesNearestFirstFromEachEnd) {
  Sorter s;
  s.stroke(10, 0, 20, 0);  // written second, from its start (10 is nearer to 5 than 20)
  s.stroke(5, 0, 1, 0);    // nearest to (0, 0) by its end: written first, reversed, ends at (5, 0)
  s.stroke(40, 0, 21, 0);  // from (20, 0) its end (21) is nearest: reversed
  pqsort_flush();
  EXPECT_EQ(s.out(),
            "1 P 1.00 0.00 U 4.00 0.00 D 5.00 0.00 U 10.00 0.00 D 1.00 0.00 U 19.00 0.00 D ");
  int choice = -1, dir = 0;
  pq231(choice, dir);
  EXPECT_EQ(choice, 0);
}

TEST(Plsort, StrokeRightAfterAFlushStartsAtThePen) {
  // A flush at the end of a page empties the current buffer; a stroke drawn
  // next starts where the pen is, not at the origin, and is not lost.
  Sorter s;
  s.stroke(3, 3, 4, 3);
  pqsort_flush();
  s.lines.clear();
  despooler.driver.line.text.clear();
  pq221(4, 5, 2);
  pqsort_flush();
  EXPECT_EQ(s.out(), "0.00 0.00 U 0.00 2.00 D ");
}
