// The job list of a queue: eligibility under the queue's filter, service
// order, adding, finding and removing jobs, and loading a queue's job files.
#pragma once

#include <string_view>

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;
struct PqdQueue;

// ---- The job list of a queue ----------------------------------------------

// 1 when the queue's filter (priority, jobid, jobmedia, jobnam) lets the job
// out, else 0.
[[nodiscard]] int PQD__job_eligible(const PqdQueue& q, const PqdJob& job);

// Rebuilds the queue's sorted job array and computes every eligible flag,
// after a change of the queue's filter. It offers nothing: the caller offers
// the next job (PQD__offer_next_job). Adding and removing a job keep the
// array in order by themselves.
void PQD__rank_jobs(PqdQueue& q);

// Moves one job to its place in the sorted array and recomputes its eligible
// flag, after a change of its description.
void PQD__rerank_job(PqdQueue& q, PqdJob& job);

// The first job of the sorted array that is eligible and waiting, or nullptr.
PqdJob* PQD__next_eligible_job(PqdQueue& q);

// Adds a job with info at the head of the queue's list, counts it and puts it
// at its place in the sorted array. Returns the new job.
PqdJob& PQD__add_job(PqdQueue& q, const JobInfo& info);

// Removes the current job of conn; with delete_flag its file is deleted first.
//   0 removed; -1 no current job or a queue without jobs; -2 the job is active
//   and conn is not the queue's despooler; a file failure keeps the job.
[[nodiscard]] int PQD__remove_job(PqdContext& ctx, PqdConnection& conn, int delete_flag);

// Removes every job of q, newest first, deleting its file and offering the
// next job after each (request 30); each job is conn's current job while it
// is removed. Stops at the first job that cannot go: 0 all removed, -2 an
// active job that conn may not remove, or the status of a file that cannot
// be deleted (that job and the older ones stay queued).
[[nodiscard]] int PQD__purge_jobs(PqdContext& ctx, PqdConnection& conn, PqdQueue& q);

// Reads the owner record of a job loaded at start-up the first time its owner
// is needed; afterwards job.owner and job.owner_name hold it.
void PQD__read_owner(const PqdJob& job);

// Whether the connection's caller may change the job (open it, modify,
// move or delete it): an operator, or the user who submitted it. A refusal
// is logged with the caller and the job.
[[nodiscard]] bool PQD__may_change_job(const PqdConnection& conn, const PqdJob& job);

// Finds a job by queue name and job number; it becomes the current job of
// conn. 0 found, -1 no such queue (or no queues), -2 no such job.
[[nodiscard]] int PQD__find_job(PqdContext& ctx, PqdConnection& conn,
                                std::string_view queue_name, int job_number);

// The queue whose list holds job (conn's selected queue first), or nullptr.
PqdQueue* PQD__queue_of_job(PqdContext& ctx, PqdConnection& conn, const PqdJob* job);

// Clears job as the current job of every connection.
void PQD__forget_job(PqdContext& ctx, const PqdJob* job);

// Loads the job files of a queue's own number (at start-up and when a queue
// is added) and ranks them. Returns 0, or the queue status code of the
// failure (22 the directory search failed, 23 a job file cannot be opened,
// 30 the definition has no queue number), in which case the queue has no
// jobs and the files stay on disk.
int PQD__load_jobs(PqdContext& ctx, PqdQueue& q);
// Loads the job files of queue number qnum into q and ranks them, as above.
// 0 (also when there are none), 22 or 23.
int PQD__load_job_files(PqdContext& ctx, PqdQueue& q, int qnum);
