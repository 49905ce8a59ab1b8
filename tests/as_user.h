// Runs a piece of a test as another user: a child process that drops from
// root to "nobody" (no supplementary groups) before it runs the code, so a
// daemon sees a caller without rights. Only a test run as root can do this.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace kord_test_util {

// The user and group a caller without rights runs as.
struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether this test may switch users (it runs as root and "nobody" exists);
// fills who with nobody's ids.
inline bool can_run_as_nobody(OtherUser* who = nullptr) {
  if (geteuid() != 0) return false;
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0) return false;
  if (who != nullptr) *who = OtherUser{pw->pw_uid, pw->pw_gid};
  return true;
}

// Runs body in a child process as nobody and returns its result (0 to 255),
// or -1 when the child could not drop to nobody or died. body must not use
// the test framework's assertions (they would be lost in the child): it
// reports through its result, and may write a note to stderr.
inline int run_as_nobody(const std::function<int()>& body) {
  OtherUser who;
  if (!can_run_as_nobody(&who)) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0 || setuid(0) == 0)
      _exit(254);
    const int r = body();
    std::fflush(nullptr);
    _exit(r & 0xFF);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 254) return -1;
  return WEXITSTATUS(status);
}

// Runs body as nobody like run_as_nobody and returns the text it produced
// (sent back through a pipe), or "<not run>" when the child could not drop
// to nobody or died.
inline std::string run_as_nobody_text(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<not run>";
  std::string text;
  const int r = run_as_nobody([&] {
    close(fds[0]);
    const std::string out = body();
    for (std::size_t off = 0; off < out.size();) {
      const ssize_t n = write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    return 0;
  });
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return r == 0 ? text : "<not run>";
}

}  // namespace kord_test_util
