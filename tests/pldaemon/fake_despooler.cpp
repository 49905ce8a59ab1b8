// A scripted despooler for the daemon's tests: started by kordpqd like the
// real one, it logs on as kind 3 through the client module and plays the
// script <KORD_PLOTQ_DIR>/fake_<u>.script, logging every answer it gets to
// <KORD_PLOTQ_DIR>/fake_<u>.log.
//
// Script lines:  logon    log on (done before the first other request anyway)
//                next P   report P copies and ask for the next job (request 8)
//                check    go-on check (request 7)
//                wait F   wait until the file F appears in the queue directory
//                serve    work like a despooler until told to end (answer 6)
//                ignore-term  survive SIGTERM (only a SIGKILL ends it then)
//                quit     end at once (before the log-on when it comes first)
//                logoff   log off and end;  die  end without logging off
// Without a script the despooler serves. A failed exchange ends it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shar/pqi.h"
#include "shar/pqi_d.h"
#include "shar/pqi_records.h"
#include "shar/pqt_pause.h"
#include "syss/args.h"

namespace {

std::string g_log;

void say(const std::string& line) {
  std::ofstream out(g_log, std::ios::app);
  out << line << '\n';
}

void short_pause(int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// Request 8; logs "next <answer>" and, with a job, its id, copies and path.
int next(int produced) {
  JobRequestRecord job{};
  int status = 0;
  pqd_ftn_request(produced, job, status);
  std::ostringstream s;
  s << "next " << status;
  if (status == 3 || status == 4) {
    s << " id=" << std::string(job.job_id, strnlen(job.job_id, sizeof job.job_id)) << " copies=" << job.copies
      << " name=" << std::string(job.job_name, strnlen(job.job_name, sizeof job.job_name))
      << " path=" << std::string(job.file_name, static_cast<std::size_t>(job.file_name_length));
  }
  say(s.str());
  return status;
}

bool wait_for(const std::string& file) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (access(file.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive a test run, whatever happens to the daemon.
  alarm(120);
  ARG_init_module(argc, argv);
  PQT_set_sleep_hook(&short_pause);
  const char* dir = std::getenv("KORD_PLOTQ_DIR");
  int st = 0;
  const char* u = ARG_get_switch("u", 1, st);
  const std::string qdir = dir ? dir : ".";
  const std::string number = u ? u : "x";
  g_log = qdir + "/fake_" + number + ".log";
  // The tests end every despooler they leave behind by these ids.
  { std::ofstream(qdir + "/fake_pids", std::ios::app) << getpid() << '\n'; }

  std::vector<std::string> lines;
  std::ifstream script(qdir + "/fake_" + number + ".script");
  for (std::string line; std::getline(script, line);) lines.push_back(line);
  if (lines.empty()) lines.push_back("serve");

  bool logged_on = false;
  auto logon = [&]() {
    char name[132] = {};
    int status = 0;
    pqd_login_despooler(name, status);
    say("logon " + std::to_string(status) + " " + std::string(name, strnlen(name, sizeof name)) + " pid=" +
        std::to_string(getpid()));
    logged_on = status == 0;
    return logged_on;
  };
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string cmd, arg;
    words >> cmd >> arg;
    if (cmd.empty() || cmd[0] == '#') continue;
    if (cmd == "wait") {
      if (!wait_for(qdir + "/" + arg)) {
        say("timeout " + arg);
        return 2;
      }
      continue;
    }
    if (cmd == "quit") {
      say("quit");
      return 0;
    }
    if (cmd == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
      continue;
    }
    if (!logged_on && !logon()) return 0;
    if (cmd == "logon") continue;
    if (cmd == "next") {
      if (next(std::atoi(arg.c_str())) < 0) return 0;
    } else if (cmd == "check") {
      say("check " + std::to_string(PQD_abck()));
    } else if (cmd == "serve") {
      int produced = 0;
      for (;;) {
        const int r = next(produced);
        if (r < 0) return 0;
        if (r == 6) break;
        produced = (r == 3 || r == 4) ? 1 : 0;
      }
    } else if (cmd == "die") {
      say("die");
      _exit(0);
    } else if (cmd == "logoff") {
      break;
    }
  }
  if (!logged_on) return 0;
  say("end");
  (void)xiPQI__Logout(0);
  return 0;
}
