// The daemon's queue table (load, save, add, sort, find) and the handlers of
// the queue-definition requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/pldaemon/pqd_context.h"
#include "shar/pq_protocol.h"
#include "shar/pqi_stream.h"

// Load every queue of plot.queues at start-up. A plot.queues that cannot be
// opened while plot.queues_kvsave holds definitions is first recovered from
// that backup (and the recovery logged). A record with a problem is skipped;
// each problem is logged as "plot.queues:LINE: FIELD: what is wrong", the
// skipped records after them, and all these lines also go to report when
// given. The file as read is then kept as plot.queues_rejected. Returns 0
// (also for a missing or empty file), or QI_NO_PATH.
[[nodiscard]] int PQD__load_queues(PqdContext& ctx, std::vector<std::string>* report = nullptr);

// The answer to a request whose change could not be made durable (plot.queues
// or the job file could not be written and synced; what was on disk stays).
inline constexpr int PQD_NOT_SAVED = PQ_STATUS_NOT_SAVED;
// Rewrite plot.queues from the table, durably: the previous version is kept
// as plot.queues_kvsave, then the new text replaces plot.queues (each written
// to a temporary file, synced, renamed, the directory synced), so a crash at
// any moment leaves a whole plot.queues. Returns 0 once the new file is on
// disk (also when nothing changed), or 2 (plot.queues is as it was).
[[nodiscard]] int PQD__save_queues(PqdContext& ctx);
// Append a queue (dropped when its queue number is already used), set its
// auto-run flag, load its jobs (those of its own number: a queue added by
// request finds the files a restart would give it), and rebuild the sorted
// array when asked. The status of loading the jobs (0, or 22, 23, 30) is
// kept in the queue's qinfo status, where queue information reports it; a
// failure is logged. Returns the new queue, or nullptr when it was dropped.
PqdQueue* PQD__add_queue(PqdContext& ctx, const qinfo& info, bool sort);
// Rebuild the sorted queue array (by plrid, then queue number).
void PQD__sort_queues(PqdContext& ctx);
// Recompute the auto-run flag from the definition's switches.
void PQD__set_autorun(PqdQueue& q);

// Finders: each returns the queue found, or nullptr; status is 0 found, -1
// none matches, -2 the daemon has no queues.
// By plrid, without regard to case.
PqdQueue* PQD__find_queue_by_name(PqdContext& ctx, std::string_view name, int& status);
// By queue number.
PqdQueue* PQD__find_queue_by_number(PqdContext& ctx, int number, int& status);
// By 1-based position in list order (-1 also when there are no queues).
PqdQueue* PQD__find_queue_at(PqdContext& ctx, int position, int& status);

// Makes q the queue conn's later requests work on (job listings, job
// requests); unless conn is q's despooler, its current job is forgotten.
void PQD__select_queue(PqdConnection& conn, PqdQueue& q);

// The start of every request whose body begins with a queue name: decodes
// the body with the request format of code (the name, then the items of
// extra), finds the queue by name and selects it for conn. Returns it, or
// nullptr with status -1 when the body does not decode, else the finder's.
template <class... Out>
PqdQueue* PQD__request_queue(PqdContext& ctx, PqdConnection& conn, int code, int& status, Out... extra) {
  char* name = nullptr;
  if (xiDeStream(ctx.body(), pq_rq_format(code), &name, extra...) < 0 || name == nullptr) {
    status = -1;
    return nullptr;
  }
  PqdQueue* q = PQD__find_queue_by_name(ctx, name, status);
  if (q != nullptr) PQD__select_queue(conn, *q);
  return q;
}
// Plain look-ups without touching a connection.
PqdQueue* PQD__queue_by_name(PqdContext& ctx, std::string_view name);
PqdQueue* PQD__queue_by_number(PqdContext& ctx, int number);
// Lowest queue number not in use.
int PQD__lowest_free_queue_number(const PqdContext& ctx);
// Compare n characters as queue names are compared (case-insensitive;
// characters that are not letters, digits or punctuation compare equal to
// each other and below all others). <0, 0, >0.
int PQD__name_compare(std::string_view a, std::string_view b, std::size_t n);

// Request handlers of the queue definitions.
// Whether a definition's output directory may be written: empty (the
// despooler's default), or under one of ctx.output_roots.
[[nodiscard]] bool PQD__outdir_allowed(PqdContext& ctx, const qinfo& def);

int PQD__rq_add_queue(PqdContext& ctx, PqdConnection& conn);     // 33
int PQD__rq_delete_queue(PqdContext& ctx, PqdConnection& conn);  // 34
int PQD__rq_modify_queue(PqdContext& ctx, PqdConnection& conn);  // 38
int PQD__rq_queue_stpsz(PqdContext& ctx, PqdConnection& conn);   // 41
int PQD__rq_set_filter(PqdContext& ctx, PqdConnection& conn);    // 42
int PQD__rq_hold_queue(PqdContext& ctx, PqdConnection& conn);    // 43
int PQD__rq_set_outdir(PqdContext& ctx, PqdConnection& conn);    // 49
int PQD__rq_set_msgln(PqdContext& ctx, PqdConnection& conn);     // 50
