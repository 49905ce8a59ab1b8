// A faulty file system for tests: a seam that fails chosen system calls with
// chosen errors, ends the process (or calls back) at a named point, and keeps
// a trace of the file operations in the order they were made.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "syss/os_seam.h"

// The kinds of operation a fault rule selects.
enum class OsOp {
  open,
  read,    // read and pread
  write,   // write and pwrite
  fsync,
  close,
  rename,
  unlink,
  mkdir,
  stat,    // stat, lstat, fstat
};

// Fails calls of one kind: the nth matching call (counted from 1 since the
// rule was added) and, when sticky, every one after it too. A rule matches a
// call whose path (for descriptor calls: the path the descriptor was opened
// with; for a rename: either name) contains path_contains; a path_contains
// ending in '$' must end the path ("plot.queues$").
struct OsFaultRule {
  OsOp op = OsOp::write;
  int nth = 1;                   // which matching call fails first
  int error = 0;                 // errno it fails with (ENOSPC, EIO ...)
  std::string path_contains;     // "" matches every path
  bool sticky = false;           // every later matching call fails too
  int seen = 0;                  // matching calls so far
};

// The seam. Install it with OS_set_seam(&seam) (ScopedOsSeam does both ends);
// every call not failed goes on to the real one.
class OsFaultSeam : public OsSeam {
 public:
  // Adds a rule; every rule sees every call.
  void fail(OsOp op, int nth, int error, std::string path_contains = {}, bool sticky = false);
  // At the named point (OS_point) on a path containing path_contains: calls
  // on_stop when one is set, else ends the process at once with _exit(code),
  // as a crash would (no buffers flushed, no destructors run).
  void stop_at(std::string name, std::string path_contains = {}, int code = 86);
  std::function<void(std::string_view name, std::string_view path)> on_stop;

  // Adds the rules and stops of a text, so that a test can hand them to a
  // program it starts (through an environment variable): items separated by
  // ';', each "fail:OP:N:ERRNO[:PATH][:sticky]" or "stop:POINT[:PATH]", with
  // OP one of open read write fsync close rename unlink mkdir stat and ERRNO
  // a name (ENOSPC, EIO, EDQUOT, EROFS, EACCES, EXDEV) or a number. Returns
  // 0, or -1 for a text it cannot read (nothing of it added).
  [[nodiscard]] int configure(std::string_view text);

  // One line per operation, in order: "open P", "write P", "fsync P",
  // "close P", "rename A B", "unlink P", "mkdir P", "point NAME P"; a failed
  // call ends with " -> errno N". Reads and stats are not traced.
  std::vector<std::string> trace;
  // Calls made, per kind (failed ones included).
  [[nodiscard]] int count(OsOp op) const;

  int open(const char* path, int flags, mode_t perm) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buf, std::size_t n) override;
  ssize_t write(int fd, const void* buf, std::size_t n) override;
  ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) override;
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override;
  int fsync(int fd) override;
  int fstat(int fd, struct stat* st) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t perm) override;
  void point(std::string_view name, std::string_view path) override;

 private:
  // The errno a call of op on path fails with, or 0.
  int check(OsOp op, std::string_view path);
  // Records a traced call and its result; returns result with errno set.
  template <typename R>
  R traced(const std::string& what, R result, int error);
  [[nodiscard]] std::string path_of(int fd) const;

  struct Stop {
    std::string name;           // point name
    std::string path_contains;  // "" matches every path
    int code;                   // exit code
  };
  std::vector<OsFaultRule> rules_;
  std::vector<Stop> stops_;
  std::map<int, std::string> fd_paths_;  // open descriptors and their paths
  std::map<OsOp, int> counts_;           // calls per kind
};

// Puts a seam under the runtime library for the life of the object.
class ScopedOsSeam {
 public:
  explicit ScopedOsSeam(OsSeam& seam) { OS_set_seam(&seam); }
  ScopedOsSeam(const ScopedOsSeam&) = delete;
  ScopedOsSeam& operator=(const ScopedOsSeam&) = delete;
  ~ScopedOsSeam() { OS_set_seam(nullptr); }
};
