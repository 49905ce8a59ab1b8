// Replays a fuzz target's seed and regression inputs as a plain test, so the
// normal builds (without clang or libFuzzer) keep every input that ever
// crashed or hung a target from doing so again.
//
//   fuzz_<name>_replay                 the test: every file of the target's folders
//   fuzz_<name>_replay --time PATH...  no test: runs each file (or every file of
//                                      each folder) once and prints the slowest
//                                      inputs with their times (scripts/fuzz)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// Regular files of the paths (a folder gives its files), in name order.
std::vector<fs::path> inputs_of(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      files.emplace_back(p);
      continue;
    }
    for (const auto& e : fs::directory_iterator(p, ec))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The target's folders (seeds, regressions, and any others it names), "|"-separated.
std::vector<std::string> target_dirs() {
  std::vector<std::string> dirs;
  std::string_view all = KORD_FUZZ_INPUTS;
  while (!all.empty()) {
    const std::size_t semi = all.find('|');
    dirs.emplace_back(all.substr(0, semi));
    all = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
  }
  return dirs;
}

void initialize(int& argc, char**& argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
}

// Each input once; the ten slowest with their times. Exit status 0.
int time_inputs(const std::vector<std::string>& paths) {
  struct Timed {
    double seconds;
    fs::path path;
  };
  std::vector<Timed> times;
  for (const fs::path& f : inputs_of(paths)) {
    const std::vector<std::uint8_t> bytes = read_bytes(f);
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    times.push_back({took.count(), f});
  }
  std::sort(times.begin(), times.end(), [](const Timed& a, const Timed& b) { return a.seconds > b.seconds; });
  std::printf("%s: %zu inputs\n", KORD_FUZZ_NAME, times.size());
  for (std::size_t i = 0; i < times.size() && i < 10; ++i)
    std::printf("  %.3f s  %s\n", times[i].seconds, times[i].path.c_str());
  return 0;
}

}  // namespace

TEST(FuzzReplay, EveryKeptInputRunsClean) {
  const std::vector<fs::path> files = inputs_of(target_dirs());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    const std::vector<std::uint8_t> bytes = read_bytes(f);
    // A fault shows as a crash or a sanitizer report of this test (the
    // target's own checks abort the same way): the last input named is it.
    std::fprintf(stderr, "input %s\n", f.c_str());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  }
  // An empty input is the first thing a fuzzer tries.
  static const std::uint8_t none = 0;
  EXPECT_EQ(LLVMFuzzerTestOneInput(&none, 0), 0);
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--time") == 0) {
    int n = 1;
    char* name[] = {argv[0], nullptr};
    char** names = name;
    initialize(n, names);
    return time_inputs(std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  initialize(argc, argv);
  return RUN_ALL_TESTS();
}
