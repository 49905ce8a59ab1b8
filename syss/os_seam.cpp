// The real system calls beneath the runtime library's file layer, and the
// switch that lets a test put its own seam in their place.
#include "syss/os_seam.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// The real seam is built in static storage and never destroyed: files are
// still closed by exit handlers and static destructors after this file's
// statics would have gone, and they must find a live seam.
// It is made on first use, so a static constructor elsewhere may use it too.
OsSeam& real_seam() {
  alignas(OsSeam) static unsigned char storage[sizeof(OsSeam)];
  static OsSeam* const seam = ::new (static_cast<void*>(storage)) OsSeam;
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
int OsSeam::start_writeback(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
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
