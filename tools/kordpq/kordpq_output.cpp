// Tables and JSON of kordpq's listings.
#include "tools/kordpq/kordpq_output.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "shar/pq_protocol.h"
#include "tools/kordpq/kpq_json.h"

namespace kordpq {

using kpq::field;

void print_queues(const std::vector<kpq::QueueStatus>& list, bool json) {
  if (json) {
    kpq::Json all = kpq::Json::array();
    for (const kpq::QueueStatus& q : list) all.push_back(kpq::queue_json(q));
    std::cout << kpq::json_lines(all);
    return;
  }
  // The widths must match the row format below, column by column. A longer value is not cut but
  // pushes the rest of its row to the right.
  std::printf("%-16s %5s  %-14s %-9s %4s  %-8s %4s\n", "QUEUE", "NUM", "DESPOOLER", "STOP", "HOLD", "AUTO-RUN",
              "JOBS");
  for (const kpq::QueueStatus& q : list) {
    std::printf("%-16s %5d  %-14s %-9s %4s  %-8s %4d\n", q.name.c_str(), q.number,
                kpq::despooler_state(q.stat).c_str(), kpq::stop_text(q.stat).c_str(), q.stat.w[QU_HOLD] ? "yes" : "no",
                kpq::auto_run_text(q.stat).c_str(), q.job_count);
  }
  // A queue whose jobs the daemon could not load lists 0 jobs: say why under
  // the table, so the count is not taken for an empty queue.
  for (const kpq::QueueStatus& q : list)
    if (q.def.status != 0) std::printf("%s: jobs %s\n", q.name.c_str(), kpq::job_load_text(q.def.status).c_str());
}

void print_queue(const kpq::QueueInfo& q, bool json) {
  // The text form lists the fields of the JSON form, in its order.
  const kpq::Json def = kpq::queue_definition_json(q.def, q.stat);
  if (json) {
    std::cout << kpq::json_text(def) << "\n";
    return;
  }
  for (const auto& [k, v] : def.items()) {
    // The lines after the loop print these in their own form, with "jobs" covering the two
    // job_load fields. The loop itself handles strings and numbers: get<int> throws on an array or
    // object, so a new field of such a type must be added to this test and printed separately.
    if (k == "qustat" || k == "despooler" || k == "job_load_status" || k == "job_load_text") continue;
    if (v.is_string()) std::printf("%-13s %s\n", k.c_str(), v.get<std::string>().c_str());
    else std::printf("%-13s %d\n", k.c_str(), v.get<int>());
  }
  std::printf("%-13s %s\n", "despooler", kpq::despooler_state(q.stat).c_str());
  std::printf("%-13s %s\n", "jobs", kpq::job_load_text(q.def.status).c_str());
  std::printf("%-13s", "qustat");
  for (int i = 0; i < PQD_QUSTAT_WORDS; ++i) std::printf(" %d", q.stat.w[i]);
  std::printf("\n");
}

void print_jobs(const std::vector<kpq::JobEntry>& jobs, bool json) {
  if (json) {
    kpq::Json all = kpq::Json::array();
    // The table below also goes through job_status, so both forms derive a job's state from the
    // same conversion.
    for (const kpq::JobEntry& j : jobs) all.push_back(kpq::job_json(kpq::job_status(j)));
    std::cout << kpq::json_lines(all);
    return;
  }
  std::printf("%-16s %5s  %-12s %-16s %3s %5s %6s  %-12s  %s\n", "QUEUE", "JOB", "OWNER", "NAME", "PRI", "MEDIA",
              "COPIES", "STATE", "TEXT");
  for (const auto& je : jobs) {
    const auto& j = je.e;
    std::printf("%-16s %5s  %-12s %-16s %3d %5d %6d  %-12s  %s\n", je.queue.c_str(), field(j.number).c_str(),
                je.owner.empty() ? "-" : je.owner.c_str(), field(j.name).c_str(), j.priority, j.media, j.copies,
                kpq::job_state_text(kpq::job_status(je)).c_str(), field(j.text).c_str());
    // The 22 blanks span the QUEUE and JOB columns (16 + 1 + 5), and the two spaces after them put
    // the reason under OWNER, on a line of its own below the job.
    if (!je.reason.empty()) std::printf("%22s  failed: %s\n", "", je.reason.c_str());
  }
}

void print_history(const std::vector<kpq::HistoryEntry>& list, bool json) {
  if (json) {
    kpq::Json all = kpq::Json::array();
    for (const kpq::HistoryEntry& h : list) all.push_back(kpq::history_json(h));
    std::cout << kpq::json_lines(all);
    return;
  }
  std::printf("%-20s %-16s %5s  %-12s %-16s %-7s %6s %9s  %s\n", "TIME", "QUEUE", "JOB", "OWNER", "NAME", "RESULT",
              "COPIES", "BYTES", "OUTPUT / REASON");
  for (const kpq::HistoryEntry& h : list) {
    // A negative byte count prints as "-", while a count of 0 prints as 0.
    const std::string bytes = h.bytes < 0 ? "-" : std::to_string(h.bytes);
    // One column serves both texts: a non-empty reason wins over the output, and "-" is printed
    // when the chosen text is empty.
    const std::string& what = h.reason.empty() ? h.output : h.reason;
    std::printf("%-20s %-16s %5s  %-12s %-16s %-7s %6d %9s  %s\n", h.time.c_str(), h.queue.c_str(), h.number.c_str(),
                h.owner.empty() ? "-" : h.owner.c_str(), h.name.c_str(), h.result.c_str(), h.copies, bytes.c_str(),
                what.empty() ? "-" : what.c_str());
  }
}

void print_connections(const std::vector<kpq::ConnEntry>& list, bool json) {
  // Indexed by the connection kind, so the first four names must keep the order of PQI_KIND_NONE
  // to PQI_KIND_DESPOOLER; index 4 is the fallback.
  static const char* kinds[] = {"none", "submitter", "operator", "despooler", "other"};
  if (json) {
    kpq::Json all = kpq::Json::array();
    for (const kpq::ConnEntry& c : list) all.push_back(kpq::connection_json(c));
    std::cout << kpq::json_lines(all);
    return;
  }
  std::printf("%-10s %-20s %s\n", "KIND", "NODE", "STATUS");
  for (const auto& c : list) {
    // The range is tested before the lookup because a kind outside it, say -1, would index outside
    // the array; such a kind is shown as "other".
    const bool known = c.kind >= PQI_KIND_NONE && c.kind <= PQI_KIND_DESPOOLER;
    std::printf("%-10s %-20s %s\n", kinds[known ? c.kind : 4], c.node.c_str(), c.status.c_str());
  }
}

}  // namespace kordpq
