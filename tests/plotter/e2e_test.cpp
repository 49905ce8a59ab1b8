// End to end: the real daemon starts the real despooler for a file-mode
// queue; a submitted job comes out as a PostScript file in the output
// directory and its job file is deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/pldaemon/pqd_jobs_fixture.h"
#include "tests/plotter/kordps_runner.h"

namespace {

namespace fs = std::filesystem;
using dsptest::read_file;

class EndToEnd : public kord_test::JobsDaemon {
 protected:
  // Waits (bounded) until pred holds.
  template <class P>
  static bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  dsptest::TempDir out;
};

TEST_F(EndToEnd, SubmittedJobIsPlottedIntoTheOutputDirectory) {
  WriteQueues("PLRID=PLQ1\nINTEGRITY_ID=003\nDSPNM=kordps\nPLTVEN=ACME\nOUTMOD=3\nOUTDIR=" + out.path() +
              "\nSTPSZ=1440\n-----------------------------------\n");
  AddEnv("KORD_PLOT_LOG=kordps.log");
  ASSERT_TRUE(StartDaemon());
  kord_test::RawClient op = Operator();
  int st = -1;
  ASSERT_TRUE(StartDsp(op, "PLQ1", st));
  ASSERT_EQ(st, 0);

  // The job file starts with its 128-byte header (the reader skips it as a
  // reserved block), then the plot.
  const std::string data = std::string(1, '\xF3') + std::string(127, '\0') + dsptest::simple_plot_file();
  const int job = SubmitJob("PLQ1", data, "bracket-2");
  ASSERT_GE(job, 0);
  const std::string want = out.file("bracket2_" + std::to_string(job) + ".ps");
  ASSERT_TRUE(eventually([&] { return fs::exists(want); })) << read_file(path("kordps.log"));
  EXPECT_EQ(read_file(want).rfind("%!PS-Adobe-2.0\n", 0), 0u);
  char jobfile[32];
  std::snprintf(jobfile, sizeof jobfile, "003_%04d.plt", job);
  EXPECT_TRUE(eventually([&] { return !fs::exists(path(jobfile)); })) << "job file not deleted";
  // After the job the despooler waits for the next one (and may have waited
  // before it too, when it asked before the job came); nothing else is said.
  EXPECT_TRUE(eventually([&] { return !read_file(path("kordps.log")).empty(); }));
  for (const std::string& l : dsptest::lines(read_file(path("kordps.log"))))
    EXPECT_EQ(l, "**** PLQ1 WAITING - NO JOBS ARE AVAILABLE");

  // Stopping the despooler (request 10, stop kind) ends it through its end
  // sequence.
  ASSERT_TRUE(op.Command(PQD_RQ_STOP_DSP, kord_test::request(PQD_RQ_STOP_DSP, "PLQ1", 0x20), st));
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(eventually([&] {
    const std::string log = read_file(path("kordps.log"));
    return log.size() >= 22 && log.compare(log.size() - 22, 22, "**** PLQ1 TERMINATING\n") == 0;
  })) << read_file(path("kordps.log"));
}

}  // namespace
