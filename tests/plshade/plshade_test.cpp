// Tests of the shaded image frame: arguments and errors, the stream header,
// both run codings, scaling, row counts, truncated streams and memory.
#include "plot/plshade/plshade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "tests/plshade/shade_test_util.h"
#include "tools/plotfile/shade_writer.h"

using plotfile::ShadeHeaderSpec;
using plotfile::ShadeStream;
using shadetest::ShadeIO;

namespace {

// Wraps the text of a code in the form the message callback receives: a newline, two spaces, the
// text, a newline. Tests built on this check only that the right code was reported; the wording
// itself is pinned by the ErrorTexts table.
std::string msg(int code) { return std::string("\n  ") + PLSH_error_text(code) + "\n"; }

// A flat image of one colour.
std::vector<std::uint8_t> flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Pixels are laid down row after row as r, g, b triples, so the result has 3 * w * h bytes and
  // is empty if either side is 0.
  std::vector<std::uint8_t> v;
  for (int i = 0; i < w * h; ++i) v.insert(v.end(), {r, g, b});
  return v;
}

class FrameTest : public ::testing::Test {
 protected:
  // The installed callbacks hold a pointer to io, so io has to live as long as rendering can
  // happen. Its destructor calls PLSH_reset_io, which ends the use of these callbacks before the
  // next test installs its own.
  void SetUp() override { io.install(); }
  ShadeIO io;
};

TEST_F(FrameTest, ScaleFromOneSizeKeepsAspect) {
  ShadeHeaderSpec h;
  h.width = 400;
  h.height = 300;
  io.input = plotfile::shade_stream(h, flat(400, 300, 255, 255, 255));
  // Only the width is given, 4.0 with a height of 0, so the height follows the scale of the width:
  // 4.0 * 300 dots / 400 pixels = 3.0 both ways.
  ASSERT_EQ(plshade('s', 0, 4.0, 0.0, 2, 0, 0.0, 0), 0);
  EXPECT_EQ(despooler.shaded.values.pl_res, 300);
  EXPECT_DOUBLE_EQ(despooler.shaded.values.h_scale, 3.0);
  EXPECT_DOUBLE_EQ(despooler.shaded.values.v_scale, 3.0);
  // 300 rows * 3.0 = 900 device rows.
  EXPECT_EQ(despooler.shaded.values.b_lmt, 900);
  // r_lmt is the index of the last byte of a device row, not a count: 1200 dots / 8 = 150 bytes,
  // numbered 0 to 149.
  EXPECT_EQ(despooler.shaded.values.r_lmt, 149);
  EXPECT_DOUBLE_EQ(despooler.shaded.image.size_h * despooler.shaded.values.pl_res, 1200.0);
  EXPECT_DOUBLE_EQ(despooler.shaded.image.size_v * despooler.shaded.values.pl_res, 900.0);
  EXPECT_EQ(io.pos, io.input.size());  // the whole stream, nothing beyond
  EXPECT_TRUE(io.messages.empty());
  EXPECT_EQ(PLSH_memory_in_use(), 0u);
}

TEST_F(FrameTest, ResolutionArgumentReplacesDriverDefault) {
  ShadeHeaderSpec h;
  h.width = 400;
  h.height = 300;
  io.input = plotfile::shade_stream(h, flat(400, 300, 0, 0, 0));
  // The last argument is the resolution, and 0 there leaves the driver's own 300 in force. With
  // 600 the scale is 1.0 * 600 / 400 = 1.5, and 300 rows become 450.
  ASSERT_EQ(plshade('S', 0, 1.0, 0.0, 2, 0, 0.0, 600), 0);
  EXPECT_EQ(despooler.shaded.values.pl_res, 600);
  EXPECT_DOUBLE_EQ(despooler.shaded.values.h_scale, 1.5);
  EXPECT_EQ(despooler.shaded.values.b_lmt, 450);
}

// ---- Error paths --------------------------------------------------------

TEST_F(FrameTest, BadSizeRequestsGiveError14BeforeReading) {
  struct Case {
    double w, h;
  } cases[] = {{0, 0}, {-1, 2}, {2, -1}, {-1, -1}};
  for (const auto& c : cases) {
    io.messages.clear();
    // Bytes are supplied so that a read would succeed and be counted; reads staying at 0 then
    // shows that the sizes are checked before the stream is touched.
    io.input.assign(100, 0);
    io.pos = io.reads = 0;
    io.output.clear();
    EXPECT_EQ(plshade('s', 0, c.w, c.h, 2, 0, 0.0, 0), 14) << c.w << " " << c.h;
    ASSERT_EQ(io.messages.size(), 1u);
    EXPECT_EQ(io.messages[0], "\n  ERROR: Invalid X-Y Dimensions Given.\n");
    EXPECT_EQ(io.reads, 0u);
    EXPECT_TRUE(io.output.empty());
  }
}

TEST_F(FrameTest, ScaleBelowOneGivesError11WithNothingWritten) {
  ShadeHeaderSpec h;
  h.width = 400;
  h.height = 300;
  io.input = plotfile::shade_stream(h, flat(400, 300, 0, 0, 0));
  // 1.0 * 300 / 400 = 0.75 device dots per pixel. The stream itself is valid, so the scale alone
  // causes the error.
  EXPECT_EQ(plshade('s', 0, 1.0, 0.0, 2, 0, 0.0, 0), 11);  // h_scale 0.75
  ASSERT_EQ(io.messages.size(), 1u);
  EXPECT_EQ(io.messages[0], "\n  ERROR: Plot Scaling Dimensions Too Small.\n");
  EXPECT_TRUE(io.output.empty());
  EXPECT_EQ(PLSH_memory_in_use(), 0u);
}

// An image of no columns or no rows is refused with error 11 and nothing
// written. A size asked for along its empty side has no scale: the division
// by zero is reported once and gives 0, which error 11 then refuses.
TEST_F(FrameTest, AnEmptyImageGivesError11) {
  const struct Case {
    int width, height;
    double width_req, height_req;
    // The count follows the sides that are both asked for and empty. 0 x 3 asked by width divides
    // by 0 once; 3 x 0 asked by width gets a scale from its 3 columns and divides by 0 never; 0 x
    // 0 asked by both sizes does it twice.
    int divisions;  // reported divisions by zero
  } cases[] = {
      {0, 3, 1.0, 0.0, 1}, {3, 0, 1.0, 0.0, 0}, {3, 0, 0.0, 1.0, 1}, {0, 3, 0.0, 1.0, 0}, {0, 0, 1.0, 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " pixels, asked " << c.width_req << " x "
                                    << c.height_req);
    ShadeHeaderSpec h;
    h.width = c.width;
    h.height = c.height;
    // The stream is finished without a single run, since an image with no pixels has no data after
    // its header.
    io.input = ShadeStream(h).finish();
    io.pos = 0;
    io.output.clear();
    io.messages.clear();
    int divisions = 0;
    // This replaces the empty handler set by install(). The counter lives for one turn of the
    // loop, so the handler must be set again in each turn to refer to the current one.
    despooler.shaded.io.fp_divide_by_zero = [&divisions] { ++divisions; };
    EXPECT_EQ(plshade('s', 0, c.width_req, c.height_req, 2, 0, 0.0, 0), 11);
    EXPECT_EQ(divisions, c.divisions);
    EXPECT_TRUE(io.output.empty());
    ASSERT_EQ(io.messages.size(), 1u);
    EXPECT_EQ(io.messages[0], msg(11));
    EXPECT_EQ(PLSH_memory_in_use(), 0u);
  }
}

TEST_F(FrameTest, UnknownLetterGivesError30) {
  io.input.assign(100, 0);
  // Both sizes are valid here, which leaves the letter as the only reason for refusal; it too is
  // judged before any read.
  EXPECT_EQ(plshade('x', 0, 1.0, 1.0, 2, 0, 0.0, 0), 30);
  ASSERT_EQ(io.messages.size(), 1u);
  EXPECT_EQ(io.messages[0], "\n  ERROR: Undefined Plotter Type Detected.\n");
  EXPECT_EQ(io.reads, 0u);
}

TEST(ErrorTexts, EveryCodeHasItsText) {
  const std::pair<int, const char*> table[] = {
      {10, "ERROR: Invalid Argument Count."},
      {11, "ERROR: Plot Scaling Dimensions Too Small."},
      {12, "ERROR: Too Few Command Line Arguments."},
      {13, "ERROR: Invalid Plot Rotation Given."},
      {14, "ERROR: Invalid X-Y Dimensions Given."},
      {15, "ERROR: Invalid Plotter Resolution Given."},
      {20, "ERROR: Unable To Open Input File."},
      {21, "ERROR: Unable To Open Output File."},
      {30, "ERROR: Undefined Plotter Type Detected."},
      {31, "ERROR: Unexpected Open Processing Error."},
      {40, "ERROR: Not Enough Memory For Shaded Image."},
      {41, "ERROR: Shaded Image Data Ends Early."},
      {99, "FATAL RUNTIME ERROR: Undefined Origin."},
  };
  // This test has no fixture, so it installs its own ShadeIO, whose destructor restores the
  // callbacks at the end.
  ShadeIO io;
  io.install();
  for (const auto& [code, text] : table) {
    io.messages.clear();
    // xiErxit hands its code back besides sending the message, so a caller can report and return
    // in one step.
    EXPECT_EQ(xiErxit(code), code);
    ASSERT_EQ(io.messages.size(), 1u);
    EXPECT_EQ(io.messages[0], std::string("\n  ") + text + "\n");
  }
}

TEST_F(FrameTest, MemoryExhaustionHasItsOwnCode) {
  ShadeHeaderSpec h;
  h.width = 40;
  h.height = 10;
  const auto stream = plotfile::shade_stream(h, flat(40, 10, 10, 20, 30));
  // Let the k-th allocation of the image fail, for every k up to the
  // number the image needs: each gives code 40, its message, and no leak.
  int calls = 0, fail_at = -1;
  // The counter goes up on failed calls too, so fail_at is the zero-based index of the one call
  // that fails. At -1 it matches no call, and the first run simply counts the allocations.
  despooler.shaded.io.calloc_fn = [&](std::size_t n, std::size_t s) -> void* {
    if (calls++ == fail_at) return nullptr;
    return std::calloc(n, s);
  };
  io.input = stream;
  ASSERT_EQ(plshade('s', 0, 1.0, 0.0, 2, 0, 0.0, 0), 0);
  const int needed = calls;
  // fail_at 0 fails the very first allocation and needed - 1 the last, so each stage of a partly
  // built image has to release what it already holds.
  for (fail_at = 0; fail_at < needed; ++fail_at) {
    // The count and the stream position start afresh for each run; otherwise fail_at would not
    // name the same allocation, and the header would be read from the end of the stream.
    calls = 0;
    io.pos = 0;
    io.messages.clear();
    EXPECT_EQ(plshade('s', 0, 1.0, 0.0, 2, 0, 0.0, 0), 40) << fail_at;
    ASSERT_EQ(io.messages.size(), 1u);
    EXPECT_EQ(io.messages[0], msg(40));
    EXPECT_EQ(PLSH_memory_in_use(), 0u);
  }
}

TEST_F(FrameTest, ImagesTooLargeForMemoryGiveError40) {
  struct Case {
    const char* name;
    int width, smoothing;
    // The dots across are h_size * res: 60000 * 1000 = 60 million for the first case. In the
    // second, one pixel becomes 5.0 * 1000 = 5000 dots wide, and the same scale makes its single
    // row 5000 dots high.
    double h_size;
    int res;
  } cases[] = {
      {"row of 60 million dots", 1, 0, 60000.0, 1000},
      {"smoothing band of 5000 x 5000 dots", 1, 5, 5.0, 1000},
  };
  for (const auto& c : cases) {
    ShadeHeaderSpec h;
    h.width = c.width;
    h.height = 1;
    io.input = plotfile::shade_stream(h, flat(c.width, 1, 0, 0, 0));
    io.pos = 0;
    io.messages.clear();
    EXPECT_EQ(plshade('s', c.smoothing, c.h_size, 0.0, 2, 0, 0.0, c.res), 40) << c.name;
    ASSERT_EQ(io.messages.size(), 1u);
    EXPECT_EQ(io.messages[0], msg(40));
    // The refusal has to come before the first byte of the program text is written, so no
    // half-finished image reaches the output.
    EXPECT_TRUE(io.output.empty());
    EXPECT_EQ(PLSH_memory_in_use(), 0u);
  }
}

// ---- Header -------------------------------------------------------------

TEST_F(FrameTest, HeaderVariantsAreSkippedAndReadInEitherByteOrder) {
  struct Case {
    const char* name;
    bool job_header;
    int e2;
    bool lsb;
    int words;
    // The figures add up from 2 bytes for the plain form, 128 for the job header, and 6 plus its
    // length for an 0xE2 block: 2 + 6 + 4 = 12, and 2 + 128 + 6 + 0 = 136. An e2 of -1 means no
    // such block.
    std::size_t lead;  // bytes in front of the compression byte
  } cases[] = {
      {"plain", false, -1, false, 1, 2},
      {"job header", true, -1, false, 1, 130},
      {"0xE2 block of 4", false, 4, false, 1, 12},
      {"job header and 0xE2", true, 0, false, 1, 136},
      {"least significant first", false, -1, true, 1, 2},
      {"word count 3", false, -1, false, 3, 2},
      {"word count 0 skips nothing", false, -1, true, 0, 2},
  };
  for (const auto& c : cases) {
    ShadeHeaderSpec h;
    h.width = 5;
    h.height = 2;
    h.job_header = c.job_header;
    h.e2_block = c.e2;
    h.lsb_first = c.lsb;
    h.word_count = c.words;
    ShadeStream s(h);
    // Checks the writer before the reader: if the variant were not laid out as the table says, the
    // case would prove nothing about skipping.
    ASSERT_EQ(s.bytes()[c.lead], 1) << c.name;  // the compression byte stands there
    s.run(5, 1, 2, 3).run(5, 4, 5, 6);
    io.input = s.finish();
    io.pos = 0;
    io.messages.clear();
    ASSERT_EQ(plshade('r', 0, 1.0, 0.0, 2, 0, 0.0, 0), 0) << c.name;
    EXPECT_EQ(despooler.shaded.image.width, 5) << c.name;
    EXPECT_EQ(despooler.shaded.image.height, 2) << c.name;
    // swap is relative to the machine, not to the file: it is set only when the two byte orders
    // differ, so the expected value depends on where the test runs.
    EXPECT_EQ(despooler.shaded.image.swap, c.lsb != (despooler.shaded.image.machine_lsb_first != 0)) << c.name;
    // Reading exactly to the end shows that the header was skipped by the right amount; the two
    // runs of 5 pixels fill the 5 x 2 image and leave nothing over.
    EXPECT_EQ(io.pos, io.input.size()) << c.name;
    EXPECT_TRUE(io.messages.empty()) << c.name;
  }
}

// ---- Row reader ---------------------------------------------------------

// Sets up the state for reading rows of the given width directly.
class RowReaderTest : public FrameTest {
 protected:
  // Each channel buffer holds width + 2 bytes because the reader writes past the last pixel. The
  // 0xEE filling makes a cell that was not written stand out. st points into buf, so the buffers
  // must not be resized between prepare() and the read.
  void prepare(int width, bool compact, bool swap) {
    st = PLSH_state{};
    st.width = width;
    st.compact = compact;
    st.swap = swap;
    // This mark lies in the global despooler, not in st, so a new PLSH_state does not clear it.
    // Left over from a truncated stream, it would keep the next test from reading.
    despooler.shaded.values.stream_end = 0;
    for (auto& b : buf) b.assign(static_cast<std::size_t>(width) + 2, 0xEE);
    for (int i = 0; i < 3; ++i) st.triple[0][i] = buf[i].data();
    // Current and previous row share the same buffers, so whichever row is read, its pixels can be
    // checked in buf.
    st.cur = st.prev = st.triple[0];
  }
  PLSH_state st;
  std::vector<std::uint8_t> buf[3];
};

TEST_F(RowReaderTest, WideRunChannelWordsInEitherByteOrder) {
  // Channel words count in fortieths: 4000 / 40 = 100 and 10200 / 40 = 255. 10180 / 40 = 254.5
  // marks the point from which the result is 255.
  const int words[] = {0, 10180, 10181, 10200, 4000};
  const int expect[] = {0, 255, 255, 255, 100};
  const int one = 1;
  // The first byte in memory of an int holding 1 is nonzero only on a machine that stores the
  // least significant byte first.
  const bool machine_lsb = *reinterpret_cast<const char*>(&one) != 0;
  for (bool swap : {false, true}) {
    prepare(5, false, swap);
    // The image's byte order is the machine's unless the swap flag is set.
    const bool image_lsb = machine_lsb != swap;
    io.input.clear();
    io.pos = 0;
    for (int w : words)
      for (int v : {1, w, 0, 40, 0}) {
        // Each record is five words: a run length of 1, three channels and one further word that
        // shows up in no buffer. 10180 is 0x27C4, so hi is 0x27 and lo is 0xC4.
        const auto hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
        if (image_lsb)
          io.input.insert(io.input.end(), {lo, hi});
        else
          io.input.insert(io.input.end(), {hi, lo});
      }
    ASSERT_EQ(xiDS_read_image_row(st, 0), 0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(buf[0][i], expect[i]) << "pixel " << i << " swap " << swap;
      EXPECT_EQ(buf[1][i], 0);
      EXPECT_EQ(buf[2][i], 1);
    }
    EXPECT_EQ(buf[0][5], 100);  // the last pixel once more
    // 5 runs * 5 words * 2 bytes = 50; the wide coding reads no byte ahead.
    EXPECT_EQ(io.pos, 50u);
  }
}

TEST_F(RowReaderTest, CompactLongCount) {
  prepare(784, true, false);
  // A long count spans two bytes: the 3 of 0xF3 and the following 0x10 give 0x310 = 784. The
  // closing 0 is read as well, since the compact coding consumes one byte more than its runs: 2 +
  // 3 + 1 = 6.
  io.input = {0xF3, 0x10, 7, 8, 9, 0x00};
  // Needed once before the first compact row, and not again between rows, as the reader carries
  // its place in the stream from one row to the next.
  xvDS_start_cmp_rd();
  ASSERT_EQ(xiDS_read_image_row(st, 0), 0);
  // Index 784 lies one past the last pixel and holds that pixel once more.
  for (int i = 0; i <= 784; ++i) ASSERT_EQ(buf[0][i], 7) << i;
  EXPECT_EQ(buf[1][300], 8);
  EXPECT_EQ(buf[2][783], 9);
  EXPECT_EQ(io.pos, 6u);
  EXPECT_EQ(st.stream_error, 0);
}

TEST_F(RowReaderTest, CompactShortRunsAndZeroLengthRun) {
  prepare(4, true, false);
  // 1 + 4k bytes for k short runs: 3 pixels of A, an empty run, 1 of B.
  io.input = {3, 10, 11, 12, 0, 99, 99, 99, 1, 20, 21, 22, 0};
  xvDS_start_cmp_rd();
  ASSERT_EQ(xiDS_read_image_row(st, 0), 0);
  const std::uint8_t expect_r[] = {10, 10, 10, 20, 20};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[0][i], expect_r[i]) << i;
  EXPECT_EQ(io.pos, io.input.size());
}

TEST_F(RowReaderTest, OverrunningRunsAreDroppedAndStreamStaysInStep) {
  prepare(4, true, false);
  // Row 0: runs of 3 and 200 (sum far beyond width + 1); row 1: 4 pixels.
  io.input = {3, 1, 1, 1, 200, 2, 2, 2, 4, 3, 3, 3, 0};
  xvDS_start_cmp_rd();
  ASSERT_EQ(xiDS_read_image_row(st, 0), 0);
  // The row keeps width + 2 = 6 cells: 3 from the first run and 3 of the 200 from the second. The
  // other 197 are dropped and do not spill into row 1, which begins with its own count of 4.
  const std::uint8_t row0[] = {1, 1, 1, 2, 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[0][i], row0[i]) << i;
  ASSERT_EQ(xiDS_read_image_row(st, 1), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[0][i], 3) << i;
  EXPECT_EQ(io.pos, io.input.size());
}

TEST_F(RowReaderTest, TruncatedRowIsFinishedWhiteWithoutReadingFurther) {
  prepare(6, true, false);
  io.input = {2, 5, 5, 5, 4, 6};  // the second record is cut short
  xvDS_start_cmp_rd();
  // A short stream does not make the call fail: it returns 0 and leaves the error in
  // st.stream_error, so the image can still be completed.
  ASSERT_EQ(xiDS_read_image_row(st, 0), 0);
  EXPECT_EQ(st.stream_error, PLSH_ERR_TRUNCATED);
  // The cut record gives no pixels at all, not even in the channel whose byte did arrive. White
  // begins at index 2 and runs through both cells past the width.
  const std::uint8_t expect[] = {5, 5, 255, 255, 255, 255, 255, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[1][i], expect[i]) << i;
  // ShadeIO counts calls past the end as well, so an equal count rules out even a failed attempt
  // to read.
  const std::size_t reads = io.reads;
  ASSERT_EQ(xiDS_read_image_row(st, 1), 0);
  EXPECT_EQ(io.reads, reads);  // nothing is read once the stream has ended
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[0][i], 255) << i;
}

// ---- Whole images -------------------------------------------------------

TEST_F(FrameTest, TruncatedImageEndsWithCompleteDataAndError41) {
  ShadeHeaderSpec h;
  h.width = 16;
  h.height = 6;
  std::vector<std::uint8_t> rgb = flat(16, 6, 0, 0, 0);
  for (char letter : {'s', 'r'}) {
    io.input = plotfile::shade_stream(h, rgb);
    io.input.resize(io.input.size() - 12);  // the last rows are missing
    io.pos = 0;
    io.output.clear();
    io.messages.clear();
    // 16.0 / 300 * 2 is 32 dots at 300 to the inch, a scale of 2 for 16 pixels. Code 41 is
    // returned although the output is complete.
    EXPECT_EQ(plshade(letter, 0, 16.0 / 300 * 2, 0.0, 2, 0, 0.0, 0), 41) << letter;
    ASSERT_EQ(io.messages.size(), 1u);
    EXPECT_EQ(io.messages[0], msg(41));
    const PLSH_ps_context& ps = despooler.shaded.image.ps;
    const auto d = shadetest::decode(shadetest::unhex(shadetest::data_of(io.output)), ps.clrs,
                                     false, ps.cnmx, ps.pxh);
    // These checks together pin the length: data too short for pxh rows sets ran_out, and data too
    // long leaves bytes over. The image program reads a fixed number of rows, so either would
    // upset what follows it.
    EXPECT_FALSE(d.ran_out) << letter;
    EXPECT_FALSE(d.overrun) << letter;
    EXPECT_EQ(d.left, 0u) << letter;
    EXPECT_EQ(static_cast<int>(d.rows.size()), ps.pxh) << letter;
  }
}

TEST_F(FrameTest, DitheredDataCarriesExactlyPxhRows) {
  // 4 x 3 pixels at scale 2: b_lmt 6, PXH 5, the dithering makes 4 rows,
  // the last of them is sent once more. One source row makes no row at
  // all: PXH (1) blank rows are sent.
  struct Case {
    int height;
    bool mono;
    // From scale 2 the device rows are 3 * 2 = 6 and 1 * 2 = 2, and pxh is one less: 5 and 1.
    int pxh;
  } cases[] = {{3, false, 5}, {3, true, 5}, {1, false, 1}, {1, true, 1}};
  for (const auto& c : cases) {
    ShadeHeaderSpec h;
    h.width = 4;
    h.height = c.height;
    std::vector<std::uint8_t> rgb;
    // The green value rises by 20 with each pixel, up to 11 * 20 = 220, so the source rows differ
    // from one another.
    for (int i = 0; i < 4 * c.height; ++i) rgb.insert(rgb.end(), {0, static_cast<std::uint8_t>(i * 20), 0});
    io.input = plotfile::shade_stream(h, rgb);
    io.pos = 0;
    io.output.clear();
    // A resolution of 8 makes the image 1.0 * 8 = 8 dots wide, one byte per plane, and 8 / 4
    // pixels gives the scale of 2.
    ASSERT_EQ(plshade('s', 0, 1.0, 0.0, 2, c.mono, 0.0, 8), 0);
    const PLSH_ps_context& ps = despooler.shaded.image.ps;
    ASSERT_EQ(ps.pxh, c.pxh);
    const auto d = shadetest::decode(shadetest::unhex(shadetest::data_of(io.output)), ps.clrs,
                                     c.mono, ps.cnmx, ps.pxh);
    ASSERT_EQ(static_cast<int>(d.rows.size()), c.pxh);
    EXPECT_FALSE(d.ran_out);
    EXPECT_EQ(d.left, 0u);
    if (c.height == 3) {
      EXPECT_EQ(d.rows[4], d.rows[3]);
    } else {
      // Blank means no ink, which is all ones in monochrome data and all zeros in the C M Y K
      // nibbles.
      for (auto b : d.rows[0]) EXPECT_EQ(b, c.mono ? 0xFF : 0x00);
    }
  }
}

TEST_F(FrameTest, MonochromeRgbRequestIsDitheredHex) {
  ShadeHeaderSpec h;
  h.width = 8;
  h.height = 4;
  io.input = plotfile::shade_stream(h, flat(8, 4, 100, 100, 100));
  // 8.0 / 300 asks for 8 dots at 300 to the inch, one for each pixel. The monochrome flag
  // overrides the letter, so dithered hexadecimal data is expected.
  ASSERT_EQ(plshade('U', 0, 8.0 / 300, 0.0, 2, 1, 0.0, 0), 0);
  EXPECT_NE(io.output.find("% Monochrome Shaded Image.\n"), std::string::npos);
  EXPECT_NE(io.output.find("readhexstring {0 get}"), std::string::npos);
  // cmp_mod holds the character '1', not the number 1.
  EXPECT_EQ(despooler.shaded.values.cmp_mod, '1');
}

TEST_F(FrameTest, MemoryIsBoundedByRowWidth) {
  std::size_t peaks[2] = {};
  const int heights[2] = {3, 3000};
  for (int k = 0; k < 2; ++k)
    for (char letter : {'s'}) {
      ShadeHeaderSpec h;
      h.width = 64;
      h.height = heights[k];
      std::vector<std::uint8_t> rgb;
      for (int i = 0; i < 64 * heights[k]; ++i)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 64), 7});
      io.input = plotfile::shade_stream(h, rgb);
      io.pos = 0;
      io.output.clear();
      // Without this the second image would inherit the peak of the first, and equal figures would
      // say nothing.
      PLSH_reset_peak();
      // Scale by width only: the image grows in height, the rows do not.
      ASSERT_EQ(plshade(letter, 2, 64.0 * 2 / 300, 0.0, 2, 0, 0.0, 0), 0);
      peaks[k] = PLSH_memory_peak();
    }
  // Guards the comparison below, which would also hold if no memory had been counted at all.
  EXPECT_GT(peaks[0], 0u);
  // A buffer sized by the image height would make the peak for 3000 rows exceed the one for 3.
  EXPECT_EQ(peaks[0], peaks[1]);
}

}  // namespace
