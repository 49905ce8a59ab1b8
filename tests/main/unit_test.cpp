// The packaging as "cmake --install" lays it out: the systemd unit, the
// service's user and spool, and the environment file name the paths of the
// install prefix; the unit passes the service manager's check, runs the
// daemon unprivileged and hardened; the despooler folder holds only ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/test_util.h"

namespace {

using kord_test_util::read_file;
using kord_test_util::TempDir;

// Asks the shell's own lookup, so the program itself is not run. The name goes into the command
// line unquoted and must be a plain program name.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One install into a private prefix, shared by the tests of this file.
class Installed : public ::testing::Test {
 protected:
  // gtest calls this once, before the first test of the suite. A failed install is only recorded
  // here; SetUp turns it into a failure of each test.
  static void SetUpTestSuite() {
    prefix_ = new TempDir("kordinst.");
    const std::string log = prefix_->file("install.log");
    // Installs from the parent of KORD_BIN_DIR, taken as the build tree, into usr below the
    // private directory. The error redirection follows the one to the log, so both streams land
    // there.
    const std::string cmd = "cmake --install " KORD_BIN_DIR "/.. --prefix " + prefix_->path() + "/usr >" + log +
                            " 2>&1";
    install_status_ = std::system(cmd.c_str());
    install_log_ = read_file(log);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  // A fatal failure in SetUp keeps gtest from running the test body, so no test judges the files
  // of a half-done install.
  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_log_; }

  static std::string under(const std::string& rel) { return prefix_->path() + "/usr/" + rel; }

  // Static because gtest makes a new fixture object for each test while the install is shared. As
  // a pointer it can be ended in TearDownTestSuite instead of at static destruction.
  static TempDir* prefix_;
  static int install_status_;
  static std::string install_log_;
};
TempDir* Installed::prefix_ = nullptr;
int Installed::install_status_ = -1;
std::string Installed::install_log_;

TEST_F(Installed, FilesNameThePrefixPaths) {
  const std::string p = prefix_->path() + "/usr";
  const std::string unit = read_file(under("lib/systemd/system/kordpqd.service"));
  // An empty text would pass the placeholder check below without proving anything, so the test
  // stops here.
  ASSERT_FALSE(unit.empty());
  EXPECT_EQ(unit.find("@KORD_"), std::string::npos) << "every placeholder filled";
  // Each setting must fill a whole line: with the newlines around it, User=kordpq does not match
  // User=kordpqd. The explicit std::string gives the braced list a single element type, which the
  // range-for needs to compile.
  for (const std::string& line : {"ExecStart=" + p + "/bin/kordpqd", std::string("User=kordpq"),
                                 "ReadWritePaths=" + p + "/var/spool/kordpq",
                                 "Environment=KORD_ENV_FILE=" + p + "/etc/kordpq/kord_env.dat"})
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;

  const std::string env = read_file(p + "/etc/kordpq/kord_env.dat");
  EXPECT_EQ(env, read_file(under("share/kordpq/kord_env.dat")));
  EXPECT_NE(env.find("\nKORD_PLOT_DIR=" + p + "/libexec/kordpq\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nKORD_PLOTQ_DIR=" + p + "/var/spool/kordpq\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("@KORD_"), std::string::npos);

  EXPECT_NE(read_file(under("lib/sysusers.d/kordpq.conf")).find("\nu kordpq "), std::string::npos);
  // The pattern ends after the owner: path, mode and owner are fixed, and the columns after them
  // are left open.
  EXPECT_NE(read_file(under("lib/tmpfiles.d/kordpq.conf")).find("\nd " + p + "/var/spool/kordpq 0750 kordpq"),
            std::string::npos);
}

TEST_F(Installed, DespoolerFolderHoldsOnlyTheDespooler) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(under("libexec/kordpq")))
    names.push_back(e.path().filename().string());
  // Comparing the whole list catches an extra file as well as a missing one. With one expected
  // name the unspecified directory order does not matter.
  EXPECT_EQ(names, std::vector<std::string>{"kordps"});
  EXPECT_FALSE(std::filesystem::exists(under("bin/kordps")));
  EXPECT_TRUE(std::filesystem::exists(under("bin/kordpqd")));
}

TEST_F(Installed, ManualPagesExampleQueuesAndCompletion) {
  for (const char* rel : {"share/man/man1/kordpq.1", "share/man/man5/plot.queues.5", "share/man/man8/kordpqd.8",
                          "share/man/man8/kordps.8", "share/kordpq/examples/plot.queues",
                          "share/bash-completion/completions/kordpq"})
    EXPECT_TRUE(std::filesystem::exists(under(rel))) << rel;
}

TEST_F(Installed, UnitVerifiesAndIsRatedSafe) {
  if (!have("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze";
  const std::string unit = under("lib/systemd/system/kordpqd.service");
  const std::string out = prefix_->file("analyze.out");
  const std::string verify = "systemd-analyze verify " + unit + " >" + out + " 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << read_file(out);
  // Read now, because the security run below truncates and reuses the same output file.
  const std::string text = read_file(out);
  // Settings it does not understand are only warned about.
  EXPECT_EQ(text.find("ignoring"), std::string::npos) << text;
  EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;

  const std::string security = "systemd-analyze security --offline=true " + unit + " >" + out + " 2>&1";
  ASSERT_EQ(std::system(security.c_str()), 0) << read_file(out);
  const std::string report = read_file(out);
  const auto at = report.find("Overall exposure level for kordpqd.service: ");
  ASSERT_NE(at, std::string::npos) << report;
  // The label has no colon before its last one, so the search from its start finds the colon in
  // front of the number. atof skips the blank and stops at the first character that cannot belong
  // to a number: from ": 2.1 OK" it takes 2.1, which is within the limit of 3.0.
  const double level = std::atof(report.c_str() + report.find(':', at) + 1);
  EXPECT_LE(level, 3.0) << report;
}

}  // namespace
