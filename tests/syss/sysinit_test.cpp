// Tests of the library start-up: the order of its steps, acting once, the
// log's directory, and a fatal environment file stopping it.
#include "syss/sysinit.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <clocale>
#include <csignal>
#include <regex>
#include <string>

#include "syss/args.h"
#include "syss/env.h"
#include "syss/error.h"
#include "syss/mach.h"
#include "tests/syss/core_fixture.h"

using core_test::ChildResult;
using core_test::run_in_child;
using core_test::ScopedEnv;
using core_test::TempDir;
using core_test::write_file;

namespace {

class SysInitTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir logs;
};

// The daemon's start-up, twice, in a child: one log, the environment file
// loaded before the log is created, the switches recorded.
TEST_F(SysInitTest, CmainActsOnce) {
  std::string env = dir.file("kord_env.dat");
  write_file(env, "KT_FROM_FILE=loaded\nKORD_TMP_DIR=" + logs.path() + "\n");
  ChildResult r = run_in_child([&] {
    ScopedEnv f("KORD_ENV_FILE", env.c_str());
    ScopedEnv t("KORD_TMP_DIR", nullptr);
    ScopedEnv k("KORD_KEEP_SYSTEM_LOG", "1");
    if (chdir(dir.path().c_str()) != 0) std::_Exit(10);
    const char* argv[] = {"/usr/sbin/kordpqd", "-s:15625", nullptr};
    int st = SYS_init_cmain(2, const_cast<char**>(argv));
    if (st != 0) std::_Exit(11);
    const char* other[] = {"/x/other", nullptr};
    if (SYS_init_cmain(1, const_cast<char**>(other)) != 0) std::_Exit(12);
    if (std::string(ARG_get_program_name()) != "kordpqd") std::_Exit(13);
    int s = 0;
    const char* v = ARG_get_switch("s", 1, s);
    if (v == nullptr || std::string(v) != "15625") std::_Exit(14);
    const char* e = ENV_translate_variable("KT_FROM_FILE");
    if (e == nullptr || std::string(e) != "loaded") std::_Exit(15);
    if (!sys_init_state.basics_done || syslog_state.state != SYSLOG_OPEN) std::_Exit(16);
    if (ERROR_decode(ERROR_BASE_ERRNO + ENOENT) == nullptr) std::_Exit(17);
    if (ERROR_decode(ENV_FILE_MISSING) == nullptr) std::_Exit(18);
    if (ERROR_decode(ARG_SWITCH_NOT_FOUND) == nullptr) std::_Exit(19);
    if (error_state.resetter != fpinit) std::_Exit(20);
    // Numbers keep the full stop whatever the user's locale.
    char num[16];
    std::snprintf(num, sizeof num, "%.1f", 2.5);
    if (std::string(num) != "2.5") std::_Exit(21);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = logs.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("kordpqd[0-9a-f]+\\.syslog")));
}

// The despooler's start-up: program name from its own command line, log in
// the temporary directory when KORD_PLOTQ_DIR is undefined, SIGTERM ends it
// with status 0.
TEST_F(SysInitTest, FtnInitMainUsesTheTemporaryDirectoryAndHandlesKill) {
  ChildResult r = run_in_child([&] {
    ScopedEnv f("KORD_ENV_FILE", nullptr);
    ScopedEnv q("KORD_PLOTQ_DIR", nullptr);
    ScopedEnv t("TMPDIR", logs.path().c_str());
    ScopedEnv k("KORD_KEEP_SYSTEM_LOG", "");
    if (chdir(dir.path().c_str()) != 0) std::_Exit(10);
    sys_ftn_set_temp_directory("KORD_PLOTQ_DIR", 14);
    if (sys_ftn_init_main() != 0) std::_Exit(11);
    if (sys_ftn_init_main() != 0) std::_Exit(12);
    if (std::string(ARG_get_program_name()) != "syss_sysinit_test") std::_Exit(13);
    std::raise(SIGTERM);
    std::_Exit(14);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = logs.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("syss_sysinit_test[0-9a-f]+\\.syslog")))
      << names[0];
}

TEST_F(SysInitTest, MalformedEnvironmentFileStopsTheStartUp) {
  std::string env = dir.file("bad.dat");
  write_file(env, "KT_A=1\nKT_B=\"unterminated\n");
  ChildResult r = run_in_child([&] {
    ScopedEnv f("KORD_ENV_FILE", env.c_str());
    ScopedEnv t("KORD_TMP_DIR", logs.path().c_str());
    const char* argv[] = {"kordpqd", nullptr};
    (void)SYS_init_cmain(1, const_cast<char**>(argv));
    std::_Exit(5);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("*** ERROR code 1035012 in line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("+++ Line 2 of file " + env + " is missing an ending \"\n"), std::string::npos);
  EXPECT_TRUE(logs.names().empty());  // the log did not exist yet
}

TEST_F(SysInitTest, FpinitClearsFlagsAndLeavesExceptionsUntrapped) {
  sys_init_state = SysInitState{};
  error_state.fpe_mode_read = false;
  feenableexcept(FE_DIVBYZERO);
  std::feraiseexcept(FE_INEXACT);
  {
    ScopedEnv m("KORD_CONTINUE_ON_FPE", "3");
    fpinit();
  }
  EXPECT_EQ(fegetexcept(), 0);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(error_state.fpe_mode, 3);
  // The mode is read on the first run only.
  ScopedEnv m("KORD_CONTINUE_ON_FPE", "1");
  fpinit();
  EXPECT_EQ(error_state.fpe_mode, 3);
  error_state = ErrorState{};
  sys_init_state = SysInitState{};
}

}  // namespace
