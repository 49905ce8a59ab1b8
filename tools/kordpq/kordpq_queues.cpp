// kordpq's queue and despooler commands: define, change and remove queues,
// filters, holds, the settings of every queue, start, stop, kill, release
// and resume despoolers, and stop the daemon.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "shar/pqread.h"
#include "shar/pq_protocol.h"
#include "tools/kordpq/kordpq_cli.h"

namespace kordpq {
namespace {

using kpq::field;

// Queue fields as NAME=VALUE, the way plot.queues writes them.
int apply_fields(QinfoRecord& q, const std::vector<std::string>& settings) {
  for (const std::string& s : settings) {
    if (s.find('=') == std::string::npos) return fail("'" + s + "' is not FIELD=VALUE");
    std::string name, problem;
    if (pq_parse_field(s, q, name, problem) != QI_OK) return fail(name + ": " + problem + " (in '" + s + "')");
    q.status = 0;
  }
  return 0;
}

// Opens an operator session, runs one request on it and, when it succeeded,
// lets report print the outcome.
template <class Request, class Report>
int run_then(Cli& cli, Request request, Report report) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  if (request(s) < 0) return fail(s.error());
  report(s);
  return 0;
}

// run_then, printing the line done.
template <class Request>
int run(Cli& cli, Request request, const std::string& done) {
  return run_then(cli, request, [&](const kpq::Session&) { std::printf("%s\n", done.c_str()); });
}

// Whether one of the FIELD=VALUE settings names the field (in any case).
bool gives(const std::vector<std::string>& settings, std::string_view name) {
  return std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
    const std::string_view n = std::string_view(s).substr(0, s.find('='));
    return n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
}

// A new queue: the definition is completed and checked here as the daemon
// would read it back from plot.queues, so what the daemon would drop at its
// next start is refused now, with the field named.
int cmd_add_queue(Cli& cli, const std::vector<std::string>& settings) {
  QinfoRecord q = qinfo_defaults();
  if (const int rc = apply_fields(q, settings); rc != 0) return rc;
  const std::string name = field(q.plrid);
  auto refuse = [&](const std::string& field_name, const std::string& what) {
    return fail("queue " + (name.empty() ? std::string("not added") : name + " not added") + ": " + field_name +
                ": " + what);
  };
  // Usable defaults where plot.queues has none: drawings at true size.
  if (!gives(settings, "stpsz")) q.stpsz = 1440;
  if (q.stpsz <= 0) return refuse("stpsz", "must be above 0 (1440 draws at true size; 0 gives empty pages)");
  const std::string dsp = field(q.dspnm);
  if (dsp.find('/') != std::string::npos || dsp.find("..") != std::string::npos)
    return refuse("dspnm", "a program name of the despooler folder, without '/' or '..'");
  // The daemon numbers the queue itself.
  if (field(q.integrity_id).empty()) qi_set(q.integrity_id, "0000");
  std::string bad_field, problem;
  if (pq_complete(q, bad_field, problem) != QI_OK) return refuse(bad_field, problem);

  kpq::Session s(cli.opt);
  if (!open_operator(s)) return kExitFailed;
  std::vector<kpq::QueueInfo> queues;
  if (s.all_queues(queues) < 0) return fail(s.error());
  for (const auto& e : queues)
    if (pq_same_name(field(e.def.plrid), name)) return refuse("plrid", "a queue of this name exists");
  if (s.add_queue(q) < 0) {
    // Refused, or taken but not on disk: the running daemon serves it and
    // saves it again after its next request, but a stop before then loses it.
    if (s.status() == PQ_STATUS_NOT_SAVED)
      return fail("queue " + name + " not saved: the daemon could not write plot.queues (see its log); "
                  "it is lost if the daemon stops before a later change is saved");
    return fail(s.error());
  }
  // The daemon answers success even for a definition it dropped: it must be
  // there now.
  kpq::QueueInfo added;
  if (s.queue_info(name, added) < 0) return fail("the daemon did not keep the definition of " + name);
  std::printf("queue %s added as number %d\n", name.c_str(), qinfo_queue_number(added.def));
  return 0;
}

int cmd_modify_queue(Cli& cli, const std::string& name, const std::vector<std::string>& settings) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  kpq::QueueInfo q;
  if (s.queue_info(s.queue_name(name), q) < 0) return fail(s.error());
  if (const int rc = apply_fields(q.def, settings); rc != 0) return rc;
  if (s.modify_queue(field(q.def.plrid), q.def) < 0) return fail(s.error());
  std::printf("queue %s modified\n", name.c_str());
  return 0;
}

int cmd_kill(Cli& cli, const std::string& name) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  kpq::QueueInfo q;
  if (s.queue_info(s.queue_name(name), q) < 0) return fail(s.error());
  // A kill acts only when it is stronger than the stop word in force: the
  // first one terminates the process, a repeated one (next level) also
  // drops the connection.
  const int cur = q.stat.w[QU_STOP];
  const int level = stop_kind(cur) == STOP_KIND_KILL ? std::min(stop_level(cur) + 1, STOP_LEVEL_MAX) : 1;
  if (s.stop_despooler(field(q.def.plrid), STOP_KIND_KILL | level) < 0) return fail(s.error());
  std::printf("despooler of %s killed\n", name.c_str());
  return 0;
}

int cmd_shutdown(Cli& cli) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  if (s.shutdown() < 0) return fail(s.error());
  const int others = s.status();
  if (others > 0) return fail("the daemon has " + std::to_string(others - 1) + " other connections; not stopped");
  s.drop();
  std::printf("daemon stopping\n");
  return 0;
}

struct FilterArgs {
  std::string queue, name, job;
  int media = 0, priority = 0;
};

struct StopArgs {
  std::string queue;
  bool after_job = false;
  int level = 1;
};

struct ResumeArgs {
  std::string queue;
  std::string how = "go";
};

}  // namespace

void add_queue_commands(CLI::App& app, Cli& cli) {
  // Queue definitions: FIELD=VALUE words as plot.queues has them.
  auto& aq_fields = cli.keep<std::vector<std::string>>();
  auto* addq = app.add_subcommand("add-queue", "define a new queue (FIELD=VALUE words, plrid=NAME first)");
  addq->add_option("fields", aq_fields, "FIELD=VALUE settings, as in plot.queues")->required();
  addq->callback([&cli, &aq_fields] { cli.rc = cmd_add_queue(cli, aq_fields); });

  auto& mqn = cli.keep<std::string>();
  auto& mq_fields = cli.keep<std::vector<std::string>>();
  auto* modq = app.add_subcommand("modify-queue", "change a queue's definition (FIELD=VALUE words)");
  modq->add_option("queue", mqn, "queue name")->required();
  modq->add_option("fields", mq_fields, "FIELD=VALUE settings")->required();
  modq->callback([&cli, &mqn, &mq_fields] { cli.rc = cmd_modify_queue(cli, mqn, mq_fields); });

  auto& delqn = cli.keep<std::string>();
  auto* delq = app.add_subcommand("delete-queue", "remove a queue (it must have no jobs and no despooler)");
  delq->add_option("queue", delqn, "queue name")->required();
  delq->callback([&cli, &delqn] {
    cli.rc = run(cli, [&](kpq::Session& s) { return s.delete_queue(s.queue_name(delqn)); }, "queue " + delqn + " deleted");
  });

  auto& fa = cli.keep<FilterArgs>();
  auto* filt = app.add_subcommand("filter", "set the job filter of a queue (empty values clear it)");
  filt->add_option("queue", fa.queue, "queue name")->required();
  filt->add_option("--name", fa.name, "hand out only jobs of this name");
  filt->add_option("--job", fa.job, "hand out only this job number");
  filt->add_option("--media", fa.media, "hand out only jobs of this media");
  filt->add_option("--priority", fa.priority, "hand out only jobs of at least this priority");
  filt->callback([&cli, &fa] {
    cli.rc = run(cli, [&](kpq::Session& s) { return s.set_filter(s.queue_name(fa.queue), fa.name, fa.job, fa.media, fa.priority); },
                 "filter of " + fa.queue + " set");
  });

  auto& hq = cli.keep<std::string>();
  auto& hoff = cli.keep<bool>();
  auto* hold = app.add_subcommand("hold", "hold a queue (or --off to clear the hold)");
  hold->add_option("queue", hq, "queue name")->required();
  hold->add_flag("--off", hoff, "clear the hold");
  hold->callback([&cli, &hq, &hoff] {
    cli.rc = run(cli, [&](kpq::Session& s) { return s.hold_queue(s.queue_name(hq), !hoff); },
                 "queue " + hq + (hoff ? " no longer held" : " held"));
  });

  // Settings of every queue; the reply counts the queues set.
  auto& outdir = cli.keep<std::string>();
  auto* so = app.add_subcommand("set-outdir", "set the output directory of every queue");
  so->add_option("dir", outdir, "output directory")->required();
  so->callback([&cli, &outdir] {
    cli.rc = run_then(cli, [&](kpq::Session& s) { return s.set_outdir(outdir); },
                      [](const kpq::Session& s) { std::printf("output directory of %d queues set\n", s.status()); });
  });
  auto& msgln = cli.keep<std::string>();
  auto* sm = app.add_subcommand("set-msgln", "set the message command line of every queue");
  sm->add_option("text", msgln, "message command line")->required();
  sm->callback([&cli, &msgln] {
    cli.rc = run_then(cli, [&](kpq::Session& s) { return s.set_msgln(msgln); },
                      [](const kpq::Session& s) { std::printf("message line of %d queues set\n", s.status()); });
  });

  // Despoolers.
  auto& sq = cli.keep<std::string>();
  auto* start = app.add_subcommand("start", "start a queue's despooler (waits until it has logged on)");
  start->add_option("queue", sq, "queue name")->required();
  start->callback([&cli, &sq] {
    cli.rc = run(cli, [&](kpq::Session& s) { return s.start_despooler(s.queue_name(sq)); }, "despooler of " + sq + " started");
  });
  auto& st = cli.keep<StopArgs>();
  auto* stop = app.add_subcommand("stop", "stop a queue's despooler");
  stop->add_option("queue", st.queue, "queue name")->required();
  stop->add_flag("--after-job", st.after_job, "let it finish the job in hand first");
  stop->add_option("--level", st.level, "strength 1..15 (a stop only acts above the current one)")
      ->check(CLI::Range(1, STOP_LEVEL_MAX));
  stop->callback([&cli, &st] {
    const int word = (st.after_job ? STOP_KIND_AFTER_JOB : STOP_KIND_STOP) | st.level;
    cli.rc = run(cli, [&](kpq::Session& s) { return s.stop_despooler(s.queue_name(st.queue), word); },
                 "despooler of " + st.queue + " told to stop");
  });
  auto& kq = cli.keep<std::string>();
  auto* kill = app.add_subcommand("kill", "terminate a queue's despooler (again: also drop its connection)");
  kill->add_option("queue", kq, "queue name")->required();
  kill->callback([&cli, &kq] { cli.rc = cmd_kill(cli, kq); });
  auto& rq = cli.keep<std::string>();
  auto* release = app.add_subcommand("release", "clear a queue's hold and stop word and hand out the next job");
  release->add_option("queue", rq, "queue name")->required();
  release->callback([&cli, &rq] {
    cli.rc = run(cli, [&](kpq::Session& s) { return s.release(s.queue_name(rq)); }, "queue " + rq + " released");
  });
  auto& ra = cli.keep<ResumeArgs>();
  auto* resume = app.add_subcommand("resume", "resume a despooler held mid-job");
  resume->add_option("queue", ra.queue, "queue name")->required();
  resume->add_option("--how", ra.how, "go (go on), finish (no more copies) or abort")
      ->check(CLI::IsMember({"go", "finish", "abort"}))
      ->capture_default_str();
  resume->callback([&cli, &ra] {
    const int how = ra.how == "finish" ? PQ_PHASE_FINISH : ra.how == "abort" ? PQ_PHASE_ABORT : PQ_PHASE_GO_ON;
    cli.rc = run_then(cli, [&](kpq::Session& s) { return s.resume(s.queue_name(ra.queue), how); }, [&](const kpq::Session& s) {
      std::printf(s.status() == 0 ? "nothing was held on %s\n" : "despooler of %s resumed\n", ra.queue.c_str());
    });
  });

  app.add_subcommand("shutdown", "stop the daemon (refused while other clients are connected)")
      ->callback([&cli] { cli.rc = cmd_shutdown(cli); });
}

}  // namespace kordpq
