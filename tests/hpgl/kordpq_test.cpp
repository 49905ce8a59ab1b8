// kordpq with HP-GL files (black box): convert writes the generic plot
// file or says why it cannot, and preview renders HP-GL as the despooler
// prints it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/hpgl/hpgl_fixture.h"

namespace {

// Runs the built kordpq program as a child process and judges it by exit code, error text and the
// files it leaves. Each test makes its own temporary directory, writes the input there and passes
// that directory to the helper, which puts the program path ahead of the arguments and sets
// KORD_PLOT_DIR to the binary directory. Success must give a plot file or PNG, and failure a
// reason and no output.
gs_check::Run kordpq(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {std::string(KORD_BIN_DIR) + "/kordpq"};
  argv.insert(argv.end(), args.begin(), args.end());
  return gs_check::run_program(argv, dir, {std::string("KORD_PLOT_DIR=") + KORD_BIN_DIR});
}

TEST(HpglKordpq, ConvertWritesThePlotFile) {
  gs_check::TempDir dir;
  const std::string in = dir.path() + "/square.hpgl", out = dir.path() + "/square.plt";
  // PD with two points gives two vectors and the PD after PG a third, on page two. QQ follows 55
  // bytes, so its zero-based offset is 55, and skipping it must not fail the run.
  ASSERT_TRUE(gs_check::write_file(in, "IN;SP1;PA800,800;PD2400,800,2400,2400;PG;SP2;PD100,100;QQ;"));
  const auto r = kordpq({"convert", in, "-o", out}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(out + ": 3 vectors on 2 pages"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unknown command \"QQ\" skipped at byte 55"), std::string::npos) << r.err;
  const std::string plot = gs_check::read_file(out);
  ASSERT_FALSE(plot.empty());
  // The cast keeps a byte of 128 or more from comparing as negative where char is signed.
  EXPECT_EQ(static_cast<unsigned char>(plot[0]), plrec::kPalette);
}

TEST(HpglKordpq, ConvertSaysWhyItCannot) {
  gs_check::TempDir dir;
  struct Case {
    const char* name;
    const char* data;  // nullptr: no file
    const char* message;
  };
  const Case cases[] = {
      {"missing", nullptr, "cannot read"},
      {"PostScript", "%!PS\nshowpage\n", "is PostScript, not HP-GL"},
      {"nothing drawn", "IN;SP1;PU100,100;", "the HP-GL file has no drawable content"},
  };
  for (const Case& c : cases) {
    // The cases share one output path, so a file left by one would also fail those after it.
    const std::string in = dir.path() + "/in." + c.name, out = dir.path() + "/out.plt";
    if (c.data != nullptr) {
      ASSERT_TRUE(gs_check::write_file(in, c.data));
    }
    const auto r = kordpq({"convert", in, "-o", out}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

TEST(HpglKordpq, PreviewRendersHpgl) {
  gs_check::TempDir dir;
  const std::string in = dir.path() + "/square.hpgl", png = dir.path() + "/square.png";
  ASSERT_TRUE(gs_check::write_file(in, "\x1b%-12345X@PJL ENTER LANGUAGE=HPGL2\nIN;SP1;PA800,800;RA2400,2400;"));
  const auto r = kordpq({"preview", in, "-o", png}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string image = gs_check::read_file(png);
  // A PNG signature is 8 bytes with the letters at offsets 1 to 3, so stop here if nothing follows
  // it.
  ASSERT_GT(image.size(), 8u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  // The work folder is gone with the command.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("kordpq-preview"), std::string::npos);
}

}  // namespace
