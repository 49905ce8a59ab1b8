// Ghostscript checks of shaded image output: every variant and data mode
// runs without error, and rendered at the device resolution the page shows
// exactly the dithered planes (or, for RGB, the source pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plshade/plshade.h"
#include "tests/plps/gs_check.h"
#include "tests/plshade/shade_test_util.h"
#include "tools/plotfile/shade_writer.h"

namespace {

class GhostscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io.install();
    ASSERT_TRUE(tmp.ok());
    dir = tmp.path();
  }

  // Runs gs on the PostScript text with a bounded wait; returns its exit
  // status and fills err with what it wrote.
  int run_gs(const std::string& ps, const std::string& device, int res, const std::string& out,
             std::string& err) {
    const std::string in = dir + "/in.ps";
    gs_check::write_file(in, ps);
    const gs_check::Run r =
        gs_check::run_gs({"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sstdout=%stderr", "-sPAPERSIZE=letter",
                          "-sDEVICE=" + device, "-r" + std::to_string(res), "-sOutputFile=" + out, in},
                         dir, 120);
    err = r.err;
    return r.exit_code;
  }

  // Reads a binary PNM/PAM file: width, height, channels and the samples.
  static bool read_pnm(const std::string& path, int& w, int& h, int& ch, std::vector<std::uint8_t>& px) {
    std::ifstream f(path, std::ios::binary);
    // Header tokens, skipping comment lines.
    auto token = [&f]() {
      std::string t;
      while (f >> t && t[0] == '#') std::getline(f, t);
      return t;
    };
    const std::string magic = token();
    if (magic == "P7") {
      ch = 0;
      for (std::string key = token(); !key.empty() && key != "ENDHDR"; key = token()) {
        const std::string v = token();
        if (key == "WIDTH") w = std::stoi(v);
        else if (key == "HEIGHT") h = std::stoi(v);
        else if (key == "DEPTH") ch = std::stoi(v);
      }
    } else if (magic == "P5" || magic == "P6") {
      w = std::stoi(token());
      h = std::stoi(token());
      (void)token();  // maxval
      ch = magic == "P5" ? 1 : 3;
    } else {
      return false;
    }
    f.get();
    px.resize(static_cast<std::size_t>(w) * h * ch);
    f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    return static_cast<std::size_t>(f.gcount()) == px.size();
  }

  shadetest::ShadeIO io;
  gs_check::TempDir tmp;
  std::string dir;
};

std::vector<std::uint8_t> gradient(int w, int h) {
  std::vector<std::uint8_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v.insert(v.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 10),
                         static_cast<std::uint8_t>((x * 7 + y * 3) % 256)});
  return v;
}

TEST_F(GhostscriptTest, EveryVariantAndModeRuns) {
  plotfile::ShadeHeaderSpec h;
  h.width = 30;
  h.height = 20;
  const auto stream = plotfile::shade_stream(h, gradient(30, 20));
  struct Case {
    const char* name;
    int truncate;  // bytes cut from the end of the stream
  } kinds[] = {{"whole", 0}, {"truncated", 40}};
  for (char letter : {'s', 'S', 'b', 'B', 'r', 'R', 'u', 'U'})
    for (int mono : {0, 1})
      for (int smoothing : {0, 100})
        for (const auto& kind : kinds) {
          io.input = stream;
          io.input.resize(io.input.size() - static_cast<std::size_t>(kind.truncate));
          io.pos = 0;
          io.output.clear();
          const int code = plshade(letter, smoothing, 0.3, 0.0, 2, mono, 0.0, 100);
          const std::string what = std::string(1, letter) + " mono " + std::to_string(mono) +
                                   " smoothing " + std::to_string(smoothing) + " " + kind.name;
          ASSERT_EQ(code, kind.truncate ? PLSH_ERR_TRUNCATED : 0) << what;
          std::string err;
          EXPECT_EQ(run_gs(io.output, "nullpage", 100, "/dev/null", err), 0) << what << "\n" << err;
          EXPECT_EQ(err, "") << what;
        }
}

// Images at the edge of the row counts: a single row whose device height
// rounds to one dot (PXH 0), a single row of several device rows (blank rows
// only), a single column.
TEST_F(GhostscriptTest, TinyImagesRun) {
  struct Case {
    const char* name;
    int width, height;
    double h_size;
  } cases[] = {
      {"one row, 1.5 dots high", 12, 1, 0.18},
      {"one row, 3 dots high", 12, 1, 0.36},
      {"one column", 1, 9, 0.03},
  };
  for (const auto& c : cases)
    for (char letter : {'s', 'S', 'r', 'R'})
      for (int mono : {0, 1}) {
        plotfile::ShadeHeaderSpec h;
        h.width = c.width;
        h.height = c.height;
        io.input = plotfile::shade_stream(h, gradient(c.width, c.height));
        io.pos = 0;
        io.output.clear();
        const std::string what = std::string(c.name) + " " + letter + " mono " + std::to_string(mono);
        ASSERT_EQ(plshade(letter, 0, c.h_size, 0.0, 2, mono, 0.0, 100), 0) << what;
        std::string err;
        EXPECT_EQ(run_gs(io.output, "nullpage", 100, "/dev/null", err), 0) << what << "\n" << err;
        EXPECT_EQ(err, "") << what;
      }
}


// Renders at 100 dpi: the image of 25 x 25 pixels at scales 2 x 3 is a
// 56 x 74 dot page area (7 cells of 8 dots, PXH 74), centred on letter
// paper (850 x 1100 dots) at left 397 and top 513.
TEST_F(GhostscriptTest, DitheredRoundTripMatchesThePlanes) {
  plotfile::ShadeHeaderSpec h;
  h.width = 25;
  h.height = 25;
  const auto stream = plotfile::shade_stream(h, gradient(25, 25));
  for (int mono : {0, 1})
    for (char letter : {'s', 'S'})
      for (int smoothing : {0, 100}) {
        io.input = stream;
        io.pos = 0;
        io.output.clear();
        const auto run = shadetest::run_dithered(letter, smoothing, 0.5, 0.75, mono, 100);
        const std::string what = std::string(1, letter) + " mono " + std::to_string(mono) +
                                 " smoothing " + std::to_string(smoothing);
        ASSERT_EQ(run.code, 0) << what;
        ASSERT_EQ(despooler.shaded.image.ps.cnmx, 7);
        ASSERT_EQ(despooler.shaded.image.ps.pxh, 74);
        ASSERT_EQ(run.rows[0].size(), 72u);
        const std::string out = dir + "/page.pnm";
        std::string err;
        ASSERT_EQ(run_gs(io.output, mono ? "pgmraw" : "pamcmyk32", 100, out, err), 0) << what << err;
        int w = 0, hh = 0, ch = 0;
        std::vector<std::uint8_t> px;
        ASSERT_TRUE(read_pnm(out, w, hh, ch, px)) << what;
        ASSERT_EQ(w, 850);
        ASSERT_EQ(hh, 1100);
        // The expected dot: row R of the data is device row min(R, 71).
        auto want_ink = [&](int x, int y, int plane) {
          const auto& row = run.rows[plane][static_cast<std::size_t>(std::min(y, 71))];
          return (row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
        };
        int mismatches = 0, inked = 0;
        for (int y = 0; y < 74; ++y)
          for (int x = 0; x < 56; ++x) {
            const std::size_t p = (static_cast<std::size_t>(513 + y) * w + 397 + x) * ch;
            if (mono) {
              const int white = want_ink(x, y, 3);  // a 1 bit is paper
              if ((px[p] > 127) != (white != 0)) ++mismatches;
              inked += !white;
            } else {
              int c = want_ink(x, y, 0), m = want_ink(x, y, 1), yy = want_ink(x, y, 2);
              const int k = c && m && yy;
              if (k) c = m = yy = 0;
              const int got[4] = {px[p] > 127, px[p + 1] > 127, px[p + 2] > 127, px[p + 3] > 127};
              if (got[0] != c || got[1] != m || got[2] != yy || got[3] != k) ++mismatches;
              inked += c || m || yy || k;
            }
          }
        EXPECT_EQ(mismatches, 0) << what;
        EXPECT_GT(inked, 500) << what;  // the comparison covers a real picture
        // Nothing is painted outside the image area.
        int outside = 0;
        for (int y = 500; y < 600; ++y)
          for (int x = 380; x < 470; ++x) {
            if (y >= 513 && y < 513 + 74 && x >= 397 && x < 397 + 56) continue;
            const std::size_t p = (static_cast<std::size_t>(y) * w + x) * ch;
            if (mono ? px[p] < 128 : (px[p] | px[p + 1] | px[p + 2] | px[p + 3]) != 0) ++outside;
          }
        EXPECT_EQ(outside, 0) << what;
      }
}

// RGB: 25 x 25 pixels at scale 2 are 50 x 50 dots at left 400, top 525.
TEST_F(GhostscriptTest, RgbRoundTripMatchesTheSourcePixels) {
  plotfile::ShadeHeaderSpec h;
  h.width = 25;
  h.height = 25;
  const auto src = gradient(25, 25);
  const auto stream = plotfile::shade_stream(h, src);
  for (char letter : {'r', 'R', 'u', 'U'}) {
    io.input = stream;
    io.pos = 0;
    io.output.clear();
    ASSERT_EQ(plshade(letter, 0, 0.5, 0.5, 2, 0, 0.0, 100), 0);
    const std::string out = dir + "/page.ppm";
    std::string err;
    ASSERT_EQ(run_gs(io.output, "ppmraw", 100, out, err), 0) << letter << err;
    int w = 0, hh = 0, ch = 0;
    std::vector<std::uint8_t> px;
    ASSERT_TRUE(read_pnm(out, w, hh, ch, px));
    int worst = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x) {
        const std::size_t p = (static_cast<std::size_t>(525 + y) * w + 400 + x) * 3;
        const std::size_t s = (static_cast<std::size_t>(y / 2) * 25 + x / 2) * 3;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(px[p + k] - src[s + k]));
      }
    EXPECT_LE(worst, 2) << letter;
  }
}

}  // namespace
