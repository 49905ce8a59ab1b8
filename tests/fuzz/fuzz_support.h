// Shared pieces of the fuzz targets: one private directory per run for the
// files a parser reads by name, writing an input there, and a file held in
// memory under a name for parsers that open what they read.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "syss/os_seam.h"

// A property a target checks: when it does not hold, the input is a finding
// (the message names the check, and the abort makes libFuzzer keep the input).
#define KORD_FUZZ_CHECK(cond)                                                        \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace kord_fuzz {

// The largest shaded image of the queue the plot file targets run under, in
// device dots each way (queue fields 54 and 56). Dithering costs a few
// operations per dot of the page, so under the default limit of 20000 x 20000
// a 2 KB input ran for seconds in pixel loops that are no parser; a queue of
// a small page keeps every step of the reader and the renderer, on images of
// at most a million dots.
inline constexpr int kShadedPageDots = 64;

// A directory of this process, made on first use and removed with its
// contents when the process ends normally: in /dev/shm where there is one
// (the daemon syncs what it saves, and a sync on disk would take most of the
// time of a run), else under $TMPDIR or /tmp. Aborts when it cannot be made:
// no target can run without it.
inline const std::string& work_dir() {
  struct Dir {
    std::string path;
    Dir() {
      const char* base = std::getenv("TMPDIR");
      std::string parent = base != nullptr && base[0] != '\0' ? base : "/tmp";
      std::error_code ec;
      if (std::filesystem::is_directory("/dev/shm", ec)) parent = "/dev/shm";
      path = parent + "/kordfuzz.XXXXXX";
      if (mkdtemp(path.data()) == nullptr) {
        std::perror("kordfuzz: mkdtemp");
        std::abort();
      }
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

// Replaces the file with the bytes; false when it cannot be written.
inline bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// One file of the work directory held in memory: the runtime library's seam
// answers opening and stat of its name with a memory file of the current
// input, syncs are no-ops, every other call goes to the kernel as before. A
// target that hands a parser a file by name so costs no file system work per
// input for it.
class MemoryFile : public OsSeam {
 public:
  explicit MemoryFile(const std::string& name) : path_(work_dir() + "/" + name) {
    fd_ = memfd_create("kordfuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
      std::perror("kordfuzz: memfd_create");
      std::abort();
    }
    OS_set_seam(this);
  }
  ~MemoryFile() override {
    OS_set_seam(nullptr);
    ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The file's bytes from now on; false when the memory file cannot hold them.
  bool set(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int open(const char* path, int flags, mode_t perm) override {
    if (path_ != path) return OsSeam::open(path, flags, perm);
    // An own descriptor of the file, at its start (a read of one open
    // leaves the next at the start again).
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
    return fd;
  }
  int stat(const char* path, struct stat* st) override {
    return path_ == path ? ::fstat(fd_, st) : OsSeam::stat(path, st);
  }
  int lstat(const char* path, struct stat* st) override {
    return path_ == path ? ::fstat(fd_, st) : OsSeam::lstat(path, st);
  }
  int access(const char* path, int how) override { return path_ == path ? 0 : OsSeam::access(path, how); }
  // Nothing a fuzz run writes has to outlive a crash of the machine.
  int fsync(int /*fd*/) override { return 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace kord_fuzz
