// OS layer for the runtime library's core: names, uname, clocks, the
// temporary directory, signals and the floating-point environment on Linux.
#include "syss/os_sys.h"

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>

// Thin wrappers over libc and Linux calls that report failure through their return value, as -1,
// an errno or a fallback text, and throw nothing of their own for it. The functions that fill a
// parameter empty or overwrite it first, so a failed call leaves no stale value. They hardly
// depend on each other, except in the signal group: OS_block_signals has to run before
// OS_wait_signal, since an unblocked signal goes to its handler or default action instead of
// waiting to be collected. The only state kept between calls is each thread's alternate stack and
// its flag.
const char* OS_getenv(const char* name) {
  if (name == nullptr) return nullptr;
  return std::getenv(name);
}

int OS_user_name(std::string& name) {
  name.clear();
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the uid has no entry and then leaves found null, so both are
  // tested. The strings of pw lie in buf, which is why the name is copied out before returning.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    name = found->pw_name;
    return 0;
  }
  // Containers often run with a uid the password database does not know.
  for (const char* var : {"LOGNAME", "USER"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && v[0] != '\0') {
      name = v;
      return 0;
    }
  }
  return -1;
}

int OS_host_name(std::string& name) {
  name.clear();
  std::array<char, 256> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return -1;
  // gethostname need not terminate a name it had to cut; the last byte guarantees an end.
  buf.back() = '\0';
  name = buf.data();
  return name.empty() ? -1 : 0;
}

int OS_uname(OsUname& u) {
  u = OsUname{};
  utsname uts{};
  if (uname(&uts) != 0) return -1;
  u.sysname = uts.sysname;
  u.nodename = uts.nodename;
  u.release = uts.release;
  u.version = uts.version;
  u.machine = uts.machine;
  return 0;
}

int OS_file_time(std::uint64_t& time) {
  // Seconds from 1 January 1601 to 1 January 1970.
  constexpr std::uint64_t kEpochShift = 11644473600ULL;
  timespec ts{};
  // A time before 1970 is refused because the cast to unsigned below would turn it into a huge
  // value.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) {
    time = 0;
    return -1;
  }
  // Seconds become 100 ns units and the nanoseconds are cut down to them: 1 January 1970 plus 250
  // ns gives 116444736000000000 + 2.
  time = (static_cast<std::uint64_t>(ts.tv_sec) + kEpochShift) * 10000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100U;
  return 0;
}

std::string OS_ctime_text() {
  // Built by hand: strftime would follow the user's locale, the form is fixed.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &tm) == nullptr ||
      tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) {
    return "unknown time\n";
  }
  std::array<char, 64> buf{};
  // The day is padded with a blank, not a zero, which keeps the text at 24 characters for a
  // four-digit year; tm_year counts from 1900, so 126 prints as 2026.
  std::snprintf(buf.data(), buf.size(), "%s %s %2d %02d:%02d:%02d %d\n", kDays[tm.tm_wday],
                kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf.data();
}

std::string OS_temp_directory() {
  const char* t = std::getenv("TMPDIR");
  // Trailing slashes are stripped down to one character at least: "/tmp//" becomes "/tmp", while
  // "//" becomes "/" and not an empty path.
  std::string dir = (t != nullptr && t[0] != '\0') ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

void OS_sleep_ms(std::int64_t ms) {
  if (ms <= 0) return;
  // nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms is 1 s
  // and 500000000 ns.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int OS_own_arguments(std::vector<std::string>& args) {
  args.clear();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return errno != 0 ? errno : ENOENT;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Each argument ends in a zero byte, and empty ones are kept: the bytes a, 0, 0, b, 0 give "a",
  // "" and "b".
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return 0;
}

int OS_set_signal_action(int signal, OsSignalAction action) {
  struct sigaction sa {};
  sa.sa_sigaction = action;
  sigemptyset(&sa.sa_mask);
  // SA_ONSTACK takes effect only in a thread that has called OS_alternate_signal_stack; elsewhere
  // the handler runs on the ordinary stack.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  return sigaction(signal, &sa, nullptr) == 0 ? 0 : errno;
}

int OS_default_signal(int signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  return sigaction(signal, &sa, nullptr) == 0 ? 0 : errno;
}

int OS_ignore_signal(int signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return sigaction(signal, &sa, nullptr) == 0 ? 0 : errno;
}

int OS_alternate_signal_stack() {
  // One stack per thread that asks; the main thread asks at start-up.
  thread_local std::array<char, 64 * 1024> stack;
  thread_local bool installed = false;
  if (installed) return 0;
  stack_t ss{};
  ss.ss_sp = stack.data();
  ss.ss_size = stack.size();
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) return errno;
  // Set only after success, so a failed call can be repeated.
  installed = true;
  return 0;
}

namespace {
sigset_t make_set(std::span<const int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}
}  // namespace

int OS_block_signals(std::span<const int> signals) {
  sigset_t set = make_set(signals);
  // pthread_sigmask returns the error number itself and does not set errno.
  return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int OS_unblock_signals(std::span<const int> signals) {
  sigset_t set = make_set(signals);
  return pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int OS_wait_signal(std::span<const int> signals, std::int64_t timeout_ms) {
  sigset_t set = make_set(signals);
  for (;;) {
    int got;
    if (timeout_ms < 0) {
      got = sigwaitinfo(&set, nullptr);
    } else {
      timespec ts{static_cast<time_t>(timeout_ms / 1000),
                  static_cast<long>((timeout_ms % 1000) * 1000000)};
      got = sigtimedwait(&set, nullptr, &ts);
    }
    if (got > 0) return got;
    // EAGAIN is how sigtimedwait reports that the time ran out; 0 is no signal number, so callers
    // can tell the two apart.
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return -1;
  }
}

int OS_process_id() { return static_cast<int>(::getpid()); }

int OS_signal_self(int signal) { return kill(getpid(), signal) == 0 ? 0 : errno; }

void OS_fp_reset() {
  std::feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
}

// Inexact and underflow are left out; ordinary rounding raises the inexact flag all the time.
int OS_fp_raised() { return std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW); }

void OS_fp_clear(int flags) { std::feclearexcept(flags); }
