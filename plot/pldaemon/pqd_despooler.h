// Despooler supervision: starting a queue's despooler, its log-on, handing it
// jobs by immediate or deferred replies, counting copies, holding, resuming,
// stopping and killing it (requests 7 to 12), and the queue status words.
#pragma once

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;
struct PqdQueue;

int PQD__rq_dsp_check(PqdContext& ctx, PqdConnection& conn);  // 7
int PQD__rq_dsp_next(PqdContext& ctx, PqdConnection& conn);   // 8
int PQD__rq_start_dsp(PqdContext& ctx, PqdConnection& conn);  // 9
int PQD__rq_stop_dsp(PqdContext& ctx, PqdConnection& conn);   // 10
int PQD__rq_release(PqdContext& ctx, PqdConnection& conn);    // 11
int PQD__rq_dsp_resume(PqdContext& ctx, PqdConnection& conn); // 12

// Starts the queue's despooler program; starter is the requesting slot, or
// PQD_AUTO_STARTER. 0 started (for a slot the reply is deferred: the reply
// length becomes 0), -1 the start failed, -2 a process is already recorded,
// -3 the program path cannot be formed or the program does not exist.
int PQD__start_despooler(PqdContext& ctx, PqdQueue& q, int starter);

// Starts an auto-run queue's despooler when work arrived, or marks it for a
// restart when a process is still recorded.
void PQD__auto_start(PqdContext& ctx, PqdQueue& q);

// After a change of the queue's jobs by a request that does not come from
// the queue's own despooler: offers the next eligible job to the despooler
// when it waits for work (that job also becomes the current job of the
// request's connection).
void PQD__offer_next_job(PqdContext& ctx, PqdQueue& q);

// Hands job to the queue's despooler when it waits for work (deferred reply
// of its request 8). Returns 0 when nothing was sent, else the send result.
int PQD__dispatch_job(PqdContext& ctx, PqdQueue& q, PqdJob* job);

// Forgets the queue's despooler (process, connection, starter, phase, stop
// word, job in hand) and clears the hold word.
void PQD__reset_despooler(PqdQueue& q);

// Terminates the despooler process pid (SIGTERM, SIGKILL 5 s later). 0, or -1.
int pqd_kill(int pid);

// Despooler log-on (request 3, client kind 3) for queue number qnum. Fills
// plrid with the queue's name (132 bytes, zero-filled) and sets has_block
// when the log-on reply carries it. 0, -2 no queue of that number, -3 no
// start pending, or the result of the starter's deferred reply. Call it after
// the log-on body has been decoded and before the log-on reply is built: it
// may send the starter's reply through the message buffer.
int PQD__despooler_logon(PqdContext& ctx, PqdConnection& conn, int qnum,
                         std::array<char, 132>& plrid, bool& has_block);

// The despooler connection conn has ended: reset its queue, free its job in
// hand, restart the despooler when a restart was wanted. Call it from the
// release of a connection record (after PQD__release_job_file), whatever its
// kind: it does nothing for a connection that is no queue's despooler.
void PQD__despooler_closed(PqdContext& ctx, PqdConnection& conn);

// Reaps ended despooler processes (no zombie stays). Cheap; call it once per
// loop turn.
void PQD__reap_despoolers(PqdContext& ctx);

// Seconds the request loop may wait for an event before it must look at the
// despooler processes again: 1 while a started despooler has not logged on
// (so one that dies first is noticed and its starter answered) or a process
// told to end may need its SIGKILL; 0 (no limit) otherwise.
int PQD__wait_timeout(const PqdContext& ctx);

// The state word of a queue's despooler for the connection list.
const char* PQD__despooler_state(const PqdQueue& q, const PqdConnection* dsp);

// The auto-run word of qustat (0, 1, 2), as sent with queue information.
int PQD__autorun_state(const PqdQueue& q);
