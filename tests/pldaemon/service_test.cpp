// Black-box tests of the daemon process: start-up with its queue directory in
// different states, the service controls as signals, the status reports to
// the service manager, peers that are not allowed, and the exit codes.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/pldaemon/daemon_fixture.h"

namespace {

using kord_test::DaemonFixture;
using kord_test::encode;
using kord_test::request;
using kord_test::queue_record;
using kord_test::RawClient;
using kord_test::write_file;

class ServiceTest : public DaemonFixture {
 protected:
  // The stpsz answer (request 41) for a queue name: the value, -2 when not
  // found (with or without queues).
  int Stpsz(const std::string& name) {
    RawClient c = Operator();
    int status = -99;
    EXPECT_TRUE(c.Command(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, name), status)) << "no reply";
    return status;
  }
};

TEST_F(ServiceTest, StartsWithMissingEmptyOrTwoQueueFile) {
  // No plot.queues: the daemon serves with no queues.
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(Stpsz("ALPHA"), -2);
  EXPECT_EQ(StopDaemon(), 0);

  WriteQueues("");
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(Stpsz("ALPHA"), -2);
  EXPECT_EQ(StopDaemon(), 0);

  WriteQueues("# two queues\n" + queue_record("ALPHA", "0001", "STPSZ=100\n") +
              queue_record("BETA", "0002", "STPSZ=200\n"));
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(Stpsz("ALPHA"), 100);
  EXPECT_EQ(Stpsz("BETA"), 200);
  EXPECT_EQ(Stpsz("GAMMA"), -2);
  // The first handled request rewrote the file in the writer's form.
  const std::string text = Queues();
  EXPECT_EQ(text.find("# two queues"), std::string::npos);
  EXPECT_NE(text.find("PLRID=BETA\nINTEGRITY_ID=0002\n"), std::string::npos);
}

TEST_F(ServiceTest, ReaderEdgeCasesAtStartUp) {
  WriteQueues(queue_record("ALPHA", "0001", "TYPE=PX\nNPENS=0123\n") +
              "-----------------------------------\n" +   // an empty record, skipped
              queue_record("0123", "0002") +
              queue_record("DUP", "0001") +                // same number as ALPHA: not added
              "PLRID=K\nINTEGRITY_ID=0003\nDSPNM=KORD925\nPLTVEN=V\nOUTMOD=3\n"
              "-----------------------------------\n");
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(Stpsz("0123"), 0);
  EXPECT_EQ(Stpsz("K"), 0);
  const std::string text = Queues();
  EXPECT_NE(text.find("TYPE=PX\n"), std::string::npos);  // kept, though it starts like the default
  EXPECT_NE(text.find("NPENS=123\n"), std::string::npos);
  EXPECT_NE(text.find("PLRID=0123\n"), std::string::npos);
  EXPECT_NE(text.find("PLRID=K\nINTEGRITY_ID=0003\nDSPNM=KORD925\nPLTVEN=V\nOUTMOD= \n"), std::string::npos);
  EXPECT_EQ(text.find("PLRID=DUP"), std::string::npos);
}

TEST_F(ServiceTest, AbandonedBuildFilesAreRemoved) {
  auto header = [](int kind) {
    std::string b(512, '\0');
    b[0] = static_cast<char>(0xF3);
    b[4] = 2;
    b[6] = static_cast<char>(kind);
    return b + "plot data";
  };
  write_file(path("001_0003.bld"), header(1));   // never completed
  write_file(path("001_0004.bld"), header(0));   // completed, not yet queued
  write_file(path("001_0005.bld"), "no header");
  write_file(path("001_0006.plt"), header(1));   // not a build file
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(Stpsz("X"), -2);  // start-up has finished
  EXPECT_FALSE(std::filesystem::exists(path("001_0003.bld")));
  EXPECT_TRUE(std::filesystem::exists(path("001_0004.bld")));
  EXPECT_TRUE(std::filesystem::exists(path("001_0005.bld")));
  EXPECT_TRUE(std::filesystem::exists(path("001_0006.plt")));
}

TEST_F(ServiceTest, StopSignalsEndWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    ASSERT_TRUE(StartDaemon());
    EXPECT_EQ(Stpsz("X"), -2);
    kill(pid(), sig);
    EXPECT_EQ(WaitExit(10000), 0) << "signal " << sig;
  }
}

TEST_F(ServiceTest, FailedStartUpEndsWithStatusOne) {
  AddEnv("KORD_PLOTQ_DIR=" + dir() + "/missing");  // the build-file scan cannot search it
  EXPECT_EQ(RunDaemonToEnd(), 1);
}

// Receives the service manager's notifications on a datagram socket.
class Notifications {
 public:
  explicit Notifications(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Notifications() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // Next message containing want within timeout_ms; the messages before it
  // are skipped. Empty when none came.
  std::string Next(const std::string& want, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::string m(buf, static_cast<std::size_t>(n));
      if (m.find(want) != std::string::npos) return m;
    }
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(ServiceTest, PauseHoldsRequestsUntilContinue) {
  Notifications sm(path("notify"));
  ASSERT_TRUE(sm.ok());
  AddEnv("NOTIFY_SOCKET=" + path("notify"));
  WriteQueues(queue_record("ALPHA", "0001", "STPSZ=77\n"));
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(sm.Next("READY=1"), "READY=1\nSTATUS=RUNNING");
  RawClient c = Operator();

  kill(pid(), SIGUSR1);
  EXPECT_EQ(sm.Next("STATUS="), "STATUS=PAUSED");
  ASSERT_TRUE(c.Send(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, "ALPHA")));
  std::string reply;
  EXPECT_EQ(c.Receive(reply, 500), 0) << "answered while paused";
  kill(pid(), SIGHUP);  // interrogate: the state is reported again
  EXPECT_EQ(sm.Next("STATUS="), "STATUS=PAUSED");
  kill(pid(), SIGUSR1);  // a second pause changes nothing
  EXPECT_EQ(sm.Next("STATUS="), "STATUS=PAUSED");

  kill(pid(), SIGUSR2);
  EXPECT_EQ(sm.Next("STATUS="), "READY=1\nSTATUS=RUNNING");
  ASSERT_EQ(c.Receive(reply, 10000), 1) << "no answer after continue";
  int status = -99;
  ASSERT_EQ(pqt_get_status(std::span<const char>(reply.data(), reply.size()), status), 0);
  EXPECT_EQ(status, 77);
  kill(pid(), SIGUSR2);  // continue while running only reports RUNNING
  EXPECT_EQ(sm.Next("STATUS="), "READY=1\nSTATUS=RUNNING");

  // Stop while paused: the process ends without resuming the worker.
  kill(pid(), SIGUSR1);
  EXPECT_EQ(sm.Next("STATUS="), "STATUS=PAUSED");
  kill(pid(), SIGTERM);
  EXPECT_EQ(sm.Next("STOPPING=1"), "STOPPING=1\nSTATUS=STOP_PENDING");
  EXPECT_NE(sm.Next("STATUS=STOPPED"), "");
  EXPECT_EQ(WaitExit(10000), 0);
}

TEST_F(ServiceTest, ShutdownRequestStopsTheService) {
  Notifications sm(path("notify"));
  ASSERT_TRUE(sm.ok());
  AddEnv("NOTIFY_SOCKET=" + path("notify"));
  ASSERT_TRUE(StartDaemon());
  RawClient c = Operator();
  int status = -99;
  ASSERT_TRUE(c.Command(55, {}, status));
  EXPECT_EQ(status, 0);
  EXPECT_NE(sm.Next("STATUS=STOPPED"), "");
  EXPECT_EQ(WaitExit(10000), 0);
}

// The despoolers a daemon started end with it, whether it stops by a signal
// or by a shutdown request: none lingers on its device to race the despooler
// of a restarted daemon. The despooler here is a script that records its
// process id and sleeps (it never logs on).
TEST_F(ServiceTest, DespoolersEndWithTheDaemon) {
  const std::string pid_file = UseSleepingDespooler();
  WriteQueues(queue_record("ALPHA", "0001"));
  for (const char* how : {"SIGTERM", "shutdown"}) {
    ASSERT_TRUE(StartDaemon()) << how;
    RawClient op = Operator();
    ASSERT_TRUE(op.Send(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "ALPHA")));  // its reply waits for a log-on that never comes
    const pid_t child = SleepingDespoolerPid(pid_file);
    ASSERT_GT(child, 0) << how << ": the despooler did not start";
    if (std::string(how) == "SIGTERM") {
      kill(pid(), SIGTERM);
    } else {
      int status = -99;
      ASSERT_TRUE(op.Command(55, {}, status)) << how;
      EXPECT_EQ(status, 0) << how;
    }
    EXPECT_EQ(WaitExit(10000), 0) << how;
    const bool gone = kill(child, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << how << ": despooler process " << child << " outlived the daemon";
    if (!gone) kill(child, SIGKILL);
  }
}

TEST_F(ServiceTest, PeersOutsideTheAllowListAreClosed) {
  struct Case {
    const char* allow;
    bool served;
  } cases[] = {
      {"10.0.0.0/8", false},
      {"192.0.2.1, 10.1.2.3/32", false},
      {"127.0.0.1", true},
      {"10.0.0.0/8,127.0.0.0/8", true},
      {"not-an-address", true},  // nothing usable: loopback and this host only
  };
  for (const Case& k : cases) {
    extra_env_.clear();
    AddEnv(std::string("KORD_PLOT_ALLOW=") + k.allow);
    ASSERT_TRUE(StartDaemon()) << k.allow;
    RawClient c = Client();
    if (k.served) {
      EXPECT_EQ(c.Logon(2), 0) << k.allow;
    } else {
      EXPECT_TRUE(c.ClosedByPeer()) << k.allow;
    }
    EXPECT_EQ(StopDaemon(), 0);
  }
}

}  // namespace
