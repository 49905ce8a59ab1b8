// The history of a queue directory: one line for every job that was
// finished, failed or deleted, appended to plot.history, which is kept
// within a size limit by turning it into plot.history.1 (one older file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdQueue;

inline constexpr const char* PQD_HISTORY_FILE = "plot.history";
inline constexpr const char* PQD_HISTORY_OLD_FILE = "plot.history.1";
// plot.history becomes plot.history.1 once it holds this many bytes.
inline constexpr std::int64_t PQD_HISTORY_LIMIT = 1024 * 1024;

// How a job left the despooler's hand or the queue.
enum class PqdOutcome { Done, Failed, Deleted };

// The history line of job, made while its file is still there: time (UTC,
// ISO 8601), queue, job number, owner, name, outcome ("done", "failed",
// "deleted"), copies (produced when done, else asked for), bytes of plot
// data, output (file or spooler request), reason; fields apart by tabs, "-"
// for an empty one, ended by a line feed.
[[nodiscard]] std::string PQD__history_line(const PqdContext& ctx, const PqdQueue& q, const PqdJob& job,
                                            PqdOutcome outcome);
// Appends a line (or several) to the history; plot.history becomes plot.history.1 first
// when the line would take it past PQD_HISTORY_LIMIT. A history that cannot
// be written is logged and changes nothing else.
void PQD__history_append(const PqdContext& ctx, const std::string& line);

// The last `lines` lines of the history (0: every line kept), of one queue
// (its name compared without regard to case) or of all when queue is empty;
// oldest first, each ended by a line feed.
[[nodiscard]] std::string PQD__history_tail(const PqdContext& ctx, std::string_view queue, int lines);
