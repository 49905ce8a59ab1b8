// Shared pieces of the fuzz targets: one private directory per run for the
// files a parser reads by name, writing an input there, and a file held in
// memory under a name for parsers that open what they read.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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
// input for it. A confined one works in the work directory (the process's
// current directory, where the bare name finds the file too) and makes
// every path outside it (other than the directories above it) look missing:
// a parser
// that opens names taken from its input then sees the same files on every
// machine, and its case-blind lookup of a name that is not there does not
// read a shared folder such as /tmp, with its thousands of entries, on every
// input.
class MemoryFile : public OsSeam {
 public:
  enum class Scope { whole_system, work_dir_only };
  explicit MemoryFile(const std::string& name, Scope scope = Scope::whole_system)
      : name_(name), path_(work_dir() + "/" + name), confined_(scope == Scope::work_dir_only) {
    fd_ = memfd_create("kordfuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
      std::perror("kordfuzz: memfd_create");
      std::abort();
    }
    if (confined_ && chdir(work_dir().c_str()) != 0) {
      std::perror("kordfuzz: chdir");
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
    if (is_file(path)) {
      // An own descriptor of the file, at its start (a read of one open
      // leaves the next at the start again).
      const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) ::lseek(fd, 0, SEEK_SET);
      return fd;
    }
    return reachable(path) ? OsSeam::open(path, flags, perm) : missing();
  }
  int stat(const char* path, struct stat* st) override {
    if (is_file(path)) return ::fstat(fd_, st);
    return reachable(path) ? OsSeam::stat(path, st) : missing();
  }
  int lstat(const char* path, struct stat* st) override {
    if (is_file(path)) return ::fstat(fd_, st);
    return reachable(path) ? OsSeam::lstat(path, st) : missing();
  }
  int access(const char* path, int how) override {
    if (is_file(path)) return 0;
    return reachable(path) ? OsSeam::access(path, how) : missing();
  }
  // Nothing a fuzz run writes has to outlive a crash of the machine.
  int fsync(int /*fd*/) override { return 0; }

 private:
  static int missing() {
    errno = ENOENT;
    return -1;
  }
  // Whether a confined file may see the path: a relative one without "..",
  // or an absolute one (repeated slashes as one) that is the work directory,
  // inside it or above it.
  [[nodiscard]] bool reachable(std::string_view path) const {
    if (!confined_) return true;
    std::string clean;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '/' && !clean.empty() && clean.back() == '/') continue;
      clean += path[i];
    }
    if (clean == ".." || clean.starts_with("../") || clean.ends_with("/..") || clean.find("/../") != clean.npos)
      return false;
    if (clean.empty() || clean[0] != '/') return true;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    const std::string& dir = work_dir();
    if (clean.starts_with(dir) && (clean.size() == dir.size() || clean[dir.size()] == '/')) return true;
    return dir.starts_with(clean) && (clean == "/" || dir[clean.size()] == '/');
  }

  // Whether the path names the memory file.
  [[nodiscard]] bool is_file(std::string_view path) const {
    return path == path_ || (confined_ && path == name_);
  }

  std::string name_;
  std::string path_;
  bool confined_ = false;
  int fd_ = -1;
};

}  // namespace kord_fuzz
