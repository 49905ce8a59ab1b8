// Tests of the process routines: building the argument list, starting in the
// three wait modes, the program kinds, and the process table.
#include "syss/fmproc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "cfi_test_util.h"
#include "syss/os_proc.h"

using kordtest::read_file;
using kordtest::ScopedEnv;

namespace {

using namespace std::chrono_literals;

// Runs the process routines against real shell scripts in a temporary directory. Switches and
// parameters collect in one shared argument list, a start runs a program with that list, and the
// process table records what was started. The list, the table and the child records live in the
// globals fmproc and os_proc, so every test begins with a reset list and ends with both globals
// cleared. A process started without waiting counts as ended only after a reap, so the tests poll
// for its end up to a deadline.
CountedString cs(std::string_view s) { return make_counted(s); }

class FmProcTest : public kordtest::TempDirTest {
 protected:
  void SetUp() override {
    kordtest::TempDirTest::SetUp();
    out_ = path("argv.txt");
    // A program that writes the arguments it was given, one per line.
    kordtest::write_script(path("kordps"), "for a in \"$0\" \"$@\"; do echo \"$a\"; done > " + out_ + "\n");
    int st = -1;
    fm2310(st);
    ASSERT_EQ(st, 0);
  }
  void TearDown() override {
    // Terminating comes before the reset because the table holds the only pids to terminate;
    // clearing it first would leave scripts running.
    for (const auto& r : fmproc.table)
      if (r.running) (void)FM_terminate_process_wait(r.pid);
    fmproc = FmProcState{};
    os_proc = OsProcState{};
    kordtest::TempDirTest::TearDown();
  }
  void add_switch(const std::string& name, const std::string& value, int expect = 0) {
    // Starts at 1, which no caller expects, so a routine that never sets its status fails the
    // check.
    int st = 1;
    fm2330(cs(name), cs(value), st);
    EXPECT_EQ(st, expect) << name << ":" << value;
  }
  // Starts and returns the status; pid and exit status in the members.
  int start(int mode, const std::string& program) {
    int st = 1;
    // The text "ignored" must leave no trace: the command lines expected below hold just the
    // program and the switches.
    fm2300(mode, cs(program), cs("ignored"), pid_, exit_, st);
    return st;
  }
  // A pid without a table record can never match, so it runs out the 10 seconds and gives false.
  bool wait_until_ended(int pid) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      FM_reap_processes();
      for (const auto& r : fmproc.table)
        if (r.pid == pid && !r.running) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::string out_;
  int pid_ = -1;
  int exit_ = -2;
};

TEST_F(FmProcTest, DespoolerCommandLine) {
  add_switch("n", "queue1");
  add_switch("u", "42");
  ASSERT_EQ(start(203, path("kordps")), 0);
  EXPECT_GT(pid_, 0);
  // A start that does not wait reports 0; a waited start reports 1 for success and -1 for a failed
  // program.
  EXPECT_EQ(exit_, 0);
  EXPECT_EQ(fmproc.command_line, path("kordps") + " -n:queue1 -u:42");
  ASSERT_EQ(fmproc.table.size(), 1u);
  EXPECT_EQ(fmproc.table.front().pid, pid_);
  ASSERT_TRUE(wait_until_ended(pid_));
  EXPECT_EQ(read_file(out_), path("kordps") + "\n-n:queue1\n-u:42\n");
  // The list is kept for the next start.
  ASSERT_EQ(start(203, path("kordps")), 0);
  EXPECT_EQ(fmproc.command_line, path("kordps") + " -n:queue1 -u:42");
  ASSERT_EQ(fmproc.table.size(), 2u);
  EXPECT_EQ(fmproc.table.front().pid, pid_);  // newest first
  ASSERT_TRUE(wait_until_ended(pid_));
}

TEST_F(FmProcTest, ArgumentLimits) {
  add_switch("n", "");
  add_switch(std::string(100, 'n'), std::string(29, 'v'));       // 132 in all
  add_switch(std::string(100, 'n'), std::string(30, 'v'), -121); // 133
  add_switch("x", std::string(200, 'v'), -121);
  CountedString lying;
  lying.len = -1;
  int st = 0;
  fm2330(lying, cs(""), st);
  EXPECT_EQ(st, -121);
  fm2320(st, cs(std::string(130, 'p')), st);
  EXPECT_EQ(st, 0);
  fm2320(st, cs(std::string(131, 'p')), st);
  EXPECT_EQ(st, -121);
  fm2320(st, cs("a b"), st);
  EXPECT_EQ(st, 0);
  // Entry 0 plus four accepted arguments; the four refused ones left nothing behind. An empty
  // value gives "-n" without a colon, and "a b" stays one argument.
  ASSERT_EQ(fmproc.args.size(), 5u);
  EXPECT_EQ(fmproc.args[1], "-n");
  EXPECT_EQ(fmproc.args[4], "a b");
  // Four arguments are already in, entry 0 not counted, so this fills the list exactly to
  // FM_MAX_ARGUMENTS and the next one is refused.
  for (int i = 4; i < FM_MAX_ARGUMENTS; ++i) fm2320(st, cs("x"), st);
  EXPECT_EQ(st, 0);
  fm2320(st, cs("one too many"), st);
  EXPECT_EQ(st, -121);
  fm2310(st);
  EXPECT_EQ(fmproc.args.size(), 1u);
}

TEST_F(FmProcTest, BadStartModesStartNothing) {
  // The last digit is the program kind and the hundreds the wait mode: 203, 103 and 3 work
  // elsewhere, while 303 has a bad wait mode, 206 and 200 a bad kind.
  for (int mode : {303, 0, -203, 206, 200, 1203}) {
    EXPECT_EQ(start(mode, path("kordps")), -121) << mode;
  }
  EXPECT_EQ(start(203, std::string(133, 'p')), -121);
  EXPECT_EQ(start(203, path("missing")), -59);
  EXPECT_TRUE(fmproc.table.empty());
  EXPECT_TRUE(os_proc.children.empty());
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(FmProcTest, WaitModesAndExitStatus) {
  kordtest::write_script(path("fails"), "exit 4\n");
  ASSERT_EQ(start(3, path("kordps")), 0);
  EXPECT_EQ(exit_, 1);
  EXPECT_EQ(read_file(out_), path("kordps") + "\n");
  ASSERT_EQ(fmproc.table.size(), 1u);
  EXPECT_FALSE(fmproc.table.front().running);
  // The caller learns just that the program failed (-1); its real code, 4, is kept in the table
  // record.
  ASSERT_EQ(start(4, path("fails")), 0);
  EXPECT_EQ(exit_, -1);
  EXPECT_EQ(fmproc.table.front().exit_code, 4);
  int st = 1;
  fm2301(pid_, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(fmproc.table.size(), 1u);

  std::filesystem::remove(out_);
  // No table record is made and the pid comes back as 0, so the end can be seen only in
  // os_proc.children.
  ASSERT_EQ(start(103, path("kordps")), 0);  // start and forget
  EXPECT_EQ(pid_, 0);
  EXPECT_EQ(fmproc.table.size(), 1u);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!os_proc.children.empty() && std::chrono::steady_clock::now() < deadline) {
    FM_reap_processes();  // collected, so it never stays a zombie
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(os_proc.children.empty());
}

TEST_F(FmProcTest, ForgetRefusesRunningProcess) {
  // With exec, sleep takes the shell's place, so the tracked pid is the process that receives the
  // SIGTERM.
  kordtest::write_script(path("waits"), "exec sleep 30\n");
  ASSERT_EQ(start(203, path("waits")), 0);
  int pid = pid_;
  int st = 0;
  fm2301(pid, st);
  EXPECT_EQ(st, -181);
  EXPECT_EQ(fmproc.table.size(), 1u);
  EXPECT_EQ(FM_terminate_process(pid), 0);
  ASSERT_TRUE(wait_until_ended(pid));
  EXPECT_EQ(fmproc.table.front().exit_code, 128 + SIGTERM);
  fm2301(pid, st);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(fmproc.table.empty());
  fm2301(pid, st);  // not tracked any more
  EXPECT_EQ(st, 0);
  // Only tracked processes may be signalled: a forgotten pid is refused just like pid 1, since the
  // system may have given the number to another process.
  EXPECT_EQ(FM_terminate_process(pid), -1);
  EXPECT_EQ(FM_terminate_process(1), -1);
}

TEST_F(FmProcTest, TerminatedProcessGetsKilledAfterGrace) {
  os_proc.kill_grace = 100ms;
  kordtest::write_script(path("stubborn"), "trap '' TERM\necho ready > " + path("ready") +
                                               "\nwhile :; do sleep 1; done\n");
  ASSERT_EQ(start(203, path("stubborn")), 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;  // until the trap is set
  while (!std::filesystem::exists(path("ready")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(FM_terminate_process(pid_), 0);
  ASSERT_TRUE(wait_until_ended(pid_));
  EXPECT_EQ(fmproc.table.front().exit_code, 128 + SIGKILL);
}

TEST_F(FmProcTest, ProgramKindsAndLetterCase) {
  std::filesystem::create_directory(path("root"));
  std::filesystem::rename(path("kordps"), path("root/kordps"));
  ScopedEnv root("KORD_ROOT_DIR", path("root").c_str());
  ASSERT_EQ(start(1, "KORDPS"), 0);  // kind 1: in KORD_ROOT_DIR, letter case resolved
  EXPECT_EQ(exit_, 1);
  EXPECT_EQ(fmproc.command_line, path("root/kordps"));
  EXPECT_EQ(start(1, std::string(31, 'k')), -171);  // fm1860's status

  ScopedEnv ufcn("KORD_USERFCN", path("root").c_str());
  ASSERT_EQ(start(2, "kordps"), 0);
  EXPECT_EQ(exit_, 1);

  ScopedEnv editor("KORD_EDITOR", path("root/kordps").c_str());
  // Kind 5 takes its program from KORD_EDITOR, so the name may be empty.
  ASSERT_EQ(start(5, ""), 0);
  EXPECT_EQ(fmproc.command_line, path("root/kordps"));
  ASSERT_EQ(start(3, path("ROOT/KORDPS") + "   "), 0);  // trailing blanks of a field
  EXPECT_EQ(fmproc.command_line, path("root/kordps"));
}

}  // namespace
