// Black-box tests of the despooler's job loop: the real kordps against a
// scripted daemon peer, its operator messages in the despooler log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/plotter/kordps_runner.h"
#include "tools/plotfile/shade_writer.h"

namespace {

using namespace dsptest;
namespace fs = std::filesystem;

class JobLoop : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(peer.listening());
    set_field(peer.qinfo.plrid, "PLQ1");
    set_field(peer.qinfo.outmod, "3");
    set_field(peer.qinfo.outdir, out.path());
    peer.qinfo.stpsz = 1440;
    plot_file = dir.file("003_0042.plt");
    write_file(plot_file, simple_plot_file());
  }
  // Runs kordps -n:PLQ1 -u:3 against the peer; returns its exit code.
  int run(const std::vector<std::string>& extra_env = {}, std::vector<std::string> args = {"-n:PLQ1", "-u:3"}) {
    args.insert(args.begin(), kordps_path());
    std::vector<std::string> env = kordps_env(dir, {"KORD_PLOT_NODE=" + peer.node()});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    write_file(dir.file("stdin"), "");
    Child child(args, env, dir.file("stdin"), dir.file("stdout"), dir.file("stderr"));
    EXPECT_TRUE(child.started());
    return peer.serve(child);
  }
  std::vector<std::string> log() const { return lines(read_file(dir.file("kordps.log"))); }
  PeerAnswer job(int code = 3, std::string id = std::string("42\0\0", 4), std::string name = "bracket-2",
                 int copies = 1) const {
    return PeerAnswer{code, PeerJob{plot_file, name, id, copies}};
  }
  TempDir dir;
  TempDir out;
  ScriptPeer peer;
  std::string plot_file;
};

TEST_F(JobLoop, AnnouncesWaitingOncePerRunAndPausedEveryTime) {
  peer.answers = {{1}, {1}, {0}, {7}, job(), {1}, {1}, {2}, {2}, {5}, {5}, {1}, {6}};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "**** PLQ1 WAITING - NO JOBS ARE AVAILABLE",  // 1, 1, 0, 7
                       "**** PLQ1 WAITING - NO JOBS ARE AVAILABLE",  // after the job
                       "**** PLQ1 PAUSED",
                       "**** PLQ1 PAUSED",
                       "**** PLQ1 HAS BEEN STOPPED",
                       "**** PLQ1 WAITING - NO JOBS ARE AVAILABLE",  // after an answer 5
                       "**** PLQ1 TERMINATING",
                   }));
  // The first request carries 1 copy completed and the previous answer 0; the
  // reports after the job say how many copies the file served; after an
  // answer 5 the report is 0.
  const auto next = peer.requests(PQD_RQ_DSP_NEXT);
  ASSERT_EQ(next.size(), 13u);
  EXPECT_EQ(next[0].ints, (std::vector<int>{1, 0}));
  EXPECT_EQ(next[5].ints, (std::vector<int>{1, 3}));
  EXPECT_EQ(next[10].ints, (std::vector<int>{0, 5}));
  // Log-on as the despooler of queue 3, then the queue record by its name.
  ASSERT_FALSE(peer.seen.empty());
  EXPECT_EQ(peer.seen[0].code, PQD_RQ_LOGON);
  EXPECT_EQ(peer.seen[0].ints, (std::vector<int>{3, 3}));
  EXPECT_EQ(peer.seen[1].code, PQD_RQ_QUEUE_INFO);
  EXPECT_EQ(peer.seen[1].text, "PLQ1");
  EXPECT_EQ(peer.seen.back().code, PQD_RQ_LOGOFF);
  // Output mode 3: the file named from the job, "42" as the daemon sends it.
  EXPECT_EQ(read_file(out.file("bracket2_42.ps")).rfind("%!PS-Adobe-2.0\n", 0), 0u);
}

TEST_F(JobLoop, NoWaitFlagTurnsNoJobIntoStopped) {
  struct Case {
    const char* comln;
    const char* outmod;
  };
  for (const Case& c : {Case{"M-QUEUE", "3"}, Case{"", "6"}, Case{"", "7"}}) {
    SCOPED_TRACE(std::string(c.comln) + "/" + c.outmod);
    peer.seen.clear();
    fs::remove(dir.file("kordps.log"));
    set_field(peer.qinfo.comln, c.comln);
    set_field(peer.qinfo.outmod, c.outmod);
    peer.answers = {{1}, {1}, {6}};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"**** PLQ1 HAS BEEN STOPPED", "**** PLQ1 TERMINATING"}));
    const auto next = peer.requests(PQD_RQ_DSP_NEXT);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[1].ints, (std::vector<int>{0, 1}));
    EXPECT_EQ(next[2].ints, (std::vector<int>{0, 1}));
  }
}

TEST_F(JobLoop, UnreadablePlotFileIsReportedAndTheLoopGoesOn) {
  PeerAnswer bad = job(3, "0043", "nofile");
  bad.job->path = dir.file("003_0043.plt");
  peer.answers = {bad, job()};
  EXPECT_EQ(run(), 0);
  const auto l = log();
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "**** ERROR PLOTTING JOB ID NUMBER 0043 ****");
  EXPECT_EQ(l[1], "**** ERROR ****  CANNOT OPEN PLOT FILE");
  EXPECT_EQ(l[2], bad.job->path.substr(0, 40));
  EXPECT_EQ(l.back(), "**** PLQ1 TERMINATING");
  const auto next = peer.requests(PQD_RQ_DSP_NEXT);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[1].ints, (std::vector<int>{1, 3}));
  // No output file is left of the job that could not be read; the next job is made.
  EXPECT_FALSE(fs::exists(out.file("nofile_0043.PSBLD")));
  EXPECT_TRUE(fs::exists(out.file("bracket2_42.ps")));
}

TEST_F(JobLoop, ModeFourPlotsEveryCopyOnTheDeviceAndOneFile) {
  const std::string dev = out.file("plotter");
  write_file(dev, "");
  set_field(peer.qinfo.outmod, "4");
  set_field(peer.qinfo.switches, "/X");
  set_field(peer.qinfo.comln, dev);
  peer.answers = {job(3, "0042", "bracket-2", 2), job(4, "0042", "bracket-2", 1), {1}, {6}};
  EXPECT_EQ(run(), 0);
  const std::string file = read_file(out.file("bracket2_0042.ps"));
  const std::string device = read_file(dev);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(device, file + file);
  const auto next = peer.requests(PQD_RQ_DSP_NEXT);
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next[1].ints, (std::vector<int>{1, 3}));  // one copy per pass
  EXPECT_EQ(next[2].ints, (std::vector<int>{1, 4}));
}

TEST_F(JobLoop, ShadedJobInFileModeEndsInPsshd) {
  plotfile::Writer w;
  w.header(1000);
  plotfile::ShadeHeaderSpec h;
  h.width = 8;
  h.height = 4;
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 8 * 4; ++i) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i * 8), 0x80, 0x20});
  plotfile::ShadeRecordSpec rec;
  rec.h_size = 2.0;
  plotfile::shaded_image(w, rec, plotfile::shade_stream(h, rgb));
  ASSERT_EQ(w.save(plot_file), 0);
  peer.answers = {job(), job(3, "0043", "vector")};
  write_file(dir.file("003_0043.plt"), simple_plot_file());
  peer.answers.back().job->path = dir.file("003_0043.plt");
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(read_file(out.file("bracket2_42.psshd")).empty());
  EXPECT_FALSE(fs::exists(out.file("bracket2_42.ps")));
  // The next job is an ordinary one again.
  EXPECT_TRUE(fs::exists(out.file("vector_0043.ps")));
}

TEST_F(JobLoop, DistanceBetweenPlotsOf255ClosesTheDeviceAfterEachJob) {
  // The device is a plain file here: opened again, it is written from its
  // start, so two jobs leave one job's output; kept open, both follow each other.
  const std::string dev = out.file("plotter");
  set_field(peer.qinfo.outmod, "1");
  set_field(peer.qinfo.comln, dev);
  for (int dxbet : {254, 255}) {
    SCOPED_TRACE(dxbet);
    write_file(dev, "");
    peer.qinfo.dxbet = dxbet;
    peer.answers = {job(), job(3, "0043")};
    EXPECT_EQ(run(), 0);
    const std::string d = read_file(dev);
    ASSERT_FALSE(d.empty());
    const std::size_t first = d.find("%!PS-Adobe-2.0");
    const bool twice = d.find("%!PS-Adobe-2.0", first + 1) != std::string::npos;
    EXPECT_EQ(twice, dxbet == 254);
  }
}

TEST_F(JobLoop, TerminationSignalWhileWaitingEndsWithStatusZero) {
  peer.answers = {{PEER_HOLD}};
  std::vector<std::string> env = kordps_env(dir, {"KORD_PLOT_NODE=" + peer.node()});
  write_file(dir.file("stdin"), "");
  Child child({kordps_path(), "-n:PLQ1", "-u:3"}, env, dir.file("stdin"), dir.file("stdout"), dir.file("stderr"));
  ASSERT_TRUE(child.started());
  bool sent = false;
  peer.on_turn = [&] {
    if (!sent && !peer.requests(PQD_RQ_DSP_NEXT).empty()) {
      kill(child.pid(), SIGTERM);
      sent = true;
    }
  };
  EXPECT_EQ(peer.serve(child, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(sent);
}

// A plot file long enough for go-on checks: the square of simple_plot_file
// followed by 120 no-operation records.
std::string long_plot_file() {
  std::string f = simple_plot_file();
  f.pop_back();  // the end of plot
  f += std::string(120, '\x05');
  f += '\x00';
  return f;
}

TEST_F(JobLoop, GoOnCheckAnswers) {
  struct Case {
    std::deque<int> checks;
    bool interrupted;  // the interruption message is written
    bool file;         // the output file is finished
    size_t ps_count;   // "%!PS-Adobe-2.0" lines in the finished file
  };
  const Case cases[] = {
      {{1, 1, 1}, false, true, 1},
      {{0}, false, true, 1},
      {{2, 1, 1, 1}, true, true, 1},  // restart: the first attempt is discarded
      {{3}, true, false, 0},          // abandoned
      {{4}, true, false, 0},
  };
  write_file(plot_file, long_plot_file());
  set_field(peer.qinfo.msgln, "STDERR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checks.front());
    peer.seen.clear();
    peer.checks = c.checks;
    peer.answers = {job()};
    fs::remove_all(out.path());
    fs::create_directory(out.path());
    EXPECT_EQ(run(), 0);
    const std::string err = read_file(dir.file("stderr"));
    EXPECT_EQ(err.find("**** PLQ1 HAS BEEN INTERRUPTED\n") != std::string::npos, c.interrupted) << err;
    EXPECT_FALSE(peer.requests(PQD_RQ_DSP_CHECK).empty());
    const std::string f = read_file(out.file("bracket2_42.ps"));
    EXPECT_EQ(fs::exists(out.file("bracket2_42.ps")), c.file);
    size_t n = 0;
    for (size_t at = f.find("%!PS-Adobe-2.0"); at != std::string::npos; at = f.find("%!PS-Adobe-2.0", at + 1)) ++n;
    EXPECT_EQ(n, c.ps_count);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator{}), c.file ? 1 : 0);
  }
}

TEST_F(JobLoop, MessageDeviceMustBeAPlainName) {
  enum Where { device, despooler_log, nowhere };
  struct Case {
    std::string msgln;
    Where where;  // device: the despooler's standard error
  };
  // A word that names no device: the message is dropped, and no file is made
  // under /dev (the tests may run as root, who could create one).
  const std::string missing = "kordps-no-device-" + std::to_string(getpid());
  const Case cases[] = {{"STDERR", device},       {"stderr extra words", device}, {"../dev/stderr", despooler_log},
                        {"fd/2", despooler_log},  {"..", despooler_log},          {"", despooler_log},
                        {missing, nowhere}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msgln);
    fs::remove(dir.file("kordps.log"));
    set_field(peer.qinfo.msgln, c.msgln);
    peer.answers = {{2}, {6}};
    EXPECT_EQ(run(), 0);
    const std::string want = "**** PLQ1 PAUSED\n**** PLQ1 TERMINATING\n";
    EXPECT_EQ(read_file(dir.file("stderr")), c.where == device ? want : "");
    EXPECT_EQ(read_file(dir.file("kordps.log")), c.where == despooler_log ? want : "");
  }
  std::error_code ec;
  EXPECT_FALSE(fs::exists("/dev/" + missing, ec));
  fs::remove("/dev/" + missing, ec);
}

// ---- error paths ----

TEST_F(JobLoop, LogOnFailureEndsWithoutTheTerminatingMessage) {
  peer.logon_status = -3;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(log(), (std::vector<std::string>{"**** ERROR ****  CANNOT LOG ON TO KORDPQD"}));
  EXPECT_TRUE(peer.requests(PQD_RQ_DSP_NEXT).empty());
  // Without the queue number switch nothing is sent at all.
  peer.seen.clear();
  peer.logon_status = 0;
  fs::remove(dir.file("kordps.log"));
  EXPECT_EQ(run({}, {"-n:PLQ1"}), 0);
  EXPECT_EQ(log(), (std::vector<std::string>{"**** ERROR ****  CANNOT LOG ON TO KORDPQD"}));
  EXPECT_TRUE(peer.seen.empty());
}

TEST_F(JobLoop, LaterFailuresWriteTheTerminatingMessage) {
  struct Case {
    const char* name;
    std::function<void(JobLoop&)> setup;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"queue record refused", [](JobLoop& t) { t.peer.queue_status = -1; },
       {"**** ERROR ****  CANNOT OPEN PLOT QUEUE", "**** PLQ1 TERMINATING"}},
      {"negative answer", [](JobLoop& t) { t.peer.answers = {{-7}}; },
       {"**** PLQ1 PLOTTER-KORDPQD I", "**** PLQ1 TERMINATING"}},
      {"device cannot be opened",
       [](JobLoop& t) {
         set_field(t.peer.qinfo.outmod, "1");
         set_field(t.peer.qinfo.comln, t.out.file("no-such-device"));
         t.peer.answers = {t.job()};
       },
       {"**** PLQ1 COULD NOT OPEN PLOT DEVICE", "**** PLQ1 TERMINATING"}},
      {"output file cannot be made",
       [](JobLoop& t) {
         set_field(t.peer.qinfo.outdir, t.out.file("missing-dir"));
         t.peer.answers = {t.job()};
       },
       {"**** JOB FAILED: cannot write the output file " + out.file("missing-dir") +
            "/bracket2_42.PSBLD: No such file or directory",
        "**** PLQ1 TERMINATING"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.seen.clear();
    peer.queue_status = 0;
    set_field(peer.qinfo.outmod, "3");
    set_field(peer.qinfo.outdir, out.path());
    fs::remove(dir.file("kordps.log"));
    c.setup(*this);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(log(), c.want);
    EXPECT_EQ(peer.seen.back().code, PQD_RQ_LOGOFF);
  }
}

TEST_F(JobLoop, BadPaletteLeavesTheOutputFileWithEveryLineDelivered) {
  // The square is drawn, then a palette of 3 pens ends the despooler mid-job:
  // the file stays under its building name holding what was produced so far.
  std::string f = simple_plot_file();
  f.pop_back();  // the end of plot
  f += "\x30\x03\x01\x0d";
  f += '\x00';
  write_file(plot_file, f);
  peer.answers = {job()};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(log(), (std::vector<std::string>{"**** ERROR ****  INVALID PEN COUNT FOR CUSTOM PALETTE",
                                             "**** PLQ1 TERMINATING"}));
  const std::string left = read_file(out.file("bracket2_42.PSBLD"));
  EXPECT_EQ(left.rfind("%!PS-Adobe-2.0\n", 0), 0u) << left.size();
  EXPECT_EQ(left.back(), '\n');
}

}  // namespace
