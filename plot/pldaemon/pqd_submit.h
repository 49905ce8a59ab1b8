// Job submission: build files created and written through the daemon
// (requests 15 to 21) and their submission as queued jobs (24).
#pragma once

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;

// The most job files clients hold open at once (a build from create or
// reopen to its close, a job opened with request 16). The file channels left
// over serve the daemon's own opens (plot.nextid and the header of a
// submission, plot.queues), so builds in progress cannot keep every
// submission from finishing. One more open is refused with -22 (too many
// files open), logged in one line; the client may try again.
inline constexpr int PQD_CLIENT_FILES = 16;

int PQD__rq_create_job(PqdContext& ctx, PqdConnection& conn);  // 15
int PQD__rq_open_job(PqdContext& ctx, PqdConnection& conn);    // 16
int PQD__rq_read_block(PqdContext& ctx, PqdConnection& conn);  // 17
int PQD__rq_write_block(PqdContext& ctx, PqdConnection& conn); // 18
int PQD__rq_close_job(PqdContext& ctx, PqdConnection& conn);   // 19
int PQD__rq_reopen_job(PqdContext& ctx, PqdConnection& conn);  // 20
int PQD__rq_drop_job(PqdContext& ctx, PqdConnection& conn);    // 21
int PQD__rq_submit(PqdContext& ctx, PqdConnection& conn);      // 24

// A submission (request 24) leaves its job in ctx.pending_submits, with its
// reply held. At the end of the turn, PQD__place_submits syncs every pending
// build file together with the files noted in ctx.durable and then gives
// each build its job name (noting the directory in ctx.durable); it returns 0
// or the errno of the first noted file that failed to sync. Once ctx.durable
// is synced, PQD__settle_submits queues them, or with a sync_error gives each
// build file back to its client. A pending submission's status is then its
// job number or the failure to answer.
[[nodiscard]] int PQD__place_submits(PqdContext& ctx);
void PQD__settle_submits(PqdContext& ctx, int sync_error);

// Closes conn's open job file with deletion and deletes a build file still
// in progress: what a connection that ends leaves behind. Call it first when
// a connection record is released.
void PQD__release_job_file(PqdContext& ctx, PqdConnection& conn);

// Closes conn's open file (deleting it when del is non-zero) and clears the
// file fields. 0, -101 no open file, or the close or delete failure (a file
// that cannot be deleted is closed and stays the connection's build file).
int PQD__close_job_file(PqdContext& ctx, PqdConnection& conn, int del);

// A file the submitter named at log-on (PqdJobFile::direct) must still be a
// plain file of that caller in the queue directory, and no job or daemon
// file, whenever it is acted on. Returns 0 (or not a named file), else
// PQD_FILE_NOT_ALLOWED or the file interface's -5 (logged).
[[nodiscard]] int PQD__direct_file_check(PqdContext& ctx, const PqdConnection& conn);
