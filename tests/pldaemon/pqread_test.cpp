// Tests of the plot.queues reader: line rules, record selection, defaults,
// required fields, output-mode checks and the statuses of each failure.
#include "shar/pqread.h"
#include "syss/cfi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/pldaemon/queue_dir_fixture.h"

namespace {

using kord_test::write_file;

const char* kEnd = "-----------------------------------\n";

class PqreadTest : public kord_test::QueueDirTest {
 protected:
  void Queues(const std::string& text) { write_file(dir_ + "/plot.queues", text); }
  qinfo ReadAt(int pos) {
    std::string name;
    qinfo q{};
    pqread(name, pos, q);
    return q;
  }
};

std::string base(const std::string& extra = {}) {
  return "PLRID=alpha\nINTEGRITY_ID=0007\nDSPNM=kordps\nPLTVEN=acme\nOUTMOD=3\nOUTDIR=/out\n" + extra;
}

TEST_F(PqreadTest, FileLevelStatuses) {
  EXPECT_EQ(ReadAt(1).status, QI_NO_OPEN);  // no file
  Queues("");
  EXPECT_EQ(ReadAt(1).status, QI_EMPTY);
  Queues(base() + kEnd);
  EXPECT_EQ(ReadAt(1).status, QI_OK);
  EXPECT_EQ(ReadAt(2).status, QI_BEYOND);
  // Lines after the last hyphen line belong to no record.
  Queues(base() + kEnd + "PLRID=orphan\n");
  EXPECT_EQ(ReadAt(2).status, QI_BEYOND);
}

// Names in any case; values trimmed, cut at "^" and kept in their case.
// A file the older writer wrote in upper case reads as it stands.
TEST_F(PqreadTest, ValuesKeepTheirCase) {
  struct Case {
    const char* text;
    const char* plrid;
    const char* outdir;
    const char* comln;
  } cases[] = {
      {"# a comment line\n  plrid =  Alpha^ignored\nintegrity_id=0007\ndspnm=kordps\n"
       "pltven=acme\noutmod=3\nOutDir=/out/Dir\ncomln=lp -d x\n",
       "Alpha", "/out/Dir", "lp -d x"},
      {"PLRID=ALPHA\nINTEGRITY_ID=0007\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=3\nCOMLN=LP -D X\nQUENAM=\n"
       "OUTDIR=/OUT/DIR\nNPENS=8\nDXBET=0\n",
       "ALPHA", "/OUT/DIR", "LP -D X"},
  };
  for (const Case& c : cases) {
    Queues(c.text + std::string(kEnd));
    const qinfo q = ReadAt(1);
    ASSERT_EQ(q.status, QI_OK) << c.text;
    EXPECT_EQ(qi_view(q.plrid), c.plrid);
    EXPECT_EQ(qi_view(q.outdir), c.outdir);
    EXPECT_EQ(qi_view(q.comln), c.comln);
    EXPECT_EQ(qinfo_queue_number(q), 7);
  }
}

TEST_F(PqreadTest, DigitsAndAlwaysTextNames) {
  Queues("PLRID=0123\nINTEGRITY_ID=0004\nDSPNM=kordps\nPLTVEN=acme\nOUTMOD=3\nOUTDIR=/o\n"
         "NPENS=0123\nMODEL=42\nTYPE=123\nIDENS=300\nDXBET=-5\n" + std::string(kEnd));
  const qinfo q = ReadAt(1);
  EXPECT_EQ(q.status, QI_OK);
  EXPECT_EQ(qi_view(q.plrid), "0123");
  EXPECT_EQ(q.npens, 123);
  EXPECT_EQ(qi_view(q.model), "42");
  EXPECT_EQ(qi_view(q.type), "123");
  EXPECT_EQ(q.stpsz, 0);
  EXPECT_EQ(q.idens, 300);
  EXPECT_EQ(q.dxbet, -5);  // what the writer writes for a negative distance
}

// A bad line anywhere in a record makes the record unusable.
TEST_F(PqreadTest, StatusOfABadLine) {
  struct Case {
    const char* line;
    int status;
  } cases[] = {
      {"NPENS=\n", QI_BAD_VALUE},        {"NO VALUE HERE\n", QI_BAD_LINE},      {"=5\n", QI_BAD_LINE},
      {"STPSZ=^^\n", QI_BAD_VALUE},      {"COLOUR=RED\n", QI_UNKNOWN_NAME},     {"NPENS=ABC\n", QI_BAD_VALUE},
      {"NPENS=99999999999\n", QI_BAD_VALUE}, {"NPENS=--1\n", QI_BAD_VALUE},    {"# comment\n", QI_OK},
      {"   \n", QI_OK},                  {"TYPE=\n", QI_OK},                   {"outdir = /x\n", QI_OK},
  };
  for (const Case& c : cases) {
    Queues("PLRID=alpha\nINTEGRITY_ID=0007\n" + std::string(c.line) +
           "DSPNM=kordps\nPLTVEN=acme\nOUTMOD=3\nOUTDIR=/out\n" + kEnd);
    EXPECT_EQ(ReadAt(1).status, c.status) << c.line;
  }
}

TEST_F(PqreadTest, DefaultsAndDependentNumbers) {
  struct Case {
    const char* extra;
    int npens, dxbet;
    const char* type;
    const char* media;
  } cases[] = {
      {"", 8, 0, "P", "C"},
      {"MEDIA=PAPER\n", 8, 255, "P", "PAPER"},
      {"media=cut\n", 8, 0, "P", "cut"},  // its first letter in any case
      {"NPENS=3\nDXBET=7\nTYPE=PX\n", 3, 7, "PX", "C"},
  };
  for (const Case& c : cases) {
    Queues(base(c.extra) + kEnd);
    const qinfo q = ReadAt(1);
    ASSERT_EQ(q.status, QI_OK) << c.extra;
    EXPECT_EQ(q.npens, c.npens) << c.extra;
    EXPECT_EQ(q.dxbet, c.dxbet) << c.extra;
    EXPECT_EQ(qi_view(q.type), c.type) << c.extra;
    EXPECT_EQ(qi_view(q.media), c.media) << c.extra;
    EXPECT_EQ(q.idens, 1600);
  }
  // A vendor beginning with G has 24 pens.
  Queues("PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=gx\nOUTMOD=3\nOUTDIR=/o\n" + std::string(kEnd));
  EXPECT_EQ(ReadAt(1).npens, 24);
}

TEST_F(PqreadTest, RequiredFieldsAndOutputModes) {
  struct Case {
    const char* text;
    int status;
    const char* field;  // the field pq_complete names
  } cases[] = {
      {"INTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=3\nOUTDIR=/o\n", QI_REQUIRED, "plrid"},
      {"PLRID=a\nDSPNM=d\nPLTVEN=v\nOUTMOD=3\nOUTDIR=/o\n", QI_REQUIRED, "integrity_id"},
      {"PLRID=a\nINTEGRITY_ID=1\nPLTVEN=v\nOUTMOD=3\nOUTDIR=/o\n", QI_REQUIRED, "dspnm"},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nOUTMOD=3\nOUTDIR=/o\n", QI_REQUIRED, "pltven"},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\n", QI_REQUIRED, "comln"},  // mode 1
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nCOMLN=lp\n", QI_OK, ""},  // mode 1
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=2\n", QI_REQUIRED, "quenam"},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=5\nQUENAM=q\n", QI_REQUIRED, "outdir"},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=5\nQUENAM=q\nOUTDIR=/o\n", QI_OK, ""},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=4\nOUTDIR=/o\n", QI_REQUIRED, "comln"},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=6\nCOMLN=x\n", QI_OK, ""},
      // The KORD925 despooler needs none of the output-mode fields.
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=KORD925\nPLTVEN=v\nOUTMOD=3\n", QI_OK, ""},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=9\nCOMLN=x\n", QI_BAD_VALUE, "outmod"},
      {"PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nOUTMOD=x\nCOMLN=x\n", QI_BAD_VALUE, "outmod"},
      {"PLRID=a\nINTEGRITY_ID=Q1\nDSPNM=d\nPLTVEN=v\nCOMLN=x\n", QI_BAD_VALUE, "integrity_id"},
      {"PLRID=a\nINTEGRITY_ID=12345\nDSPNM=d\nPLTVEN=v\nCOMLN=x\n", QI_BAD_VALUE, "integrity_id"},
  };
  for (const Case& c : cases) {
    Queues(std::string(c.text) + kEnd);
    EXPECT_EQ(ReadAt(1).status, c.status) << c.text;
    // The same record through pq_complete names the field at fault.
    qinfo work = qinfo_defaults();
    std::istringstream lines(c.text);
    for (std::string line; std::getline(lines, line);) pq_parse_line(line, work);
    std::string field, problem;
    EXPECT_EQ(pq_complete(work, field, problem), c.status) << c.text;
    EXPECT_EQ(field, c.field) << c.text;
    EXPECT_EQ(problem.empty(), c.status == QI_OK) << problem;
  }
  Queues("PLRID=a\nINTEGRITY_ID=1\nDSPNM=kord925\nPLTVEN=v\nOUTMOD=3\n" + std::string(kEnd));
  EXPECT_EQ(qi_view(ReadAt(1).outmod), " ");
}

TEST_F(PqreadTest, ByNameAndByPosition) {
  // Two hyphen lines in a row define no queue between them.
  Queues(base() + kEnd + "# spare\n" + kEnd +
         "PLRID=beta\nINTEGRITY_ID=0002\nDSPNM=kordps\nPLTVEN=acme\nOUTMOD=3\nOUTDIR=/o\n" + kEnd);
  EXPECT_EQ(ReadAt(1).status, QI_OK);
  const qinfo second = ReadAt(2);
  EXPECT_EQ(second.status, QI_OK);
  EXPECT_EQ(qi_view(second.plrid), "beta");
  EXPECT_EQ(ReadAt(3).status, QI_BEYOND);

  std::string name = "  beta ";
  qinfo q{};
  pqread(name, 0, q);
  EXPECT_EQ(q.status, QI_OK);
  EXPECT_EQ(name, "beta");  // trimmed in place, compared without case
  EXPECT_EQ(qinfo_queue_number(q), 2);
  name = "gamma";
  pqread(name, 0, q);
  EXPECT_EQ(q.status, QI_NOT_FOUND);
}

// A value longer than its field is a problem; it is cut all the same, and
// its neighbour keeps its own value.
TEST_F(PqreadTest, LongValuesNeverReachTheNextField) {
  Queues(base("OUTMOD=12345678\nCOMLN=lp\nJOBNAM=ABCDEFGHIJKLMNOPQRSTUVWXYZ\nJOBID=987654\nMSGINT=55555\n"
              "MSGLN=after\n") + kEnd);
  const qinfo q = ReadAt(1);
  EXPECT_EQ(q.status, QI_BAD_VALUE);
  EXPECT_EQ(std::string(q.outmod, 4), "1234");
  EXPECT_EQ(qi_view(q.comln), "lp");
  EXPECT_EQ(std::string(q.jobnam, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::string(q.jobid, 4), "9876");
  EXPECT_EQ(std::string(q.msgint, 4), "5555");
  EXPECT_EQ(qi_view(q.msgln), "after");
  EXPECT_EQ(q.npens, QINFO_UNSET);  // the number after jobid is untouched
}

TEST_F(PqreadTest, ListingOfRecords) {
  Queues(base("OPTLV=3\n") + kEnd + "DSPNM=x\n" + kEnd);
  const CountedString spec = make_counted(dir_ + "/plot.queues");
  int ch = -1, st = 0;
  fm1010(spec, 1, 5000, ch);
  ASSERT_GE(ch, 0);
  std::vector<PqNameEntry> list;
  pqget_qnam(ch, list, st);
  fm1400(ch, 0, st);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "alpha");
  EXPECT_EQ(list[0].number, "0007");
  EXPECT_EQ(list[0].optlv, 3);
  EXPECT_EQ(list[1].name, "  ");
  EXPECT_EQ(list[1].number, "  ");
  EXPECT_EQ(list[1].optlv, 0);
}

}  // namespace

// A whole file in one pass: every problem with its line, the usable records
// kept, a record with a problem or a name or number already taken skipped.
TEST(PqParseQueues, ProblemsNameTheirLineAndField) {
  const std::string text =
      "# print room\n"
      "PLRID=good\nINTEGRITY_ID=0001\nDSPNM=kordps\nPLTVEN=acme\nOUTMOD=3\nOUTDIR=/out\n-----\n"  // 2-8
      "PLRID=typo\nINTEGRITY_ID=0002\nDSPNM=kordps\nPLTVEN=acme\nOUTMOD=3\noutdirr=/out\n-----\n"  // 9-15
      "PLRID=GOOD\nINTEGRITY_ID=0003\nDSPNM=kordps\nPLTVEN=acme\nCOMLN=/dev/lp0\n-----\n"  // 16-21
      "PLRID=third\nINTEGRITY_ID=1\nDSPNM=kordps\nPLTVEN=acme\nCOMLN=/dev/lp0\n-----\n"  // 22-27
      "PLRID=nonumber\nDSPNM=kordps\nPLTVEN=acme\nCOMLN=/dev/lp0\n-----\n"  // 28-32
      "PLRID=pens\nINTEGRITY_ID=0005\nDSPNM=kordps\nPLTVEN=acme\nNPENS=eight\nCOMLN=/dev/lp0\n-----\n"  // 33-39
      "plrid=orphan\n";  // 40
  PqQueuesText file;
  pq_parse_queues(text, file);
  std::vector<std::string> got;
  for (const PqProblem& p : file.problems) got.push_back(pq_problem_text(p));
  const std::vector<std::string> want = {
      "plot.queues:14: outdirr: unknown field",
      "plot.queues:16: plrid: queue GOOD is already defined at line 2",
      "plot.queues:23: integrity_id: queue number 1 is already used by queue good at line 2",
      "plot.queues:28: integrity_id: missing; every queue needs it",
      "plot.queues:37: npens: 'eight' is not a whole number",
      "plot.queues:40: -: settings after the last hyphen line belong to no queue; end the record with a line of "
      "hyphens",
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(file.records.size(), 6u);
  const int statuses[] = {QI_OK, QI_UNKNOWN_NAME, QI_DUPLICATE, QI_DUPLICATE, QI_REQUIRED, QI_BAD_VALUE};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(file.records[i].q.status, statuses[i]) << i;
  EXPECT_EQ(file.records[1].line, 9);

  // A clean file has no problems; one without a final line end reads the same.
  pq_parse_queues("PLRID=a\nINTEGRITY_ID=1\nDSPNM=d\nPLTVEN=v\nCOMLN=x\n-----", file);
  EXPECT_TRUE(file.problems.empty());
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_EQ(file.records[0].q.status, QI_OK);
}

// A taken name or number is told against the earliest usable record that has
// either (by its name when it has both); a record that was skipped takes
// neither, so a later one may use them.
TEST(PqParseQueues, DuplicateNamesTheEarliestHolder) {
  auto rec = [](const char* name, const char* number) {
    return std::string("PLRID=") + name + "\nINTEGRITY_ID=" + number + "\nDSPNM=d\nPLTVEN=v\nCOMLN=x\n-----\n";
  };
  struct Case {
    std::string text;
    std::vector<int> statuses;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {rec("a", "1") + rec("b", "2") + rec("B", "1"),
       {QI_OK, QI_OK, QI_DUPLICATE},
       {"plot.queues:14: integrity_id: queue number 1 is already used by queue a at line 1"}},
      {rec("a", "1") + rec("b", "2") + rec("A", "2"),
       {QI_OK, QI_OK, QI_DUPLICATE},
       {"plot.queues:13: plrid: queue A is already defined at line 1"}},
      {rec("a", "1") + rec("a", "0001"),
       {QI_OK, QI_DUPLICATE},
       {"plot.queues:7: plrid: queue a is already defined at line 1"}},
      {rec("a", "1") + rec("b", "1") + rec("b", "2"),
       {QI_OK, QI_DUPLICATE, QI_OK},
       {"plot.queues:8: integrity_id: queue number 1 is already used by queue a at line 1"}},
  };
  for (const Case& c : cases) {
    PqQueuesText file;
    pq_parse_queues(c.text, file);
    std::vector<int> statuses;
    for (const PqRecord& r : file.records) statuses.push_back(r.q.status);
    std::vector<std::string> problems;
    for (const PqProblem& p : file.problems) problems.push_back(pq_problem_text(p));
    EXPECT_EQ(statuses, c.statuses) << c.text;
    EXPECT_EQ(problems, c.problems) << c.text;
  }
}
