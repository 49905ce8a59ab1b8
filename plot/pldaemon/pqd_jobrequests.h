// The requests that change or remove queued jobs (27 to 30), and the owner
// of a job (58).
#pragma once

struct PqdContext;
struct PqdConnection;

int PQD__rq_modify_job(PqdContext& ctx, PqdConnection& conn);  // 27
int PQD__rq_move_job(PqdContext& ctx, PqdConnection& conn);    // 28
int PQD__rq_delete_job(PqdContext& ctx, PqdConnection& conn);  // 29
int PQD__rq_purge_queue(PqdContext& ctx, PqdConnection& conn); // 30
int PQD__rq_job_owner(PqdContext& ctx, PqdConnection& conn);    // 58

// Deletes conn's current job with its file, writes its history line and
// offers the queue's next job: 0, -1 when the job is in a despooler's hand,
// or the status of a file that cannot be deleted (the job stays). The caller
// has checked that conn may change the job.
int PQD__delete_current_job(PqdContext& ctx, PqdConnection& conn);
