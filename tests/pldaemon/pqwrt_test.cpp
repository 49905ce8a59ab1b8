// Tests of the plot.queues writer: which lines a record gives, the modes of
// pqwrt, and that what it writes reads back the same.
#include "shar/pqwrt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "syss/cfi.h"
#include "tests/pldaemon/queue_dir_fixture.h"

namespace {

using kord_test::read_file;
using kord_test::sample_queue;

class PqwrtTest : public kord_test::QueueDirTest {};

const std::string kEnd = "-----------------------------------\n";

TEST(PqwrtLines, DefaultFieldsAtTheirDefaultAreLeftOut) {
  qinfo q = sample_queue("ALPHA", "0001");
  EXPECT_EQ(std::string(PQ_RECORD_END).size(), 35u);
  const std::vector<std::string> expected = {
      "PLRID=ALPHA", "INTEGRITY_ID=0001", "DSPNM=KORDPS", "PLTVEN=ACME", "OUTMOD=3", "COMLN=",
      "QUENAM=", "OUTDIR=/OUT", "NPENS=8", "DXBET=0"};
  EXPECT_EQ(pqwrt_lines(q), expected);

  // A type or media that only starts like its default is written (left out,
  // it would read back as the default); any number other than its default
  // is written.
  qi_set(q.type, "PX");
  qi_set(q.media, "CUT");
  qi_set(q.model, "M1");
  q.idens = 300;
  q.priority = 5;
  q.hmax = 0;
  const auto lines = pqwrt_lines(q);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("TYPE=PX"));
  EXPECT_TRUE(has("MEDIA=CUT"));
  EXPECT_TRUE(has("MODEL=M1"));
  EXPECT_TRUE(has("IDENS=300"));
  EXPECT_TRUE(has("PRIORITY=5"));
  EXPECT_FALSE(has("HMAX=0"));
}

// A value that fills its field is written whole (the reader takes lines of
// any length), and no value adds a line.
TEST(PqwrtLines, FullValuesStayWholeAndOneLine) {
  qinfo q = sample_queue("ALPHA", "0001");
  qi_set(q.comln, std::string(200, 'X'));  // cut to 131 in the field
  qi_set(q.msgln, "first\nPLRID=EVIL");
  const auto lines = pqwrt_lines(q);
  for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MSGLN=first"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "COMLN=" + std::string(131, 'X')), lines.end());
}

TEST_F(PqwrtTest, ModesCreateAppendAndHoldTheFile) {
  const qinfo a = sample_queue("ALPHA", "0001"), b = sample_queue("BETA", "0002"), c = sample_queue("GAMMA", "0003");
  int st = -99;
  pqwrt(&a, 1, st);
  EXPECT_EQ(st, 0);
  const std::string one = File();
  EXPECT_EQ(one.substr(0, 12), "PLRID=ALPHA\n");
  EXPECT_EQ(one.substr(one.size() - kEnd.size()), kEnd);

  pqwrt(&b, 3, st);  // append
  EXPECT_EQ(st, 0);
  EXPECT_EQ(File().substr(0, one.size()), one);

  pqwrt(&a, 2, st);  // create afresh, kept open
  EXPECT_EQ(st, 0);
  pqwrt(&b, 5, st);
  EXPECT_EQ(st, 0);
  pqwrt(&c, 6, st);
  EXPECT_EQ(st, 0);
  const std::string three = File();
  EXPECT_NE(three.find("PLRID=GAMMA"), std::string::npos);
  EXPECT_EQ(three.substr(0, one.size()), one);

  pqwrt(nullptr, 8, st);  // empty file
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/plot.queues"));
  EXPECT_EQ(File(), "");
}

TEST_F(PqwrtTest, WhatIsWrittenReadsBack) {
  qinfo a = sample_queue("ALPHA", "0001");
  qi_set(a.switches, "/AR /X");
  qi_set(a.comln, "LP -D PRINTER");
  a.priority = 4;
  a.stpsz = 1016;
  int st = 0;
  pqwrt(&a, 1, st);
  ASSERT_EQ(st, 0);
  std::string name;
  qinfo back{};
  pqread(name, 1, back);
  ASSERT_EQ(back.status, 0);
  for (int i = 0; i < QINFO_TEXT_FIELDS; ++i) EXPECT_EQ(qinfo_view(back, i), qinfo_view(a, i)) << i;
  for (int i = QINFO_TEXT_FIELDS; i < QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS; ++i)
    EXPECT_EQ(qinfo_number(back, i), qinfo_number(a, i)) << i;
}

// ---- Error paths ------------------------------------------------------------

TEST_F(PqwrtTest, FailuresGiveTheirStatus) {
  const qinfo a = sample_queue("ALPHA", "0001");
  int st = 0;
  pqwrt(&a, 5, st);  // nothing open
  EXPECT_EQ(st, QI_OPEN_FAIL);
  pqwrt(&a, 4, st);
  EXPECT_EQ(st, -1);
  pqwrt(nullptr, 1, st);
  EXPECT_EQ(st, -1);
  pqfile.qdir = dir_ + "/missing";
  pqwrt(&a, 1, st);
  EXPECT_EQ(st, QI_OPEN_FAIL);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

}  // namespace
