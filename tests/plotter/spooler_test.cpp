// Black-box tests of spooler delivery: kordps in output modes 2 and 5 hands
// its output file to a real CUPS queue on a private cupsd.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/plotter/cups_fixture.h"
#include "tests/plotter/kordps_runner.h"

namespace {

using namespace dsptest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Spooler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cups.ok()) << "private cupsd did not start";
    ASSERT_TRUE(peer.listening());
    set_field(peer.qinfo.plrid, "PLQ1");
    set_field(peer.qinfo.quenam, "PLOTQ");  // upper case as queue files hold it
    set_field(peer.qinfo.outdir, out.path());
    peer.qinfo.stpsz = 1440;
    plot_file = dir.file("003_0042.plt");
    write_file(plot_file, simple_plot_file());
    peer.answers = {PeerAnswer{3, PeerJob{plot_file, "bracket-2", "0042", 2}}, {6}};
  }
  int run(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env =
        kordps_env(dir, {"KORD_PLOT_NODE=" + peer.node(), "CUPS_SERVER=" + cups.server()});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    write_file(dir.file("stdin"), "");
    Child child({kordps_path(), "-n:PLQ1", "-u:3"}, env, dir.file("stdin"), dir.file("stdout"),
                dir.file("stderr"));
    EXPECT_TRUE(child.started());
    return peer.serve(child);
  }
  PrivateCups cups;
  TempDir dir;
  TempDir out;
  TempDir spool;
  ScriptPeer peer;
  std::string plot_file;
};

TEST_F(Spooler, ModeFiveSubmitsAndKeepsTheFile) {
  set_field(peer.qinfo.outmod, "5");
  EXPECT_EQ(run(), 0);
  const std::string file = read_file(out.file("bracket2_0042.ps"));
  ASSERT_EQ(file.rfind("%!PS-Adobe-2.0\n", 0), 0u);
  ASSERT_TRUE(cups.wait_output(file.size()));
  EXPECT_EQ(read_file(cups.output_file()), file);
  // All copies served by the one file.
  const auto next = peer.requests(PQD_RQ_DSP_NEXT);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1].ints, (std::vector<int>{2, 3}));
  EXPECT_NE(read_file(dir.file("stdout")).find("request id is plotq-"), std::string::npos);  // lp ran
}

TEST_F(Spooler, ModeTwoSubmitsAndDeletesTheFileOneSecondLater) {
  set_field(peer.qinfo.outmod, "2");
  const std::string spooled = spool.file("bracket2_0042.ps");
  // Watch the spooled file appear and go (times in ns since the start).
  const auto t0 = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<long long> seen{-1}, gone{-1};
  std::string content;  // the fullest content seen; read after the join
  std::thread watch([&] {
    while (!stop && gone < 0) {
      const bool there = fs::exists(spooled);
      const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
      if (there) {
        if (seen < 0) seen = now;
        const std::string c = read_file(spooled);
        if (c.size() >= content.size()) content = c;
      } else if (seen >= 0) {
        gone = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const int code = run({"KORD_OSQDIR=" + spool.path()});
  // The file went before kordps ended: let the watcher notice it.
  for (int i = 0; i < 200 && gone < 0 && seen >= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  watch.join();
  EXPECT_EQ(code, 0);
  ASSERT_GE(seen, 0);
  ASSERT_GE(gone, 0);
  EXPECT_GE(gone - seen, 700'000'000LL);  // about one second after it was handed over (watcher jitter allowed)
  EXPECT_FALSE(fs::exists(spooled));
  EXPECT_TRUE(fs::is_empty(out.path()));  // mode 2 uses the spool directory, not the output directory
  ASSERT_EQ(content.rfind("%!PS-Adobe-2.0\n", 0), 0u);
  ASSERT_TRUE(cups.wait_output(content.size()));
  EXPECT_EQ(read_file(cups.output_file()), content);
}

// ---- error paths ----

TEST_F(Spooler, AnUnknownSpoolerQueueKeepsTheFile) {
  set_field(peer.qinfo.outmod, "2");
  set_field(peer.qinfo.quenam, "NOSUCHQ");
  EXPECT_EQ(run({"KORD_OSQDIR=" + spool.path()}), 0);
  EXPECT_EQ(read_file(dir.file("stdout")).rfind("Error submitting plot file to spooler\n", 0), 0u);
  EXPECT_EQ(read_file(spool.file("bracket2_0042.ps")).rfind("%!PS-Adobe-2.0\n", 0), 0u);
}

}  // namespace
