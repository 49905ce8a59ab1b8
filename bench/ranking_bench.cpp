// Micro-benchmarks of a queue's job list: one submission into a queue that
// already holds N jobs (the job is ranked in and then deleted again, so the
// depth stays N), a full re-rank after a filter change, and a purge of N
// jobs with their files. The submission's cost should not depend on N, a
// purge's cost per job neither. scripts/bench compares the depths.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"

namespace {

// A queue directory of its own and a daemon context working in it.
struct Bench {
  PqdContext ctx;
  PqdQueue* q = nullptr;
  PqdConnection* conn = nullptr;

  Bench() {
    char tmpl[] = "/tmp/kord-ranking-bench.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) ctx.qdir = tmpl;
    q = &ctx.queues.emplace_back();
    std::strncpy(q->info.plrid, "BENCH", sizeof q->info.plrid - 1);
    std::strncpy(q->info.integrity_id, "0003", sizeof q->info.integrity_id - 1);
    conn = &ctx.connections.emplace_back();
    conn->slot = 1;
    conn->queue = q;
  }
  ~Bench() {
    std::error_code ec;
    if (!ctx.qdir.empty()) std::filesystem::remove_all(ctx.qdir, ec);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // A job as a submission queues it: job numbers rising, a few priorities.
  JobInfo Info(int number) const {
    JobInfo i{};
    PQD__set_job_number(i, number % (PQD_HIGHEST_JOB + 1));
    i.priority = 1 + number % 3;
    i.state = PQD_JOB_STATE_WAITING;
    i.copies = 1;
    PQD__set_field(i.name, "plot");
    const std::string file = PQD__job_file_name(3, number % (PQD_HIGHEST_JOB + 1), PQD_JOB_SUFFIX);
    PQD__set_field(i.path, ctx.qdir + "/" + file);
    return i;
  }
  void Fill(int n, bool files) {
    for (int k = 0; k < n; ++k) {
      const JobInfo i = Info(k);
      if (files) {
        if (std::FILE* f = std::fopen(i.path.data(), "w")) std::fclose(f);
      }
      PQD__add_job(*q, i);
    }
  }
};

void BM_SubmitInto(benchmark::State& state) {
  Bench b;
  const int depth = static_cast<int>(state.range(0));
  b.Fill(depth, false);
  int number = depth;
  for (auto _ : state) {
    // The newest job, of the middle priority: ranked among the others.
    JobInfo i = b.Info(number++);
    i.priority = 2;
    b.conn->job = &PQD__add_job(*b.q, i);
    benchmark::DoNotOptimize(PQD__next_eligible_job(*b.q));
    if (PQD__remove_job(b.ctx, *b.conn, 0) != 0) state.SkipWithError("job not removed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubmitInto)->Arg(0)->Arg(9000);

void BM_RankAll(benchmark::State& state) {
  Bench b;
  b.Fill(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    PQD__rank_jobs(*b.q);
    benchmark::DoNotOptimize(b.q->sorted_jobs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RankAll)->Arg(900)->Arg(9000);

void BM_Purge(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Bench b;
      b.Fill(n, true);
      state.ResumeTiming();
      if (PQD__purge_jobs(b.ctx, *b.conn, *b.q) != 0 || !b.q->jobs.empty()) state.SkipWithError("purge stopped");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Purge)->Arg(900)->Arg(9000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
