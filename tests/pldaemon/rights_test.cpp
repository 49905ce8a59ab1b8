// Who may do what with the real daemon: callers run as "nobody" (the test
// runs as root and is itself an operator) over loopback TCP and the local
// socket; every request class allowed or refused and nothing changed by a
// refusal; the attacks of a local user refused; owners that survive a
// restart; the modes of the daemon's files under two umasks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shar/pqd_rights.h"
#include "shar/pqi_records.h"
#include "tests/as_user.h"
#include "tests/pldaemon/pqd_jobs_fixture.h"
#include "tests/pldaemon/queue_dir_fixture.h"

namespace kord_test {
namespace {

using kord_test_util::can_run_as_nobody;
using kord_test_util::run_as_nobody_text;

// A queue whose output goes under the allowed root.
std::string queue_text(const std::string& name, const std::string& number, const std::string& outdir) {
  return "PLRID=" + name + "\nINTEGRITY_ID=" + number + "\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=3\nOUTDIR=" + outdir +
         "\n-----------------------------------\n";
}

std::string queue_def(const qinfo& q) {
  std::string out(PQT_MAX_BODY, '\0');
  const int n = pqi_encode_queue_def(std::span<char>(out.data(), out.size()), q);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Every file of the directory with its bytes, to tell that nothing changed.
std::string snapshot(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  std::string all;
  for (const std::string& n : names)
    if (n.find(".syslog") == std::string::npos) all += n + "\n" + read_file(dir + "/" + n) + "\n";
  return all;
}

class Rights : public JobsDaemon {
 protected:
  void SetUp() override {
    JobsDaemon::SetUp();
    if (!can_run_as_nobody()) GTEST_SKIP() << "needs root to run callers as nobody";
    // nobody reaches the local socket; every file keeps its own mode.
    ASSERT_EQ(chmod(dir().c_str(), 0711), 0);
    std::filesystem::create_directory(path("out"));
    AddEnv("KORD_PLOT_OUTPUT_ROOTS=" + path("out"));
    AddEnv("KORD_KEEP_SYSTEM_LOG=1");
    AddEnv("KORD_PLOT_SOCKET=" + path("kordpqd.sock"));
    WriteQueues(queue_text("ALPHA", "0001", path("out")) + queue_text("BETA", "0002", path("out/beta")));
    ASSERT_TRUE(StartDaemon());
  }

  // Runs body as nobody on a connection logged on as kind (over the local
  // socket or TCP); returns what body returns, or "<no log-on>".
  std::string AsNobody(bool local, int kind, const std::string& block,
                       const std::function<std::string(RawClient&)>& body) {
    const std::uint16_t port = this->port();
    const std::string socket_path = path("kordpqd.sock");
    return run_as_nobody_text([&]() -> std::string {
      RawClient c;
      if (!(local ? c.ConnectLocal(socket_path) : c.Connect(port))) return "<no connection>";
      const int r = c.Logon(kind, block, "nobody's client");
      if (kind == 1 && r != 0) return "logon " + std::to_string(r);
      if (r != 0) return "<no log-on>";
      return body(c);
    });
  }
  // The status of one request as nobody, as text.
  std::string NobodyAsks(bool local, int code, const std::string& body) {
    return AsNobody(local, 2, {}, [&](RawClient& c) {
      int st = 0;
      return c.Command(code, body, st) ? std::to_string(st) : std::string("<no reply>");
    });
  }
  std::string SystemLog() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
      if (e.path().extension() == ".syslog") all += read_file(e.path().string());
    return all;
  }
};

TEST_F(Rights, OperatorRequestsAreRefusedToOthersAndChangeNothing) {
  qinfo evil = sample_queue("EVIL", "0009");
  qi_set(evil.dspnm, "TRUE");  // a program of the caller's choosing
  qi_set(evil.outdir, "/");
  qinfo alpha = sample_queue("ALPHA", "0001");
  qi_set(alpha.dspnm, "TRUE");
  struct Case {
    int code;
    std::string body;
  };
  const Case refused[] = {
      {33, queue_def(evil)},
      {34, encode(" %S ", "ALPHA")},
      {38, queue_def(alpha)},
      {42, encode(" %S %2b, %2d ", "ALPHA", Field("X", 16), Field("1", 4), 0, 0)},
      {43, encode(" %S %d ", "ALPHA", 1)},
      {49, encode(" %S ", "/root")},
      {50, encode(" %S ", "/bin/sh -c id")},
      {9, encode(" %S ", "ALPHA")},
      {10, encode(" %S %d ", "ALPHA", 0x40)},
      {11, encode(" %S ", "ALPHA")},
      {12, encode(" %S %d ", "ALPHA", 3)},
      {30, encode(" %S ", "ALPHA")},
      {55, {}},
  };
  const Case allowed[] = {
      {36, {}}, {37, encode(" %d ", 2)}, {39, {}}, {47, {}}, {57, {}}, {41, encode(" %S ", "ALPHA")},
  };
  ASSERT_GT(SubmitJob("ALPHA", std::string(600, 'r')), -1) << "a job of root's that nobody may not purge";
  const std::string before = snapshot(dir());
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local socket" : "loopback TCP");
    for (const Case& c : refused)
      EXPECT_EQ(NobodyAsks(local, c.code, c.body), std::to_string(PQD_NOT_ALLOWED)) << "request " << c.code;
    for (const Case& c : allowed) {
      const std::string st = NobodyAsks(local, c.code, c.body);
      EXPECT_NE(st, std::to_string(PQD_NOT_ALLOWED)) << "request " << c.code;
      EXPECT_EQ(st.find('<'), std::string::npos) << "request " << c.code << ": " << st;
    }
  }
  EXPECT_TRUE(Running()) << "a refused shutdown does not stop the daemon";
  EXPECT_EQ(snapshot(dir()), before) << "a refused request changes no file";
  // The operator still may, and the refusals are logged with the caller.
  RawClient op = Operator();
  int st = -1;
  ASSERT_TRUE(op.Command(43, encode(" %S %d ", "ALPHA", 1), st));
  EXPECT_EQ(st, 0);
  StopDaemon();
  const std::string log = SystemLog();
  EXPECT_NE(log.find("request 55 (PQD_RQ_SHUTDOWN) of nobody refused"), std::string::npos) << log;
}

TEST_F(Rights, UsersChangeTheirOwnJobsOnlyAndOwnersSurviveARestart) {
  const int root_job = SubmitJob("ALPHA", std::string(600, 'r'));
  ASSERT_GE(root_job, 0);
  const std::string root_file = path(PQD__job_file_name(1, root_job, ".plt"));
  const std::string root_bytes = read_file(root_file);
  const auto number = [](int n) { return Field(std::to_string(n), 4); };

  // nobody submits, modifies and moves its own job, and may not touch root's.
  const std::string out = AsNobody(false, 1, encode(" %s ", ""), [&](RawClient& c) {
    std::string r;
    int st = -1000;
    c.Command(15, encode(" %S %2d ", "ALPHA", 2, 0), st);
    r += std::to_string(st) + " ";
    c.Command(18, encode(" %2d %w ", 0, 100, std::span<const char>(std::string(100, 'n').data(), 100)), st);
    c.Command(19, encode(" %d ", 0), st);
    c.Command(24, encode(" %S %2b %4d ", "ALPHA", Field("mine", 16), Field("", 44), 0, 1, 1, 1), st);
    const int mine = st;
    r += "submit " + std::string(mine >= 0 ? "ok" : std::to_string(mine)) + " ";
    // Another user's job: open (once a listing has selected it), modify,
    // move, delete.
    c.Command(25, encode(" %S %2b %2d ", "ALPHA", Field("", 16), number(root_job), 0, 0), st);
    c.Command(16, encode(" %S %3d ", "ALPHA", root_job, 2, 0), st);
    r += std::to_string(st) + " ";
    c.Command(27, encode(" %2S %5d ", "ALPHA", "stolen", root_job, 0, 9, 1, 9), st);
    r += std::to_string(st) + " ";
    c.Command(28, encode(" %2S %d ", "ALPHA", "BETA", root_job), st);
    r += std::to_string(st) + " ";
    c.Command(29, encode(" %S %b ", "ALPHA", number(root_job)), st);
    r += std::to_string(st) + " ";
    // Its own job.
    c.Command(27, encode(" %2S %5d ", "ALPHA", "renamed", mine, 0, 2, 1, 0), st);
    r += std::to_string(st) + " ";
    c.Command(28, encode(" %2S %d ", "ALPHA", "BETA", mine), st);
    r += std::to_string(st) + " " + std::to_string(mine);
    return r;
  });
  const std::string no = std::to_string(PQD_NOT_ALLOWED);
  const std::string expect_prefix = "0 submit ok " + no + " " + no + " " + no + " " + no + " 0 0 ";
  ASSERT_EQ(out.substr(0, expect_prefix.size()), expect_prefix) << out;
  const int mine = std::atoi(out.c_str() + out.rfind(' ') + 1);
  EXPECT_EQ(read_file(root_file), root_bytes) << "root's job is untouched";
  const std::string mine_file = path(PQD__job_file_name(2, mine, ".plt"));
  EXPECT_TRUE(std::filesystem::exists(mine_file)) << "moved to BETA";
  EXPECT_NE(read_file(mine_file + ".owner").find(" nobody"), std::string::npos);
  EXPECT_NE(read_file(root_file + ".owner").find(" root"), std::string::npos);

  // After a restart the owners are the same.
  StopDaemon();
  ASSERT_TRUE(StartDaemon());
  const std::string again = AsNobody(true, 2, {}, [&](RawClient& c) {
    int a = -1000, b = -1000;
    c.Command(29, encode(" %S %b ", "ALPHA", number(root_job)), a);
    c.Command(29, encode(" %S %b ", "BETA", number(mine)), b);
    return std::to_string(a) + " " + std::to_string(b);
  });
  EXPECT_EQ(again, no + " 0");
  EXPECT_TRUE(std::filesystem::exists(root_file));
  EXPECT_FALSE(std::filesystem::exists(mine_file));
  EXPECT_FALSE(std::filesystem::exists(mine_file + ".owner")) << "the owner record goes with its job";
  // kordpq jobs shows who submitted each job.
  std::string listing;
  if (FILE* p = popen((KORD_BIN_DIR "/kordpq --node " + node() + " jobs ALPHA --json 2>&1").c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) listing.append(buf, n);
    pclose(p);
  }
  EXPECT_NE(listing.find("\"owner\":\"root\""), std::string::npos) << listing;
  // An operator may delete anybody's job.
  RawClient op = Operator();
  int st = -1;
  ASSERT_TRUE(op.Command(29, encode(" %S %b ", "ALPHA", number(root_job)), st));
  EXPECT_EQ(st, 0);
}

TEST_F(Rights, FilesHandedInDirectlyMustBeTheCallersOwn) {
  ASSERT_GE(SubmitJob("ALPHA", std::string(600, 'r')), 0);  // a job of root's, and plot.nextid
  write_file(path("rootfile.plt"), "root's own plot file");
  const std::string before = snapshot(dir());
  for (const std::string name : {"plot.queues", "plot.nextid", "001_0000.plt", "rootfile.plt"}) {
    SCOPED_TRACE(name);
    // The log-on is refused; drop, reopen and submit then find no file.
    const std::string out = AsNobody(false, 1, encode(" %s ", name), [&](RawClient& c) {
      std::string r;
      for (const auto& [code, body] : std::vector<std::pair<int, std::string>>{
               {21, {}}, {20, encode(" %2d ", 4, 0)},
               {24, encode(" %S %2b %4d ", "ALPHA", Field("x", 16), Field("", 44), 0, 1, 1, 1)}}) {
        int st = -1000;
        c.Command(code, body, st);
        r += std::to_string(st) + " ";
      }
      return r;
    });
    EXPECT_EQ(out, "logon " + std::to_string(PQD_FILE_NOT_ALLOWED)) << out;
    const std::string after_logon = AsNobody(false, 1, encode(" %s ", name), [&](RawClient&) {
      return std::string("logged on");
    });
    EXPECT_NE(after_logon, "logged on");
  }
  EXPECT_EQ(snapshot(dir()), before);
}

TEST_F(Rights, OutputOnlyUnderTheOutputRoots) {
  std::filesystem::create_directory(path("private"));
  chmod(path("private").c_str(), 0700);
  RawClient op = Operator();
  int st = -1;
  ASSERT_TRUE(op.Command(57, {}, st));  // the loaded file is rewritten by now
  const std::string before = Queues();
  ASSERT_TRUE(op.Command(49, encode(" %S ", path("private")), st));
  EXPECT_EQ(st, PQD_OUTDIR_NOT_ALLOWED);
  qinfo q = sample_queue("GAMMA", "0003");
  qi_set(q.outdir, "/etc");
  ASSERT_TRUE(op.Command(33, queue_def(q), st));
  EXPECT_EQ(st, PQD_OUTDIR_NOT_ALLOWED);
  qi_set(q.outdir, path("out/../private"));
  ASSERT_TRUE(op.Command(33, queue_def(q), st));
  EXPECT_EQ(st, PQD_OUTDIR_NOT_ALLOWED);
  ASSERT_TRUE(op.Command(57, {}, st));
  EXPECT_EQ(Queues(), before);
  // Under the root it is taken.
  ASSERT_TRUE(op.Command(49, encode(" %S ", path("out/plots")), st));
  EXPECT_EQ(st, 2);
}

TEST_F(Rights, AQueueFileOutputDirectoryOutsideTheRootsStartsNoDespooler) {
  StopDaemon();
  WriteQueues(queue_text("ALPHA", "0001", path("private")));
  const std::string pid_file = UseSleepingDespooler();
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(StartDsp(op, "ALPHA", st));
  EXPECT_EQ(st, PQD_OUTDIR_NOT_ALLOWED);
  EXPECT_EQ(SleepingDespoolerPid(pid_file, 300), 0) << "no process was started";
}

TEST_F(Rights, OnlyTheStartedProcessLogsOnAsTheDespooler) {
  StopDaemon();
  const std::string pid_file = UseSleepingDespooler();
  ASSERT_TRUE(StartDaemon());
  RawClient starter = Operator();
  ASSERT_TRUE(starter.Send(9, encode(" %S ", "ALPHA")));
  const pid_t dsp = SleepingDespoolerPid(pid_file);
  ASSERT_GT(dsp, 0);
  // A start is pending, but this process is not the one the daemon started:
  // neither root nor nobody may take its place.
  RawClient impostor = Client();
  EXPECT_EQ(impostor.Logon(3, encode(" %d ", 1)), -3);
  EXPECT_EQ(AsNobody(true, 3, encode(" %d ", 1), [](RawClient&) { return std::string("logged on"); }),
            "<no log-on>");
  // The refused one is not logged on: it gets no answer to a job request.
  int st = 0;
  EXPECT_FALSE(impostor.Command(8, encode(" %2d ", 0, 0), st, nullptr, 300));
  RawClient op = Operator();
  ASSERT_TRUE(op.Command(10, encode(" %S %d ", "ALPHA", 0x40), st));
  kill(dsp, SIGKILL);
}

TEST_F(Rights, KordpqSaysNotAllowed) {
  const std::string node = this->node();
  const std::string out = run_as_nobody_text([&] {
    const std::string cmd = KORD_BIN_DIR "/kordpq --node " + node + " --timeout 10 shutdown 2>&1; echo \"exit $?\"";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
      pclose(p);
    }
    return text;
  });
  EXPECT_NE(out.find("not allowed"), std::string::npos) << out;
  EXPECT_EQ(out.find("exit 0"), std::string::npos) << out;
  EXPECT_TRUE(Running());
}

// ---- File modes -------------------------------------------------------------

class FileModes : public JobsDaemon, public ::testing::WithParamInterface<mode_t> {};

TEST_P(FileModes, NoFileOfTheDaemonIsWiderThanOwnerAndGroupRead) {
  const mode_t mask = GetParam();
  WriteQueues(queue_text("ALPHA", "0001", "/tmp"));
  chmod(path("plot.queues").c_str(), 0600);
  const mode_t old = umask(mask);
  const bool started = StartDaemon();
  umask(old);
  ASSERT_TRUE(started);
  ASSERT_GE(SubmitJob("ALPHA", std::string(600, 'm')), 0);
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(op.Command(33, queue_def(sample_queue("BETA", "0002")), st));
  ASSERT_TRUE(op.Command(50, encode(" %S ", "x"), st));  // plot.queues saved anew
  ASSERT_TRUE(op.Command(57, {}, st));
  StopDaemon();
  // Group and others never write, others never read, nobody executes; and
  // the umask is honoured.
  const mode_t widest = 0640 & ~mask;
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    if (!e.is_regular_file()) continue;
    struct stat sb{};
    ASSERT_EQ(stat(e.path().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777 & ~widest, 0u) << e.path() << " mode " << std::oct << (sb.st_mode & 07777);
    ++seen;
  }
  EXPECT_GE(seen, 4) << "plot.queues, plot.nextid, the job and its owner record";
}

INSTANTIATE_TEST_SUITE_P(Umasks, FileModes, ::testing::Values(mode_t{002}, mode_t{077}));

}  // namespace
}  // namespace kord_test
