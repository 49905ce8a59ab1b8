// The job list of a queue: eligibility under the queue's filter, service
// order, adding, finding and removing jobs, and loading a queue's job files.
#include "plot/pldaemon/pqd_joblist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unordered_map>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_history.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_outcomes.h"
#include "plot/pldaemon/pqd_queues.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "shar/pqd_rights.h"
#include "shar/pqi_util.h"
#include "syss/cfi.h"
#include "syss/os_file.h"
#include "syss/syslog.h"

// ---------------------------------------------------------------------------
// The job list of a queue.

int PQD__job_eligible(const PqdQueue& q, const PqdJob& job) {
  const qinfo& d = q.info;
  const JobInfo& j = job.info;
  if (d.priority != 0 && j.priority < d.priority) return 0;
  if (!PQD__field_empty(d.jobid) && PQD__field_int(d.jobid) != PQD__job_number(j)) return 0;
  if (d.jobmedia != 0 && d.jobmedia != j.media) return 0;
  if (!PQD__field_empty(d.jobnam) &&
      PQD__name_compare(std::string_view(d.jobnam, sizeof d.jobnam),
                        std::string_view(j.name.data(), j.name.size()), PQD_JOB_NAME_SIZE) != 0)
    return 0;
  return 1;
}

namespace {

// Service order: eligible first, higher priority, lower job number, lower
// media, then the job name; among jobs equal in all of these the newer one
// first. That is a strict order over the jobs of a queue, so a job's place is
// found by binary search and equals the place a full sort gives it.
bool job_before(const PqdJob* a, const PqdJob* b) {
  if (a->eligible != b->eligible) return a->eligible > b->eligible;
  if (a->info.priority != b->info.priority) return a->info.priority > b->info.priority;
  if (a->number != b->number) return a->number < b->number;
  if (a->info.media != b->info.media) return a->info.media < b->info.media;
  static_assert(sizeof a->info.name == PQD_JOB_NAME_SIZE);
  const int c = xiPQD__StrCmp(a->info.name.data(), b->info.name.data(), PQD_JOB_NAME_SIZE);
  if (c != 0) return c < 0;
  return a->seq > b->seq;
}

bool job_in_queue(const PqdQueue& q, const PqdJob* job) {
  for (const PqdJob& j : q.jobs)
    if (&j == job) return true;
  return false;
}

// Puts job into the sorted array at its place in service order.
void rank_in(PqdQueue& q, PqdJob& job) {
  job.eligible = PQD__job_eligible(q, job);
  const auto at = std::upper_bound(q.sorted_jobs.begin(), q.sorted_jobs.end(), &job, job_before);
  q.sorted_jobs.insert(at, &job);
}

// Takes job out of the sorted array. Its place is searched for by its keys;
// a job whose keys changed since it was ranked is looked for entry by entry.
void rank_out(PqdQueue& q, const PqdJob* job) {
  PqdJobArray& a = q.sorted_jobs;
  auto at = std::lower_bound(a.begin(), a.end(), job, job_before);
  if (at == a.end() || *at != job) at = std::find(a.begin(), a.end(), job);
  if (at != a.end()) a.erase(at);
}

// Queues a job at the head of the list, unranked.
PqdJob& queue_job(PqdQueue& q, const JobInfo& info) {
  q.jobs.emplace_front();
  PqdJob& job = q.jobs.front();
  job.info = info;
  job.number = PQD__job_number(info);
  job.seq = q.next_seq++;
  ++q.job_count;
  return job;
}

// Removes job from q, which holds it; with delete_flag its file is deleted
// first. unrank takes it out of the sorted array.
template <class Unrank>
int remove_from(PqdContext& ctx, PqdConnection& conn, PqdQueue& q, PqdJob* job, int delete_flag, Unrank unrank) {
  if (job == nullptr || q.jobs.empty()) return -1;
  if (job->info.active != 0 && conn.slot != q.dsp.conn) return -2;
  if (delete_flag != 0) {
    const int status = PQD__delete_job_file(ctx, job->info);
    if (status < 0) return status;
  }
  PQD__forget_job(ctx, job);
  unrank(job);
  for (auto it = q.jobs.begin(); it != q.jobs.end(); ++it) {
    if (&*it == job) {
      q.jobs.erase(it);
      break;
    }
  }
  --q.job_count;
  return 0;
}

}  // namespace

void PQD__rank_jobs(PqdQueue& q) {
  q.sorted_jobs.clear();
  q.sorted_jobs.reserve(q.jobs.size());
  for (PqdJob& j : q.jobs) {
    j.eligible = PQD__job_eligible(q, j);
    j.number = PQD__job_number(j.info);
    q.sorted_jobs.push_back(&j);
  }
  std::sort(q.sorted_jobs.begin(), q.sorted_jobs.end(), job_before);
}

void PQD__rerank_job(PqdQueue& q, PqdJob& job) {
  rank_out(q, &job);
  job.number = PQD__job_number(job.info);
  rank_in(q, job);
}

PqdJob* PQD__next_eligible_job(PqdQueue& q) {
  // A held queue starts no new job; the one in hand goes on to its last copy.
  if (q.hold != 0) return nullptr;
  // A slot is empty only while a purge is under way.
  for (PqdJob* j : q.sorted_jobs)
    if (j != nullptr && j->eligible && j->info.state != PQD_JOB_STATE_NOT_WAITING) return j;
  return nullptr;
}

PqdJob& PQD__add_job(PqdQueue& q, const JobInfo& info) {
  PqdJob& job = queue_job(q, info);
  rank_in(q, job);
  return job;
}

void PQD__forget_job(PqdContext& ctx, const PqdJob* job) {
  if (job == nullptr) return;
  for (PqdConnection& c : ctx.connections)
    if (c.job == job) c.job = nullptr;
  if (ctx.current != nullptr && ctx.current->job == job) ctx.current->job = nullptr;
}

PqdQueue* PQD__queue_of_job(PqdContext& ctx, PqdConnection& conn, const PqdJob* job) {
  if (job == nullptr) return nullptr;
  if (conn.queue != nullptr && job_in_queue(*conn.queue, job)) return conn.queue;
  for (PqdQueue& q : ctx.queues)
    if (job_in_queue(q, job)) return &q;
  return nullptr;
}

int PQD__remove_job(PqdContext& ctx, PqdConnection& conn, int delete_flag) {
  PqdJob* job = conn.job;
  PqdQueue* q = PQD__queue_of_job(ctx, conn, job);
  if (job == nullptr || q == nullptr) return -1;
  return remove_from(ctx, conn, *q, job, delete_flag, [q](const PqdJob* j) { rank_out(*q, j); });
}

int PQD__purge_jobs(PqdContext& ctx, PqdConnection& conn, PqdQueue& q) {
  // A removed job leaves its slot of the sorted array empty, and the array is
  // closed up once at the end: no job's removal moves the ones after it.
  std::unordered_map<const PqdJob*, std::size_t> slot_of;
  slot_of.reserve(q.sorted_jobs.size());
  for (std::size_t i = 0; i < q.sorted_jobs.size(); ++i) slot_of.emplace(q.sorted_jobs[i], i);
  const auto empty_slot = [&q, &slot_of](const PqdJob* j) {
    const auto it = slot_of.find(j);
    if (it != slot_of.end()) q.sorted_jobs[it->second] = nullptr;
  };
  int result = 0;
  // The history gets one line per removed job, written once at the end.
  std::string history;
  for (;;) {
    conn.job = q.jobs.empty() ? nullptr : &q.jobs.front();
    const std::string line = conn.job != nullptr ? PQD__history_line(ctx, q, *conn.job, PqdOutcome::Deleted) : "";
    const int r = remove_from(ctx, conn, q, conn.job, 1, empty_slot);
    if (r == 0) history += line;
    if (r == 0) PQD__offer_next_job(ctx, q);
    if (r == 0) continue;
    if (r != -1) result = r;
    break;
  }
  std::erase(q.sorted_jobs, nullptr);
  if (!history.empty()) PQD__history_append(ctx, history);
  return result;
}

void PQD__read_owner(const PqdJob& job) {
  if (!job.owner_unread) return;
  job.owner_unread = false;
  (void)pqd_owner_read(PQD__field_view(std::span<const char>(job.info.path)), job.owner, job.owner_name);
}

bool PQD__may_change_job(const PqdConnection& conn, const PqdJob& job) {
  PQD__read_owner(job);
  if (pqd_caller_may(conn.caller, PqdRight::OwnJob, job.owner)) return true;
  lprintf("[Conn %d] %s may not change job %d of %s: not allowed\n", conn.slot, conn.caller.name.c_str(),
          PQD__job_number(job.info), job.owner_name.empty() ? "an unknown owner" : job.owner_name.c_str());
  return false;
}

int PQD__find_job(PqdContext& ctx, PqdConnection& conn, std::string_view queue_name, int job_number) {
  PqdQueue* q = conn.queue;
  if (q == nullptr || qinfo_view(q->info, 0) != queue_name) {
    int found = 0;
    q = PQD__find_queue_by_name(ctx, queue_name, found);
    if (q == nullptr) return -1;
    PQD__select_queue(conn, *q);
  }
  // The current job is taken only when it belongs to this queue: another
  // queue's job of the same number must never be changed in its place.
  if (conn.job != nullptr && PQD__job_number(conn.job->info) == job_number && job_in_queue(*q, conn.job))
    return 0;
  for (PqdJob& j : q->jobs) {
    if (PQD__job_number(j.info) == job_number) {
      conn.job = &j;
      return 0;
    }
  }
  return -2;
}

// ---------------------------------------------------------------------------
// Loading the jobs of a queue.

int PQD__load_jobs(PqdContext& ctx, PqdQueue& q) {
  q.jobs.clear();
  q.sorted_jobs.clear();
  q.job_count = 0;
  // The job files carry the queue number of the definition.
  if (q.info.integrity_id[0] == '\0' || q.info.integrity_id[0] == ' ') return QI_NO_NUMBER;
  return PQD__load_job_files(ctx, q, qinfo_queue_number(q.info));
}

int PQD__load_job_files(PqdContext& ctx, PqdQueue& q, int qnum) {
  q.jobs.clear();
  q.sorted_jobs.clear();
  q.job_count = 0;
  const std::string name(qinfo_view(q.info, 0));
  int channel = -1;
  int status = 0;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03d", qnum);
  const std::string pattern = std::string(prefix) + PQD_JOB_PATTERN_TAIL;
  fm1060(make_counted(ctx.qdir), CFI_DIR_PATTERN | CFI_DIR_NAMES_ONLY, PQD_FILE_TYPE, make_counted(pattern),
         channel);
  if (channel < 0) return QI_DIR_SEARCH;
  std::vector<std::string> names;
  for (;;) {
    CfiDirEntry entry;
    fm1160(channel, entry, status);
    if (status != 0) break;
    names.emplace_back(entry.name, static_cast<std::size_t>(std::clamp(entry.name_len, 0, 31)));
  }
  fm1400(channel, 0, status);

  // The names come from the listing: each file is opened by its name under
  // the queue directory as spelled on disk, resolved once, so that no name is
  // looked up again for each of thousands of jobs.
  std::string dir = OS_resolve_path(ctx.qdir);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::vector<JobInfo> infos;
  infos.reserve(names.size());
  for (const std::string& n : names) {
    JobInfo info{};
    std::string path;
    if (PQD__queue_path(ctx, n, path) < 0) continue;
    PQD__set_field(info.path, path);
    OsFd fd;
    if (int e = OS_open_exact(dir + n, O_RDONLY, 0, fd); e != 0) {
      lprintf("[Queue %s] job file %s cannot be opened (%s); the queue starts without jobs\n", name.c_str(),
              path.c_str(), std::strerror(e));
      return QI_OPEN_FAIL;
    }
    std::array<std::uint8_t, PQD_HEADER_SIZE> header{};
    std::size_t got = 0;
    if (OS_pread(fd.get(), std::span<char>(reinterpret_cast<char*>(header.data()), header.size()), 0, got) != 0)
      got = 0;
    if (got == 0) header[0] = 0;
    if (PQD__read_header(header.data(), got, info) < 0)
      lprintf("[Queue %s] job file %s has a header that does not decode\n", name.c_str(), path.c_str());
    infos.push_back(info);
  }
  for (const JobInfo& info : infos) {
    PqdJob& job = queue_job(q, info);
    job.owner_unread = true;
    PQD__load_failure(job);
  }
  PQD__rank_jobs(q);
  return QI_OK;
}

