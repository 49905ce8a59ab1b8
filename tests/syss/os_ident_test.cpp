// Identity lookups of the OS layer: user names by number, group membership
// (primary and supplementary), the program's own directory.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "syss/os_ident.h"

namespace {

TEST(OsIdent, UserNames) {
  std::string name;
  EXPECT_EQ(OS_name_of_uid(0, name), 0);
  EXPECT_EQ(name, "root");
  // A number the database does not know is shown as the number.
  EXPECT_EQ(OS_name_of_uid(3999999, name), -1);
  EXPECT_EQ(name, "3999999");
}

TEST(OsIdent, GroupMembership) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const group* primary = getgrgid(nobody->pw_gid);
  ASSERT_NE(primary, nullptr);
  const std::string nobody_group = primary->gr_name;
  struct Case {
    uid_t uid;
    std::string group;
    int want;
  };
  const Case cases[] = {
      {0, "root", 1},                        // primary group
      {nobody->pw_uid, nobody_group, 1},     // primary group of another user
      {nobody->pw_uid, "root", 0},           // not a member
      {0, "no-such-group-here", -1},         // unknown group
      {3999999, "root", -1},                 // unknown user
      {0, "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(OS_uid_in_group(c.uid, c.group), c.want) << c.uid << " " << c.group;

  // A supplementary member, from the group file's member list.
  for (setgrent(); const group* g = getgrent();) {
    if (g->gr_mem == nullptr || g->gr_mem[0] == nullptr) continue;
    const passwd* member = getpwnam(g->gr_mem[0]);
    if (member == nullptr || member->pw_gid == g->gr_gid) continue;
    EXPECT_EQ(OS_uid_in_group(member->pw_uid, g->gr_name), 1) << g->gr_mem[0] << " in " << g->gr_name;
    break;
  }
  endgrent();
}

TEST(OsIdent, OwnProgramDirectory) {
  std::string dir;
  ASSERT_EQ(OS_own_program_dir(dir), 0);
  // The test programs live in the build's tests folder.
  EXPECT_EQ(dir.substr(dir.rfind('/')), "/tests");
  EXPECT_EQ(access((dir + "/syss_os_ident_test").c_str(), X_OK), 0);
}

TEST(OsIdent, ProcessWithoutReadableDescriptors) {
  EXPECT_EQ(OS_process_holds_socket(0, 1), -1);
  EXPECT_EQ(OS_process_holds_socket(999999999, 1), -1);
}

}  // namespace
