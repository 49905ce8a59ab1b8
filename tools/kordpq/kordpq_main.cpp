// kordpq: the operator tool. Submits plot files, lists queues, jobs and
// connections, changes jobs and queues, drives despoolers, and writes and
// previews plot files; each subcommand is a thin layer over one or a few
// requests of the queue protocol. This file holds the global options and
// registers the subcommands of the other kordpq_*.cpp files.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "tools/kordpq/kordpq_cli.h"
#include "tools/kordpq/kpq_serve.h"

namespace kordpq {

int fail(const std::string& what) {
  std::cerr << "kordpq: " << what << "\n";
  return 1;
}

bool open_operator(kpq::Session& s) {
  if (s.open(PQI_KIND_OPERATOR) == 0) return true;
  (void)fail(s.error());
  return false;
}

}  // namespace kordpq

namespace {

extern "C" void on_alarm(int) {
  static const char msg[] = "kordpq: no answer from the queue daemon in time (see --timeout)\n";
  (void)!write(2, msg, sizeof msg - 1);
  _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);

  CLI::App app{"kordpq: operator tool of the plot queue daemon"};
  app.require_subcommand(1);
  // --node, --timeout and --json may also follow the subcommand.
  app.fallthrough();
  kordpq::Cli cli;
  app.add_option("--node", cli.opt.node, "daemon host, or token@host (default: KORD_PLOT_NODE, else this host)");
  app.add_option("--timeout", cli.opt.timeout, "seconds to wait for one answer of the daemon (0: no limit)")
      ->capture_default_str();
  app.add_flag("--json", cli.json, "machine-readable output of the listings");

  kordpq::add_submit_command(app, cli);
  kordpq::add_listing_commands(app, cli);
  kordpq::add_job_commands(app, cli);
  kordpq::add_queue_commands(app, cli);
  kordpq::add_plotfile_commands(app, cli);
  kordpq::add_hpgl_commands(app, cli);
  kpq::add_serve_command(app, cli.opt, cli.rc);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return cli.rc;
}
