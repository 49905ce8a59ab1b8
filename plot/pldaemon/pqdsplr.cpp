// Stub definitions, replaced as the routines are written.
#include "plot/pldaemon/pqdsplr.h"

// The int routines here report -1 and the void ones do nothing, none of them touching the context,
// queue, job or connection passed in.
int PQD__rq_dsp_check(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_dsp_next(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_start_dsp(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_stop_dsp(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_release(PqdContext&, PqdConnection&) { return -1; }
int PQD__rq_dsp_resume(PqdContext&, PqdConnection&) { return -1; }
int PQD__start_despooler(PqdContext&, PqdQueue&, int) { return -1; }
void PQD__auto_start(PqdContext&, PqdQueue&) {}
int PQD__dispatch_job(PqdContext&, PqdQueue&, PqdJob*) { return -1; }
void PQD__reset_qustat(PqdQueue&) {}
int pqd_kill(int) { return -1; }
// The array and the bool passed by reference keep whatever the caller put there.
int PQD__despooler_logon(PqdContext&, PqdConnection&, int, std::array<char, 132>&, bool&) { return -1; }
void PQD__despooler_closed(PqdContext&, PqdConnection&) {}
void PQD__reap_despoolers(PqdContext&) {}
// Returns a string literal, so the pointer is non-null and stays valid for the program's life.
const char* PQD__despooler_state(const PqdQueue&, const PqdConnection*) { return ""; }
int PQD__autorun_state(const PqdQueue&) { return -1; }
