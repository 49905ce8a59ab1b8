// What the operator tool's listings and the status pages show: one snapshot
// of the daemon's queues, their jobs and the connections, with the daemon's
// status numbers put into words. The one place that turns replies into
// status records, so that every listing and the JSON API agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shar/pqi_records.h"
#include "tools/kordpq/kpq_client.h"

namespace kpq {

// One queued job.
struct JobStatus {
  std::string queue;       // queue it was listed from
  std::string number;      // job number as the daemon gives it ("42")
  std::string name;        // job name
  std::string text;        // job text
  std::string path;        // job file in the queue directory
  std::string owner;       // submitting user; empty while the daemon does not report owners
  std::string reason;      // why the job failed; empty when it has not failed or none is known
  int media = 0;           // media
  int priority = 0;        // priority
  int copies = 0;          // copies still to produce
  int state = 0;           // job state word (0 held, -99 no header, other values waiting)
  bool active = false;     // a despooler works on it
  bool eligible = false;   // it passes the queue's job filter
};

// One queue with its status words and, when asked, its jobs.
struct QueueStatus {
  std::string name;        // queue name
  int number = 0;          // queue number
  QinfoRecord def{};       // the whole definition
  QustatRecord stat{};     // the seven status words
  int job_count = -1;      // jobs in the queue; -1 when not asked
  std::vector<JobStatus> jobs;  // the jobs, best ranked first; empty when not asked
};

// One finished, failed or deleted job of the history (fetch_history); the
// fields are those the history records.
struct HistoryEntry {
  std::string time;        // when it ended, ISO 8601
  std::string queue;       // queue name
  std::string number;      // job number
  std::string name;        // job name
  std::string owner;       // submitting user, when known
  int copies = 0;          // copies produced (done), else asked for
  std::int64_t bytes = -1; // bytes of plot data; -1 when not known
  std::string output;      // output file or spooler request
  std::string result;      // "done", "failed" or "deleted"
  std::string reason;      // why it failed
};

// Everything the status pages show, as of one moment.
struct Snapshot {
  std::vector<QueueStatus> queues;     // every queue with its jobs
  std::vector<ConnEntry> connections;  // the daemon's connection list
  std::vector<HistoryEntry> history;   // the last 200 finished, failed and deleted jobs, oldest first
  std::int64_t taken = 0;              // when it was taken, seconds since the epoch
};

// Converts a listing entry into a job record.
JobStatus job_status(const JobEntry& j);
// Converts queue information into a queue record (no jobs).
QueueStatus queue_status(const QueueInfo& q);

// Fills the jobs (and job count) of one queue. Returns 0, or negative
// (s.error() tells why).
[[nodiscard]] int fetch_jobs(Session& s, QueueStatus& q);
// The last `lines` entries (0: all kept) of the history of a queue, or of
// every queue when it is empty, oldest first. Returns 0, or negative
// (s.error() tells why).
[[nodiscard]] int fetch_history(Session& s, std::string_view queue, int lines, std::vector<HistoryEntry>& out);
// Every queue with its jobs and the connection list. Returns 0 and the
// snapshot, or negative with out unchanged (s.error() tells why).
[[nodiscard]] int fetch_snapshot(Session& s, Snapshot& out);

// The despooler's state from the queue's status words: "terminating",
// "running", "initializing", "held mid-job", "idle" or "not running".
std::string despooler_state(const QustatRecord& s);
// The auto-run word in words: "no", "yes" or "stopped".
std::string auto_run_text(const QustatRecord& s);
// The stop word in force in words: "kill", "stop", "after job", "hold", or
// "-" when there is none.
std::string stop_text(const QustatRecord& s);
// A job's state in words: "printing", "held", "failed", "no header",
// "filtered out" or "waiting".
std::string job_state_text(const JobStatus& j);
// How the daemon fared loading a queue's jobs, from the queue's qinfo status:
// "loaded", or "not loaded: " and the reason with its status number.
std::string job_load_text(int status);
// A connection kind in words: "none", "submitter", "operator", "despooler"
// or "other".
std::string conn_kind_text(int kind);

// The job a despooler has in hand, or nullptr.
const JobStatus* job_in_hand(const QueueStatus& q);
// Jobs that wait to be produced (not held, not in hand).
int jobs_waiting(const QueueStatus& q);

// Finds a queue or a job of the snapshot by the name or number the daemon
// gave; nullptr when there is none. Names compare as the daemon compares
// them, without regard to letter case.
const QueueStatus* find_queue(const Snapshot& snap, std::string_view name);
const JobStatus* find_job(const QueueStatus& q, std::string_view number);

}  // namespace kpq
