// Test helper: renders PostScript with Ghostscript in a private temporary
// directory and reports the exit status, standard error and, for the pixel
// check, the rendered page as a grey image.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

extern char** environ;

namespace gs_check {

// A private directory, removed with everything in it.
class TempDir : public kord_test_util::TempDir {
 public:
  TempDir() : kord_test_util::TempDir("kordgs.") {}
};
using kord_test_util::read_file;

inline bool write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Result of one Ghostscript run.
struct Run {
  int exit_code = -1;      // exit status, -1 when it could not start or was killed
  bool timed_out = false;  // ended by the test after the time limit
  std::string err;         // what it wrote on standard error (and standard output)
};

// Runs a program (looked up in PATH when it has no '/') with its standard
// input from in_path (or /dev/null), standard output and error into one file
// of dir, and TMPDIR=dir plus the extra "NAME=value" settings in its
// environment. Waits at most timeout_s seconds, then kills it.
inline Run run_program(const std::vector<std::string>& argv_in, const std::string& dir,
                       const std::vector<std::string>& env_extra = {}, const std::string& in_path = "/dev/null",
                       int timeout_s = 60) {
  Run run;
  const std::string err_path = dir + "/program.output";
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  auto overridden = [&](std::string_view e) {
    if (e.substr(0, 7) == "TMPDIR=") return true;
    for (const auto& x : env_extra)
      if (e.substr(0, x.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) env_s.emplace_back(*e);
  env_s.push_back("TMPDIR=" + dir);
  env_s.insert(env_s.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    run.err = "cannot start " + argv_s[0];
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!run.timed_out && status >= 0 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.err = read_file(err_path);
  return run;
}

// Runs gs with the arguments in dir (its TMPDIR too).
inline Run run_gs(const std::vector<std::string>& args, const std::string& dir, int timeout_s = 60) {
  std::vector<std::string> argv{"gs"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir, {}, "/dev/null", timeout_s);
}

// Renders the PostScript with the null device: exit 0 and nothing on
// standard error means it is valid for the interpreter.
inline Run render_null(std::string_view ps) {
  TempDir dir;
  if (!dir.ok()) return Run{-1, false, "no temporary directory"};
  const std::string file = dir.path() + "/job.ps";
  write_file(file, ps);
  return run_gs({"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "-sstdout=%stderr", file},
                dir.path());
}

// gtest form: EXPECT_TRUE(gs_check::renders_clean(ps)).
inline ::testing::AssertionResult renders_clean(std::string_view ps) {
  const Run r = render_null(ps);
  if (r.exit_code == 0 && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gs exit " << r.exit_code << (r.timed_out ? " (timed out)" : "")
                                       << ", stderr: " << r.err;
}

// A grey page: 0 black to 255 white, row 0 at the top of the page.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  [[nodiscard]] int at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 255;
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  // Darkest value in the box [x0, x1] x [y0, y1] (top-down pixel rows).
  [[nodiscard]] int darkest(int x0, int y0, int x1, int y1) const {
    int v = 255;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) v = std::min(v, at(x, y));
    return v;
  }
};

// Parses a binary PGM (P5, 8 bits), skipping '#' comment lines of the header.
inline bool parse_pgm(const std::string& data, Image& img) {
  std::size_t pos = 0;
  auto token = [&]() -> std::string {
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    std::string t;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) t += data[pos++];
    return t;
  };
  if (token() != "P5") return false;
  const int w = std::atoi(token().c_str());
  const int h = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  if (w <= 0 || h <= 0 || maxval != 255) return false;
  ++pos;  // the single blank after the header
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (data.size() < pos + n) return false;
  img.width = w;
  img.height = h;
  img.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                    data.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return true;
}

// Renders the first page at dpi dots per inch into img.
inline Run render_pgm(std::string_view ps, int dpi, Image& img) {
  TempDir dir;
  if (!dir.ok()) return Run{-1, false, "no temporary directory"};
  const std::string file = dir.path() + "/job.ps";
  const std::string out = dir.path() + "/page%d.pgm";
  write_file(file, ps);
  Run r = run_gs({"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r" + std::to_string(dpi),
                  "-sOutputFile=" + out, "-sstdout=%stderr", file},
                 dir.path());
  if (r.exit_code == 0 && !parse_pgm(read_file(dir.path() + "/page1.pgm"), img))
    r.err += "no readable page image";
  return r;
}

}  // namespace gs_check
