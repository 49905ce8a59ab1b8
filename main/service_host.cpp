// Service host of the daemon under systemd: the worker thread, the state
// reports sent over the notification socket (sd_notify), errors to syslog,
// and the controls taken as signals by one thread.
#include "main/service_host.h"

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

ServiceHost service_host;

namespace {

constexpr const char* kServiceName = "kordpqd";
// The worker tells the signal thread that it has ended with this signal.
constexpr int kWorkerEnded = SIGALRM;
// How long a stop waits for the worker to finish the event in hand .
constexpr int kStopGraceMs = 3000;

void control_signals(sigset_t& set) {
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, kWorkerEnded}) sigaddset(&set, s);
}

// sd_notify: one datagram to the service manager's socket. True when sent or
// when no service manager listens.
bool notify(const std::string& message) {
  if (service_host.notify_socket.empty()) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = service_host.notify_socket;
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
  service_host.stop_event = true;
}

// The worker thread: library start-up, then the daemon. PQD__main ends the
// process itself when start-up or the loop fails.
void worker_body() {
  (void)OS_alternate_signal_stack();  // a stack overflow here is logged too
  SYS_init_cmain(service_host.argc, service_host.argv);
  PQD__set_event_gate(&SVC__worker_gate);
  PQD__set_idle_hook(&SVC__worker_idle);
  PQD__main(pqd);
  SVC__worker_idle();  // the daemon is done with its state
  SVC__report_error(nullptr);
  pthread_kill(service_host.service_thread, kWorkerEnded);
  // The service thread ends the process now; this thread stays out of its
  // way instead of tearing itself down at the same time.
  for (;;) pause();
}

void set_paused(bool on) {
  {
    std::lock_guard<std::mutex> lock(service_host.gate_lock);
    service_host.paused = on;
  }
  service_host.gate.notify_all();
}

}  // namespace

const char* SVC__state_name(ServiceState state) {
  switch (state) {
    case ServiceState::starting: return "START_PENDING";
    case ServiceState::running: return "RUNNING";
    case ServiceState::paused: return "PAUSED";
    case ServiceState::stopping: return "STOP_PENDING";
    case ServiceState::stopped: return "STOPPED";
  }
  return "UNKNOWN";
}

bool SVC__report_status(ServiceState state, int exit_code) {
  service_host.state = state;
  service_host.exit_code = exit_code;
  std::string msg;
  if (state == ServiceState::running) msg += "READY=1\n";
  if (state == ServiceState::stopping) msg += "STOPPING=1\n";
  msg += "STATUS=";
  msg += SVC__state_name(state);
  if (state == ServiceState::stopped && exit_code != 0) msg += "\nERRNO=" + std::to_string(exit_code);
  if (!notify(msg)) {
    SVC__report_error("sd_notify");
    return false;
  }
  return true;
}

void SVC__report_error(const char* text) {
  service_host.last_error = errno;
  char first[64];
  std::snprintf(first, sizeof first, "kordpqd service error: %d", service_host.last_error.load());
  openlog(kServiceName, LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s: %s", first, text ? text : "");
  closelog();
  signal_stop_event();
}

void SVC__worker_gate() {
  std::unique_lock<std::mutex> lock(service_host.gate_lock);
  service_host.busy = false;
  service_host.gate.notify_all();
  service_host.gate.wait(lock, [] { return !service_host.paused; });
  service_host.busy = true;
}

void SVC__worker_idle() {
  {
    std::lock_guard<std::mutex> lock(service_host.gate_lock);
    service_host.busy = false;
  }
  service_host.gate.notify_all();
}

bool SVC__hold_worker(int wait_ms) {
  std::unique_lock<std::mutex> lock(service_host.gate_lock);
  service_host.paused = true;
  return service_host.gate.wait_for(lock, std::chrono::milliseconds(wait_ms), [] { return !service_host.busy; });
}

void SVC__control_handler(int signal) {
  switch (signal) {
    case SIGTERM:
    case SIGINT:
      SVC__report_status(ServiceState::stopping, 0);
      signal_stop_event();
      break;
    case SIGUSR1:
      if (service_host.state == ServiceState::running) {
        set_paused(true);
        SVC__report_status(ServiceState::paused, 0);
      } else {
        SVC__report_status(service_host.state, 0);
      }
      break;
    case SIGUSR2:
      if (service_host.state == ServiceState::paused) {
        set_paused(false);
        SVC__report_status(ServiceState::running, 0);
      } else {
        SVC__report_status(service_host.state, 0);
      }
      break;
    case kWorkerEnded:
      break;  // the stop event was signalled by the worker
    default:  // SIGHUP: report the state again
      SVC__report_status(service_host.state, 0);
      break;
  }
}

int SVC__service_main() {
  service_host.service_thread = pthread_self();
  if (const char* s = std::getenv("NOTIFY_SOCKET")) service_host.notify_socket = s;
  service_host.status_handle = true;

  // The control signals belong to this thread: blocked here before the
  // worker starts, so the worker inherits the mask and never takes them.
  sigset_t set;
  control_signals(set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  bool started = false;
  if (SVC__report_status(ServiceState::starting, 0) && !service_host.stop_event) {
    try {
      // Never joined: a stop ends the process with the worker wherever it is.
      service_host.worker = std::thread(worker_body);
      service_host.worker.detach();
      started = true;
    } catch (const std::system_error&) {
      SVC__report_error("the worker thread cannot be started");
    }
  }
  if (started && SVC__report_status(ServiceState::running, 0)) {
    while (!service_host.stop_event) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      SVC__control_handler(sig);
    }
  }
  // Stopping never resumes a paused worker and does not wait for it to end.
  // It does give the event in hand a moment to finish, so that a stop never
  // leaves plot.queues or a job file half written; then, with the worker
  // held outside any event, the despoolers it started are ended (else they
  // linger on their devices and race the despoolers of a restarted daemon).
  if (started) {
    if (SVC__hold_worker(kStopGraceMs))
      PQD__end_despoolers(pqd);
    else
      lprintf("Stopping while the daemon is still busy: its despoolers are left to end by themselves\n");
  }
  if (service_host.status_handle) SVC__report_status(ServiceState::stopped, service_host.last_error.load());
  ERROR_exit_module();
  return 0;
}
