// Tests of the system log: its name, header, keep policy and summary, the
// rewind after write errors, and the failures to create it.
#include "syss/syslog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "syss/error.h"
#include "syss/mach.h"
#include "tests/syss/core_fixture.h"

using core_test::ChildResult;
using core_test::read_file;
using core_test::run_in_child;
using core_test::ScopedEnv;
using core_test::TempDir;

namespace {

// Checks the system log through the name, state and rewind count in syslog_state, the files left
// behind, and the text on stderr. Behaviour that shows only when a program ends, such as deleting
// the log, printing the summary or stopping on an error, runs in a child process, and the parent
// then inspects its exit status, stderr and directory. Write errors are staged in-process with a
// memory-backed stream. The log's state is global, so it is reset before and after each test.
class SysLogTest : public ::testing::Test {
 protected:
  void SetUp() override { core_test::reset_core(); }
  void TearDown() override { core_test::reset_core(); }
  TempDir dir;
};

// Builds the summary expected on stderr. Only a count of exactly 1 takes the singular, so (0, 1)
// gives "0 notes and 1 error".
std::string summary(int notes, int errors, const std::string& log) {
  std::string eq(50, '=');
  return eq + "\nThere were " + std::to_string(notes) + (notes == 1 ? " note" : " notes") + " and " +
         std::to_string(errors) + (errors == 1 ? " error" : " errors") +
         " during this run\nPlease see log file in " + log + "\n" + eq + "\n";
}

TEST_F(SysLogTest, NameAndHeader) {
  SYS__open_logfile(dir.path().c_str(), "kordpqd");
  std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("kordpqd[0-9a-f]{1,8}\\.syslog"))) << names[0];
  EXPECT_EQ(std::string(syslog_state.name.data()), dir.file(names[0]));
  EXPECT_EQ(syslog_state.state, SYSLOG_OPEN);
  EXPECT_TRUE(error_state.traceback);
  EXPECT_TRUE(syslog_state.status_set);

  // The file is read back through a separate stream, so text still held in the log's buffer has to
  // be pushed out first.
  std::fflush(syslog_state.stream);
  std::string t = read_file(dir.file(names[0]));
  MachUname u;
  ASSERT_EQ(MACH_uname(u), 0);
  const char* user = MACH_cuserid();
  // The date pattern accepts a day padded with a space or a digit, so both "Jan  5" and "Jan 15"
  // match.
  std::regex header(
      "\\*\\*\\* system log created by " + std::string(user != nullptr ? user : "unknown") +
      " on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n"
      "Node Name    :- " + u.nodename + "\n"
      "Machine type :- " + u.machine + "\n"
      "OS           :- " + u.sysname + " " + u.release + " \n"
      "error was compiled without CHECKING_COMPILE\n");
  EXPECT_TRUE(std::regex_match(t, header)) << t;

  // Acts once.
  SYS__open_logfile(dir.path().c_str(), "again");
  EXPECT_EQ(dir.names().size(), 1u);
}

// One run of the child and what it must leave. A summary is expected only where the log is kept
// and at least one note or error was counted.
struct PolicyCase {
  const char* label;
  const char* keep;   // KORD_KEEP_SYSTEM_LOG; nullptr: unset
  int notes;
  bool error;         // end with a raised error
  bool kept;
  bool summary;
};

TEST_F(SysLogTest, KeepPolicyAndSummary) {
  // A variable set to the empty string counts as set: the quiet run then keeps its log, while the
  // same run with the variable unset leaves no file. An error keeps the log even without the
  // variable; notes alone do not.
  const PolicyCase cases[] = {
      {"quiet run", nullptr, 0, false, false, false},
      {"quiet run, keep set empty", "", 0, false, true, false},
      {"notes only", nullptr, 2, false, false, false},
      {"notes, keep set", "yes", 1, false, true, true},
      {"two notes and an error", "1", 2, true, true, true},
      {"error without keep", nullptr, 0, true, true, true},
  };
  for (const PolicyCase& c : cases) {
    TempDir d;
    ChildResult r = run_in_child([&] {
      ScopedEnv k("KORD_KEEP_SYSTEM_LOG", c.keep);
      SYS__open_logfile(d.path().c_str(), "prog");
      for (int i = 0; i < c.notes; ++i) ERROR_NOTE("note %d", i);
      if (c.error) ERROR_RAISE(5, "the error");
    });
    // A raised error ends the child with status 1; a body that simply returns gives 0.
    EXPECT_EQ(r.status, c.error ? 1 : 0) << c.label;
    std::vector<std::string> names = d.names();
    ASSERT_EQ(names.size(), c.kept ? 1u : 0u) << c.label;
    std::string log;
    if (c.kept) {
      log = d.file(names[0]);
      std::string t = read_file(log);
      // [^]* also crosses newlines, which a dot does not, so the session may have any number of
      // lines but must finish with the end mark and one blank line.
      std::regex end("[^]*\n@@@ End of session [A-Z][a-z]{2} .* \\d{4}\n\n");
      EXPECT_TRUE(std::regex_match(t, end)) << c.label << "\n" << t;
    }
    // A raised error may put its own text on stderr first, so the summary is located by its
    // opening and then compared through to the end of stderr: nothing may follow it.
    std::size_t at = r.err.find(std::string(50, '=') + "\nThere were");
    if (c.summary) {
      ASSERT_NE(at, std::string::npos) << c.label << r.err;
      EXPECT_EQ(r.err.substr(at), summary(c.notes, c.error ? 1 : 0, log)) << c.label;
    } else {
      EXPECT_EQ(at, std::string::npos) << c.label << r.err;
    }
  }
  // Checks the helper against text written out in full, as the cases above compare the program
  // only with what the helper builds.
  EXPECT_EQ(summary(2, 1, "L"), std::string(50, '=') +
                                    "\nThere were 2 notes and 1 error during this run\n"
                                    "Please see log file in L\n" +
                                    std::string(50, '=') + "\n");
}

TEST_F(SysLogTest, PolicyTwoAndNoSummaryWithoutAnExplicitStatus) {
  struct Case {
    int status;
    bool set;
    int notes;
    bool kept;
  } cases[] = {
      {SYSLOG_KEEP_ON_NOTE, true, 1, true},
      {SYSLOG_KEEP_ON_NOTE, true, 0, false},
      {7, true, 0, true},  // any other non-zero status keeps the log
  };
  for (const Case& c : cases) {
    TempDir d;
    std::string log = d.file("p.log");
    ChildResult r = run_in_child([&] {
      ERROR_set_system_log(log.c_str());
      ERROR_init_module();
      // Set after the module's start, because opening the log sets a status of its own.
      if (c.set) ERROR_set_log_file_status(c.status);
      for (int i = 0; i < c.notes; ++i) ERROR_NOTE("n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.names().size(), c.kept ? 1u : 0u) << c.status << " " << c.notes;
  }
  // The status that opening the log sets (keep) prints no summary.
  std::string log = dir.file("plain.log");
  // The same note and kept log gave a summary in the policy test, where SYS__open_logfile marks
  // the status as set. Here nothing sets it explicitly, so stderr stays empty.
  ChildResult r = run_in_child([&] {
    ERROR_set_system_log(log.c_str());
    ERROR_init_module();
    ERROR_NOTE("n");
  });
  EXPECT_EQ(dir.names().size(), 1u);
  EXPECT_EQ(r.err, "");
}

TEST_F(SysLogTest, LogDirectoryVariable) {
  // The despooler names KORD_PLOTQ_DIR; undefined, the temporary directory serves.
  TempDir qdir;
  TempDir tmp;
  ChildResult r = run_in_child([&] {
    ScopedEnv q("KORD_PLOTQ_DIR", qdir.path().c_str());
    ScopedEnv k("KORD_KEEP_SYSTEM_LOG", "");
    int len = 14;
    // Reading beyond the count would look up a variable ending in "xxxx", and the log would not
    // land in qdir.
    sys_ftn_set_temp_directory("KORD_PLOTQ_DIRxxxx", len);  // counted: 14 characters
    SYS__create_logfile("kordps");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qdir.names().size(), 1u);

  // Undefined and empty must both fall back to TMPDIR.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    TempDir t;
    r = run_in_child([&] {
      ScopedEnv q("KORD_PLOTQ_DIR", value);
      // The trailing slash checks the joining of the path: the log's name must start with the
      // directory, a single slash and "kordps".
      ScopedEnv tm("TMPDIR", (t.path() + "/").c_str());
      ScopedEnv k("KORD_KEEP_SYSTEM_LOG", "");
      sys_ftn_set_temp_directory("KORD_PLOTQ_DIR", 14);
      SYS__create_logfile("kordps");
      if (std::string(syslog_state.name.data()).rfind(t.path() + "/kordps", 0) != 0) std::_Exit(4);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.names().size(), 1u);
  }
}

// An unusable name leaves the earlier one in place. The limit is 254 characters: 255 is ignored
// whole rather than shortened, whereas an overlong directory variable is cut to 131.
TEST_F(SysLogTest, SetSystemLogIgnoresBadNames) {
  ERROR_set_system_log("first.log");
  ERROR_set_system_log(nullptr);
  ERROR_set_system_log("");
  ERROR_set_system_log(std::string(255, 'n').c_str());
  EXPECT_STREQ(syslog_state.name.data(), "first.log");
  ERROR_set_system_log(std::string(254, 'n').c_str());
  EXPECT_EQ(std::string(syslog_state.name.data()), std::string(254, 'n'));
  sys_ftn_set_temp_directory(std::string(200, 'V').c_str(), 200);
  EXPECT_EQ(std::string(syslog_state.dir_variable.data()), std::string(131, 'V'));
}

// ---- Write errors: a stream over memory that fails when told to. ----

struct FlakyStream {
  std::string data;
  std::size_t pos = 0;
  int fail_writes = 0;  // the next this many writes fail
};

// A failing write uses up one count and leaves data and pos alone, so text stored earlier stays
// intact.
ssize_t flaky_write(void* cookie, const char* buf, std::size_t size) {
  auto* s = static_cast<FlakyStream*>(cookie);
  if (s->fail_writes > 0) {
    --s->fail_writes;
    errno = ENOSPC;
    return -1;
  }
  // Grows only when the write passes the end; after a seek back, old bytes are overwritten and the
  // tail remains. With 2000 bytes stored and pos at 1536, writing 100 leaves the size at 2000 and
  // pos at 1636.
  if (s->data.size() < s->pos + size) s->data.resize(s->pos + size, '\0');
  s->data.replace(s->pos, size, buf, size);
  s->pos += size;
  return static_cast<ssize_t>(size);
}

// The resulting position goes back through offset, as fopencookie requires of a seek function.
int flaky_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<FlakyStream*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(s->pos)
                                                             : static_cast<off64_t>(s->data.size());
  s->pos = static_cast<std::size_t>(base + *offset);
  *offset = static_cast<off64_t>(s->pos);
  return 0;
}

TEST_F(SysLogTest, WriteErrorRewindsTo1536AndKeepsTheHeader) {
  FlakyStream mem;
  cookie_io_functions_t io{nullptr, flaky_write, flaky_seek, nullptr};
  std::FILE* f = fopencookie(&mem, "w+", io);
  ASSERT_NE(f, nullptr);
  ERROR_init_module_no_log_file();
  // Puts the memory stream in the place of an opened log file, so lprintf writes to it.
  syslog_state.stream = f;
  syslog_state.state = SYSLOG_OPEN;
  // Each line is 69 bytes, 8 of prefix, 60 letters and a newline, so 40 lines make 2760, well past
  // the rewind point at 1536. The size is checked without a flush here, so lprintf itself must
  // deliver its text; that also lets fail_writes = 1 hit the very next call.
  for (int i = 0; i < 40; ++i) lprintf("line %02d %s\n", i, std::string(60, 'a' + i % 26).c_str());
  ASSERT_GT(mem.data.size(), 2000u);
  std::string before = mem.data.substr(0, 1536);

  mem.fail_writes = 1;
  lprintf("this one fails\n");
  std::string stars(53, '*');
  std::string mark1 = "\n" + stars + "\n" + stars + "\n** Log file rewound on error (disk full?) 1 time **\n" +
                      stars + "\n" + stars + "\n";
  EXPECT_EQ(mem.data.substr(0, 1536), before);
  EXPECT_EQ(mem.data.substr(1536, mark1.size()), mark1);
  lprintf("goes on\n");
  // The next line follows the mark directly, so the text whose write failed is dropped, not
  // repeated.
  EXPECT_EQ(mem.data.substr(1536 + mark1.size(), 8), "goes on\n");
  // The stream's error flag must be cleared by the recovery, or it would go on reporting the old
  // failure.
  EXPECT_FALSE(std::ferror(f));

  mem.fail_writes = 1;
  lprintf("fails again\n");
  EXPECT_NE(mem.data.find("** Log file rewound on error (disk full?) 2 times **\n"), std::string::npos);
  EXPECT_EQ(mem.data.substr(0, 1536), before);
  EXPECT_EQ(syslog_state.rewinds, 2);
  std::fclose(f);
  // Leaves no pointer to the closed stream for TearDown to find.
  syslog_state.stream = nullptr;
}

TEST_F(SysLogTest, WriteErrorInTheHeaderStopsTheProgram) {
  ChildResult r = run_in_child([] {
    // On Linux this device opens normally but fails writes with ENOSPC, which separates a failed
    // header from a failed open.
    ERROR_set_system_log("/dev/full");
    ERROR_init_module();
  });
  EXPECT_EQ(r.status, 1);
  std::string eq(52, '=');
  EXPECT_EQ(r.err, eq + "\nError writing the header information to the log file\n"
                        "\"/dev/full\" even though the file could be\n"
                        "opened. This could be because there is no disk space\n"
                        "available. Startup aborted.\n" + eq + "\n");
}

// ---- The log cannot be created. ----

TEST_F(SysLogTest, MissingDirectoryStopsWithAnInternalError) {
  std::string log = dir.file("no/such/dir/x.syslog");
  ChildResult r = run_in_child([&] {
    ERROR_set_system_log(log.c_str());
    ERROR_init_module();
  });
  EXPECT_EQ(r.status, 1);
  std::string sep = "\n" + std::string(80, '_') + "\n\n";
  std::string expected_start = sep + "Failed to open the log file \"" + log + "\".\n" +
                               "This could be because the file name is invalid, the directory\n"
                               "does not exist or the access rights on the directory\n"
                               "will not allow files to be created by you or the file already\n"
                               "exists and is not owned by you.\n" + sep + sep +
                               "Tried to delete the existing log file \"" + log + "\", but failed.\n" + sep;
  // Only the start is compared exactly, since the report after it includes a source line number
  // that changes with the code.
  EXPECT_EQ(r.err.substr(0, expected_start.size()), expected_start) << r.err;
  EXPECT_NE(r.err.find("*** INTERNAL ERROR in line "), std::string::npos);
  EXPECT_NE(r.err.find("+++ UNIX ERROR: errno 2: No such file or directoryTrying to remove " + log +
                       "\n"),
            std::string::npos)
      << r.err;
}

// Opening through the link would overwrite target.txt. The unchanged target and the header found
// under the log's own name together show that the link gave way to a new file.
TEST_F(SysLogTest, ALinkInTheLogsPlaceIsReplacedNotFollowed) {
  std::string target = dir.file("target.txt");
  core_test::write_file(target, "precious\n");
  std::string log = dir.file("x.syslog");
  ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
  ChildResult r = run_in_child([&] {
    ERROR_set_system_log(log.c_str());
    ERROR_init_module();
    ERROR_NOTE("n");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(target), "precious\n");
  EXPECT_NE(read_file(log).find("*** system log created by "), std::string::npos);
}

}  // namespace
