// Tests of the file interface: specifications, opens in every mode, channel
// I/O, close dispositions, named-file operations and directory listings.
#include "syss/cfi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "cfi_test_util.h"
#include "syss/cfi_internal.h"
#include "syss/error.h"
#include "syss/os_sys.h"
#include "syss/syslog.h"

using kordtest::names_in;
using kordtest::read_file;
using kordtest::ScopedEnv;
using kordtest::write_file;

namespace {

CountedString cs(std::string_view s) { return make_counted(s); }

// Tests open relative specifications and look for the results in dir_, the temporary directory of
// the base fixture. The interface keeps its channels and options for the whole process, so it is
// started afresh before each test and reset after it.
class CfiTest : public kordtest::TempDirTest {
 protected:
  void SetUp() override {
    kordtest::TempDirTest::SetUp();
    // Notes and channel lists go to a log of our own, read back by the tests.
    static std::string log = [] {
      // Runs once per process, as the initialiser of a static local. All tests thus share one log
      // that keeps growing, so a test should search it for text that only its own actions can have
      // written.
      std::string d = kordtest::make_temp_dir("kordlog.");
      std::string name = d + "/cfi.syslog";
      ERROR_set_system_log(name.c_str());
      ERROR_init_module();
      ERROR_set_log_file_status(SYSLOG_KEEP_ON_ERROR);
      return name;
    }();
    log_ = log;
    restart();
  }
  void TearDown() override {
    CFI__reset();
    kordtest::TempDirTest::TearDown();
  }
  // Starts the interface afresh (options and prefixes are read again).
  void restart() {
    // fm1900 does its work once and afterwards just returns 0. Without the reset a changed
    // KORD_OPTION or library variable would go unnoticed, so tests set the environment first and
    // then call restart.
    CFI__reset();
    int st = -1;
    fm1900(st);
    ASSERT_EQ(st, 0);
  }
  // The result serves two purposes, as in the interface itself: zero or more is the channel, a
  // negative value is the CFI status.
  int open(int kind, std::string_view spec, int mode, int type = 0) {
    int st = 0;
    CountedString s = cs(spec);
    if (kind == CFI_KIND_BINARY) fm1000(s, mode, type, st);
    else if (kind == CFI_KIND_TEXT) fm1010(s, mode, type, st);
    else fm1020(s, mode, type, st);
    return st;
  }
  // Disposition 0 keeps the file and 1 discards it. The channel is passed by value, so fm1400 sets
  // only this copy to -1 and the caller's variable keeps the old number.
  int close(int ch, int disposition = 0) {
    int st = 0;
    fm1400(ch, disposition, st);
    EXPECT_EQ(ch, -1);
    return st;
  }
  void put_line(int ch, std::string_view text) {
    int st = 0;
    fm1210(ch, static_cast<int>(text.size()), text, st);
    ASSERT_EQ(st, 0);
  }
  // The length starts at -1 and is raised to 0 if it is still negative, so a failed read gives an
  // empty string and not a huge size. The buffer is larger than the 132 characters at which a line
  // is cut.
  std::string get_line(int ch, int& st) {
    char buf[200];
    int len = -1;
    fm1110(ch, len, buf, st);
    return std::string(buf, static_cast<std::size_t>(std::max(len, 0)));
  }
  std::string log_text() const { return read_file(log_); }

  std::string log_;
};

// --- Status texts -------------------------------------------------------

TEST_F(CfiTest, StatusTextsNamedAndNumbered) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {-1, "File not found"},          {-4, "File already exists"},
      {-8, "CFI error: -8"},           {-23, "End of file on read"},
      {-59, "CFI error: -59"},         {-153, "Editor file not initialized."},
      {-172, "Filespec out of range"}, {-183, "Part file is a pre-V9 file"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CFI_status_text(c.status), c.text) << c.status;
    // A CFI status enters the common error numbers as CFI_ERROR_BASE - status, so -23 becomes the
    // base plus 23. The same text must be found both ways.
    EXPECT_STREQ(ERROR_decode(CFI_ERROR_BASE - c.status), c.text) << c.status;
  }
  // 0 and -184 lie just outside the known range, which ends at -183. Statuses inside it without a
  // text of their own get the numbered form, such as "CFI error: -8".
  EXPECT_EQ(CFI_status_text(0), nullptr);
  EXPECT_EQ(CFI_status_text(-184), nullptr);
  EXPECT_EQ(ERROR_decode(CFI_ERROR_BASE + 184), nullptr);
}

// --- Join and split -----------------------------------------------------

TEST_F(CfiTest, Fm1860JoinsAndAddsExtension) {
  // With the slash and a name of 13 characters this makes 134, over the limit of 132. Each part is
  // acceptable alone, so the status is CFI_INVALID_NAME and not CFI_SPEC_TOO_LONG.
  const std::string d120(120, 'd');
  // The type selects the extension: 34 and 2034 add .plt, 47 adds .log and 5000 adds none. A name
  // may have 30 characters with its extension, so 26 + 4 passes and 27 + 4 is CFI_INVALID_NAME. A
  // bare name of 31 is CFI_NAME_TOO_LONG instead.
  struct Case {
    std::string dir;
    int type;
    std::string name;
    int status;
    std::string spec;
  } cases[] = {
      {"/q", 34, "job", 0, "/q/job.plt"},
      {"/q", 34, "job.PLT", 0, "/q/job.PLT"},
      {"/q", 2034, "job.Plt", 0, "/q/job.Plt"},
      {"/q", 34, "job.txt", 0, "/q/job.txt.plt"},
      {"/q", 5000, "003_0042", 0, "/q/003_0042"},
      {"/q/", 47, "despool", 0, "/q/despool.log"},
      {"rel\\dir", 47, "despool", 0, "rel/dir/despool.log"},
      {"", 34, "x", 0, "x.plt"},
      {"/q  ", 34, "x  ", 0, "/q/x.plt"},
      {"/q", 34, std::string(26, 'n'), 0, "/q/" + std::string(26, 'n') + ".plt"},
      {"/q", 34, std::string(27, 'n'), CFI_INVALID_NAME, ""},
      {"/q", 5000, std::string(30, 'n'), 0, "/q/" + std::string(30, 'n')},
      {"/q", 5000, std::string(31, 'n'), CFI_NAME_TOO_LONG, ""},
      {"/q", 34, "a b", CFI_INVALID_NAME, ""},
      {"/q", 34, "a/b", CFI_INVALID_NAME, ""},
      {"/q", 34, "", CFI_INVALID_NAME, ""},
      {std::string(133, 'd'), 34, "x", CFI_SPEC_TOO_LONG, ""},
      {d120, 5000, "0123456789abc", CFI_INVALID_NAME, ""},  // the merged result does not fit
  };
  for (const auto& c : cases) {
    // Filled with a marker beforehand, to show that a refused join leaves the output alone.
    CountedString out = cs("unchanged");
    int st = 1;
    fm1860(cs(c.dir), c.type, cs(c.name), out, st);
    EXPECT_EQ(st, c.status) << c.dir << " + " << c.name;
    if (c.status == 0) {
      EXPECT_EQ(counted_str(out), c.spec);
      // The result is also terminated behind its length, so it can be used as a C string.
      EXPECT_EQ(out.text[out.len], '\0');
    } else {
      EXPECT_EQ(counted_str(out), "unchanged");
    }
  }
}

TEST_F(CfiTest, Fm1860ExtensionCaseFollowsOptions) {
  ScopedEnv opt("KORD_OPTION", "hiname");
  restart();
  CountedString out;
  int st = 1;
  fm1860(cs("/q"), 34, cs("job"), out, st);
  // Only the added extension follows the option here; "job" keeps its case. The whole name is
  // folded when a file is opened, as CaseFoldingOptions shows.
  EXPECT_EQ(counted_str(out), "/q/job.PLT");
  fm1860(cs("/q"), 534, cs("job"), out, st);  // types from 500 keep the case
  EXPECT_EQ(counted_str(out), "/q/job.plt");
}

TEST_F(CfiTest, Fm1861Splits) {
  struct Case {
    std::string spec;
    int type;
    std::string dir, name;
  } cases[] = {
      {"/q/job.plt", 34, "/q", "job.plt"},
      {"/job", 34, "/", "job.plt"},
      {"job", 5000, "", "job"},
      {"a\\b\\out.PS", 0, "a/b", "out.PS"},
  };
  // The split also completes the name with the extension of the type, turns backslashes into
  // slashes and keeps "/" as the directory of a file in the root. A specification without a
  // directory gives an empty one.
  for (const auto& c : cases) {
    CountedString d, n;
    int st = 1;
    fm1861(cs(c.spec), c.type, d, n, st);
    ASSERT_EQ(st, 0) << c.spec;
    EXPECT_EQ(counted_str(d), c.dir);
    EXPECT_EQ(counted_str(n), c.name);
  }
  CountedString d, n;
  int st = 0;
  fm1861(cs("/q/" + std::string(31, 'x')), 0, d, n, st);
  EXPECT_EQ(st, CFI_NAME_TOO_LONG);
}

// --- Bad specifications touch nothing -------------------------------------

TEST_F(CfiTest, BadSpecificationsCreateNothing) {
  // Four parts of 30 with three slashes make 123 characters, within 132. A current directory of 9
  // characters or more and one further slash take it over.
  const std::string c30(30, 'c');
  struct Case {
    std::string spec;
    int status;
  } cases[] = {
      {"a b", CFI_INVALID_NAME},
      {"a+b", CFI_INVALID_NAME},
      {"a\"b", CFI_INVALID_NAME},
      {"a,b", CFI_INVALID_NAME},
      {"caf\xc3\xa9", CFI_INVALID_NAME},
      {"x*.plt", CFI_INVALID_NAME},
      {std::string(31, 'x'), CFI_INVALID_NAME},
      {"sub/" + std::string(31, 'x'), CFI_INVALID_NAME},
      // Fits in 132 alone, not behind the current directory.
      {c30 + "/" + c30 + "/" + c30 + "/" + c30, CFI_INVALID_NAME},
      {std::string(133, 'x'), CFI_SPEC_TOO_LONG},
      {std::string(5000, 'x'), CFI_SPEC_TOO_LONG},
  };
  // Mode 2 is the one that would create the file, so an empty directory afterwards shows that the
  // check comes before any file access. fm1500 must give the same status for the same
  // specification.
  for (const auto& c : cases) {
    for (int kind : {CFI_KIND_BINARY, CFI_KIND_TEXT, CFI_KIND_BLOCK}) {
      EXPECT_EQ(open(kind, c.spec, 2), c.status) << c.spec;
    }
    int st = 0;
    fm1500(cs(c.spec), 0, st);
    EXPECT_EQ(st, c.status) << c.spec;
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(CfiTest, LyingLengthsAreRefusedNotRead) {
  // A length beyond the characters the string can hold, and a negative one.
  CountedString big;
  // The length is set by hand because cs() would give one that matches the text. Taken at its
  // word, it would lead to reading past the string's storage.
  big.len = 200;
  CountedString neg;
  neg.len = -3;
  CountedString name = cs("x");
  CountedString out;
  int st = 0;
  fm1010(big, 2, 0, st);
  EXPECT_EQ(st, CFI_SPEC_TOO_LONG);
  fm1010(neg, 2, 0, st);
  EXPECT_EQ(st, CFI_INVALID_LENGTH);
  // The status tells which argument was wrong: an overlong directory is CFI_SPEC_TOO_LONG, the
  // same string as a name is CFI_NAME_TOO_LONG.
  fm1860(big, 0, name, out, st);
  EXPECT_EQ(st, CFI_SPEC_TOO_LONG);
  fm1860(name, 0, big, out, st);
  EXPECT_EQ(st, CFI_NAME_TOO_LONG);
  fm1860(name, 0, neg, out, st);
  EXPECT_EQ(st, CFI_INVALID_LENGTH);
  fm1520(name, 0, big, st);
  EXPECT_EQ(st, CFI_NAME_TOO_LONG);
  fm1060(big, 0, 0, name, st);
  EXPECT_EQ(st, CFI_SPEC_TOO_LONG);
  fm1060(name, CFI_DIR_PATTERN, 0, neg, st);
  EXPECT_EQ(st, CFI_INVALID_LENGTH);
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(CfiTest, MbCharsSwitchesTheCharacterCheckOff) {
  // Set without a restart, so the variable takes effect after start-up, unlike KORD_OPTION. It
  // lets blanks and bytes above 127 through, but a tab is still refused below.
  ScopedEnv mb("MB_CHARS", "1");
  int ch = open(CFI_KIND_TEXT, "caf\xc3\xa9 au lait", 2);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(close(ch), 0);
  EXPECT_EQ(names_in(dir_).count("caf\xc3\xa9 au lait"), 1u);
  EXPECT_EQ(open(CFI_KIND_TEXT, "a\tb", 2), CFI_INVALID_NAME);
}

// --- Resolution: prefixes, letter case, folding ----------------------------

TEST_F(CfiTest, PathInAnotherLetterCaseOpens) {
  std::filesystem::create_directory(path("plots"));
  write_file(path("plots/out.ps"), "%!PS\n");
  int ch = open(CFI_KIND_TEXT, "PLOTS/OUT.PS", 1);
  ASSERT_GE(ch, 0);
  int st = 0;
  EXPECT_EQ(get_line(ch, st), "%!PS");
  CountedString full;
  fm1440(ch, 10, full, st);
  EXPECT_EQ(counted_str(full), path("plots/out.ps"));  // the file as found
  EXPECT_EQ(close(ch), 0);
  // An absolute path with backslashes is matched in the same way, each component without regard to
  // case.
  fm1500(cs(path("PLOTS\\Out.Ps")), 0, st);
  EXPECT_EQ(st, 0);
  // A new file in an existing directory of another case keeps its own spelling.
  ch = open(CFI_KIND_TEXT, "PLOTS/NEW.PS", 2);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(close(ch), 0);
  EXPECT_EQ(names_in(path("plots")), (std::set<std::string>{"NEW.PS", "out.ps"}));
}

TEST_F(CfiTest, PrefixesNameTheLibraryDirectories) {
  std::filesystem::create_directories(path("lib1"));
  std::filesystem::create_directories(path("lib2"));
  write_file(path("lib1/pens.plt"), "one\n");
  write_file(path("lib2/pens.plt"), "two\n");
  ScopedEnv l1("KORD_LIB1", path("lib1").c_str());
  ScopedEnv l2("KORD_LIB2", "lib2");  // relative to the current directory
  // The library directories are read at start-up. By default '$' stands for KORD_LIB1 and '!' for
  // KORD_LIB2.
  restart();
  int st = 0;
  int ch = open(CFI_KIND_TEXT, "$pens", 1, 34);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(get_line(ch, st), "one");
  CountedString full;
  fm1440(ch, 10, full, st);
  EXPECT_EQ(counted_str(full), path("lib1/pens.plt"));
  close(ch);
  ch = open(CFI_KIND_TEXT, "!pens.plt", 1);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(get_line(ch, st), "two");
  close(ch);

  // The first character after "prefix=" takes over for KORD_LIB1 and the second for KORD_LIB2, so
  // '&' leads to lib2.
  ScopedEnv opt("KORD_OPTION", "prefix=#&");
  restart();
  ch = open(CFI_KIND_TEXT, "&pens", 1, 34);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(get_line(ch, st), "two");
  close(ch);
  fm1500(cs("$pens"), 34, st);  // '$' is now a plain character
  // 1 means that the name is valid but there is no such file, so '$' was neither expanded nor
  // refused.
  EXPECT_EQ(st, 1);
}

TEST_F(CfiTest, DotComponentsAndFullName) {
  std::filesystem::create_directory(path("a"));
  // The single dot is dropped and the two dots cancel the first "a", which leaves a/x. Type 47
  // then adds .log.
  int ch = open(CFI_KIND_TEXT, "a/./../a/x", 2, 47);
  ASSERT_GE(ch, 0);
  CountedString full;
  int st = 0;
  fm1440(ch, 10, full, st);
  EXPECT_EQ(counted_str(full), path("a/x.log"));
  close(ch);
  EXPECT_TRUE(std::filesystem::exists(path("a/x.log")));
}

TEST_F(CfiTest, CaseFoldingOptions) {
  // An option is recognised in either letter case and also inside longer text, as in "x-HINAME-y".
  // Name and extension are both folded, whether the extension was given or added by the type.
  struct Case {
    const char* option;
    const char* spec;
    const char* created;
  } cases[] = {
      {"UPPER", "job", "JOB.PLT"},
      {"lower", "Job.PLT", "job.plt"},
      {"x-HINAME-y", "Job", "JOB.PLT"},
      {"LONAME", "JOB", "job.plt"},
  };
  for (const auto& c : cases) {
    ScopedEnv opt("KORD_OPTION", c.option);
    restart();
    int ch = open(CFI_KIND_TEXT, c.spec, 2, 34);
    ASSERT_GE(ch, 0) << c.option;
    close(ch);
    EXPECT_EQ(names_in(dir_).count(c.created), 1u) << c.option;
    // Two options can lead to the same name, "lower" and "LONAME" both to job.plt. Mode 2 refuses
    // an existing file, so each case has to clear away its own.
    std::filesystem::remove(path(c.created));
  }
}

// --- Opens ------------------------------------------------------------------

TEST_F(CfiTest, InvalidModesOpenNothing) {
  // The valid modes are 1 to 7, so 0 and 8 are the nearest values outside.
  for (int mode : {0, -1, 8, 100})
    for (int kind : {CFI_KIND_BINARY, CFI_KIND_TEXT, CFI_KIND_BLOCK})
      EXPECT_EQ(open(kind, "f", mode), CFI_INVALID_MODE) << mode;
  // Mode 6 is the print channel. Only a text channel may leave its name empty, as
  // PrintChannelHandsFileToSpooler does.
  EXPECT_EQ(open(CFI_KIND_BINARY, "", 6), CFI_BAD_PARAMETER);
  EXPECT_EQ(open(CFI_KIND_BLOCK, "", 6), CFI_BAD_PARAMETER);
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(CfiTest, CreateOnExistingFileFailsAndLeavesIt) {
  write_file(path("queue.dat"), "precious");
  // Mode 2 creates and never replaces: with the file already there, every kind of channel must
  // fail before it writes.
  for (int kind : {CFI_KIND_BINARY, CFI_KIND_TEXT, CFI_KIND_BLOCK})
    EXPECT_EQ(open(kind, "queue.dat", 2), CFI_FILE_EXISTS);
  EXPECT_EQ(read_file(path("queue.dat")), "precious");
}

TEST_F(CfiTest, ReplaceKeptOrDiscarded) {
  write_file(path("plot.queues"), "old\n");
  // In mode 3 the new text is kept apart from the existing file until the close. Disposition 0
  // then puts it in place and 1 drops it, and in neither case may a second file remain in the
  // directory.
  int ch = open(CFI_KIND_TEXT, "plot.queues", 3);
  ASSERT_GE(ch, 0);
  put_line(ch, "new");
  EXPECT_EQ(read_file(path("plot.queues")), "old\n");  // untouched until the close
  EXPECT_EQ(close(ch, 1), 0);
  EXPECT_EQ(read_file(path("plot.queues")), "old\n");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"plot.queues"});

  std::filesystem::permissions(path("plot.queues"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read);
  // Opened in another letter case, the existing file is found and replaced under the name it
  // already has.
  ch = open(CFI_KIND_TEXT, "PLOT.QUEUES", 3);
  ASSERT_GE(ch, 0);
  put_line(ch, "new");
  EXPECT_EQ(close(ch, 0), 0);
  EXPECT_EQ(read_file(path("plot.queues")), "new\n");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"plot.queues"});
  struct stat sb {};
  ::stat(path("plot.queues").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);  // the rights of the replaced file

  // A missing file is created as in mode 2, and a discard removes it.
  ch = open(CFI_KIND_BINARY, "fresh", 3);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(close(ch, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("fresh")));
}

TEST_F(CfiTest, CreateDiscardedIsDeleted) {
  int ch = open(CFI_KIND_BLOCK, "003_0001.bld", 2);
  ASSERT_GE(ch, 0);
  EXPECT_TRUE(std::filesystem::exists(path("003_0001.bld")));
  EXPECT_EQ(close(ch, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("003_0001.bld")));
}

TEST_F(CfiTest, ReadRetriesWithoutDefaultExtension) {
  write_file(path("notes"), "n\n");
  // The name is first tried as notes.plt, because of type 34, and then as given.
  int ch = open(CFI_KIND_TEXT, "notes", 1, 34);
  ASSERT_GE(ch, 0);
  close(ch);
  EXPECT_EQ(open(CFI_KIND_TEXT, "absent", 1, 34), CFI_FILE_NOT_FOUND);
  // An open does not tell a missing directory from a missing file, whereas fm1500 reports
  // CFI_DIR_NOT_FOUND for it.
  EXPECT_EQ(open(CFI_KIND_TEXT, "nodir/absent", 1), CFI_FILE_NOT_FOUND);
}

TEST_F(CfiTest, ReadOnlyFileGivesNoReadAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_file(path("secret"), "s");
  std::filesystem::permissions(path("secret"), std::filesystem::perms::none);
  // The refusal depends on the mode: -9 when the file is opened for reading, -10 when it is opened
  // for update.
  EXPECT_EQ(open(CFI_KIND_TEXT, "secret", 1), -9);
  EXPECT_EQ(open(CFI_KIND_TEXT, "secret", 5), -10);
}

TEST_F(CfiTest, AppendAndUpdate) {
  // Checked while the file is missing: append creates it only for a text channel, and update (mode
  // 5) does not create it.
  EXPECT_EQ(open(CFI_KIND_BINARY, "log.bin", 4), CFI_FILE_NOT_FOUND);
  EXPECT_EQ(open(CFI_KIND_BLOCK, "log.bin", 4), CFI_FILE_NOT_FOUND);
  EXPECT_EQ(open(CFI_KIND_TEXT, "log.bin", 5), CFI_FILE_NOT_FOUND);
  int ch = open(CFI_KIND_TEXT, "despool", 4, 47);  // a text channel creates it
  ASSERT_GE(ch, 0);
  put_line(ch, "one");
  close(ch);
  ch = open(CFI_KIND_TEXT, "despool", 4, 47);
  ASSERT_GE(ch, 0);
  put_line(ch, "two");
  close(ch);
  EXPECT_EQ(read_file(path("despool.log")), "one\ntwo\n");

  // Words are stored low byte first, so these four bytes read as 1, and 0x0102 is written as 02 01
  // 00 00.
  write_file(path("nextid"), std::string("\x01\x00\x00\x00", 4));
  ch = open(CFI_KIND_BINARY, "nextid", 5);
  ASSERT_GE(ch, 0);
  std::int32_t w[1] = {0};
  int st = 0;
  fm1101(ch, 1, w, st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(w[0], 1);
  // The read has moved the position to the end of the file. Without the rewind the new word would
  // land behind the old one and the file would have 8 bytes.
  fm1320(ch, st);
  w[0] = 0x0102;
  fm1201(ch, 1, w, st);
  EXPECT_EQ(close(ch), 0);
  EXPECT_EQ(read_file(path("nextid")), std::string("\x02\x01\x00\x00", 4));
}

TEST_F(CfiTest, AppendsNeverOverwriteWhatIsInTheFile) {
  // Two writers append to one log (as the despoolers of two queues do): each
  // line lands at the end as it is then, none over the other.
  write_file(path("shared.log"), "start\n");
  // Both channels are open before either writes, when the file has 6 bytes. If the position were
  // fixed at the open, b would write at offset 6 over the line from a.
  int a = open(CFI_KIND_TEXT, "shared", 4, 47);
  int b = open(CFI_KIND_TEXT, "shared", 4, 47);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  put_line(a, "from a");
  EXPECT_EQ(close(a), 0);
  put_line(b, "from b");
  EXPECT_EQ(close(b), 0);
  EXPECT_EQ(read_file(path("shared.log")), "start\nfrom a\nfrom b\n");

  // After a rewind an append channel reads from the start, and still writes
  // at the end.
  for (int kind : {CFI_KIND_TEXT, CFI_KIND_BINARY}) {
    write_file(path("grow"), "abcd");
    int ch = open(kind, "grow", 4);
    ASSERT_GE(ch, 0);
    int st = 0;
    fm1320(ch, st);
    ASSERT_EQ(st, 0);
    if (kind == CFI_KIND_TEXT) {
      EXPECT_EQ(get_line(ch, st), "abcd");
      put_line(ch, "ef");
    } else {
      std::int32_t w[1] = {0};
      fm1101(ch, 1, w, st);
      EXPECT_EQ(st, 0);
      // The bytes "abcd" as one word, low byte first: 'a' is 0x61 and ends up lowest.
      EXPECT_EQ(w[0], 0x64636261);
      // Rewound again so that the write starts from position 0. It must still go to the end, or it
      // would replace "abcd".
      fm1320(ch, st);
      w[0] = 0x68676665;
      fm1201(ch, 1, w, st);
      EXPECT_EQ(st, 0);
    }
    int size = 0;
    // Item 6 is the size, and it already counts what was written through the still open channel.
    // Text gives 4 + "ef" + newline = 7, binary gives 4 + 4 = 8.
    fm1440(ch, 6, size, st);
    EXPECT_EQ(size, kind == CFI_KIND_TEXT ? 7 : 8);
    EXPECT_EQ(close(ch), 0);
    EXPECT_EQ(read_file(path("grow")), kind == CFI_KIND_TEXT ? "abcdef\n" : "abcdefgh") << kind;
  }
}

TEST_F(CfiTest, ScratchFileIsGoneButUsable) {
  // Scratch files are directed into dir_, where a leftover would show. The listing is already
  // empty while the channel is open, so the file has lost its name but keeps its data until the
  // close.
  ScopedEnv tmp("KORD_TMP_DIR", dir_.c_str());
  for (const char* spec : {"", "scratch.tmp"}) {
    int ch = open(CFI_KIND_BINARY, spec, 7);
    ASSERT_GE(ch, 0) << spec;
    EXPECT_TRUE(names_in(dir_).empty()) << spec;
    std::int32_t w[3] = {7, 8, 9}, r[3] = {};
    int st = 0;
    fm1201(ch, 3, w, st);
    fm1320(ch, st);
    fm1101(ch, 3, r, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(r[2], 9);
    EXPECT_EQ(close(ch), 0);
  }
}

TEST_F(CfiTest, StandardStreamsAreNotClosed) {
  // "<2" stands for descriptor 2 and not for a file name. The close gives up the channel, but the
  // descriptor belongs to the process and must stay open; fcntl would return -1 for a closed one.
  int ch = open(CFI_KIND_TEXT, "<2", 2);
  ASSERT_GE(ch, 0);
  put_line(ch, "channel on the standard error stream");
  EXPECT_EQ(close(ch), 0);
  EXPECT_NE(::fcntl(2, F_GETFD), -1);
}

TEST_F(CfiTest, TwentyFirstOpenFailsAndListsChannels) {
  std::vector<int> open_channels;
  for (int i = 0; i < CFI_CHANNELS; ++i) {
    int ch = open(CFI_KIND_TEXT, "f" + std::to_string(i), 2);
    // Channels are given out from the lowest free number, starting at 0.
    ASSERT_EQ(ch, i);
    open_channels.push_back(ch);
  }
  EXPECT_EQ(open(CFI_KIND_TEXT, "f20", 2), CFI_TOO_MANY_FILES);
  // The table is checked before the file is touched, so a failed open leaves no empty file.
  EXPECT_FALSE(std::filesystem::exists(path("f20")));
  int st = 0;
  // A directory listing takes a channel from the same table, so it fails in the same way when the
  // table is full.
  fm1060(cs(""), 0, 0, cs(""), st);
  EXPECT_EQ(st, CFI_TOO_MANY_FILES);
  // When no channel is free, all open ones are written to the log with their full paths, in the
  // order of their numbers.
  std::string expect = "KV File Channels in use:\n";
  for (int i = 0; i < CFI_CHANNELS; ++i)
    expect += "Channel " + std::to_string(i) + " '" + path("f" + std::to_string(i)) + "'\n";
  EXPECT_NE(log_text().find(expect), std::string::npos) << log_text();
  // A freed channel is used again.
  close(open_channels[7]);
  EXPECT_EQ(open(CFI_KIND_TEXT, "f20", 2), 7);
}

TEST_F(CfiTest, UninitialisedInterfaceSetsUpOnFirstOpen) {
  CFI__reset();
  int ch = open(CFI_KIND_TEXT, "first", 2);
  EXPECT_EQ(ch, 0);
  int st = -1;
  fm1900(st);  // the late start-up keeps the open channel
  EXPECT_EQ(st, 0);
  put_line(ch, "kept");
  EXPECT_EQ(close(ch), 0);
  EXPECT_EQ(read_file(path("first")), "kept\n");
}

TEST_F(CfiTest, InitialisationWithUnusableCwdVariable) {
  {
    ScopedEnv cwd("cwd", path("missing").c_str());
    CFI__reset();
    int st = 0;
    fm1900(st);
    // The variable "cwd" names the directory to change to at start-up, and -7 reports that this
    // was not possible.
    EXPECT_EQ(st, -7);
    // A start-up that failed still counts as done. Only a CFI__reset makes fm1900 try again, which
    // is why restart is used further down.
    fm1900(st);  // later calls do nothing
    EXPECT_EQ(st, 0);
  }
  std::filesystem::create_directory(path("work"));
  ScopedEnv cwd("cwd", path("work").c_str());
  restart();
  EXPECT_EQ(std::filesystem::current_path().string(), path("work"));
  int ch = open(CFI_KIND_TEXT, "here", 2);
  ASSERT_GE(ch, 0);
  close(ch);
  EXPECT_TRUE(std::filesystem::exists(path("work/here")));
}

// --- Text channels ----------------------------------------------------------

TEST_F(CfiTest, TextLinesAreCutCleanedAndEndAtEof) {
  // One line for each rule. The 200 characters are cut to 132 and the rest is skipped, not
  // returned as a next line. The carriage return and the zero byte are dropped, and the last line
  // counts although no newline ends it. The zero byte is added separately because a literal would
  // end there.
  std::string text = std::string(200, 'a') + "\nsecond\r\nzero" + std::string(1, '\0') + "byte\nlast";
  write_file(path("in.txt"), text);
  int ch = open(CFI_KIND_TEXT, "in.txt", 1);
  ASSERT_GE(ch, 0);
  int st = 0;
  EXPECT_EQ(get_line(ch, st), std::string(132, 'a'));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(get_line(ch, st), "second");
  EXPECT_EQ(get_line(ch, st), "zerobyte");
  EXPECT_EQ(get_line(ch, st), "last");
  EXPECT_EQ(st, 0);
  char buf[8];
  int len = 5;
  fm1110(ch, len, buf, st);
  EXPECT_EQ(st, CFI_END_OF_FILE);
  EXPECT_EQ(len, 0);
  fm1110(ch, len, buf, st);  // sticky
  EXPECT_EQ(st, CFI_END_OF_FILE);
  int value = 0;
  // Item 5 is the status the channel remembers. After the end of the file every read repeats it,
  // until the rewind clears it.
  fm1440(ch, 5, value, st);
  EXPECT_EQ(value, CFI_END_OF_FILE);
  fm1320(ch, st);
  EXPECT_EQ(st, 0);
  // A small buffer takes only what fits; nothing is written past it.
  char small[10];
  fm1110(ch, len, small, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(std::string(small, 10), std::string(10, 'a'));
  EXPECT_EQ(get_line(ch, st), "second");
  EXPECT_EQ(close(ch), 0);  // end of file is no error for the close
}

TEST_F(CfiTest, TextWrites) {
  int ch = open(CFI_KIND_TEXT, "out.txt", 2);
  ASSERT_GE(ch, 0);
  int st = 0;
  // Built with an explicit length, as the zero byte would otherwise end the text.
  std::string z("a\0b", 3);
  fm1210(ch, 3, z, st);
  EXPECT_EQ(st, 0);
  fm1210(ch, -1, "", st);
  EXPECT_EQ(st, 0);
  fm1210(ch, 0, "", st);
  fm1210(ch, 4, "abc", st);  // longer than the text: refused
  EXPECT_EQ(st, CFI_INVALID_LENGTH);
  fm1210(ch, -2, "abc", st);
  EXPECT_EQ(st, CFI_INVALID_LENGTH);
  fm1210(ch, 2, "abc", st);
  EXPECT_EQ(close(ch), 0);
  // In the order of the calls: "ab" with the zero byte dropped, a form feed line for length -1, an
  // empty line for length 0, and the last "ab". The two refused calls write nothing, and their
  // error does not stick, or the last write would fail too.
  EXPECT_EQ(read_file(path("out.txt")), "ab\n\f\n\nab\n");

  ch = open(CFI_KIND_TEXT, "out.txt", 1);
  fm1210(ch, 2, "ab", st);
  EXPECT_EQ(st, -2);  // open for reading
  std::int32_t w[1];
  fm1101(ch, 1, w, st);
  EXPECT_EQ(st, CFI_NOT_OPEN);  // not a binary channel
  close(ch);
}

// --- Binary channels --------------------------------------------------------

TEST_F(CfiTest, BinaryWordsRoundTripExactly) {
  int ch = open(CFI_KIND_BINARY, "plot.nextid", 2);
  ASSERT_GE(ch, 0);
  std::vector<std::int32_t> words(1500);
  // 65537 is 0x00010001, so word 1 is stored as 01 00 01 00. Each word differs from the others,
  // which would reveal lost or repeated ones.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int32_t>(i * 65537);
  int st = 0;
  fm1201(ch, 1500, words, st);
  ASSERT_EQ(st, 0);
  int size = 0;
  fm1440(ch, 6, size, st);
  EXPECT_EQ(size, 6000);
  EXPECT_EQ(close(ch), 0);
  std::string bytes = read_file(path("plot.nextid"));
  ASSERT_EQ(bytes.size(), 6000u);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x01\x00\x01\x00", 4));

  ch = open(CFI_KIND_BINARY, "plot.nextid", 1);
  std::vector<std::int32_t> back(1500);
  fm1101(ch, 1500, back, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(back, words);
  std::int32_t one[1];
  fm1101(ch, 1, one, st);
  EXPECT_EQ(st, CFI_END_OF_FILE);
  // Even a request for no words reports the end of the file once it has been reached. The rewind
  // below makes the channel readable again.
  fm1101(ch, 0, one, st);
  EXPECT_EQ(st, CFI_END_OF_FILE);  // sticky
  fm1320(ch, st);
  fm1101(ch, 1, one, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(one[0], 0);
  // The count is checked against the buffer that was passed, before anything is read. Unlike the
  // end of the file, a bad count is not remembered: the next calls each give their own status.
  fm1101(ch, 2, one, st);  // more words than the buffer holds
  EXPECT_EQ(st, CFI_PARAM_TOO_BIG);
  fm1101(ch, -1, one, st);
  EXPECT_EQ(st, CFI_BAD_PARAMETER);
  fm1201(ch, 1, one, st);
  EXPECT_EQ(st, -2);
  close(ch);
}

TEST_F(CfiTest, WriteErrorIsStickyAndClosesAsDiscard) {
  // Linux lets /dev/full be opened but fails every write to it with "no space left on device", so
  // a write error can be produced at will.
  int ch = open(CFI_KIND_BINARY, "/dev/full", 5);
  ASSERT_GE(ch, 0);
  std::vector<std::int32_t> words(2048);
  int st = 0;
  fm1201(ch, 2048, words, st);  // more than the buffer: written, and refused
  EXPECT_EQ(st, -120);
  // The channel keeps its first write error and refuses further writes with it. The close returns
  // it as well, so a caller that checks only the close still learns of it.
  fm1201(ch, 1, words, st);
  EXPECT_EQ(st, -120);
  int value = 0;
  fm1440(ch, 5, value, st);
  EXPECT_EQ(value, -120);
  EXPECT_EQ(close(ch), -120);
}

// --- Block channels ---------------------------------------------------------

TEST_F(CfiTest, BlocksAtTheirOffsets) {
  int ch = open(CFI_KIND_BLOCK, "job.bld", 2);
  ASSERT_GE(ch, 0);
  std::array<unsigned char, 512> block{};
  block.fill(0xF3);
  int st = 0;
  // Blocks have 512 bytes and count from 0, so block 2 starts at 1024 and 100 bytes end at 1124.
  // On success the status is the number of bytes and not 0.
  fm1220(ch, 2, 100, block, st);
  EXPECT_EQ(st, 100);
  int size = 0;
  fm1440(ch, 6, size, st);
  EXPECT_EQ(size, 1124);
  fm1220(ch, 0, 600, block, st);  // beyond the data given
  EXPECT_EQ(st, CFI_PARAM_TOO_BIG);
  fm1220(ch, -1, 10, block, st);
  EXPECT_EQ(st, CFI_BAD_PARAMETER);

  char in[512];
  fm1120(ch, 2, 512, in, st);
  EXPECT_EQ(st, 100);  // a short last block
  EXPECT_EQ(static_cast<unsigned char>(in[99]), 0xF3);
  // Block 0 was never written. It lies in the gap before block 2, which reads as zeros.
  fm1120(ch, 0, 512, in, st);
  EXPECT_EQ(st, 512);
  EXPECT_EQ(in[0], 0);
  // Block 3 would start at 1536, past the end at 1124.
  fm1120(ch, 3, 512, in, st);
  EXPECT_EQ(st, CFI_END_OF_FILE);
  fm1120(ch, 1, 10, in, st);  // end of file does not stop block reads
  EXPECT_EQ(st, 10);
  // Each block call names its own position, so a rewind has no meaning here and is refused.
  fm1320(ch, st);
  EXPECT_EQ(st, CFI_INVALID_REQUEST);
  int item = 0;
  // Item 3 is the kind of the channel and 8 its block size. Number 9 is no item, and an item that
  // is a number cannot be fetched as a string, as the size request below shows.
  fm1440(ch, 3, item, st);
  EXPECT_EQ(item, CFI_KIND_BLOCK);
  fm1440(ch, 8, item, st);
  EXPECT_EQ(item, 512);
  fm1440(ch, 9, item, st);
  EXPECT_EQ(st, CFI_BAD_PARAMETER);
  CountedString name;
  fm1440(ch, 6, name, st);
  EXPECT_EQ(st, CFI_BAD_PARAMETER);
  EXPECT_EQ(close(ch), 0);
  EXPECT_EQ(std::filesystem::file_size(path("job.bld")), 1124u);
}

TEST_F(CfiTest, ClosedChannelsAreNotOpen) {
  int st = 0;
  int bad = 25;
  fm1400(bad, 0, st);
  EXPECT_EQ(st, CFI_NOT_OPEN);
  // The variable is set to -1 even when the close fails, so a stale number cannot be used again.
  EXPECT_EQ(bad, -1);
  // Numbers on both sides of the table's limits: 0 and 19 exist but are closed, -1 and 20 do not
  // exist.
  for (int ch : {-1, 0, 19, 20}) {
    int v = 0;
    fm1440(ch, 3, v, st);
    EXPECT_EQ(st, CFI_NOT_OPEN);
    fm1320(ch, st);
    EXPECT_EQ(st, CFI_NOT_OPEN);
    char b[4];
    fm1120(ch, 0, 4, b, st);
    EXPECT_EQ(st, CFI_NOT_OPEN);
  }
}

// --- Print channel ----------------------------------------------------------

TEST_F(CfiTest, PrintChannelHandsFileToSpooler) {
  std::filesystem::create_directory(path("spool"));
  std::string args = path("args.txt");
  kordtest::write_script(path("lp.sh"),
                         "for a in \"$@\"; do echo \"$a\"; done > " + args + "\ncat \"$4\" >> " + args + "\n");
  ScopedEnv cmd("KORD_PRINT_COMMAND", path("lp.sh").c_str());
  // Set after start-up and still obeyed, so the directory is looked up when the channel is opened.
  ScopedEnv tmp("KORD_TMP_DIR", path("spool").c_str());
  int ch = open(CFI_KIND_TEXT, "PRN1", 6);
  ASSERT_GE(ch, 0);
  CountedString full;
  int st = 0;
  fm1440(ch, 10, full, st);
  // The name has to be fetched before the close, which removes the file once the spooler has
  // succeeded.
  std::string temp = counted_str(full);
  put_line(ch, "page one");
  EXPECT_EQ(close(ch), 0);
  EXPECT_EQ(read_file(args), "-d\nPRN1\n--\n" + temp + "\npage one\n");
  EXPECT_TRUE(names_in(path("spool")).empty());

  // A failing spooler keeps the output and says so.
  kordtest::write_script(path("lp.sh"), "exit 3\n");
  ch = open(CFI_KIND_TEXT, "", 6);
  ASSERT_GE(ch, 0);
  put_line(ch, "kept");
  EXPECT_EQ(close(ch), CFI_OPERATION_FAILED);
  // With a failed spooler the file is the only copy of the output, so it stays in the directory
  // and the close returns an error.
  ASSERT_EQ(names_in(path("spool")).size(), 1u);
  EXPECT_EQ(read_file(path("spool/" + *names_in(path("spool")).begin())), "kept\n");
}

TEST_F(CfiTest, TemporaryNamesCountInBase36) {
  std::string user;
  ASSERT_EQ(OS_user_name(user), 0);
  // The counter is raised before it is used: 36^4 - 3 becomes 1679614, which is "zzzy", and the
  // next value is "zzzz". After that, four digits are used up and counting starts again at 1.
  cfi.temp_counter = 36 * 36 * 36 * 36 - 3;
  std::string a = CFI__temp_name(), b = CFI__temp_name(), c = CFI__temp_name();
  // A name is made of up to four characters of the user name, four hexadecimal digits and the four
  // digits of the counter. Within a process only the counter changes, as the last check shows.
  std::regex form("^" + user.substr(0, 4) + "[0-9A-F]{4}[0-9a-z]{4}$");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_EQ(a.substr(a.size() - 4), "zzzy");
  EXPECT_EQ(b.substr(b.size() - 4), "zzzz");
  EXPECT_EQ(c.substr(c.size() - 4), "0001");  // back to 1, never 0
  EXPECT_EQ(a.substr(0, a.size() - 4), c.substr(0, c.size() - 4));
}

// --- Named files --------------------------------------------------------------

TEST_F(CfiTest, Fm1500Existence) {
  std::filesystem::create_directory(path("q"));
  write_file(path("q/a.plt"), "");
  // Status 0 means present, for directories too, and 1 means that only the last component is
  // missing. CFI_DIR_NOT_FOUND covers a path that breaks off earlier, also when a plain file
  // stands where a directory is needed, as in q/a.plt/x.
  struct Case {
    std::string spec;
    int type;
    int status;
  } cases[] = {
      {"q/a", 34, 0},          {"Q/A.PLT", 0, 0},      {"q", 0, 0},
      {"q/b", 34, 1},          {"missing/b", 0, CFI_DIR_NOT_FOUND},
      {"q/a.plt/x", 0, CFI_DIR_NOT_FOUND},             {"q/a b", 0, CFI_INVALID_NAME},
  };
  for (const auto& c : cases) {
    int st = 99;
    fm1500(cs(c.spec), c.type, st);
    EXPECT_EQ(st, c.status) << c.spec;
  }
}

TEST_F(CfiTest, Fm1510Deletes) {
  write_file(path("a.plt"), "");
  write_file(path("notes"), "");
  std::filesystem::create_directories(path("full/x"));
  std::filesystem::create_directory(path("empty"));
  int st = 0;
  // Found as a.plt: the extension comes from type 34 and the letter case is ignored.
  fm1510(cs("A"), 34, st);
  EXPECT_EQ(st, 0);
  fm1510(cs("notes"), 34, st);  // retried without the extension
  EXPECT_EQ(st, 0);
  fm1510(cs("empty"), 0, st);
  EXPECT_EQ(st, 0);
  fm1510(cs("gone"), 34, st);
  EXPECT_EQ(st, CFI_FILE_NOT_FOUND);
  // A directory is deleted only when it is empty. Otherwise the system refuses with ENOTEMPTY,
  // which has no status of its own, so the caller gets the general one and the log keeps the
  // number.
  fm1510(cs("full"), 0, st);
  EXPECT_EQ(st, CFI_SYSTEM_ERROR);
  EXPECT_NE(log_text().find("CFI -59 - system error " + std::to_string(ENOTEMPTY)), std::string::npos);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"full"});
}

TEST_F(CfiTest, Fm1520Renames) {
  std::filesystem::create_directory(path("out"));
  write_file(path("out/job_42.PS"), "x");
  int st = 0;
  // Old and new name differ only in letter case. Since names are matched without regard to case,
  // the new one must not be taken for the existing file, or the rename would fail or change
  // nothing.
  fm1520(cs(path("OUT/job_42.PS")), 0, cs("job_42.ps"), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(names_in(path("out")), std::set<std::string>{"job_42.ps"});
  fm1520(cs("out/job_42.ps"), 0, cs(std::string(31, 'n')), st);
  EXPECT_EQ(st, CFI_NAME_TOO_LONG);
  fm1520(cs("out/job_42.ps"), 0, cs("bad name"), st);
  EXPECT_EQ(st, CFI_INVALID_NAME);
  // A new name without a directory stays in the directory of the file, not in the current one.
  // With a directory in front, as further down, the file is moved.
  fm1520(cs("out/job_42.ps"), 0, cs("moved.ps"), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(names_in(path("out")), std::set<std::string>{"moved.ps"});
  fm1520(cs("out/moved.ps"), 0, cs(path("top.ps")), st);  // with a directory
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(std::filesystem::exists(path("top.ps")));
  write_file(path("plain"), "");
  fm1520(cs("plain"), 34, cs("renamed"), st);  // retried without the extension
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(std::filesystem::exists(path("renamed")));
  fm1520(cs("absent"), 0, cs("x"), st);
  EXPECT_EQ(st, CFI_FILE_NOT_FOUND);
}

TEST_F(CfiTest, NewAndReplacedFilesAreNoWiderThanOwnerAndGroupRead) {
  // The mask is cleared so that it cannot hide rights that are too wide: a common mask such as 027
  // would turn 0666 into 0640 by itself. It belongs to the whole process and is put back at the
  // end.
  const mode_t old_mask = ::umask(0);
  const auto mode_of = [&](const char* name) {
    struct stat sb {};
    ::stat(path(name).c_str(), &sb);
    return sb.st_mode & 07777;
  };
  int ch = open(CFI_KIND_BINARY, "made", 2);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(close(ch, 0), 0);
  EXPECT_EQ(mode_of("made"), 0640u);
  // A file that an older version left open to everybody is narrowed when it
  // is replaced.
  write_file(path("plot.queues"), "old\n");
  ::chmod(path("plot.queues").c_str(), 0666);
  // A replacement takes over the rights of the old file only as far as 0640 allows: 0666 is cut
  // down, while the 0640 in ReplaceKeptOrDiscarded stays.
  ch = open(CFI_KIND_TEXT, "plot.queues", 3);
  ASSERT_GE(ch, 0);
  put_line(ch, "new");
  EXPECT_EQ(close(ch, 0), 0);
  EXPECT_EQ(mode_of("plot.queues"), 0640u);
  ::umask(old_mask);
}

TEST_F(CfiTest, FmModProtSetsAndClears) {
  write_file(path("plot.queues"), "");
  std::filesystem::permissions(path("plot.queues"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  int st = 0;
  // The third argument holds the rights to set and the fourth those to clear. The file starts at
  // 0600, and this value brings it to read and write for everybody.
  fmModProt(cs("plot.queues"), 0, 13104, 0, st);
  EXPECT_EQ(st, 0);
  struct stat sb {};
  ::stat(path("plot.queues").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 07777, 0666u);
  // Setting 64 adds execute for the owner, and clearing 8192 | 512 takes write from group and
  // others: 0666 becomes 0744.
  fmModProt(cs("plot.queues"), 0, 64, 8192 | 512, st);
  ::stat(path("plot.queues").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 07777, 0744u);
  fmModProt(cs("none"), 0, 16, 0, st);
  EXPECT_EQ(st, CFI_FILE_NOT_FOUND);
}

// --- Directory listings -------------------------------------------------------

TEST_F(CfiTest, DirectoryListingInByteOrder) {
  std::filesystem::create_directory(path("q"));
  for (const char* n : {"b.plt", "B.PLT", "a.plt", ".hidden.plt", "c.log", "plot.queues"})
    write_file(path("q/") + n, "12345");
  // With its extension this name has 35 characters, over the 30 a name may have. It appears in
  // none of the listings, and neither does the hidden file.
  write_file(path("q/" + std::string(31, 'l') + ".plt"), "");
  std::filesystem::create_directory(path("q/sub"));

  auto list = [&](int options, const char* pattern) {
    int ch = 0;
    // ch returns the channel or a negative status. The directory is given as "Q" and found as "q".
    fm1060(cs("Q"), options, 0, cs(pattern), ch);
    EXPECT_GE(ch, 0);
    std::vector<std::pair<std::string, int>> out;
    CfiDirEntry e;
    int st = 0;
    // fm1160 returns 0 for each entry and 2 when there are no more. The 2 repeats on further
    // calls, so a loop that asks once too often does no harm.
    for (fm1160(ch, e, st); st == 0; fm1160(ch, e, st))
      out.emplace_back(std::string(e.name, static_cast<std::size_t>(e.name_len)), e.type);
    EXPECT_EQ(st, 2);
    fm1160(ch, e, st);
    EXPECT_EQ(st, 2);  // and again
    close(ch);
    return out;
  };
  using L = std::vector<std::pair<std::string, int>>;
  // Patterns ignore letter case, but the order goes by byte values, so "B.PLT" comes before
  // "a.plt".
  EXPECT_EQ(list(10240, "*.PLT"), (L{{"B.PLT", 0}, {"a.plt", 0}, {"b.plt", 0}}));
  EXPECT_EQ(list(10240, "?.plt"), (L{{"B.PLT", 0}, {"a.plt", 0}, {"b.plt", 0}}));
  // Without options each entry has its type, 34 for .plt and 47 for .log as in the opens, 0 for an
  // extension without one and 100 for a directory. The listings with 10240 give 0 for all their
  // entries.
  EXPECT_EQ(list(0, ""), (L{{"B.PLT", 34}, {"a.plt", 34}, {"b.plt", 34}, {"c.log", 47},
                            {"plot.queues", 0}, {"sub", 100}}));

  int ch = 0;
  fm1060(cs("q"), CFI_DIR_PATTERN, 0, cs("c*"), ch);
  CfiDirEntry e;
  int st = 0;
  fm1160(ch, e, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(e.size, 5);
  EXPECT_EQ(e.name[e.name_len], '\0');
  close(ch);

  ScopedEnv opt("KORD_OPTION", "LOWER");
  restart();
  // With lower-case folding in force, "B.PLT" is left out of the listing.
  EXPECT_EQ(list(10240, "*.plt"), (L{{"a.plt", 0}, {"b.plt", 0}}));
}

TEST_F(CfiTest, DirectoryListingErrors) {
  write_file(path("file"), "");
  int ch = 0;
  fm1060(cs("nowhere"), 0, 0, cs(""), ch);
  EXPECT_EQ(ch, CFI_DIR_NOT_FOUND);
  fm1060(cs("file"), 0, 0, cs(""), ch);
  // A path that exists but is a plain file has its own status, apart from a missing directory.
  EXPECT_EQ(ch, -21);
  // The pattern has the same limits as a name: 31 characters are too many and a blank is not
  // allowed.
  fm1060(cs(""), CFI_DIR_PATTERN, 0, cs(std::string(31, '*')), ch);
  EXPECT_EQ(ch, CFI_NAME_TOO_LONG);
  fm1060(cs(""), CFI_DIR_PATTERN, 0, cs("a b"), ch);
  EXPECT_EQ(ch, CFI_INVALID_NAME);
  fm1060(cs(""), CFI_DIR_NAMES_ONLY, 0, cs(""), ch);  // the current directory
  ASSERT_GE(ch, 0);
  int text = open(CFI_KIND_TEXT, "file", 1);
  CfiDirEntry e;
  int st = 0;
  // Directory reads need a directory channel. The refused call on the text channel does not
  // disturb the open listing, which then gives its first entry.
  fm1160(text, e, st);
  EXPECT_EQ(st, -20);
  fm1160(ch, e, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(std::string(e.name), "file");
  close(text);
  close(ch);
}

}  // namespace
