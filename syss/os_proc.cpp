// OS layer for processes: posix_spawn from an argument vector, reaping with
// waitpid(WNOHANG), and SIGTERM followed by SIGKILL for a child that stays.
#include "syss/os_proc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

OsProcState os_proc;

namespace {

// Takes the child's end into its record when it has ended; never blocks.
void poll_child(OsChild& c) {
  if (c.ended) return;
  int ws = 0;
  pid_t r;
  do {
    r = ::waitpid(c.pid, &ws, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == c.pid) {
    c.ended = true;
    c.wait_status = ws;
    c.kill_pending = false;
  } else if (r < 0 && errno == ECHILD) {
    // Someone else collected it; its status is lost, count it as killed.
    c.ended = true;
    c.wait_status = SIGKILL;
    c.kill_pending = false;
  }
}

int spawn(const std::vector<std::string>& argv, const OsSpawnIo* io, bool detached, pid_t& pid) {
  pid = 0;
  if (argv.empty() || argv[0].empty()) return ENOENT;
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int e = ::posix_spawnattr_init(&attr); e != 0) return e;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  int e = ::posix_spawnattr_setsigmask(&attr, &empty);
  // Every catchable signal back to its default in the child: a despooler must
  // receive SIGTERM even when the daemon blocks or ignores it.
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (e == 0) e = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e != 0) {
    ::posix_spawnattr_destroy(&attr);
    return e;
  }
  // Streams and environment of the child, when the caller gives them.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_t* fa = nullptr;
  std::vector<std::string> env_text;
  std::vector<char*> cenv;
  char** envp = environ;
  if (io != nullptr) {
    if (e = ::posix_spawn_file_actions_init(&actions); e != 0) {
      ::posix_spawnattr_destroy(&attr);
      return e;
    }
    fa = &actions;
    if (!io->stdin_path.empty()) e = ::posix_spawn_file_actions_addopen(fa, 0, io->stdin_path.c_str(), O_RDONLY, 0);
    if (e == 0 && !io->output_path.empty()) {
      e = ::posix_spawn_file_actions_addopen(fa, 1, io->output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (e == 0) e = ::posix_spawn_file_actions_adddup2(fa, 1, 2);
    }
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
      const std::string_view entry(*v);
      const bool replaced = std::any_of(io->env.begin(), io->env.end(), [&](const std::string& x) {
        const auto eq = x.find('=');
        return eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1);
      });
      if (!replaced) env_text.emplace_back(entry);
    }
    env_text.insert(env_text.end(), io->env.begin(), io->env.end());
    for (auto& x : env_text) cenv.push_back(x.data());
    cenv.push_back(nullptr);
    envp = cenv.data();
  }
  pid_t child = 0;
  bool search = argv[0].find('/') == std::string::npos;
  if (e == 0)
    e = search ? ::posix_spawnp(&child, argv[0].c_str(), fa, &attr, cargv.data(), envp)
               : ::posix_spawn(&child, argv[0].c_str(), fa, &attr, cargv.data(), envp);
  if (fa != nullptr) ::posix_spawn_file_actions_destroy(fa);
  ::posix_spawnattr_destroy(&attr);
  if (e != 0) return e;
  OsChild rec;
  rec.pid = child;
  rec.detached = detached;
  os_proc.children.push_back(rec);
  pid = child;
  return 0;
}

}  // namespace

int OS_spawn(const std::vector<std::string>& argv, bool detached, pid_t& pid) {
  return spawn(argv, nullptr, detached, pid);
}

int OS_spawn_io(const std::vector<std::string>& argv, const OsSpawnIo& io, pid_t& pid) {
  return spawn(argv, &io, false, pid);
}

void OS_reap_children() {
  auto now = std::chrono::steady_clock::now();
  for (auto& c : os_proc.children) {
    poll_child(c);
    if (!c.ended && c.kill_pending && now >= c.kill_deadline) {
      ::kill(c.pid, SIGKILL);
      c.kill_pending = false;
    }
  }
  // Children nobody asks about are dropped once they are collected.
  std::erase_if(os_proc.children, [](const OsChild& c) { return c.ended && c.detached; });
}

OsChild* OS_find_child(pid_t pid) {
  for (auto& c : os_proc.children)
    if (c.pid == pid) return &c;
  return nullptr;
}

void OS_forget_child(pid_t pid) {
  OsChild* c = OS_find_child(pid);
  if (c == nullptr) return;
  if (c->ended) {
    std::erase_if(os_proc.children, [pid](const OsChild& x) { return x.pid == pid; });
  } else {
    c->detached = true;  // still reaped later, so it never stays a zombie
  }
}

int OS_wait_child(pid_t pid, int& wait_status) {
  OsChild* c = OS_find_child(pid);
  if (c == nullptr) return ECHILD;
  while (!c->ended) {
    int ws = 0;
    pid_t r = ::waitpid(pid, &ws, 0);
    if (r == pid) {
      c->ended = true;
      c->wait_status = ws;
      c->kill_pending = false;
    } else if (r < 0 && errno != EINTR) {
      int e = errno;
      if (e == ECHILD) {
        c->ended = true;
        c->wait_status = SIGKILL;
      }
      return e;
    }
  }
  wait_status = c->wait_status;
  return 0;
}

int OS_terminate(pid_t pid) {
  OsChild* c = OS_find_child(pid);
  if (c == nullptr) return ESRCH;
  poll_child(*c);
  if (c->ended) return 0;  // already gone: nothing to end
  if (::kill(pid, SIGTERM) != 0) return errno;
  if (!c->kill_pending) {
    c->kill_pending = true;
    c->kill_deadline = std::chrono::steady_clock::now() + os_proc.kill_grace;
  }
  return 0;
}

int OS_terminate_wait(pid_t pid, int& wait_status) {
  if (int e = OS_terminate(pid); e != 0) return e;
  OsChild* c = OS_find_child(pid);
  if (c == nullptr) return ESRCH;
  // Poll in small steps: a blocking waitpid cannot time out.
  while (!c->ended) {
    poll_child(*c);
    if (c->ended) break;
    if (c->kill_pending && std::chrono::steady_clock::now() >= c->kill_deadline) {
      ::kill(pid, SIGKILL);
      c->kill_pending = false;
      return OS_wait_child(pid, wait_status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  wait_status = c->wait_status;
  return 0;
}

int OS_exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 255;
}
