// Tests of the machine and OS helpers and of the OS layer beneath them.
#include "syss/mach.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <regex>
#include <string>

#include "syss/os_sys.h"
#include "tests/syss/core_fixture.h"

using core_test::ScopedEnv;
using core_test::TempDir;

namespace {

// Compares the machine and OS helpers with what the system calls report directly, so most expected
// values follow the host the tests run on. Each test stands alone, but some change state of the
// whole process: environment variables are set through ScopedEnv, and the blocked signals are
// unblocked at the end of their test. Buffers are filled with a marker first where it matters
// which bytes a call writes.
TEST(MachTest, PlatformIdentity) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(MACH_ask_local_machine(), 20);
  EXPECT_EQ(std::string(MACH_long_name()), std::string(u.machine) + "/Linux");
  EXPECT_EQ(std::string(MACH_short_name()), std::string(u.machine) + "lnx");
}

TEST(MachTest, UdnodePadsTheHostNameWithBlanks) {
  std::array<char, 64> field;
  field.fill('#');
  udnode(field);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string h(host);
  if (h.size() > 64) h.clear();  // too long a name gives all blanks
  EXPECT_EQ(std::string(field.data(), field.size()), h + std::string(64 - h.size(), ' '));
}

TEST(MachTest, Uname) {
  MachUname r;
  ASSERT_EQ(MACH_uname(r), 0);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(r.sysname, u.sysname);
  EXPECT_EQ(r.machine, u.machine);
  // Only the leading major and minor numbers are kept: a release of "6.1.0-13" would give "6.1",
  // which the next check requires to be a prefix of the full text.
  EXPECT_TRUE(std::regex_match(r.release, std::regex("\\d+\\.\\d+"))) << r.release;
  EXPECT_EQ(std::string(u.release).rfind(r.release, 0), 0u);
  EXPECT_EQ(r.version, "");
  EXPECT_FALSE(r.nodename.empty());
}

TEST(MachTest, CuseridFillsTheBufferOrTheStaticArea) {
  std::string expected;
  if (OS_user_name(expected) != 0) {
    EXPECT_EQ(MACH_cuserid(), nullptr);
    GTEST_SKIP() << "no login name known for this user";
  }
  const char* s = MACH_cuserid();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), expected.substr(0, 64));
  std::array<char, 80> buf{};
  EXPECT_EQ(MACH_cuserid(buf), buf.data());
  EXPECT_EQ(std::string(buf.data()), expected.substr(0, 64));
  // A small buffer gets what fits and its terminating zero, never more.
  std::array<char, 4> tiny;
  tiny.fill('#');
  std::span<char> three(tiny.data(), 3);
  // Three bytes hold two characters and the zero: "root" becomes "ro", and the fourth byte keeps
  // its '#'.
  EXPECT_EQ(MACH_cuserid(three), tiny.data());
  EXPECT_EQ(std::string(tiny.data()), expected.substr(0, 2));
  EXPECT_EQ(tiny[3], '#');
}

TEST(MachTest, OpenIsCloseOnExec) {
  TempDir d;
  std::string p = d.file("f.bin");
  int fd = MACH_open(p.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(write(fd, "a\r\nb", 4), 4);  // bytes go through as they are
  close(fd);
  EXPECT_EQ(core_test::read_file(p), "a\r\nb");
  errno = 0;
  EXPECT_EQ(MACH_open(d.file("missing").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(MACH_open(nullptr, O_RDONLY, 0), -1);
}

TEST(MachTest, SleepZeroAndNegativeReturnAtOnce) {
  EXPECT_EQ(MACH_sleep(0), 0);
  EXPECT_EQ(MACH_sleep(-5), 0);
}

TEST(OsSysTest, FileTimeCountsFrom1601) {
  std::uint64_t ft = 0;
  ASSERT_EQ(OS_file_time(ft), 0);
  // The value counts units of 100 ns, so dividing by 10,000,000 gives seconds since 1601;
  // 11,644,473,600 of them lie before 1970.
  std::int64_t unix_seconds = static_cast<std::int64_t>(ft / 10000000ULL) - 11644473600LL;
  EXPECT_LE(std::llabs(unix_seconds - static_cast<std::int64_t>(std::time(nullptr))), 5);
}

TEST(OsSysTest, TemporaryDirectory) {
  {
    ScopedEnv t("TMPDIR", "/var/tmp/x//");
    EXPECT_EQ(OS_temp_directory(), "/var/tmp/x");
  }
  {
    ScopedEnv t("TMPDIR", "");
    EXPECT_EQ(OS_temp_directory(), "/tmp");
  }
  ScopedEnv t("TMPDIR", nullptr);
  EXPECT_EQ(OS_temp_directory(), "/tmp");
}

TEST(OsSysTest, CtimeTextHasTheCLibraryForm) {
  EXPECT_TRUE(std::regex_match(OS_ctime_text(),
                               std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n")));
}

TEST(OsSysTest, BlockedSignalsAreTakenByWaitSignal) {
  const int sigs[] = {SIGUSR1, SIGUSR2};
  // Blocking must come before the signal is sent: the default action of SIGUSR2 ends the process,
  // while a blocked one stays pending until the wait takes it.
  ASSERT_EQ(OS_block_signals(sigs), 0);
  EXPECT_EQ(OS_wait_signal(sigs, 0), 0);  // nothing pending: the time runs out
  ASSERT_EQ(OS_signal_self(SIGUSR2), 0);
  EXPECT_EQ(OS_wait_signal(sigs, 5000), SIGUSR2);
  // Safe to unblock only because the wait has consumed SIGUSR2; one still pending would be
  // delivered here and end the test program.
  ASSERT_EQ(OS_unblock_signals(sigs), 0);
}

}  // namespace
