// Shaded images through the despooler's own plot file reader and line
// buffer: the sample files, every type letter the switches choose, millimetre
// sizes, and plot files cut short inside the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/plrecords.h"
#include "plot/plshade/plsh_io.h"
#include "plot/plshade/plshade.h"
#include "tests/plps/plot_harness.h"
#include "tests/plshade/shade_test_util.h"
#include "tools/plotfile/shade_writer.h"

namespace {

// Shaded output travels without added line feeds: the delivered bytes are
// the lines joined.
std::string joined(const plot_harness::Harness& h) {
  std::string s;
  for (const auto& l : h.lines) s += l;
  return s;
}

class DespoolerShadeTest : public ::testing::Test {
 protected:
  void SetUp() override { PLSH_reset_io(); }
  void TearDown() override { PLSH_reset_io(); }
};

TEST_F(DespoolerShadeTest, SampleFilesAreCurrentAndRenderWithEverySwitchSet) {
  struct Switches {
    bool rgb, binary, uncompressed, mono;
    char letter;
  } sets[] = {
      {false, false, false, false, 's'}, {false, true, false, false, 'b'},
      {false, false, true, false, 'S'},  {true, false, false, false, 'r'},
      {true, true, false, false, 'u'},   {true, true, true, false, 'U'},
      {false, false, false, true, 's'},  {true, true, false, true, 'u'},
  };
  for (const auto& sample : plotfile::shade_samples()) {
    const std::string path = std::string(KORD_SOURCE_DIR) + "/examples/" + sample.name;
    const std::string file = gs_check::read_file(path);
    EXPECT_EQ(file, std::string(sample.bytes.begin(), sample.bytes.end()))
        << sample.name << ": run scripts/make-shade-examples";
    for (const auto& sw : sets) {
      plot_harness::Harness h;
      despooler.driver.switches.rgb = sw.rgb;
      despooler.driver.switches.binary = sw.binary;
      despooler.driver.switches.uncompressed = sw.uncompressed;
      despooler.driver.switches.mono = sw.mono;
      despooler.driver.switches.resolution = 2;  // table index 2: 150 dpi
      ASSERT_EQ(PLOT__shaded_type_letter(), sw.letter);
      const std::string what = std::string(sample.name) + " letter " + sw.letter + " mono " + std::to_string(sw.mono);
      EXPECT_EQ(h.run_bytes(sample.bytes), 0) << what;
      EXPECT_TRUE(despooler.output.state.shaded);
      EXPECT_EQ(despooler.shaded.values.pl_res, 150) << what;
      const std::string out = joined(h);
      ASSERT_EQ(out.rfind("%!PS - QRM Korvane.\n", 0), 0u) << what;
      // Lower-case letters carry hexadecimal data; a grey RGB request is
      // always dithered with hexadecimal data.
      const bool hex = (sw.mono && sw.rgb) || (sw.letter >= 'a' && sw.letter <= 'z');
      EXPECT_EQ(out.find("readhexstring {0 get}") != std::string::npos, hex) << what;
      // The data carries exactly the rows the program reads, and nothing follows.
      const PLSH_ps_context& ps = despooler.shaded.image.ps;
      const std::string data = shadetest::data_of(out);
      const auto bytes = hex ? shadetest::unhex(data) : std::vector<std::uint8_t>(data.begin(), data.end());
      const auto d = shadetest::decode(bytes, ps.clrs, ps.clrs == 1, ps.cnmx, ps.pxh);
      EXPECT_EQ(static_cast<int>(d.rows.size()), ps.pxh) << what;
      EXPECT_EQ(d.left, 0u) << what;
      EXPECT_TRUE(gs_check::renders_clean(out)) << what;
    }
  }
}

// The record the writer puts in front of an image: code, ignored byte,
// sizes and the extra value as whole part and 1/30000 fraction, the signed
// smoothing value, the unit code and two ignored bytes.
TEST_F(DespoolerShadeTest, ShadeRecordBytes) {
  struct Case {
    plotfile::ShadeRecordSpec spec;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {{4.5, 0.0, 100, 2, 0.0},
       {226, 0, 0x00, 0x04, 0x3A, 0x98, 0, 0, 0, 0, 0x00, 0x64, 0x00, 0x02, 0, 0, 0, 0, 0, 0}},
      {{0.0, 120.25, -1, 1, 3.0001},
       {226, 0, 0, 0, 0, 0, 0x00, 0x78, 0x1D, 0x4C, 0xFF, 0xFF, 0x00, 0x01, 0, 0, 0x00, 0x03, 0x00, 0x03}},
  };
  for (const auto& c : cases) {
    const auto got = plotfile::shade_record(c.spec);
    ASSERT_EQ(got.size(), 1u + plrec::kShadedBody);
    EXPECT_EQ(got, c.bytes) << c.spec.h_size << " " << c.spec.v_size;
  }
}

TEST_F(DespoolerShadeTest, MillimetreSizesAreConverted) {
  plotfile::ShadeHeaderSpec hs;
  hs.width = 127;
  hs.height = 10;
  std::vector<std::uint8_t> rgb(127 * 10 * 3, 200);
  plotfile::ShadeRecordSpec rec;
  rec.h_size = 254.0;  // 10 inches
  rec.unit = 1;
  plotfile::Writer w;
  plotfile::shaded_image(w, rec, plotfile::shade_stream(hs, rgb));
  plot_harness::Harness h;
  ASSERT_EQ(h.run(w), 0);
  EXPECT_NEAR(despooler.shaded.values.h_size, 10.0, 1e-9);
  EXPECT_NEAR(despooler.shaded.values.h_scale, 3000.0 / 127, 1e-9);
}

TEST_F(DespoolerShadeTest, PlotFileCutInsideTheImage) {
  const auto sample = plotfile::shade_samples().front().bytes;
  struct Case {
    const char* name;
    std::size_t keep;
    int code;
  } cases[] = {
      {"inside the header", 40, PLSH_ERR_TRUNCATED},
      {"inside the rows", sample.size() / 2, PLSH_ERR_TRUNCATED},
      {"before the closing bytes", sample.size() - 2, 0},
  };
  for (const auto& c : cases) {
    plot_harness::Harness h;
    std::vector<std::string> messages;
    despooler.shaded.io.message = [&messages](std::string_view t) { messages.emplace_back(t); };
    std::vector<std::uint8_t> cut(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(c.keep));
    int status = 0;
    ASSERT_TRUE(h.open(cut));
    h.lines.clear();
    pq201(status);
    pq217();
    h.close();
    EXPECT_EQ(status, 0) << c.name;  // the reader's own status
    if (c.code != 0) {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0], std::string("\n  ") + PLSH_error_text(c.code) + "\n") << c.name;
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
    }
    EXPECT_EQ(PLSH_memory_in_use(), 0u) << c.name;
    const std::string out = joined(h);
    if (c.keep > 40) {
      EXPECT_TRUE(gs_check::renders_clean(out)) << c.name;
    } else {
      EXPECT_EQ(out.find("%!PS"), std::string::npos) << c.name;  // nothing written
    }
  }
}

TEST_F(DespoolerShadeTest, RunsTakenFromTheBlockInHandAsReadByteByByte) {
  // Short runs whose records cross block ends, runs long enough for the
  // five-byte record, runs of no pixels and runs past the row's end; the
  // image read from the reader's blocks gives what the same file read one
  // byte at a time gives.
  plotfile::ShadeHeaderSpec hs;
  hs.width = 700;
  hs.height = 40;
  plotfile::ShadeStream stream(hs);
  for (int y = 0; y < hs.height; ++y) {
    int x = 0;
    if (y % 5 == 0) stream.compact_run(0, 1, 2, 3);
    if (y % 7 == 3) {
      stream.compact_run(300 + y, static_cast<std::uint8_t>(y * 9), 40, 200);
      x += 300 + y;
    }
    for (; x < hs.width; x += 1 + (x + y) % 3)
      stream.compact_run(1 + (x + y) % 3, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 5),
                         static_cast<std::uint8_t>(x ^ y));
  }
  stream.compact_run(900, 10, 20, 30);  // the last row runs past its end
  plotfile::ShadeRecordSpec rec;
  rec.h_size = hs.width / 300.0;
  plotfile::Writer w;
  plotfile::shaded_image(w, rec, stream.finish());
  w.end_of_plot();
  for (const bool rgb : {true, false}) {
    std::string out[2];
    for (const bool by_byte : {false, true}) {
      plot_harness::Harness h;
      despooler.driver.switches = PlswRecord{};
      despooler.driver.switches.rgb = rgb;
      if (by_byte)
        despooler.shaded.io.read_byte = [] {
          int b = 0;
          plfrdq(b);
          return b;
        };
      ASSERT_EQ(h.run(w), 0);
      PLSH_reset_io();
      out[by_byte ? 1 : 0] = joined(h);
    }
    EXPECT_GT(out[0].size(), 1000u);
    EXPECT_EQ(out[0], out[1]) << (rgb ? "RGB" : "dithered");
  }
}

TEST_F(DespoolerShadeTest, ImageLargerThanThePageIsRefusedBeforeAnyOutput) {
  // One pixel stretched over the asked size (300 dots per inch): the queue's
  // horizontal and vertical max in device dots, else 20000 x 20000.
  struct Case {
    const char* name;
    double h_size, v_size;  // inches
    int hmax, vmax;
    bool refused;
  } cases[] = {
      {"wider than 20000 dots", 66.7, 0.01, 0, 0, true},
      {"just inside 20000 dots", 66.6, 0.01, 0, 0, false},
      {"taller than 20000 dots", 0.01, 70.0, 0, 0, true},
      {"wider than hmax", 0.5, 0.01, 100, 0, true},
      {"taller than vmax", 0.01, 0.5, 0, 100, true},
      {"inside hmax and vmax", 0.5, 0.5, 200, 200, false},
      {"hmax above 20000", 70.0, 0.01, 30000, 0, false},
  };
  for (const auto& c : cases) {
    plotfile::ShadeHeaderSpec hs;
    hs.width = 1;
    hs.height = 1;
    plotfile::ShadeRecordSpec rec;
    rec.h_size = c.h_size;
    rec.v_size = c.v_size;
    plotfile::Writer w;
    plotfile::shaded_image(w, rec, plotfile::shade_stream(hs, std::vector<std::uint8_t>(3, 100)));
    plot_harness::Harness h;
    despooler.queue.hmax = c.hmax;
    despooler.queue.vmax = c.vmax;
    std::vector<std::string> messages;
    despooler.shaded.io.message = [&messages](std::string_view t) { messages.emplace_back(t); };
    ASSERT_EQ(h.run(w), 0) << c.name;  // the job ends normally: the despooler goes on
    EXPECT_EQ(PLSH_memory_in_use(), 0u) << c.name;
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0].rfind(std::string("\n  ") + PLSH_error_text(PLSH_ERR_TOO_LARGE), 0), 0u) << messages[0];
      EXPECT_TRUE(joined(h).empty()) << c.name;  // nothing written
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
      EXPECT_NE(joined(h).find("%!PS"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
