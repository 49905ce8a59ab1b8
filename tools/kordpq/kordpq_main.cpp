// kordpq: the operator tool. Submits plot files, lists queues, jobs and
// connections, changes jobs and queues, drives despoolers, and writes and
// previews plot files; each subcommand is a thin layer over one or a few
// requests of the queue protocol. This file holds the global options and
// registers the subcommands of the other kordpq_*.cpp files.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <iostream>

#include "tools/kordpq/kordpq_cli.h"
#include "tools/kordpq/kpq_serve.h"

namespace kordpq {

int fail(const std::string& what) {
  std::cerr << "kordpq: " << what << "\n";
  return kExitFailed;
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
  _exit(kordpq::kExitTimeout);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);

  CLI::App app{"kordpq: operator tool of the plot queue daemon"};
  app.set_version_flag("--version", std::string("kordpq ") + KORDPQ_VERSION);
  app.require_subcommand(1);
  // --node, --timeout and --json may also follow the subcommand.
  app.fallthrough();
  app.footer(
      "Exit status: 0 done, 1 failed (the reason on standard error), 2 wrong command line, 3 no answer\n"
      "from the daemon within --timeout. The daemon listens on TCP port 2365 unless told otherwise.\n");
  kordpq::Cli cli;
  app.add_option("--node", cli.opt.node,
                 "daemon host, host:port, or token@host (default: KORD_PLOT_NODE, else this host)")
      ->check([](const std::string& node) -> std::string {
        const auto colon = node.rfind(':');
        if (node.find('@') != std::string::npos || colon == std::string::npos) return {};
        const std::string port = node.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
          return "'" + node + "': the port must be a number from 1 to 65535";
        return {};
      });
  app.add_option("--timeout", cli.opt.timeout, "seconds to wait for one answer of the daemon (0: no limit)")
      ->capture_default_str()
      ->check(CLI::Range(0, 86400));
  app.add_flag("--json", cli.json, "machine-readable output of the listings");

  kordpq::add_submit_command(app, cli);
  kordpq::add_listing_commands(app, cli);
  kordpq::add_job_commands(app, cli);
  kordpq::add_queue_commands(app, cli);
  kordpq::add_plotfile_commands(app, cli);
  kordpq::add_hpgl_commands(app, cli);
  kpq::add_serve_command(app, cli.opt, cli.rc);

  // A misspelt subcommand is named as such (CLI11 would only miss one).
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--node" || word == "--timeout") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    try {
      (void)app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
      std::cerr << "kordpq: unknown subcommand '" << word << "'\nkordpq: see 'kordpq --help'\n";
      return kordpq::kExitUsage;
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11's own messages, in the form of every other error of the program.
    std::cerr << "kordpq: " << e.what() << "\nkordpq: see 'kordpq --help' or 'kordpq SUBCOMMAND --help'\n";
    return kordpq::kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "kordpq: " << e.what() << "\n";
    return kordpq::kExitFailed;
  }
  return cli.rc;
}
