// The queue protocol in one place: request codes with their names and body
// formats, the answers a despooler gets, stop words, queue status words, job
// phases and client kinds. The daemon, the despooler, the tools and the tests
// all take them from here.
#pragma once

#include <cstdint>
#include <span>

// ---------------------------------------------------------------------------
// Request codes.

inline constexpr int PQD_RQ_NONE = 0;
inline constexpr int PQD_RQ_LOGON = 3;
inline constexpr int PQD_RQ_LOGOFF = 4;
inline constexpr int PQD_RQ_DSP_CHECK = 7;
inline constexpr int PQD_RQ_DSP_NEXT = 8;
inline constexpr int PQD_RQ_START_DSP = 9;
inline constexpr int PQD_RQ_STOP_DSP = 10;
inline constexpr int PQD_RQ_RELEASE = 11;
inline constexpr int PQD_RQ_DSP_RESUME = 12;
inline constexpr int PQD_RQ_CREATE_JOB = 15;
inline constexpr int PQD_RQ_OPEN_JOB = 16;
inline constexpr int PQD_RQ_READ_BLOCK = 17;
inline constexpr int PQD_RQ_WRITE_BLOCK = 18;
inline constexpr int PQD_RQ_CLOSE_JOB = 19;
inline constexpr int PQD_RQ_REOPEN_JOB = 20;
inline constexpr int PQD_RQ_DROP_JOB = 21;
inline constexpr int PQD_RQ_SUBMIT = 24;
inline constexpr int PQD_RQ_FIRST_JOB = 25;
inline constexpr int PQD_RQ_NEXT_JOB = 26;
inline constexpr int PQD_RQ_MODIFY_JOB = 27;
inline constexpr int PQD_RQ_MOVE_JOB = 28;
inline constexpr int PQD_RQ_DELETE_JOB = 29;
inline constexpr int PQD_RQ_PURGE_QUEUE = 30;
inline constexpr int PQD_RQ_ADD_QUEUE = 33;
inline constexpr int PQD_RQ_DELETE_QUEUE = 34;
inline constexpr int PQD_RQ_QUEUE_INFO = 35;
inline constexpr int PQD_RQ_FIRST_QUEUE = 36;
inline constexpr int PQD_RQ_QUEUE_AT = 37;
inline constexpr int PQD_RQ_MODIFY_QUEUE = 38;
inline constexpr int PQD_RQ_QUEUE_LIST = 39;
inline constexpr int PQD_RQ_QUEUE_LIST_MORE = 40;
inline constexpr int PQD_RQ_QUEUE_STPSZ = 41;
inline constexpr int PQD_RQ_SET_FILTER = 42;
inline constexpr int PQD_RQ_HOLD_QUEUE = 43;
inline constexpr int PQD_RQ_SET_STATUS = 46;
inline constexpr int PQD_RQ_CONN_LIST = 47;
inline constexpr int PQD_RQ_CONN_LIST_MORE = 48;
inline constexpr int PQD_RQ_SET_OUTDIR = 49;
inline constexpr int PQD_RQ_SET_MSGLN = 50;
inline constexpr int PQD_RQ_SHUTDOWN = 55;
inline constexpr int PQD_RQ_MACHINE = 57;
// The user who submitted a queued job: queue name and job number as in
// request 29; the reply holds the user's name ("@address" for a remote
// submitter, empty when nobody is recorded), then why the job failed (empty
// when it has not; a client that reads only the first text still works).
// Status 0, -1 no such queue, -2 no such job.
inline constexpr int PQD_RQ_JOB_OWNER = 58;
// The despooler's word on the job in its hand, sent before it reports the
// pass (8): an outcome (PQ_OUTCOME_*) and a text: where the output went
// (file, spooler request) or why the job failed. A failed job stays in its
// queue, not waiting, with the text as its reason. Status 0, -1 no job in
// hand. A daemon without it answers -1 and the job ends as before.
inline constexpr int PQD_RQ_DSP_OUTCOME = 59;
// The history of finished, failed and deleted jobs: a queue name (empty for
// every queue) and how many of the last lines (0: all kept). The reply is a
// report in chunks as for request 39, continued with request 40: lines of
// ten fields apart by tabs (time, queue, job, owner, name, result, copies,
// bytes, output, reason; "-" for an empty field), oldest first. Status: the
// report's size, -2 no such queue.
inline constexpr int PQD_RQ_HISTORY = 60;
// Entries of the daemon's request table: codes 0 to 61.
inline constexpr int PQD_RQ_TABLE_SIZE = 62;
// Link check of the client; never answered.
inline constexpr int PQD_RQ_PING = 250;

// ---------------------------------------------------------------------------
// Stream formats of the bodies (shar/pqi_stream.h describes the letters).

inline constexpr const char* PQI_FMT_NONE = "";                     // no body
inline constexpr const char* PQI_FMT_NUMBER = " %d ";               // one number
inline constexpr const char* PQI_FMT_STATUS = PQI_FMT_NUMBER;       // status area of a reply
inline constexpr const char* PQI_FMT_NUMBERS2 = " %2d ";            // two numbers
inline constexpr const char* PQI_FMT_NAME = " %S ";                 // a queue name (or other text)
inline constexpr const char* PQI_FMT_NAME_NUMBER = " %S %d ";       // a queue name and a number
inline constexpr const char* PQI_FMT_TEXT = " %s ";                 // one text
inline constexpr const char* PQI_FMT_BLOCK = " %b ";                // one fixed-width block
inline constexpr const char* PQI_FMT_CHUNK = " %B ";                // counted bytes (a report chunk)
inline constexpr const char* PQI_FMT_QUEUE_INFO = " %17b %18d ";    // queue information reply
inline constexpr const char* PQI_FMT_QUEUE_DEF = " %17b %9d ";      // queue definition request
inline constexpr const char* PQI_FMT_JOB_ENTRY = " %4b %8d ";       // one job of a listing
inline constexpr const char* PQI_FMT_JOB_HANDOUT = " %B %2b %d ";   // job handed to a despooler
inline constexpr const char* PQI_FMT_LOGON = " %2d %3s %B ";        // log-on request
inline constexpr const char* PQI_FMT_LOGON_REPLY = PQI_FMT_CHUNK;   // log-on reply
inline constexpr const char* PQI_FMT_JOB_HEADER = " %3b %5d ";      // text of a full job header
inline constexpr const char* PQI_FMT_JOB_ORIGIN = PQI_FMT_NAME;     // text of an origin job header
inline constexpr const char* PQI_FMT_START_REPLY = " %s %6d ";      // program path, status words 0..5
inline constexpr const char* PQI_FMT_CREATE_JOB = " %S %2d ";       // queue, access code, second number
inline constexpr const char* PQI_FMT_OPEN_JOB = " %S %3d ";         // queue, job number, access, second
inline constexpr const char* PQI_FMT_WRITE_BLOCK = " %2d %w ";      // block, count, aligned bytes
inline constexpr const char* PQI_FMT_SUBMIT = " %S %2b %4d ";       // queue, name, text, media..state
inline constexpr const char* PQI_FMT_JOB_FILTER = " %S %2b %2d ";   // queue, name, number, media, priority
inline constexpr const char* PQI_FMT_MODIFY_JOB = " %2S %5d ";      // queue, name, number..priority
inline constexpr const char* PQI_FMT_MOVE_JOB = " %2S %d ";         // source, target, number
inline constexpr const char* PQI_FMT_DELETE_JOB = " %S %b ";        // queue, job number (4 bytes)
inline constexpr const char* PQI_FMT_SET_FILTER = " %S %2b, %2d ";  // queue, name, number, media, priority
inline constexpr const char* PQI_FMT_MACHINE = "%2d";               // machine code, protocol level
inline constexpr const char* PQI_FMT_JOB_OWNER_REPLY = " %2s ";     // owner, failure reason
inline constexpr const char* PQI_FMT_DSP_OUTCOME = " %d %s ";       // outcome, text
// Inside the texts of a log-on and a report.
inline constexpr const char* PQI_FMT_LOGON_FILE = PQI_FMT_TEXT;     // submitter's block: a file name
inline constexpr const char* PQI_FMT_LOGON_DSP = PQI_FMT_NUMBER;    // despooler's block: queue number
inline constexpr const char* PQI_FMT_LOGON_DSP_REPLY = PQI_FMT_BLOCK; // despooler's reply block: queue name
inline constexpr const char* PQI_FMT_REPORT_COUNT = PQI_FMT_NUMBER; // first number of a connection list
inline constexpr const char* PQI_FMT_CONN_ENTRY = " %2d %2S ";      // offset, kind, node, status text

// The right a request needs (the daemon refuses it to other callers).
enum class PqdRight {
  Anyone,     // every logged-on caller: log-on and off, lists, status text, builds of its own
  OwnJob,     // the caller's own job; another user's job needs an operator
  Operator,   // changes queues, despoolers or the daemon itself
  Despooler,  // only a queue's own despooler connection
};

// One request: its code, its name, the formats of its request and reply
// bodies ("" for none), and the right it needs.
struct PqRequestSpec {
  int code;
  const char* name;
  const char* rq_format;
  const char* rp_format;
  PqdRight right = PqdRight::Anyone;
};

// Every assigned request code, in code order.
inline constexpr PqRequestSpec PQ_REQUESTS[] = {
    {PQD_RQ_NONE, "PQD_RQ_NONE", PQI_FMT_NONE, PQI_FMT_NONE},
    {PQD_RQ_LOGON, "PQD_RQ_LOGON", PQI_FMT_LOGON, PQI_FMT_LOGON_REPLY},
    {PQD_RQ_LOGOFF, "PQD_RQ_LOGOFF", PQI_FMT_NONE, PQI_FMT_NONE},
    {PQD_RQ_DSP_CHECK, "PQD_RQ_DSP_CHECK", PQI_FMT_NONE, PQI_FMT_NONE,
     PqdRight::Despooler},
    {PQD_RQ_DSP_NEXT, "PQD_RQ_DSP_NEXT", PQI_FMT_NUMBERS2, PQI_FMT_JOB_HANDOUT,
     PqdRight::Despooler},
    {PQD_RQ_START_DSP, "PQD_RQ_START_DSP", PQI_FMT_NAME, PQI_FMT_START_REPLY,
     PqdRight::Operator},
    {PQD_RQ_STOP_DSP, "PQD_RQ_STOP_DSP", PQI_FMT_NAME_NUMBER, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_RELEASE, "PQD_RQ_RELEASE", PQI_FMT_NAME, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_DSP_RESUME, "PQD_RQ_DSP_RESUME", PQI_FMT_NAME_NUMBER, PQI_FMT_NUMBER,
     PqdRight::Operator},
    {PQD_RQ_CREATE_JOB, "PQD_RQ_CREATE_JOB", PQI_FMT_CREATE_JOB, PQI_FMT_TEXT},
    {PQD_RQ_OPEN_JOB, "PQD_RQ_OPEN_JOB", PQI_FMT_OPEN_JOB, PQI_FMT_NONE,
     PqdRight::OwnJob},
    {PQD_RQ_READ_BLOCK, "PQD_RQ_READ_BLOCK", PQI_FMT_NUMBERS2, PQI_FMT_BLOCK},
    {PQD_RQ_WRITE_BLOCK, "PQD_RQ_WRITE_BLOCK", PQI_FMT_WRITE_BLOCK, PQI_FMT_NONE},
    {PQD_RQ_CLOSE_JOB, "PQD_RQ_CLOSE_JOB", PQI_FMT_NUMBER, PQI_FMT_NONE},
    {PQD_RQ_REOPEN_JOB, "PQD_RQ_REOPEN_JOB", PQI_FMT_NUMBERS2, PQI_FMT_NONE},
    {PQD_RQ_DROP_JOB, "PQD_RQ_DROP_JOB", PQI_FMT_NONE, PQI_FMT_NONE},
    {PQD_RQ_SUBMIT, "PQD_RQ_SUBMIT", PQI_FMT_SUBMIT, PQI_FMT_NUMBER},
    {PQD_RQ_FIRST_JOB, "PQD_RQ_FIRST_JOB", PQI_FMT_JOB_FILTER, PQI_FMT_JOB_ENTRY},
    {PQD_RQ_NEXT_JOB, "PQD_RQ_NEXT_JOB", PQI_FMT_NUMBER, PQI_FMT_JOB_ENTRY},
    {PQD_RQ_MODIFY_JOB, "PQD_RQ_MODIFY_JOB", PQI_FMT_MODIFY_JOB, PQI_FMT_NONE,
     PqdRight::OwnJob},
    {PQD_RQ_MOVE_JOB, "PQD_RQ_MOVE_JOB", PQI_FMT_MOVE_JOB, PQI_FMT_NONE,
     PqdRight::OwnJob},
    {PQD_RQ_DELETE_JOB, "PQD_RQ_DELETE_JOB", PQI_FMT_DELETE_JOB, PQI_FMT_NONE,
     PqdRight::OwnJob},
    {PQD_RQ_PURGE_QUEUE, "PQD_RQ_PURGE_QUEUE", PQI_FMT_NAME, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_ADD_QUEUE, "PQD_RQ_ADD_QUEUE", PQI_FMT_QUEUE_DEF, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_DELETE_QUEUE, "PQD_RQ_DELETE_QUEUE", PQI_FMT_NAME, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_QUEUE_INFO, "PQD_RQ_QUEUE_INFO", PQI_FMT_NAME, PQI_FMT_QUEUE_INFO},
    {PQD_RQ_FIRST_QUEUE, "PQD_RQ_FIRST_QUEUE", PQI_FMT_NONE, PQI_FMT_QUEUE_INFO},
    {PQD_RQ_QUEUE_AT, "PQD_RQ_QUEUE_AT", PQI_FMT_NUMBER, PQI_FMT_QUEUE_INFO},
    {PQD_RQ_MODIFY_QUEUE, "PQD_RQ_MODIFY_QUEUE", PQI_FMT_QUEUE_DEF, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_QUEUE_LIST, "PQD_RQ_QUEUE_LIST", PQI_FMT_NONE, PQI_FMT_CHUNK},
    {PQD_RQ_QUEUE_LIST_MORE, "PQD_RQ_QUEUE_LIST_MORE", PQI_FMT_NONE, PQI_FMT_CHUNK},
    {PQD_RQ_QUEUE_STPSZ, "PQD_RQ_QUEUE_STPSZ", PQI_FMT_NAME, PQI_FMT_NUMBER},
    {PQD_RQ_SET_FILTER, "PQD_RQ_SET_FILTER", PQI_FMT_SET_FILTER, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_HOLD_QUEUE, "PQD_RQ_HOLD_QUEUE", PQI_FMT_NAME_NUMBER, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_SET_STATUS, "PQD_RQ_SET_STATUS", PQI_FMT_TEXT, PQI_FMT_NONE},
    {PQD_RQ_CONN_LIST, "PQD_RQ_CONN_LIST", PQI_FMT_NONE, PQI_FMT_CHUNK},
    {PQD_RQ_CONN_LIST_MORE, "PQD_RQ_CONN_LIST_MORE", PQI_FMT_NONE, PQI_FMT_CHUNK},
    {PQD_RQ_SET_OUTDIR, "PQD_RQ_SET_OUTDIR", PQI_FMT_NAME, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_SET_MSGLN, "PQD_RQ_SET_MSGLN", PQI_FMT_NAME, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_SHUTDOWN, "PQD_RQ_SHUTDOWN", PQI_FMT_NONE, PQI_FMT_NONE,
     PqdRight::Operator},
    {PQD_RQ_MACHINE, "PQD_RQ_MACHINE", PQI_FMT_NONE, PQI_FMT_MACHINE},
    {PQD_RQ_JOB_OWNER, "PQD_RQ_JOB_OWNER", PQI_FMT_DELETE_JOB, PQI_FMT_JOB_OWNER_REPLY},
    {PQD_RQ_DSP_OUTCOME, "PQD_RQ_DSP_OUTCOME", PQI_FMT_DSP_OUTCOME, PQI_FMT_NONE,
     PqdRight::Despooler},
    {PQD_RQ_HISTORY, "PQD_RQ_HISTORY", PQI_FMT_NAME_NUMBER, PQI_FMT_CHUNK},
};

// The entry of a request code, or nullptr when the code is not assigned.
constexpr const PqRequestSpec* pq_request_spec(int code) {
  for (const PqRequestSpec& r : PQ_REQUESTS)
    if (r.code == code) return &r;
  return nullptr;
}
// The request and reply formats of a code ("" when it is not assigned).
constexpr const char* pq_rq_format(int code) {
  const PqRequestSpec* r = pq_request_spec(code);
  return r != nullptr ? r->rq_format : "";
}
constexpr const char* pq_rp_format(int code) {
  const PqRequestSpec* r = pq_request_spec(code);
  return r != nullptr ? r->rp_format : "";
}

// ---------------------------------------------------------------------------
// Client kinds of a log-on.

inline constexpr int PQI_KIND_NONE = 0;  // not logged on yet
inline constexpr int PQI_KIND_SUBMITTER = 1;
inline constexpr int PQI_KIND_OPERATOR = 2;
inline constexpr int PQI_KIND_DESPOOLER = 3;

// Version tag and protocol level a client sends at log-on; the daemon
// answers request 57 with the same level.
inline constexpr const char* PQI_VERSION_TAG = "KVv10.0p11a";
inline constexpr int PQI_PROTOCOL_LEVEL = 2;

// ---------------------------------------------------------------------------
// Answers to a despooler's next-job request (8), also sent as deferred
// replies when the daemon has a job or a stop for a waiting despooler.

// The answer to a request whose change the daemon made but could not make
// durable (a file could not be written and synced; what was on disk stays).
inline constexpr int PQ_STATUS_NOT_SAVED = -30;

inline constexpr int PQ_ANSWER_NO_JOB = 1;         // no job now: wait
inline constexpr int PQ_ANSWER_NOT_PRODUCED = 2;   // the offered job is not to be produced now
inline constexpr int PQ_ANSWER_NEW_JOB = 3;        // a new job; the job hand-out follows
inline constexpr int PQ_ANSWER_COPY = 4;           // another copy of the same job; hand-out follows
inline constexpr int PQ_ANSWER_NO_FURTHER = 5;     // stopped: no further job now
inline constexpr int PQ_ANSWER_END = 6;            // end the program

// Outcomes of a job the despooler reports (request 59).
inline constexpr int PQ_OUTCOME_PRODUCED = 0;  // produced; the text says where the output went
inline constexpr int PQ_OUTCOME_FAILED = 1;    // not produced; the text says why

// Instructions for a job in production: the answers of the go-on check (7),
// the values of the resume request (12), and the phase a job keeps as the
// last instruction given for it.
inline constexpr int PQ_PHASE_NONE = 0;    // nothing said (a job's start phase)
inline constexpr int PQ_PHASE_GO_ON = 1;   // go on with the job
inline constexpr int PQ_PHASE_FINISH = 3;  // finish this copy, no further copies
inline constexpr int PQ_PHASE_ABORT = 4;   // abandon the job

// ---------------------------------------------------------------------------
// Queue status words (qustat), seven per queue, and the stop word among them.

inline constexpr int PQD_QUSTAT_WORDS = 7;
inline constexpr int QU_ATTACHED = 0; // despooler logged on, until told to end or reset
inline constexpr int QU_BUSY = 1;     // initialising or working; 0 while it waits
inline constexpr int QU_IN_HAND = 2;  // a job handed out, until the next report
inline constexpr int QU_LAST_JOB = 3; // number of the job handed out last
inline constexpr int QU_HOLD = 4;     // hold word (request 43)
inline constexpr int QU_STOP = 5;     // stop word, 0 when none
inline constexpr int QU_AUTORUN = 6;  // 0 not auto-run, 1 auto-run, 2 with operator stop, 3 stopped
                                      // because its despooler died too often; | QU_DSP_DIED
inline constexpr int QU_AUTORUN_MASK = 0x0F;   // the auto-run state within the word
inline constexpr int QU_AUTORUN_TOO_OFTEN = 3; // no further start: the despooler died 5 times within a minute
inline constexpr int QU_DSP_DIED = 0x10;       // the last despooler ended with a job in hand, untold

// Stop word (request 10 and QU_STOP): the bits above the lowest four give the
// kind, the lowest four a level within the kind. A stop acts only when it is
// stronger than the one in force: a higher kind, or the same kind at a
// higher level.
inline constexpr int STOP_HOLD = 0x01;         // a working despooler holds at its next check
inline constexpr int STOP_NO_NEW_JOB = 0x0B;   // 0x01, 0x02, 0x08: no further job
inline constexpr int STOP_KIND_AFTER_JOB = 0x10;
inline constexpr int STOP_KIND_STOP = 0x20;
inline constexpr int STOP_KIND_KILL = 0x40;
inline constexpr int STOP_LEVEL_MASK = 0x0F;
inline constexpr int STOP_LEVEL_MAX = 15;
inline constexpr int STOP_DXBET = 18;          // set by the dxbet rule

inline constexpr int stop_kind(int word) { return word & ~STOP_LEVEL_MASK; }
inline constexpr int stop_level(int word) { return word & STOP_LEVEL_MASK; }

// What the status words of a queue say about its despooler, as a client
// sees it.
enum class PqDespoolerState {
  NotRunning,    // no despooler attached
  Idle,          // attached, waiting for a job
  HeldMidJob,    // attached, held in the middle of a job
  Initializing,  // working, no job handed out yet
  Running,       // working on a job
  Terminating,   // told to end by a kill
  Died,          // none attached: the last one ended with a job in hand, untold
  DiedTooOften,  // none attached, none started again: it died 5 times within a minute
};
PqDespoolerState pq_despooler_state(std::span<const std::int32_t, PQD_QUSTAT_WORDS> w);
// Its word in listings: "not running", "idle", "held mid-job",
// "initializing", "running", "terminating", "died with a job in hand",
// "stopped: died 5 times within a minute".
const char* pq_despooler_state_name(PqDespoolerState s);
