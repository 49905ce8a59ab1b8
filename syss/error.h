// Error reporting: notes and fatal errors in the system log, the decoder
// registry that maps status codes to texts, stack traces, trapped signals and
// the floating-point exception report.
#pragma once

#include <cstdarg>
#include <vector>

#include "syss/syslog.h"

// Codes with a meaning of their own.
inline constexpr int ERROR_INTERNAL = 65;    // "Internal error"
inline constexpr int ERROR_USER_ABORT = 66;  // "User abort"

// Code ranges that the library registers at start-up (each spans 5000 codes).
inline constexpr int ERROR_RANGE_SIZE = 5000;
inline constexpr int ERROR_BASE_CFI = 1020000;    // file interface: status -n is 1020000 + n
inline constexpr int ERROR_BASE_ENV = 1035000;    // environment
inline constexpr int ERROR_BASE_ERRNO = 1040000;  // C library error numbers
inline constexpr int ERROR_BASE_ARG = 1045000;    // command-line switches

// A decoder returns the text of a code of its range, or nullptr.
using ErrorDecoder = const char* (*)(int code, const void* data);
// The routine called first when a trapped signal arrives.
using ErrorSignalResetter = void (*)();
// The routine called second with the signal number: 0 ignores the signal,
// anything else makes it a fatal error.
using ErrorSignalHandler = int (*)(int signal);

// One (code, text) pair of a decoder table; a table ends with code 0.
struct ErrorCodeText {
  int code;           // the status code
  const char* text;   // its text
};

// One registered code range.
struct ErrorDecoderEntry {
  int base;              // first code of the range
  int count;             // number of codes
  ErrorDecoder decoder;  // asked for codes in [base, base + count)
  const void* data;      // passed to the decoder
};

// Process-wide state of error reporting (the log itself is syslog_state).
struct ErrorState {
  bool initialized = false;    // ERROR_init_module_no_log_file has run; false at start
  int errors = 0;              // errors recorded (raised, internal, collapses); 0
  int notes = 0;               // notes recorded; 0
  int internal_errors = 0;     // internal errors (code 65); 0
  bool traceback = false;      // stack traces after records; off at start
  int trace_level = 0;         // stack traces being written (nesting); 0
  int collapse_level = 0;      // collapses being reported (nesting); 0
  std::vector<ErrorDecoderEntry> decoders;  // registry, registration order; empty
  ErrorSignalResetter resetter = nullptr;   // called first on a signal; none
  ErrorSignalHandler handler = nullptr;     // called second on a signal; none
  bool in_fault_signal = false; // a fault signal is being reported (exit without
                                // running exit handlers that could deadlock); false
  int fpe_mode = 2;            // KORD_CONTINUE_ON_FPE report mode 1..4; 2 at start
  bool fpe_mode_read = false;  // the mode was read from the process environment; false
  int fpe_count = 0;           // exceptions counted for mode 2 (stops at 200); 0
};
extern ErrorState error_state;

// First call: counters to 0, traceback switch from TRACEBACK ("ON"/"on",
// "OFF"/"off"), handlers for the fault signals SIGILL, SIGSEGV, SIGABRT and
// SIGFPE, ERROR_exit_module registered to run at exit. Records go to the
// standard error stream until the log is open. Later calls do nothing.
// The stop signals (SIGINT, SIGTERM) are left alone here: the daemon's service
// layer takes them itself; the despooler's start-up traps them through
// SYS__handle_kill.
void ERROR_init_module_no_log_file();

// Sets the traceback switch.
void ERROR_set_traceback(bool on);

// Records a note ("*** NOTE:: in line %d of %s" and "+++ message") and returns.
void ERROR_note(const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Records an error with its code (0 counts as 65) and ends the program with
// exit status 1 after the end-of-run routine.
[[noreturn]] void ERROR_raise(const char* source, int line, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
[[noreturn]] void ERROR_vraise(const char* source, int line, int code, const char* format,
                               std::va_list args);
// The same with code 65 and the heading "INTERNAL ERROR".
[[noreturn]] void ERROR_internal(const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Records a collapse with a stack trace and ends the program at once (status 1).
[[noreturn]] void ERROR_collapse(const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The source location of the reporting code.
#define ERROR_NOTE(...) ERROR_note(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define ERROR_RAISE(code, ...) ERROR_raise(__FILE_NAME__, __LINE__, (code), __VA_ARGS__)
#define ERROR_INTERNAL(...) ERROR_internal(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define ERROR_COLLAPSE(...) ERROR_collapse(__FILE_NAME__, __LINE__, __VA_ARGS__)

// Writes a stack trace to the log, innermost call first, one line per call:
// "[%2d] %08x  %-50s (%s)". skip: frames of the caller's own to leave out.
void ERROR_traceback(int skip = 0);

// The routines called first and second when a trapped signal arrives.
void ERROR_set_signal_resetter(ErrorSignalResetter routine);
void ERROR_set_signal_handler(ErrorSignalHandler routine);

// Traps the stop signals SIGINT and SIGTERM and installs SYS__signal_handler,
// so SIGTERM ends the program with status 0 and SIGINT is a logged error.
// The despooler's start-up calls it; the daemon does not (its service layer
// owns the stop signals).
void SYS__handle_kill();
// Exits with status 0 for SIGTERM; returns 1 (report it) for every other signal.
int SYS__signal_handler(int signal);

// Appends a code range to the registry (a count above 5000 is recorded as a note).
void ERROR_register_decoder_fn(int base, int count, ErrorDecoder decoder, const void* data);
// The text of a code: codes 1 to 66 from the built-in table (signals of this
// platform, 65 and 66), others from the first registered decoder whose range
// holds the code and that answers; nullptr when none does.
const char* ERROR_decode(int code);
// The common decoder: a linear search of a table ended by code 0.
const char* ERROR_decode_in_table(int code, const ErrorCodeText* table);
// ErrorDecoder form of ERROR_decode_in_table (data is the table).
const char* ERROR_table_decoder(int code, const void* data);
// Decoder of the C library range: the message for error number code - 1040000.
const char* SYS_decode_error(int code, const void* data);

// Floating-point exceptions. Hardware traps are not enabled on this platform:
// computations that can divide by zero or overflow guard their operands or
// test their result, and report the event here. The report follows the mode
// read once from KORD_CONTINUE_ON_FPE: "1" nothing; "2" or unset: a note for
// each of the first 9 and a ">>> FPE error:" line for each of the first 199;
// "3" a note for every one; "4" fatal (the signal handler routine is called
// with 8, then error 8 is raised).
inline constexpr int SYS_FPE_ZERODIVIDE = 1;   // "Floating Point Divide by Zero"
inline constexpr int SYS_FPE_INVALID = 2;      // "Floating Point Invalid Operation"
inline constexpr int SYS_FPE_OVERFLOW = 3;     // "Floating Point Overflow"
inline constexpr int SYS_FPE_STACK_CHECK = 4;  // "Floating Point Stack Check"
                                               // any other: "Floating Point Exception 0x%x"

// Reports one floating-point exception of the given kind and returns 0.0, the
// result that replaces the failed operation's.
double SYS_report_fpe(int kind);
// Reads the report mode from KORD_CONTINUE_ON_FPE (the first call only).
void SYS__read_fpe_mode();
// numerator / denominator, or the report and 0 when the denominator is 0 or
// the quotient is not a finite number.
double SYS_fp_divide(double numerator, double denominator);
// value when finite; otherwise the report (overflow for an infinity, invalid
// operation for NaN) and 0.
double SYS_fp_check(double value);
// Tests the exception flags of the floating-point unit for division by zero,
// invalid operation and overflow, reports each one raised, and clears the
// flags. Returns the number reported.
int SYS_fp_check_flags();
