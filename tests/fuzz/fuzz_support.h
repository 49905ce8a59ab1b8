// Shared pieces of the fuzz targets: one private directory per run for the
// files a parser reads by name, and writing an input there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace kord_fuzz
