// kordpq: the operator tool. Submits plot files, lists queues, jobs and
// connections, changes jobs and queues, drives despoolers, and writes and
// previews plot files; each subcommand is a thin layer over one or a few
// requests of the queue protocol.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "plot/pldaemon/pqread.h"
#include "shar/pqd_rq.h"
#include "shar/pqi_stream.h"
#include "syss/os_file.h"
#include "syss/os_proc.h"
#include "tools/kordpq/kpq_client.h"
#include "tools/kordpq/kpq_plotdesc.h"

namespace {

using kpq::field;

// Stop bits of request 10: kind in the high nibble, level in the low one.
constexpr int kStopAfterJob = 0x10;
constexpr int kStopDespooler = 0x20;
constexpr int kKillDespooler = 0x40;

extern "C" void on_alarm(int) {
  static const char msg[] = "kordpq: no answer from the queue daemon in time (see --timeout)\n";
  (void)!write(2, msg, sizeof msg - 1);
  _exit(3);
}

int fail(const std::string& what) {
  std::cerr << "kordpq: " << what << "\n";
  return 1;
}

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

std::string quoted(std::string_view s) { return "\"" + json_escape(s) + "\""; }

// The despooler's state as the queue's status words show it.
std::string despooler_state(const QustatRecord& s) {
  if (s.w[5] & kKillDespooler) return "terminating";
  if (s.w[1] && s.w[2]) return "running";
  if (s.w[1]) return "initializing";
  if (s.w[0] && s.w[2]) return "held mid-job";
  if (s.w[0]) return "idle";
  return "not running";
}

std::string queue_number(const QinfoRecord& q) { return std::to_string(qinfo_queue_number(q)); }

// Queue fields as NAME=VALUE, the way plot.queues writes them.
int apply_fields(QinfoRecord& q, const std::vector<std::string>& settings) {
  for (const std::string& s : settings) {
    if (s.find('=') == std::string::npos) return fail("'" + s + "' is not FIELD=VALUE");
    q.status = 0;
    pq_parse_line(s, q);
    if (q.status == QI_UNKNOWN_NAME) return fail("unknown queue field in '" + s + "'");
    if (q.status != 0) return fail("bad queue field setting '" + s + "'");
  }
  return 0;
}

struct Cli {
  kpq::Options opt;
  bool json = false;
};

// Sends one request on an open session; a link failure or a negative status
// is reported (naming what) and gives 1.
int checked_request(kpq::Session& s, int code, std::string_view body, const std::string& what) {
  if (s.command(code, body) < 0) return fail(s.error());
  if (s.status() < 0) return fail(kpq::status_text(code, s.status()) + (what.empty() ? "" : ": " + what));
  return 0;
}

int simple_request(Cli& cli, int code, const std::string& body, const std::string& what, int& status) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  if (const int rc = checked_request(s, code, body, what); rc != 0) return rc;
  status = s.status();
  return 0;
}

template <class... A>
std::string encode(std::string_view format, const A&... args) {
  std::array<char, PQT_MAX_BODY> buf{};
  const int n = xiEnStream(std::span<char>(buf), format, args...);
  return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
}

template <std::size_t N>
std::array<char, N> fixed(std::string_view text) {
  std::array<char, N> b{};
  std::memcpy(b.data(), text.data(), std::min(text.size(), N));
  return b;
}

// ---- listings ---------------------------------------------------------------

int cmd_queues(Cli& cli) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  std::vector<kpq::QueueInfo> list;
  if (s.all_queues(list) < 0) return fail(s.error());
  std::vector<kpq::JobEntry> ignored;
  for (auto& q : list) {
    ignored.clear();
    if (s.queue_jobs(q, ignored) < 0) return fail(s.error());
  }
  if (cli.json) {
    std::cout << "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& q = list[i];
      std::cout << (i ? ",\n " : "") << "{\"name\":" << quoted(field(q.def.plrid))
                << ",\"number\":" << queue_number(q.def)
                << ",\"despooler\":" << quoted(despooler_state(q.stat))
                << ",\"hold\":" << q.stat.w[4] << ",\"auto_run\":" << q.stat.w[6]
                << ",\"stop\":" << q.stat.w[5] << ",\"jobs\":" << q.job_count << "}";
    }
    std::cout << "]\n";
    return 0;
  }
  std::printf("%-16s %5s  %-14s %4s  %-8s %4s\n", "QUEUE", "NUM", "DESPOOLER", "HOLD", "AUTO-RUN", "JOBS");
  for (const auto& q : list) {
    const char* autorun = q.stat.w[6] == 0 ? "no" : q.stat.w[6] == 1 ? "yes" : "stopped";
    std::printf("%-16s %5s  %-14s %4s  %-8s %4d\n", field(q.def.plrid).c_str(), queue_number(q.def).c_str(),
                despooler_state(q.stat).c_str(), q.stat.w[4] ? "yes" : "no", autorun, q.job_count);
  }
  return 0;
}

int cmd_queue(Cli& cli, const std::string& name) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  kpq::QueueInfo q;
  if (s.queue_info(name, q) < 0) return fail(s.error());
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
  if (cli.json) {
    std::cout << "{";
    for (const auto& [k, v] : texts) std::cout << quoted(k) << ":" << quoted(v) << ",";
    for (const auto& [k, v] : nums) std::cout << quoted(k) << ":" << v << ",";
    std::cout << "\"qustat\":[";
    for (int i = 0; i < 7; ++i) std::cout << (i ? "," : "") << q.stat.w[i];
    std::cout << "],\"despooler\":" << quoted(despooler_state(q.stat)) << "}\n";
    return 0;
  }
  for (const auto& [k, v] : texts) std::printf("%-13s %s\n", k, v.c_str());
  for (const auto& [k, v] : nums) std::printf("%-13s %d\n", k, v);
  std::printf("%-13s %s\n", "despooler", despooler_state(q.stat).c_str());
  std::printf("%-13s", "qustat");
  for (int i = 0; i < 7; ++i) std::printf(" %d", q.stat.w[i]);
  std::printf("\n");
  return 0;
}

int cmd_jobs(Cli& cli, const std::string& queue) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  std::vector<kpq::QueueInfo> queues;
  if (queue.empty()) {
    if (s.all_queues(queues) < 0) return fail(s.error());
  } else {
    kpq::QueueInfo q;
    if (s.queue_info(queue, q) < 0) return fail(s.error());
    queues.push_back(q);
  }
  std::vector<kpq::JobEntry> jobs;
  for (auto& q : queues)
    if (s.queue_jobs(q, jobs) < 0) return fail(s.error());
  if (cli.json) {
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
    return 0;
  }
  std::printf("%-16s %5s  %-16s %3s %5s %6s %5s %6s  %s\n", "QUEUE", "JOB", "NAME", "PRI", "MEDIA", "COPIES",
              "STATE", "ACTIVE", "TEXT");
  for (const auto& je : jobs) {
    const auto& j = je.e;
    std::printf("%-16s %5s  %-16s %3d %5d %6d %5d %6s  %s\n", je.queue.c_str(), field(j.number).c_str(),
                field(j.name).c_str(), j.priority, j.media, j.copies, j.state, j.active ? "yes" : "no",
                field(j.text).c_str());
  }
  return 0;
}

int cmd_connections(Cli& cli) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  std::vector<kpq::ConnEntry> list;
  if (s.connections(list) < 0) return fail(s.error());
  static const char* kinds[] = {"none", "submitter", "operator", "despooler", "other"};
  if (cli.json) {
    std::cout << "[";
    for (std::size_t i = 0; i < list.size(); ++i)
      std::cout << (i ? ",\n " : "") << "{\"kind\":" << list[i].kind << ",\"node\":" << quoted(list[i].node)
                << ",\"status\":" << quoted(list[i].status) << "}";
    std::cout << "]\n";
    return 0;
  }
  std::printf("%-10s %-20s %s\n", "KIND", "NODE", "STATUS");
  for (const auto& c : list)
    std::printf("%-10s %-20s %s\n", kinds[(c.kind >= 0 && c.kind <= 3) ? c.kind : 4], c.node.c_str(),
                c.status.c_str());
  return 0;
}

// ---- jobs ---------------------------------------------------------------------

// Finds one job of a queue by number through the listing (which also makes it
// the connection's current job, as request 16 expects).
int find_job(kpq::Session& s, const std::string& queue, int number, PqiJobEntry& found) {
  kpq::QueueInfo q;
  if (s.queue_info(queue, q) < 0) return -1;
  std::vector<kpq::JobEntry> jobs;
  if (s.queue_jobs(q, jobs) < 0) return -1;
  for (const auto& j : jobs)
    if (std::atoi(field(j.e.number).c_str()) == number) {
      found = j.e;
      return 0;
    }
  return -2;
}

struct SubmitArgs {
  std::string queue;
  std::vector<std::string> files;
  kpq::Session::Submission sub;
  bool hold = false;
  bool wait = false;
};

int cmd_submit(Cli& cli, SubmitArgs& a) {
  if (a.sub.copies < 1) return fail("--copies must be 1 or more");
  a.sub.state = a.hold ? 0 : 1;
  std::vector<int> numbers;
  {
    kpq::Session s(cli.opt);
    if (s.open(PQI_KIND_SUBMITTER) < 0) return fail(s.error());
    for (const std::string& f : a.files) {
      kpq::Session::Submission sub = a.sub;
      if (sub.name.empty()) {
        // The job name defaults to the file's name without folder and extension.
        std::string base = f.substr(f.find_last_of('/') + 1);
        if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
        sub.name = base.substr(0, 16);
      }
      int job = 0;
      if (s.submit(a.queue, f, sub, job) < 0) return fail(s.error());
      std::printf("%s: job %d queued on %s\n", f.c_str(), job, a.queue.c_str());
      numbers.push_back(job);
    }
  }
  std::fflush(stdout);
  if (!a.wait) return 0;

  // Wait until every job has left the queue (its last copy produced).
  const bool tty = isatty(2);
  for (int turn = 0;; ++turn) {
    kpq::Session s(cli.opt);
    if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
    kpq::QueueInfo q;
    if (s.queue_info(a.queue, q) < 0) return fail(s.error());
    std::vector<kpq::JobEntry> jobs;
    if (s.queue_jobs(q, jobs) < 0) return fail(s.error());
    int left = 0;
    std::string active;
    for (int n : numbers)
      for (const auto& j : jobs)
        if (std::atoi(field(j.e.number).c_str()) == n) {
          ++left;
          if (j.e.active) active = field(j.e.number);
        }
    if (tty) {
      std::fprintf(stderr, "\rkordpq: %zu of %zu jobs done%s%s   ", numbers.size() - left, numbers.size(),
                   active.empty() ? "" : ", producing job ", active.c_str());
      std::fflush(stderr);
    }
    if (left == 0) break;
    if (cli.opt.timeout > 0 && turn * 0.2 > cli.opt.timeout * 10.0)
      return fail("jobs still queued after waiting; is the queue's despooler running?");
    usleep(200 * 1000);
  }
  if (tty) std::fprintf(stderr, "\n");
  std::printf("all %zu jobs done\n", numbers.size());
  return 0;
}

struct ModifyArgs {
  std::string queue;
  int job = -1;
  std::string name;
  int media = 0, copies = 0, priority = 0;
  std::string state;  // "hold" or "release"
};

int cmd_modify(Cli& cli, ModifyArgs& a) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  PqiJobEntry cur{};
  const int r = find_job(s, a.queue, a.job, cur);
  if (r == -1) return fail(s.error());
  if (r == -2) return fail("no job " + std::to_string(a.job) + " in queue " + a.queue);
  // The name is always replaced, so an unchanged one is sent back as it is;
  // the state is 1 (waiting) unless the job is to be held.
  const std::string name = a.name.empty() ? field(cur.name) : a.name;
  int state = cur.state != 0 ? 1 : 0;
  if (a.state == "hold") state = 0;
  if (a.state == "release") state = 1;
  const std::string body = encode(" %2S %5d ", a.queue, name, a.job, a.media, a.copies, state, a.priority);
  if (const int rc = checked_request(s, PQD_RQ_MODIFY_JOB, body, a.queue); rc != 0) return rc;
  std::printf("job %d of %s modified\n", a.job, a.queue.c_str());
  return 0;
}

// ---- queues and despoolers ----------------------------------------------------

int cmd_modify_queue(Cli& cli, const std::string& name, const std::vector<std::string>& settings) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  kpq::QueueInfo q;
  if (s.queue_info(name, q) < 0) return fail(s.error());
  if (const int rc = apply_fields(q.def, settings); rc != 0) return rc;
  std::array<char, PQT_MAX_BODY> buf{};
  const int n = pqi_encode_queue_def(std::span<char>(buf), q.def);
  if (n < 0) return fail("the definition of " + name + " does not fit one message");
  if (const int rc = checked_request(s, PQD_RQ_MODIFY_QUEUE, std::string_view(buf.data(), n), name); rc != 0)
    return rc;
  std::printf("queue %s modified\n", name.c_str());
  return 0;
}

int cmd_kill(Cli& cli, const std::string& name) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  kpq::QueueInfo q;
  if (s.queue_info(name, q) < 0) return fail(s.error());
  // A kill acts only when it is stronger than the stop word in force: the
  // first one terminates the process, a repeated one (next level) also
  // drops the connection.
  const int cur = q.stat.w[5];
  const int level = (cur & 0xF0) == kKillDespooler ? std::min((cur & 0x0F) + 1, 15) : 1;
  if (const int rc = checked_request(s, PQD_RQ_STOP_DSP, encode(" %S %d ", name, kKillDespooler | level), name);
      rc != 0)
    return rc;
  std::printf("despooler of %s killed\n", name.c_str());
  return 0;
}

int cmd_shutdown(Cli& cli) {
  kpq::Session s(cli.opt);
  if (s.open(PQI_KIND_OPERATOR) < 0) return fail(s.error());
  if (const int rc = checked_request(s, PQD_RQ_SHUTDOWN, {}, ""); rc != 0) return rc;
  const int others = s.status();
  if (others > 0) return fail("the daemon has " + std::to_string(others - 1) + " other connections; not stopped");
  s.drop();
  std::printf("daemon stopping\n");
  return 0;
}

// ---- plot files ---------------------------------------------------------------

int cmd_plot(const std::string& desc, const std::string& example, const std::string& output) {
  if (output.empty()) return fail("plot needs -o FILE");
  std::vector<unsigned char> bytes;
  if (!example.empty()) {
    // A bare name is looked up in the installed examples, then in the
    // source tree's; ".plt" may be left out.
    std::vector<std::string> candidates;
    if (example.find('/') != std::string::npos) {
      candidates = {example, example + ".plt"};
    } else {
      for (const char* dir : {KORDPQ_INSTALLED_EXAMPLES, KORDPQ_SOURCE_EXAMPLES})
        for (const char* ext : {"", ".plt"}) candidates.push_back(std::string(dir) + "/" + example + ext);
    }
    std::ifstream in;
    for (const std::string& c : candidates) {
      in.open(c, std::ios::binary);
      if (in) break;
      in.clear();
    }
    if (!in.is_open()) return fail("no example plot file '" + example + "'");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::string text;
    if (desc.empty() || desc == "-") {
      std::ostringstream ss;
      ss << std::cin.rdbuf();
      text = ss.str();
    } else {
      std::ifstream in(desc);
      if (!in) return fail("cannot read description " + desc);
      std::ostringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    std::string error;
    if (kpq::plot_from_description(text, bytes, error) < 0) return fail(desc + ": " + error);
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + output);
  std::printf("%s: %zu bytes\n", output.c_str(), bytes.size());
  return 0;
}

int cmd_preview(const std::string& ps, const std::string& png, int dpi) {
  if (png.empty()) return fail("preview needs -o FILE.png");
  OsFileInfo info;
  if (OS_stat(ps, info) != 0) return fail("cannot read " + ps);
  std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                                   "-r" + std::to_string(dpi), "-sOutputFile=" + png, "--", ps};
  pid_t pid = 0;
  int wait_status = 0;
  if (OS_spawn(args, false, pid) != 0) return fail("Ghostscript (gs) is not installed or could not be started");
  if (OS_wait_child(pid, wait_status) != 0 || OS_exit_code(wait_status) != 0) {
    (void)OS_remove_file(png);
    return fail("Ghostscript could not render " + ps);
  }
  std::printf("%s\n", png.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);

  CLI::App app{"kordpq: operator tool of the plot queue daemon"};
  app.require_subcommand(1);
  // --node, --timeout and --json may also follow the subcommand.
  app.fallthrough();
  Cli cli;
  app.add_option("--node", cli.opt.node, "daemon host, or token@host (default: KORD_PLOT_NODE, else this host)");
  app.add_option("--timeout", cli.opt.timeout, "seconds to wait for one answer of the daemon (0: no limit)")
      ->capture_default_str();
  app.add_flag("--json", cli.json, "machine-readable output of the listings");

  int rc = 0;
  int status = 0;

  SubmitArgs sa;
  auto* submit = app.add_subcommand("submit", "submit plot files to a queue");
  submit->add_option("queue", sa.queue, "queue name")->required();
  submit->add_option("files", sa.files, "plot files")->required();
  submit->add_option("--name", sa.sub.name, "job name (16 characters; default: the file name)");
  submit->add_option("--text", sa.sub.text, "job text (44 characters); a job with a text waits for an operator");
  submit->add_option("--copies", sa.sub.copies, "copies to produce")->capture_default_str();
  submit->add_option("--priority", sa.sub.priority, "priority (higher first)");
  submit->add_option("--media", sa.sub.media, "media number");
  submit->add_flag("--hold", sa.hold, "queue the job held (not waiting)");
  submit->add_flag("--wait", sa.wait, "wait until the jobs have left the queue");
  submit->callback([&] { rc = cmd_submit(cli, sa); });

  app.add_subcommand("queues", "list the queues")->callback([&] { rc = cmd_queues(cli); });
  std::string qname;
  auto* queue = app.add_subcommand("queue", "show a queue's whole definition");
  queue->add_option("name", qname, "queue name")->required();
  queue->callback([&] { rc = cmd_queue(cli, qname); });

  std::string jq;
  auto* jobs = app.add_subcommand("jobs", "list the jobs of one or every queue");
  jobs->add_option("queue", jq, "queue name");
  jobs->callback([&] { rc = cmd_jobs(cli, jq); });

  app.add_subcommand("connections", "list the daemon's connections")->callback([&] { rc = cmd_connections(cli); });

  ModifyArgs ma;
  auto* modify = app.add_subcommand("modify", "change a queued job");
  modify->add_option("queue", ma.queue, "queue name")->required();
  modify->add_option("job", ma.job, "job number")->required();
  modify->add_option("--name", ma.name, "new job name");
  modify->add_option("--media", ma.media, "new media (0 keeps it)");
  modify->add_option("--copies", ma.copies, "new copies (0 keeps them)");
  modify->add_option("--priority", ma.priority, "new priority (0 keeps it)");
  modify->add_option("--state", ma.state, "hold or release")->check(CLI::IsMember({"hold", "release"}));
  modify->callback([&] { rc = cmd_modify(cli, ma); });

  std::string mq, mt;
  int mjob = -1;
  auto* move = app.add_subcommand("move", "move a job to another queue");
  move->add_option("queue", mq, "source queue")->required();
  move->add_option("job", mjob, "job number")->required();
  move->add_option("target", mt, "target queue")->required();
  move->callback([&] {
    rc = simple_request(cli, PQD_RQ_MOVE_JOB, encode(" %2S %d ", mq, mt, mjob), mq, status);
    if (rc == 0) std::printf("job %d moved from %s to %s\n", mjob, mq.c_str(), mt.c_str());
  });

  std::string dq;
  int djob = -1;
  auto* del = app.add_subcommand("delete", "delete a job");
  del->add_option("queue", dq, "queue name")->required();
  del->add_option("job", djob, "job number")->required();
  del->callback([&] {
    const auto number = fixed<4>(std::to_string(djob));
    rc = simple_request(cli, PQD_RQ_DELETE_JOB, encode(" %S %b ", dq, std::span<const char>(number)), dq, status);
    if (rc == 0) std::printf("job %d of %s deleted\n", djob, dq.c_str());
  });

  std::string pq;
  auto* purge = app.add_subcommand("purge", "delete every job of a queue");
  purge->add_option("queue", pq, "queue name")->required();
  purge->callback([&] {
    rc = simple_request(cli, PQD_RQ_PURGE_QUEUE, encode(" %S ", pq), pq, status);
    if (rc == 0) std::printf("queue %s purged\n", pq.c_str());
  });

  // Queue definitions: FIELD=VALUE words as plot.queues has them.
  std::vector<std::string> aq_fields;
  auto* addq = app.add_subcommand("add-queue", "define a new queue (FIELD=VALUE words, plrid=NAME first)");
  addq->add_option("fields", aq_fields, "FIELD=VALUE settings, as in plot.queues")->required();
  addq->callback([&] {
    QinfoRecord q = qinfo_defaults();
    if ((rc = apply_fields(q, aq_fields)) != 0) return;
    if (field(q.plrid).empty()) {
      rc = fail("add-queue needs plrid=NAME");
      return;
    }
    rc = simple_request(cli, PQD_RQ_ADD_QUEUE, [&] {
      std::array<char, PQT_MAX_BODY> buf{};
      const int n = pqi_encode_queue_def(std::span<char>(buf), q);
      return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
    }(), field(q.plrid), status);
    if (rc == 0) std::printf("queue %s added\n", field(q.plrid).c_str());
  });

  std::string mqn;
  std::vector<std::string> mq_fields;
  auto* modq = app.add_subcommand("modify-queue", "change a queue's definition (FIELD=VALUE words)");
  modq->add_option("queue", mqn, "queue name")->required();
  modq->add_option("fields", mq_fields, "FIELD=VALUE settings")->required();
  modq->callback([&] { rc = cmd_modify_queue(cli, mqn, mq_fields); });

  std::string delqn;
  auto* delq = app.add_subcommand("delete-queue", "remove a queue (it must have no jobs and no despooler)");
  delq->add_option("queue", delqn, "queue name")->required();
  delq->callback([&] {
    rc = simple_request(cli, PQD_RQ_DELETE_QUEUE, encode(" %S ", delqn), delqn, status);
    if (rc == 0) std::printf("queue %s deleted\n", delqn.c_str());
  });

  std::string fq, fname, fjob;
  int fmedia = 0, fprio = 0;
  auto* filt = app.add_subcommand("filter", "set the job filter of a queue (empty values clear it)");
  filt->add_option("queue", fq, "queue name")->required();
  filt->add_option("--name", fname, "hand out only jobs of this name");
  filt->add_option("--job", fjob, "hand out only this job number");
  filt->add_option("--media", fmedia, "hand out only jobs of this media");
  filt->add_option("--priority", fprio, "hand out only jobs of at least this priority");
  filt->callback([&] {
    const auto n16 = fixed<16>(fname);
    const auto n4 = fixed<4>(fjob);
    rc = simple_request(cli, PQD_RQ_SET_FILTER,
                        encode(" %S %2b, %2d ", fq, std::span<const char>(n16), std::span<const char>(n4), fmedia,
                               fprio),
                        fq, status);
    if (rc == 0) std::printf("filter of %s set\n", fq.c_str());
  });

  std::string hq;
  bool hoff = false;
  auto* hold = app.add_subcommand("hold", "hold a queue (or --off to clear the hold)");
  hold->add_option("queue", hq, "queue name")->required();
  hold->add_flag("--off", hoff, "clear the hold");
  hold->callback([&] {
    rc = simple_request(cli, PQD_RQ_HOLD_QUEUE, encode(" %S %d ", hq, hoff ? 0 : 1), hq, status);
    if (rc == 0) std::printf("queue %s %s\n", hq.c_str(), hoff ? "no longer held" : "held");
  });

  std::string outdir;
  auto* so = app.add_subcommand("set-outdir", "set the output directory of every queue");
  so->add_option("dir", outdir, "output directory")->required();
  so->callback([&] {
    rc = simple_request(cli, PQD_RQ_SET_OUTDIR, encode(" %S ", outdir), "", status);
    if (rc == 0) std::printf("output directory of %d queues set\n", status);
  });
  std::string msgln;
  auto* sm = app.add_subcommand("set-msgln", "set the message command line of every queue");
  sm->add_option("text", msgln, "message command line")->required();
  sm->callback([&] {
    rc = simple_request(cli, PQD_RQ_SET_MSGLN, encode(" %S ", msgln), "", status);
    if (rc == 0) std::printf("message line of %d queues set\n", status);
  });

  // Despoolers.
  std::string sq;
  auto* start = app.add_subcommand("start", "start a queue's despooler (waits until it has logged on)");
  start->add_option("queue", sq, "queue name")->required();
  start->callback([&] {
    rc = simple_request(cli, PQD_RQ_START_DSP, encode(" %S ", sq), sq, status);
    if (rc == 0) std::printf("despooler of %s started\n", sq.c_str());
  });
  std::string stq;
  bool after_job = false;
  int stlevel = 1;
  auto* stop = app.add_subcommand("stop", "stop a queue's despooler");
  stop->add_option("queue", stq, "queue name")->required();
  stop->add_flag("--after-job", after_job, "let it finish the job in hand first");
  stop->add_option("--level", stlevel, "strength 1..15 (a stop only acts above the current one)")
      ->check(CLI::Range(1, 15));
  stop->callback([&] {
    const int flags = (after_job ? kStopAfterJob : kStopDespooler) | stlevel;
    rc = simple_request(cli, PQD_RQ_STOP_DSP, encode(" %S %d ", stq, flags), stq, status);
    if (rc == 0) std::printf("despooler of %s told to stop\n", stq.c_str());
  });
  std::string kq;
  auto* kill = app.add_subcommand("kill", "terminate a queue's despooler (again: also drop its connection)");
  kill->add_option("queue", kq, "queue name")->required();
  kill->callback([&] { rc = cmd_kill(cli, kq); });
  std::string rq;
  auto* release = app.add_subcommand("release", "clear a queue's stop word and hand out the next job");
  release->add_option("queue", rq, "queue name")->required();
  release->callback([&] {
    rc = simple_request(cli, PQD_RQ_RELEASE, encode(" %S ", rq), rq, status);
    if (rc == 0) std::printf("queue %s released\n", rq.c_str());
  });
  std::string resq;
  std::string resv = "go";
  auto* resume = app.add_subcommand("resume", "resume a despooler held mid-job");
  resume->add_option("queue", resq, "queue name")->required();
  resume->add_option("--how", resv, "go (go on), finish (no more copies) or abort")
      ->check(CLI::IsMember({"go", "finish", "abort"}))
      ->capture_default_str();
  resume->callback([&] {
    const int v = resv == "finish" ? 3 : resv == "abort" ? 4 : 1;
    rc = simple_request(cli, PQD_RQ_DSP_RESUME, encode(" %S %d ", resq, v), resq, status);
    if (rc == 0) std::printf(status == 0 ? "nothing was held on %s\n" : "despooler of %s resumed\n", resq.c_str());
  });

  app.add_subcommand("shutdown", "stop the daemon (refused while other clients are connected)")
      ->callback([&] { rc = cmd_shutdown(cli); });

  std::string desc, example, pout;
  auto* plot = app.add_subcommand("plot", "write a generic plot file from a text description or an example");
  plot->add_option("description", desc, "description file ('-' or none: standard input)");
  plot->add_option("--example", example, "copy a sample plot file of the examples folder instead");
  plot->add_option("-o,--output", pout, "plot file to write")->required();
  plot->callback([&] { rc = cmd_plot(desc, example, pout); });

  std::string ps, png;
  int dpi = 72;
  auto* preview = app.add_subcommand("preview", "render PostScript output to PNG with Ghostscript");
  preview->add_option("file", ps, "PostScript file")->required();
  preview->add_option("-o,--output", png, "PNG file to write")->required();
  preview->add_option("--dpi", dpi, "resolution")->capture_default_str();
  preview->callback([&] { rc = cmd_preview(ps, png, dpi); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return rc;
}
