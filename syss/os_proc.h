// OS layer for processes: starting a program from an argument vector (never
// through a shell), reaping ended children without blocking, and ending a
// child with SIGTERM followed by SIGKILL when it does not go.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// One child started by OS_spawn and not yet forgotten.
struct OsChild {
  pid_t pid = 0;                // process id
  bool ended = false;           // reaped: wait_status is valid
  int wait_status = 0;          // raw waitpid status once ended
  bool detached = false;        // nobody asks for its status: dropped once reaped
  bool kill_pending = false;    // SIGTERM sent, SIGKILL due at kill_deadline
  std::chrono::steady_clock::time_point kill_deadline{};  // when SIGKILL follows
};

// Children of this process that the layer started, newest last.
struct OsProcState {
  std::vector<OsChild> children;                              // empty at start
  std::chrono::milliseconds kill_grace{std::chrono::seconds(5)};  // SIGTERM to SIGKILL; 5 s
};
extern OsProcState os_proc;

// Starts argv[0] with the arguments argv[1..] through posix_spawn: no shell,
// the caller's environment and working directory, an empty signal mask and
// default signal dispositions. The program is looked up in PATH only when
// argv[0] holds no '/'. detached: the caller never asks for the exit status
// (the child is still reaped). Returns 0 and the pid, or the errno of the
// failure (ENOENT for a missing program, EACCES ...) with no child left.
[[nodiscard]] int OS_spawn(const std::vector<std::string>& argv, bool detached, pid_t& pid);

// How a started program's standard streams and environment differ from the
// caller's (for OS_spawn_io).
struct OsSpawnIo {
  std::string stdin_path;         // opened read-only as standard input; empty: inherited
  std::string output_path;        // created or truncated (0600) as standard output and error; empty: inherited
  std::vector<std::string> env;   // "NAME=value" entries replacing or adding to the caller's
};

// OS_spawn with the streams and environment of io; the child is not
// detached. Same results as OS_spawn (a file that cannot be opened fails the
// start with its errno).
[[nodiscard]] int OS_spawn_io(const std::vector<std::string>& argv, const OsSpawnIo& io, pid_t& pid);

// Collects every ended child without blocking (waitpid WNOHANG on the
// children the layer knows, so children started elsewhere are not taken) and
// sends SIGKILL to those whose SIGTERM grace has run out. Safe to call at any
// rate; the daemon's loop calls it on every turn.
void OS_reap_children();

// The known child pid, or nullptr when the layer does not know it.
[[nodiscard]] OsChild* OS_find_child(pid_t pid);

// Forgets a child record (an ended child, or one that is to be reaped quietly).
void OS_forget_child(pid_t pid);

// Waits until the child ends; returns 0 and its raw wait status, or the errno
// (ECHILD for a pid the layer did not start).
[[nodiscard]] int OS_wait_child(pid_t pid, int& wait_status);

// Asks a child to end: SIGTERM now, SIGKILL when it has not ended after
// os_proc.kill_grace (enforced by OS_reap_children, so the caller's loop never
// blocks). Only children of this layer that have not been reaped are
// signalled, so a reused pid is never hit. Returns 0 or an errno (ESRCH).
[[nodiscard]] int OS_terminate(pid_t pid);

// The same, but waits for the end (SIGKILL after the grace); for tests and
// shutdown paths. Returns 0 and the raw wait status, or an errno.
[[nodiscard]] int OS_terminate_wait(pid_t pid, int& wait_status);

// Exit code of a raw wait status: the low eight bits of an exit, or
// 128 + signal for a child ended by a signal.
[[nodiscard]] int OS_exit_code(int wait_status);
