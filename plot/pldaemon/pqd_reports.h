// Queue and job reports: queue information (35 to 37), the queue status list
// and the connection list sent in chunks (39, 40, 47, 48), and job listings
// (25, 26).
#pragma once

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;

int PQD__rq_first_job(PqdContext& ctx, PqdConnection& conn);       // 25
int PQD__rq_next_job(PqdContext& ctx, PqdConnection& conn);        // 26
int PQD__rq_queue_info(PqdContext& ctx, PqdConnection& conn);      // 35
int PQD__rq_first_queue(PqdContext& ctx, PqdConnection& conn);     // 36
int PQD__rq_queue_at(PqdContext& ctx, PqdConnection& conn);        // 37
int PQD__rq_queue_list(PqdContext& ctx, PqdConnection& conn);      // 39
int PQD__rq_queue_list_more(PqdContext& ctx, PqdConnection& conn); // 40
int PQD__rq_conn_list(PqdContext& ctx, PqdConnection& conn);       // 47
int PQD__rq_conn_list_more(PqdContext& ctx, PqdConnection& conn);  // 48
int PQD__rq_history(PqdContext& ctx, PqdConnection& conn);         // 60
