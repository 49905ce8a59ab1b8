// Tests of the OS seam and the durable updates built on it: the atomic
// replacement and its syncs in order, failures at each step, a crash at each
// named point, and the file interface running on a faulty file system.
#include "syss/os_seam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "cfi_test_util.h"
#include "syss/cfi.h"
#include "syss/cfi_handle.h"
#include "syss/os_fault.h"
#include "syss/os_file.h"

using kordtest::names_in;
using kordtest::read_file;
using kordtest::write_file;

namespace {

// Puts a recording, fault-injecting seam beneath the file calls and checks what durable updates do
// and leave behind. While a ScopedOsSeam is in force, the OS_ functions and the file interface
// above them go through the OsFaultSeam, which logs operations and named points and fails or stops
// at chosen ones. A replacement writes a temporary file, syncs it, renames it over the target and
// syncs the directory; an OsSyncBatch lets several updates share their syncs. Each test starts
// with a plot.queues of known content, so old and new can be told apart.
class OsSeamTest : public kordtest::TempDirTest {
 protected:
  void SetUp() override {
    kordtest::TempDirTest::SetUp();
    CFI__reset();
    write_file(path("plot.queues"), "old definitions\n");
  }
  void TearDown() override {
    CFI__reset();
    kordtest::TempDirTest::TearDown();
  }
  // The file names of the directory other than the target.
  std::set<std::string> leftovers() {
    auto names = names_in(dir_);
    names.erase("plot.queues");
    return names;
  }
};

TEST_F(OsSeamTest, ReplaceSyncsTheDataThenRenamesThenSyncsTheDirectory) {
  OsFaultSeam seam;
  {
    // The inner block ends the use of the seam before the results are read back, so the trace
    // holds the replacement alone.
    ScopedOsSeam use(seam);
    ASSERT_EQ(OS_replace_file(path("plot.queues"), std::string_view("new\n")), 0);
  }
  EXPECT_EQ(read_file(path("plot.queues")), "new\n");
  EXPECT_TRUE(leftovers().empty());
  struct stat st;
  ASSERT_EQ(::stat(path("plot.queues").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Only the traced file operations, with the temporary name made generic.
  const std::string temp = path(".plot.queues." + std::to_string(::getpid()) + ".new");
  // The order is the guarantee: the data is synced before the rename, so the target name never
  // points to content that may be lost in a crash, and the directory sync afterwards makes the
  // rename itself last. With pid 4711 the temporary name is ".plot.queues.4711.new".
  std::vector<std::string> want = {
      "open " + temp,
      "write " + temp,
      "point replace.written " + path("plot.queues"),
      "fsync " + temp,
      "point replace.synced " + path("plot.queues"),
      "close " + temp,
      "rename " + temp + " " + path("plot.queues"),
      "point replace.renamed " + path("plot.queues"),
      "open " + dir_,
      "fsync " + dir_,
      "close " + dir_,
  };
  EXPECT_EQ(seam.trace, want);
}

TEST_F(OsSeamTest, ReadsAWholeFileOrNothing) {
  std::string data = "stale";
  ASSERT_EQ(OS_read_file(path("plot.queues"), data), 0);
  EXPECT_EQ(data, "old definitions\n");
  write_file(path("big"), std::string(200000, 'b'));
  ASSERT_EQ(OS_read_file(path("big"), data), 0);
  EXPECT_EQ(data.size(), 200000u);
  EXPECT_EQ(OS_read_file(path("none"), data), ENOENT);
  EXPECT_TRUE(data.empty());
  OsFaultSeam seam;
  // The first read has already delivered part of the 200,000 bytes when the second fails; that
  // part must be thrown away, not returned.
  seam.fail(OsOp::read, 2, EIO);
  ScopedOsSeam use(seam);
  EXPECT_EQ(OS_read_file(path("big"), data), EIO);
  EXPECT_TRUE(data.empty());
}

TEST_F(OsSeamTest, ReplaceCreatesAMissingFileAndTakesABareName) {
  std::filesystem::remove(path("plot.queues"));
  // Without a slash in the name, the temporary file and the directory sync have to fall back on
  // the current directory.
  ASSERT_EQ(OS_replace_file("plot.queues", std::string_view("a")), 0);
  EXPECT_EQ(read_file(path("plot.queues")), "a");
  ASSERT_EQ(OS_replace_file("plot.queues", std::string_view("")), 0);
  EXPECT_EQ(read_file(path("plot.queues")), "");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(OsSeamTest, ABatchSyncsEachFileThenEachDirectoryOnce) {
  write_file(path("a.plt"), "a");
  write_file(path("b.plt"), "b");
  OsFaultSeam seam;
  seam.fail(OsOp::fsync, 1, EIO, "a.plt");
  ScopedOsSeam use(seam);
  OsSyncBatch batch;
  EXPECT_TRUE(batch.empty());
  // Noted before the files and again after them, the directory must still be synced once, and
  // last, so that the names it holds refer to synced files.
  batch.directory(dir_);
  for (int i = 0; i < 3; ++i) {
    batch.file(path("a.plt"));
    batch.file(path("b.plt"));
  }
  batch.directory(dir_);
  EXPECT_EQ(batch.sync(), EIO);  // the first failure; the rest still synced
  std::vector<std::string> syncs;
  for (const auto& t : seam.trace)
    if (t.rfind("fsync ", 0) == 0) syncs.push_back(t);
  // Three rounds of notes shrink to one sync for each path; the failure on a.plt, EIO being errno
  // 5, does not stop the others.
  EXPECT_EQ(syncs, (std::vector<std::string>{"fsync " + path("a.plt") + " -> errno 5", "fsync " + path("b.plt"),
                                             "fsync " + dir_}));
  EXPECT_TRUE(batch.empty());
  // The error was reported once and the batch emptied, so a second sync has nothing to do and
  // returns 0.
  EXPECT_EQ(batch.sync(), 0);
}

TEST_F(OsSeamTest, AReplacementJoiningABatchIsSyncedOnlyWithIt) {
  OsFaultSeam seam;
  ScopedOsSeam use(seam);
  OsSyncBatch batch;
  // Given a batch, the replacement renames at once but only notes its file and directory. The new
  // content can be read immediately, yet it is not secured against a crash until the batch is
  // synced.
  ASSERT_EQ(OS_replace_file_exact(path("job.owner"), std::string_view("0 root\n"), 0640, &batch), 0);
  EXPECT_EQ(read_file(path("job.owner")), "0 root\n");
  EXPECT_EQ(seam.count(OsOp::fsync), 0) << "nothing synced before the batch";
  EXPECT_EQ(leftovers(), (std::set<std::string>{"job.owner"}));
  ASSERT_EQ(batch.sync(), 0);
  std::vector<std::string> syncs;
  for (const auto& t : seam.trace)
    if (t.rfind("fsync ", 0) == 0) syncs.push_back(t);
  EXPECT_EQ(syncs, (std::vector<std::string>{"fsync " + path("job.owner"), "fsync " + dir_}));
}

TEST_F(OsSeamTest, FilesSyncedTogetherReportEachFailureAtItsOwnPlace) {
  // The real seam: the syncs wait at once, each result lands at its file.
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(path("f" + std::to_string(i)));
    write_file(paths.back(), std::string(1000 + static_cast<std::size_t>(i), 'x'));
  }
  // Placed in the middle, at index 17 of 41, so a result shifted by one place would show up on a
  // neighbour.
  paths.insert(paths.begin() + 17, path("missing"));
  std::vector<int> errors(paths.size(), -1);
  OS_sync_files(paths, errors);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(errors[i], i == 17 ? ENOENT : 0) << paths[i];

  const int good = ::open(paths[0].c_str(), O_RDONLY);
  ASSERT_GE(good, 0);
  // Neither -1 nor 1048576 is an open descriptor, and the good one appears three times, so results
  // must go by position and not by descriptor number.
  const std::vector<int> fds = {good, -1, good, 1 << 20, good};
  std::vector<int> got(fds.size(), -1);
  OS_seam().fsync_each(fds, got);
  EXPECT_EQ(got, (std::vector<int>{0, EBADF, 0, EBADF, 0}));
  ::close(good);
  OS_sync_files({}, {});
}

TEST_F(OsSeamTest, ABatchSyncsItsFilesWithOthersAndKeepsItsDirectories) {
  for (const char* f : {"nextid", "a.owner", "a.bld", "b.bld"}) write_file(path(f), f);
  OsFaultSeam seam;
  // One failure is set on each side: b.bld is among the files passed in, a.owner among those noted
  // in the batch.
  seam.fail(OsOp::fsync, 1, EIO, "b.bld");
  seam.fail(OsOp::fsync, 1, EIO, "a.owner");
  ScopedOsSeam use(seam);
  OsSyncBatch batch;
  batch.file(path("nextid"));
  batch.file(path("a.owner"));
  batch.directory(dir_);
  const std::vector<std::string> builds = {path("a.bld"), path("b.bld")};
  std::vector<int> errors(builds.size(), -1);
  // The return value speaks for the noted files alone; the outcome of each file passed in lands in
  // errors at its own index.
  EXPECT_EQ(batch.sync_files_with(builds, errors), EIO);  // a noted file failed
  EXPECT_EQ(errors, (std::vector<int>{0, EIO}));
  // The two noted files and the two builds make four; the directory sync below is the fifth.
  EXPECT_EQ(seam.count(OsOp::fsync), 4);
  EXPECT_FALSE(batch.empty()) << "the directory waits for sync()";
  ASSERT_EQ(batch.sync(), 0);
  EXPECT_EQ(seam.trace.back(), "close " + dir_);
  EXPECT_EQ(seam.count(OsOp::fsync), 5);
  EXPECT_TRUE(batch.empty());

  // Without a failing noted file the answer is 0, whatever the others did.
  batch.file(path("nextid"));
  // Each rule fired once for its first matching sync, so b.bld now succeeds too.
  EXPECT_EQ(batch.sync_files_with(builds, errors), 0);
  EXPECT_EQ(errors, (std::vector<int>{0, 0}));
}

// --- Error paths --------------------------------------------------------------

TEST_F(OsSeamTest, AFailedStepBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  struct Case {
    OsOp op;
    int error;
  } cases[] = {
      {OsOp::open, EACCES}, {OsOp::write, ENOSPC}, {OsOp::fsync, EIO},
      {OsOp::close, EIO},   {OsOp::rename, EXDEV},
  };
  for (const auto& c : cases) {
    OsFaultSeam seam;
    // The ".new" filter confines the fault to the temporary file, and a new seam for each case
    // starts the counting again.
    seam.fail(c.op, 1, c.error, ".new");
    {
      ScopedOsSeam use(seam);
      EXPECT_EQ(OS_replace_file(path("plot.queues"), std::string_view("new\n")), c.error);
    }
    EXPECT_EQ(read_file(path("plot.queues")), "old definitions\n") << c.error;
    EXPECT_TRUE(leftovers().empty()) << c.error;
  }
}

TEST_F(OsSeamTest, AFailedDirectorySyncIsReportedWithTheNewFileInPlace) {
  OsFaultSeam seam;
  // By the second fsync the rename is done and is not undone. An error from a replacement
  // therefore does not prove that the old file is still there.
  seam.fail(OsOp::fsync, 2, EIO);  // the first is the temporary file's
  {
    ScopedOsSeam use(seam);
    EXPECT_EQ(OS_replace_file(path("plot.queues"), std::string_view("new\n")), EIO);
  }
  EXPECT_EQ(read_file(path("plot.queues")), "new\n");
  EXPECT_EQ(OS_sync_directory(path("missing")), ENOENT);
}

TEST_F(OsSeamTest, ACrashAtEachPointLeavesTheOldOrTheNewFileWhole) {
  struct Case {
    const char* point;
    const char* survives;
  } cases[] = {
      {"replace.written", "old definitions\n"},
      {"replace.synced", "old definitions\n"},
      {"replace.renamed", "new\n"},
  };
  for (const auto& c : cases) {
    write_file(path("plot.queues"), "old definitions\n");
    // The block runs in a child process, so the stop and the seam set there do not touch the test
    // program, while the files it changes remain on disk to be examined. Exit status 86 marks the
    // stop; 0 would mean the point was never reached.
    EXPECT_EXIT(
        {
          OsFaultSeam seam;
          seam.stop_at(c.point, "plot.queues");
          OS_set_seam(&seam);
          (void)OS_replace_file(path("plot.queues"), std::string_view("new\n"));
          ::_exit(0);  // not reached when the stop works
        },
        ::testing::ExitedWithCode(86), "")
        << c.point;
    EXPECT_EQ(read_file(path("plot.queues")), c.survives) << c.point;
    // What a crash leaves besides is a hidden temporary name at most.
    for (const auto& n : leftovers()) EXPECT_EQ(n[0], '.') << n;
    // Each child has its own pid in its temporary name, so leftovers would pile up from case to
    // case instead of being overwritten.
    for (const auto& n : leftovers()) std::filesystem::remove(path(n));
  }
}

TEST_F(OsSeamTest, FaultRulesCountMatchingCallsAndCanStick) {
  OsFaultSeam seam;
  // Fails the second write to w.bin and, because of the final true, the later ones as well.
  seam.fail(OsOp::write, 2, ENOSPC, "w.bin", true);
  ScopedOsSeam use(seam);
  OsFd fd;
  ASSERT_EQ(OS_open("w.bin", O_WRONLY | O_CREAT, 0600, fd), 0);
  OsFd other;
  ASSERT_EQ(OS_open("other", O_WRONLY | O_CREAT, 0600, other), 0);
  EXPECT_EQ(OS_write(fd.get(), std::string_view("a")), 0);
  EXPECT_EQ(OS_write(other.get(), std::string_view("b")), 0);  // not counted: another path
  EXPECT_EQ(OS_write(fd.get(), std::string_view("c")), ENOSPC);
  EXPECT_EQ(OS_write(fd.get(), std::string_view("d")), ENOSPC);
  // The count takes in all four writes, the failed ones and the one to the other file included;
  // only the rule looks at the path.
  EXPECT_EQ(seam.count(OsOp::write), 4);
}

TEST_F(OsSeamTest, FaultsFromATextAsAProgramIsGivenThem) {
  OsFaultSeam seam;
  // Rules are separated by semicolons. A fail rule names the operation, which matching call, the
  // error as a name or a number, and optionally part of a path; a stop rule names a point and a
  // path.
  ASSERT_EQ(seam.configure("fail:write:2:ENOSPC:w.bin;fail:fsync:1:5;stop:replace.renamed:plot"), 0);
  {
    ScopedOsSeam use(seam);
    OsFd fd;
    ASSERT_EQ(OS_open("w.bin", O_WRONLY | O_CREAT, 0600, fd), 0);
    EXPECT_EQ(OS_write(fd.get(), std::string_view("a")), 0);
    EXPECT_EQ(OS_write(fd.get(), std::string_view("b")), ENOSPC);
    EXPECT_EQ(OS_write(fd.get(), std::string_view("c")), 0);  // not sticky
    EXPECT_EQ(OS_sync(fd.get()), EIO);
  }
  // The stop rule did nothing in the block above because no file was replaced there; here it needs
  // a process of its own to end.
  EXPECT_EXIT(
      {
        OsFaultSeam s;
        if (s.configure("stop:replace.renamed:plot") != 0) ::_exit(1);
        OS_set_seam(&s);
        (void)OS_replace_file(path("plot.queues"), std::string_view("new\n"));
        ::_exit(0);
      },
      ::testing::ExitedWithCode(86), "");

  // In turn: a count of zero, an unknown operation, an unknown error name, a stop without a point,
  // a wrong last word and an unknown action.
  for (const char* bad : {"fail:write:0:EIO", "fail:scribble:1:EIO", "fail:write:1:EWHAT", "stop:",
                          "fail:write:1:EIO:x:always", "pause:x"}) {
    OsFaultSeam s;
    EXPECT_EQ(s.configure(bad), -1) << bad;
  }
  OsFaultSeam partial;
  // The first rule is valid by itself, but the text is accepted as a whole or not at all.
  EXPECT_EQ(partial.configure("fail:write:1:EIO;nonsense"), -1);
  ScopedOsSeam use(partial);
  OsFd fd;
  ASSERT_EQ(OS_open("x.bin", O_WRONLY | O_CREAT, 0600, fd), 0);
  EXPECT_EQ(OS_write(fd.get(), std::string_view("a")), 0);  // nothing of a bad text was added
}

// --- The file interface on the seam ------------------------------------------

TEST_F(OsSeamTest, AFullDiskDuringAReplacementKeepsTheOldFile) {
  OsFaultSeam seam;
  seam.fail(OsOp::write, 1, ENOSPC);
  ScopedOsSeam use(seam);
  CfiFile f;
  ASSERT_EQ(f.open_text("plot.queues", CfiMode::replace, CfiType::plain), 0);
  int st = 0;
  fm1210(f.channel(), 3, "new", st);
  EXPECT_EQ(st, 0);  // still in the buffer
  // The buffered text reaches the disk only during the close, so a caller that checks just the
  // write status misses the full disk. The failed close keeps the old file and removes the
  // temporary one.
  EXPECT_EQ(f.close(CfiDisposition::keep), -120);  // "Disk full" from the flush
  EXPECT_EQ(read_file(path("plot.queues")), "old definitions\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(OsSeamTest, AFailedSyncOfAReplacementKeepsTheOldFile) {
  OsFaultSeam seam;
  seam.fail(OsOp::fsync, 1, EIO);
  ScopedOsSeam use(seam);
  CfiFile f;
  ASSERT_EQ(f.open_text("plot.queues", CfiMode::replace, CfiType::plain), 0);
  int st = 0;
  fm1210(f.channel(), 3, "new", st);
  EXPECT_LT(f.close(CfiDisposition::keep), 0);
  EXPECT_EQ(read_file(path("plot.queues")), "old definitions\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(OsSeamTest, AHandleDroppedOpenDiscardsWhatItCreated) {
  {
    // Neither handle is closed, so leaving the block must discard both: the created file
    // disappears and the replaced one keeps its old content.
    CfiFile created;
    ASSERT_EQ(created.open_binary("fresh", CfiMode::create, CfiType::plain), 0);
    CfiFile replaced;
    ASSERT_EQ(replaced.open_text("plot.queues", CfiMode::replace, CfiType::plain), 0);
    int st = 0;
    fm1210(replaced.channel(), 3, "new", st);
  }
  EXPECT_FALSE(std::filesystem::exists(path("fresh")));
  EXPECT_EQ(read_file(path("plot.queues")), "old definitions\n");
  EXPECT_TRUE(leftovers().empty());

  CfiFile kept;
  ASSERT_EQ(kept.open_text("notes", CfiMode::create, CfiType::log), 0);
  // The move hands over the open channel and leaves the source closed, so only one handle can
  // close it; a second close of the new owner gives CFI_NOT_OPEN.
  CfiFile moved = std::move(kept);
  EXPECT_FALSE(kept.is_open());
  EXPECT_EQ(moved.close(CfiDisposition::keep), 0);
  EXPECT_EQ(moved.close(CfiDisposition::keep), CFI_NOT_OPEN);
  EXPECT_TRUE(std::filesystem::exists(path("notes.log")));

  CfiFile missing;
  EXPECT_EQ(missing.open_block("absent", CfiMode::read, CfiType::plain), CFI_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.is_open());
}

}  // namespace
