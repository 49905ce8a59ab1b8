// Black-box tests of the despooler's standalone mode: queue settings and jobs
// asked on the console, output files, the normal end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plotter/kordps_runner.h"

namespace {

using namespace dsptest;
namespace fs = std::filesystem;

std::string prompt(const char* label) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-*s:", 25, label);
  return buf;
}

class Standalone : public ::testing::Test {
 protected:
  // Runs kordps with the given switches and console input; returns its exit code.
  int run(const std::vector<std::string>& switches, const std::string& input) {
    std::vector<std::string> args = {kordps_path()};
    args.insert(args.end(), switches.begin(), switches.end());
    write_file(dir.file("stdin"), input);
    Child child(args, kordps_env(dir), dir.file("stdin"), dir.file("stdout"), dir.file("stderr"));
    EXPECT_TRUE(child.started());
    return child.wait(std::chrono::seconds(30));
  }
  std::string out_text() const { return read_file(dir.file("stdout")); }
  std::vector<std::string> log() const { return lines(read_file(dir.file("kordps.log"))); }
  TempDir dir;
  TempDir out;
};

TEST_F(Standalone, ConsoleDrivesJobsInFileMode) {
  const std::string plt = dir.file("job.plt");
  write_file(plt, simple_plot_file());
  const std::string input =
      "\n1440\n0\n0\n\n3\n/AS\n\n\n\n"           // queue settings
      "42\nbracket-2\n" + plt + "\n" + out.path() + "\n"  // job 42
      "7\nseven\n" + plt + "\n" + out.path() + "\n"  // job 7
      "12345\nbig job\n" + plt + " ignored\n" + out.path() + "\n"  // job 12345, first words only
      "-1\n";
  EXPECT_EQ(run({"-quartzfoxjumped"}, input), 0);
  std::string want = "despooler running standalone.\n";
  for (const char* l : {"message com line", "steps per inch", "optimization level", "distance between plots",
                        "plotter com line", "output mode", "switches", "model", "horizontal max", "vertical max"})
    want += prompt(l);
  for (int job = 0; job < 3; ++job)
    for (const char* l : {"jobid", "jobname", "generic plot file", "output directory"}) want += prompt(l);
  want += prompt("jobid");
  want += "standalone despooler finished!\n";
  EXPECT_EQ(out_text(), want);
  EXPECT_EQ(log(), (std::vector<std::string>{"**** standalone TERMINATING"}));
  const std::string ps = read_file(out.file("bracket2_0042.ps"));
  EXPECT_EQ(ps.rfind("%!PS-Adobe-2.0\n", 0), 0u);
  EXPECT_EQ(read_file(out.file("seven_0007.ps")), ps);
  EXPECT_EQ(read_file(out.file("big_1234.ps")), ps);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator{}), 3);
}

TEST_F(Standalone, SpoolerModeAsksForTheQueueName) {
  // Mode 5 with an empty spooler queue name: the switches are not read, and
  // the prompts go on with the jobs.
  const std::string input = "\n1440\n0\n0\n\n5\n\n-1\n";
  EXPECT_EQ(run({"-qua"}, input), 0);
  std::string want = "despooler running standalone.\n";
  for (const char* l : {"message com line", "steps per inch", "optimization level", "distance between plots",
                        "plotter com line", "output mode", "queue name", "jobid"})
    want += prompt(l);
  want += "standalone despooler finished!\n";
  EXPECT_EQ(out_text(), want);
}

TEST_F(Standalone, HiddenSwitchNeedsThreeLetters) {
  struct Case {
    const char* sw;
    bool standalone;
  };
  const Case cases[] = {{"-quartzfoxjumped", true}, {"-QUA", true},  {"-QuartzFox", true},
                        {"-qua=1", true},           {"-qu", false}, {"-quartzfoxjumpedx", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw);
    fs::remove(dir.file("kordps.log"));
    EXPECT_EQ(run({c.sw}, ""), 0);  // console input ends at once
    if (c.standalone) {
      EXPECT_EQ(out_text().rfind("despooler running standalone.\n", 0), 0u);
      EXPECT_EQ(log(), (std::vector<std::string>{"**** standalone TERMINATING"}));
    } else {
      EXPECT_EQ(out_text(), "");
      EXPECT_EQ(log(), (std::vector<std::string>{"**** ERROR ****  CANNOT LOG ON TO KORDPQD"}));
    }
  }
}

TEST_F(Standalone, UnparsableNumbersLeaveTheSetting) {
  // "abc" as steps per inch keeps 0; the job still runs, and a long line (the
  // model) is cut without spilling into the next prompt.
  const std::string plt = dir.file("job.plt");
  write_file(plt, simple_plot_file());
  const std::string input = "\nabc\n0\n0\n\n3\n\n" + std::string(200, 'x') + "\n\n\n1\nj\n" + plt + "\n" + out.path() + "\n-1\n";
  EXPECT_EQ(run({"-quartzfoxjumped"}, input), 0);
  EXPECT_TRUE(fs::exists(out.file("j_0001.ps")));
}

}  // namespace
