// Service shell of the daemon: the worker thread, the status reports sent to
// the service manager over its notification socket, the event log through
// syslog, and the service controls taken as signals by one thread.
#include "main/ntservices.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plot/pldaemon/pqd.h"
#include "syss/os_sys.h"
#include "syss/syslog.h"
#include "syss/sysinit.h"

NtsService nts;

namespace {

constexpr const char* kServiceName = "SimpleService";
// The worker tells the signal thread that it has ended with this signal.
constexpr int kWorkerEnded = SIGALRM;
// How long a stop waits for the worker to finish the event in hand (the wait
// hint of the stop report).
constexpr int kStopGraceMs = 3000;

void control_signals(sigset_t& set) {
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, kWorkerEnded}) sigaddset(&set, s);
}

// sd_notify: one datagram to the service manager's socket. True when sent or
// when no service manager listens.
bool notify(const std::string& message) {
  if (nts.notify_socket.empty()) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = nts.notify_socket;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&addr), len);
  const int err = errno;
  close(fd);
  errno = err;
  return n == static_cast<ssize_t>(message.size());
}

void signal_stop_event() {
  nts.stop_event = true;
}

// The worker thread: library start-up, then the daemon. PQD__main ends the
// process itself when start-up or the loop fails.
void worker_body() {
  (void)OS_alternate_signal_stack();  // a stack overflow here is logged too
  SYS_init_cmain(nts.argc, nts.argv);
  PQD__set_event_gate(&NTS__worker_gate);
  PQD__set_idle_hook(&NTS__worker_idle);
  PQD__main(pqd);
  NTS__worker_idle();  // the daemon is done with its state
  NTS__report_error(nullptr);
  pthread_kill(nts.service_thread, kWorkerEnded);
  // The service thread ends the process now; this thread stays out of its
  // way instead of tearing itself down at the same time.
  for (;;) pause();
}

void set_paused(bool on) {
  {
    std::lock_guard<std::mutex> lock(nts.gate_lock);
    nts.paused = on;
  }
  nts.gate.notify_all();
}

}  // namespace

const char* NTS__state_name(NtsState state) {
  switch (state) {
    case NtsState::start_pending: return "START_PENDING";
    case NtsState::running: return "RUNNING";
    case NtsState::paused: return "PAUSED";
    case NtsState::stop_pending: return "STOP_PENDING";
    case NtsState::stopped: return "STOPPED";
  }
  return "UNKNOWN";
}

bool NTS__report_status(NtsState state, int exit_code, int check_point, int wait_hint) {
  nts.state = state;
  nts.win32_exit_code = exit_code;
  nts.check_point = check_point;
  nts.wait_hint = wait_hint;
  std::string msg;
  if (state == NtsState::running) msg += "READY=1\n";
  if (state == NtsState::stop_pending) msg += "STOPPING=1\n";
  msg += "STATUS=";
  msg += NTS__state_name(state);
  if (state == NtsState::stopped && exit_code != 0) msg += "\nERRNO=" + std::to_string(exit_code);
  if (!notify(msg)) {
    NTS__report_error("SetServiceStatus");
    return false;
  }
  return true;
}

void NTS__report_error(const char* text) {
  nts.last_error = errno;
  char first[64];
  std::snprintf(first, sizeof first, "SimpleService error: %d", nts.last_error.load());
  openlog(kServiceName, LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s: %s", first, text ? text : "");
  closelog();
  signal_stop_event();
}

void NTS__worker_gate() {
  std::unique_lock<std::mutex> lock(nts.gate_lock);
  nts.busy = false;
  nts.gate.notify_all();
  nts.gate.wait(lock, [] { return !nts.paused; });
  nts.busy = true;
}

void NTS__worker_idle() {
  {
    std::lock_guard<std::mutex> lock(nts.gate_lock);
    nts.busy = false;
  }
  nts.gate.notify_all();
}

bool NTS__hold_worker(int wait_ms) {
  std::unique_lock<std::mutex> lock(nts.gate_lock);
  nts.paused = true;
  return nts.gate.wait_for(lock, std::chrono::milliseconds(wait_ms), [] { return !nts.busy; });
}

void NTS__control_handler(int signal) {
  switch (signal) {
    case SIGTERM:
    case SIGINT:
      NTS__report_status(NtsState::stop_pending, 0, 1, 3000);
      signal_stop_event();
      break;
    case SIGUSR1:
      if (nts.state == NtsState::running) {
        set_paused(true);
        NTS__report_status(NtsState::paused, 0, 0, 0);
      } else {
        NTS__report_status(nts.state, 0, 0, 0);
      }
      break;
    case SIGUSR2:
      if (nts.state == NtsState::paused) {
        set_paused(false);
        NTS__report_status(NtsState::running, 0, 0, 0);
      } else {
        NTS__report_status(nts.state, 0, 0, 0);
      }
      break;
    case kWorkerEnded:
      break;  // the stop event was signalled by the worker
    default:  // SIGHUP: interrogate
      NTS__report_status(nts.state, 0, 0, 0);
      break;
  }
}

int NTS__service_main() {
  nts.service_thread = pthread_self();
  if (const char* s = std::getenv("NOTIFY_SOCKET")) nts.notify_socket = s;
  nts.status_handle = true;

  // The control signals belong to this thread: blocked here before the
  // worker starts, so the worker inherits the mask and never takes them.
  sigset_t set;
  control_signals(set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  bool started = false;
  if (NTS__report_status(NtsState::start_pending, 0, 1, 3000) && !nts.stop_event &&
      NTS__report_status(NtsState::start_pending, 0, 2, 3000) && !nts.stop_event) {
    try {
      // Never joined: a stop ends the process with the worker wherever it is.
      nts.worker = std::thread(worker_body);
      nts.worker.detach();
      started = true;
    } catch (const std::system_error&) {
      NTS__report_error("CreateThread failed.");
    }
  }
  if (started && NTS__report_status(NtsState::running, 0, 0, 0)) {
    while (!nts.stop_event) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      NTS__control_handler(sig);
    }
  }
  // Stopping never resumes a paused worker and does not wait for it to end.
  // It does give the event in hand a moment to finish, so that a stop never
  // leaves plot.queues or a job file half written; then, with the worker
  // held outside any event, the despoolers it started are ended (else they
  // linger on their devices and race the despoolers of a restarted daemon).
  if (started) {
    if (NTS__hold_worker(kStopGraceMs))
      PQD__end_despoolers(pqd);
    else
      lprintf("Stopping while the daemon is still busy: its despoolers are left to end by themselves\n");
  }
  if (nts.status_handle) NTS__report_status(NtsState::stopped, nts.last_error.load(), 0, 0);
  ERROR_exit_module();
  return 0;
}
