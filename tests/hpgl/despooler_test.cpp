// The despooler with HP-GL jobs (black box, standalone mode): an HP-GL file
// is printed like a generic plot file, its warnings reach the despooler's
// messages, and a file with nothing to draw fails with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/hpgl/hpgl_fixture.h"
#include "tests/plotter/kordps_runner.h"

namespace {

using namespace dsptest;
namespace fs = std::filesystem;

class HpglDespooler : public ::testing::Test {
 protected:
  // Runs one standalone job on the file (queue: 1440 steps, level 0, file
  // output) and returns the exit code.
  int run_job(const std::string& data, const std::string& switches = "") {
    const std::string job = dir.file("drawing.hpgl");
    write_file(job, data);
    const std::string input = "\n1440\n0\n0\n\n3\n" + switches + "\n\n\n\n" + "42\ndrawing\n" + job + "\n" +
                              out.path() + "\n-1\n";
    write_file(dir.file("stdin"), input);
    Child child({kordps_path(), "-quartzfoxjumped"}, kordps_env(dir), dir.file("stdin"), dir.file("stdout"),
                dir.file("stderr"));
    EXPECT_TRUE(child.started());
    return child.wait(std::chrono::seconds(30));
  }
  std::vector<std::string> log() const { return lines(read_file(dir.file("kordps.log"))); }
  [[nodiscard]] bool converted_left() const {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("kordps_", 0) == 0) return true;
    return false;
  }
  TempDir dir;
  TempDir out;
};

TEST_F(HpglDespooler, PrintsAnHpglJob) {
  // PJL-wrapped HP-GL/2 with a filled square, an unknown command and a label.
  EXPECT_EQ(run_job("\x1b%-12345X@PJL ENTER LANGUAGE=HPGL2\r\nIN;SP1;PA800,800;RA2400,2400;ZZ;PA800,3000;"
                    "LBOK\x03;\x1b%-12345X"),
            0);
  const std::string ps = read_file(out.file("drawing_0042.ps"));
  ASSERT_EQ(ps.rfind("%!PS-Adobe-2.0\n", 0), 0u);
  gs_check::Image img;
  const auto r = gs_check::render_pgm(ps, 72, img);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  hpgl_test::Page page{img, ""};
  EXPECT_GT(page.coverage(22, 22, 58, 58), 0.99);
  EXPECT_TRUE(page.ink(21, 78, 2));
  const auto messages = log();
  ASSERT_GE(messages.size(), 1u);
  EXPECT_EQ(messages[0], "**** HP-GL: unknown command \"ZZ\" skipped at byte 65");
  EXPECT_FALSE(converted_left());
}

TEST_F(HpglDespooler, QueueSettingsApply) {
  // The monochrome switch turns the custom colours off, as for any plot file.
  EXPECT_EQ(run_job("IN;PC1,255,0,0;SP1;PD1000,0;", "/MO"), 0);
  const std::string ps = read_file(out.file("drawing_0042.ps"));
  EXPECT_EQ(ps.find("[1.0000 0.0000 0.0000]"), std::string::npos);
  EXPECT_NE(ps.find("0.0 0.0 0.0 setrgbcolor"), std::string::npos);
}

TEST_F(HpglDespooler, NothingToDrawFailsTheJob) {
  EXPECT_EQ(run_job("IN;SP1;PU100,100;"), 0);
  EXPECT_FALSE(fs::exists(out.file("drawing_0042.ps")));
  const auto messages = log();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "**** ERROR ****  HP-GL FILE HAS NO DRAWABLE CONTENT"),
            messages.end());
  EXPECT_FALSE(converted_left());
}

}  // namespace
