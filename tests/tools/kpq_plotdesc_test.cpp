// The operator tool's drawing descriptions: what they write, and the errors
// that name the line at fault.
#include "tools/kordpq/kpq_plotdesc.h"

#include <gtest/gtest.h>

#include "plot/plotter/plrecords.h"

namespace {

std::vector<unsigned char> make(const std::string& text) {
  std::vector<unsigned char> out;
  std::string error;
  EXPECT_EQ(kpq::plot_from_description(text, out, error), 0) << error;
  return out;
}

TEST(PlotDescription, LineFromOneInchToTwoInches) {
  const auto b = make("resolution 1000\npen 1\nmove 1 1\ndraw 2 1\n");
  ASSERT_GE(b.size(), 1u + plrec::kHeaderBody + 1);
  EXPECT_EQ(b.front(), plrec::kHeader);
  // Resolution travels big-endian at its body offset.
  EXPECT_EQ(b[1 + plrec::kHeaderResolutionOffset] * 256 + b[2 + plrec::kHeaderResolutionOffset], 1000);
  EXPECT_EQ(b.back(), plrec::kEndOfPlot);
  std::size_t i = 1 + plrec::kHeaderBody;
  EXPECT_EQ(b[i++], plrec::kSelectPen);
  EXPECT_EQ(b[i++], 1);
  EXPECT_EQ(b[i++], plrec::kPenUp);
  // (0,0) -> (1000,1000): two 16-bit deltas.
  ASSERT_EQ(b[i++], plrec::vector_code(2, 2));
  EXPECT_EQ(b[i] * 256 + b[i + 1], 1000);
  EXPECT_EQ(b[i + 2] * 256 + b[i + 3], 1000);
  i += 4;
  EXPECT_EQ(b[i++], plrec::kPenDown);
  // (1000,1000) -> (2000,1000): X only.
  ASSERT_EQ(b[i++], plrec::vector_code(2, 0));
  EXPECT_EQ(b[i] * 256 + b[i + 1], 1000);
  i += 2;
  // The open page is closed before the end of the plot.
  EXPECT_EQ(b[i++], plrec::kEndOfFrame);
  EXPECT_EQ(i + 1, b.size());
}

TEST(PlotDescription, AFinalFrameIsNotRepeated) {
  const auto b = make("draw 1 1\nframe\n");
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[b.size() - 2], plrec::kEndOfFrame);
  EXPECT_EQ(std::count(b.begin(), b.end(), plrec::kEndOfFrame), 1);
}

TEST(PlotDescription, EmptyTextIsHeaderAndEnd) {
  const auto b = make("# nothing but a comment\n\n");
  ASSERT_EQ(b.size(), 1u + plrec::kHeaderBody + 1);
  EXPECT_EQ(b.front(), plrec::kHeader);
  EXPECT_EQ(b.back(), plrec::kEndOfPlot);
}

TEST(PlotDescription, FramesArcsAndBanner) {
  const auto b = make("banner user=ann job=bracket\nmove 1 1\narc 0 90 0.5\nframe\ndraw 1 2\n");
  auto has = [&](unsigned char code) { return std::find(b.begin(), b.end(), code) != b.end(); };
  EXPECT_TRUE(has(plrec::kBanner));
  EXPECT_TRUE(has(plrec::kArc));
  EXPECT_TRUE(has(plrec::kEndOfFrame));
}

// ---- errors ----

TEST(PlotDescription, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"pen 1\nwobble 3\n", "line 2: unknown command 'wobble'"},
      {"pen 16\n", "line 1: pen needs a number from 1 to 15"},
      {"move 1\n", "line 1: move needs X and Y in inches"},
      {"draw 1 2\nresolution 300\n", "line 2: resolution must come before the first drawing command"},
      {"resolution 0\n", "line 1: resolution needs a number from 1 to 65535"},
      {"arc 0 90 -1\n", "line 1: arc radius must be above 0 and at most 1000 inches"},
      {"banner colour=red\n", "line 1: unknown banner field 'colour'"},
      {"move 5000 0\n", "line 1: coordinates beyond 1000 inches"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_EQ(kpq::plot_from_description(c.text, out, error), -1) << c.text;
    EXPECT_EQ(error, c.expect) << c.text;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
