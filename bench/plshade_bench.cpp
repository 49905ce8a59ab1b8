// Shaded image rendering speed, and its memory: the peak of image memory
// depends on the row width only, so an image of a few rows and one of
// thousands of rows of the same width report the same peak_bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plshade/plsh_io.h"
#include "plot/plshade/plshade.h"

namespace {

// An image stream of compact runs: a header, then per row a few runs of
// colours that change from row to row.
std::vector<std::uint8_t> make_stream(int width, int height) {
  // Two lead bytes, compression and an unused byte, 12 bytes, then the
  // 14-byte byte-order block (0: most significant byte first).
  std::vector<std::uint8_t> s(30, 0);
  s[2] = 1;  // compact runs
  auto word = [&s](int v) {
    s.push_back(static_cast<std::uint8_t>(v >> 8));
    s.push_back(static_cast<std::uint8_t>(v));
  };
  word(1);
  word(0), word(0), word(0), word(height), word(width);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      const int len = std::min(width - x, 1 + (x * 7 + y * 13) % 200);
      s.push_back(static_cast<std::uint8_t>(len));
      s.push_back(static_cast<std::uint8_t>(x + y));
      s.push_back(static_cast<std::uint8_t>(y * 3));
      s.push_back(static_cast<std::uint8_t>(255 - x));
      x += len;
    }
  }
  s.push_back(0);
  return s;
}

void run_image(benchmark::State& state, char letter, int smoothing) {
  const int width = 256;
  const int height = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> stream = make_stream(width, height);
  std::size_t pos = 0, written = 0;
  despooler.shaded.io.read_byte = [&]() -> int { return pos < stream.size() ? stream[pos++] : -1; };
  despooler.shaded.io.write = [&](const std::uint8_t*, int n) { written += static_cast<std::size_t>(n); };
  despooler.shaded.io.message = [](std::string_view) {};
  std::size_t peak = 0;
  for (auto _ : state) {
    pos = 0;
    PLSH_reset_peak();
    // 256 pixels over 2.56 inches at 300 dpi: 3 dots per pixel.
    const int code = plshade(letter, smoothing, 2.56, 0.0, 2, 0, 0.0, 0);
    if (code != 0) state.SkipWithError("plshade failed");
    peak = PLSH_memory_peak();
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["rows"] = height;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
  PLSH_reset_io();
  benchmark::DoNotOptimize(written);
}

void BM_ShadeDithered(benchmark::State& state) { run_image(state, 's', 0); }
void BM_ShadeDitheredSmooth(benchmark::State& state) { run_image(state, 'S', 100); }
void BM_ShadeRgb(benchmark::State& state) { run_image(state, 'R', 0); }

BENCHMARK(BM_ShadeDithered)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadeDitheredSmooth)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadeRgb)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
