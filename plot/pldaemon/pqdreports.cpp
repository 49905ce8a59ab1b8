// Stub definitions, replaced as the routines are written.
#include "plot/pldaemon/pqdreports.h"

// Each of these handlers returns -1 at once and reads neither of its unnamed arguments, so a call
// to it leaves the daemon context and the connection as they were and fills in no reply.
int PQD__rq_first_job(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_next_job(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_queue_info(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_first_queue(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_queue_at(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_queue_list(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_queue_list_more(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_conn_list(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_conn_list_more(PqdContext&, PqdConnection&) { return -1; }
