// The first steps a newcomer reads: the README's "Using it" block, run as it
// is written on a fresh queue directory, and the three queues of
// examples/plot.queues (file, CUPS, device), which the plot.queues(5) manual
// page shows word for word. Each must give output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "shar/plt_get_env.h"
#include "tests/pldaemon/daemon_fixture.h"
#include "tests/plotter/cups_fixture.h"

extern char** environ;

namespace {

using kord_test::read_file;
using kord_test::write_file;

// Replaces every occurrence of from in text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The indented block of the README section `heading`, without its indent.
std::string readme_block(const std::string& heading) {
  std::istringstream in(read_file(KORD_SOURCE_DIR "/README.md"));
  std::string line, block;
  bool in_section = false;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (in_section) break;
      in_section = line == "## " + heading;
      continue;
    }
    if (!in_section) continue;
    if (line.rfind("    ", 0) == 0) {
      block += line.substr(4) + "\n";
      in_block = true;
    } else if (in_block && !line.empty()) {
      break;
    }
  }
  return block;
}

// The queue records of a plot.queues text: their field lines, comments left out.
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, record;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    record += line + "\n";
    if (line[0] == '-') {
      out.push_back(record);
      record.clear();
    }
  }
  return out;
}

// A line "field=value" of a queue record.
bool field_line(const std::string& line) {
  const auto eq = line.find('=');
  return eq != std::string::npos && eq > 0 && line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == eq;
}

// The example blocks (.EX ... .EE) of a manual page that hold queue records.
std::vector<std::string> manual_records(const std::string& page) {
  std::istringstream in(page);
  std::string line, text;
  bool in_example = false;
  while (std::getline(in, line)) {
    if (line == ".EX") in_example = true;
    else if (line == ".EE") in_example = false;
    else if (in_example && (line.rfind("---", 0) == 0 || field_line(line)))
      text += line + "\n";
  }
  return records(text);
}

struct Script {
  int status = -1;
  std::string output;
};

// Runs the script with bash -e in its own session, in directory dir with the
// extra environment; bounded. Everything the script started is ended after.
Script run_script(const std::string& script, const std::string& dir, const std::vector<std::string>& extra_env) {
  const std::string file = dir + "/steps.sh", out = dir + "/steps.out";
  write_file(file, "set -e\ncd " + dir + "\n" + script);
  std::vector<std::string> env = extra_env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("KORD_", 0) != 0 && v.rfind("HOME=", 0) != 0 && v.rfind("PATH=", 0) != 0) env.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bash = "/bin/bash", x = "-x";
  std::string f = file;
  char* argv[] = {bash.data(), x.data(), f.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  Script r;
  const int sp = posix_spawn(&pid, bash.c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (sp != 0 || pid <= 1) return r;
  int st = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // The daemon and its despoolers were left running in the script's group.
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100 && kill(-pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(-pid, SIGKILL);
  r.output = read_file(out);
  return r;
}

TEST(FirstSteps, TheManualPageShowsTheExampleQueues) {
  const auto file = records(read_file(KORD_SOURCE_DIR "/examples/plot.queues"));
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(manual_records(read_file(KORD_SOURCE_DIR "/docs/plot.queues.5")), file);
}

TEST(FirstSteps, TheReadmeAndTheExampleQueuesGiveOutput) {
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "the README's preview needs Ghostscript";
  dsptest::PrivateCups cups("plotroom");
  if (!cups.ok()) GTEST_SKIP() << "no CUPS spooler for the CUPS queue";
  kord_test_util::TempDir home("kordpq-readme.");
  const std::string h = home.path();

  // What the README takes from an install: the examples folder holds the
  // queues of the source tree, with the device of DEVQ a plain file here.
  const std::string device = h + "/lp0";
  write_file(device, "");
  std::filesystem::create_directories(h + "/share/examples");
  write_file(h + "/share/examples/plot.queues",
             replaced(read_file(KORD_SOURCE_DIR "/examples/plot.queues"), "/dev/usb/lp0", device));

  // The README as written, but for the install prefix and a private port.
  const std::uint16_t port = kord_test::free_port();
  std::string steps = readme_block("Using it");
  ASSERT_NE(steps.find("kordpqd &"), std::string::npos) << steps;
  steps = replaced(steps, "/usr/local/share/kordpq", h + "/share");
  steps = replaced(steps, "kordpqd &", "kordpqd -s:" + plt_port_token(port) + " &");
  // Then the CUPS queue (started by hand) and the device queue (auto-run).
  steps +=
      "kordpq start CUPSQ\n"
      "kordpq submit CUPSQ part.plt --wait\n"
      "kordpq submit DEVQ part.plt --wait\n";

  const Script s = run_script(
      steps, h,
      {"HOME=" + h, "PATH=" KORD_BIN_DIR ":/usr/bin:/bin", "KORD_PLOT_DIR=" KORD_BIN_DIR,
       "KORD_PLOT_NODE=127.0.0.1:" + std::to_string(port), "KORD_PLOT_LISTEN=127.0.0.1", "KORD_TMP_DIR=" + h,
       "CUPS_SERVER=" + cups.server()});
  ASSERT_EQ(s.status, 0) << s.output;

  const std::string ps = h + "/plotq/out/fileq/part_0.ps";
  EXPECT_NE(read_file(ps).find("showpage"), std::string::npos) << s.output;
  EXPECT_NE(s.output.find("part_0.ps"), std::string::npos) << s.output;
  EXPECT_GT(std::filesystem::file_size(h + "/part.png"), 0u) << s.output;
  EXPECT_GT(std::filesystem::file_size(h + "/drawing.plt"), 0u) << s.output;
  EXPECT_TRUE(cups.wait_output(100)) << "nothing reached the CUPS printer\n" << s.output;
  EXPECT_NE(read_file(device).find("showpage"), std::string::npos) << "nothing on the device\n" << s.output;
}

}  // namespace
