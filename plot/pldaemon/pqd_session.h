// Connection-level requests of the daemon: log-on, log-off, status text,
// shutdown and machine type.
#pragma once

#include "plot/pldaemon/pqd_context.h"

int PQD__rq_logon(PqdContext& ctx, PqdConnection& conn);       // 3
int PQD__rq_logoff(PqdContext& ctx, PqdConnection& conn);      // 4
int PQD__rq_set_status(PqdContext& ctx, PqdConnection& conn);  // 46
int PQD__rq_shutdown(PqdContext& ctx, PqdConnection& conn);    // 55
int PQD__rq_machine(PqdContext& ctx, PqdConnection& conn);     // 57

// Release a connection record: close (and delete) its open job file, delete
// an unfinished build file, detach it from its queue as despooler (and
// restart that despooler when wanted), unlink and free it. Returns 0.
int PQD__close_connection(PqdContext& ctx, PqdConnection& conn);
