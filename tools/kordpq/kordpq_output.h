// How kordpq prints what the daemon reports: the tables and the JSON of the
// listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/kordpq/kpq_client.h"
#include "tools/kordpq/kpq_status.h"

namespace kordpq {

// Listings, as a table or (json) as JSON, on standard output.
void print_queues(const std::vector<kpq::QueueStatus>& list, bool json);
void print_queue(const kpq::QueueInfo& q, bool json);
void print_jobs(const std::vector<kpq::JobEntry>& jobs, bool json);
void print_connections(const std::vector<kpq::ConnEntry>& list, bool json);
void print_history(const std::vector<kpq::HistoryEntry>& list, bool json);

}  // namespace kordpq
