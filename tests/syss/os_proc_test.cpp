// Tests of the OS process layer: spawning without a shell, the child's signal
// state and descriptors, reaping without blocking, and SIGTERM then SIGKILL.
#include "syss/os_proc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <thread>

#include "cfi_test_util.h"
#include "syss/os_file.h"

using kordtest::read_file;

namespace {

using namespace std::chrono_literals;

// Spawns real children, mostly short shell scripts, and checks how they are started, reaped and
// terminated. A spawn adds a record to the global os_proc, reaping marks the record as ended with
// its wait status, and forgetting removes it; a detached child loses its record on its own.
// Because reaping never blocks, tests poll with a deadline, and scripts that set a trap create a
// file to show they are ready. The teardown kills and collects whatever is left before it clears
// the records.
class OsProcTest : public kordtest::TempDirTest {
 protected:
  void TearDown() override {
    // No child outlives its test.
    for (auto& c : os_proc.children)
      if (!c.ended) ::kill(c.pid, SIGKILL);
    // By now every child still running has been sent SIGKILL, which cannot be ignored, so these
    // waits come to an end.
    for (auto& c : os_proc.children) {
      int ws = 0;
      if (!c.ended) (void)OS_wait_child(c.pid, ws);
    }
    os_proc = OsProcState{};
    kordtest::TempDirTest::TearDown();
  }
  // Reaps until the child has ended (bounded: 10 s).
  OsChild* reap_until_ended(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      OS_reap_children();
      OsChild* c = OS_find_child(pid);
      // Null means the record is gone, the expected end of a detached child; a timeout also
      // returns null but adds a failure.
      if (c == nullptr || c->ended) return c;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "child " << pid << " did not end";
    return nullptr;
  }
  // Waits (bounded: 10 s) until a child has shown it is ready.
  static void wait_for_file(const std::string& p) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(p) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(std::filesystem::exists(p));
  }
  pid_t spawn_sh(const std::string& script, bool detached = false) {
    pid_t pid = 0;
    EXPECT_EQ(OS_spawn({"/bin/sh", "-c", script}, detached, pid), 0);
    return pid;
  }
};

TEST_F(OsProcTest, MissingProgramStartsNothing) {
  // Starts at 123 to show that a failed spawn sets the pid to 0.
  pid_t pid = 123;
  EXPECT_EQ(OS_spawn({path("no-such-program")}, false, pid), ENOENT);
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(OS_spawn({"no-such-program-in-path-either"}, false, pid), ENOENT);
  EXPECT_EQ(OS_spawn({}, false, pid), ENOENT);
  EXPECT_TRUE(os_proc.children.empty());
}

TEST_F(OsProcTest, ExitCodesAreReaped) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    pid_t pid = spawn_sh(c.script);
    OsChild* rec = reap_until_ended(pid);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(OS_exit_code(rec->wait_status), c.code) << c.script;
    // An ended child's record stays until it is forgotten, so the caller can still read the status
    // after the reap.
    OS_forget_child(pid);
    EXPECT_EQ(OS_find_child(pid), nullptr);
  }
  // A detached child is collected and dropped without anyone asking.
  pid_t pid = spawn_sh("exit 0", true);
  EXPECT_EQ(reap_until_ended(pid), nullptr);
}

TEST_F(OsProcTest, ArgumentsPassUnchangedWithoutShell) {
  std::string out = path("args");
  std::string script = path("echo.sh");
  kordtest::write_script(script, "for a in \"$@\"; do echo \"[$a]\"; done > " + out + "\n");
  pid_t pid = 0;
  // A shell in between would run the touch commands and lose the empty argument, which must arrive
  // as "[]".
  ASSERT_EQ(OS_spawn({script, "a b", "$(touch pwned)", "; touch pwned2", ""}, false, pid), 0);
  int ws = 0;
  ASSERT_EQ(OS_wait_child(pid, ws), 0);
  EXPECT_EQ(read_file(out), "[a b]\n[$(touch pwned)]\n[; touch pwned2]\n[]\n");
  EXPECT_FALSE(std::filesystem::exists(path("pwned")));
  EXPECT_FALSE(std::filesystem::exists(path("pwned2")));
}

TEST_F(OsProcTest, ChildGetsCleanSignalsDescriptorsEnvironmentAndCwd) {
  OsFd fd;
  ASSERT_EQ(OS_open("held", O_RDWR | O_CREAT, 0644, fd), 0);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A blocked mask and ignored signals survive an exec, so unless the spawn resets them the child
  // would start with SIGTERM blocked and SIGUSR1 and SIGPIPE ignored.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign {}, old_usr1 {}, old_pipe {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ign, &old_usr1), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &old_pipe), 0);  // as the programs' start-up does
  ::setenv("KORD_SPAWN_TEST", "inherited", 1);

  std::string out = path("state");
  std::string sigs = path("signals");
  int ws = 0;
  // The program itself reads its signal state (a shell blocks signals while it waits).
  pid_t pid = spawn_sh("exec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + sigs);
  ASSERT_EQ(OS_wait_child(pid, ws), 0);
  pid = spawn_sh("[ -e /proc/$$/fd/" + std::to_string(fd.get()) + " ] && echo held > " + out +
                 "; echo \"$KORD_SPAWN_TEST\" >> " + out + "; pwd >> " + out);
  ASSERT_EQ(OS_wait_child(pid, ws), 0);
  // The test program's own signal state is put back before the output is examined, so a failed
  // check there cannot pass it on to later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ::unsetenv("KORD_SPAWN_TEST");

  std::string state = read_file(sigs);
  EXPECT_NE(state.find("SigBlk:\t0000000000000000"), std::string::npos) << state;
  // SIGUSR1 and SIGPIPE must not stay ignored in the child.
  auto ign_pos = state.find("SigIgn:\t");
  ASSERT_NE(ign_pos, std::string::npos);
  // The label with its tab is 8 characters long, followed by 16 hexadecimal digits. Signal n is
  // bit n - 1, so SIGPIPE, number 13, is 0x1000.
  unsigned long long ignored = std::stoull(state.substr(ign_pos + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGUSR1 - 1)), 0u) << state;
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << state;
  state = read_file(out);
  EXPECT_EQ(state.find("held"), std::string::npos) << state;
  EXPECT_NE(state.find("inherited\n"), std::string::npos);
  EXPECT_NE(state.find(std::filesystem::current_path().string() + "\n"), std::string::npos);
}

TEST_F(OsProcTest, TerminateSendsTermThenKillWithoutBlocking) {
  // Longer than the 150 ms allowed for both calls below, so a terminate that waited out the grace
  // would be noticed.
  os_proc.kill_grace = 200ms;
  pid_t polite = spawn_sh("exec sleep 30");
  // The second ignores SIGTERM and needs the SIGKILL.
  pid_t stubborn = spawn_sh("trap '' TERM; echo ready > " + path("ready") + "; while :; do sleep 1; done");
  // Before the trap is set a SIGTERM would still end the script, and the exit code would be 143
  // instead of 137.
  wait_for_file(path("ready"));

  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(OS_terminate(polite), 0);
  EXPECT_EQ(OS_terminate(stubborn), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms);  // no wait for the grace

  OsChild* p = reap_until_ended(polite);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(OS_exit_code(p->wait_status), 128 + SIGTERM);
  OsChild* s = reap_until_ended(stubborn);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(OS_exit_code(s->wait_status), 128 + SIGKILL);
  // An ended child whose record is still kept gives 0; a pid without a record gives ESRCH.
  EXPECT_EQ(OS_terminate(stubborn), 0);  // already ended: nothing to do
}

TEST_F(OsProcTest, TerminateWaitAndUnknownProcesses) {
  os_proc.kill_grace = 100ms;
  pid_t pid = spawn_sh("trap '' TERM; echo ready > " + path("ready") + "; while :; do sleep 1; done");
  wait_for_file(path("ready"));
  int ws = 0;
  // This variant sits through the grace and the SIGKILL itself and hands back the wait status, so
  // no reaping loop is needed.
  ASSERT_EQ(OS_terminate_wait(pid, ws), 0);
  EXPECT_EQ(OS_exit_code(ws), 128 + SIGKILL);
  // Only our own children are ever signalled.
  EXPECT_EQ(OS_terminate(::getpid()), ESRCH);
  EXPECT_EQ(OS_terminate(1), ESRCH);
  EXPECT_EQ(OS_wait_child(1, ws), ECHILD);
}

}  // namespace
