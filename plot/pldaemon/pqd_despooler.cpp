// Despooler supervision: one despooler process per queue, started by the
// daemon, paired with the request that started it, fed with jobs through
// immediate or deferred replies, held, resumed, stopped, killed, restarted.
#include "plot/pldaemon/pqd_despooler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "plot/pldaemon/pqd_connection.h"
#include "plot/pldaemon/pqd_session.h"
#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_history.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "plot/pldaemon/pqd_outcomes.h"
#include "plot/pldaemon/pqd_queues.h"
#include "shar/pq_protocol.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqt_cpi_s.h"
#include "syss/cfi.h"
#include "syss/fmproc.h"
#include "syss/os_proc.h"
#include "syss/syslog.h"

namespace {

constexpr int kStartMode = 203;     // a program given by its path, in the background
constexpr int kProgramMax = 31;     // longest despooler program name
constexpr int kMaxRestarts = 5;     // starts after deaths of an auto-run queue's despooler ...
constexpr std::int64_t kRestartWindowMs = 60000;  // ... within a minute

const char* queue_name(const PqdQueue& q) { return q.info.plrid; }

bool text_given(std::span<const char> field) {
  for (char c : field) {
    if (c == '\0') break;
    if (c != ' ') return true;
  }
  return false;
}

PqdConnection* despooler_of(PqdContext& ctx, const PqdQueue& q) {
  return q.dsp.conn >= 0 ? PQD__find_connection(ctx, q.dsp.conn) : nullptr;
}

// The queue this connection is the logged-on despooler of, or nullptr.
PqdQueue* queue_of_despooler(PqdContext& ctx, const PqdConnection& conn) {
  if (conn.queue != nullptr && conn.queue->dsp.conn == conn.slot) return conn.queue;
  for (PqdQueue& q : ctx.queues)
    if (q.dsp.conn == conn.slot) return &q;
  return nullptr;
}

void apply_dxbet(PqdQueue& q) {
  if (q.info.dxbet == PQD_DXBET_STOP_EACH) q.dsp.stop = STOP_DXBET;
}

// Sends a reply that another request was left waiting for: status and an
// optional body, built in the message buffer, which is restored afterwards so
// the reply of the request being served is not disturbed. 0 or -1.
int send_deferred(PqdContext& ctx, int slot, int code, int status, std::span<const char> body) {
  if (slot < 0) return -1;
  if (body.size() > static_cast<std::size_t>(PQT_MAX_BODY)) return -1;
  const auto saved = ctx.msg;
  ctx.msg.fill('\0');
  pqt_put_code(ctx.msg, code);
  (void)pqt_put_status(ctx.msg, status);
  if (!body.empty()) std::memcpy(ctx.msg.data() + PQT_BODY_OFFSET, body.data(), body.size());
  const int r = PQD__send(ctx, slot, static_cast<int>(body.size()) + PQT_OVERHEAD);
  ctx.msg = saved;
  if (r < 0) lprintf("[Conn %d] deferred reply %d could not be sent\n", slot, status);
  return r;
}

// Reply of a start: a text (the program path of a start) and qustat words 0 to 5.
int encode_start_reply(std::span<char> out, const std::string& text, const PqdQustat& s) {
  return xiEnStream(out, pq_rp_format(PQD_RQ_START_DSP), text, s[0], s[1], s[2], s[3], s[4], s[5]);
}

// The job as a despooler receives it: path, name, number, copies.
int encode_handout(std::span<char> out, const PqdJob& job) {
  return pqi_encode_job_handout(out, std::span<const char>(job.info.path), std::span<const char>(job.info.name),
                                std::span<const char>(job.info.number), job.info.copies);
}

// Hands job to the despooler connection dsp (steps of a hand-out): a job
// held with a job text is refused (answer 2), any other one becomes the
// despooler's job in hand (answer 3).
int hand_out(PqdQueue& q, PqdConnection& dsp, PqdJob& job) {
  // A job still in the despooler's hand (copies left when a stop word said
  // "no further job") leaves it now: it waits again instead of staying
  // active, where nobody could delete, move or change it.
  if (dsp.job != nullptr && dsp.job != &job) {
    dsp.job->info.active = 0;
    dsp.job->phase = PQ_PHASE_NONE;
  }
  if (job.info.state == PQD_JOB_STATE_HELD_TEXT && text_given(job.info.text)) {
    dsp.job = nullptr;
    job.info.state = PQD_JOB_STATE_NOT_WAITING;
    lprintf("[Queue %s] job %d is held for its job text\n", queue_name(q), PQD__job_number(job.info));
    return PQ_ANSWER_NOT_PRODUCED;
  }
  dsp.job = &job;
  job.info.active = 1;
  job.failure.clear();
  job.output.clear();
  q.dsp.set_busy(true);
  q.dsp.in_hand = true;
  q.dsp.last_job = PQD__job_number(job.info);
  return PQ_ANSWER_NEW_JOB;
}

// The program of a queue's despooler: dspnm up to its first character that
// is not a letter, digit or punctuation mark (at most 31), in the despooler
// directory. 0, or -3 when it cannot be formed or does not exist.
int program_path(const PqdContext& ctx, const PqdQueue& q, std::string& path) {
  path.clear();
  const std::string name = PQD__plain_prefix(std::span<const char>(q.info.dspnm), kProgramMax);
  // The name must stay a plain name in the despooler directory.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos) {
    lprintf("[Queue %s] despooler name \"%s\" is not a plain program name\n", queue_name(q), name.c_str());
    return -3;
  }
  CountedString spec;
  int status = 0;
  fm1860(make_counted(ctx.dspdir), PQD_FILE_TYPE, make_counted(name), spec, status);
  if (status < 0) return -3;
  fm1500(spec, PQD_FILE_TYPE, status);
  if (status != 0) {
    lprintf("[Queue %s] despooler program %s does not exist\n", queue_name(q), counted_str(spec).c_str());
    return -3;
  }
  path = counted_str(spec);
  return 0;
}

// The despooler of q died with a job in hand (its record already reset). On
// an auto-run queue it is started again, at most kMaxRestarts times within
// kRestartWindowMs; after that the queue stays stopped, and says why, until
// an operator starts it. On other queues the queue says that it died.
void despooler_died(PqdContext& ctx, PqdQueue& q) {
  q.died = QU_DSP_DIED;
  if ((q.flags & PQD_QF_AUTORUN) == 0 || (q.flags & PQD_QF_OPERATOR_STOP) != 0) {
    lprintf("[Queue %s] despooler died with a job in hand; the job waits for the next start\n", queue_name(q));
    return;
  }
  if (q.hold != 0) {
    lprintf("[Queue %s] despooler died with a job in hand; the queue is held, so it starts on release\n",
            queue_name(q));
    return;
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
  std::erase_if(q.restarts, [now](std::int64_t t) { return now - t >= kRestartWindowMs; });
  if (static_cast<int>(q.restarts.size()) >= kMaxRestarts) {
    q.died = QU_AUTORUN_TOO_OFTEN;
    q.flags |= PQD_QF_OPERATOR_STOP;
    lprintf("[Queue %s] despooler died %d times within a minute; the queue stays stopped until an operator "
            "starts it\n", queue_name(q), kMaxRestarts + 1);
    return;
  }
  q.restarts.push_back(now);
  lprintf("[Queue %s] despooler died with a job in hand; started again (%zu within a minute)\n", queue_name(q),
          q.restarts.size());
  (void)PQD__start_despooler(ctx, q, PQD_AUTO_STARTER);
}

// A despooler process that ended before it logged on: the starter waiting
// for it gets -1 and the queue is free for the next start.
void despooler_lost(PqdContext& ctx, PqdQueue& q) {
  lprintf("[Queue %s] despooler process %d ended before it logged on\n", queue_name(q), q.dsp.pid);
  const int starter = q.dsp.starter;
  PQD__reset_despooler(q);
  if (starter >= 0) {
    std::array<char, 256> body{};
    const int n = encode_start_reply(body, std::string(), PQD__qustat(q));
    (void)send_deferred(ctx, starter, PQD_RQ_START_DSP, -1,
                        std::span<const char>(body.data(), static_cast<std::size_t>(std::max(n, 0))));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void PQD__reset_despooler(PqdQueue& q) {
  // The hold is the operator's word on the queue: it outlives the despooler.
  q.dsp = PqdDespooler{};
}

PqdQustat PQD__qustat(const PqdQueue& q) {
  PqdQustat w{};
  w[QU_ATTACHED] = q.dsp.attached() ? 1 : 0;
  w[QU_BUSY] = q.dsp.busy() ? 1 : 0;
  w[QU_IN_HAND] = q.dsp.in_hand ? 1 : 0;
  w[QU_LAST_JOB] = q.dsp.last_job;
  w[QU_HOLD] = q.hold;
  w[QU_STOP] = q.dsp.stop;
  w[QU_AUTORUN] = PQD__autorun_state(q);
  return w;
}

int PQD__autorun_state(const PqdQueue& q) {
  const int died = q.died == QU_DSP_DIED ? QU_DSP_DIED : 0;
  if ((q.flags & PQD_QF_AUTORUN) == 0) return died;
  if (q.died == QU_AUTORUN_TOO_OFTEN) return QU_AUTORUN_TOO_OFTEN;
  return ((q.flags & PQD_QF_OPERATOR_STOP) != 0 ? 2 : 1) | died;
}

int pqd_kill(int pid) {
  if (pid <= 0) return -1;
  return FM_terminate_process(pid) == 0 ? 0 : -1;
}

int PQD__start_despooler(PqdContext& ctx, PqdQueue& q, int starter) {
  if (q.dsp.pid != 0) return -2;
  q.flags &= ~(PQD_QF_OPERATOR_STOP | PQD_QF_RESTART_WANTED);
  // A start by an operator forgets the deaths; an automatic one after a
  // death keeps counting them.
  if (starter != PQD_AUTO_STARTER) {
    q.died = 0;
    q.restarts.clear();
  }
  std::string path;
  if (program_path(ctx, q, path) < 0) return -3;
  if (!PQD__outdir_allowed(ctx, q.info)) {
    lprintf("[Queue %s] despooler not started: output directory %s is outside the output roots\n",
            queue_name(q), PQD__plain_prefix(std::span<const char>(q.info.outdir), sizeof q.info.outdir).c_str());
    return PQD_OUTDIR_NOT_ALLOWED;
  }

  std::string name;
  for (std::size_t i = 0; i < sizeof q.info.plrid && q.info.plrid[i] != '\0' && q.info.plrid[i] != ' '; ++i)
    name += q.info.plrid[i];
  const std::string number = std::to_string(PQD__queue_number(q));
  int status = 0;
  fm2310(status);
  if (status >= 0) fm2330(make_counted("n"), make_counted(name), status);
  if (status >= 0) fm2330(make_counted("u"), make_counted(number), status);
  int pid = 0, exit_status = 0;
  if (status >= 0) fm2300(kStartMode, make_counted(path), make_counted(""), pid, exit_status, status);
  if (status < 0 || pid <= 0) {
    lprintf("[Queue %s] despooler %s cannot be started (status %d)\n", queue_name(q), path.c_str(), status);
    q.dsp.pid = 0;
    return -1;
  }
  q.dsp.pid = pid;
  q.dsp.starter = starter;
  lprintf("[Queue %s] despooler %s started, process %d\n", queue_name(q), path.c_str(), pid);
  // The starter learns the outcome when the despooler logs on.
  if (starter >= 0) ctx.reply_length = 0;
  return 0;
}

void PQD__auto_start(PqdContext& ctx, PqdQueue& q) {
  if ((q.flags & PQD_QF_AUTORUN) == 0) return;
  if ((q.flags & (PQD_QF_OPERATOR_STOP | PQD_QF_RESTART_WANTED)) != 0) return;
  if (q.hold != 0 || q.dsp.attached()) return;
  if (q.dsp.pid == 0)
    (void)PQD__start_despooler(ctx, q, PQD_AUTO_STARTER);
  else if (q.dsp.starter == PQD_NO_STARTER)
    q.flags |= PQD_QF_RESTART_WANTED;
}

void PQD__offer_next_job(PqdContext& ctx, PqdQueue& q) {
  // A change made by anyone but the queue's own despooler may be work for it.
  if (q.dsp.conn < 0 || (ctx.current != nullptr && ctx.current->slot == q.dsp.conn)) return;
  PqdJob* job = PQD__next_eligible_job(q);
  if (job == nullptr) return;
  // The job offered also becomes the current job of the request's connection.
  if (ctx.current != nullptr) ctx.current->job = job;
  (void)PQD__dispatch_job(ctx, q, job);
}

int PQD__dispatch_job(PqdContext& ctx, PqdQueue& q, PqdJob* job) {
  if (job == nullptr || q.dsp.conn < 0) return 0;
  if (!q.dsp.attached() || q.dsp.busy() || q.dsp.in_hand ||
      q.dsp.stop != 0)
    return 0;
  PqdConnection* dsp = despooler_of(ctx, q);
  if (dsp == nullptr) return 0;
  const int answer = hand_out(q, *dsp, *job);
  if (answer != PQ_ANSWER_NEW_JOB) {
    // The despooler no longer waits once it has this answer: until its next
    // request nothing more may be sent to it, or it would take that reply
    // for the answer to a request it has not made yet.
    const int r = send_deferred(ctx, q.dsp.conn, PQD_RQ_DSP_NEXT, answer, {});
    if (r == 0) q.dsp.set_busy(true);
    return r;
  }
  apply_dxbet(q);
  std::array<char, 512> body{};
  const int n = encode_handout(body, *job);
  if (n < 0) return -1;
  return send_deferred(ctx, q.dsp.conn, PQD_RQ_DSP_NEXT, answer,
                       std::span<const char>(body.data(), static_cast<std::size_t>(n)));
}

int PQD__despooler_logon(PqdContext& ctx, PqdConnection& conn, int qnum, std::array<char, 132>& plrid,
                         bool& has_block) {
  has_block = false;
  plrid.fill('\0');
  int found = 0;
  PqdQueue* qp = PQD__find_queue_by_number(ctx, qnum, found);
  if (qp == nullptr) return -2;
  PQD__select_queue(conn, *qp);
  PqdQueue& q = *qp;
  PQD__set_field(plrid, PQD__field_view(std::span<const char>(q.info.plrid)));
  has_block = true;
  if (q.dsp.starter == PQD_NO_STARTER) {
    lprintf("[Queue %s] despooler log-on refused: no start is pending\n", queue_name(q));
    return -3;
  }
  // Only the process the daemon started may take its place: any other
  // caller would be handed the queue's jobs.
  if (!pqd_peer_is_process(conn.peer, q.dsp.pid)) {
    lprintf("[Queue %s] despooler log-on of %s refused: not the despooler process %d the daemon started\n",
            queue_name(q), conn.caller.name.c_str(), q.dsp.pid);
    return -3;
  }
  q.dsp.phase = PqdDspPhase::Working;
  int result = 0;
  if (q.dsp.starter != PQD_AUTO_STARTER) {
    std::array<char, 256> body{};
    const int n = encode_start_reply(body, std::string(), PQD__qustat(q));
    result = send_deferred(ctx, q.dsp.starter, PQD_RQ_START_DSP, 0,
                           std::span<const char>(body.data(), static_cast<std::size_t>(std::max(n, 0))));
  }
  q.dsp.starter = PQD_NO_STARTER;
  q.dsp.conn = conn.slot;
  lprintf("[Queue %s] despooler logged on (conn %d)\n", queue_name(q), conn.slot);
  return result;
}

void PQD__despooler_closed(PqdContext& ctx, PqdConnection& conn) {
  for (PqdQueue& q : ctx.queues) {
    // Nobody is left to answer: the start goes on as an automatic one.
    if (q.dsp.starter >= 0 && q.dsp.starter == conn.slot) q.dsp.starter = PQD_AUTO_STARTER;
    if (q.dsp.conn != conn.slot) continue;
    // A despooler that goes with a job in hand, neither told to end nor to
    // stop, has died: the job waits again, and an auto-run queue gets a
    // new despooler for it.
    const bool died = conn.job != nullptr && q.dsp.stop == 0 && q.dsp.phase != PqdDspPhase::Ending;
    if (conn.job != nullptr) {
      for (PqdJob& j : q.jobs) {
        if (&j == conn.job) {
          j.info.active = 0;
          j.phase = PQ_PHASE_NONE;
          lprintf("[Job %d] despooler of queue %s went away; the job waits again\n",
                  PQD__job_number(j.info), queue_name(q));
        }
      }
    }
    conn.job = nullptr;
    PQD__reset_despooler(q);
    lprintf("[Queue %s] despooler connection %d ended\n", queue_name(q), conn.slot);
    if (died) {
      despooler_died(ctx, q);
      continue;
    }
    if ((q.flags & PQD_QF_RESTART_WANTED) != 0 && (q.flags & PQD_QF_OPERATOR_STOP) == 0)
      (void)PQD__start_despooler(ctx, q, PQD_AUTO_STARTER);
  }
}

void PQD__reap_despoolers(PqdContext& ctx) {
  FM_reap_processes();
  for (PqdQueue& q : ctx.queues) {
    if (q.dsp.pid == 0 || q.dsp.conn >= 0) continue;
    for (const FmProcRecord& r : fmproc.table) {
      if (r.pid == q.dsp.pid && !r.running) {
        despooler_lost(ctx, q);
        break;
      }
    }
  }
  // Ended processes that no queue refers to any more are forgotten.
  std::vector<int> ended;
  for (const FmProcRecord& r : fmproc.table) {
    if (r.running) continue;
    bool used = false;
    for (const PqdQueue& q : ctx.queues) used = used || q.dsp.pid == r.pid;
    if (!used) ended.push_back(r.pid);
  }
  for (int pid : ended) {
    int status = 0;
    fm2301(pid, status);
  }
}

int PQD__wait_timeout(const PqdContext& ctx) {
  for (const PqdQueue& q : ctx.queues)
    if (q.dsp.pid != 0 && q.dsp.conn < 0) return 1;
  for (const OsChild& c : os_proc.children)
    if (c.kill_pending && !c.ended) return 1;
  return 0;
}

const char* PQD__despooler_state(const PqdQueue& q, const PqdConnection* dsp) {
  const bool in_hand = dsp != nullptr && dsp->job != nullptr;
  if ((q.dsp.stop & STOP_KIND_KILL) != 0) return "Terminating";
  if (q.dsp.busy()) return in_hand ? "Running" : "Initializing";
  if (q.dsp.attached()) return q.dsp.in_hand ? "Stopped_(Mid-Job)" : "Idle";
  return "Shutting Down";
}

// ---------------------------------------------------------------------------
// Requests.

// 7: a working despooler asks whether to go on with its job.
int PQD__rq_dsp_check(PqdContext& ctx, PqdConnection& conn) {
  PqdQueue* q = queue_of_despooler(ctx, conn);
  if (q == nullptr) return -1;
  const int stop = q->dsp.stop;
  if ((stop & STOP_HOLD) == 0) return PQ_PHASE_GO_ON;
  if ((stop & STOP_KIND_STOP) != 0) {
    if (conn.job != nullptr) conn.job->phase = PQ_PHASE_ABORT;
    return PQ_PHASE_ABORT;
  }
  // Held mid-job: the reply comes with the resume (12).
  q->dsp.set_busy(false);
  ctx.reply_length = 0;
  return 0;
}

namespace {

// What a despooler's report (request 8) did to the job in its hand.
enum class CopyReport {
  NoJob,       // it had no job
  Done,        // the last copy is produced: the job left the queue
  Abandoned,   // the job was aborted: it stays, not waiting
  CopiesLeft,  // copies are still to be produced
};

// Step 1 of request 8: counts the copies produced against the job in hand
// (a finish instruction ends the job, an abort keeps it, not waiting) and
// removes a job whose last copy is done.
CopyReport account_copies(PqdContext& ctx, PqdQueue& q, PqdConnection& conn, int produced) {
  PqdJob* job = conn.job;
  if (job == nullptr) return CopyReport::NoJob;
  if (!job->failure.empty()) {
    // The despooler said it could not produce the job: it stays, not
    // waiting, with its reason, whatever copies the pass reports.
    conn.job = nullptr;
    PQD__keep_failed_job(ctx, conn, *job);
    PQD__history_append(ctx, PQD__history_line(ctx, q, *job, PqdOutcome::Failed));
    return CopyReport::Abandoned;
  }
  const int phase = job->phase;
  if (phase != PQ_PHASE_ABORT) job->copies_done += std::max(produced, 0);
  if (phase == PQ_PHASE_FINISH) {
    job->info.copies = 0;
  } else if (phase == PQ_PHASE_ABORT) {
    // Abandoned: the job stays in the queue, not waiting.
    job->info.state = PQD_JOB_STATE_NOT_WAITING;
    job->info.active = 0;
    conn.job = nullptr;
  } else {
    job->info.copies -= produced;
  }
  // An aborted job is kept whatever its copies say (a job submitted with 0
  // copies has none left from the start): it was stopped, not finished, and
  // deleting its file would lose it.
  if (phase != PQ_PHASE_ABORT && job->info.copies <= 0) {
    const int number = PQD__job_number(job->info);
    PQD__history_append(ctx, PQD__history_line(ctx, q, *job, PqdOutcome::Done));
    const int r = PQD__remove_job(ctx, conn, 1);
    if (r < 0) {
      // The file could not be deleted: the job must not be produced again
      // and again, so it stays in the queue, not waiting, for the operator.
      lprintf("[Job %d] finished but its file cannot be deleted (status %d); it is set to not waiting\n",
              number, r);
      job->phase = PQ_PHASE_NONE;
      job->info.active = 0;
      job->info.state = PQD_JOB_STATE_NOT_WAITING;
      conn.job = nullptr;
    } else {
      lprintf("[Job %d] done on queue %s\n", number, queue_name(q));
    }
    return CopyReport::Done;
  }
  job->phase = PQ_PHASE_NONE;
  return phase == PQ_PHASE_ABORT ? CopyReport::Abandoned : CopyReport::CopiesLeft;
}

// Step 2: the answer the report and the stop word call for; 0 when the next
// job is to be handed out. Another copy keeps the job in hand.
int decide_answer(PqdQueue& q, CopyReport report, int stop) {
  switch (report) {
    case CopyReport::NoJob:
    case CopyReport::Done:
      if (stop != 0) return PQ_ANSWER_NO_FURTHER;
      return 0;
    case CopyReport::Abandoned:
    case CopyReport::CopiesLeft:
      if ((stop & STOP_NO_NEW_JOB) != 0) return PQ_ANSWER_NO_FURTHER;
      if (report == CopyReport::Abandoned) return 0;
      q.dsp.in_hand = true;
      return PQ_ANSWER_COPY;
  }
  return 0;
}

// Step 3: hands the next eligible job to the despooler (answer 3, or 2 for a
// job held for its text), or answers that there is none (1).
int hand_out_next(PqdQueue& q, PqdConnection& conn) {
  PqdJob* next = PQD__next_eligible_job(q);
  if (next == nullptr) return PQ_ANSWER_NO_JOB;
  conn.job = next;
  return hand_out(q, conn, *next);
}

}  // namespace

// 8: the despooler reports the copies it produced and asks for the next job.
int PQD__rq_dsp_next(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t produced = 0, last = 0;
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_DSP_NEXT), &produced, &last) < 0) return -1;
  PqdQueue* qp = queue_of_despooler(ctx, conn);
  if (qp == nullptr) return -1;
  PqdQueue& q = *qp;
  q.dsp.in_hand = false;
  const int stop = q.dsp.stop;

  const CopyReport report = account_copies(ctx, q, conn, produced);
  int answer = decide_answer(q, report, stop);
  if (answer == 0) answer = hand_out_next(q, conn);

  // A stop of the stop kind ends the despooler; an answer that repeats the
  // last one is not sent: the despooler waits for a job or a release.
  if (answer == PQ_ANSWER_NO_FURTHER && (stop & STOP_KIND_STOP) != 0) {
    q.dsp.phase = PqdDspPhase::None;
    answer = PQ_ANSWER_END;
  }
  if (answer == last) {
    if (answer == PQ_ANSWER_NO_JOB && (q.flags & PQD_QF_AUTORUN) != 0) {
      q.dsp.phase = PqdDspPhase::None;
      answer = PQ_ANSWER_END;
    } else if (answer == PQ_ANSWER_NO_JOB || answer == PQ_ANSWER_NO_FURTHER) {
      q.dsp.set_busy(false);
      ctx.reply_length = 0;
      return answer;
    }
  }
  if ((answer == PQ_ANSWER_NEW_JOB || answer == PQ_ANSWER_COPY) && conn.job != nullptr) {
    apply_dxbet(q);
    const int n = encode_handout(ctx.reply_body(), *conn.job);
    if (n < 0) return -1;
    ctx.reply_length = n + PQT_OVERHEAD;
  }
  return answer;
}

// 9: start the despooler of a queue.
int PQD__rq_start_dsp(PqdContext& ctx, PqdConnection& conn) {
  int found = 0;
  PqdQueue* qp = PQD__request_queue(ctx, conn, PQD_RQ_START_DSP, found);
  if (qp == nullptr) return found;
  PqdQueue& q = *qp;
  const int r = PQD__start_despooler(ctx, q, conn.slot);
  if (r == 0) return 0;  // deferred until the despooler logs on
  std::string path;
  if (r != -3) (void)program_path(ctx, q, path);
  const int n = encode_start_reply(ctx.reply_body(), path, PQD__qustat(q));
  if (n >= 0) ctx.reply_length = n + PQT_OVERHEAD;
  return r;
}

// 10: stop or kill the despooler of a queue.
int PQD__rq_stop_dsp(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t f = 0;
  int found = 0;
  PqdQueue* qp = PQD__request_queue(ctx, conn, PQD_RQ_STOP_DSP, found, &f);
  if (qp == nullptr) return -1;
  PqdQueue& q = *qp;
  if ((f & STOP_KIND_STOP) != 0) q.flags |= PQD_QF_OPERATOR_STOP;

  if (q.dsp.conn < 0) {
    // A process that never logged on can only be ended by a kill.
    if ((f & STOP_KIND_KILL) != 0 && q.dsp.pid != 0) {
      q.flags |= PQD_QF_OPERATOR_STOP;
      const int r = pqd_kill(q.dsp.pid);
      despooler_lost(ctx, q);
      return r < 0 ? -4 : 0;
    }
    return -2;
  }

  const int k = stop_kind(q.dsp.stop), l = stop_level(q.dsp.stop);
  const int K = stop_kind(f), L = stop_level(f);
  if (!(K > k || (K == k && L > l))) return 0;
  q.dsp.stop = f;
  PqdConnection* dsp = despooler_of(ctx, q);

  if ((f & STOP_KIND_STOP) != 0 && q.dsp.attached() && !q.dsp.busy()) {
    // Waiting or held: answer its open request now.
    int status = PQ_ANSWER_END;
    if (q.dsp.in_hand) {
      status = PQ_PHASE_ABORT;
      if (dsp != nullptr && dsp->job != nullptr) dsp->job->phase = PQ_PHASE_ABORT;
    }
    const int code = q.dsp.in_hand ? PQD_RQ_DSP_CHECK : PQD_RQ_DSP_NEXT;
    if (send_deferred(ctx, q.dsp.conn, code, status, {}) < 0) return -3;
    q.dsp.set_attached(false);
    return 0;
  }
  if ((f & STOP_KIND_KILL) != 0) {
    // Set first, so that releasing the connection does not restart it.
    q.flags |= PQD_QF_OPERATOR_STOP;
    int result = 0;
    if (K == k && dsp != &conn) {
      // A repeated kill: do not wait for the process to go.
      (void)PQT_cpi_s_close(q.dsp.conn);
      if (pqd_kill(q.dsp.pid) < 0) result = -4;
      if (dsp != nullptr) {
        (void)PQD__close_connection(ctx, *dsp);
      } else {
        PQD__reset_despooler(q);
        if (result == 0) result = -5;
      }
      lprintf("[Queue %s] despooler killed and its connection closed\n", queue_name(q));
    } else {
      if (pqd_kill(q.dsp.pid) < 0) result = -4;
      lprintf("[Queue %s] despooler process %d told to end\n", queue_name(q), q.dsp.pid);
    }
    return result;
  }
  return 0;
}

// 11: clear the stop word and the hold and give the despooler work.
int PQD__rq_release(PqdContext& ctx, PqdConnection& conn) {
  int found = 0;
  PqdQueue* qp = PQD__request_queue(ctx, conn, PQD_RQ_RELEASE, found);
  if (qp == nullptr) return found;
  PqdQueue& q = *qp;
  q.dsp.stop = 0;
  q.hold = 0;
  PQD__auto_start(ctx, q);
  if (q.dsp.conn >= 0) {
    PqdJob* job = PQD__next_eligible_job(q);
    if (job != nullptr) {
      conn.job = job;
      (void)PQD__dispatch_job(ctx, q, job);
    }
  }
  return found;
}

// 12: resume a despooler held mid-job; v becomes its job's phase.
int PQD__rq_dsp_resume(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t v = 0;
  int found = 0;
  PqdQueue* qp = PQD__request_queue(ctx, conn, PQD_RQ_DSP_RESUME, found, &v);
  if (qp == nullptr) return found;
  PqdQueue& q = *qp;
  PqdConnection* dsp = despooler_of(ctx, q);
  if (!q.dsp.in_hand || q.dsp.busy() || dsp == nullptr) return 0;
  const int r = send_deferred(ctx, q.dsp.conn, PQD_RQ_DSP_CHECK, v, {});
  if (r == 0) {
    q.dsp.set_busy(true);
    q.dsp.stop = 0;
    apply_dxbet(q);
    if (dsp->job != nullptr) dsp->job->phase = v;
  }
  return r;
}
