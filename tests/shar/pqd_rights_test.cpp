// Rights of the daemon's callers: which request needs which right, who is an
// operator, output directories under the allowed roots, and the files a
// submitter may hand in directly.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shar/pqd_rights.h"
#include "shar/pq_protocol.h"
#include "tests/as_user.h"
#include "tests/test_util.h"

namespace {

using kord_test_util::TempDir;
using kord_test_util::write_file;

// The lookup must return exactly the right of the code's row, so moving a code to another row
// changes who may send it.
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

// A rights refusal has a text and any other status here gives null, so a caller can tell the two
// apart. That includes -5, the status a malformed file name gets from pqd_direct_file_allowed.
TEST(Rights, RefusalsAreWorded) {
  for (int st : {PQD_NOT_ALLOWED, PQD_OUTDIR_NOT_ALLOWED, PQD_FILE_NOT_ALLOWED}) {
    ASSERT_NE(pqd_refusal_text(st), nullptr) << st;
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a text beginning with the words and npos otherwise.
    EXPECT_EQ(std::string(pqd_refusal_text(st)).rfind("not allowed", 0), 0u) << st;
  }
  for (int st : {0, -1, -2, -5, 7}) EXPECT_EQ(pqd_refusal_text(st), nullptr) << st;
}

// The primary group of nobody serves as the operator group because its membership is known without
// changing the system's accounts.
TEST(Rights, Operators) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const group* primary = getgrgid(nobody->pw_gid);
  // A passwd entry may name a group id that has no group entry, and gr_name is read further down.
  ASSERT_NE(primary, nullptr);
  const uid_t daemon = 4242;
  EXPECT_TRUE(pqd_user_is_operator(0, daemon, "lpadmin"));
  EXPECT_TRUE(pqd_user_is_operator(daemon, daemon, "lpadmin"));
  EXPECT_FALSE(pqd_user_is_operator(nobody->pw_uid, daemon, "no-such-group-here"));
  EXPECT_TRUE(pqd_user_is_operator(nobody->pw_uid, daemon, primary->gr_name));
  // The uid -1 stands for no user. It must not become an operator even though the group exists.
  EXPECT_FALSE(pqd_user_is_operator(static_cast<uid_t>(-1), daemon, primary->gr_name));

  // A value inherited from the shell would otherwise decide the check of the default.
  unsetenv("KORD_PLOT_ADMIN_GROUP");
  EXPECT_EQ(pqd_admin_group(), "lpadmin");
  setenv("KORD_PLOT_ADMIN_GROUP", "plotops", 1);
  EXPECT_EQ(pqd_admin_group(), "plotops");
  unsetenv("KORD_PLOT_ADMIN_GROUP");
}

// Builds a fresh tree for each test: the root q/out, a sibling q/out2 whose name begins the same
// way, and a directory secret outside q that the link q/out/escape leads to.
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
  // Runs after a failed assertion too, so the variable does not leak into later tests of the same
  // process.
  void TearDown() override { unsetenv("KORD_PLOT_OUTPUT_ROOTS"); }
  TempDir dir_{"kordroots."};
};

TEST_F(OutputRoots, DefaultIsTheQueueDirectorysOutFolder) {
  const auto roots = pqd_output_roots(dir_.file("q"));
  ASSERT_EQ(roots.size(), 1u);
  // Roots come back with links resolved. A plain text comparison would fail wherever the temporary
  // directory itself lies behind a link.
  EXPECT_EQ(roots[0], std::filesystem::canonical(dir_.file("q/out")).string());

  struct Case {
    std::string dir;
    bool allowed;
  };
  // Paths are judged by where they lead. From q/out, two steps up and down into secret leaves the
  // root, and q/out/escape/x is refused through its linked parent although x does not exist. A
  // directory yet to be made is allowed as long as it would lie below the root.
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

// Blanks around the comma are dropped and the empty item after the last comma is ignored, so the
// value yields two roots, not three.
TEST_F(OutputRoots, TheVariableNamesSeveral) {
  setenv("KORD_PLOT_OUTPUT_ROOTS", (dir_.file("q/out2") + " , " + dir_.file("secret") + ",").c_str(), 1);
  const auto roots = pqd_output_roots(dir_.file("q"));
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_TRUE(pqd_outdir_allowed(dir_.file("q/out2"), roots));
  EXPECT_TRUE(pqd_outdir_allowed(dir_.file("secret/a"), roots));
  // A usable list replaces the default root and does not add to it.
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
  // The target is a file the caller may submit, so the refusal of link.plt below is due to the
  // link itself.
  std::filesystem::create_symlink(q.file("mine.plt"), q.file("link.plt"));
  // New files belong to the effective user, so this is the uid that owns them.
  const uid_t me = geteuid();
  struct Case {
    const char* name;
    int want;
  };
  // Two kinds of failure are kept apart. An empty name or one with a slash gives -5, while a bare
  // name gives the rights refusal if it is reserved, missing or not a plain file. The reserved
  // files created above belong to the caller, so ownership alone does not let them through.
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
    // Only the owner changes here, so the two answers swap: the former owner is refused and the
    // new one accepted.
    ASSERT_EQ(chown(q.file("mine.plt").c_str(), nobody.uid, nobody.gid), 0);
    EXPECT_EQ(pqd_direct_file_allowed(q.path(), "mine.plt", me, "kordps.log"), PQD_FILE_NOT_ALLOWED);
    EXPECT_EQ(pqd_direct_file_allowed(q.path(), "mine.plt", nobody.uid, "kordps.log"), 0);
  }
}

}  // namespace

namespace {

PqtPeer local_peer(uid_t uid, pid_t pid = 0) {
  PqtPeer p;
  p.kind = PqtPeerKind::Local;
  p.uid = uid;
  p.pid = pid;
  p.address = 0x7F000001;
  return p;
}

TEST(Callers, StandingAndWhatTheyMay) {
  const uid_t daemon = 4242;
  const PqdCaller root = pqd_caller_of(local_peer(0), false, daemon, "no-such-group-here");
  EXPECT_TRUE(root.known);
  EXPECT_TRUE(root.is_operator);
  EXPECT_EQ(root.name, "root");
  // The second argument says that the peer is on the allow-list. For a local peer it changes
  // nothing, and a uid without an account is named by its digits.
  const PqdCaller user = pqd_caller_of(local_peer(3999999), true, daemon, "no-such-group-here");
  EXPECT_TRUE(user.known);
  EXPECT_FALSE(user.is_operator) << "the allow-list speaks for remote peers only";
  EXPECT_EQ(user.name, "3999999");
  PqtPeer remote;
  remote.kind = PqtPeerKind::Remote;
  remote.address = 0xC0000207;
  const PqdCaller guest = pqd_caller_of(remote, false, daemon, "");
  const PqdCaller trusted = pqd_caller_of(remote, true, daemon, "");
  EXPECT_FALSE(guest.known);
  EXPECT_FALSE(guest.is_operator);
  EXPECT_TRUE(trusted.is_operator);
  EXPECT_EQ(guest.name, "@192.0.2.7");
  // A default peer is neither local nor remote, so even the allow-list mark gives it no standing.
  const PqdCaller unknown = pqd_caller_of(PqtPeer{}, true, daemon, "");
  EXPECT_FALSE(unknown.known);
  EXPECT_FALSE(unknown.is_operator);

  struct Case {
    const PqdCaller* who;
    PqdRight right;
    uid_t owner;
    bool may;
  };
  const uid_t none = static_cast<uid_t>(-1);
  // An own job needs a known user whose uid equals the owner. A job without an owner therefore
  // matches nobody, neither the user nor the guest, and is left to operators. Even root lacks the
  // despooler's right, because that depends on the process and not on standing.
  const Case cases[] = {
      {&user, PqdRight::Anyone, none, true},      {&guest, PqdRight::Anyone, none, true},
      {&user, PqdRight::Operator, none, false},   {&root, PqdRight::Operator, none, true},
      {&trusted, PqdRight::Operator, none, true}, {&guest, PqdRight::Operator, none, false},
      {&user, PqdRight::OwnJob, 3999999, true},   {&user, PqdRight::OwnJob, 0, false},
      {&user, PqdRight::OwnJob, none, false},     {&guest, PqdRight::OwnJob, none, false},
      {&root, PqdRight::OwnJob, 3999999, true},   {&root, PqdRight::Despooler, none, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pqd_caller_may(*c.who, c.right, c.owner), c.may) << c.who->name << " " << static_cast<int>(c.right);
}

TEST(Callers, DespoolerIsTheStartedProcessItself) {
  EXPECT_TRUE(pqd_peer_is_process(local_peer(0, 1234), 1234));
  EXPECT_FALSE(pqd_peer_is_process(local_peer(0, 1235), 1234));
  // A wanted pid of 0 means no process was started, so it must match no peer.
  EXPECT_FALSE(pqd_peer_is_process(local_peer(0, 1234), 0));
  PqtPeer remote;
  remote.kind = PqtPeerKind::Remote;
  remote.pid = 1234;
  // A pid reported for a remote peer counts for nothing, even when the number is equal.
  EXPECT_FALSE(pqd_peer_is_process(remote, 1234));
  // Over TCP: the process that holds the caller's socket.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  struct stat st{};
  ASSERT_EQ(fstat(s, &st), 0);
  PqtPeer tcp = local_peer(0);
  // Without a pid the socket's inode identifies the caller: the process matches if it holds a
  // descriptor for that inode. The parent never received this one, so it does not match.
  tcp.inode = st.st_ino;
  EXPECT_TRUE(pqd_peer_is_process(tcp, getpid()));
  EXPECT_FALSE(pqd_peer_is_process(tcp, getppid()));
  ::close(s);
}

TEST(OwnerRecords, SurviveAndFollowTheirJob) {
  TempDir q("kordowner.");
  const std::string job = q.file("003_0042.plt");
  uid_t uid = 0;
  std::string name = "x";
  EXPECT_EQ(pqd_owner_read(job, uid, name), 0);
  EXPECT_EQ(uid, static_cast<uid_t>(-1)) << "no record: no owner";
  EXPECT_EQ(name, "");

  PqdCaller c = pqd_caller_of(local_peer(3999999), false, 0, "");
  c.name = "plot user";  // a blank never splits the record
  ASSERT_EQ(pqd_owner_write(job, c), 0);
  struct stat st{};
  ASSERT_EQ(stat((job + ".owner").c_str(), &st), 0);
  // The mask covers group write and execute and all bits for others. Mode 0640 passes, while 0644
  // would leave 04.
  EXPECT_EQ(st.st_mode & 0037, 0u) << "no more than group read";
  EXPECT_EQ(pqd_owner_read(job, uid, name), 0);
  EXPECT_EQ(uid, 3999999u);
  EXPECT_EQ(name, "plot_user");

  // The record lies beside the job file under the job's path plus .owner, so renaming a job means
  // moving its record as well.
  const std::string moved = q.file("012_0042.plt");
  EXPECT_EQ(pqd_owner_move(job, moved), 0);
  EXPECT_EQ(pqd_owner_read(moved, uid, name), 0);
  EXPECT_EQ(uid, 3999999u);
  EXPECT_EQ(pqd_owner_remove(moved), 0);
  // An empty directory shows that the move left nothing under the old name and the removal nothing
  // under the new one.
  EXPECT_EQ(q.names(), std::vector<std::string>{});
  EXPECT_EQ(pqd_owner_remove(moved), 0) << "nothing to remove is no failure";
  EXPECT_EQ(pqd_owner_move(job, moved), 0);

  // A remote submitter is recorded by its address, without a user.
  PqtPeer remote;
  remote.kind = PqtPeerKind::Remote;
  remote.address = 0xC0000207;
  ASSERT_EQ(pqd_owner_write(job, pqd_caller_of(remote, false, 0, "")), 0);
  EXPECT_EQ(pqd_owner_read(job, uid, name), 0);
  EXPECT_EQ(uid, static_cast<uid_t>(-1));
  EXPECT_EQ(name, "@192.0.2.7");
  // A damaged record is no owner.
  write_file(job + ".owner", "garbage");
  // Damage is reported as success with no owner, the same as a missing record, so callers need
  // only the uid to decide.
  EXPECT_EQ(pqd_owner_read(job, uid, name), 0);
  EXPECT_EQ(uid, static_cast<uid_t>(-1));
}

}  // namespace
