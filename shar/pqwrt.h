// Writer of plot.queues: one record per call, in the modes of the queue
// table's save and append.
#pragma once

#include "shar/pqread.h"

inline constexpr const char* PQ_QUEUES_FILE = "plot.queues";
inline constexpr const char* PQ_QUEUES_BACKUP = "plot.queues_kvsave";
inline constexpr const char* PQ_RECORD_END = "-----------------------------------";  // 35 hyphens

// A value as it can be written on one line: up to its first line end or other
// control character, so no stored value can add lines to the file. The reader
// keeps values to the same rule, so a saved definition reads back unchanged.
std::string_view pq_line_safe(std::string_view v);

// The lines pqwrt writes for one record (without the hyphen line).
std::vector<std::string> pqwrt_lines(const qinfo& q);

// pqwrt: modes 1 create+write+close, 2 create+write (kept open), 3 append to
// the existing file+write+close, 5 write (open), 6 write+close, 7 close,
// 8 create empty. rec may be nullptr for modes 7 and 8. status: 0, 23 (open),
// 24 (path), 25 (write; the file is closed), 26 (close), -1 bad mode.
void pqwrt(const qinfo* rec, const int& mode, int& status);
