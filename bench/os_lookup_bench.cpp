// Directory lookup: resolving a job file name that does not exist yet (what
// every submission does), one that exists, and a long name in a directory
// left alone, each in an empty queue directory and in one of 9,000 files. The
// empty directory is the anchor: the goal is the same time for both sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "syss/os_file.h"

namespace {

// A queue directory of n job files, removed at the end.
class QueueDir {
 public:
  explicit QueueDir(int n) {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kordlookup.XXXXXX";
    if (::mkdtemp(path_.data()) == nullptr) std::abort();
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%03d_%04d.plt", i % 7, i);
      if (std::FILE* f = std::fopen((path_ + name).c_str(), "w")) std::fclose(f);
    }
    // As a queue directory between submissions: not written in the last
    // seconds (a listing of it can be kept).
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    (void)::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  ~QueueDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  QueueDir(const QueueDir&) = delete;
  QueueDir& operator=(const QueueDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_LookupNewJobName(benchmark::State& state) {
  QueueDir dir(static_cast<int>(state.range(0)));
  const std::string name = dir.path() + "/009_9999.plt";
  for (auto _ : state) benchmark::DoNotOptimize(OS_resolve_path(name));
}
BENCHMARK(BM_LookupNewJobName)->Arg(0)->Arg(9000);

void BM_LookupExistingName(benchmark::State& state) {
  QueueDir dir(static_cast<int>(state.range(0)) + 1);
  const std::string name = dir.path() + "/000_0000.plt";
  for (auto _ : state) benchmark::DoNotOptimize(OS_resolve_path(name));
}
BENCHMARK(BM_LookupExistingName)->Arg(0)->Arg(9000);

void BM_LookupLongNameQuietDirectory(benchmark::State& state) {
  QueueDir dir(static_cast<int>(state.range(0)));
  const std::string name = dir.path() + "/Queue.Definitions";
  for (auto _ : state) benchmark::DoNotOptimize(OS_resolve_path(name));
}
BENCHMARK(BM_LookupLongNameQuietDirectory)->Arg(0)->Arg(9000);

}  // namespace

BENCHMARK_MAIN();
