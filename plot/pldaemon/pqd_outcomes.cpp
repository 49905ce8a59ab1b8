// Outcomes of jobs: failed jobs kept with their reason, and the despooler's
// word on the job in its hand (see pqd_outcomes.h).
#include "plot/pldaemon/pqd_outcomes.h"

#include <array>
#include <cerrno>
#include <fcntl.h>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "shar/pq_protocol.h"
#include "shar/pqi_stream.h"
#include "syss/cfi.h"
#include "syss/os_file.h"
#include "syss/syslog.h"

namespace {

// The record beside the job file, named by the daemon as the job file is: its
// name is taken as spelled, so a record that does not exist (most jobs have
// none) is never searched for in a directory of thousands of jobs.
std::string record_path(std::string_view job_path) {
  return OS_resolve_directories(std::string(job_path) + ".failed");
}

std::string job_file(const PqdJob& job) {
  return std::string(PQD__field_view(std::span<const char>(job.info.path)));
}

// A text fit for one line of a record, a listing and a log: control
// characters become blanks, surrounding blanks go, at most PQD_REASON_MAX.
std::string one_line(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (s.size() >= PQD_REASON_MAX) break;
    const auto u = static_cast<unsigned char>(c);
    s.push_back(u < 0x20 || u == 0x7f ? ' ' : c);
  }
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  s.erase(0, b);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Rewrites the job's header from its description (the not-waiting state
// then survives a restart). conn's file channel is borrowed for it.
int store_header(PqdContext& ctx, PqdConnection& conn, const PqdJob& job) {
  if (conn.file.channel >= 0) return -1;
  std::string path;
  if (PQD__job_path(ctx, job.info, path) < 0) return -1;
  int channel = -1;
  fm1020(make_counted(path), 5, PQD_FILE_TYPE, channel);
  if (channel < 0) return -1;
  const JobInfo saved = conn.info;
  conn.info = job.info;
  conn.file.channel = channel;
  const int r = PQD__write_job_header(ctx, conn);
  conn.info = saved;
  return r;
}

}  // namespace

void PQD__keep_failed_job(PqdContext& ctx, PqdConnection& conn, PqdJob& job) {
  const int number = PQD__job_number(job.info);
  job.info.state = PQD_JOB_STATE_NOT_WAITING;
  job.info.active = 0;
  job.phase = PQ_PHASE_NONE;
  lprintf("[Job %d] failed: %s; it stays in its queue, not waiting\n", number, job.failure.c_str());
  if (store_header(ctx, conn, job) < 0)
    lprintf("[Job %d] header cannot be rewritten; after a restart the job waits again\n", number);
  const std::string line = job.failure + "\n";
  if (OS_replace_file_exact(record_path(job_file(job)), std::span<const char>(line.data(), line.size()), 0640) != 0)
    lprintf("[Job %d] failure record cannot be written; after a restart the reason is lost\n", number);
}

void PQD__load_failure(PqdJob& job) {
  job.failure.clear();
  if (job.info.state != PQD_JOB_STATE_NOT_WAITING) return;
  OsFd fd;
  if (OS_open_exact(record_path(job_file(job)), O_RDONLY, 0, fd) != 0) return;
  std::array<char, PQD_REASON_MAX + 2> buf{};
  std::size_t got = 0;
  if (OS_read(fd.get(), std::span<char>(buf.data(), buf.size()), got) != 0) return;
  std::string_view text(buf.data(), got);
  if (const auto nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
  job.failure = one_line(text);
}

void PQD__clear_failure(PqdJob& job) {
  if (job.failure.empty()) return;
  job.failure.clear();
  if (PQD__failure_record_remove(job_file(job)) != 0)
    lprintf("[Job %d] failure record cannot be removed\n", PQD__job_number(job.info));
}

int PQD__failure_record_move(std::string_view from_job_path, std::string_view to_job_path) {
  const int e = OS_rename(record_path(from_job_path), record_path(to_job_path));
  return e == 0 || e == ENOENT ? 0 : -1;
}

int PQD__failure_record_remove(std::string_view job_path) {
  const int e = OS_remove_exact(record_path(job_path));
  return e == 0 || e == ENOENT ? 0 : -1;
}

// 59: the outcome of the job in hand. A failure is taken at the pass report
// that follows (8), which then keeps the job instead of counting copies.
int PQD__rq_dsp_outcome(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t outcome = 0;
  std::array<char, PQT_MAX_BODY> text{};
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_DSP_OUTCOME), &outcome, std::span<char>(text)) < 2) return -1;
  PqdJob* job = conn.job;
  if (job == nullptr || job->info.active == 0) return -1;
  const std::string said = one_line(text.data());
  if (outcome == PQ_OUTCOME_FAILED) {
    job->failure = said.empty() ? std::string("the despooler could not produce it") : said;
  } else {
    job->output = said;
  }
  return 0;
}
