// OS layer for the runtime library's core: user and host names, uname, the
// file time (100 ns units since 1601), the temporary directory, the process
// environment, sleeping, signals and the floating-point environment.
#pragma once

#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The value of a process environment variable, or nullptr.
[[nodiscard]] const char* OS_getenv(const char* name);

// The login name of the effective user from the password database (falls
// back to $LOGNAME, then $USER). Returns 0, or -1 when none is known.
[[nodiscard]] int OS_user_name(std::string& name);

// The host name (gethostname). Returns 0, or -1.
[[nodiscard]] int OS_host_name(std::string& name);

// uname(2) fields. Returns 0, or -1 (fields empty).
struct OsUname {
  std::string sysname;   // "Linux"
  std::string nodename;  // host name
  std::string release;   // kernel release ("6.1.0-18-amd64")
  std::string version;   // kernel build text
  std::string machine;   // "x86_64"
};
[[nodiscard]] int OS_uname(OsUname& u);

// The current time as a file time: 100-nanosecond units since 1 January 1601
// UTC. Returns 0, or -1 when the clock cannot be read (time then 0).
[[nodiscard]] int OS_file_time(std::uint64_t& time);

// The local date and time in the C library's 24-character form followed by
// its line end ("Mon Dec 21 09:28:43 2026\n"); "unknown time\n" when the clock
// or the time zone cannot be read.
[[nodiscard]] std::string OS_ctime_text();

// The number of this process (getpid).
[[nodiscard]] int OS_process_id();

// The system's temporary directory: $TMPDIR when set and not empty, else
// "/tmp"; without a trailing '/'.
[[nodiscard]] std::string OS_temp_directory();

// Sleeps for the given milliseconds, resumed after signals. Negative: no sleep.
void OS_sleep_ms(std::int64_t ms);

// The process's own argument texts (from /proc/self/cmdline). Returns 0, or
// the errno of the failure (args empty).
[[nodiscard]] int OS_own_arguments(std::vector<std::string>& args);

// Signals.
using OsSignalAction = void (*)(int signal, siginfo_t* info, void* context);
// Installs action for signal (SA_SIGINFO, SA_ONSTACK, SA_RESTART). 0 or errno.
[[nodiscard]] int OS_set_signal_action(int signal, OsSignalAction action);
// Restores the default disposition. 0 or errno.
[[nodiscard]] int OS_default_signal(int signal);
// Ignores the signal. 0 or errno.
[[nodiscard]] int OS_ignore_signal(int signal);
// Gives the calling thread an alternate signal stack, so a stack overflow can
// still be reported. 0 or errno.
[[nodiscard]] int OS_alternate_signal_stack();
// Blocks, in the calling thread, the given signals (threads created afterwards
// inherit the mask): the daemon's service layer blocks its stop and control
// signals before it starts its worker thread, then takes them with
// OS_wait_signal. 0 or errno.
[[nodiscard]] int OS_block_signals(std::span<const int> signals);
[[nodiscard]] int OS_unblock_signals(std::span<const int> signals);
// Waits for one of the given (blocked) signals, at most timeout_ms
// milliseconds (negative: no limit). Returns the signal number, 0 when the
// time ran out, or -1 on an error.
[[nodiscard]] int OS_wait_signal(std::span<const int> signals, std::int64_t timeout_ms);
// Sends a signal to this process (for example to wake a thread in
// OS_wait_signal). 0 or errno.
[[nodiscard]] int OS_signal_self(int signal);

// Floating-point environment.
// Clears every exception flag and disables every hardware trap.
void OS_fp_reset();
// The flags raised among FE_DIVBYZERO, FE_INVALID and FE_OVERFLOW.
[[nodiscard]] int OS_fp_raised();
// Clears the given flags.
void OS_fp_clear(int flags);
