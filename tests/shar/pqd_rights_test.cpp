// Rights of the daemon's callers: which request needs which right, who is an
// operator, output directories under the allowed roots, and the files a
// submitter may hand in directly.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shar/pqd_rights.h"
#include "shar/pqd_rq.h"
#include "tests/as_user.h"
#include "tests/test_util.h"

namespace {

using kord_test_util::TempDir;
using kord_test_util::write_file;

TEST(Rights, EachRequestClass) {
  struct Case {
    std::vector<int> codes;
    PqdRight right;
  };
  const Case cases[] = {
      // Queues, despoolers and the daemon.
      {{33, 34, 38, 42, 43, 49, 50, 9, 10, 11, 12, 30, 55}, PqdRight::Operator},
      // Jobs: the caller's own, or an operator.
      {{16, 27, 28, 29}, PqdRight::OwnJob},
      // The despooler's own dialogue.
      {{7, 8}, PqdRight::Despooler},
      // Log-on, builds, lists, status text.
      {{3, 4, 15, 17, 18, 19, 20, 21, 24, 25, 26, 35, 36, 37, 39, 40, 41, 46, 47, 48, 57}, PqdRight::Anyone},
  };
  for (const Case& c : cases)
    for (int code : c.codes) EXPECT_EQ(pqd_request_right(code), c.right) << "request " << code;
}

TEST(Rights, RefusalsAreWorded) {
  for (int st : {PQD_NOT_ALLOWED, PQD_OUTDIR_NOT_ALLOWED, PQD_FILE_NOT_ALLOWED}) {
    ASSERT_NE(pqd_refusal_text(st), nullptr) << st;
    EXPECT_EQ(std::string(pqd_refusal_text(st)).rfind("not allowed", 0), 0u) << st;
  }
  for (int st : {0, -1, -2, -5, 7}) EXPECT_EQ(pqd_refusal_text(st), nullptr) << st;
}

TEST(Rights, Operators) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const group* primary = getgrgid(nobody->pw_gid);
  ASSERT_NE(primary, nullptr);
  const uid_t daemon = 4242;
  EXPECT_TRUE(pqd_user_is_operator(0, daemon, "lpadmin"));
  EXPECT_TRUE(pqd_user_is_operator(daemon, daemon, "lpadmin"));
  EXPECT_FALSE(pqd_user_is_operator(nobody->pw_uid, daemon, "no-such-group-here"));
  EXPECT_TRUE(pqd_user_is_operator(nobody->pw_uid, daemon, primary->gr_name));
  EXPECT_FALSE(pqd_user_is_operator(static_cast<uid_t>(-1), daemon, primary->gr_name));

  unsetenv("KORD_PLOT_ADMIN_GROUP");
  EXPECT_EQ(pqd_admin_group(), "lpadmin");
  setenv("KORD_PLOT_ADMIN_GROUP", "plotops", 1);
  EXPECT_EQ(pqd_admin_group(), "plotops");
  unsetenv("KORD_PLOT_ADMIN_GROUP");
}

class OutputRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::filesystem::create_directories(dir_.file("q/out/plots"));
    std::filesystem::create_directories(dir_.file("q/out2"));
    std::filesystem::create_directories(dir_.file("secret"));
    std::filesystem::create_directory_symlink(dir_.file("secret"), dir_.file("q/out/escape"));
    unsetenv("KORD_PLOT_OUTPUT_ROOTS");
  }
  void TearDown() override { unsetenv("KORD_PLOT_OUTPUT_ROOTS"); }
  TempDir dir_{"kordroots."};
};

TEST_F(OutputRoots, DefaultIsTheQueueDirectorysOutFolder) {
  const auto roots = pqd_output_roots(dir_.file("q"));
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], std::filesystem::canonical(dir_.file("q/out")).string());

  struct Case {
    std::string dir;
    bool allowed;
  };
  const Case cases[] = {
      {dir_.file("q/out"), true},
      {dir_.file("q/out/plots"), true},
      {dir_.file("q/out/new/deeper"), true},      // made later by the despooler
      {dir_.file("Q/OUT/PLOTS"), true},           // queue definitions are upper case
      {dir_.file("q/out/./plots/"), true},
      {dir_.file("q/out2"), false},               // a name that only begins like the root
      {dir_.file("q"), false},
      {dir_.file("q/out/../../secret"), false},
      {dir_.file("q/out/escape"), false},         // a link out of the root
      {dir_.file("q/out/escape/x"), false},
      {"/etc", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pqd_outdir_allowed(c.dir, roots), c.allowed) << c.dir;
}

TEST_F(OutputRoots, TheVariableNamesSeveral) {
  setenv("KORD_PLOT_OUTPUT_ROOTS", (dir_.file("q/out2") + " , " + dir_.file("secret") + ",").c_str(), 1);
  const auto roots = pqd_output_roots(dir_.file("q"));
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_TRUE(pqd_outdir_allowed(dir_.file("q/out2"), roots));
  EXPECT_TRUE(pqd_outdir_allowed(dir_.file("secret/a"), roots));
  EXPECT_FALSE(pqd_outdir_allowed(dir_.file("q/out"), roots));
  // Nothing usable in it: the default.
  setenv("KORD_PLOT_OUTPUT_ROOTS", " , ", 1);
  EXPECT_EQ(pqd_output_roots(dir_.file("q")).size(), 1u);
}

TEST(DirectSubmission, OnlyAPlainFileOfTheCallers) {
  TempDir q("kordsubmit.");
  for (const char* n : {"mine.plt", "plot.queues", "003_0042.plt", "000_0001.bld", "kordpqd1.syslog", "kordps.log"})
    write_file(q.file(n), "x");
  std::filesystem::create_directory(q.file("adir"));
  std::filesystem::create_symlink(q.file("mine.plt"), q.file("link.plt"));
  const uid_t me = geteuid();
  struct Case {
    const char* name;
    int want;
  };
  const Case cases[] = {
      {"mine.plt", 0},
      {"plot.queues", PQD_FILE_NOT_ALLOWED},
      {"PLOT.NEXTID", PQD_FILE_NOT_ALLOWED},
      {"003_0042.plt", PQD_FILE_NOT_ALLOWED},
      {"000_0001.bld", PQD_FILE_NOT_ALLOWED},
      {"kordpqd1.syslog", PQD_FILE_NOT_ALLOWED},
      {"kordps.log", PQD_FILE_NOT_ALLOWED},
      {"link.plt", PQD_FILE_NOT_ALLOWED},
      {"adir", PQD_FILE_NOT_ALLOWED},
      {"missing.plt", PQD_FILE_NOT_ALLOWED},
      {"../mine.plt", -5},
      {"sub/mine.plt", -5},
      {"", -5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pqd_direct_file_allowed(q.path(), c.name, me, "kordps.log"), c.want) << c.name;
  // Another user's file, even a plain one.
  kord_test_util::OtherUser nobody;
  if (kord_test_util::can_run_as_nobody(&nobody)) {
    ASSERT_EQ(chown(q.file("mine.plt").c_str(), nobody.uid, nobody.gid), 0);
    EXPECT_EQ(pqd_direct_file_allowed(q.path(), "mine.plt", me, "kordps.log"), PQD_FILE_NOT_ALLOWED);
    EXPECT_EQ(pqd_direct_file_allowed(q.path(), "mine.plt", nobody.uid, "kordps.log"), 0);
  }
}

}  // namespace
