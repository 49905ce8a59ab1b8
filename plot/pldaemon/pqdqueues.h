// The daemon's queue table (load, save, add, sort, find) and the handlers of
// the queue-definition requests.
#pragma once

#include <string_view>

#include "plot/pldaemon/pqd_context.h"

// Load every queue of plot.queues at start-up. Returns 0 (also for a missing
// or empty file), or the qinfo status 22 or 23 that stopped the loading.
[[nodiscard]] int PQD__load_queues(PqdContext& ctx);
// Rewrite plot.queues from the table through the backup plot.queues_kvsave.
// Returns 0, or 2 (the previous file is back in place).
[[nodiscard]] int PQD__save_queues(PqdContext& ctx);
// Append a queue (dropped when its queue number is already used), set its
// auto-run flag, load its jobs, and rebuild the sorted array when asked.
// Returns the new queue, or nullptr when it was dropped.
PqdQueue* PQD__add_queue(PqdContext& ctx, const qinfo& info, bool sort);
// Rebuild the sorted queue array (by plrid, then queue number).
void PQD__sort_queues(PqdContext& ctx);
// Recompute the auto-run flag from the definition's switches.
void PQD__set_autorun(PqdQueue& q);

// Finders: each sets conn.queue to the queue found (nullptr when none) and,
// unless conn is that queue's despooler, clears conn.job.
// By plrid (exact): 0, -1 none matches, -2 no queues.
[[nodiscard]] int PQD__find_queue_by_name(PqdContext& ctx, PqdConnection& conn, std::string_view name);
// By queue number: 0, -1, -2.
[[nodiscard]] int PQD__find_queue_by_number(PqdContext& ctx, PqdConnection& conn, int number);
// By 1-based position in list order: 0, -1.
[[nodiscard]] int PQD__find_queue_at(PqdContext& ctx, PqdConnection& conn, int position);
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
int PQD__rq_add_queue(PqdContext& ctx, PqdConnection& conn);     // 33
int PQD__rq_delete_queue(PqdContext& ctx, PqdConnection& conn);  // 34
int PQD__rq_modify_queue(PqdContext& ctx, PqdConnection& conn);  // 38
int PQD__rq_queue_stpsz(PqdContext& ctx, PqdConnection& conn);   // 41
int PQD__rq_set_filter(PqdContext& ctx, PqdConnection& conn);    // 42
int PQD__rq_hold_queue(PqdContext& ctx, PqdConnection& conn);    // 43
int PQD__rq_set_outdir(PqdContext& ctx, PqdConnection& conn);    // 49
int PQD__rq_set_msgln(PqdContext& ctx, PqdConnection& conn);     // 50
