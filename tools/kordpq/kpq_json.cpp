// The JSON form of queues, jobs, connections and history entries.
#include "tools/kordpq/kpq_json.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace kpq {

// Pairs raw status words with texts worked out from them, so a reader can test the number and show
// the words. Json is an ordered type, so the keys come out in the order of these assignments.
Json queue_json(const QueueStatus& q) {
  Json j;
  j["name"] = q.name;
  j["number"] = q.number;
  j["despooler"] = despooler_state(q.stat);
  j["hold"] = q.stat.w[QU_HOLD];
  j["auto_run"] = q.stat.w[QU_AUTORUN];
  j["stop"] = q.stat.w[QU_STOP];
  j["stop_text"] = stop_text(q.stat);
  j["jobs"] = q.job_count;
  j["waiting"] = jobs_waiting(q);
  j["job_load_status"] = q.def.status;
  j["job_load_text"] = job_load_text(q.def.status);
  // Both branches write in_hand, so a reader tests for null and not for a missing key.
  if (const JobStatus* h = job_in_hand(q)) {
    j["in_hand"] = Json{{"job", h->number}, {"name", h->name}, {"copies", h->copies}};
  } else {
    j["in_hand"] = nullptr;
  }
  return j;
}

Json queue_definition_json(const QinfoRecord& d, const QustatRecord& s) {
  // Each field() copy ends at the first NUL or at the full width of the field, so a field filled
  // to its last byte needs no terminator.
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
  Json j;
  // Texts go out before numbers, each group in its table's order; moving a table row moves the key
  // in the output.
  for (const auto& [k, v] : texts) j[k] = v;
  for (const auto& [k, v] : nums) j[k] = v;
  j["qustat"] = Json::array();
  // Words keep their record order, so an element's index is the QU_ index of that word.
  for (const std::int32_t w : s.w) j["qustat"].push_back(w);
  j["despooler"] = despooler_state(s);
  j["job_load_status"] = d.status;
  j["job_load_text"] = job_load_text(d.status);
  return j;
}

Json job_json(const JobStatus& s) {
  Json j;
  j["queue"] = s.queue;
  j["job"] = s.number;
  j["name"] = s.name;
  j["text"] = s.text;
  j["media"] = s.media;
  j["priority"] = s.priority;
  j["copies"] = s.copies;
  j["state"] = s.state;
  // Written as 1 or 0, not as true or false; readers of the API see a number.
  j["active"] = s.active ? 1 : 0;
  j["eligible"] = s.eligible ? 1 : 0;
  j["path"] = s.path;
  j["state_text"] = job_state_text(s);
  j["owner"] = s.owner;
  j["reason"] = s.reason;
  return j;
}

Json connection_json(const ConnEntry& c) {
  Json j;
  j["kind"] = c.kind;
  j["node"] = c.node;
  j["status"] = c.status;
  j["kind_text"] = conn_kind_text(c.kind);
  return j;
}

Json history_json(const HistoryEntry& h) {
  Json j;
  j["time"] = h.time;
  j["queue"] = h.queue;
  j["job"] = h.number;
  j["name"] = h.name;
  j["owner"] = h.owner;
  j["copies"] = h.copies;
  j["bytes"] = h.bytes;
  j["output"] = h.output;
  j["result"] = h.result;
  j["reason"] = h.reason;
  return j;
}

// Indent -1 keeps the value on one line, which json_lines relies on, and false leaves non-ASCII
// characters as UTF-8. The library's default error handler would throw on a malformed byte instead
// of replacing it.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Two elements a and b give "[a,", a new line, " b]" and a final newline; an empty array gives
// "[]" and the newline.
std::string json_lines(const Json& array) {
  std::string out = "[";
  bool first = true;
  for (const Json& e : array) {
    out += first ? "" : ",\n ";
    out += json_text(e);
    first = false;
  }
  return out + "]\n";
}

}  // namespace kpq
