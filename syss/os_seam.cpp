// The real system calls beneath the runtime library's file layer, and the
// switch that lets a test put its own seam in their place.
#include "syss/os_seam.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// 0, or the errno of an fsync that failed for another reason than a signal.
int fsync_status(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The kernel's own calls, and syncs of several files that wait together.
class RealSeam final : public OsSeam {
 public:
  void fsync_each(std::span<const int> fds, std::span<int> errors) override;
};

// Syncs waiting at once at most: a busy turn of the daemon syncs about two
// files per submission, and one thread per file lets the disk take them
// together (and a journal, into one commit) instead of one after another.
constexpr std::size_t kSyncThreads = 32;
// Below this many files a thread costs about what it saves.
constexpr std::size_t kSyncTogether = 3;

void RealSeam::fsync_each(std::span<const int> fds, std::span<int> errors) {
  if (fds.size() < kSyncTogether) {
    for (std::size_t i = 0; i < fds.size(); ++i) errors[i] = fsync_status(fds[i]);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < fds.size(); i = next++) errors[i] = fsync_status(fds[i]);
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(fds.size(), kSyncThreads) - 1;
  helpers.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: this one syncs the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

// The real seam is built in static storage and never destroyed: files are
// still closed by exit handlers and static destructors after this file's
// statics would have gone, and they must find a live seam.
// It is made on first use, so a static constructor elsewhere may use it too.
OsSeam& real_seam() {
  alignas(RealSeam) static unsigned char storage[sizeof(RealSeam)];
  static OsSeam* const seam = ::new (static_cast<void*>(storage)) RealSeam;
  return *seam;
}
OsSeam* current = nullptr;  // a test's seam, or null for the real one

}  // namespace

int OsSeam::open(const char* path, int flags, mode_t perm) { return ::open(path, flags, perm); }
int OsSeam::close(int fd) { return ::close(fd); }
ssize_t OsSeam::read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t OsSeam::write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
ssize_t OsSeam::pread(int fd, void* buf, std::size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }
ssize_t OsSeam::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
off_t OsSeam::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int OsSeam::fsync(int fd) { return ::fsync(fd); }
void OsSeam::fsync_each(std::span<const int> fds, std::span<int> errors) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    int r = 0;
    do r = fsync(fds[i]);
    while (r != 0 && errno == EINTR);
    errors[i] = r == 0 ? 0 : errno;
  }
}
int OsSeam::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int OsSeam::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int OsSeam::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int OsSeam::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int OsSeam::access(const char* path, int how) { return ::access(path, how); }
int OsSeam::rename(const char* from, const char* to) { return ::rename(from, to); }
int OsSeam::unlink(const char* path) { return ::unlink(path); }
int OsSeam::mkdir(const char* path, mode_t perm) { return ::mkdir(path, perm); }
int OsSeam::rmdir(const char* path) { return ::rmdir(path); }
int OsSeam::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

int OsSeam::read_directory(int fd, std::vector<std::string>& names) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return e;
  }
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view n(ent->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  return e;
}

void OsSeam::point(std::string_view /*name*/, std::string_view /*path*/) {}

OsSeam& OS_seam() { return current != nullptr ? *current : real_seam(); }

void OS_set_seam(OsSeam* seam) { current = seam; }

void OS_point(std::string_view name, std::string_view path) { OS_seam().point(name, path); }
