// Service host of the daemon under systemd: the worker thread that runs the
// daemon, state reports over the notification socket, errors to syslog, and
// stop, pause, continue and status query taken as signals.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// States of the service; their STATUS= words keep the names the unit
// and its tests know.
enum class ServiceState { starting, running, paused, stopping, stopped };

// State of the service host; one instance, never freed.
struct ServiceHost {
  int argc = 0;                     // the process's own argument count; 0 at start
  char** argv = nullptr;            // and vector, kept for the worker; none at start
  bool status_handle = false;       // reports go to the service manager; false
  ServiceState state = ServiceState::starting;  // current state
  int exit_code = 0;          // exit code of the final report; 0
  std::atomic<bool> stop_event{false};  // the stop event is signalled; false
  std::thread worker;               // the thread that runs the daemon
  std::thread::native_handle_type service_thread{};  // thread that takes the signals
  std::atomic<int> last_error{0};   // last OS error seen by the error reporter; 0
  std::mutex gate_lock;             // guards paused and busy (service thread and worker)
  std::condition_variable gate;     // wakes the worker at continue
  bool paused = false;              // the worker is held before its next event; false
  bool busy = true;                 // the worker is handling an event (or starting); true
  std::string notify_socket;        // NOTIFY_SOCKET, empty when not run by the service manager
};
extern ServiceHost service_host;

// Name of a state as sent in "STATUS=".
const char* SVC__state_name(ServiceState state);
// Report a state; true when the report was accepted. A report that cannot be
// sent is an error that stops the service ("sd_notify").
bool SVC__report_status(ServiceState state, int exit_code);
// Record an error event "kordpqd service error: %d" with the last OS error and
// text (may be nullptr), then signal the stop event.
void SVC__report_error(const char* text);
// Act on one control signal (SIGTERM/SIGINT stop, SIGUSR1 pause, SIGUSR2
// continue, SIGHUP status query, SIGALRM the worker has ended).
void SVC__control_handler(int signal);
// Hold the worker while the service is paused (the daemon's event gate).
void SVC__worker_gate();
// The worker waits for its next event: it is not handling one.
void SVC__worker_idle();
// At stop: hold the worker at its gate and wait up to wait_ms for it to finish
// the event it is handling. True when it is held outside any event.
bool SVC__hold_worker(int wait_ms);
// The service: reports, the worker thread, the signal loop until the stop
// event. Returns the process exit status.
int SVC__service_main();
