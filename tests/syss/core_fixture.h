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
#include "syss/env.h"
#include "syss/error.h"
#include "syss/sysinit.h"
#include "syss/syslog.h"

namespace core_test {

// Makes a new private directory "<tag>XXXXXX" under $TMPDIR (else /tmp);
// empty when it cannot be made.
inline std::string make_temp_dir(const char* tag) {
  const char* t = std::getenv("TMPDIR");
  std::string buf = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/" + tag + "XXXXXX";
  if (mkdtemp(buf.data()) == nullptr) return {};
  return buf;
}

// A directory of its own under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir() : path_(make_temp_dir("kordcore.")) {}
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
