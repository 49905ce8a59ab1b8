// Tests of error reporting: record layout, fatal endings, stack traces, the
// decoder registry, trapped signals and the floating-point report modes.
#include "syss/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>

#include "tests/syss/core_fixture.h"

using core_test::ChildResult;
using core_test::read_file;
using core_test::run_in_child;
using core_test::ScopedEnv;
using core_test::TempDir;

namespace {

// Checks what the error module writes and how it ends the program. Tests that return call
// open_log, trigger records and compare the log text and the counters in error_state. Fatal
// errors, trapped signals and output to stderr are tested in a child, whose exit status and stderr
// are compared. The module's state is global, so the fixture resets the core around a test, and
// loops that change the environment also reset it in each round before initialising again.
class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { core_test::reset_core(); }
  void TearDown() override { core_test::reset_core(); }

  // Opens a log in the temporary directory; its text is read with log_text.
  void open_log() {
    log_ = dir.file("test.log");
    // The log name has to be set before ERROR_init_module, which opens the log.
    ERROR_set_system_log(log_.c_str());
    ERROR_init_module();
  }
  std::string log_text() const {
    // The stream is buffered, so without the flush read_file could miss the latest records. Needs
    // open_log to have been called.
    std::fflush(syslog_state.stream);
    return read_file(log_);
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches would be
    // counted too.
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  TempDir dir;
  std::string log_;
};

TEST_F(ErrorTest, NoteRecord) {
  open_log();
  // The expected text runs on into the heading of the second record, so an empty line left by the
  // message's own line end would break the match.
  ERROR_note("/long/path/src.cpp", 12, "hello %d\n", 5);
  ERROR_note("other.cpp", 7, "two\nlines");
  std::string t = log_text();
  // A single line end at the end of the message is dropped: no empty line.
  EXPECT_NE(t.find("*** NOTE:: in line 12 of /long/path/src.cpp\n+++ hello 5\n*** NOTE::"),
            std::string::npos)
      << t;
  // Only a line end that closes the message is dropped; the one between "two" and "lines" stays.
  EXPECT_NE(t.find("*** NOTE:: in line 7 of other.cpp\n+++ two\nlines\n"), std::string::npos);
  EXPECT_EQ(error_state.notes, 2);
  EXPECT_EQ(error_state.errors, 0);
}

TEST_F(ErrorTest, LongSourceNamesAndMessagesAreCut) {
  open_log();
  // 300 letters and the 9 characters of "/tail.cpp" make 309. The last 255 are kept, so the file
  // name at the end survives and the front of the path is lost.
  std::string src = std::string(300, 'd') + "/tail.cpp";
  std::string big(5000, 'm');
  ERROR_note(src.c_str(), 1, "%s", big.c_str());
  std::string t = log_text();
  std::string kept = src.substr(src.size() - 255);
  EXPECT_NE(t.find("in line 1 of " + kept + "\n"), std::string::npos);
  // One more 'd' in front would mean that 256 characters were kept.
  EXPECT_EQ(t.find("of d" + kept), std::string::npos);
  // Messages are cut at the other end: the first 4095 of the 5000 characters remain. The next
  // check makes sure that there is no 4096th.
  EXPECT_NE(t.find("+++ " + std::string(4095, 'm') + "\n"), std::string::npos);
  EXPECT_EQ(t.find(std::string(4096, 'm')), std::string::npos);
}

TEST_F(ErrorTest, StackTraceLinesHaveTheFrameFormat) {
  open_log();
  ERROR_set_traceback(true);
  ERROR_NOTE("traced");
  std::string t = log_text();
  // A frame line is the index, padded to two places, an address of at least 8 hex digits, a
  // location field of at least 50 characters and the module name in parentheses.
  std::regex frame(R"(\[ ?\d+\] [0-9a-f]{8,}  .{50,} \(.+\))");
  int frames = 0;
  std::size_t start = t.find("+++ traced\n");
  ASSERT_NE(start, std::string::npos);
  std::istringstream in(t.substr(start));
  std::string line;
  // Drops the message line. From there to the end of the log each line must be a frame, so nothing
  // else may follow the trace.
  std::getline(in, line);
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, frame)) << line;
    ++frames;
  }
  EXPECT_GE(frames, 2);
  EXPECT_NE(t.find("[ 0] "), std::string::npos);
  // The C library's start-up code calls main, so its frame is at the bottom of the stack. The name
  // is that of glibc on Linux.
  EXPECT_NE(t.find("(libc.so.6)"), std::string::npos) << t;
}

TEST_F(ErrorTest, TracebackIsSuppressedAfter100Notes) {
  open_log();
  ERROR_set_traceback(true);
  for (int i = 1; i <= 101; ++i) ERROR_NOTE("note %d", i);
  std::string t = log_text();
  std::size_t n100 = t.find("+++ note 100\n");
  std::size_t n101 = t.find("+++ note 101\n");
  ASSERT_NE(n101, std::string::npos);
  // "+++ note 100" with its line end is 13 characters, so this looks at the first text after the
  // message: note 100 still has its trace.
  EXPECT_EQ(t.substr(n100 + 13, 5), "[ 0] ");
  // Compares everything up to the end of the log, which shows that the last note has the
  // suppression line and no frames.
  EXPECT_EQ(t.substr(n101 + 13), "  Traceback suppressed after 100 notes\n");
  EXPECT_EQ(count(t, "Traceback suppressed"), 1);
}

TEST_F(ErrorTest, TracebackFromTheEnvironmentVariable) {
  // Only the spellings "ON" and "on" switch traces on; the mixed form "On" does not.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"ON", true}, {"on", true}, {"On", false}, {"OFF", false}, {"off", false}, {"", false}};
  for (const Case& c : cases) {
    core_test::reset_core();
    // The variable must be set before the module is initialised, which is when it is read.
    ScopedEnv e("TRACEBACK", c.value);
    ERROR_init_module_no_log_file();
    EXPECT_EQ(error_state.traceback, c.on) << c.value;
  }
}

TEST_F(ErrorTest, WritingBeforeInitialisationGoesToStandardError) {
  ChildResult r = run_in_child([] {
    // A null stream stands for the state before initialisation. The expected output has the
    // warning once, ahead of the first text, so the second lprintf finds the stream already set.
    syslog_state.stream = nullptr;
    lprintf("early %d\n", 1);
    lprintf("later\n");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "*** ERROR system never initialised, sending output to stderr ***\nearly 1\nlater\n");
}

// ---- Fatal endings: each in a child process. ----

TEST_F(ErrorTest, RaisedAndInternalErrors) {
  // The sign is removed from a negative code, while 0 and ERROR_INTERNAL both select the internal
  // error heading.
  struct Case {
    int code;
    const char* heading;
  } cases[] = {
      {42, "*** ERROR code 42 in line 9 of a.cpp\n"},
      {-11, "*** ERROR code 11 in line 9 of a.cpp\n"},  // signals are raised negated
      {0, "*** INTERNAL ERROR in line 9 of a.cpp\n"},
      {ERROR_INTERNAL, "*** INTERNAL ERROR in line 9 of a.cpp\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = run_in_child([&] {
      ERROR_init_module_no_log_file();
      // Set directly before the call, because the report starts with the errno value found on
      // entry.
      errno = ENOENT;
      ERROR_raise("a.cpp", 9, c.code, "went wrong: %s\n", "why");
    });
    EXPECT_EQ(r.status, 1) << c.code;
    // Source name and line are passed in by hand, so the whole of stderr can be compared,
    // including the order of the parts and the dropped line end of the message.
    std::string expected = "errno=" + std::to_string(ENOENT) + "\n" + c.heading +
                           "+++ went wrong: why\n"
                           "Returned from last error handler\n" +
                           std::string(52, '=') + "\nFailed to handle error condition correctly - exiting\n" +
                           std::string(52, '=') + "\n";
    EXPECT_EQ(r.err, expected) << c.code;
  }
  ChildResult r = run_in_child([] {
    ERROR_init_module_no_log_file();
    // Called with arguments, the name reports an error and adds the source position itself; in the
    // table above it is a plain code. The heading shows the file name without its directory.
    ERROR_INTERNAL("table %d broken", 3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("*** INTERNAL ERROR in line "), std::string::npos);
  EXPECT_NE(r.err.find(" of error_test.cpp\n+++ table 3 broken\n"), std::string::npos) << r.err;
}

TEST_F(ErrorTest, RaisedErrorKeepsTheLogAndCountsIt) {
  std::string log = dir.file("raise.log");
  ChildResult r = run_in_child([&] {
    ERROR_set_system_log(log.c_str());
    ERROR_init_module();
    // The log has to outlive the child, since the parent reads it after the child has ended.
    ERROR_set_log_file_status(SYSLOG_KEEP_ON_ERROR);
    ERROR_set_traceback(true);
    ERROR_RAISE(7, "fatal here");
  });
  EXPECT_EQ(r.status, 1);
  std::string t = read_file(log);
  // The trace follows the message directly, also for a fatal error.
  std::size_t rec = t.find("+++ fatal here\n[ 0] ");
  EXPECT_NE(rec, std::string::npos) << t;
  EXPECT_NE(t.find("Returned from last error handler\n@@@ End of session "), std::string::npos);
  // The summary goes to stderr, so the user learns where the log is even though the details are
  // only in the file.
  EXPECT_NE(r.err.find("There were 0 notes and 1 error during this run\nPlease see log file in " + log),
            std::string::npos)
      << r.err;
}

TEST_F(ErrorTest, Collapse) {
  ChildResult r = run_in_child([] {
    ERROR_init_module_no_log_file();
    ERROR_COLLAPSE("no way on");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("*** COLLAPSE:: in line "), std::string::npos);
  // The trace is there although this test never calls ERROR_set_traceback.
  EXPECT_NE(r.err.find("+++ no way on\n[ 0] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("====================\nFatal error detected\n====================\n"),
            std::string::npos);
}

// ---- Decoder registry. ----

const ErrorCodeText kFirst[] = {{100, "first hundred"}, {0, nullptr}};
// Code 100 is in both tables with different texts, so the answer shows which decoder was asked
// first. The tables are passed without a length; the entry with a null text marks the end.
const ErrorCodeText kSecond[] = {{100, "second hundred"}, {101, "second hundred one"}, {0, nullptr}};

TEST_F(ErrorTest, DecodeBuiltInTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {SIGINT, "Interrupt"},
      {SIGILL, "Internal error: illegal instruction"},
      {SIGFPE, "Floating point error"},
      {SIGSEGV, "Internal error: memory access violation"},
      {SIGABRT, "Internal error: abort signal"},
      {65, "Internal error"},
      {66, "User abort"},
      {SIGTERM, nullptr},
      {1, nullptr},
      {67, nullptr},
      {-5, nullptr},
  };
  for (const Case& c : cases) {
    const char* t = ERROR_decode(c.code);
    if (c.text == nullptr) {
      EXPECT_EQ(t, nullptr) << c.code;
    } else {
      ASSERT_NE(t, nullptr) << c.code;
      EXPECT_STREQ(t, c.text);
    }
  }
}

TEST_F(ErrorTest, DecodeAsksRegisteredRangesInOrder) {
  // The arguments are first code and count: this range holds 100 alone, the next one 100 to 109.
  // Code 102 lies in the second range but has no table entry, while 110 lies in neither.
  ERROR_register_decoder_fn(100, 1, ERROR_table_decoder, kFirst);
  ERROR_register_decoder_fn(100, 10, ERROR_table_decoder, kSecond);
  ERROR_register_decoder_fn(ERROR_BASE_ERRNO, ERROR_RANGE_SIZE, SYS_decode_error, nullptr);
  EXPECT_STREQ(ERROR_decode(100), "first hundred");
  EXPECT_STREQ(ERROR_decode(101), "second hundred one");  // the first range does not hold it
  EXPECT_EQ(ERROR_decode(102), nullptr);                  // nobody answers
  EXPECT_EQ(ERROR_decode(110), nullptr);                  // outside every range
  EXPECT_STREQ(ERROR_decode(ERROR_BASE_ERRNO + ENOENT), std::strerror(ENOENT));
  // None of the three registrations was large enough to be noted, not even the full
  // ERROR_RANGE_SIZE.
  EXPECT_EQ(error_state.notes, 0);
}

TEST_F(ErrorTest, OversizedRangeIsRecordedAsANote) {
  open_log();
  // A range this large is reported but does not stop the program, so the log has to be open before
  // the call.
  ERROR_register_decoder_fn(2000000, 6000, ERROR_table_decoder, kFirst);
  EXPECT_EQ(error_state.notes, 1);
  EXPECT_NE(log_text().find("+++ Module has registered 6000 error numbers, starting at 2000000\n"),
            std::string::npos);
}

// ---- Signals. ----

TEST_F(ErrorTest, FaultSignalsAreFatalErrors) {
  for (int sig : {SIGABRT, SIGSEGV, SIGILL, SIGFPE}) {
    ChildResult r = run_in_child([&] {
      ERROR_init_module_no_log_file();
      // With the module's handler in place the signal becomes an ordinary fatal error, so the
      // status is 1 and not 128 plus the signal number.
      std::raise(sig);
    });
    EXPECT_EQ(r.status, 1) << sig;
    char expected[64];
    // The expected text stops before the code value, which the system supplies and the test does
    // not fix.
    std::snprintf(expected, sizeof expected, "+++ O/S ERROR: signal %d, code ", sig);
    EXPECT_NE(r.err.find("*** ERROR code " + std::to_string(sig) + " in line "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  }
}

TEST_F(ErrorTest, StopSignalsBelongToTheServiceUnlessHandleKillTrapsThem) {
  // Without SYS__handle_kill (the daemon) SIGTERM is not the error module's.
  ChildResult r = run_in_child([] {
    ERROR_init_module_no_log_file();
    std::raise(SIGTERM);
  });
  // 128 plus the signal number means that the signal itself ended the child: the default action
  // was still in force, and nothing was printed.
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err, "");
  // The despooler: SIGTERM ends it with status 0 and no record; SIGINT is an error.
  r = run_in_child([] {
    ERROR_init_module_no_log_file();
    SYS__handle_kill();
    std::raise(SIGTERM);
    // Reached only if the signal had no effect; 9 differs from both results that are expected
    // here.
    std::_Exit(9);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  r = run_in_child([] {
    ERROR_init_module_no_log_file();
    SYS__handle_kill();
    std::raise(SIGINT);
    std::_Exit(9);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("*** ERROR code 2 in line "), std::string::npos) << r.err;
}

// Returning 0 tells the error module that the signal has been dealt with and the program may go
// on.
int ignore_all(int) { return 0; }
void mark_reset() { std::fputs("reset called\n", stderr); }

TEST_F(ErrorTest, ResetterRunsFirstAndAHandlerMayIgnoreTheSignal) {
  ChildResult r = run_in_child([] {
    ERROR_init_module_no_log_file();
    ERROR_set_signal_resetter(mark_reset);
    ERROR_set_signal_handler(ignore_all);
    // std::raise is needed here, not std::abort, which would end the program even after the
    // handler returned.
    std::raise(SIGABRT);
    std::raise(SIGABRT);  // the handler is still in place after the first
    std::fputs("went on\n", stderr);
    std::_Exit(7);
  });
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "reset called\nreset called\nwent on\n");
}

// ---- Floating-point report. ----

TEST_F(ErrorTest, FloatingPointReportModes) {
  // With the default, ten reports give ten ">>>" lines but only nine notes. Mode 2 has the same
  // limit for notes and stops its lines after 199. Mode 3 writes a note for each of its twelve
  // reports and no lines, and mode 1 writes nothing.
  struct Case {
    const char* mode;  // KORD_CONTINUE_ON_FPE; nullptr: unset
    int reports;
    int notes;
    int lines;
  } cases[] = {
      {"1", 5, 0, 0},
      {nullptr, 10, 9, 10},
      {"2", 250, 9, 199},
      {"3", 12, 12, 0},
      {"7", 3, 3, 3},  // an unknown mode counts as the default
  };
  for (const Case& c : cases) {
    core_test::reset_core();
    ScopedEnv e("KORD_CONTINUE_ON_FPE", c.mode);
    open_log();
    // The report returns 0.0, the value that takes the place of the failed result, in whatever
    // mode is set.
    for (int i = 0; i < c.reports; ++i) EXPECT_EQ(SYS_report_fpe(SYS_FPE_ZERODIVIDE), 0.0);
    std::string t = log_text();
    const char* label = c.mode != nullptr ? c.mode : "unset";
    EXPECT_EQ(error_state.notes, c.notes) << label;
    EXPECT_EQ(count(t, "+++ Floating Point Divide by Zero\n"), c.notes) << label;
    EXPECT_EQ(count(t, ">>> FPE error: Floating Point Divide by Zero\n"), c.lines) << label;
  }
}

TEST_F(ErrorTest, FloatingPointTextsAndGuards) {
  // Mode 3 writes a note for each report without extra lines, so the log holds just the sequence
  // to be compared.
  ScopedEnv e("KORD_CONTINUE_ON_FPE", "3");
  open_log();
  // volatile keeps the compiler from working out the division in advance.
  volatile double zero = 0.0;
  EXPECT_EQ(SYS_fp_divide(1.0, zero), 0.0);
  EXPECT_EQ(SYS_fp_divide(6.0, 3.0), 2.0);
  // The quotient would be 1e616, far above the largest double of about 1.8e308, so it counts as an
  // overflow although the divisor is not zero.
  EXPECT_EQ(SYS_fp_divide(1e308, 1e-308), 0.0);
  EXPECT_EQ(SYS_fp_check(std::nan("")), 0.0);
  EXPECT_EQ(SYS_fp_check(-HUGE_VAL), 0.0);
  EXPECT_EQ(SYS_fp_check(-2.5), -2.5);
  SYS_report_fpe(SYS_FPE_STACK_CHECK);
  SYS_report_fpe(0x10);
  std::string t = log_text();
  std::string expected[] = {
      "+++ Floating Point Divide by Zero\n",   "+++ Floating Point Overflow\n",
      "+++ Floating Point Invalid Operation\n", "+++ Floating Point Overflow\n",
      "+++ Floating Point Stack Check\n",      "+++ Floating Point Exception 0x10\n",
  };
  std::size_t at = 0;
  for (const std::string& x : expected) {
    // The search continues behind the last match, so the texts must appear in this order, and the
    // second overflow, from -HUGE_VAL, needs a record of its own.
    at = t.find(x, at);
    ASSERT_NE(at, std::string::npos) << x << t;
    ++at;
  }
  // Six notes from eight calls: 6.0 / 3.0 and -2.5 are valid and pass through unreported.
  EXPECT_EQ(error_state.notes, 6);
}

TEST_F(ErrorTest, FloatingPointFlagsAreReportedAndCleared) {
  ScopedEnv e("KORD_CONTINUE_ON_FPE", "3");
  open_log();
  // Flags stay set until they are cleared, so one left by earlier arithmetic would otherwise be
  // reported here.
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double zero = 0.0;
  // Operand and result are volatile, so the division really happens at run time and raises the
  // flag.
  volatile double r = 1.0 / zero;
  (void)r;
  EXPECT_EQ(SYS_fp_check_flags(), 1);
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO), 0);
  // The first check cleared the flag, so the same division is not reported twice.
  EXPECT_EQ(SYS_fp_check_flags(), 0);
  EXPECT_NE(log_text().find("+++ Floating Point Divide by Zero\n"), std::string::npos);
}

TEST_F(ErrorTest, FloatingPointMode4IsFatal) {
  ChildResult r = run_in_child([] {
    ScopedEnv e("KORD_CONTINUE_ON_FPE", "4");
    ERROR_init_module_no_log_file();
    SYS_report_fpe(SYS_FPE_OVERFLOW);
  });
  EXPECT_EQ(r.status, 1);
  // The code is the number of SIGFPE, 8 on Linux, the same as for a trapped floating-point signal.
  EXPECT_NE(r.err.find("*** ERROR code 8 in line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("+++ Floating Point Overflow\n"), std::string::npos);
}

}  // namespace
