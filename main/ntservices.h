// Service shell of the daemon: status reports to the service manager, the
// event log, and stop, pause, continue and interrogate taken as signals.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Service states, as the service manager knows them.
enum class NtsState { start_pending, running, paused, stop_pending, stopped };

// State of the service shell; one instance, never freed.
struct NtsService {
  int argc = 0;                     // the process's own argument count; 0 at start
  char** argv = nullptr;            // and vector, kept for the worker; none at start
  bool status_handle = false;       // registered with the service manager; false
  NtsState state = NtsState::start_pending;  // current state
  int win32_exit_code = 0;          // exit code of the final report; 0
  int check_point = 0;              // check point of the last report; 0
  int wait_hint = 0;                // wait hint (ms) of the last report; 0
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
extern NtsService nts;

// Name of a state as sent in "STATUS=".
const char* NTS__state_name(NtsState state);
// Report a state; true when the report was accepted. A report that cannot be
// sent is an error that stops the service ("SetServiceStatus").
bool NTS__report_status(NtsState state, int exit_code, int check_point, int wait_hint);
// Record an error event "SimpleService error: %d" with the last OS error and
// text (may be nullptr), then signal the stop event.
void NTS__report_error(const char* text);
// Act on one control signal (SIGTERM/SIGINT stop, SIGUSR1 pause, SIGUSR2
// continue, SIGHUP interrogate, SIGALRM the worker has ended).
void NTS__control_handler(int signal);
// Hold the worker while the service is paused (the daemon's event gate).
void NTS__worker_gate();
// The worker waits for its next event: it is not handling one.
void NTS__worker_idle();
// At stop: hold the worker at its gate and wait up to wait_ms for it to finish
// the event it is handling. True when it is held outside any event.
bool NTS__hold_worker(int wait_ms);
// The service: reports, the worker thread, the signal loop until the stop
// event. Returns the process exit status.
int NTS__service_main();
