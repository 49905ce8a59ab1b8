// Small helpers of the despooler tests: private temporary directories, reading
// files, capturing what the process writes to one of its descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace dsptest {

// A private directory, removed with its contents.
class TempDir : public kord_test_util::TempDir {
 public:
  TempDir() : kord_test_util::TempDir("kordps-") {}
};
using kord_test_util::read_file;
using kord_test_util::write_file;

// Sends descriptor fd (1 or 2) into a file for the life of the object; text()
// gives what was written so far. Messages written to /dev/stdout or
// /dev/stderr land there too.
class CaptureFd {
 public:
  CaptureFd(int fd, const std::string& file) : fd_(fd), file_(file) {
    std::fflush(nullptr);
    saved_ = dup(fd);
    const int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(f, fd);
    close(f);
  }
  ~CaptureFd() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  [[nodiscard]] std::string text() const {
    std::fflush(nullptr);
    return read_file(file_);
  }

 private:
  int fd_;
  std::string file_;
  int saved_ = -1;
};

// The lines of a text (without their line feeds).
[[nodiscard]] inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

}  // namespace dsptest
