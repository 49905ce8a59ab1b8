// Queue and job reports: queue information, the queue status list and the
// connection list (long reports go out in chunks), and job listings.
#include "plot/pldaemon/pqd_reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_connection.h"
#include "plot/pldaemon/pqd_session.h"
#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_history.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "plot/pldaemon/pqd_queues.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"

namespace {

// ---- Queue information ------------------------------------------------------

// Encodes the queue information of q as the reply body; the text fields are
// cleaned in the queue's own record as they are sent.
int reply_queue_info(PqdContext& ctx, PqdQueue& q, int position) {
  const PqdQustat w = PQD__qustat(q);
  QustatRecord s{};
  for (int i = 0; i < PQD_QUSTAT_WORDS; ++i) s.w[i] = w[i];
  const int n = pqi_encode_queue_info(ctx.reply_body(), q.info, position, s);
  if (n < 0) return -1;
  ctx.reply_length = n + PQT_OVERHEAD;
  return 0;
}

// ---- Chunked reports -------------------------------------------------------

// Sends the next chunk of conn's report as " %B ". Returns the bytes still to
// send after this chunk; the report is freed when all of it has gone.
int send_chunk(PqdContext& ctx, PqdConnection& conn) {
  PqdListing& l = conn.listing;
  const std::size_t left = l.size > l.sent ? l.size - l.sent : 0;
  const std::size_t n = std::min<std::size_t>(left, PQD_CHUNK_SIZE);
  const std::size_t from = std::min(l.sent, l.text.size());
  const std::size_t avail = std::min(n, l.text.size() - from);
  const int len = xiEnStream(ctx.reply_body(), PQI_FMT_CHUNK, std::span<const char>(l.text.data() + from, avail));
  if (len < 0) return -1;
  ctx.reply_length = len + PQT_OVERHEAD;
  l.sent += n;
  if (l.sent >= l.size) {
    l.text.clear();
    l.text.shrink_to_fit();
    l.size = 0;
    l.sent = 0;
    return 0;
  }
  return static_cast<int>(l.size - l.sent);
}

// Starts a new report: replaces the previous one and sends its first chunk.
// Returns the report's total size.
int start_report(PqdContext& ctx, PqdConnection& conn, std::string text) {
  PqdListing& l = conn.listing;
  l.text = std::move(text);
  l.size = l.text.size();
  l.sent = 0;
  const int total = static_cast<int>(l.size);
  if (send_chunk(ctx, conn) < 0) return -1;
  return total;
}

char queue_status_char(const PqdQueue& q) {
  if (q.hold != 0) return '2';
  if ((q.flags & PQD_QF_AUTORUN) != 0) return (q.flags & PQD_QF_OPERATOR_STOP) != 0 ? '4' : '3';
  if (q.dsp.attached()) return '0';
  return '1';
}

// ---- Connection list -------------------------------------------------------

// The status text of a despooler connection, from its queue's state.
std::string despooler_status(const PqdQueue& q, const PqdConnection& c) {
  std::string t = std::string(PQD__field_view(std::span<const char>(q.info.plrid)));
  t += " - ";
  t += PQD__despooler_state(q, &c);
  if (c.job != nullptr) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": ID = %d; CTD = %d", PQD__job_number(c.job->info), c.job->info.copies);
    t += buf;
  }
  if (q.dsp.stop != 0) t += c.job != nullptr ? "; (Stop_Pending)" : " - (Stopped)";
  t += ".";
  if (t.size() > static_cast<std::size_t>(PQD_TEXT_MAX)) t.resize(PQD_TEXT_MAX);
  return t;
}

int sort_kind(int kind) { return kind < 1 || kind > 4 ? 4 : kind; }

bool append(std::string& text, const char* format, int a) {
  std::array<char, 64> buf{};
  const int n = xiEnStream(buf, format, a);
  if (n < 0) return false;
  text.append(buf.data(), static_cast<std::size_t>(n));
  return true;
}

// ---- Job listings ----------------------------------------------------------

bool passes(const PqdJobFilter& f, const PqdJob& j) {
  if (f.priority != 0 && j.info.priority < f.priority) return false;
  if (!PQD__field_empty(f.number) && PQD__field_int(f.number) != PQD__job_number(j.info)) return false;
  if (f.media != 0 && f.media != j.info.media) return false;
  if (!PQD__field_empty(f.name) &&
      PQD__name_compare(std::string_view(f.name.data(), f.name.size()),
                        std::string_view(j.info.name.data(), j.info.name.size()), PQD_JOB_NAME_SIZE) != 0)
    return false;
  return true;
}

// Zero-fills a field from its first zero byte (and, with at_blank, from its
// first blank) to its end.
template <std::size_t N>
void clean(std::array<char, N>& field, bool at_blank) {
  bool end = false;
  for (char& c : field) {
    if (c == '\0' || (at_blank && c == ' ')) end = true;
    if (end) c = '\0';
  }
}

// Finds the first job from position that passes conn's filter and sends it.
int list_from(PqdContext& ctx, PqdConnection& conn, PqdQueue& q, int position, int job_count) {
  if (position < 0) position = 0;
  for (std::size_t i = static_cast<std::size_t>(position); i < q.sorted_jobs.size(); ++i) {
    PqdJob* j = q.sorted_jobs[i];
    if (j == nullptr || !passes(conn.filter, *j)) continue;
    conn.job = j;
    clean(j->info.path, true);
    clean(j->info.name, false);
    clean(j->info.number, false);
    clean(j->info.text, false);
    PqiJobEntry e{};
    std::memcpy(e.path, j->info.path.data(), sizeof e.path);
    std::memcpy(e.name, j->info.name.data(), sizeof e.name);
    std::memcpy(e.number, j->info.number.data(), sizeof e.number);
    std::memcpy(e.text, j->info.text.data(), sizeof e.text);
    e.media = j->info.media;
    e.priority = j->info.priority;
    e.copies = j->info.copies;
    e.state = j->info.state;
    e.active = j->info.active;
    e.job_count = job_count;
    e.eligible = j->eligible;
    e.next_position = static_cast<int>(i) + 1;
    const int n = pqi_encode_job_entry(ctx.reply_body(), e);
    if (n < 0) return -1;
    ctx.reply_length = n + PQT_OVERHEAD;
    return 0;
  }
  conn.job = nullptr;
  return -1;
}

}  // namespace

// 25: the first job of a queue that passes a filter.
int PQD__rq_first_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  PqdJobFilter f;
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_FIRST_JOB), &qname, std::span<char>(f.name), std::span<char>(f.number),
                 &f.media, &f.priority) < 0)
    return -1;
  if (qname != nullptr && qname[0] != '\0') {
    int found = 0;
    PqdQueue* q = PQD__find_queue_by_name(ctx, qname, found);
    if (q == nullptr) return -2;
    PQD__select_queue(conn, *q);
  }
  if (conn.queue == nullptr) return -2;
  conn.filter = f;
  return list_from(ctx, conn, *conn.queue, 0, conn.queue->job_count);
}

// 26: the next job from a list position on, with the filter of request 25.
int PQD__rq_next_job(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t position = 0;
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_NEXT_JOB), &position) < 0) return -1;
  if (conn.queue == nullptr) return -2;
  return list_from(ctx, conn, *conn.queue, position, 0);
}

// 35: queue information by name.
int PQD__rq_queue_info(PqdContext& ctx, PqdConnection& conn) {
  int found = 0;
  PqdQueue* q = PQD__request_queue(ctx, conn, PQD_RQ_QUEUE_INFO, found);
  if (q == nullptr) return found;
  return reply_queue_info(ctx, *q, 0);
}

// 36: information of the first queue in list order.
int PQD__rq_first_queue(PqdContext& ctx, PqdConnection& conn) {
  int found = 0;
  PqdQueue* q = PQD__find_queue_at(ctx, 1, found);
  if (q == nullptr) return -1;
  PQD__select_queue(conn, *q);
  return reply_queue_info(ctx, *q, 2);
}

// 37: information of the n-th queue in list order (1-based).
int PQD__rq_queue_at(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t n = 0;
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_QUEUE_AT), &n) < 0) return -1;
  int found = 0;
  PqdQueue* q = PQD__find_queue_at(ctx, n, found);
  if (q == nullptr) return -1;
  PQD__select_queue(conn, *q);
  return reply_queue_info(ctx, *q, n + 1);
}

// 39: the status list of all queues: "*", a status character and the name
// of each queue in sorted order, ended by one zero byte.
int PQD__rq_queue_list(PqdContext& ctx, PqdConnection& conn) {
  std::string text;
  for (const PqdQueue* q : ctx.sorted_queues) {
    if (q == nullptr) continue;
    text += '*';
    text += queue_status_char(*q);
    text += PQD__plain_prefix(std::span<const char>(q->info.plrid), PQD_TEXT_MAX);
  }
  if (!text.empty()) text += '\0';
  return start_report(ctx, conn, std::move(text));
}

// 60: the last lines of the history of one queue, or of every queue for an
// empty name.
int PQD__rq_history(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::int32_t lines = 0;
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_HISTORY), &qname, &lines) < 0) return -1;
  const std::string_view name = qname != nullptr ? std::string_view(qname) : std::string_view();
  if (!name.empty()) {
    int found = 0;
    if (PQD__find_queue_by_name(ctx, name, found) == nullptr) return -2;
  }
  return start_report(ctx, conn, PQD__history_tail(ctx, name, lines));
}

// 40, 48: the next chunk of the report in hand; an empty block when none.
int PQD__rq_queue_list_more(PqdContext& ctx, PqdConnection& conn) { return send_chunk(ctx, conn); }
int PQD__rq_conn_list_more(PqdContext& ctx, PqdConnection& conn) { return send_chunk(ctx, conn); }

// 47: the list of connections with their kinds, nodes and status texts.
int PQD__rq_conn_list(PqdContext& ctx, PqdConnection& conn) {
  std::string text;
  if (!append(text, PQI_FMT_REPORT_COUNT, ctx.connection_count())) return -1;

  // Despoolers describe themselves by the state of their queue.
  for (PqdConnection& c : ctx.connections) {
    if (c.kind != PQI_KIND_DESPOOLER) continue;
    const PqdQueue* q = nullptr;
    for (const PqdQueue& qq : ctx.queues)
      if (qq.dsp.conn == c.slot) q = &qq;
    if (q == nullptr) q = c.queue;
    if (q != nullptr) c.status_text = despooler_status(*q, c);
  }

  std::vector<const PqdConnection*> list;
  for (const PqdConnection& c : ctx.connections) list.push_back(&c);
  std::stable_sort(list.begin(), list.end(), [](const PqdConnection* a, const PqdConnection* b) {
    if (sort_kind(a->kind) != sort_kind(b->kind)) return sort_kind(a->kind) < sort_kind(b->kind);
    if (a->node != b->node) return a->node < b->node;
    return a->status_text < b->status_text;
  });

  for (const PqdConnection* c : list) {
    std::array<char, 512> buf{};
    const int n = xiEnStream(buf, PQI_FMT_CONN_ENTRY, static_cast<int>(text.size()), c->kind, c->node, c->status_text);
    if (n < 0) return -1;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (!append(text, PQI_FMT_REPORT_COUNT, static_cast<int>(text.size()))) return -1;
  return start_report(ctx, conn, std::move(text));
}
