// Tables and JSON of kordpq's listings.
#include "tools/kordpq/kordpq_output.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "plot/pldaemon/pqread.h"
#include "shar/pq_protocol.h"

namespace kordpq {
namespace {

using kpq::field;

std::string json_escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string queue_number(const QinfoRecord& q) { return std::to_string(qinfo_queue_number(q)); }

}  // namespace

std::string quoted(std::string_view s) { return "\"" + json_escape(s) + "\""; }

std::string despooler_word(const kpq::QueueInfo& q) {
  return pq_despooler_state_name(pq_despooler_state(q.stat.w));
}

void print_queues(const std::vector<kpq::QueueInfo>& list, bool json) {
  if (json) {
    std::cout << "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& q = list[i];
      std::cout << (i ? ",\n " : "") << "{\"name\":" << quoted(field(q.def.plrid))
                << ",\"number\":" << queue_number(q.def) << ",\"despooler\":" << quoted(despooler_word(q))
                << ",\"hold\":" << q.stat.w[QU_HOLD] << ",\"auto_run\":" << q.stat.w[QU_AUTORUN]
                << ",\"stop\":" << q.stat.w[QU_STOP] << ",\"jobs\":" << q.job_count << "}";
    }
    std::cout << "]\n";
    return;
  }
  std::printf("%-16s %5s  %-14s %4s  %-8s %4s\n", "QUEUE", "NUM", "DESPOOLER", "HOLD", "AUTO-RUN", "JOBS");
  for (const auto& q : list) {
    const int autorun = q.stat.w[QU_AUTORUN];
    const char* word = autorun == 0 ? "no" : autorun == 1 ? "yes" : "stopped";
    std::printf("%-16s %5s  %-14s %4s  %-8s %4d\n", field(q.def.plrid).c_str(), queue_number(q.def).c_str(),
                despooler_word(q).c_str(), q.stat.w[QU_HOLD] ? "yes" : "no", word, q.job_count);
  }
}

void print_queue(const kpq::QueueInfo& q, bool json) {
  const QinfoRecord& d = q.def;
  const std::pair<const char*, std::string> texts[] = {
      {"plrid", field(d.plrid)},   {"integrity_id", field(d.integrity_id)}, {"dspnm", field(d.dspnm)},
      {"pltven", field(d.pltven)}, {"type", field(d.type)},       {"cntlr", field(d.cntlr)},
      {"model", field(d.model)},   {"switches", field(d.switches)}, {"media", field(d.media)},
      {"outmod", field(d.outmod)}, {"comln", field(d.comln)},     {"quenam", field(d.quenam)},
      {"outdir", field(d.outdir)}, {"msgint", field(d.msgint)},   {"msgln", field(d.msgln)},
      {"jobnam", field(d.jobnam)}, {"jobid", field(d.jobid)}};
  const std::pair<const char*, int> nums[] = {
      {"npens", d.npens}, {"dxbet", d.dxbet}, {"idens", d.idens}, {"hmax", d.hmax},
      {"vmax", d.vmax},   {"stpsz", d.stpsz}, {"optlv", d.optlv}, {"jobmedia", d.jobmedia},
      {"priority", d.priority}};
  if (json) {
    std::cout << "{";
    for (const auto& [k, v] : texts) std::cout << quoted(k) << ":" << quoted(v) << ",";
    for (const auto& [k, v] : nums) std::cout << quoted(k) << ":" << v << ",";
    std::cout << "\"qustat\":[";
    for (int i = 0; i < PQD_QUSTAT_WORDS; ++i) std::cout << (i ? "," : "") << q.stat.w[i];
    std::cout << "],\"despooler\":" << quoted(despooler_word(q)) << "}\n";
    return;
  }
  for (const auto& [k, v] : texts) std::printf("%-13s %s\n", k, v.c_str());
  for (const auto& [k, v] : nums) std::printf("%-13s %d\n", k, v);
  std::printf("%-13s %s\n", "despooler", despooler_word(q).c_str());
  std::printf("%-13s", "qustat");
  for (int i = 0; i < PQD_QUSTAT_WORDS; ++i) std::printf(" %d", q.stat.w[i]);
  std::printf("\n");
}

void print_jobs(const std::vector<kpq::JobEntry>& jobs, bool json) {
  if (json) {
    std::cout << "[";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const auto& j = jobs[i].e;
      std::cout << (i ? ",\n " : "") << "{\"queue\":" << quoted(jobs[i].queue)
                << ",\"job\":" << quoted(field(j.number)) << ",\"name\":" << quoted(field(j.name))
                << ",\"text\":" << quoted(field(j.text)) << ",\"media\":" << j.media
                << ",\"priority\":" << j.priority << ",\"copies\":" << j.copies << ",\"state\":" << j.state
                << ",\"active\":" << j.active << ",\"eligible\":" << j.eligible
                << ",\"path\":" << quoted(field(j.path)) << "}";
    }
    std::cout << "]\n";
    return;
  }
  std::printf("%-16s %5s  %-16s %3s %5s %6s %5s %6s  %s\n", "QUEUE", "JOB", "NAME", "PRI", "MEDIA", "COPIES",
              "STATE", "ACTIVE", "TEXT");
  for (const auto& je : jobs) {
    const auto& j = je.e;
    std::printf("%-16s %5s  %-16s %3d %5d %6d %5d %6s  %s\n", je.queue.c_str(), field(j.number).c_str(),
                field(j.name).c_str(), j.priority, j.media, j.copies, j.state, j.active ? "yes" : "no",
                field(j.text).c_str());
  }
}

void print_connections(const std::vector<kpq::ConnEntry>& list, bool json) {
  static const char* kinds[] = {"none", "submitter", "operator", "despooler", "other"};
  if (json) {
    std::cout << "[";
    for (std::size_t i = 0; i < list.size(); ++i)
      std::cout << (i ? ",\n " : "") << "{\"kind\":" << list[i].kind << ",\"node\":" << quoted(list[i].node)
                << ",\"status\":" << quoted(list[i].status) << "}";
    std::cout << "]\n";
    return;
  }
  std::printf("%-10s %-20s %s\n", "KIND", "NODE", "STATUS");
  for (const auto& c : list) {
    const bool known = c.kind >= PQI_KIND_NONE && c.kind <= PQI_KIND_DESPOOLER;
    std::printf("%-10s %-20s %s\n", kinds[known ? c.kind : 4], c.node.c_str(), c.status.c_str());
  }
}

}  // namespace kordpq
