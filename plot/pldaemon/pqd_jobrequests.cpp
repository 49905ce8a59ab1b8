// The requests that change or remove queued jobs: modify (27), move (28),
// delete (29) and purge (30).
#include "plot/pldaemon/pqd_jobrequests.h"

#include <string>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_history.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "plot/pldaemon/pqd_outcomes.h"
#include "plot/pldaemon/pqd_queues.h"
#include "shar/pq_protocol.h"
#include "shar/pqd_rights.h"
#include "shar/pqi_stream.h"
#include "syss/cfi.h"
#include "syss/syslog.h"

// ---------------------------------------------------------------------------
// Requests.

namespace {

// The body of the request being served, writable (S items terminate in it).
std::span<char> request_body(PqdContext& ctx) { return ctx.body(); }

}  // namespace

// Decodes the request, changes the description in memory and then rewrites the header of the job's
// file from it. The checks for an active job and for the caller's right come before the first
// field is touched, so a refusal changes nothing.
int PQD__rq_modify_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  char* jname = nullptr;
  std::int32_t number = 0, media = 0, copies = 0, state = 0, priority = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_MODIFY_JOB), &qname, &jname, &number, &media, &copies, &state,
                 &priority) < 0)
    return -1;
  if (PQD__find_job(ctx, conn, qname, number) < 0) return -1;
  PqdJob* job = conn.job;
  if (job == nullptr || job->info.active != 0) return -1;
  if (!PQD__may_change_job(conn, *job)) return PQD_NOT_ALLOWED;
  PQD__set_field(job->info.name, jname);
  // Zero means "leave as it is" for media, copies and priority. State has no such value: 0 takes
  // the job out of waiting.
  if (media != 0) job->info.media = media;
  if (copies != 0) job->info.copies = copies;
  if (priority != 0) job->info.priority = priority;
  job->info.state = state != 0 ? PQD_JOB_STATE_WAITING : PQD_JOB_STATE_NOT_WAITING;
  // A failed job released again is tried anew.
  if (state != 0) PQD__clear_failure(*job);

  // PQD__write_job_header encodes conn.info, not the job, so the changed description has to be
  // copied there first.
  conn.info = job->info;
  // The connection holds one file channel. Storing a second one over it would lose the first,
  // which would then stay open.
  if (conn.file.channel >= 0) return -2;
  std::string path;
  if (PQD__job_path(ctx, job->info, path) < 0) return -2;
  int channel = -1;
  fm1020(make_counted(path), 5, PQD_FILE_TYPE, channel);
  if (channel < 0) return -2;
  conn.file.channel = channel;
  const int result = PQD__write_job_header(ctx, conn);
  // This runs even when the header write returned an error, because the description in memory has
  // changed and priority and eligibility both decide the job's place.
  if (PqdQueue* q = PQD__queue_of_job(ctx, conn, job)) {
    PQD__rerank_job(*q, *job);
    PQD__offer_next_job(ctx, *q);
  }
  return result;
}

// Renames the file first and then moves the entry between the lists, so a failed rename leaves
// both queues as they were. The job keeps its number; the queue part of the file name changes.
int PQD__rq_move_job(PqdContext& ctx, PqdConnection& conn) {
  char* from = nullptr;
  char* to = nullptr;
  std::int32_t number = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_MOVE_JOB), &from, &to, &number) < 0) return -1;
  int found = 0;
  PqdQueue* target = PQD__find_queue_by_name(ctx, to, found);
  if (target == nullptr) return -1;
  PQD__select_queue(conn, *target);
  // Finding the job may select the source queue on conn, so the target is kept in its own pointer.
  if (PQD__find_job(ctx, conn, from, number) < 0 || conn.job == nullptr) return -2;
  PqdJob* job = conn.job;
  if (!PQD__may_change_job(conn, *job)) return PQD_NOT_ALLOWED;
  if (job->info.active != 0) return -3;
  std::string path;
  if (PQD__job_path(ctx, job->info, path) < 0) return -4;

  const std::string new_name = PQD__job_file_name(PQD__queue_number(*target), number, PQD_JOB_SUFFIX);
  std::string new_path;
  if (new_name.empty() || PQD__queue_path(ctx, new_name, new_path) < 0) return -5;
  // The numbers wrap after 9999: a job of the same number still queued in
  // the target keeps its file, which the rename would replace.
  if (new_path != path && PQD__file_exists(new_path)) {
    lprintf("[Job %d] cannot be moved: %s is still queued\n", number, new_name.c_str());
    return -5;
  }
  int status = 0;
  fm1520(make_counted(path), PQD_FILE_TYPE, make_counted(new_name), status);
  if (status < 0) {
    lprintf("[Job %d] cannot be renamed to %s (status %d)\n", number, new_name.c_str(), status);
    return -5;
  }
  // The description is copied because PQD__remove_job destroys the job. The copy gets the new
  // path, since the stored path is what later leads to the file.
  JobInfo moved = job->info;
  PQD__set_field(moved.path, new_path);
  // The owner may not have been read yet, and its record is about to move away from the old path,
  // so it is read now and copied out of the job.
  PQD__read_owner(*job);
  const uid_t owner = job->owner;
  const std::string owner_name = job->owner_name;
  // The job file already has its new name here, so a record that cannot follow is logged and the
  // move goes on.
  if (pqd_owner_move(path, new_path) != 0)
    lprintf("[Job %d] owner record cannot follow the job to %s\n", number, new_name.c_str());
  if (PQD__failure_record_move(path, new_path) != 0)
    lprintf("[Job %d] failure record cannot follow the job to %s\n", number, new_name.c_str());
  const std::string failure = job->failure;
  // The source queue is looked up by the job's address, which no longer works once the job is
  // removed.
  PqdQueue* source = PQD__queue_of_job(ctx, conn, job);
  // The delete flag is 0 because the file now belongs to the target queue.
  if (PQD__remove_job(ctx, conn, 0) < 0) return -6;
  if (source != nullptr) PQD__offer_next_job(ctx, *source);
  PqdJob& added = PQD__add_job(*target, moved);
  // PQD__add_job takes a JobInfo alone; owner, owner name and failure text live beside it in the
  // job and are carried over by hand.
  added.owner = owner;
  added.owner_name = owner_name;
  added.failure = failure;
  PQD__offer_next_job(ctx, *target);
  PQD__auto_start(ctx, *target);
  return 0;
}

int PQD__rq_delete_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::array<char, PQD_JOB_NUMBER_SIZE> number{};
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_DELETE_JOB), &qname, std::span<char>(number)) < 0) return -1;
  // The job number arrives as a text field here, while modify and move carry it as an integer.
  if (PQD__find_job(ctx, conn, qname, PQD__field_int(number)) < 0 || conn.job == nullptr) return -1;
  if (!PQD__may_change_job(conn, *conn.job)) return PQD_NOT_ALLOWED;
  return PQD__delete_current_job(ctx, conn);
}

int PQD__delete_current_job(PqdContext& ctx, PqdConnection& conn) {
  if (conn.job == nullptr || conn.job->info.active != 0) return -1;
  PqdQueue* q = PQD__queue_of_job(ctx, conn, conn.job);
  // The history line is built while the job still exists, but appended only after the removal
  // succeeded, so a job that stays queued gets no deleted entry.
  const std::string line = q != nullptr ? PQD__history_line(ctx, *q, *conn.job, PqdOutcome::Deleted) : "";
  const int r = PQD__remove_job(ctx, conn, 1);
  if (r == 0 && !line.empty()) PQD__history_append(ctx, line);
  if (r == 0 && q != nullptr) PQD__offer_next_job(ctx, *q);
  return r;
}

int PQD__rq_job_owner(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::array<char, PQD_JOB_NUMBER_SIZE> number{};
  if (xiDeStream(request_body(ctx), PQI_FMT_DELETE_JOB, &qname, std::span<char>(number)) < 0) return -1;
  const int found = PQD__find_job(ctx, conn, qname, PQD__field_int(number));
  // The result of the search is passed on, so the caller can tell a missing queue (-1) from a
  // missing job (-2).
  if (found < 0 || conn.job == nullptr) return found < 0 ? found : -2;
  PQD__read_owner(*conn.job);
  const int n = xiEnStream(ctx.reply_body(), pq_rp_format(PQD_RQ_JOB_OWNER), conn.job->owner_name, conn.job->failure);
  if (n < 0) return -1;
  // The encoder returns the length of the body; the reply length also counts the fixed overhead.
  ctx.reply_length = n + PQT_OVERHEAD;
  return 0;
}

int PQD__rq_purge_queue(PqdContext& ctx, PqdConnection& conn) {
  int found = 0;
  PqdQueue* q = PQD__request_queue(ctx, conn, PQD_RQ_PURGE_QUEUE, found);
  if (q == nullptr) return found;
  return PQD__purge_jobs(ctx, conn, *q);
}
