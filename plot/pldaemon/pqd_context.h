// The daemon's process-wide state: the queue table, the connection records,
// the configuration and the message buffer of the request loop.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_jobtypes.h"
#include "shar/pqd_rights.h"
#include "shar/pqread.h"
#include "shar/pqt_frame.h"
#include "shar/pqt_peer.h"
#include "syss/os_file.h"

// Receive capacity of one message payload
// (the layout itself is shar/pqt_frame.h).
inline constexpr int PQD_MSG_CAPACITY = PQT_MAX_PAYLOAD;

inline constexpr int PQD_TEXT_MAX = 132;          // status text, node name, version tag

// Where a queue's despooler is in its work.
enum class PqdDspPhase {
  None,     // no despooler logged on, or it was told to end while it waited
  Working,  // logged on, initialising or working on a job
  Waiting,  // logged on and waiting: for a job, or held in the middle of one
  Ending,   // told to end while held, then resumed: still working
};

// The despooler of one queue: its process, its connection, the request that
// waits for its start, and where it is in its work. All of it is forgotten
// when the despooler goes (PQD__reset_despooler).
struct PqdDespooler {
  PqdDspPhase phase = PqdDspPhase::None;  // start None
  bool in_hand = false;        // a job handed out, until the despooler's next report; start false
  int last_job = 0;            // number of the job handed out last; start 0
  int stop = 0;                // stop word (STOP_* of shar/pq_protocol.h), 0 when none
  int pid = 0;                 // process id, 0 when none
  int conn = -1;               // transport slot of its connection once logged on, -1 none
  int starter = PQD_NO_STARTER;// slot waiting for its start, PQD_NO_STARTER or PQD_AUTO_STARTER

  // Logged on and not told to end (status word 0).
  [[nodiscard]] bool attached() const { return phase == PqdDspPhase::Working || phase == PqdDspPhase::Waiting; }
  // Working, not waiting for an answer (status word 1).
  [[nodiscard]] bool busy() const { return phase == PqdDspPhase::Working || phase == PqdDspPhase::Ending; }
  void set_attached(bool on) { phase = phase_of(on, busy()); }
  void set_busy(bool on) { phase = phase_of(attached(), on); }
  static constexpr PqdDspPhase phase_of(bool attached, bool busy) {
    if (attached) return busy ? PqdDspPhase::Working : PqdDspPhase::Waiting;
    return busy ? PqdDspPhase::Ending : PqdDspPhase::None;
  }
};

// One plot queue (list order = file order).
struct PqdQueue {
  PqdJobList jobs;             // queued jobs, newest first; start empty
  PqdJobArray sorted_jobs;     // all jobs in service order, kept so by every change; start empty
  int job_count = 0;           // number of jobs in the list; start 0
  std::uint64_t next_seq = 0;  // seq of the next job queued; start 0
  PqdDespooler dsp;            // the queue's despooler
  int hold = 0;                // hold word (request 43); start 0, cleared with the despooler
  int flags = 0;               // PQD_QF_OPERATOR_STOP | PQD_QF_AUTORUN | PQD_QF_RESTART_WANTED; start 0
  int died = 0;                // QU_DSP_DIED, QU_AUTORUN_TOO_OFTEN or 0: how the last despooler ended
  std::vector<std::int64_t> restarts;  // steady-clock ms of the restarts after a death, the last minute's
  qinfo info{};                // the definition
};

// The seven status words of a queue, for the wire and the reports.
[[nodiscard]] PqdQustat PQD__qustat(const PqdQueue& q);
using PqdQueueList = std::list<PqdQueue>;

// One accepted connection.
struct PqdConnection {
  PqdQueue* queue = nullptr;   // queue the last queue-addressing request found; none at start
  PqdJob* job = nullptr;       // current job (found, or handed to this despooler); none at start
  int slot = -1;               // transport slot
  int kind = 0;                // 0 until logged on; 1 submitter, 2 operator tool, 3 despooler
  int level = 0;               // protocol level from log-on
  PqdJobFile file;             // open job file and build fields; channel -1 at start
  JobInfo info{};              // job description being submitted or modified; zeroed
  PqdListing listing;          // report sent in chunks; empty at start
  PqdJobFilter filter;         // job filter of the last listing; empty at start
  std::string node = "Unknown.";     // node name from log-on (at most 132 characters)
  std::string version = "Unknown.";  // version tag from log-on (at most 132 characters)
  std::string status_text = "Establishing Connection.";  // at most 132 characters
  PqtPeer peer;                // who is at the other end, from the kernel at accept; unknown at start
  PqdCaller caller;            // the rights that follow from it; none at start
  std::uint64_t serial = 0;    // tells this connection from a later one on the same slot
};
using PqdConnectionList = std::list<PqdConnection>;

// A submission whose build file is complete and whose number is taken: its
// file is synced, renamed to its job name and made durable with the other
// submissions of the turn before it joins its queue (PQD__commit_turn).
struct PqdPendingSubmit {
  int slot = -1;               // connection that asked, and its serial
  std::uint64_t serial = 0;
  PqdQueue* queue = nullptr;   // queue it goes to
  int queue_number = 0;        // that queue's number, to tell it was not replaced meanwhile
  JobInfo info{};              // the job as it will be queued
  PqdCaller caller;            // its owner
  std::string build;           // the build file's path
  std::string path;            // the job file's path
  std::string name;            // the job file's name
  int status = 0;              // the job number, or the failure to answer
  bool renamed = false;        // the build file has its job name
};

// A reply that waits for the syncs of its turn; its status may still turn
// into a failure when what it answers did not reach the disk.
struct PqdHeldReply {
  int slot = -1;
  std::uint64_t serial = 0;
  int status = 0;
  bool defs = false;           // the request changed the queue definitions
  std::string payload;         // the reply as built
};

struct PqdContext;
// A request handler: returns the status that travels in the reply.
using PqdHandler = int (*)(PqdContext& ctx, PqdConnection& conn);

// One entry of the request table.
struct PqdRequest {
  int code;                // request code
  const char* name;        // "PQD_RQ_..." or nullptr for an unassigned code
  PqdHandler handler;      // nullptr: the message is dropped
  const char* rq_format;   // stream format of the request body ("" none)
  const char* rp_format;   // stream format of the reply body ("" none)
};

// The daemon: one instance, touched by the worker thread only.
struct PqdContext {
  std::span<const PqdRequest> requests;  // the 62-entry request table; set by PQD__main

  // Configuration (filled at start-up).
  std::string node;        // KORD_PLOT_NODE, at most 128 characters; start ""
  std::string qdir;        // KORD_PLOTQ_DIR, at most 132 characters; start ""
  std::string dspdir;      // KORD_PLOT_DIR, at most 132 characters; start ""
  std::string port = "15625";  // port token, at most 16 characters
  uid_t daemon_uid = 0;    // the daemon's own user (an operator); set at start-up
  std::string admin_group = "lpadmin";  // KORD_PLOT_ADMIN_GROUP: its members are operators
  std::vector<std::string> output_roots;  // where output may be written (KORD_PLOT_OUTPUT_ROOTS)
  std::string despooler_log;  // KORD_PLOT_LOG: a daemon file no submitter may hand in

  // Job-number state.
  int build_counter = 0;   // next build file number, wraps after 9999 to 0
  int reserved_job = -1;   // last job number taken from plot.nextid, -1 none
  int job_lowest = PQD_LOWEST_JOB;    // 0
  int job_highest = PQD_HIGHEST_JOB;  // 9999

  int error_count = 0;     // consecutive failed waits; start 0
  PqdConnection* current = nullptr;   // connection of the message being handled
  PqdConnectionList connections;      // newest first
  PqdQueueList queues;                // file order
  std::vector<PqdQueue*> sorted_queues;  // by plrid, then queue number (PQD__sort_queues)
  int slot = -1;           // transport slot of the event being handled
  bool defs_changed = false;  // queue definitions changed; the loop saves them
  OsSyncBatch durable;        // job files, plot.nextid and the queue directory to sync before the answers; empty
  std::vector<PqdPendingSubmit> pending_submits;  // submissions of this turn not yet durable
  std::vector<PqdHeldReply> held_replies;         // replies of this turn that wait for the syncs
  bool hold_reply = false;    // set by a handler whose answer waits for the turn's syncs
  bool turns = false;         // the loop ends turns (PQD__end_turn); else each request commits at once
  std::uint64_t next_serial = 1;  // serial of the next accepted connection
  bool shutdown = false;   // ends the loop
  int reply_length = 0;    // payload length of the reply; 0 means no reply now
  int msg_length = 0;      // payload length of the received message
  std::array<char, PQD_MSG_CAPACITY> msg{};  // payload in, reply built in place

  // Number of queues and of connections.
  int queue_count() const { return static_cast<int>(queues.size()); }
  int connection_count() const { return static_cast<int>(connections.size()); }
  // The received body (after code and status area), with the 4 slack bytes
  // behind it so a decoder may step over a closing blank of the format.
  std::span<char> body() { return pqt_body(msg, msg_length); }
  // Where a reply body is encoded; its capacity leaves room for the slack.
  std::span<char> reply_body() { return pqt_body_out(msg); }
};

extern PqdContext pqd;  // the daemon's one context (pqd.cpp)
