// Tests of the OS file layer: case-insensitive resolution (and what it costs),
// byte-ordered listings, close-on-exec descriptors and the calls built on the
// resolver.
#include "syss/os_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

#include "cfi_test_util.h"
#include "syss/os_fault.h"

using kordtest::read_file;
using kordtest::write_file;

namespace {

class OsFileTest : public kordtest::TempDirTest {
 protected:
  void SetUp() override {
    kordtest::TempDirTest::SetUp();
    std::filesystem::create_directories(path("a/Bb"));
    write_file(path("a/Bb/cc.txt"), "cc");
    write_file(path("a/Out.ps"), "1");
    write_file(path("a/oUT.ps"), "2");
    write_file(path("a/x.ps"), "3");
    write_file(path("a/X.PS"), "4");
  }
};

TEST_F(OsFileTest, ResolvesEachComponentCaseInsensitively) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/Bb/cc.txt", "a/Bb/cc.txt"},           // exact
      {"A/BB/CC.TXT", "a/Bb/cc.txt"},           // every component folded
      {"A/bb/NEW/Name.txt", "a/Bb/NEW/Name.txt"},  // missing components as spelled
      {"a/OUT.PS", "a/Out.ps"},                 // the first in byte order
      {"a/oUT.ps", "a/oUT.ps"},                 // an exact match wins
      {"a/X.PS", "a/X.PS"},
      {"a/x.PS", "a/X.PS"},
      {"A//bb/", "a//Bb/"},
      {"A/./bb/../BB", "a/./Bb/../Bb"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(OS_resolve_path(c.in), c.out) << c.in;
  EXPECT_EQ(OS_resolve_path(path("A/BB/CC.TXT")), path("a/Bb/cc.txt"));
  // A file used as a directory ends the resolution there.
  EXPECT_EQ(OS_resolve_path("A/BB/CC.TXT/more"), "a/Bb/cc.txt/more");
}

TEST_F(OsFileTest, ListsInAscendingByteOrder) {
  std::vector<std::string> names;
  ASSERT_EQ(OS_list_directory(path("a"), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Bb", "Out.ps", "X.PS", "oUT.ps", "x.ps"}));
  write_file(path("a/\xc3\xa9"), "");
  ASSERT_EQ(OS_list_directory(path("a"), names), 0);
  EXPECT_EQ(names.back(), "\xc3\xa9");  // bytes above 127 sort last
  ASSERT_EQ(OS_list_directory("A/BB", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"cc.txt"});
  EXPECT_EQ(OS_list_directory(path("none"), names), ENOENT);
  EXPECT_TRUE(names.empty());
}

// What the resolver must find for a last component: the first entry of the
// sorted listing that matches without regard to case, or the name as given.
std::string by_listing(const std::string& dir, const std::string& name) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  if (std::find(names.begin(), names.end(), name) != names.end()) return dir + "/" + name;
  for (const auto& n : names)
    if (n.size() == name.size() && ::strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) return dir + "/" + n;
  return dir + "/" + name;
}

// Sets a directory's last change into the past, as for one not written lately.
void age(const std::string& dir) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST_F(OsFileTest, LookupWithoutAListingFindsWhatTheListingWould) {
  std::filesystem::create_directories(path("q"));
  const char* entries[] = {"003_0042.PLT", "003_0042.pLt", "003_0043.plt", "A1", "a1x", "Zz",
                           "LongerName.Text", "longername.TEXT", "9999", "x_Y-z.1"};
  for (const char* e : entries) write_file(path("q/") + e, e);
  const char* queries[] = {"003_0042.plt", "003_0042.PLT", "003_0042.Plt", "003_0043.PLT", "003_0044.plt",
                           "a1", "A1X", "zZ", "ZZZ", "9999", "8888", "X_y-Z.1", "x_y-z.2",
                           // more spellings than are looked up one by one: from a listing
                           "LONGERNAME.TEXT", "longername.text", "LongerName.Texts", "entirely.new.name"};
  for (int round = 0; round < 2; ++round) {  // a directory written just now, then one left alone
    for (const char* q : queries)
      EXPECT_EQ(OS_resolve_path(path("q/") + q), by_listing(path("q"), q)) << q << " round " << round;
    age(path("q"));
  }
}

TEST_F(OsFileTest, LookupCostDoesNotGrowWithTheDirectory) {
  std::filesystem::create_directories(path("q"));
  for (int i = 0; i < 50; ++i) write_file(path("q/003_" + std::to_string(1000 + i) + ".plt"), "");
  OsFaultSeam seam;
  ScopedOsSeam use(seam);
  // A new job file name: each of its eight spellings is looked up, the
  // directory is never read.
  EXPECT_EQ(OS_resolve_path(path("q/003_2000.plt")), path("q/003_2000.plt"));
  EXPECT_EQ(seam.count(OsOp::open), 0);
  // The directories spelled as on disk are not looked at one by one: the
  // name, its directory and the other seven spellings.
  EXPECT_EQ(seam.count(OsOp::stat), 9);
  // A path spelled as on disk: one look-up, however deep it lies.
  EXPECT_EQ(OS_resolve_path(path("q/003_1000.plt")), path("q/003_1000.plt"));
  EXPECT_EQ(seam.count(OsOp::stat), 10);

  // A name with many letters: the directory is listed once and, while it is
  // not written, the listing serves again.
  age(path("q"));
  EXPECT_EQ(OS_resolve_path(path("q/Queue.Definitions")), path("q/Queue.Definitions"));
  EXPECT_EQ(seam.count(OsOp::open), 1);
  EXPECT_EQ(OS_resolve_path(path("q/queue.definitions")), path("q/queue.definitions"));
  EXPECT_EQ(seam.count(OsOp::open), 1);
  // A name created since is found: the directory changed, so it is read again.
  write_file(path("q/QUEUE.definitions"), "");
  EXPECT_EQ(OS_resolve_path(path("q/queue.definitions")), path("q/QUEUE.definitions"));
  EXPECT_EQ(seam.count(OsOp::open), 2);
}

TEST_F(OsFileTest, ResolvingTheDirectoriesKeepsTheNameAndNeverListsItsDirectory) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A/BB/CC.TXT", "a/Bb/CC.TXT"},       // the name as spelled, even where a folded one exists
      {"A/bb/job.plt.owner", "a/Bb/job.plt.owner"},
      {"A/NEW/name", "a/NEW/name"},
      {"name", "name"},
      {"/name", "/name"},
  };
  OsFaultSeam seam;
  ScopedOsSeam use(seam);
  for (const auto& c : cases) EXPECT_EQ(OS_resolve_directories(c.in), c.out) << c.in;
  EXPECT_EQ(seam.count(OsOp::open), 0) << "no directory is listed for the last name";
}

TEST_F(OsFileTest, OpenIsCloseOnExecAndResolves) {
  OsFd fd;
  ASSERT_EQ(OS_open("A/BB/CC.TXT", O_RDONLY, 0, fd), 0);
  EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
  char buf[8];
  std::size_t got = 0;
  ASSERT_EQ(OS_read(fd.get(), buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "cc");
  int raw = fd.get();
  fd.reset();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

  OsFd nf;
  EXPECT_EQ(OS_open("A/NONE", O_RDONLY, 0, nf), ENOENT);
  EXPECT_FALSE(nf.valid());
  ASSERT_EQ(OS_open("A/New.txt", O_RDWR | O_CREAT | O_EXCL, 0644, nf), 0);
  EXPECT_TRUE(std::filesystem::exists(path("a/New.txt")));
}

TEST_F(OsFileTest, StatRenameRemoveThroughTheResolver) {
  OsFileInfo info;
  ASSERT_EQ(OS_stat("A/BB", info), 0);
  EXPECT_TRUE(info.is_dir);
  ASSERT_EQ(OS_stat("A/BB/CC.TXT", info), 0);
  EXPECT_EQ(info.size, 2);
  EXPECT_EQ(OS_stat("A/none", info), ENOENT);

  ASSERT_EQ(OS_rename("A/BB/CC.TXT", "A/BB/dd.txt"), 0);
  EXPECT_EQ(read_file(path("a/Bb/dd.txt")), "cc");
  // Changing only the letter case renames the file to the new spelling.
  ASSERT_EQ(OS_rename("a/Bb/dd.txt", "A/BB/DD.TXT"), 0);
  EXPECT_TRUE(std::filesystem::exists(path("a/Bb/DD.TXT")));
  EXPECT_FALSE(std::filesystem::exists(path("a/Bb/dd.txt")));

  EXPECT_EQ(OS_remove_file("A/BB/dd.TXT"), 0);
  EXPECT_EQ(OS_remove_file("A/BB/dd.TXT"), ENOENT);
  EXPECT_EQ(OS_remove_dir("A/BB"), 0);
  EXPECT_EQ(OS_remove_dir("A"), ENOTEMPTY);
}

TEST_F(OsFileTest, PositionalIoAndTruncate) {
  OsFd fd;
  ASSERT_EQ(OS_open("blocks", O_RDWR | O_CREAT, 0644, fd), 0);
  ASSERT_EQ(OS_pwrite(fd.get(), std::span<const char>("abc", 3), 10), 0);
  OsFileInfo info;
  ASSERT_EQ(OS_fstat(fd.get(), info), 0);
  EXPECT_EQ(info.size, 13);
  char buf[20];
  std::size_t got = 0;
  ASSERT_EQ(OS_pread(fd.get(), buf, 9, got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, got), std::string("\0abc", 4));
  ASSERT_EQ(OS_truncate(fd.get(), 5), 0);
  ASSERT_EQ(OS_pread(fd.get(), buf, 0, got), 0);
  EXPECT_EQ(got, 5u);
}

}  // namespace
