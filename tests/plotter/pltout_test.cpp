// Tests of output delivery: output file names, the life of an output file in
// the file and spooler modes, line delivery to file and device.
#include "plot/plotter/pltout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "plot/plotter/despooler.h"
#include "plot/plotter/pqattach.h"
#include "syss/os_fault.h"
#include "syss/os_proc.h"
#include "tests/plotter/despooler_fixture.h"

namespace {

using dsptest::CaptureFd;
using dsptest::read_file;
using dsptest::TempDir;
using dsptest::write_file;
namespace fs = std::filesystem;

// Follows a plot output file through its life: plf01 prepares it, pltwrt delivers lines, plf03
// finishes or discards it, and pltcn opens and closes the device. These calls share the global
// despooler record, where the mode decides whether the lines reach a file, the device or a spooler
// command. The OutputFile fixture resets that record for each test, and its copy helper runs the
// three file calls in order. A file is built under a .PSBLD name and renamed once complete, so the
// tests check which names exist as well as the bytes.
template <std::size_t N>
std::array<char, N> fixed(std::string_view s) {
  std::array<char, N> a{};
  std::memcpy(a.data(), s.data(), std::min(N, s.size()));
  return a;
}

// The path is a counted field: path_len sets its end, so a path that was not built reads as an
// empty string.
std::string path() { return std::string(despooler.output.names.path.data(), static_cast<std::size_t>(despooler.output.state.path_len)); }

TEST(Pltout, OutputFileNames) {
  struct Case {
    const char* dir;
    std::string id;
    std::string name;
    const char* want;
  };
  const Case cases[] = {
      {"/plots", "0042", "bracket-2", "/plots/bracket2_0042.PSBLD"},
      {"/plots", std::string("42\0\0", 4), "bracket-2", "/plots/bracket2_42.PSBLD"},
      {"/plots/", "0042", "bracket-2", "/plots/bracket2_0042.PSBLD"},     // no second separator
      {"c:\\plots\\", "0042", "b", "c:/plots/b_0042.PSBLD"},               // old separators
      {"/plots", "0007", "-.-", "/plots/0007.PSBLD"},                      // punctuation only: no "_"
      {"/plots", "0007", "abcdefghijklmnopqrst", "/plots/abcdefghijklmnop_0007.PSBLD"},
      {"/plots", "0007", "a-b-c-d-e-f-g-h-ijk", "/plots/abcdefgh_0007.PSBLD"},  // first 16, then filtered
      {"/plots", "0A1B", "x", "/plots/x_01.PSBLD"},                        // only the id's digits
      {"/plots", "0001", std::string("ab\0cd", 5), "/plots/ab_0001.PSBLD"},  // up to the NUL
      {"", "0001", "job", "job_0001.PSBLD"},                               // no directory: working dir
  };
  for (const auto& c : cases) {
    // plf07 returns nothing; it leaves the path in the despooler record, where path() reads it.
    // For "a-b-c-d-e-f-g-h-ijk" the first 16 characters are "a-b-c-d-e-f-g-h-", and dropping the
    // dashes leaves "abcdefgh".
    plf07(c.dir, c.id, c.name, ".PSBLD");
    EXPECT_EQ(path(), c.want) << c.name;
  }
  const std::string long_dir(140, 'd');
  plf07(long_dir, "0001", "job", ".PSBLD");
  EXPECT_EQ(despooler.output.state.path_len, 0);  // does not fit: no path at all
}

// One despooler queue record and the records of output delivery, fresh.
class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole record is replaced first, so modes, copy counts and names do not leak from one
    // test to the next. The settings below must come after it or they would be lost.
    despooler = DespoolerState{};
    despooler.attach.standalone = 0;
    std::strcpy(despooler.attach.qinfo.outdir, dir.path().c_str());
    std::memcpy(despooler.job_loop.plodev.data(), "STDERR", 6);
    // With no delay, the test of mode 2 can look for the deleted file as soon as copy returns.
    despooler.output.spool_delete_delay_ms = 0;
    unsetenv("KORD_PRINT_COMMAND");
  }
  void TearDown() override {
    despooler.job_loop.plodev.fill('\0');
    int st = 0;
    // A failed ASSERT leaves a test early, so a device or file may still be open here. Each is
    // closed only when open, because pltcn reports an error when there is nothing to close.
    if (despooler.output.device.fd >= 0) pltcn(2, st);
    if (despooler.output.state.file_open) plf03(-1, st);
    unsetenv("KORD_PRINT_COMMAND");
    unsetenv("KORD_OSQDIR");
  }
  // Runs one copy: prepare, deliver the lines, finish.
  int copy(const std::vector<std::string>& lines, std::string_view id = "0042",
           std::string_view name = "bracket-2") {
    int st = 0;
    plf01(1, fixed<4>(id), fixed<16>(name), st);
    // After a failed prepare there is no output to write to, so the lines and the finish are
    // skipped and the caller gets the negative status.
    if (st < 0) return st;
    for (const auto& l : lines) pltwrt(static_cast<int>(l.size()), l.data());
    plf03(0, st);
    return st;
  }
  // A spooler command that records its arguments and a copy of the file.
  void fake_spooler(int exit_code = 0) {
    // The script writes its arguments one to a line, then loops over them to find the last, which
    // is the plot file. It copies that file while it runs, since mode 2 deletes the original
    // afterwards. The exit code lets a test play a spooler that refuses the job.
    const std::string script = dir.file("fake-lp");
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir.file("lp-args") +
                           "\nfor a; do last=$a; done\ncp \"$last\" " + dir.file("lp-copy") + "\nexit " +
                           std::to_string(exit_code) + "\n");
    ::chmod(script.c_str(), 0755);
    setenv("KORD_PRINT_COMMAND", script.c_str(), 1);
  }
  TempDir dir;
  // A second directory keeps captured messages and spooled files apart from the output directory,
  // whose contents some tests check as a whole.
  TempDir spool;
};

TEST_F(OutputFile, ModeThreeKeepsTheFileUnderItsFinalName) {
  despooler.output.state.mode = 3;
  despooler.copies.ncopy = 3;
  despooler.copies.ndone = 1;
  ASSERT_EQ(copy({"%!PS-Adobe-2.0", "", "showpage"}, std::string("42\0\0", 4)), 1);
  const std::string f = dir.file("bracket2_42.ps");
  // Each line gets a line feed, the empty one included, so the three lines end in three line
  // feeds.
  EXPECT_EQ(read_file(f), "%!PS-Adobe-2.0\n\nshowpage\n");
  EXPECT_FALSE(fs::exists(dir.file("bracket2_42.PSBLD")));
  EXPECT_EQ(despooler.copies.ndone, 3);  // one pass serves all copies
  EXPECT_FALSE(despooler.output.state.file_open);
  // A file per copy, the same bytes, beside the first.
  EXPECT_EQ(read_file(dir.file("bracket2_42-2.ps")), read_file(f));
  EXPECT_EQ(read_file(dir.file("bracket2_42-3.ps")), read_file(f));
  EXPECT_FALSE(fs::exists(dir.file("bracket2_42-4.ps")));
}

TEST_F(OutputFile, ShadedJobEndsInPsshdAndGetsNoLineFeeds) {
  despooler.output.state.mode = 3;
  despooler.output.state.shaded = true;
  // The NUL byte must survive, so the length comes from the count passed to pltwrt and not from a
  // terminator.
  ASSERT_EQ(copy({std::string("\x00\x01\xff", 3), "ab"}), 1);
  despooler.output.state.shaded = false;
  EXPECT_EQ(read_file(dir.file("bracket2_0042.psshd")), std::string("\x00\x01\xff" "ab", 5));
}

TEST_F(OutputFile, AnExistingFileIsEmptiedFirst) {
  despooler.output.state.mode = 3;
  // The old file is much longer than the four new bytes; without truncation its tail would remain
  // after them.
  write_file(dir.file("bracket2_0042.PSBLD"), std::string(5000, 'x'));
  ASSERT_EQ(copy({"new"}), 1);
  EXPECT_EQ(read_file(dir.file("bracket2_0042.ps")), "new\n");
}

TEST_F(OutputFile, ManyLinesReachTheFileExactly) {
  despooler.output.state.mode = 6;
  std::vector<std::string> lines;
  std::string want;
  // Line lengths vary and the total is just over a million bytes, so lines fall across buffer
  // boundaries at many different offsets. A byte lost or repeated at a flush would break the
  // comparison.
  for (int i = 0; i < 20000; ++i) {
    lines.push_back(std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 90), 'v'));
    want += lines.back() + "\n";
  }
  ASSERT_EQ(copy(lines), 1);
  EXPECT_EQ(read_file(dir.file("bracket2_0042.ps")), want);
  EXPECT_EQ(despooler.copies.ndone, 1);  // modes 6 and 7 report one copy at a time
}

TEST_F(OutputFile, DiscardDeletesTheFile) {
  despooler.output.state.mode = 3;
  int st = 0;
  plf01(1, fixed<4>("0042"), fixed<16>("j"), st);
  ASSERT_EQ(st, 1);
  pltwrt(3, "abc");
  // A status of -1 passed to plf03 means discard: the file is removed instead of renamed, and a
  // successful removal still reports 1.
  plf03(-1, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A restart prepares the same name again.
  plf01(2, fixed<4>("0042"), fixed<16>("j"), st);
  ASSERT_EQ(st, 1);
  plf03(0, st);
  EXPECT_TRUE(fs::exists(dir.file("j_0042.ps")));
}

TEST_F(OutputFile, ModeFourSecondCopiesGoToTheDeviceOnly) {
  despooler.output.state.mode = 4;
  const std::string dev = dir.file("device");
  write_file(dev, "");
  despooler.output.device.name = fixed<68>(dev);
  int st = 0;
  // The device is opened once, before the first copy, and stays open across both, which is why its
  // file holds the two texts one after the other.
  pltcn(1, st);
  ASSERT_EQ(st, 1);
  despooler.copies.cpys = 1;
  ASSERT_EQ(copy({"one"}), 1);
  despooler.copies.cpys = 2;
  ASSERT_EQ(copy({"two"}), 1);
  pltcn(2, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(read_file(dev), "one\ntwo\n");
  EXPECT_EQ(read_file(dir.file("bracket2_0042.ps")), "one\n");
  // The two entries are the device file and the first copy's plot file; a file for the second copy
  // would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
  EXPECT_EQ(despooler.copies.ndone, 1);
}

TEST_F(OutputFile, ModesSixAndSevenWriteAFilePerCopy) {
  for (int mode : {6, 7}) {
    despooler.output.state.mode = mode;
    despooler.copies.cpys = 1;
    ASSERT_EQ(copy({"one"}, std::string("42\0\0", 4)), 1) << mode;
    despooler.copies.cpys = 2;
    // The copy number in cpys picks the name: copy 1 has no suffix and copy 2 gets "-2", so the
    // second does not overwrite the first.
    ASSERT_EQ(copy({"two"}, std::string("42\0\0", 4)), 1) << mode;
    EXPECT_EQ(read_file(dir.file("bracket2_42.ps")), "one\n") << mode;
    EXPECT_EQ(read_file(dir.file("bracket2_42-2.ps")), "two\n") << mode;
    EXPECT_EQ(despooler.copies.ndone, 1) << mode;  // still reported one copy at a time
    // Both files go before the next mode runs, or mode 7 could pass on the files mode 6 left.
    fs::remove(dir.file("bracket2_42.ps"));
    fs::remove(dir.file("bracket2_42-2.ps"));
  }
}

TEST_F(OutputFile, DeviceOnlyInModesOneAndFour) {
  const std::string dev = dir.file("device");
  write_file(dev, "keep");
  despooler.output.device.name = fixed<68>(dev + "   ");
  for (int mode : {2, 3, 5, 6, 7}) {
    despooler.output.state.mode = mode;
    int st = 0;
    pltcn(1, st);
    // In these modes opening the device counts as success though nothing is opened; the descriptor
    // stays at -1.
    EXPECT_EQ(st, 1);
    EXPECT_EQ(despooler.output.device.fd, -1);
  }
  despooler.output.state.mode = 1;
  int st = 0;
  pltcn(1, st);  // trailing blanks trimmed; opened without truncating
  ASSERT_EQ(st, 1);
  pltwrt(1, "L");
  pltcn(2, st);
  // "L" and its line feed replace the first two bytes of "keep", and "ep" stays.
  EXPECT_EQ(read_file(dev), "L\nep");  // written over, not emptied
  // Failures: a missing device is never created, an empty name fails.
  despooler.output.device.name = fixed<68>(dir.file("missing"));
  pltcn(1, st);
  EXPECT_EQ(st, -1);
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  despooler.output.device.name.fill(' ');
  pltcn(1, st);
  EXPECT_EQ(st, -1);
  pltcn(2, st);  // nothing open
  EXPECT_EQ(st, -1);
}

TEST_F(OutputFile, ModeOneMakesNoFile) {
  despooler.output.state.mode = 1;
  ASSERT_EQ(copy({"x"}), 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(OutputFile, OpenFailureWritesThePathInPieces) {
  despooler.output.state.mode = 3;
  // The long directory name puts the path over 60 characters, and the asserts below hold it under
  // 120, so the message splits it into exactly two pieces.
  const std::string missing = dir.path() + "/" + std::string(70, 'm');
  std::strcpy(despooler.attach.qinfo.outdir, missing.c_str());
  CaptureFd err(2, spool.file("stderr"));
  CaptureFd out(1, spool.file("stdout"));
  int st = 0;
  plf01(1, fixed<4>("0042"), fixed<16>("j"), st);
  EXPECT_EQ(st, -1);
  EXPECT_FALSE(despooler.output.state.file_open);
  const std::string p = missing + "/j_0042.PSBLD";
  ASSERT_GT(p.size(), 60u);
  ASSERT_LT(p.size(), 120u);
  EXPECT_EQ(err.text(), "**** UNABLE TO OPEN OPERATING SYSTEM FILE:\n" + p.substr(0, 60) + "\n" +
                            p.substr(60) + "\n");
  // Only the start of the standard output text is checked; whatever follows the first line is left
  // open.
  EXPECT_EQ(out.text().rfind("File open failed:\n", 0), 0u);
}

TEST_F(OutputFile, ModeTwoSubmitsAndDeletes) {
  despooler.output.state.mode = 2;
  std::strcpy(despooler.output.names.queue.data(), "plotq");
  // Mode 2 builds its file in this directory, not in the queue's output directory.
  setenv("KORD_OSQDIR", spool.path().c_str(), 1);
  fake_spooler();
  // The file is submitted once with a count of 2, and ndone then goes straight to 2.
  despooler.copies.ncopy = 2;
  ASSERT_EQ(copy({"%!PS"}), 1);
  const std::string f = spool.file("bracket2_0042.ps");
  EXPECT_EQ(read_file(dir.file("lp-args")), "-d\nplotq\n-n\n2\n--\n" + f + "\n");  // the spooler makes the copies
  EXPECT_EQ(read_file(dir.file("lp-copy")), "%!PS\n");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(despooler.copies.ndone, 2);
}

TEST_F(OutputFile, ModeFiveSubmitsAndKeeps) {
  despooler.output.state.mode = 5;
  std::strcpy(despooler.output.names.queue.data(), "plotq");
  fake_spooler();
  ASSERT_EQ(copy({"%!PS"}), 1);
  EXPECT_EQ(read_file(dir.file("bracket2_0042.ps")), "%!PS\n");
  EXPECT_EQ(read_file(dir.file("lp-copy")), "%!PS\n");
}

// ---- error paths ----

TEST_F(OutputFile, AFailedSubmissionKeepsTheFile) {
  despooler.output.state.mode = 2;
  std::strcpy(despooler.output.names.queue.data(), "plotq");
  setenv("KORD_OSQDIR", spool.path().c_str(), 1);
  // Two failures are covered: a command that cannot be started, and one that runs but exits with
  // 1. In both, copy still returns 1, so the failure shows only in the message and in the kept
  // file.
  for (bool missing_program : {true, false}) {
    if (missing_program) {
      setenv("KORD_PRINT_COMMAND", dir.file("no-such-lp").c_str(), 1);
    } else {
      fake_spooler(1);
    }
    CaptureFd out(1, dir.file("stdout"));
    ASSERT_EQ(copy({"%!PS"}), 1);
    EXPECT_EQ(out.text().rfind("Error submitting plot file to spooler\n", 0), 0u) << out.text();
    EXPECT_EQ(read_file(spool.file("bracket2_0042.ps")), "%!PS\n");
    fs::remove(spool.file("bracket2_0042.ps"));
    // The ended spooler command is not kept in the process table.
    EXPECT_TRUE(os_proc.children.empty());
  }
}

TEST_F(OutputFile, ARenameThatCannotBeMadeKeepsTheBuildingName) {
  despooler.output.state.mode = 3;
  // A path over 132 characters cannot be renamed.
  const std::string deep = dir.path() + "/" + std::string(115 - dir.path().size() - 1, 'd');
  fs::create_directory(deep);
  std::strcpy(despooler.attach.qinfo.outdir, deep.c_str());
  CaptureFd err(2, spool.file("stderr"));
  // A failed rename does not fail the copy: the data is complete, only under the building name.
  ASSERT_EQ(copy({"x"}), 1);
  EXPECT_EQ(err.text(), "**** COULD NOT RENAME PLOT FILE ****\n");
  EXPECT_EQ(read_file(deep + "/bracket2_0042.PSBLD"), "x\n");
}

TEST_F(OutputFile, AFailedWriteFailsTheCloseAndKeepsTheBuildingName) {
  struct Case { int error; const char* says; };
  // A full disk gets its own wording, while another error such as EIO shows only the system's
  // text.
  for (const Case& c : {Case{ENOSPC, "**** OUTPUT FILE INCOMPLETE - DISK FULL: No space left on device"},
                        Case{EIO, "**** OUTPUT FILE INCOMPLETE: Input/output error"}}) {
    despooler.output.state.mode = 3;
    OsFaultSeam seam;
    seam.fail(OsOp::write, 1, c.error, ".PSBLD", true);
    CaptureFd err(2, spool.file("stderr"));
    int st = 0;
    {
      // The injected fault covers only the copy; it is lifted before the messages and files are
      // checked.
      ScopedOsSeam scoped(seam);
      st = copy({"%!PS-Adobe-2.0", "showpage"});
    }
    // Unlike a failed rename, a failed write means lost data, so the status is -1 and the final
    // .ps name must not appear.
    EXPECT_EQ(st, -1) << c.says;
    const std::vector<std::string> said = dsptest::lines(err.text());
    const std::string kept = dir.file("bracket2_0042.PSBLD");
    EXPECT_EQ(said, (std::vector<std::string>{"***  OPERATING SYSTEM FILE CLOSE ERROR ", c.says, "**** KEPT AS " + kept}));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(dir.file("bracket2_0042.ps")));
    EXPECT_FALSE(despooler.output.state.file_open);
    fs::remove(kept);
  }
}

}  // namespace
