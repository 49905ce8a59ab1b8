// kordpqd: the plot queue daemon's process entry. Reads the command line
// (--help, --version, --port, --check), keeps it for the worker thread and
// runs the service host in the foreground.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "main/service_host.h"
#include "shar/plt_get_env.h"
#include "shar/pqread.h"
#include "shar/pqwrt.h"
#include "syss/cfi.h"
#include "syss/os_file.h"

namespace {

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: kordpqd [-s:TOKEN | --port PORT]\n"
    "       kordpqd --check [FILE]\n"
    "       kordpqd --help | --version\n"
    "\n"
    "The plot queue daemon: keeps the queues of KORD_PLOTQ_DIR and drives their\n"
    "despoolers. It runs in the foreground until SIGTERM or kordpq shutdown.\n"
    "\n"
    "  -s:TOKEN     listen on the port of a port token (or /etc/services name)\n"
    "  --port PORT  listen on TCP port PORT (1 to 65535)\n"
    "  --check      report every problem of the queue definitions (plot.queues\n"
    "               of KORD_PLOTQ_DIR, or FILE) and exit: 0 none, 1 some\n"
    "  --help       print this usage and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Without either, the port of service kvplot/tcp, else 2365. See kordpqd(8).\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "kordpqd: %s\nTry 'kordpqd --help'.\n", what.c_str());
  return kExitUsage;
}

// A port number 1..65535, or 0 when the text is none.
unsigned parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535 ? v : 0;
}

constexpr int kExitProblem = 1;

// kordpqd --check: reads the queue definitions as the daemon reads them at
// start-up and reports every problem as FILE:LINE: FIELD: what is wrong on
// standard error. Starts nothing and changes no file. Returns the exit status.
int check_definitions(const std::string& given) {
  std::string path = given, shown = given;
  if (path.empty()) {
    int st = 0;
    fm1900(st);
    pq_get_env();
    if (pqfile.qdir.empty()) {
      std::fprintf(stderr, "kordpqd: --check: KORD_PLOTQ_DIR is not set; name the file to check\n");
      return kExitProblem;
    }
    if (!pq_queue_path(PQ_QUEUES_FILE, path)) {
      std::fprintf(stderr, "kordpqd: --check: no path of plot.queues in %s\n", pqfile.qdir.c_str());
      return kExitProblem;
    }
    shown = PQ_QUEUES_FILE;
  }
  std::string text;
  if (const int e = OS_read_file(path, text); e != 0) {
    std::fprintf(stderr, "kordpqd: --check: cannot read %s: %s\n", path.c_str(), std::strerror(e));
    return kExitProblem;
  }
  PqQueuesText file;
  pq_parse_queues(text, file);
  for (const PqProblem& p : file.problems) std::fprintf(stderr, "%s\n", pq_problem_text(p, shown).c_str());
  std::size_t usable = 0;
  for (const PqRecord& r : file.records) usable += r.q.status == QI_OK ? 1 : 0;
  if (!file.problems.empty()) {
    std::fprintf(stderr, "kordpqd: %s: %zu %s, %zu of %zu %s usable\n", path.c_str(), file.problems.size(),
                 file.problems.size() == 1 ? "problem" : "problems", usable, file.records.size(),
                 file.records.size() == 1 ? "queue" : "queues");
    return kExitProblem;
  }
  std::printf("%s: %zu %s, no problems\n", path.c_str(), usable, usable == 1 ? "queue" : "queues");
  return 0;
}

// Reads the command line into the daemon's argument vector (--port becomes
// the switch -s: of its token). Returns -1 to start the daemon, else the
// status to exit with.
int read_command_line(int argc, char** argv, std::vector<std::string>& args) {
  args.assign(1, argc > 0 && argv[0] != nullptr ? argv[0] : "kordpqd");
  bool port_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kordpqd %s\n", KORDPQ_VERSION);
      return 0;
    }
    if (a == "--check") {
      if (i + 2 < argc) return usage_error("--check takes one file at most");
      if (i + 1 < argc && argv[i + 1][0] == '-') return usage_error("--check: give the file after it, alone");
      return check_definitions(i + 1 < argc ? argv[i + 1] : "");
    }
    std::string_view value;
    if (a == "--port") {
      if (i + 1 >= argc) return usage_error("--port needs a port number");
      value = argv[++i];
    } else if (a.starts_with("--port=")) {
      value = a.substr(7);
    } else if (a.size() > 3 && (a.starts_with("-s:") || a.starts_with("-S:"))) {
      if (port_given) return usage_error("give -s: or --port once");
      port_given = true;
      args.emplace_back(a);
      continue;
    } else {
      return usage_error("unknown argument '" + std::string(a) + "'");
    }
    const unsigned port = parse_port(value);
    if (port == 0) return usage_error("--port: '" + std::string(value) + "' is not a port number (1 to 65535)");
    if (port_given) return usage_error("give -s: or --port once");
    port_given = true;
    args.push_back("-s:" + plt_port_token(static_cast<std::uint16_t>(port)));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon's own argument vector lives as long as the process.
  static std::vector<std::string> args;
  static std::vector<char*> av;
  if (const int done = read_command_line(argc, argv, args); done >= 0) return done;
  for (std::string& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  service_host.argc = static_cast<int>(args.size());
  service_host.argv = av.data();
  const int status = SVC__service_main();
  std::fflush(nullptr);
  // The worker may still be anywhere inside the daemon: end the process
  // without running destructors under its feet.
  _exit(status);
}
