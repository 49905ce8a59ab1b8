// Error reporting: note and error records, the ending after a fatal error,
// stack traces, the decoder registry, trapped signals and the report of
// floating-point exceptions.
#include "syss/error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "syss/os_sys.h"

// Records notes and errors in the system log, decodes status codes and turns trapped signals and
// floating-point faults into the same records. A signal goes through on_signal, which either
// resumes the program or raises an error. Raised and internal errors meet in ERROR_vraise, which
// writes the record, perhaps a stack trace, and ends the process through finish_after_error.
// ERROR_collapse is a separate ending with its own recursion guard. Counters, switches, callbacks
// and the decoder registry all live in error_state, so ERROR_init_module_no_log_file, which zeroes
// the counts and traps the faults, belongs before other use.
ErrorState error_state;

namespace {

// Texts of the codes 1 to 66: the trapped signals of this platform and the
// two fixed codes.
const ErrorCodeText kBuiltinTexts[] = {
    {SIGINT, "Interrupt"},
    {SIGILL, "Internal error: illegal instruction"},
    {SIGFPE, "Floating point error"},
    {SIGSEGV, "Internal error: memory access violation"},
    {SIGABRT, "Internal error: abort signal"},
    {ERROR_INTERNAL, "Internal error"},
    {ERROR_USER_ABORT, "User abort"},
    {0, nullptr},
};

// Signals the error module may trap: the faults at initialisation, the stop
// signals through SYS__handle_kill.
constexpr int kFaultSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGFPE};
// These are installed only by SYS__handle_kill, yet is_trappable accepts them at any time.
constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// The frame buffer holds one entry more than this, because the trace routine's own frame is
// captured but not printed.
constexpr int kMaxTraceFrames = 1000;
constexpr int kMaxTracedNotes = 100;

std::string equals_line(int n) { return std::string(static_cast<std::size_t>(n), '=') + "\n"; }

// Writes the two lines of a record.
void write_record(const char* heading, const char* source, int line, const char* format,
                  std::va_list args) {
  // A longer message is cut to 4095 characters by vsnprintf. One trailing newline is dropped
  // afterwards because the log format adds its own.
  std::array<char, 4096> msg{};
  std::vsnprintf(msg.data(), msg.size(), format, args);
  std::size_t len = std::strlen(msg.data());
  if (len > 0 && msg[len - 1] == '\n') msg[len - 1] = '\0';
  const char* src = source != nullptr ? source : "unknown";
  std::size_t slen = std::strlen(src);
  // Keeps the end of a long path, where the file name is: with 300 characters the first 45 are
  // skipped and 255 remain.
  if (slen > 255) src += slen - 255;
  lprintf("*** %s in line %d of %s\n", heading, line, src);
  lprintf("+++ %s\n", msg.data());
}

// Ends the program after a raised or internal error.
[[noreturn]] void finish_after_error() {
  lprintf("Returned from last error handler\n");
  std::fputs(equals_line(52).c_str(), stderr);
  std::fputs("Failed to handle error condition correctly - exiting\n", stderr);
  std::fputs(equals_line(52).c_str(), stderr);
  // Called directly because _exit below runs no atexit handlers. On the std::exit path the
  // registration made at initialisation enters it again.
  ERROR_exit_module();
  // After a fault the process may hold locks that exit handlers would wait
  // for; the log is closed already, so leave at once.
  if (error_state.in_fault_signal) _exit(1);
  std::exit(1);
}

bool is_trappable(int sig) {
  for (int s : kFaultSignals) if (s == sig) return true;
  for (int s : kStopSignals) if (s == sig) return true;
  return false;
}

void on_signal(int sig, siginfo_t* info, void* /*context*/);

// Used both at start-up and from inside on_signal, hence the declaration of the handler above. A
// failure is fatal: it collapses instead of returning a status.
void install(int sig) {
  if (OS_set_signal_action(sig, on_signal) != 0) {
    ERROR_COLLAPSE("Got error trying to set signal handler for %d\n", sig);
  }
}

// The order is fixed: resetter, reinstallation, then the handler's verdict. The program resumes
// only if a handler is set, it returns 0 and the signal is not a processor fault. With no handler
// every trapped signal becomes an error.
void on_signal(int sig, siginfo_t* info, void* /*context*/) {
  int saved_errno = errno;
  // On Linux a positive si_code means the kernel generated the signal, while kill() and raise()
  // give zero or negative codes. A SIGSEGV sent by kill() can therefore be ignored by the handler,
  // but a real bad access cannot.
  int code = info != nullptr ? info->si_code : 0;
  // A fault raised by the processor would only recur if the handler went on.
  bool fault = (sig == SIGSEGV || sig == SIGILL || sig == SIGFPE || sig == SIGBUS) && code > 0;
  if (error_state.resetter != nullptr) error_state.resetter();
  if (!is_trappable(sig)) ERROR_COLLAPSE("trying to reestablish an unknown signal %d", sig);
  install(sig);
  if (error_state.handler != nullptr && error_state.handler(sig) == 0 && !fault) {
    errno = saved_errno;
    return;
  }
  // Must be set before the raise, which does not return; finish_after_error reads it to choose
  // _exit over std::exit.
  error_state.in_fault_signal = sig != SIGINT && sig != SIGTERM;
  // The callbacks may have changed errno, and ERROR_vraise logs it as the first line of the
  // record.
  errno = saved_errno;
  // The negative code marks an operating system signal. ERROR_vraise prints it without the sign,
  // so signal 11 is headed "ERROR code 11".
  ERROR_RAISE(-sig, "O/S ERROR: signal %d, code %08x", sig, static_cast<unsigned>(code));
}

// Known kinds return literals, others a text inside buf, so the caller's buffer must outlive the
// use of the result.
const char* fpe_text(int kind, std::array<char, 64>& buf) {
  switch (kind) {
    case SYS_FPE_ZERODIVIDE: return "Floating Point Divide by Zero";
    case SYS_FPE_INVALID: return "Floating Point Invalid Operation";
    case SYS_FPE_OVERFLOW: return "Floating Point Overflow";
    case SYS_FPE_STACK_CHECK: return "Floating Point Stack Check";
    default:
      std::snprintf(buf.data(), buf.size(), "Floating Point Exception 0x%x",
                    static_cast<unsigned>(kind));
      return buf.data();
  }
}

}  // namespace

void ERROR_init_module_no_log_file() {
  if (error_state.initialized) return;
  error_state.initialized = true;
  error_state.errors = 0;
  error_state.notes = 0;
  error_state.internal_errors = 0;
  // Any other spelling, such as "On", leaves the switch as it was.
  if (const char* tb = OS_getenv("TRACEBACK")) {
    if (std::strcmp(tb, "ON") == 0 || std::strcmp(tb, "on") == 0) error_state.traceback = true;
    if (std::strcmp(tb, "OFF") == 0 || std::strcmp(tb, "off") == 0) error_state.traceback = false;
  }
  // Done before the handlers are installed, so that a collapse in install already has a stream to
  // write to. A log that is already set up is left alone.
  if (syslog_state.state == SYSLOG_NOT_INITIALISED) {
    syslog_state.state = SYSLOG_NO_FILE;
    if (syslog_state.stream == nullptr) syslog_state.stream = stderr;
  }
  // The first backtrace loads the unwinder; do it now, not inside a handler.
  std::array<void*, 2> warm{};
  (void)backtrace(warm.data(), static_cast<int>(warm.size()));
  (void)OS_alternate_signal_stack();
  for (int sig : kFaultSignals) install(sig);
  if (!syslog_state.exit_registered) {
    syslog_state.exit_registered = true;
    std::atexit(ERROR_exit_module);
  }
}

void ERROR_set_traceback(bool on) { error_state.traceback = on; }

void ERROR_note(const char* source, int line, const char* format, ...) {
  ++error_state.notes;
  std::va_list args;
  va_start(args, format);
  write_record("NOTE::", source, line, format, args);
  va_end(args);
  if (error_state.traceback) {
    // The count covers all notes, traced or not. From the 101st on, each note gets the one-line
    // message in place of a trace.
    if (error_state.notes <= kMaxTracedNotes) {
      ERROR_traceback(1);
    } else {
      lprintf("  Traceback suppressed after 100 notes\n");
    }
  }
}

// Common end of ERROR_raise and ERROR_internal. It never returns, which is why those two have no
// va_end after the call.
void ERROR_vraise(const char* source, int line, int code, const char* format, std::va_list args) {
  // Taken first, since any later library call may overwrite errno.
  int saved_errno = errno;
  // Without a following parenthesis ERROR_INTERNAL is the constant 65; the macro of the same name
  // expands only when written as a call.
  if (code == 0) code = ERROR_INTERNAL;
  if (code == ERROR_INTERNAL) ++error_state.internal_errors;
  ++error_state.errors;
  lprintf("errno=%d\n", saved_errno);
  std::array<char, 32> heading{};
  if (code == ERROR_INTERNAL) {
    std::snprintf(heading.data(), heading.size(), "INTERNAL ERROR");
  } else {
    std::snprintf(heading.data(), heading.size(), "ERROR code %d", code < 0 ? -code : code);
  }
  write_record(heading.data(), source, line, format, args);
  // Skips two frames, this routine and the ERROR_raise or ERROR_internal above it, so the trace
  // starts at the reporting code.
  if (error_state.traceback) ERROR_traceback(2);
  finish_after_error();
}

void ERROR_raise(const char* source, int line, int code, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ERROR_vraise(source, line, code, format, args);
}

void ERROR_internal(const char* source, int line, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ERROR_vraise(source, line, ERROR_INTERNAL, format, args);
}

void ERROR_collapse(const char* source, int line, const char* format, ...) {
  // Never lowered, because no path returns. A collapse raised while reporting the first one
  // switches to stderr and tries once more; a third leaves immediately, which bounds the
  // recursion.
  ++error_state.collapse_level;
  if (error_state.collapse_level == 2) {
    syslog_state.stream = stderr;
    std::fputs("ERROR: recursive call to ERROR_vcollapse\n", stderr);
    std::fputs("ERROR: sending output to stderr\n", stderr);
  } else if (error_state.collapse_level > 2) {
    _exit(1);
  }
  ++error_state.errors;
  std::va_list args;
  va_start(args, format);
  write_record("COLLAPSE::", source, line, format, args);
  va_end(args);
  ERROR_traceback(1);
  std::fputs(equals_line(20).c_str(), stderr);
  std::fputs("Fatal error detected\n", stderr);
  std::fputs(equals_line(20).c_str(), stderr);
  std::exit(1);
}

void ERROR_traceback(int skip) {
  // An error raised while a trace is being written would otherwise start another trace, and so on
  // without end.
  if (error_state.trace_level > 0) {
    lprintf("**** Recursive call to trace back - level %d ****\n", error_state.trace_level + 1);
    return;
  }
  ++error_state.trace_level;
  if (syslog_state.stream == nullptr) {
    std::fputs("*** ERROR system log never initialised, sending output to stderr ***\n", stderr);
    syslog_state.stream = stderr;
  }
  std::array<void*, kMaxTraceFrames + 1> frames{};
  int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  // With skip 1, frames 0 and 1 are dropped: this routine and its caller. Printing starts at frame
  // 2, numbered 0 in the log.
  int first = 1 + (skip > 0 ? skip : 0);  // leave out this routine and the caller's own frames
  for (int i = first, shown = 0; i < n && shown < kMaxTraceFrames; ++i, ++shown) {
    auto addr = reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]);
    Dl_info info{};
    std::string name = "??";
    std::string module = "??";
    if (dladdr(frames[static_cast<std::size_t>(i)], &info) != 0) {
      if (info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        module = slash != nullptr ? slash + 1 : info.dli_fname;
      }
      if (info.dli_sname != nullptr) {
        int st = 0;
        // The demangler allocates its result with malloc, so free is the deleter. Names that are
        // not C++ symbols, such as main, give a nonzero status and are printed raw.
        std::unique_ptr<char, decltype(&std::free)> dem(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &st), &std::free);
        name = (st == 0 && dem) ? dem.get() : info.dli_sname;
        std::array<char, 32> off{};
        // Distance from the start of the symbol: address 0x1042 in a function at 0x1000 prints as
        // " +0x42".
        std::snprintf(off.data(), off.size(), " +0x%lx",
                      static_cast<unsigned long>(addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
        name += off.data();
      } else if (info.dli_fbase != nullptr) {
        // No symbol (a routine the program does not export): its offset in
        // the module still lets addr2line find it.
        std::array<char, 32> off{};
        std::snprintf(off.data(), off.size(), "?? +0x%lx",
                      static_cast<unsigned long>(addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
        name = off.data();
      }
    }
    lprintf("[%2d] %08lx  %-50s (%s)\n", shown, static_cast<unsigned long>(addr), name.c_str(),
            module.c_str());
  }
  --error_state.trace_level;
}

void ERROR_set_signal_resetter(ErrorSignalResetter routine) { error_state.resetter = routine; }
void ERROR_set_signal_handler(ErrorSignalHandler routine) { error_state.handler = routine; }

void SYS__handle_kill() {
  for (int sig : kStopSignals) install(sig);
  ERROR_set_signal_handler(SYS__signal_handler);
}

// Returning 1 for SIGINT makes on_signal raise an error, so that stop ends with status 1 instead
// of 0.
int SYS__signal_handler(int signal) {
  if (signal == SIGTERM) std::exit(0);
  return 1;
}

// An oversized range is noted but still registered in full. Only the data pointer is stored, so
// the table behind it must stay valid as long as codes are decoded.
void ERROR_register_decoder_fn(int base, int count, ErrorDecoder decoder, const void* data) {
  if (count > ERROR_RANGE_SIZE) {
    ERROR_NOTE("Module has registered %d error numbers, starting at %d", count, base);
  }
  error_state.decoders.push_back(ErrorDecoderEntry{base, count, decoder, data});
}

const char* ERROR_decode(int code) {
  // Codes 1 to 66 never reach the registry: one missing from the table, such as SIGTERM, yields
  // nullptr even if a registered range covers it.
  if (code >= 1 && code <= ERROR_USER_ABORT) return ERROR_decode_in_table(code, kBuiltinTexts);
  for (const ErrorDecoderEntry& e : error_state.decoders) {
    if (e.decoder == nullptr || code < e.base) continue;
    // Widened to long long so that subtracting a negative base from a large code cannot overflow.
    if (static_cast<long long>(code) - e.base >= e.count) continue;
    // A decoder that returns nullptr passes the code on, so overlapping ranges are tried in
    // registration order.
    if (const char* text = e.decoder(code, e.data)) return text;
  }
  return nullptr;
}

const char* ERROR_decode_in_table(int code, const ErrorCodeText* table) {
  if (table == nullptr) return nullptr;
  for (const ErrorCodeText* t = table; t->code != 0; ++t) {
    if (t->code == code) return t->text;
  }
  return nullptr;
}

const char* ERROR_table_decoder(int code, const void* data) {
  return ERROR_decode_in_table(code, static_cast<const ErrorCodeText*>(data));
}

const char* SYS_decode_error(int code, const void* /*data*/) {
  // The result may point into this buffer, so it holds only until the next call on the same
  // thread.
  thread_local std::array<char, 256> buf{};
  const char* text = strerror_r(code - ERROR_BASE_ERRNO, buf.data(), buf.size());
  return text;
}

void SYS__read_fpe_mode() {
  if (error_state.fpe_mode_read) return;
  error_state.fpe_mode_read = true;
  error_state.fpe_mode = 2;
  const char* m = OS_getenv("KORD_CONTINUE_ON_FPE");
  // Exactly one digit from 1 to 4 is accepted; "10" or "5" keeps mode 2.
  if (m != nullptr && m[0] >= '1' && m[0] <= '4' && m[1] == '\0') error_state.fpe_mode = m[0] - '0';
}

double SYS_report_fpe(int kind) {
  SYS__read_fpe_mode();
  std::array<char, 64> buf{};
  const char* text = fpe_text(kind, buf);
  switch (error_state.fpe_mode) {
    case 1:
      break;
    case 3:
      ERROR_NOTE("%s", text);
      break;
    case 4:
      // The handler's answer is ignored here: unlike in on_signal, a 0 does not prevent the fatal
      // error.
      if (error_state.handler != nullptr) (void)error_state.handler(SIGFPE);
      ERROR_RAISE(SIGFPE, "%s", text);
    default:
      // Events 1 to 9 give a note and a line, 10 to 199 only the line, and the 200th nothing. The
      // counter then rests at 200 and cannot overflow.
      if (error_state.fpe_count < 200) {
        ++error_state.fpe_count;
        if (error_state.fpe_count <= 9) ERROR_NOTE("%s", text);
        if (error_state.fpe_count <= 199) lprintf(">>> FPE error: %s\n", text);
      }
      break;
  }
  return 0.0;
}

double SYS_fp_divide(double numerator, double denominator) {
  // Any zero denominator counts as a division by zero, even 0/0, which would otherwise be reported
  // as an invalid operation.
  if (denominator == 0.0) return SYS_report_fpe(SYS_FPE_ZERODIVIDE);
  return SYS_fp_check(numerator / denominator);
}

double SYS_fp_check(double value) {
  // Only NaN differs from itself. The next test relies on infinity minus infinity being NaN, which
  // compares unequal to 0, whereas a finite value gives exactly 0. NaN must be tested first, since
  // it would pass the second test too.
  if (value != value) return SYS_report_fpe(SYS_FPE_INVALID);
  if (value - value != 0.0) return SYS_report_fpe(SYS_FPE_OVERFLOW);
  return value;
}

int SYS_fp_check_flags() {
  // The flags are read once, so each kind counts at most once however often it occurred, and the
  // result is 0 to 3. In mode 4 the first report ends the program before the flags are cleared.
  int raised = OS_fp_raised();
  int reported = 0;
  if ((raised & FE_DIVBYZERO) != 0) { SYS_report_fpe(SYS_FPE_ZERODIVIDE); ++reported; }
  if ((raised & FE_INVALID) != 0) { SYS_report_fpe(SYS_FPE_INVALID); ++reported; }
  if ((raised & FE_OVERFLOW) != 0) { SYS_report_fpe(SYS_FPE_OVERFLOW); ++reported; }
  OS_fp_clear(raised);
  return reported;
}
