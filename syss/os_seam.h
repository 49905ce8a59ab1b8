// The one place where the runtime library's file operations meet the kernel:
// a replaceable set of system calls, so that a test can put a faulty file
// system under every routine above it (fail a write with ENOSPC, fail a
// sync, stop the process at a named point of a multi-step update).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The system calls of the file layer. Each method behaves exactly as the
// call it is named after (-1 and errno on failure); the base class makes the
// real call, so a test subclass overrides only what it wants to break.
// Retrying on EINTR and short transfers is the caller's job (syss/os_file).
class OsSeam {
 public:
  OsSeam() = default;
  OsSeam(const OsSeam&) = delete;
  OsSeam& operator=(const OsSeam&) = delete;
  virtual ~OsSeam() = default;

  virtual int open(const char* path, int flags, mode_t perm);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buf, std::size_t n);
  virtual ssize_t write(int fd, const void* buf, std::size_t n);
  virtual ssize_t pread(int fd, void* buf, std::size_t n, off_t offset);
  virtual ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int fsync(int fd);
  // fsync of every descriptor of fds; errors[i] becomes 0 or the errno of
  // fds[i] (errors is as long as fds). Here one after the other through
  // fsync(); the real seam waits for them all at once, so that the file
  // system can commit them together.
  virtual void fsync_each(std::span<const int> fds, std::span<int> errors);
  virtual int ftruncate(int fd, off_t size);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual int access(const char* path, int how);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t perm);
  virtual int rmdir(const char* path);
  virtual int chmod(const char* path, mode_t mode);
  // The names in an open directory ("." and ".." left out), in the order the
  // file system gives them. Returns 0 or an errno value; takes fd in every
  // case (it is closed).
  virtual int read_directory(int fd, std::vector<std::string>& names);

  // A named step of a multi-step update has just completed on path (for
  // example "replace.synced" once a temporary file is on disk). The real
  // seam does nothing; a test seam may end the process here to show what a
  // crash at exactly this point leaves behind.
  virtual void point(std::string_view name, std::string_view path);
};

// The seam in use: the real one unless a test has put another in place.
[[nodiscard]] OsSeam& OS_seam();

// Puts seam under the runtime library (nullptr: the real one again). The
// caller keeps ownership and keeps it alive while it is installed. Not for
// use while another thread is inside the library.
void OS_set_seam(OsSeam* seam);

// Reports a named step to the seam in use (see OsSeam::point).
void OS_point(std::string_view name, std::string_view path);
