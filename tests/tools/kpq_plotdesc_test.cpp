// The operator tool's drawing descriptions: what they write, and the errors
// that name the line at fault.
#include "tools/kordpq/kpq_plotdesc.h"

#include <gtest/gtest.h>

#include "plot/plotter/plrecords.h"
#include "tests/plps/plot_harness.h"

namespace {

// EXPECT is used because a gtest ASSERT needs a function that returns void. A failed description
// is thus recorded here and the caller goes on with the bytes it got, so callers check the size
// before they index.
std::vector<unsigned char> make(const std::string& text) {
  std::vector<unsigned char> out;
  std::string error;
  EXPECT_EQ(kpq::plot_from_description(text, out, error), 0) << error;
  return out;
}

TEST(PlotDescription, LineFromOneInchToTwoInches) {
  const auto b = make("resolution 1000\npen 1\nmove 1 1\ndraw 2 1\n");
  // One header code, its body and the end code are the least a plot can hold. Stopping here keeps
  // the indexing below within the vector.
  ASSERT_GE(b.size(), 1u + plrec::kHeaderBody + 1);
  EXPECT_EQ(b.front(), plrec::kHeader);
  // Resolution travels big-endian at its body offset.
  EXPECT_EQ(b[1 + plrec::kHeaderResolutionOffset] * 256 + b[2 + plrec::kHeaderResolutionOffset], 1000);
  EXPECT_EQ(b.back(), plrec::kEndOfPlot);
  // From here i walks the records in the order they must be written, so each check also fixes a
  // position.
  std::size_t i = 1 + plrec::kHeaderBody;
  EXPECT_EQ(b[i++], plrec::kSelectPen);
  EXPECT_EQ(b[i++], 1);
  EXPECT_EQ(b[i++], plrec::kPenUp);
  // (0,0) -> (1000,1000): two 16-bit deltas.
  ASSERT_EQ(b[i++], plrec::vector_code(2, 2));
  // Reading both deltas leaves i where it is. The high byte comes first: 1000 is 3 * 256 + 232.
  // One inch at resolution 1000 gives this value.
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
  // Only the end code is left at i, so nothing stands between the closed page and the end of the
  // plot.
  EXPECT_EQ(i + 1, b.size());
}

TEST(PlotDescription, AFinalFrameIsNotRepeated) {
  const auto b = make("draw 1 1\nframe\n");
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[b.size() - 2], plrec::kEndOfFrame);
  // The count covers raw bytes, operands included, so coordinates chosen for this text must not
  // produce the same value.
  EXPECT_EQ(std::count(b.begin(), b.end(), plrec::kEndOfFrame), 1);
}

TEST(PlotDescription, EmptyTextIsHeaderAndEnd) {
  const auto b = make("# nothing but a comment\n\n");
  // Comments and blank lines write nothing. No page was opened either, so there is no end of frame
  // to add to the header and the end code.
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


// The pages of a description through the real reader and driver.
std::vector<std::string> rendered(const std::string& text) {
  // The description is turned into plot bytes first, so a failure may come from the writer, the
  // reader or the driver.
  const auto b = make(text);
  plot_harness::Harness h;
  EXPECT_EQ(h.run_bytes(std::vector<std::uint8_t>(b.begin(), b.end())), 0);
  return h.body();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(PlotDescription, DrawingAfterAFrameIsOnTheNextPage) {
  const auto lines = rendered("pen 1\nmove 1 1\ndraw 2 1\nframe\npen 2\nmove 1 1\ndraw 1 3\n");
  std::vector<std::string> pages;
  // A page is taken to be the one output line that holds showpage, and its pen and stroke are
  // looked for in that same line.
  for (const auto& l : lines)
    if (l.find("showpage") != std::string::npos) pages.push_back(l);
  ASSERT_EQ(pages.size(), 2u) << joined(lines);
  // Each page has its own drawing: pen 1 on the first, pen 2 on the second.
  EXPECT_NE(pages[0].find("1 P "), std::string::npos) << joined(lines);
  EXPECT_NE(pages[1].find("2 P "), std::string::npos) << joined(lines);
  EXPECT_NE(pages[1].find(" D stroke"), std::string::npos) << joined(lines);
}

TEST(PlotDescription, ArcAngles) {
  struct Case {
    const char* arc;
    const char* drawn;  // radius, start and end degrees as the driver writes them
  };
  // A radius of 1 inch is drawn as 1440. Angles are brought into one turn, as 400 to 420 becomes
  // 40 to 60, but a full sweep keeps its 360 degrees: 90 to 450 would otherwise start and end at
  // 90 and draw nothing.
  const Case cases[] = {
      {"arc 0 360 1", "1440.00 0.00 360.00 A"},     // a full circle, not an empty arc
      {"arc 90 450 1", "1440.00 90.00 450.00 A"},   // a full circle from 90 degrees
      {"arc 0 -360 1", "1440.00 0.00 360.00 A"},
      {"arc 0 90 1", "1440.00 0.00 90.00 A"},
      {"arc -90 0 1", "1440.00 270.00 0.00 A"},     // counter-clockwise from 270 to 360
      {"arc 400 420 1", "1440.00 40.00 60.00 A"},
  };
  for (const Case& c : cases) {
    const std::string text = joined(rendered(std::string("move 1 1\n") + c.arc + "\n"));
    EXPECT_NE(text.find(c.drawn), std::string::npos) << c.arc << "\n" << text;
  }
}

TEST(PlotDescription, QuotedBannerTexts) {
  // The quotes may enclose just the value or the whole field with its name. Inside them blanks and
  // # are plain text, and a backslash lets a quote stand for itself.
  const auto b = make("banner user=ann message=\"for review # 2\" job=\"say \\\"hi\\\"\" \"drawing=A B\"\n");
  const auto at = std::find(b.begin(), b.end(), plrec::kBanner);
  ASSERT_NE(at, b.end());
  const std::size_t body = static_cast<std::size_t>(at - b.begin()) + 3;  // code and 2-byte length
  ASSERT_GE(b.size(), body + plrec::kBannerBody);
  // Fields have a fixed width, so blanks and NULs at the end are cut off. The set is built with
  // its length because a C string would stop at the NUL. For a field of padding alone the search
  // gives npos, and npos + 1 is 0, so the text is empty.
  auto text = [&](int offset, std::size_t width) {
    std::string s(reinterpret_cast<const char*>(&b[body + offset]), width);
    return s.substr(0, s.find_last_not_of(std::string(" \0", 2)) + 1);
  };
  EXPECT_EQ(text(plrec::banner::kMessage, plrec::banner::kLongText), "for review # 2");
  EXPECT_EQ(text(plrec::banner::kJob, plrec::banner::kLongText), "say \"hi\"");
  EXPECT_EQ(text(plrec::banner::kDrawing, plrec::banner::kLongText), "A B");
  EXPECT_EQ(text(plrec::banner::kUser, plrec::banner::kShortText), "ann");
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
      {"pen 1 2\n", "line 1: pen needs a number from 1 to 15"},
      {"draw 1 2x\n", "line 1: draw needs X and Y in inches"},
      {"banner message=\"open\n", "line 1: a quote is not closed"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_EQ(kpq::plot_from_description(c.text, out, error), -1) << c.text;
    EXPECT_EQ(error, c.expect) << c.text;
    // A good line before the bad one must leave no bytes behind either, as with pen 1 before
    // wobble.
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
