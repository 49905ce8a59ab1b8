// Tests of the despooler's command line: output mode, device and spooler
// queue names, the switch scan and its messages.
#include "plot/plotter/plcom.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "plot/plotter/despooler.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "tests/plotter/despooler_fixture.h"

namespace {

using dsptest::CaptureFd;
using dsptest::TempDir;

// What one switch text must give; fields left at their start value unless named.
struct ScanCase {
  // Handed to plcom_scan and also used as the failure label, so a failing row is found by its
  // switch text.
  const char* text;
  // Output mode passed to the scan. It matters because the same text can give different records:
  // "" leaves xflag unset in mode 1 but sets it in mode 2.
  int mode;
  PlswRecord want;
};

// Builds an expected record by letting f change a default PlswRecord, so a row names just the
// fields that its switches touch. The parameter is a plain function pointer, so the lambdas passed
// in must capture nothing.
PlswRecord with(void (*f)(PlswRecord&)) {
  PlswRecord r;
  f(r);
  return r;
}

// Compares field by field, so a failure names the field that differs; SCOPED_TRACE adds the switch
// text. A field added to PlswRecord goes unchecked until it gets a line here.
void expect_same(const PlswRecord& got, const PlswRecord& want, const char* text) {
  SCOPED_TRACE(text);
  EXPECT_EQ(got.paper, want.paper);
  EXPECT_EQ(got.autoscale, want.autoscale);
  EXPECT_EQ(got.page_set, want.page_set);
  EXPECT_DOUBLE_EQ(got.page_w, want.page_w);
  EXPECT_DOUBLE_EQ(got.page_h, want.page_h);
  EXPECT_EQ(got.border_set, want.border_set);
  EXPECT_DOUBLE_EQ(got.border_h, want.border_h);
  EXPECT_DOUBLE_EQ(got.border_v, want.border_v);
  EXPECT_EQ(got.resolution, want.resolution);
  EXPECT_EQ(got.sp_given, want.sp_given);
  EXPECT_EQ(got.sp[0], want.sp[0]);
  EXPECT_EQ(got.sp[1], want.sp[1]);
  EXPECT_EQ(got.mono, want.mono);
  EXPECT_EQ(got.rgb, want.rgb);
  EXPECT_EQ(got.binary, want.binary);
  EXPECT_EQ(got.uncompressed, want.uncompressed);
  EXPECT_EQ(got.xflag, want.xflag);
  EXPECT_EQ(got.hflag, want.hflag);
}

// Rows run one after another on the global switch record with no reset between them, so plcom_scan
// itself has to start from default values. If it did not, autoscale from "/AS/11" would still be
// set at "/D=300" and fail that row.
TEST(Plcom, SwitchTable) {
  const ScanCase cases[] = {
      {"", 1, PlswRecord{}},
      {"/AS/11", 1, with([](PlswRecord& r) { r.autoscale = true; r.paper = 1; })},
      {"/D=300", 1, with([](PlswRecord& r) { r.resolution = 300; })},
      {"/D5", 1, with([](PlswRecord& r) { r.resolution = 5; })},
      {"/D7", 1, with([](PlswRecord& r) { r.resolution = 7; })},
      {"/DX", 1, with([](PlswRecord& r) { r.resolution = 0; })},
      {"/D=5", 1, with([](PlswRecord& r) { r.resolution = 5; })},
      {"/D=150.9", 1, with([](PlswRecord& r) { r.resolution = 150; })},
      // Values no int holds: held at the ends of the range; "nan" is no number.
      {"/D=1e12", 1, with([](PlswRecord& r) { r.resolution = INT_MAX; })},
      {"/D=-1e12", 1, with([](PlswRecord& r) { r.resolution = INT_MIN; })},
      {"/D=nan", 1, with([](PlswRecord& r) { r.resolution = 0; })},
      {"/DJ5", 1, PlswRecord{}},  // DJ ends the tests at its position
      {"/BIN/RGB", 1, with([](PlswRecord& r) { r.binary = true; r.rgb = true; })},
      {"/BI", 1, with([](PlswRecord& r) { r.binary = true; })},
      {"/UN/MO", 1, with([](PlswRecord& r) { r.uncompressed = true; r.mono = true; })},
      {"/PG=8.5x11", 1, with([](PlswRecord& r) { r.page_set = true; r.page_w = 8.5; r.page_h = 11; })},
      {"/PG=8.5X11", 1, with([](PlswRecord& r) { r.page_set = true; r.page_w = 8.5; r.page_h = 11; })},
      {"/BS=.5", 1, with([](PlswRecord& r) { r.border_set = true; r.border_h = 0.5; })},
      {"/BS=1X2/AS", 1, with([](PlswRecord& r) { r.border_set = true; r.border_h = 1; r.border_v = 2; r.autoscale = true; })},
      {"/PG=8 X11", 1, with([](PlswRecord& r) { r.page_set = true; r.page_w = 8; })},  // a blank ends the pair
      {"/XH", 1, with([](PlswRecord& r) { r.xflag = true; })},
      {"/H", 1, with([](PlswRecord& r) { r.hflag = true; })},
      {"/SP=CW", 1, with([](PlswRecord& r) { r.sp_given = true; r.sp[0] = 'C'; r.sp[1] = 'W'; })},
      {"/A4", 1, with([](PlswRecord& r) { r.paper = 4; })},
      {"/14/A3", 1, with([](PlswRecord& r) { r.paper = 5; })},
      {"/17", 1, with([](PlswRecord& r) { r.paper = 3; })},
      // Switches are read in any case; the pen table letters in upper case.
      {"/as/d5/mo", 1, with([](PlswRecord& r) { r.autoscale = true; r.resolution = 5; r.mono = true; })},
      {"/pg=8.5x11/a4", 1, with([](PlswRecord& r) { r.page_set = true; r.page_w = 8.5; r.page_h = 11; r.paper = 4; })},
      {"/sp=cw", 1, with([](PlswRecord& r) { r.sp_given = true; r.sp[0] = 'C'; r.sp[1] = 'W'; })},
      {"AS 11 D5", 1, PlswRecord{}},   // text outside switches is ignored
      {"/NOPS/PS/NJ/W=1234/P=12", 1, PlswRecord{}},
      {"/", 1, PlswRecord{}},
      {"/D", 1, with([](PlswRecord& r) { r.resolution = 0; })},  // nothing after D: not a digit
      // Output modes 2, 3 and 5 set the X flag when neither X nor H is given.
      {"/AS", 3, with([](PlswRecord& r) { r.autoscale = true; r.xflag = true; })},
      {"", 2, with([](PlswRecord& r) { r.xflag = true; })},
      {"/H", 5, with([](PlswRecord& r) { r.hflag = true; })},
      {"", 4, PlswRecord{}},
  };
  despooler.job_loop.plodev.fill('\0');  // no message device: the mode 4 messages are dropped
  for (const auto& c : cases) {
    plcom_scan(c.text, c.mode);
    expect_same(despooler.driver.switches, c.want, c.text);
  }
}

// Checks pqgval, which reads up to two numbers separated by X or x, starting at a given index of
// the text. A slash ends the pair: "PG=3X4/X9" gives 3 and 4, while "PG=3/X9" gives 3 and 0, so
// the X9 of the next switch is not taken as the second number.
TEST(Plcom, ValuePairs) {
  struct Case {
    const char* text;
    // Zero-based index of the first character of the value, just past the equals sign: 3 for
    // "PG=", 2 for "D=".
    int pos;
    double a, b;
  };
  const Case cases[] = {
      {"PG=8.5X11", 3, 8.5, 11}, {"PG=8.5x11", 3, 8.5, 11}, {"BS=.5", 3, 0.5, 0},
      {"D=abc", 2, 0, 0},        {"PG=3X4/X9", 3, 3, 4},   {"PG=3/X9", 3, 3, 0},
      {"PG=", 3, 0, 0},          {"PG=2X", 3, 2, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1, a value no row expects, shows that pqgval writes both results even when a
    // number is missing; "PG=" must turn both into 0.
    double a = -1, b = -1;
    pqgval(c.text, c.pos, a, b);
    EXPECT_DOUBLE_EQ(a, c.a) << c.text;
    EXPECT_DOUBLE_EQ(b, c.b) << c.text;
  }
}

// A blank field means mode 1, a digit gives its own value, and the other characters tried give 0.
// The digit 7 comes back as 7, so callers can receive modes that have no row in the switch table.
TEST(Plcom, OutputModeField) {
  EXPECT_EQ(plcom_mode(' '), 1);
  EXPECT_EQ(plcom_mode('3'), 3);
  EXPECT_EQ(plcom_mode('7'), 7);
  EXPECT_EQ(plcom_mode('A'), 0);
  EXPECT_EQ(plcom_mode('-'), 0);
}

// plcom reading a queue record as received from the daemon.
class PlcomQueue : public ::testing::Test {
 protected:
  // Replaces the whole global state, because earlier tests in this program write to it too. With
  // standalone at 0, the tests supply their input through attach.qinfo.
  void SetUp() override {
    despooler = DespoolerState{};
    despooler.attach.standalone = 0;
    std::memcpy(despooler.job_loop.plodev.data(), "STDERR", 6);  // messages to /dev/stderr
  }
  // The despooler state outlives the fixture, so the message device is cleared to keep later tests
  // from writing to standard error.
  void TearDown() override { despooler.job_loop.plodev.fill('\0'); }
  // Copies with strcpy, so the value and its terminating NUL must fit the field.
  void set(char* field, const char* value) { std::strcpy(field, value); }
  // Runs plcom once and returns what that call alone wrote to descriptor 2, since CaptureFd
  // truncates the file on opening. The capture has to be in place before plcom is called. The
  // command line goes into a zero-filled array and is cut at PD_COMLN_LEN characters.
  std::string run(std::string_view comln = "") {
    CaptureFd err(2, dir.file("stderr"));
    std::array<char, PD_COMLN_LEN> c{};
    std::memcpy(c.data(), comln.data(), std::min<std::size_t>(comln.size(), c.size()));
    plcom(c);
    return err.text();
  }
  TempDir dir;
};

// The switches include /X because mode 4 prints a warning without it, and this test expects no
// output.
TEST_F(PlcomQueue, DeviceModesTakeTheDeviceName) {
  set(despooler.attach.qinfo.outmod, "4");
  set(despooler.attach.qinfo.switches, "/X/AS");
  EXPECT_EQ(run("/DEV/LP0"), "");
  EXPECT_EQ(despooler.output.state.mode, 4);
  EXPECT_STREQ(despooler.output.device.name.data(), "/DEV/LP0");
  EXPECT_TRUE(despooler.driver.switches.autoscale);
}

// The switch text holds just /A4, so the X flag checked at the end comes from output mode 2
// itself.
TEST_F(PlcomQueue, SpoolerModesTakeTheQueueNameInLowerCase) {
  set(despooler.attach.qinfo.outmod, "2");
  set(despooler.attach.qinfo.quenam, "PLOTQ_A4");
  set(despooler.attach.qinfo.switches, "/A4");
  EXPECT_EQ(run(), "");
  EXPECT_EQ(despooler.output.state.mode, 2);
  EXPECT_STREQ(despooler.output.names.queue.data(), "plotq_a4");
  EXPECT_EQ(despooler.driver.switches.paper, 4);
  EXPECT_TRUE(despooler.driver.switches.xflag);
}

// The queue name stays empty after SetUp. Mode 5 would set the X flag in any scan without /H, so
// finding it false shows that the scan was not run at all, not merely that /AS was missed.
TEST_F(PlcomQueue, MissingSpoolerQueueLeavesSwitchesUnread) {
  set(despooler.attach.qinfo.outmod, "5");
  set(despooler.attach.qinfo.switches, "/AS/D=600");
  EXPECT_EQ(run(),
            "****  UNABLE TO WRITE TO THE PLOT QUEUE\n"
            "****  THE PLOT QUEUE NAME MUST BE SPECIFIED\n");
  EXPECT_FALSE(despooler.driver.switches.autoscale);
  EXPECT_FALSE(despooler.driver.switches.xflag);
  EXPECT_EQ(despooler.driver.switches.resolution, 0);
}

TEST_F(PlcomQueue, ModeFourWithoutXWarns) {
  set(despooler.attach.qinfo.outmod, "4");
  set(despooler.attach.qinfo.switches, "/AS");
  EXPECT_EQ(run("/DEV/NULL"),
            "****  YOU MUST ENTER THE /X SWITCH FOR THE\n"
            "****  DIRECT AND FILE OUTPUT MODE\n"
            "****  A ZERO LENGTH FILE WILL BE CREATED\n");
  set(despooler.attach.qinfo.switches, "/2");
  // The switch /2 also keeps the warning away, without /X. The messages of the first run cannot
  // show up here, as each run starts with an emptied capture file.
  EXPECT_EQ(run("/DEV/NULL"), "");
}

// Modes 0 and 7 must reach the output state unchanged, just as plcom_mode returns them.
TEST_F(PlcomQueue, OutputModeFromTheField) {
  const struct {
    const char* outmod;
    int mode;
  } cases[] = {{"3", 3}, {"A", 0}, {"7", 7}};
  // The cases share one SetUp, so each run must overwrite the mode left by the one before;
  // neighbouring rows differ, which makes a stale value show. Messages are ignored, since just the
  // mode is under test.
  for (const auto& c : cases) {
    set(despooler.attach.qinfo.outmod, c.outmod);
    (void)run();
    EXPECT_EQ(despooler.output.state.mode, c.mode) << c.outmod;
  }
}

}  // namespace
