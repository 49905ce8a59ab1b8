// The JSON form of the status records: the one producer behind
// `kordpq --json` and the status server's API (schema in docs/web-api.md).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tools/kordpq/kpq_status.h"

namespace kpq {

using Json = nlohmann::ordered_json;

// A queue's summary: name, number, despooler state, hold, auto-run and stop
// words, job count, jobs waiting, and the job in hand (null when none).
Json queue_json(const QueueStatus& q);
// A queue's whole definition, its status words and despooler state.
Json queue_definition_json(const QinfoRecord& d, const QustatRecord& s);
Json job_json(const JobStatus& j);
Json connection_json(const ConnEntry& c);
Json history_json(const HistoryEntry& h);

// Compact text of a value; bytes that are not UTF-8 become U+FFFD, so any
// text the daemon sends can be written.
std::string json_text(const Json& j);
// An array with one element per line, as the listings print it.
std::string json_lines(const Json& array);

}  // namespace kpq
