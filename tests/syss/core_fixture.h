// Fixtures for the tests of the runtime library: private temporary
// directories, file and environment helpers, a child process for fatal
// paths, and a fresh state of the core modules.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "syss/args.h"
#include "tests/test_util.h"
#include "syss/env.h"
#include "syss/error.h"
#include "syss/sysinit.h"
#include "syss/syslog.h"

namespace core_test {

using kord_test_util::make_temp_dir;
using kord_test_util::read_file;
using kord_test_util::write_file;

// A directory of its own, removed with its contents.
class TempDir : public kord_test_util::TempDir {
 public:
  TempDir() : kord_test_util::TempDir("kordcore.") {}
};

// What a child process did: its exit status (128 + signal when a signal
// ended it, -1 when it had to be killed after the time limit) and what it
// wrote to the standard error stream.
struct ChildResult {
  int status = -1;
  std::string err;
};

// Runs fn in a child process with its standard error stream captured; the
// child exits with status 0 when fn returns. Never waits longer than
// timeout_s seconds: a child still running then is killed.
inline ChildResult run_in_child(const std::function<void()>& fn, int timeout_s = 30) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    std::exit(0);
  }
  close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    r.err.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (killed) {
    r.status = -1;
  } else if (WIFEXITED(ws)) {
    r.status = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    r.status = 128 + WTERMSIG(ws);
  }
  return r;
}

// Puts every module of the core back to its start, closing a log left open.
inline void reset_core() {
  if (syslog_state.stream != nullptr && syslog_state.stream != stderr) {
    std::fclose(syslog_state.stream);
  }
  bool registered = syslog_state.exit_registered;
  syslog_state = SysLogState{};
  syslog_state.exit_registered = registered;
  error_state = ErrorState{};
  env_state = EnvState{};
  arg_state = ArgState{};
  sys_init_state = SysInitState{};
}

// Sets or removes a process environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace core_test
