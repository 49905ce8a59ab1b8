// The number formatter of the vector driver against printf("%.2f") on the
// same values (whole steps, the usual case, and fractions of a step), and a
// step item through pv into the line buffer.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plps/plps.h"

namespace {

// Steps of up to `range` either way, whole or fractions of a step.
std::vector<double> values(bool whole, int range = 32768) {
  std::vector<double> v;
  std::uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1664525u + 1013904223u;
    const double step = static_cast<double>(static_cast<int>((x >> 8) % (2u * static_cast<unsigned>(range))) - range);
    v.push_back(whole ? step : step * 0.37);
  }
  return v;
}

void run_ours(benchmark::State& state, bool whole) {
  const std::vector<double> v = values(whole);
  std::array<char, kPlpsNumberMax> buf;
  std::size_t total = 0;
  for (auto _ : state)
    for (const double d : v) total += PLPS__fmt_into(buf, d, 2);
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.size()));
}

void run_printf(benchmark::State& state, bool whole) {
  const std::vector<double> v = values(whole);
  char buf[kPlpsNumberMax];
  std::size_t total = 0;
  for (auto _ : state)
    for (const double d : v) total += static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.*f", 2, d));
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.size()));
}

void BM_FormatWholeSteps(benchmark::State& state) { run_ours(state, true); }
void BM_PrintfWholeSteps(benchmark::State& state) { run_printf(state, true); }
void BM_FormatFractions(benchmark::State& state) { run_ours(state, false); }
void BM_PrintfFractions(benchmark::State& state) { run_printf(state, false); }

// pv on an open page: the item, the stroke counter and the line buffer; the
// finished lines go to a sink that only counts them. Steps of up to 32768
// and, as a random walk of short vectors has them, of up to 1000.
void run_steps(benchmark::State& state, int range) {
  despooler = DespoolerState{};
  std::size_t lines = 0;
  PLPS_set_line_sink([&lines](std::string_view) { ++lines; });
  despooler.driver.page.page_open = 1;
  despooler.driver.geometry.scale = 1.0;
  const std::vector<double> v = values(true, range);
  for (auto _ : state)
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) pv(v[i], v[i + 1], 2);
  PLPS_set_line_sink({});
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.size() / 2));
}

BENCHMARK(BM_FormatWholeSteps);
BENCHMARK(BM_PrintfWholeSteps);
BENCHMARK(BM_FormatFractions);
BENCHMARK(BM_PrintfFractions);
void BM_StepItems(benchmark::State& state) { run_steps(state, 32768); }
void BM_ShortStepItems(benchmark::State& state) { run_steps(state, 1000); }

BENCHMARK(BM_StepItems);
BENCHMARK(BM_ShortStepItems);

}  // namespace

BENCHMARK_MAIN();
