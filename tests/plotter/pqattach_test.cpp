// Tests of the queue attachment routines that need no daemon: queue fields by
// number, and the interruption message.
#include "plot/plotter/pqattach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plot/plotter/despooler.h"
#include "tests/plotter/despooler_fixture.h"

namespace {

using dsptest::CaptureFd;
using dsptest::TempDir;

// Checks the attachment routines in process by loading the global despooler state directly and
// calling them. The fixture rebuilds that whole state before each of its tests, then fills in a
// queue record for the field readers. The interruption tests have no fixture: they set the message
// device and queue name by hand and clear them at the end, since the state outlives a test.
class QueueFields : public ::testing::Test {
 protected:
  void SetUp() override {
    despooler = DespoolerState{};
    despooler.attach.standalone = 0;
    std::strcpy(despooler.attach.qinfo.switches, "/AS/11");
    std::strcpy(despooler.attach.qinfo.comln, "/DEV/LP0");
    // Copies the digit alone; strcpy would also write a NUL behind it.
    std::memcpy(despooler.attach.qinfo.outmod, "3", 1);
    despooler.attach.qinfo.stpsz = 1440;
    despooler.attach.qinfo.optlv = 2;
    despooler.attach.qinfo.dxbet = 255;
    despooler.attach.qinfo.hmax = 33;
  }
};

TEST_F(QueueFields, TextFieldsArriveNulPadded) {
  struct Case {
    int field, length, offset;
    std::string want;  // the 12 bytes of the destination after the read
  };
  // Expected strings carry an explicit length because they hold NULs. For example, length 10 at
  // offset 2 gives two untouched marks, the 8 characters of /DEV/LP0 and 2 NULs, 12 bytes in all.
  const Case cases[] = {
      {PQF_SWITCHES, 10, 0, std::string("/AS/11\0\0\0\0##", 12)},
      {PQF_SWITCHES, 3, 0, std::string("/AS#########", 12)},       // cut at the length
      {PQF_COMLN, 10, 2, std::string("##/DEV/LP0\0\0", 12)},       // at the offset
      {PQF_OUTMOD, 1, 0, std::string("3###########", 12)},
      {PQF_QUENAM, 4, 0, std::string("\0\0\0\0########", 12)},    // empty field: NULs, not blanks
      {PQF_SWITCHES, 20, 0, std::string("/AS/11\0\0\0\0\0\0", 12)},  // never past the buffer
      {999, 5, 0, std::string("############")},                    // unknown field: unchanged
      {PQF_STPSZ, 5, 0, std::string("############")},              // an integer field is no text
  };
  for (const auto& c : cases) {
    std::array<char, 12> d;
    // The marks tell bytes the read left alone from bytes it padded with NUL.
    d.fill('#');
    int st = 77;
    pq001(0, 0, c.field, c.length, std::span<char>(d), c.offset, 0, st);
    EXPECT_EQ(std::string(d.data(), d.size()), c.want) << c.field << "/" << c.length;
    // The status keeps its starting value, even for an unknown field.
    EXPECT_EQ(st, 77);
  }
}

TEST_F(QueueFields, IntegerFields) {
  const struct {
    int field;
    int want;
  } cases[] = {{PQF_STPSZ, 1440}, {PQF_OPTLV, 2}, {PQF_DXBET, 255}, {PQF_HMAX, 33}, {PQF_VMAX, 0}, {PQF_COMLN, -5}};
  for (const auto& c : cases) {
    // A start value no field holds separates a field read as 0 (PQF_VMAX) from one not read at all
    // (PQF_COMLN).
    int v = -5;
    int st = 0;
    pq001(0, 0, c.field, 0, v, 0, 0, st);
    EXPECT_EQ(v, c.want) << c.field;
  }
  int v = -5, st = 0;
  pq302(0, 0, PQF_DXBET, 0, v, 0, st);
  EXPECT_EQ(v, 255);
  v = -5;
  pq302(0, 0, PQF_STPSZ, 0, v, 0, st);  // pq302 reads only fields 60 and 91
  EXPECT_EQ(v, -5);
}

TEST(Interruption, QueueNameInGroupsOfFour) {
  TempDir dir;
  const struct {
    std::string name;
    const char* want;
  } cases[] = {
      {"PLQ1", "**** PLQ1 HAS BEEN INTERRUPTED\n"},
      {"PLOTQUEUE_NUMBER_ONE", "**** PLOTQUEUE_NUMBER HAS BEEN INTERRUPTED\n"},  // 16 at most
      {std::string("ABCD    EFGH", 12), "**** ABCD HAS BEEN INTERRUPTED\n"},     // ends at a blank group
      {"AB", "**** AB HAS BEEN INTERRUPTED\n"},
      {"", "****  HAS BEEN INTERRUPTED\n"},
  };
  despooler.job_loop.plodev.fill('\0');
  std::memcpy(despooler.job_loop.plodev.data(), "stderr", 6);
  for (const auto& c : cases) {
    // Clear first: "AB" copied over "ABCD" would otherwise still read as "ABCD".
    despooler.job_loop.mes322.fill('\0');
    std::memcpy(despooler.job_loop.mes322.data(), c.name.data(), c.name.size());
    CaptureFd err(2, dir.file("err"));
    pq303();
    EXPECT_EQ(err.text(), c.want);
  }
  despooler.job_loop.plodev.fill('\0');
  despooler.job_loop.mes322.fill('\0');
}

TEST(Interruption, GoOnCheckThroughTheTestSeam) {
  TempDir dir;
  despooler.job_loop.plodev.fill('\0');
  std::memcpy(despooler.job_loop.plodev.data(), "stderr", 6);
  // Writes two bytes only, so the rest of the name must already be NUL.
  std::memcpy(despooler.job_loop.mes322.data(), "Q9", 2);
  // Static, so the lambda below can read it without a capture.
  static int answer = 0;
  despooler.attach.test_answer = [] { return answer; };
  for (int a : {0, 1, 2, 3, 4}) {
    answer = a;
    CaptureFd err(2, dir.file("err"));
    int st = -1;
    pq322(st);
    // The status is 0 even for an interrupting answer; the answer itself arrives in abort.
    EXPECT_EQ(st, 0);
    EXPECT_EQ(despooler.attach.abort, a);
    EXPECT_EQ(err.text(), a > 1 ? "**** Q9 HAS BEEN INTERRUPTED\n" : "") << a;
  }
  // Unhook the seam, or later checks in this process would still get the canned answer.
  despooler.attach.test_answer = nullptr;
  despooler.job_loop.plodev.fill('\0');
  despooler.job_loop.mes322.fill('\0');
}

}  // namespace
