// Tests of the queue table (order, numbering, finding, loading, saving) and
// of the queue-definition requests as a client sees them on disk.
#include "plot/pldaemon/pqd_queues.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "shar/pqwrt.h"
#include "syss/cfi.h"
#include "syss/os_fault.h"
#include "tests/pldaemon/queue_dir_fixture.h"

namespace {

using kord_test::DaemonFixture;
using kord_test::encode;
using kord_test::request;
using kord_test::queue_record;
using kord_test::RawClient;
using kord_test::sample_queue;
using kord_test::read_file;
using kord_test::write_file;

// The line of dashes that closes a record in plot.queues. Tests use it to build files by hand and
// to find where one queue's record ends.
const std::string kEnd = "-----------------------------------\n";

// ---- The table in memory ------------------------------------------------------

class QueueTable : public kord_test::QueueDirTest {
 protected:
  // The context must point at the test's own directory before a queue is added, loaded or saved,
  // because plot.queues and the job files are looked up under qdir.
  void SetUp() override {
    QueueDirTest::SetUp();
    ctx_.qdir = dir_;
  }
  PqdContext ctx_;
};

// The third argument bounds the comparison: "abc" and "abd" are equal over 2 characters and differ
// over 3. A string that ends earlier sorts lower, so "ab" comes before "abc" however large the
// bound is.
TEST(QueueNames, CompareCaseBlindWithBlanksLowest) {
  struct Case {
    const char *a, *b;
    std::size_t n;
    int sign;
  } cases[] = {
      {"abc", "ABC", 3, 0},   {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
      {"a b", "a_b", 3, -1},  // a blank is below any punctuation mark
      {" x", "\tx", 2, 0},    // blanks and control characters are all alike
      {"ab", "abc", 132, -1}, {"abc", "abd", 2, 0},  {"", "", 16, 0},
  };
  for (const Case& c : cases) {
    // The result is reduced to -1, 0 or 1 before it is compared, so the test fixes the sign of the
    // result and leaves its size open.
    const int r = PQD__name_compare(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
}

// ALPHA and alpha are one name to the sort, so their numbers decide: 3 comes before 5. Queue 2
// comes last although its number is the lowest, because beta sorts after alpha.
TEST_F(QueueTable, SortedByNameThenNumber) {
  PQD__add_queue(ctx_, sample_queue("beta", "0002"), false);
  PQD__add_queue(ctx_, sample_queue("ALPHA", "0005"), false);
  PQD__add_queue(ctx_, sample_queue("alpha", "0003"), true);
  ASSERT_EQ(ctx_.sorted_queues.size(), 3u);
  EXPECT_EQ(qinfo_queue_number(ctx_.sorted_queues[0]->info), 3);
  EXPECT_EQ(qinfo_queue_number(ctx_.sorted_queues[1]->info), 5);
  EXPECT_EQ(qinfo_queue_number(ctx_.sorted_queues[2]->info), 2);
  // List order stays file order.
  EXPECT_EQ(qi_view(ctx_.queues.front().info.plrid), "beta");
}

// The lowest gap wins, wherever it lies and in whatever order the queues were added: 2 and 0 leave
// 1 free, 1 to 3 leave 0 free, and 0 to 2 without a gap give 3.
TEST_F(QueueTable, LowestFreeNumber) {
  struct Case {
    std::vector<const char*> numbers;
    int lowest;
  } cases[] = {
      {{}, 0}, {{"0000", "0001", "0002"}, 3}, {{"0001", "0002", "0003"}, 0}, {{"0002", "0000"}, 1},
  };
  for (const Case& c : cases) {
    // A new context for each case keeps the numbers of one case from filling gaps in the next.
    PqdContext ctx;
    ctx.qdir = dir_;
    // The queues share the name Q and are still accepted, so adding to the table checks numbers
    // and not names. A name in use is refused at the level of requests, as the add and modify
    // tests below show.
    for (const char* n : c.numbers) PQD__add_queue(ctx, sample_queue("Q", n), false);
    EXPECT_EQ(PQD__lowest_free_queue_number(ctx), c.lowest);
  }
}

// Auto-run is derived from the switch text: /aR is recognised in any case and after another
// switch. A queue starts with no despooler connection (-1) and no starter.
TEST_F(QueueTable, AddDropsADuplicateNumberAndSetsAutoRun) {
  PqdQueue* a = PQD__add_queue(ctx_, sample_queue("A", "0001", "/X /aR"), true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flags, PQD_QF_AUTORUN);
  EXPECT_EQ(a->dsp.conn, -1);
  EXPECT_EQ(a->dsp.starter, PQD_NO_STARTER);
  EXPECT_EQ(qi_view(a->info.switches), "/X /aR");  // the stored text keeps its case
  // The name B is free but number 1 is taken, so nothing is added and the caller gets a null
  // pointer that it must check. The count of 1 below confirms that the table is unchanged.
  EXPECT_EQ(PQD__add_queue(ctx_, sample_queue("B", "0001"), true), nullptr);
  EXPECT_EQ(ctx_.queue_count(), 1);
  // Recomputing the flags from switches without /aR must clear the operator stop and the wanted
  // restart as well as auto-run, so the result is exactly 0.
  a->flags = PQD_QF_OPERATOR_STOP | PQD_QF_AUTORUN | PQD_QF_RESTART_WANTED;
  qi_set(a->info.switches, "/X");
  PQD__set_autorun(*a);
  EXPECT_EQ(a->flags, 0);
}

// The finders return a pointer into the context's own list and report through st: 0 for found, -1
// for no match in a filled table, -2 for an empty table.
TEST_F(QueueTable, Finders) {
  // Starting from 1, a value that none of the checks expects, shows that the finder really writes
  // the status.
  int st = 1;
  EXPECT_EQ(PQD__find_queue_by_name(ctx_, "A", st), nullptr);
  EXPECT_EQ(st, -2);
  EXPECT_EQ(PQD__find_queue_by_number(ctx_, 1, st), nullptr);
  EXPECT_EQ(st, -2);
  PQD__add_queue(ctx_, sample_queue("A", "0001"), false);
  PQD__add_queue(ctx_, sample_queue("B", "0007"), true);
  // The lookups run while this array is being built and share one st, so just the pointers are
  // compared in the loop. The statuses are checked by separate calls after it.
  struct Case {
    const char* what;
    PqdQueue* got;
    PqdQueue* want;
  } cases[] = {
      {"name a (without case)", PQD__find_queue_by_name(ctx_, "a", st), &ctx_.queues.front()},
      {"name A2", PQD__find_queue_by_name(ctx_, "A2", st), nullptr},
      {"name B", PQD__find_queue_by_name(ctx_, "B", st), &ctx_.queues.back()},
      {"number 1", PQD__find_queue_by_number(ctx_, 1, st), &ctx_.queues.front()},
      {"number 2", PQD__find_queue_by_number(ctx_, 2, st), nullptr},
      {"position 0", PQD__find_queue_at(ctx_, 0, st), nullptr},
      {"position -1", PQD__find_queue_at(ctx_, -1, st), nullptr},
      {"position 3", PQD__find_queue_at(ctx_, 3, st), nullptr},
      {"position 2", PQD__find_queue_at(ctx_, 2, st), &ctx_.queues.back()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  (void)PQD__find_queue_at(ctx_, 3, st);
  // Positions count from 1, so with two queues 1 and 2 are valid, while 0, -1 and 3 find nothing.
  EXPECT_EQ(st, -1);
  (void)PQD__find_queue_by_name(ctx_, "A", st);
  EXPECT_EQ(st, 0);

  // Selecting clears the current job, except for the queue's own despooler.
  PqdConnection conn;
  // Slot 4 matches no despooler yet, since a new queue has dsp.conn at -1. The first selection
  // therefore drops the job.
  conn.slot = 4;
  PqdJob job;
  conn.job = &job;
  PQD__select_queue(conn, ctx_.queues.front());
  EXPECT_EQ(conn.queue, &ctx_.queues.front());
  EXPECT_EQ(conn.job, nullptr);
  // Now the connection is the queue's own despooler, and selecting the same queue again must leave
  // the job it is working on in place.
  ctx_.queues.front().dsp.conn = conn.slot;
  conn.job = &job;
  PQD__select_queue(conn, ctx_.queues.front());
  EXPECT_EQ(conn.job, &job);
}

// One context is loaded three times. Each load starts from an empty table: otherwise queue A of
// the second load would make the A of the third a duplicate of number 1.
TEST_F(QueueTable, LoadSkipsBadRecordsAndMarksTheFileForRewrite) {
  EXPECT_EQ(PQD__load_queues(ctx_), 0);  // no file: no queues
  EXPECT_EQ(ctx_.queue_count(), 0);
  EXPECT_FALSE(ctx_.defs_changed);

  write_file(dir_ + "/plot.queues", queue_record("A", "0001"));
  // A file whose records are all good leaves no rejected copy behind.
  EXPECT_EQ(PQD__load_queues(ctx_), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/plot.queues_rejected"));

  // The records that the rewrite will leave out are kept aside.
  const std::string text = queue_record("A", "0001") + kEnd + queue_record("B", "0001") +
                           queue_record("C", "0002") + "PLRID=D\n" + kEnd;
  write_file(dir_ + "/plot.queues", text);
  std::vector<std::string> report;
  EXPECT_EQ(PQD__load_queues(ctx_, &report), 0);
  const std::vector<std::string> said = {
      "plot.queues:10: integrity_id: queue number 1 is already used by queue A at line 1",
      "plot.queues:23: integrity_id: missing; every queue needs it",
      "plot.queues:9: queue B skipped",
      "plot.queues:23: queue D skipped",
      "plot.queues: 2 records skipped, 2 queues loaded",
  };
  EXPECT_EQ(report, said);
  // The copy kept aside is the complete file, good records included, and not an extract of the
  // skipped ones.
  EXPECT_EQ(read_file(dir_ + "/plot.queues_rejected"), text);
  ASSERT_EQ(ctx_.queue_count(), 2);
  EXPECT_EQ(qi_view(ctx_.queues.front().info.plrid), "A");
  EXPECT_EQ(qi_view(ctx_.queues.back().info.plrid), "C");
  EXPECT_EQ(ctx_.sorted_queues.size(), 2u);
  // This flag is what makes a later save drop the skipped records from plot.queues, so the copy
  // above has to exist by then.
  EXPECT_TRUE(ctx_.defs_changed);
}

// The digits before the underscore of a job file name are the queue number: 001_0005.plt belongs
// to queue 1 and 002_0007.plt to queue 2.
TEST_F(QueueTable, EachQueueKeepsTheStatusOfLoadingItsJobs) {
  // Queue 2's directory lists a job file that cannot be opened.
  write_file(dir_ + "/plot.queues", queue_record("A", "0001") + kEnd + queue_record("B", "0002") + kEnd);
  write_file(dir_ + "/001_0005.plt", "x");
  // A link to a target that does not exist shows up in the directory listing but fails to open,
  // and this works whatever rights the test runs with.
  std::filesystem::create_symlink(dir_ + "/gone", dir_ + "/002_0007.plt");
  // A job that cannot be opened marks its own queue and nothing else: the load as a whole succeeds
  // and the other queue keeps QI_OK.
  ASSERT_EQ(PQD__load_queues(ctx_), 0);
  ASSERT_EQ(ctx_.queue_count(), 2);
  EXPECT_EQ(ctx_.queues.front().info.status, QI_OK);
  EXPECT_EQ(ctx_.queues.front().job_count, 1);
  EXPECT_EQ(ctx_.queues.back().info.status, QI_OPEN_FAIL);
  EXPECT_EQ(ctx_.queues.back().job_count, 0);
}

TEST_F(QueueTable, AQueueAddedByRequestLoadsTheFilesOfItsOwnNumber) {
  // Its record is not in plot.queues yet (there is none at all here): that
  // is no failure. Files its number already has are its jobs, as they would
  // be after a restart.
  write_file(dir_ + "/004_0009.plt", "x");
  // Number 3 has no job files, so the file of number 4 must not be counted here. The same file is
  // picked up once a queue with number 4 is added.
  PqdQueue* fresh = PQD__add_queue(ctx_, sample_queue("FRESH", "0003"), true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->info.status, QI_OK);
  EXPECT_EQ(fresh->job_count, 0);
  PqdQueue* left = PQD__add_queue(ctx_, sample_queue("LEFT", "0004"), true);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->info.status, QI_OK);
  EXPECT_EQ(left->job_count, 1);
}

// Saving goes through the list, not the sorted table, and moves the former content to
// plot.queues_kvsave. The backup is therefore one save behind: empty after the second save, and
// the three-queue text after the third.
TEST_F(QueueTable, SaveWritesEveryQueueInListOrder) {
  EXPECT_EQ(PQD__save_queues(ctx_), 0);  // no queues: an empty file
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/plot.queues"));
  EXPECT_EQ(File(), "");

  for (const char* n : {"0001", "0002", "0003"}) PQD__add_queue(ctx_, sample_queue(("Q" + std::string(n)).c_str(), n), true);
  EXPECT_EQ(PQD__save_queues(ctx_), 0);
  const std::string text = File();
  const auto p1 = text.find("PLRID=Q0001"), p2 = text.find("PLRID=Q0002"), p3 = text.find("PLRID=Q0003");
  // A text that is not found gives npos, the largest value. Q0001 or Q0002 missing would break the
  // order checks below by itself, so just the last position needs its own check.
  ASSERT_NE(p3, std::string::npos);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  // The previous version stays as the backup, replacing an older one.
  EXPECT_EQ(read_file(dir_ + "/plot.queues_kvsave"), "");
  PQD__add_queue(ctx_, sample_queue("Q0004", "0004"), true);
  EXPECT_EQ(PQD__save_queues(ctx_), 0);
  EXPECT_EQ(read_file(dir_ + "/plot.queues_kvsave"), text);
  EXPECT_NE(File().find("PLRID=Q0004"), std::string::npos);
  // Nothing but the two files is left in the directory.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_TRUE(e.path().filename() == "plot.queues" || e.path().filename() == "plot.queues_kvsave")
        << e.path();
}

// ---- Error paths ------------------------------------------------------------

TEST_F(QueueTable, FailedSaveLeavesThePreviousFile) {
  write_file(dir_ + "/plot.queues", "previous\n");
  write_file(dir_ + "/plot.queues_kvsave", "older\n");
  PQD__add_queue(ctx_, sample_queue("A", "0001"), true);
  PQD__add_queue(ctx_, sample_queue("B", "0002"), true);
  // A full disk, a failed sync or rename of either file: plot.queues stays
  // whole as it was and no temporary file is left.
  struct Case {
    // The operation to fail, the errno it reports and the file it strikes. The dot that ends each
    // file name keeps plot.queues apart from plot.queues_kvsave, whose name starts the same way.
    OsOp op;
    int error;
    const char* file;
  } cases[] = {
      {OsOp::write, ENOSPC, "plot.queues."}, {OsOp::fsync, EIO, "plot.queues."},
      {OsOp::rename, EIO, "plot.queues."},   {OsOp::write, ENOSPC, "plot.queues_kvsave."},
  };
  for (const auto& c : cases) {
    OsFaultSeam seam;
    seam.fail(c.op, 1, c.error, c.file);
    {
      // The seam is in force for this block alone, so the reads and the directory listing below
      // work on the real system calls.
      ScopedOsSeam use(seam);
      EXPECT_EQ(PQD__save_queues(ctx_), 2) << c.file;
    }
    EXPECT_EQ(File(), "previous\n") << c.file;
    // Temporary files have names that begin with a dot, so a name of that kind here would be a
    // leftover of the failed save.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
  // The table in memory survives the failures: with the seam gone the same context saves both
  // queues, and the older backup gives way to the previous file.
  EXPECT_EQ(PQD__save_queues(ctx_), 0);
  EXPECT_NE(File().find("PLRID=B"), std::string::npos);
  EXPECT_EQ(read_file(dir_ + "/plot.queues_kvsave"), "previous\n");
}

// Six runs, two files by three points of the replacement. Whichever step is the last one done, a
// reader must find the complete old text or the complete new one.
TEST_F(QueueTable, ACrashAtAnyStepOfTheSaveLeavesAWholeFile) {
  write_file(dir_ + "/plot.queues", "previous\n");
  PQD__add_queue(ctx_, sample_queue("A", "0001"), true);
  for (const char* file : {"plot.queues_kvsave", "plot.queues$"}) {
    for (const char* point : {"replace.written", "replace.synced", "replace.renamed"}) {
      // The save runs in a child process that the seam ends with code 86 at the chosen point. If
      // that point is never reached the child leaves with 0 and the check fails, so a renamed
      // point cannot pass unnoticed. The parent sees the child's changes on disk but not those in
      // memory.
      EXPECT_EXIT(
          {
            OsFaultSeam seam;
            seam.stop_at(point, file);
            OS_set_seam(&seam);
            (void)PQD__save_queues(ctx_);
            ::_exit(0);
          },
          ::testing::ExitedWithCode(86), "")
          << file << " " << point;
      const std::string now = File();
      EXPECT_TRUE(now == "previous\n" || now.find("PLRID=A\n") != std::string::npos) << now;
      EXPECT_NE(now, "");
      // A run stopped after the rename leaves the new text in place, so the old one is put back to
      // give the next run the same start.
      write_file(dir_ + "/plot.queues", "previous\n");
    }
  }
}

TEST_F(QueueTable, AMissingFileIsRecoveredFromTheBackup) {
  PQD__add_queue(ctx_, sample_queue("A", "0001"), true);
  PQD__add_queue(ctx_, sample_queue("B", "0002"), true);
  ASSERT_EQ(PQD__save_queues(ctx_), 0);
  const std::string saved = File();
  // This leaves the state in which the definitions exist solely under the backup name. Loading
  // must both fill the table and put plot.queues back with the same text.
  std::filesystem::rename(dir_ + "/plot.queues", dir_ + "/plot.queues_kvsave");
  ASSERT_EQ(PQD__load_queues(ctx_), 0);
  EXPECT_EQ(ctx_.queue_count(), 2);
  EXPECT_EQ(File(), saved);

  // A backup that holds no definition is not taken.
  std::filesystem::remove(dir_ + "/plot.queues");
  write_file(dir_ + "/plot.queues_kvsave", "");
  ASSERT_EQ(PQD__load_queues(ctx_), 0);
  EXPECT_EQ(ctx_.queue_count(), 0);
  // With nothing to recover the load still succeeds, with no queues, and does not create a file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/plot.queues"));
}

// ---- The requests, through the daemon ----------------------------------------

class QueueRequests : public DaemonFixture {
 protected:
  // The definitions must be on disk before the daemon starts, since it loads them then. The
  // numbers 0 and 2 leave a gap at 1 that the add test relies on.
  void SetUp() override {
    DaemonFixture::SetUp();
    WriteQueues(queue_record("ALPHA", "0000") + queue_record("GAMMA", "0002"));
    ASSERT_TRUE(StartDaemon());
    op_ = Operator();
    int st = 0;
    ASSERT_TRUE(op_.Command(57, {}, st));  // the loaded file is rewritten now
  }
  // The reply goes out before the daemon saves plot.queues, so a second
  // round trip (57) makes sure the save is done when Ask returns.
  int Ask(int code, const std::string& body) {
    // The status starts at -99, which no request here is expected to return, so a missing reply
    // cannot pass for a result.
    int status = -99, sync = 0;
    EXPECT_TRUE(op_.Command(code, body, status)) << "no reply to " << code;
    EXPECT_TRUE(op_.Command(57, {}, sync));
    return status;
  }
  // Encodes a queue as the body of an add (33) or modify (38) request. The buffer has the largest
  // size a body may have and is then cut to the encoded length; a failed encoding gives an empty
  // body.
  static std::string Def(const qinfo& q) {
    std::string out(PQT_MAX_BODY, '\0');
    const int n = pqi_encode_queue_def(std::span<char>(out.data(), out.size()), q);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }
  RawClient op_;
};

// The number sent by the client does not count: 9999 becomes 0001, the gap between 0 and 2, and
// the next queue gets 0003.
TEST_F(QueueRequests, AddAppendsWithTheLowestFreeNumber) {
  const std::string before = Queues();
  qinfo q = sample_queue("BETA", "9999");
  qi_set(q.cntlr, "LPT1");
  q.priority = 3;
  EXPECT_EQ(Ask(33, Def(q)), 0);
  // The records already there must stay byte for byte as they were, with the new one after them.
  // CNTLR and PRIORITY appear because they were set; the record of SOLO in the next test has
  // neither, while empty COMLN and QUENAM lines are written in both.
  EXPECT_EQ(Queues(), before +
                          "PLRID=BETA\nINTEGRITY_ID=0001\nDSPNM=KORDPS\nPLTVEN=ACME\nCNTLR=LPT1\nOUTMOD=3\n"
                          "COMLN=\nQUENAM=\nOUTDIR=/OUT\nNPENS=8\nDXBET=0\nPRIORITY=3\n" + kEnd);
  EXPECT_EQ(Ask(33, Def(sample_queue("DELTA", ""))), 0);
  EXPECT_NE(Queues().find("PLRID=DELTA\nINTEGRITY_ID=0003\n"), std::string::npos);
  // A name in use, in any case, is refused: the queues could not be told apart.
  const std::string kept = Queues();
  EXPECT_EQ(Ask(33, Def(sample_queue("delta", ""))), -1);
  EXPECT_EQ(Queues(), kept);
}

// Deleting the last queue leaves an empty file, not a missing one, and numbering starts again at
// 0000.
TEST_F(QueueRequests, AddToAnEmptyTableWritesTheWholeFile) {
  EXPECT_EQ(Ask(PQD_RQ_DELETE_QUEUE, request(PQD_RQ_DELETE_QUEUE, "ALPHA")), 0);
  EXPECT_EQ(Ask(PQD_RQ_DELETE_QUEUE, request(PQD_RQ_DELETE_QUEUE, "GAMMA")), 0);
  EXPECT_EQ(Queues(), "");
  EXPECT_EQ(Ask(PQD_RQ_DELETE_QUEUE, request(PQD_RQ_DELETE_QUEUE, "GAMMA")), -2);  // no queues at all
  EXPECT_EQ(Ask(33, Def(sample_queue("SOLO", ""))), 0);
  EXPECT_EQ(Queues(), "PLRID=SOLO\nINTEGRITY_ID=0000\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=3\nCOMLN=\nQUENAM=\n"
                      "OUTDIR=/OUT\nNPENS=8\nDXBET=0\n" + kEnd);
}

// The number picks the queue to change and the name is part of the new definition, so sending
// GAMMA2 with 0002 renames GAMMA.
TEST_F(QueueRequests, ModifyReplacesTheDefinitionOfItsNumber) {
  qinfo q = sample_queue("GAMMA2", "0002");
  q.stpsz = 500;
  qi_set(q.type, "X");
  EXPECT_EQ(Ask(38, Def(q)), 0);
  const std::string text = Queues();
  // The newline in the search text matters: without it PLRID=GAMMA would also match the new name
  // GAMMA2.
  EXPECT_EQ(text.find("PLRID=GAMMA\n"), std::string::npos);
  EXPECT_NE(text.find("PLRID=GAMMA2\nINTEGRITY_ID=0002\nDSPNM=KORDPS\nPLTVEN=ACME\nTYPE=X\n"), std::string::npos);
  EXPECT_NE(text.find("STPSZ=500\n"), std::string::npos);
  // This request returns the value itself as its status, which shows that the daemon's table
  // changed along with the file.
  EXPECT_EQ(Ask(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, "GAMMA2")), 500);
  // Both refusals, an unknown number and a name that ALPHA holds in another case, must leave the
  // file untouched.
  EXPECT_EQ(Ask(38, Def(sample_queue("NONE", "0042"))), -1);
  EXPECT_EQ(Ask(38, Def(sample_queue("Alpha", "0002"))), -1);  // another queue's name
  EXPECT_EQ(Queues(), text);
}

TEST_F(QueueRequests, DeleteRemovesTheRecord) {
  EXPECT_EQ(Ask(PQD_RQ_DELETE_QUEUE, request(PQD_RQ_DELETE_QUEUE, "alpha")), 0);  // names compare without case
  const std::string text = Queues();
  EXPECT_EQ(text.find("ALPHA"), std::string::npos);
  // PLRID=GAMMA and its newline are 12 characters, so the remaining record has moved to the very
  // start of the file.
  EXPECT_EQ(text.substr(0, 12), "PLRID=GAMMA\n");
  // Here -2 stands for an unknown name even though GAMMA is still in the table; a value of zero or
  // more would be taken for a step size.
  EXPECT_EQ(Ask(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, "ALPHA")), -2);
}

TEST_F(QueueRequests, FilterIsWrittenHoldIsNot) {
  const std::string name(16, '\0');
  // The job name travels as a field of fixed width, 16 bytes filled up with zeros, and the job
  // number as 4 characters with no terminator.
  std::string jobnam = "PLOT7";
  jobnam.resize(16, '\0');
  EXPECT_EQ(Ask(PQD_RQ_SET_FILTER, request(PQD_RQ_SET_FILTER, "GAMMA", std::span<const char>(jobnam.data(), 16),
                           std::span<const char>("0042", 4), 2, 5)),
            0);
  const std::string text = Queues();
  EXPECT_NE(text.find("PLRID=GAMMA\n"), std::string::npos);
  // The last two numbers of the request, 2 and 5, end up as JOBMEDIA and PRIORITY in the queue's
  // own record.
  EXPECT_NE(text.find("JOBNAM=PLOT7\nJOBID=0042\nNPENS=8\nDXBET=0\nJOBMEDIA=2\nPRIORITY=5\n"), std::string::npos);
  EXPECT_EQ(Ask(PQD_RQ_SET_FILTER, request(PQD_RQ_SET_FILTER, "NONE", std::span<const char>(name.data(), 16),
                           std::span<const char>("0000", 4), 0, 0)),
            -1);

  // The hold is accepted, yet the file must equal the text taken after the filter was set.
  EXPECT_EQ(Ask(PQD_RQ_HOLD_QUEUE, request(PQD_RQ_HOLD_QUEUE, "ALPHA", 1)), 0);
  EXPECT_EQ(Ask(PQD_RQ_HOLD_QUEUE, request(PQD_RQ_HOLD_QUEUE, "NONE", 1)), -1);
  EXPECT_EQ(Queues(), text);  // the hold word is no definition
}

TEST_F(QueueRequests, OutputDirectoryAndMessageLineOfEveryQueue) {
  EXPECT_EQ(Ask(PQD_RQ_SET_OUTDIR, request(PQD_RQ_SET_OUTDIR, "/spool/out")), 2);  // the number of queues
  EXPECT_EQ(Ask(PQD_RQ_SET_MSGLN, request(PQD_RQ_SET_MSGLN, "msg -x")), 2);
  const std::string text = Queues();
  for (const char* q : {"ALPHA", "GAMMA"}) {
    const auto at = text.find(std::string("PLRID=") + q);
    ASSERT_NE(at, std::string::npos);
    // The record is cut out up to its closing dashes, so a line found in it cannot come from the
    // neighbouring queue.
    const std::string rec = text.substr(at, text.find(kEnd, at) - at);
    EXPECT_NE(rec.find("\nOUTDIR=/spool/out\n"), std::string::npos) << q;
    EXPECT_NE(rec.find("\nMSGLN=msg -x\n"), std::string::npos) << q;
  }
  // A text longer than the field is cut to it.
  EXPECT_EQ(Ask(PQD_RQ_SET_MSGLN, request(PQD_RQ_SET_MSGLN, std::string(300, 'm'))), 2);
  // The newline after the 131 characters pins the length: a text cut one later or one earlier
  // would not match.
  EXPECT_NE(Queues().find("\nMSGLN=" + std::string(131, 'm') + "\n"), std::string::npos);
}

TEST_F(QueueRequests, FailedRewriteKeepsTheOldFileAndIsRetried) {
  const std::string before = Queues();
  // The backup name is taken by a directory that cannot be replaced.
  std::filesystem::remove(path("plot.queues_kvsave"));
  std::filesystem::create_directory(path("plot.queues_kvsave"));
  // A file inside makes the directory non-empty, so neither a rename over it nor a plain removal
  // can get it out of the way.
  write_file(path("plot.queues_kvsave/keep"), "x");
  // The status tells of the failed save instead of the number of queues. The new directory is kept
  // in the daemon's table all the same, since request 57 below carries no data and still brings it
  // to disk.
  EXPECT_EQ(Ask(PQD_RQ_SET_OUTDIR, request(PQD_RQ_SET_OUTDIR, "/new")), PQD_NOT_SAVED);
  EXPECT_EQ(Queues(), before);
  std::filesystem::remove_all(path("plot.queues_kvsave"));
  EXPECT_EQ(Ask(57, {}), 0);  // the next handled request saves again
  EXPECT_NE(Queues().find("OUTDIR=/new"), std::string::npos);
}

// Queue information tells how loading the queue's jobs went; queues added
// or modified by request do not report a failure they did not have.
class QueueJobLoad : public DaemonFixture {
 protected:
  // Two results are kept apart here: st tells whether the request itself worked, and the returned
  // q.status tells how the jobs of that queue were loaded. The position and the statistics are
  // decoded because the call delivers them, and are not used.
  int LoadStatus(RawClient& op, const char* name) {
    int st = -99;
    std::string reply;
    EXPECT_TRUE(op.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, name), st, &reply));
    EXPECT_EQ(st, 0) << name;
    QinfoRecord q{};
    QustatRecord s{};
    int position = 0;
    EXPECT_GE(pqi_decode_queue_info(pqt_body(std::span<char>(reply.data(), reply.size()),
                                             static_cast<int>(reply.size())),
                                    q, position, s),
              0);
    return q.status;
  }
};

TEST_F(QueueJobLoad, QueueInformationCarriesIt) {
  WriteQueues(queue_record("GOOD", "0001") + queue_record("BROKEN", "0002"));
  write_file(path("001_0005.plt"), "x");
  std::filesystem::create_symlink(path("gone"), path("002_0007.plt"));
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  EXPECT_EQ(LoadStatus(op, "GOOD"), QI_OK);
  EXPECT_EQ(LoadStatus(op, "BROKEN"), QI_OPEN_FAIL);

  int st = -99;
  // With 1 and 2 taken, FRESH gets number 0 and NEWER number 3. Neither number has job files, so a
  // status other than QI_OK would have leaked from BROKEN.
  for (const char* name : {"FRESH", "NEWER"}) {
    std::string def(PQT_MAX_BODY, '\0');
    def.resize(static_cast<std::size_t>(
        pqi_encode_queue_def(std::span<char>(def.data(), def.size()), sample_queue(name, ""))));
    ASSERT_TRUE(op.Command(33, def, st));
    ASSERT_EQ(st, 0) << name;
    EXPECT_EQ(LoadStatus(op, name), QI_OK) << name;
  }
  // A new definition of the broken queue leaves its jobs, and the status of
  // loading them, as they were.
  std::string def(PQT_MAX_BODY, '\0');
  def.resize(static_cast<std::size_t>(
      pqi_encode_queue_def(std::span<char>(def.data(), def.size()), sample_queue("BROKEN", "0002"))));
  ASSERT_TRUE(op.Command(38, def, st));
  ASSERT_EQ(st, 0);
  EXPECT_EQ(LoadStatus(op, "BROKEN"), QI_OPEN_FAIL);
}

// A queue cannot be deleted while its despooler is being started (the
// starter waits for it); once that despooler has ended, it can.
class QueueDelete : public DaemonFixture {};

// Two clients are needed: the first stays without a reply as long as the despooler has not logged
// on, and the second tries the deletion meanwhile.
TEST_F(QueueDelete, RefusedWhileItsDespoolerStarts) {
  const std::string pid_file = UseSleepingDespooler();
  WriteQueues(queue_record("ALPHA", "0000") + queue_record("GAMMA", "0002"));
  ASSERT_TRUE(StartDaemon());
  RawClient starter = Operator();
  // Sent without waiting for the answer, which comes once the despooler logs on or ends.
  ASSERT_TRUE(starter.Send(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "ALPHA")));
  const pid_t child = SleepingDespoolerPid(pid_file);
  // This check must stop the test before the kill below: a process number of 0 or less would send
  // the signal to a whole group of processes.
  ASSERT_GT(child, 0) << "the despooler did not start";
  RawClient op = Operator();
  int status = -99, sync = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_DELETE_QUEUE, request(PQD_RQ_DELETE_QUEUE, "ALPHA"), status));
  EXPECT_EQ(status, -1);
  ASSERT_TRUE(op.Command(57, {}, sync));
  EXPECT_NE(Queues().find("PLRID=ALPHA\n"), std::string::npos);

  kill(child, SIGKILL);  // it dies before its log-on: the starter hears -1
  std::string reply;
  // Waiting for this reply shows that the daemon has noticed the death. A deletion sent right
  // after the kill could still meet the starting state and be refused.
  ASSERT_EQ(starter.Receive(reply, 10000), 1);
  ASSERT_EQ(pqt_get_status(std::span<const char>(reply.data(), reply.size()), status), 0);
  EXPECT_EQ(status, -1);
  ASSERT_TRUE(op.Command(PQD_RQ_DELETE_QUEUE, request(PQD_RQ_DELETE_QUEUE, "ALPHA"), status));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(op.Command(57, {}, sync));
  EXPECT_EQ(Queues().find("PLRID=ALPHA"), std::string::npos);
}

}  // namespace
