// The daemon's queue table: loading and saving plot.queues, adding, sorting
// and finding queues, and the requests that change queue definitions.
#include "plot/pldaemon/pqd_queues.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "shar/pqwrt.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqi_util.h"
#include "shar/pqd_rights.h"
#include "syss/cfi.h"
#include "syss/os_file.h"
#include "syss/syslog.h"

namespace {

// The queue definition of a request body (" %17b %9d "). Returns false when
// the body does not decode; out is then unchanged.
bool decode_queue(std::span<char> body, qinfo& out) {
  qinfo q = qinfo_defaults();
  if (pqi_decode_queue_def(body, q) < 0) return false;
  // A block that fills a wide field keeps room for its terminator.
  for (int i = 0; i < QINFO_TEXT_FIELDS; ++i) {
    auto t = qinfo_text(q, i);
    if (t.size() > 16) t.back() = '\0';
  }
  q.status = 0;
  out = q;
  return true;
}

// Text of a " %S " body; false when it does not decode.
bool decode_text(std::span<char> body, std::string& text) {
  char* p = nullptr;
  if (xiDeStream(body, PQI_FMT_NAME, &p) < 0 || p == nullptr) return false;
  text = p;
  return true;
}

void changed(PqdContext& ctx) { ctx.defs_changed = true; }

}  // namespace

int PQD__name_compare(std::string_view a, std::string_view b, std::size_t n) {
  // The shared comparison reads n characters of each side: give it zero-padded
  // copies, so a view that ends early reads as blanks, never beyond itself.
  std::string pa(a.substr(0, n)), pb(b.substr(0, n));
  pa.resize(n, '\0');
  pb.resize(n, '\0');
  return xiPQD__StrCmp(pa.data(), pb.data(), static_cast<int>(n));
}

void PQD__set_autorun(PqdQueue& q) {
  std::string sw(qi_view(q.info.switches).substr(0, 132));
  for (char& c : sw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (sw.find("/ar") != std::string::npos)
    q.flags |= PQD_QF_AUTORUN;
  else
    q.flags &= ~(PQD_QF_OPERATOR_STOP | PQD_QF_AUTORUN | PQD_QF_RESTART_WANTED);
}

void PQD__sort_queues(PqdContext& ctx) {
  ctx.sorted_queues.clear();
  for (PqdQueue& q : ctx.queues) ctx.sorted_queues.push_back(&q);
  std::stable_sort(ctx.sorted_queues.begin(), ctx.sorted_queues.end(),
                   [](const PqdQueue* a, const PqdQueue* b) {
                     const int c = PQD__name_compare(qi_view(a->info.plrid), qi_view(b->info.plrid), 132);
                     if (c != 0) return c < 0;
                     return qinfo_queue_number(a->info) < qinfo_queue_number(b->info);
                   });
}

PqdQueue* PQD__add_queue(PqdContext& ctx, const qinfo& info, bool sort) {
  const int number = qinfo_queue_number(info);
  for (const PqdQueue& q : ctx.queues)
    if (qinfo_queue_number(q.info) == number) return nullptr;
  PqdQueue& q = ctx.queues.emplace_back();
  q.info = info;
  q.dsp.conn = -1;
  q.dsp.starter = PQD_NO_STARTER;
  PQD__set_autorun(q);
  q.info.status = PQD__load_jobs(ctx, q);
  if (q.info.status != QI_OK) {
    const std::string why = qinfo_status_text(q.info.status);
    lprintf("[Queue %.*s] its jobs are not loaded: %s (status %d); their files stay on disk\n",
            static_cast<int>(qi_view(q.info.plrid).size()), q.info.plrid, why.c_str(), q.info.status);
  }
  if (sort) PQD__sort_queues(ctx);
  return &q;
}

namespace {

// Keeps plot.queues as it was read as plot.queues_rejected, so that records
// which the next rewrite leaves out stay on disk for the operator.
void keep_rejected_records(const std::string& text) {
  std::string to;
  if (!pq_queue_path("plot.queues_rejected", to)) return;
  if (int e = OS_replace_file(to, text, 0640u); e != 0) {
    lprintf("plot.queues as read cannot be kept as plot.queues_rejected: %s\n", std::strerror(e));
    return;
  }
  lprintf("plot.queues as read is kept as plot.queues_rejected\n");
}

}  // namespace

namespace {

// The records of plot.queues into the table, read in one pass. Every problem
// is logged (and added to report) as "plot.queues:LINE: FIELD: what is
// wrong"; a record with a problem is skipped and the others are loaded.
// Returns what PQD__load_queues returns; end gets QI_BEYOND after the last
// record, QI_NO_OPEN for a file that cannot be read, QI_EMPTY.
int load_records(PqdContext& ctx, int& end, std::vector<std::string>* report) {
  ctx.queues.clear();
  ctx.sorted_queues.clear();
  std::string path;
  if (!pq_queue_path(PQ_QUEUES_FILE, path)) return QI_NO_PATH;
  std::string text;
  if (OS_read_file(path, text) != 0) {
    end = QI_NO_OPEN;
    return 0;
  }
  if (text.empty()) {
    end = QI_EMPTY;
    return 0;
  }
  end = QI_BEYOND;
  PqQueuesText file;
  pq_parse_queues(text, file);
  auto say = [&](const std::string& line) {
    lprintf("%s\n", line.c_str());
    if (report != nullptr) report->push_back(line);
  };
  for (const PqProblem& p : file.problems) say(pq_problem_text(p));
  int skipped = 0;
  for (const PqRecord& r : file.records) {
    if (r.q.status == QI_OK && PQD__add_queue(ctx, r.q, false) != nullptr) continue;
    const std::string_view name = qi_view(r.q.plrid);
    say("plot.queues:" + std::to_string(r.line) + ": queue " + (name.empty() ? "without a name" : std::string(name)) +
        " skipped");
    ++skipped;
  }
  if (!file.problems.empty())
    say("plot.queues: " + std::to_string(skipped) + (skipped == 1 ? " record" : " records") + " skipped, " +
        std::to_string(ctx.queue_count()) + (ctx.queue_count() == 1 ? " queue" : " queues") + " loaded");
  // The first handled request rewrites the file from the table (when it
  // reads differently); what it would leave out is kept aside first.
  if (!file.problems.empty()) keep_rejected_records(text);
  ctx.defs_changed = true;
  PQD__sort_queues(ctx);
  return 0;
}


// The permission bits a rewritten file keeps: those of the file it replaces,
// else those of a new file of the queue directory.
unsigned kept_mode(const std::string& path) {
  OsFileInfo info;
  return OS_stat(path, info) == 0 && info.is_regular ? (info.mode & 0666u) : 0640u;
}

// plot.queues cannot be opened: when plot.queues_kvsave holds definitions,
// it becomes plot.queues again. Returns true when it did.
bool recover_from_backup() {
  std::string path, backup, saved;
  if (!pq_queue_path(PQ_QUEUES_FILE, path) || !pq_queue_path(PQ_QUEUES_BACKUP, backup)) return false;
  if (OS_read_file(backup, saved) != 0 || saved.find("\n" + std::string(PQ_RECORD_END)) == std::string::npos)
    return false;
  OsFileInfo info;
  const bool missing = OS_stat(path, info) == ENOENT;
  if (int e = OS_replace_file(path, saved, kept_mode(backup)); e != 0) {
    lprintf("plot.queues %s; recovering it from plot.queues_kvsave failed: %s\n",
            missing ? "is missing" : "cannot be read", std::strerror(e));
    return false;
  }
  lprintf("plot.queues %s: recovered from plot.queues_kvsave\n", missing ? "is missing" : "cannot be read");
  return true;
}

// The text pqwrt would write for the whole table: every record's lines, each
// record closed by the hyphen line.
std::string queues_text(const PqdContext& ctx) {
  std::string text;
  for (const PqdQueue& q : ctx.queues) {
    for (const std::string& line : pqwrt_lines(q.info)) text.append(line).push_back('\n');
    text.append(PQ_RECORD_END).push_back('\n');
  }
  return text;
}

}  // namespace

int PQD__load_queues(PqdContext& ctx, std::vector<std::string>* report) {
  int end = QI_BEYOND;
  const int st = load_records(ctx, end, report);
  if (st != 0 || end != QI_NO_OPEN || !recover_from_backup()) return st;
  return load_records(ctx, end, report);
}

int PQD__save_queues(PqdContext& ctx) {
  std::string path, backup;
  if (!pq_queue_path(PQ_QUEUES_FILE, path) || !pq_queue_path(PQ_QUEUES_BACKUP, backup)) return 2;
  const std::string text = queues_text(ctx);
  // The previous version becomes the backup first, then the new one takes
  // its place; each step is whole and on disk before the next (a missing
  // plot.queues has no previous version to keep).
  std::string previous;
  const int re = OS_read_file(path, previous);
  if (re == 0) {
    if (previous == text) return 0;
    if (int e = OS_replace_file(backup, previous, kept_mode(path)); e != 0) {
      lprintf("plot.queues_kvsave cannot be written (%s); plot.queues is as it was\n", std::strerror(e));
      return 2;
    }
  } else if (re != ENOENT) {
    lprintf("plot.queues cannot be read (%s); it is not rewritten\n", std::strerror(re));
    return 2;
  }
  if (int e = OS_replace_file(path, text, kept_mode(path)); e != 0) {
    lprintf("plot.queues cannot be rewritten (%s); the previous file stays\n", std::strerror(e));
    return 2;
  }
  return 0;
}

PqdQueue* PQD__queue_by_name(PqdContext& ctx, std::string_view name) {
  for (PqdQueue& q : ctx.queues)
    if (pq_same_name(qi_view(q.info.plrid), name)) return &q;
  return nullptr;
}

PqdQueue* PQD__queue_by_number(PqdContext& ctx, int number) {
  for (PqdQueue& q : ctx.queues)
    if (qinfo_queue_number(q.info) == number) return &q;
  return nullptr;
}

void PQD__select_queue(PqdConnection& conn, PqdQueue& q) {
  conn.queue = &q;
  if (q.dsp.conn != conn.slot) conn.job = nullptr;
}

PqdQueue* PQD__find_queue_by_name(PqdContext& ctx, std::string_view name, int& status) {
  PqdQueue* q = ctx.queues.empty() ? nullptr : PQD__queue_by_name(ctx, name);
  status = q != nullptr ? 0 : ctx.queues.empty() ? -2 : -1;
  return q;
}

PqdQueue* PQD__find_queue_by_number(PqdContext& ctx, int number, int& status) {
  PqdQueue* q = ctx.queues.empty() ? nullptr : PQD__queue_by_number(ctx, number);
  status = q != nullptr ? 0 : ctx.queues.empty() ? -2 : -1;
  return q;
}

PqdQueue* PQD__find_queue_at(PqdContext& ctx, int position, int& status) {
  status = -1;
  int i = 1;
  for (PqdQueue& q : ctx.queues) {
    if (position >= 1 && i++ == position) {
      status = 0;
      return &q;
    }
  }
  return nullptr;
}

int PQD__lowest_free_queue_number(const PqdContext& ctx) {
  std::vector<int> numbers;
  for (const PqdQueue& q : ctx.queues) numbers.push_back(qinfo_queue_number(q.info));
  std::sort(numbers.begin(), numbers.end());
  int i = 0;
  for (int v : numbers) {
    if (v != i) return i;
    ++i;
  }
  return i;
}

// ---- Requests ---------------------------------------------------------------

int PQD__rq_add_queue(PqdContext& ctx, PqdConnection&) {
  qinfo q{};
  if (!decode_queue(ctx.body(), q)) return -1;
  if (!PQD__outdir_allowed(ctx, q)) return PQD_OUTDIR_NOT_ALLOWED;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%4.4d", PQD__lowest_free_queue_number(ctx) % 10000);
  std::copy_n(digits, 4, q.integrity_id);
  // Names compare without case: a second queue of the same name could not
  // be told from the first.
  if (PQD__queue_by_name(ctx, qi_view(q.plrid)) != nullptr) return -1;
  if (PQD__add_queue(ctx, q, true) == nullptr) return -1;
  if (ctx.queue_count() < 2) {
    changed(ctx);
  } else {
    int st = 0;
    pqwrt(&q, 3, st);
    // An append that failed must not lose the definition: the whole file is
    // rewritten after this request instead.
    if (st != QI_OK) changed(ctx);
  }
  return 0;
}

int PQD__rq_delete_queue(PqdContext& ctx, PqdConnection& conn) {
  int r = 0;
  PqdQueue* q = PQD__request_queue(ctx, conn, PQD_RQ_DELETE_QUEUE, r);
  if (q == nullptr) return r;
  if (q->dsp.conn != -1 || q->dsp.starter != PQD_NO_STARTER || !q->jobs.empty()) return -1;
  for (PqdConnection& c : ctx.connections) {
    if (c.queue != q) continue;
    c.queue = nullptr;
    c.job = nullptr;
  }
  ctx.queues.remove_if([q](const PqdQueue& e) { return &e == q; });
  PQD__sort_queues(ctx);
  changed(ctx);
  return 0;
}

int PQD__rq_modify_queue(PqdContext& ctx, PqdConnection&) {
  qinfo def{};
  if (!decode_queue(ctx.body(), def)) return -1;
  if (!PQD__outdir_allowed(ctx, def)) return PQD_OUTDIR_NOT_ALLOWED;
  PqdQueue* q = PQD__queue_by_number(ctx, qinfo_queue_number(def));
  if (q == nullptr || q->dsp.attached()) return -1;
  if (const PqdQueue* same = PQD__queue_by_name(ctx, qi_view(def.plrid)); same != nullptr && same != q) return -1;
  // The jobs stay as they were loaded, and so does the status of loading them.
  def.status = q->info.status;
  q->info = def;
  PQD__set_autorun(*q);
  PQD__sort_queues(ctx);
  PQD__rank_jobs(*q);
  PQD__offer_next_job(ctx, *q);
  changed(ctx);
  return 0;
}

int PQD__rq_queue_stpsz(PqdContext& ctx, PqdConnection& conn) {
  char* name = nullptr;
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_QUEUE_STPSZ), &name) < 0 || name == nullptr) return -1;
  int found = 0;
  PqdQueue* q = PQD__find_queue_by_name(ctx, name, found);
  if (q == nullptr) return -2;
  PQD__select_queue(conn, *q);
  return q->info.stpsz;
}

int PQD__rq_set_filter(PqdContext& ctx, PqdConnection& conn) {
  std::array<char, 16> jobnam{};
  std::array<char, 4> jobid{};
  std::int32_t media = 0, priority = 0;
  int r = 0;
  PqdQueue* qp = PQD__request_queue(ctx, conn, PQD_RQ_SET_FILTER, r, std::span<char>(jobnam), std::span<char>(jobid),
                                    &media, &priority);
  if (qp == nullptr) return -1;
  PqdQueue& q = *qp;
  std::copy(jobnam.begin(), jobnam.end(), q.info.jobnam);
  std::copy(jobid.begin(), jobid.end(), q.info.jobid);
  q.info.jobmedia = media;
  q.info.priority = priority;
  PQD__rank_jobs(q);
  PQD__offer_next_job(ctx, q);
  changed(ctx);
  return 0;
}

int PQD__rq_hold_queue(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t hold = 0;
  int r = 0;
  PqdQueue* q = PQD__request_queue(ctx, conn, PQD_RQ_HOLD_QUEUE, r, &hold);
  if (q == nullptr) return r;
  q->hold = hold;
  if (hold == 0) {
    // Cleared: the queue's waiting jobs may start again.
    PQD__auto_start(ctx, *q);
    PQD__offer_next_job(ctx, *q);
  }
  return 0;
}

namespace {
int set_every_queue(PqdContext& ctx, char (qinfo::*field)[132], const std::string& text) {
  for (PqdQueue& q : ctx.queues) qi_set(q.info.*field, text);
  changed(ctx);
  return ctx.queue_count();
}
}  // namespace

int PQD__rq_set_outdir(PqdContext& ctx, PqdConnection&) {
  std::string text;
  if (!decode_text(ctx.body(), text)) return -1;
  qinfo probe{};
  qi_set(probe.outdir, text);
  if (!PQD__outdir_allowed(ctx, probe)) return PQD_OUTDIR_NOT_ALLOWED;
  return set_every_queue(ctx, &qinfo::outdir, text);
}

bool PQD__outdir_allowed(PqdContext& ctx, const qinfo& def) {
  // No directory: the despooler's own default (the output variables or its
  // working directory), which the definitions do not choose.
  const std::string dir = PQD__plain_prefix(std::span<const char>(def.outdir), sizeof def.outdir);
  if (dir.empty()) return true;
  if (ctx.output_roots.empty()) ctx.output_roots = pqd_output_roots(ctx.qdir);
  return pqd_outdir_allowed(dir, ctx.output_roots);
}

int PQD__rq_set_msgln(PqdContext& ctx, PqdConnection&) {
  std::string text;
  if (!decode_text(ctx.body(), text)) return -1;
  return set_every_queue(ctx, &qinfo::msgln, text);
}
