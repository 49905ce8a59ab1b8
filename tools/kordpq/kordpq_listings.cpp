// kordpq's listings: queues, one queue's definition, jobs, connections.
#include <string>
#include <vector>

#include "tools/kordpq/kordpq_cli.h"
#include "tools/kordpq/kordpq_output.h"

namespace kordpq {
namespace {

int cmd_queues(Cli& cli) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  std::vector<kpq::QueueInfo> infos;
  if (s.all_queues(infos) < 0) return fail(s.error());
  // The jobs give the count, the jobs waiting and the job in hand.
  std::vector<kpq::QueueStatus> list;
  for (const kpq::QueueInfo& info : infos) {
    list.push_back(kpq::queue_status(info));
    // A failure for one queue ends the command before anything is printed, so the output is either
    // the full list or none. list.back() is the status pushed just above.
    if (kpq::fetch_jobs(s, list.back()) < 0) return fail(s.error());
  }
  print_queues(list, cli.json);
  return 0;
}

int cmd_queue(Cli& cli, const std::string& name) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  kpq::QueueInfo q;
  if (s.queue_info(s.queue_name(name), q) < 0) return fail(s.error());
  print_queue(q, cli.json);
  return 0;
}

int cmd_jobs(Cli& cli, const std::string& queue) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  std::vector<kpq::QueueInfo> queues;
  // Both branches fill queues, so a single queue and the full set go through the same steps below.
  if (queue.empty()) {
    if (s.all_queues(queues) < 0) return fail(s.error());
  } else {
    kpq::QueueInfo q;
    if (s.queue_info(s.queue_name(queue), q) < 0) return fail(s.error());
    queues.push_back(q);
  }
  std::vector<kpq::JobEntry> jobs;
  // jobs is collected over all the queues, so this needs queue_jobs to append to the vector rather
  // than replace it.
  for (auto& q : queues)
    if (s.queue_jobs(q, jobs) < 0) return fail(s.error());
  // Owner and reason take a separate lookup per job. A failed lookup does not end the listing:
  // print_jobs shows "-" for an empty owner and leaves out an empty reason.
  for (auto& j : jobs) (void)s.job_owner(j.queue, kpq::field(j.e.number), j.owner, j.reason);
  print_jobs(jobs, cli.json);
  return 0;
}

int cmd_history(Cli& cli, const std::string& queue, int lines) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  std::vector<kpq::HistoryEntry> list;
  // An empty name stands for every queue and is passed on as it is; queue_name is applied just to
  // a name that was given.
  if (kpq::fetch_history(s, queue.empty() ? queue : s.queue_name(queue), lines, list) < 0) return fail(s.error());
  print_history(list, cli.json);
  return 0;
}

int cmd_connections(Cli& cli) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  std::vector<kpq::ConnEntry> list;
  if (s.connections(list) < 0) return fail(s.error());
  print_connections(list, cli.json);
  return 0;
}

}  // namespace

void add_listing_commands(CLI::App& app, Cli& cli) {
  app.add_subcommand("queues", "list the queues")->callback([&cli] { cli.rc = cmd_queues(cli); });

  // Kept in cli because the callback uses it during app.parse, after this function has returned.
  auto& qname = cli.keep<std::string>();
  auto* queue = app.add_subcommand("queue", "show a queue's whole definition");
  queue->add_option("name", qname, "queue name")->required();
  queue->callback([&cli, &qname] { cli.rc = cmd_queue(cli, qname); });

  auto& jq = cli.keep<std::string>();
  auto* jobs = app.add_subcommand("jobs", "list the jobs of one or every queue");
  jobs->add_option("queue", jq, "queue name");
  jobs->callback([&cli, &jq] { cli.rc = cmd_jobs(cli, jq); });

  auto& hq = cli.keep<std::string>();
  auto& hn = cli.keep<int>();
  // Set before parsing, so it stays 20 unless -n overwrites it. The help text below states the
  // same number and has to change with it.
  hn = 20;
  auto* history = app.add_subcommand("history", "finished, failed and deleted jobs, newest last");
  history->add_option("queue", hq, "queue name (default: every queue)");
  history->add_option("-n,--lines", hn, "how many of the last lines, 0 for all kept (default 20)")
      ->check(CLI::Range(0, 1000000));
  history->callback([&cli, &hq, &hn] { cli.rc = cmd_history(cli, hq, hn); });

  app.add_subcommand("connections", "list the daemon's connections")->callback([&cli] {
    cli.rc = cmd_connections(cli);
  });
}

}  // namespace kordpq
