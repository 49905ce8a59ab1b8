// The quick start runs the whole road of a job with the built programs and
// leaves no process behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "tests/pldaemon/daemon_fixture.h"

// Spawns the demo script under bash with a filtered environment and a temporary directory of its
// own, then judges the run by its exit status and by the text it printed. The wait is bounded at
// 240 seconds. The same text yields the number of the daemon's process group, which is probed
// afterwards until no process is left in it.
extern char** environ;

namespace {

TEST(Demo, RunsTheWholeRoadAndLeavesNothingRunning) {
  const std::string dir = kord_test::make_temp_dir("kordpq-demo-test");
  ASSERT_FALSE(dir.empty());
  const std::string out = dir + "/demo.out";
  std::vector<std::string> env;
  // rfind at position 0 is a prefix test: KORD_X=1 is dropped while MY_KORD_X=1 passes. Settings
  // of the calling shell thus cannot steer the script.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("KORD_", 0) != 0) env.emplace_back(*e);
  env.push_back("KORD_DEMO_BIN=" KORD_BIN_DIR);
  env.push_back("TMPDIR=" + dir);
  // These pointers go into the strings of env, so env must not change between here and the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bash = "/bin/bash", script = KORD_SOURCE_DIR "/scripts/demo";
  char* argv[] = {bash.data(), script.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Follows the open of descriptor 1, so both streams share one file offset and do not overwrite
  // each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bash.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  int st = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      FAIL() << "the demo did not end:\n" << kord_test::read_file(out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string text = kord_test::read_file(out);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
  EXPECT_NE(text.find("all 8 jobs done"), std::string::npos) << text;
  EXPECT_NE(text.find("/out/fileq/simple_7.ps"), std::string::npos) << text;
  EXPECT_NE(text.find("/out/fileq/shade_sphere_6.psshd"), std::string::npos) << text;
  EXPECT_NE(text.find("/out/autoq/banner_8.ps"), std::string::npos) << text;
  EXPECT_NE(text.find("demo: done"), std::string::npos) << text;

  // The daemon's process group (the daemon and the despoolers it started)
  // is empty.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("daemon process group ([0-9]+)"))) << text;
  const pid_t group = static_cast<pid_t>(std::stol(m[1].str()));
  bool empty = false;
  for (int i = 0; i < 100 && !empty; ++i) {
    // Signal 0 delivers nothing and only probes. ESRCH means the group has no process; another
    // error, such as EPERM, does not count as empty.
    empty = kill(-group, 0) != 0 && errno == ESRCH;
    if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(empty) << "processes of the demo are still running";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
