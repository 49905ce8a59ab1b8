// Status records from the daemon's replies: queues, jobs, connections, and
// the words for their status numbers.
#include "tools/kordpq/kpq_status.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "shar/pqread.h"

namespace kpq {
namespace {

// History lines a snapshot holds (the newest).
constexpr int kSnapshotHistory = 200;

// Job state of a job file without a header.
constexpr int kStateNoHeader = -99;

// A job number of 1 to 4 digits as a value; -1 for anything else.
int job_number_value(std::string_view text) {
  if (text.empty() || text.size() > 4) return -1;
  int v = 0;
  // from_chars stops at the first character it cannot use, so the end test rejects "12a". It also
  // accepts a minus sign, which the v < 0 test turns away. Leading zeros do not count: "0042" and
  // "42" both give 42.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return (ec != std::errc() || end != text.data() + text.size() || v < 0) ? -1 : v;
}

}  // namespace

// Takes the reason as it stands in the entry, so fetch_jobs has to ask for it before converting.
JobStatus job_status(const JobEntry& j) {
  JobStatus s;
  s.queue = j.queue;
  s.number = field(j.e.number);
  s.name = field(j.e.name);
  s.text = field(j.e.text);
  s.path = field(j.e.path);
  s.owner = j.owner;
  s.reason = j.reason;
  s.media = j.e.media;
  s.priority = j.e.priority;
  s.copies = j.e.copies;
  s.state = j.e.state;
  s.active = j.e.active != 0;
  s.eligible = j.e.eligible != 0;
  return s;
}

QueueStatus queue_status(const QueueInfo& q) {
  QueueStatus s;
  s.name = field(q.def.plrid);
  s.number = qinfo_queue_number(q.def);
  s.def = q.def;
  s.stat = q.stat;
  s.job_count = q.job_count;
  return s;
}

// Asks through a scratch QueueInfo and touches q only after the listing has arrived, so a failed
// call leaves its old jobs and count in place.
int fetch_jobs(Session& s, QueueStatus& q) {
  QueueInfo info;
  info.def = q.def;
  info.stat = q.stat;
  std::vector<JobEntry> jobs;
  if (const int r = s.queue_jobs(info, jobs); r < 0) return r;
  q.job_count = info.job_count;
  q.jobs.clear();
  for (JobEntry& j : jobs) {
    // Only a job that does not wait can have failed: its reason is asked
    // for (the owner that comes with it is not taken, as for the others).
    std::string owner;
    // The result is dropped on purpose: one unanswered question must not lose the whole listing.
    // With an empty reason the job reads as "held".
    if (j.e.state == 0 && j.e.active == 0) (void)s.job_owner(j.queue, field(j.e.number), owner, j.reason);
    q.jobs.push_back(job_status(j));
  }
  return 0;
}

// Clears out before asking, so after a failure it is empty, not stale. Each line is cut at its
// tabs into fields taken by position; fields after the tenth are ignored.
int fetch_history(Session& s, std::string_view queue, int lines, std::vector<HistoryEntry>& out) {
  out.clear();
  std::string text;
  if (const int r = s.history(queue, lines, text); r < 0) return r;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::vector<std::string> f;
    std::size_t from = at;
    for (;;) {
      const std::size_t tab = text.find('\t', from);
      // A tab beyond nl belongs to a later line. In "a\tb\nc\td" nl is 3: the tab at 1 ends "a",
      // the next one is at 5, so "b" closes the line.
      if (tab == std::string::npos || tab > nl) {
        f.emplace_back(text, from, nl - from);
        break;
      }
      f.emplace_back(text, from, tab - from);
      from = tab + 1;
    }
    at = nl + 1;
    if (f.size() < 10) continue;  // not a line of this layout
    // A lone "-" stands for an empty field.
    for (std::string& x : f)
      if (x == "-") x.clear();
    HistoryEntry h;
    h.time = f[0];
    h.queue = f[1];
    h.number = f[2];
    h.owner = f[3];
    h.name = f[4];
    h.result = f[5];
    (void)std::from_chars(f[6].data(), f[6].data() + f[6].size(), h.copies);
    // An empty or overflowing number is an error to from_chars: bytes then becomes -1 (not known),
    // while copies above keeps its initial 0.
    if (std::from_chars(f[7].data(), f[7].data() + f[7].size(), h.bytes).ec != std::errc()) h.bytes = -1;
    h.output = f[8];
    h.reason = f[9];
    out.push_back(std::move(h));
  }
  return 0;
}

// Gathers everything in a local snapshot and moves it to out last, so a failure halfway never
// leaves a mix of old and new. One queue that fails ends the whole fetch; only the history may be
// missing.
int fetch_snapshot(Session& s, Snapshot& out) {
  Snapshot snap;
  std::vector<QueueInfo> infos;
  if (const int r = s.all_queues(infos); r < 0) return r;
  for (const QueueInfo& info : infos) {
    QueueStatus q = queue_status(info);
    if (const int r = fetch_jobs(s, q); r < 0) return r;
    snap.queues.push_back(std::move(q));
  }
  if (const int r = s.connections(snap.connections); r < 0) return r;
  // The recent history; a daemon that keeps none leaves it empty.
  if (fetch_history(s, "", kSnapshotHistory, snap.history) < 0) snap.history.clear();
  snap.taken = static_cast<std::int64_t>(std::time(nullptr));
  out = std::move(snap);
  return 0;
}

std::string despooler_state(const QustatRecord& s) {
  return pq_despooler_state_name(pq_despooler_state(s.w));
}

std::string auto_run_text(const QustatRecord& s) {
  // Only the masked bits decide. The too-often value is tested first to keep its own wording.
  const int state = s.w[QU_AUTORUN] & QU_AUTORUN_MASK;
  if (state == QU_AUTORUN_TOO_OFTEN) return "stopped (despooler died too often)";
  return state == 0 ? "no" : state == 1 ? "yes" : "stopped";
}

std::string stop_text(const QustatRecord& s) {
  const int word = s.w[QU_STOP];
  if (word == 0) return "-";
  switch (stop_kind(word)) {
    case STOP_KIND_KILL: return "kill";
    case STOP_KIND_STOP: return "stop";
    case STOP_KIND_AFTER_JOB: return "after job";
    default: return "hold";
  }
}

// The order of the tests matters. fetch_jobs asks for reasons only where state is 0, so "failed"
// has to come before "held" or it would be hidden.
std::string job_state_text(const JobStatus& j) {
  if (j.active) return "printing";
  if (!j.reason.empty()) return "failed";
  if (j.state == kStateNoHeader) return "no header";
  if (j.state == 0) return "held";
  if (!j.eligible) return "filtered out";
  return "waiting";
}

std::string job_load_text(int status) {
  if (status == QI_OK) return "loaded";
  return "not loaded: " + qinfo_status_text(status) + " (status " + std::to_string(status) + ")";
}

std::string conn_kind_text(int kind) {
  static const char* const kinds[] = {"none", "submitter", "operator", "despooler"};
  return (kind >= 0 && kind <= 3) ? kinds[kind] : "other";
}

// The pointer leads into q.jobs and holds only until that vector changes.
const JobStatus* job_in_hand(const QueueStatus& q) {
  for (const JobStatus& j : q.jobs)
    if (j.active) return &j;
  return nullptr;
}

// Eligibility is not looked at, so a job shown as "filtered out" counts too. States 0, 5 and -99,
// none active or with a reason, give 1.
int jobs_waiting(const QueueStatus& q) {
  return static_cast<int>(std::count_if(q.jobs.begin(), q.jobs.end(), [](const JobStatus& j) {
    return !j.active && j.reason.empty() && j.state != 0 && j.state != kStateNoHeader;
  }));
}

// The result points into snap, so it must not be used after fetch_snapshot has refilled that
// snapshot.
const QueueStatus* find_queue(const Snapshot& snap, std::string_view name) {
  for (const QueueStatus& q : snap.queues)
    if (pq_same_name(q.name, name)) return &q;
  return nullptr;
}

const JobStatus* find_job(const QueueStatus& q, std::string_view number) {
  const int want = job_number_value(number);
  // Without this return, a malformed number (-1) would match a listed job whose own number does
  // not parse.
  if (want < 0) return nullptr;
  for (const JobStatus& j : q.jobs)
    if (job_number_value(j.number) == want) return &j;
  return nullptr;
}

}  // namespace kpq
