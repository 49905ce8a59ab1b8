// Tests of the job store: job file names, job headers, plot.nextid, ranking
// and removal of jobs, loading jobs at start-up, and (against the real
// daemon) move, delete and purge, and the jobs a restarted daemon finds.
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_jobrequests.h"
#include "plot/pldaemon/pqd_joblist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_queues.h"
#include "syss/cfi.h"
#include "tests/pldaemon/pqd_jobs_fixture.h"

namespace {

using namespace kord_test;

// A private queue directory and a context that works in it.
class JobStore : public ::testing::Test {
 protected:
  // An empty directory name ends the test here, since path() would otherwise build names directly
  // under the root directory.
  void SetUp() override {
    dir_ = make_temp_dir("pqdjobs");
    ASSERT_FALSE(dir_.empty());
    ctx_.qdir = dir_;
  }
  // The error code overload reports a failed removal in ec instead of throwing, so clean-up cannot
  // end the test run.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // The queue's priority acts as a floor: with 5, a job of priority 5 may be served and one of
  // priority 3 may not. The number is passed as text, such as "0003", the form the queue
  // definition holds.
  PqdQueue& AddQueue(const char* name, const char* number, int priority = 0) {
    PqdQueue& q = ctx_.queues.emplace_back();
    std::strncpy(q.info.plrid, name, sizeof q.info.plrid - 1);
    std::strncpy(q.info.integrity_id, number, sizeof q.info.integrity_id - 1);
    q.info.priority = priority;
    return q;
  }
  // State 1 marks a job that waits to be served; a job in state 0 is not handed out. The path
  // stays empty, so tests that remove files must fill it in themselves.
  static JobInfo Info(int number, int priority, int state = 1, const char* name = "job") {
    JobInfo i{};
    PQD__set_job_number(i, number);
    i.priority = priority;
    i.state = state;
    i.copies = 1;
    PQD__set_field(i.name, name);
    return i;
  }
  // The queue number is fixed at 3, so the names fit queues added with number "0003".
  static std::string JobFile(int number) { return PQD__job_file_name(3, number, PQD_JOB_SUFFIX); }
  // Reads the ranked array, not the job list, whose order is newest first. A job without a header
  // shows up here as number 0.
  static std::vector<int> Order(const PqdQueue& q) {
    std::vector<int> v;
    for (const PqdJob* j : q.sorted_jobs) v.push_back(PQD__job_number(j->info));
    return v;
  }

  std::string dir_;
  // GoogleTest builds a new fixture object for each test, so queues, jobs and connections do not
  // carry over from one test to the next.
  PqdContext ctx_;
};

// Three and four digits are minimum widths: queue 1234 keeps its four digits. A job number above
// 9999 or a negative number gives an empty name instead of a wider one.
TEST(JobNames, QueueAndJobDigits) {
  struct Case {
    int queue, number;
    const char* suffix;
    const char* name;
  } cases[] = {
      {3, 42, ".plt", "003_0042.plt"},   {12, 42, ".plt", "012_0042.plt"},
      {0, 0, ".bld", "000_0000.bld"},    {999, 9999, ".plt", "999_9999.plt"},
      {1234, 7, ".plt", "1234_0007.plt"}, {3, 10000, ".plt", ""},
      {3, -1, ".plt", ""},               {-1, 1, ".plt", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PQD__job_file_name(c.queue, c.number, c.suffix), c.name) << c.queue << " " << c.number;
}

// A job's stored path is cut to its last component before use. A last component of ".." gives an
// empty name, because joined to the queue directory it would lead to the parent.
TEST(JobNames, NamePartOfAStoredPathStaysInTheQueueDirectory) {
  EXPECT_EQ(PQD__path_name_part("/q/003_0042.plt"), "003_0042.plt");
  EXPECT_EQ(PQD__path_name_part("/elsewhere/../../etc/passwd"), "passwd");
  EXPECT_EQ(PQD__path_name_part("/q/.."), "");
  EXPECT_EQ(PQD__path_name_part(""), "");
}

// The number field is four characters of text with no room for a terminator: 9999 fills it
// completely. Zero is stored as the digit '0', which keeps job 0 apart from an empty field.
TEST(JobNumber, DecimalWithoutLeadingZeros) {
  JobInfo i{};
  PQD__set_job_number(i, 42);
  // The explicit length makes the comparison cover the zero bytes after "42"; a plain literal
  // would end at the first of them.
  EXPECT_EQ(std::string(i.number.data(), 4), std::string("42\0\0", 4));
  EXPECT_EQ(PQD__job_number(i), 42);
  PQD__set_job_number(i, 9999);
  EXPECT_EQ(std::string(i.number.data(), 4), "9999");
  PQD__set_job_number(i, 0);
  EXPECT_EQ(PQD__job_number(i), 0);
  EXPECT_EQ(i.number[0], '0');
}

// The block is seeded before the header is put, so the test can tell that bytes the header does
// not own are left alone and not zeroed.
TEST(JobHeader, FullHeaderRoundTripKeepsBytesOneToThree) {
  std::array<std::uint8_t, 128> block{};
  block[1] = 0xAA;
  block[2] = 0xBB;
  block[3] = 0xCC;
  JobInfo in{};
  PQD__set_field(in.name, "bracket");
  PQD__set_job_number(in, 17);
  PQD__set_field(in.text, "hold for approval");
  in.media = 2;
  in.priority = 5;
  in.copies = 3;
  in.state = 2;
  in.active = 1;
  ASSERT_EQ(PQD__put_full_header(block.data(), in), 0);
  EXPECT_EQ(block[0], 0xF3);
  EXPECT_EQ(block[1], 0xAA);
  EXPECT_EQ(block[3], 0xCC);
  EXPECT_EQ(block[4], 2);
  EXPECT_EQ(block[5], 0);
  // Byte 6 tells the two header kinds apart: 0 in a full header, 1 in the origin header of the
  // next test.
  EXPECT_EQ(block[6], 0);
  EXPECT_EQ(block[7], 0);

  JobInfo out{};
  ASSERT_EQ(PQD__read_header(block.data(), block.size(), out), 0);
  EXPECT_STREQ(out.name.data(), "bracket");
  EXPECT_EQ(PQD__job_number(out), 17);
  EXPECT_EQ(std::string(out.text.data()), "hold for approval");
  EXPECT_EQ(out.media, 2);
  EXPECT_EQ(out.priority, 5);
  EXPECT_EQ(out.copies, 3);
  EXPECT_EQ(out.state, 2);
  EXPECT_EQ(out.active, 1);
}

// A block without the marker byte is not an error: the read returns 0 and reports the missing
// header through the state, so such a file can still be listed as a job.
TEST(JobHeader, OriginHeaderAndMissingMarker) {
  std::array<std::uint8_t, 128> block{};
  PQD__put_origin_header(block.data(), "plotnode");
  EXPECT_EQ(block[0], 0xF3);
  EXPECT_EQ(block[6], 1);
  // The text starts at byte 8 as a length, a blank and the characters: 8 for "plotnode". Building
  // the string relies on the zeroed block for its end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 8), " 8 plotnode  ");

  std::array<std::uint8_t, 128> plain{};
  plain[0] = 'x';
  JobInfo info{};
  EXPECT_EQ(PQD__read_header(plain.data(), plain.size(), info), 0);
  EXPECT_EQ(info.state, PQD_JOB_STATE_NO_HEADER);
}

// The values are chosen to make the header as long as it can get: 16 name characters, 44 text
// characters and five numbers of 11 characters each are 115, before the 8 leading bytes, lengths
// and blanks are counted. The put must still succeed and stay within 128 bytes.
TEST(JobHeader, TextIsCutAtItsWidthAndACorruptTextDoesNotOverrun) {
  std::array<std::uint8_t, 256> block{};
  block.fill(0x55);
  JobInfo in{};
  PQD__set_field(in.name, "0123456789abcdef");
  PQD__set_field(in.text, std::string(44, 'T'));
  in.media = in.priority = in.copies = in.state = in.active = -2000000000;
  ASSERT_EQ(PQD__put_full_header(block.data(), in), 0);
  EXPECT_EQ(block[128], 0x55) << "the header must not spill past 128 bytes";

  // A header whose text announces more bytes than a field holds.
  std::array<std::uint8_t, 128> bad{};
  bad[0] = 0xF3;
  // The length says 99 but only eight characters follow. The read must fail with a negative result
  // and leave the name empty.
  std::memcpy(bad.data() + 8, " 99 xxxxxxxx", 12);
  JobInfo out{};
  EXPECT_LT(PQD__read_header(bad.data(), bad.size(), out), 0);
  EXPECT_EQ(out.name[0], '\0');
}

// ---- plot.nextid ---------------------------------------------------------

TEST_F(JobStore, NextIdTakesNumbersAndWraps) {
  // The file holds one 32-bit integer in the machine's own byte order, so the value is written
  // byte for byte and not as text.
  auto put = [&](std::int32_t v) { write_file(path("plot.nextid"), std::string(reinterpret_cast<char*>(&v), 4)); };
  // The size is checked with EXPECT because ASSERT returns without a value and cannot stand in a
  // lambda that returns one. A file of the wrong size yields -1, which matches no expected number.
  auto held = [&]() {
    const std::string s = read_file(path("plot.nextid"));
    EXPECT_EQ(s.size(), 4u);
    std::int32_t v = -1;
    if (s.size() == 4) std::memcpy(&v, s.data(), 4);
    return v;
  };
  // Missing: 0, and the file then holds 1.
  EXPECT_EQ(PQD__reserve_job_number(ctx_, 1), 0);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(PQD__reserve_job_number(ctx_, 1), 1);
  EXPECT_EQ(held(), 2);

  // The file holds the next number to hand out. Taking 9999 wraps it to 0, and a step of -1 from 0
  // wraps it to 9999. Stored values outside 0 to 9999, such as 10000 or -5, count as 0, so 0 is
  // taken and 1 is left behind.
  struct Case {
    std::int32_t stored;
    int step, taken;
    std::int32_t after;
  } cases[] = {
      {9999, 1, 9999, 0},  {10000, 1, 0, 1}, {-5, 1, 0, 1},
      {0, -1, 0, 9999},    {42, -1, 42, 41}, {17, 1, 17, 18},
  };
  for (const Case& c : cases) {
    put(c.stored);
    EXPECT_EQ(PQD__reserve_job_number(ctx_, c.step), c.taken) << c.stored;
    EXPECT_EQ(held(), c.after) << c.stored;
  }
  // A short file reads as out of range.
  write_file(path("plot.nextid"), "ab");
  EXPECT_EQ(PQD__reserve_job_number(ctx_, 1), 0);
  EXPECT_EQ(held(), 1);
}

// ---- Ranking -------------------------------------------------------------

TEST_F(JobStore, PriorityFilterListsTheLowJobLastAndNeverHandsItOut) {
  // With a floor of 5, jobs 3 (priority 7) and 2 (priority 5) qualify. Job 1 (priority 3) stays in
  // the ranked array, behind them and marked not eligible.
  PqdQueue& q = AddQueue("Q3", "0003", 5);
  PQD__add_job(q, Info(1, 3));
  PQD__add_job(q, Info(2, 5));
  PQD__add_job(q, Info(3, 7));
  PQD__rank_jobs(q);
  EXPECT_EQ(Order(q), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(q.sorted_jobs.back()->eligible, 0);

  // Taking jobs one by one never reaches the priority-3 job.
  std::vector<int> served;
  while (PqdJob* j = PQD__next_eligible_job(q)) {
    served.push_back(PQD__job_number(j->info));
    // Leaving the waiting state is what makes the next call move on. Without this line the same
    // job would come back and the loop would not end.
    j->info.state = 0;
  }
  EXPECT_EQ(served, (std::vector<int>{3, 2}));
}

TEST_F(JobStore, EqualPrioritiesGoInJobNumberOrderAfterTheWrap) {
  PqdQueue& q = AddQueue("Q3", "0003");
  // After the wrap, jobs 0 and 1 are the newer ones, yet they go first: ties are settled by the
  // number, not by age.
  for (int n : {9998, 9999, 0, 1}) PQD__add_job(q, Info(n, 4));
  PQD__rank_jobs(q);
  EXPECT_EQ(Order(q), (std::vector<int>{0, 1, 9998, 9999}));
  ASSERT_NE(PQD__next_eligible_job(q), nullptr);
  // Asking a second time gives the same job, since a call does not take the job or change its
  // state.
  EXPECT_EQ(PQD__job_number(PQD__next_eligible_job(q)->info), 0);
}

TEST_F(JobStore, QueueFiltersDecideEligibility) {
  PqdQueue& q = AddQueue("Q3", "0003");
  // The reference is used again after another job is added, which relies on the job list keeping
  // its elements in place. The ranked array's pointers need the same.
  PqdJob& a = PQD__add_job(q, Info(7, 1, 1, "alpha"));
  a.info.media = 2;
  PqdJob& b = PQD__add_job(q, Info(8, 1, 1, "beta"));
  b.info.media = 3;
  struct Case {
    const char* jobid;
    const char* jobnam;
    int media;
    int a, b;
  } cases[] = {
      {"", "", 0, 1, 1},     {"7", "", 0, 1, 0},     {"0008", "", 0, 0, 1},
      {"", "BETA", 0, 0, 1}, {"", "alpha", 0, 1, 0}, {"", "", 2, 1, 0},
  };
  // An empty text or a media of 0 means no filter. The job number is compared by value, so "0008"
  // selects job 8, and the name without regard to case, so "BETA" selects beta.
  for (const Case& c : cases) {
    // The fields are cleared first because memcpy brings no terminator: the "0008" of one case
    // would otherwise still filter in the next.
    std::memset(q.info.jobid, 0, sizeof q.info.jobid);
    std::memset(q.info.jobnam, 0, sizeof q.info.jobnam);
    std::memcpy(q.info.jobid, c.jobid, std::strlen(c.jobid));
    std::memcpy(q.info.jobnam, c.jobnam, std::strlen(c.jobnam));
    q.info.jobmedia = c.media;
    EXPECT_EQ(PQD__job_eligible(q, a), c.a) << c.jobid << "/" << c.jobnam << "/" << c.media;
    EXPECT_EQ(PQD__job_eligible(q, b), c.b) << c.jobid << "/" << c.jobnam << "/" << c.media;
  }
  // Jobs that are not waiting are never handed out.
  std::memset(q.info.jobid, 0, sizeof q.info.jobid);
  std::memset(q.info.jobnam, 0, sizeof q.info.jobnam);
  q.info.jobmedia = 0;
  // The filters now let both jobs through, so the null result below comes from their state alone.
  a.info.state = 0;
  b.info.state = 0;
  PQD__rank_jobs(q);
  EXPECT_EQ(PQD__next_eligible_job(q), nullptr);
}

// A long random run of submissions, description changes, filter changes and
// deletions keeps the sorted array exactly where a full stable sort of the
// list (newest first) puts it, ties and the queue's filter included.
TEST_F(JobStore, RankingFollowsAFullSortThroughEveryChange) {
  PqdQueue& q = AddQueue("Q3", "0003");
  PqdConnection& conn = ctx_.connections.emplace_front();
  conn.slot = 5;
  conn.queue = &q;
  // The reference order: eligible first, then higher priority, lower number, lower media and name.
  // Eligibility is computed anew instead of read from the job, so a stale flag cannot hide an
  // error. The sort is stable, so jobs equal in all keys keep the list's order, newest first.
  const auto full_sort = [&q] {
    PqdJobArray a;
    for (PqdJob& j : q.jobs) a.push_back(&j);
    std::stable_sort(a.begin(), a.end(), [&q](const PqdJob* x, const PqdJob* y) {
      const int ex = PQD__job_eligible(q, *x), ey = PQD__job_eligible(q, *y);
      if (ex != ey) return ex > ey;
      if (x->info.priority != y->info.priority) return x->info.priority > y->info.priority;
      const int nx = PQD__job_number(x->info), ny = PQD__job_number(y->info);
      if (nx != ny) return nx < ny;
      if (x->info.media != y->info.media) return x->info.media < y->info.media;
      return PQD__name_compare(std::string_view(x->info.name.data(), x->info.name.size()),
                               std::string_view(y->info.name.data(), y->info.name.size()), PQD_JOB_NAME_SIZE) < 0;
    });
    return a;
  };
  // Few distinct values, so that many jobs tie on some or all keys.
  const char* names[] = {"a", "A", "b", "plot", "PLOT", ""};
  // The fixed seed and the plain modulo in pick give the same run with each standard library, so a
  // reported step can be reproduced.
  std::mt19937 rng(18);
  // Gives 0 to n - 1. n must not be 0, which is why an empty list below forces an addition.
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto random_job = [&q, &pick](int k) -> PqdJob& {
    auto it = q.jobs.begin();
    std::advance(it, k);
    return *it;
  };
  for (int step = 0; step < 4000; ++step) {
    // Of ten draws, four add, two change, three delete and one alters the queue's filter.
    // Additions outnumber deletions by one in ten, so the list grows to roughly 400 jobs over 4000
    // steps.
    const int op = q.jobs.empty() ? 0 : pick(10);
    if (op < 4) {
      // Only 300 numbers are drawn from, so the same job number turns up more than once and the
      // later keys get their turn.
      JobInfo i = Info(pick(300), pick(4), 1, names[pick(6)]);
      i.media = pick(3);
      PQD__add_job(q, i);
    } else if (op < 6) {
      PqdJob& j = random_job(pick(static_cast<int>(q.jobs.size())));
      j.info.priority = pick(4);
      if (pick(2) == 0) PQD__set_field(j.info.name, names[pick(6)]);
      if (pick(2) == 0) j.info.media = pick(3);
      // The job's keys have already changed when this is called, so its old place in the array
      // cannot be found by searching with the new keys.
      PQD__rerank_job(q, j);
    } else if (op < 9) {
      // Removal works on the connection's current job and clears it afterwards, so it must be set
      // before each call.
      conn.job = &random_job(pick(static_cast<int>(q.jobs.size())));
      ASSERT_EQ(PQD__remove_job(ctx_, conn, 0), 0);
    } else {
      q.info.priority = pick(3);
      q.info.jobmedia = pick(3);
      // A filter change can alter the eligibility of many jobs at once, so the whole queue is
      // ranked again rather than a single job.
      PQD__rank_jobs(q);
    }
    // Pointers are compared, not job numbers, so two tied jobs in swapped places are noticed as
    // well.
    ASSERT_EQ(q.sorted_jobs, full_sort()) << "step " << step << " (operation " << op << ")";
    // The order can be right by chance while a stored flag is out of date, so the flags are
    // checked on their own.
    for (const PqdJob* j : q.sorted_jobs) ASSERT_EQ(j->eligible, PQD__job_eligible(q, *j)) << "step " << step;
    ASSERT_EQ(q.job_count, static_cast<int>(q.jobs.size()));
  }
}

// ---- Removal -------------------------------------------------------------

TEST_F(JobStore, RemoveDeletesTheFileInTheQueueDirectoryOnly) {
  PqdQueue& q = AddQueue("Q3", "0003");
  PqdConnection& conn = ctx_.connections.emplace_front();
  conn.slot = 5;
  JobInfo i = Info(42, 1);
  // A stored path that points elsewhere: only its name part is used.
  const std::string outside = make_temp_dir("pqdjobs_out");
  write_file(outside + "/003_0042.plt", "keep me");
  // Both directories hold a file of the same name with different contents, which shows which of
  // the two the removal touched.
  write_file(path("003_0042.plt"), "job");
  PQD__set_field(i.path, outside + "/003_0042.plt");
  conn.job = &PQD__add_job(q, i);
  conn.queue = &q;
  EXPECT_EQ(PQD__remove_job(ctx_, conn, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("003_0042.plt")));
  EXPECT_EQ(read_file(outside + "/003_0042.plt"), "keep me");
  EXPECT_EQ(q.job_count, 0);
  EXPECT_EQ(conn.job, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(outside, ec);
}

// The results depend on who asks: -1 without a current job, -2 when another connection asks for an
// active job, and 0 for the queue's own despooler.
TEST_F(JobStore, RemoveErrors) {
  PqdQueue& q = AddQueue("Q3", "0003");
  PqdConnection& other = ctx_.connections.emplace_front();
  other.slot = 4;
  PqdConnection& dsp = ctx_.connections.emplace_front();
  dsp.slot = 9;
  EXPECT_EQ(PQD__remove_job(ctx_, other, 1), -1) << "no current job";

  PqdJob& job = PQD__add_job(q, Info(5, 1));
  PQD__set_field(job.info.path, path("003_0005.plt"));
  job.info.active = 1;
  // The queue knows its despooler by the slot number of the connection; 9 is the slot given to dsp
  // above.
  q.dsp.conn = 9;
  // Both connections point at the same job, so the removal through dsp must also clear the pointer
  // in other, which would otherwise dangle.
  other.job = &job;
  dsp.job = &job;
  EXPECT_EQ(PQD__remove_job(ctx_, other, 1), -2) << "an active job belongs to the despooler";
  EXPECT_EQ(q.job_count, 1);
  // The queue's own despooler may remove it; a file already gone is no
  // obstacle, or the job could never leave the queue.
  EXPECT_EQ(PQD__remove_job(ctx_, dsp, 1), 0);
  EXPECT_EQ(q.job_count, 0);
  EXPECT_EQ(other.job, nullptr) << "removed jobs are cleared from every connection";
}

TEST_F(JobStore, PurgeStopsAtAnActiveJobAndLeavesTheRestRanked) {
  PqdQueue& q = AddQueue("Q3", "0003");
  PqdConnection& conn = ctx_.connections.emplace_front();
  conn.slot = 4;
  conn.queue = &q;
  q.dsp.conn = 9;
  for (int n = 1; n <= 8; ++n) {
    // The priorities repeat as 1, 2, 0, so the order by rank differs from the order by age in
    // which the purge works.
    JobInfo i = Info(n, n % 3);
    const std::string file = JobFile(n);
    write_file(path(file), "job");
    PQD__set_field(i.path, path(file));
    PqdJob& j = PQD__add_job(q, i);
    // The flag can be set after the job was added because being active is not a ranking key.
    if (n == 4) j.info.active = 1;
  }
  // Newest first: 8, 7, 6 and 5 go, the active job 4 stops the purge.
  EXPECT_EQ(PQD__purge_jobs(ctx_, conn, q), -2);
  EXPECT_EQ(q.job_count, 4);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(std::filesystem::exists(path(JobFile(n))), n <= 4) << n;
  // Of the jobs left, 2 has priority 2, 1 and 4 have priority 1 and go by number, and 3 has
  // priority 0.
  EXPECT_EQ(Order(q), (std::vector<int>{2, 1, 4, 3}));
  // The connection keeps the job that stopped the purge as its current job.
  EXPECT_EQ(PQD__job_number(conn.job->info), 4);

  // The front of the list is the newest job left, which is the active job 4. Once it is released,
  // a second purge can finish.
  q.jobs.front().info.active = 0;
  EXPECT_EQ(PQD__purge_jobs(ctx_, conn, q), 0);
  EXPECT_EQ(q.job_count, 0);
  EXPECT_TRUE(q.sorted_jobs.empty());
  EXPECT_EQ(conn.job, nullptr);
}

// ---- Loading at start-up -------------------------------------------------

TEST_F(JobStore, LoadFindsTheQueuesFilesByTheNumberOfItsRecord) {
  // The queue is the second record but has number 3, so files looked up by the record's position
  // would be the wrong ones.
  write_file(path("plot.queues"), "PLRID=other\nINTEGRITY_ID=0001\n-----\nPLRID=q3\nINTEGRITY_ID=0003\n-----\n");
  std::array<std::uint8_t, 512> block{};
  JobInfo i = Info(42, 6, 1, "drawing");
  i.copies = 2;
  ASSERT_EQ(PQD__put_full_header(block.data(), i), 0);
  write_file(path("003_0042.plt"), std::string(reinterpret_cast<char*>(block.data()), block.size()));
  write_file(path("003_0043.plt"), std::string(200, 'x'));
  // This file and the next carry a valid header, so it is their names that keep them out: one
  // belongs to queue 1, the other has the suffix of a job still being built.
  write_file(path("001_0044.plt"), std::string(reinterpret_cast<char*>(block.data()), block.size()));
  write_file(path("003_0045.bld"), std::string(reinterpret_cast<char*>(block.data()), block.size()));

  PqdQueue& q = AddQueue("Q3", "0003");
  ASSERT_EQ(PQD__load_jobs(ctx_, q), 0);
  ASSERT_EQ(q.job_count, 2);
  EXPECT_EQ(Order(q), (std::vector<int>{42, 0})) << "the header-less file lists with number 0";
  const PqdJob* good = q.sorted_jobs[0];
  EXPECT_STREQ(good->info.name.data(), "drawing");
  EXPECT_EQ(good->info.copies, 2);
  // The stored path is made from the directory and the file name found there, not taken from the
  // header.
  EXPECT_EQ(std::string(good->info.path.data()), path("003_0042.plt"));
  EXPECT_EQ(q.sorted_jobs[1]->info.state, PQD_JOB_STATE_NO_HEADER);
}

TEST_F(JobStore, AQueueWithoutNumberLoadsNoJobs) {
  PqdQueue& q = AddQueue("Q3", "0003");
  write_file(path("003_0001.plt"), "x");
  qi_set(q.info.integrity_id, "");
  // Without a number no file name can be matched to the queue. The load reports this and leaves
  // the files where they are.
  EXPECT_EQ(PQD__load_jobs(ctx_, q), QI_NO_NUMBER);
  EXPECT_EQ(q.job_count, 0);
  EXPECT_TRUE(std::filesystem::exists(path("003_0001.plt")));
  // The number comes from the definition, with or without plot.queues.
  qi_set(q.info.integrity_id, "0003");
  EXPECT_EQ(PQD__load_jobs(ctx_, q), 0);
  EXPECT_EQ(q.job_count, 1);
}

// ---- Against the daemon --------------------------------------------------

class JobRequests : public JobsDaemon {};

TEST_F(JobRequests, MoveRenamesTheFileToTheTargetQueue) {
  WriteQueues(Qrec("THREE", "0003") + Qrec("TWELVE", "0012"));
  // The job file must be in place before the daemon starts, because job files are picked up at
  // start-up.
  PutJob(3, 42, "moved");
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_MOVE_JOB, request(PQD_RQ_MOVE_JOB, "THREE", "TWELVE", 42), st));
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(std::filesystem::exists(path("003_0042.plt")));
  EXPECT_TRUE(std::filesystem::exists(path("012_0042.plt")));
  PqiJobEntry e{};
  EXPECT_EQ(FirstJob(op, "TWELVE", e), 0);
  // The entry's path must follow the rename; with the old one, later work on the job would look
  // for a file that is gone.
  EXPECT_EQ(std::string(e.path), path("012_0042.plt"));
  EXPECT_EQ(FirstJob(op, "THREE", e), -1);

  // Errors: target missing, job missing.
  ASSERT_TRUE(op.Command(PQD_RQ_MOVE_JOB, request(PQD_RQ_MOVE_JOB, "THREE", "NOWHERE", 42), st));
  EXPECT_EQ(st, -1);
  // The same request that succeeded above now fails, because the job has left queue THREE.
  ASSERT_TRUE(op.Command(PQD_RQ_MOVE_JOB, request(PQD_RQ_MOVE_JOB, "THREE", "TWELVE", 42), st));
  EXPECT_EQ(st, -2);
}

TEST_F(JobRequests, MoveKeepsAJobOfTheSameNumberInTheTarget) {
  // Job numbers wrap after 9999, so both queues may hold a job 7.
  WriteQueues(Qrec("THREE", "0003") + Qrec("TWELVE", "0012"));
  PutJob(3, 7, "mine");
  // Priority 4 marks the target's own job; the job to be moved has priority 1, so the check at the
  // end shows which one survived.
  PutJob(12, 7, "theirs", 4);
  const std::string theirs = read_file(path("012_0007.plt"));
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_MOVE_JOB, request(PQD_RQ_MOVE_JOB, "THREE", "TWELVE", 7), st));
  // The move is refused before anything changes: a rename onto an existing name would replace the
  // other job's file.
  EXPECT_EQ(st, -5);
  EXPECT_EQ(read_file(path("012_0007.plt")), theirs);
  EXPECT_TRUE(std::filesystem::exists(path("003_0007.plt")));
  EXPECT_EQ(ListJobs(op, "THREE").size(), 1u);
  const std::vector<PqiJobEntry> target = ListJobs(op, "TWELVE");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].priority, 4);
}

TEST_F(JobRequests, ModifyRewritesTheHeaderAndDeleteRemovesTheFile) {
  WriteQueues(Qrec("THREE", "0003"));
  PutJob(3, 7, "before", 1, 2);
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  // Name, then number 7, media 0 (kept), copies 4, state 0, priority 9.
  ASSERT_TRUE(op.Command(PQD_RQ_MODIFY_JOB, request(PQD_RQ_MODIFY_JOB, "THREE", "after", 7, 0, 4, 0, 9), st));
  EXPECT_EQ(st, 0);
  JobInfo on_disk{};
  const std::string file = read_file(path("003_0007.plt"));
  ASSERT_GE(file.size(), 128u);
  // The header is read from the file and not from a listing, which proves that the change reached
  // the disk and would outlast the daemon.
  ASSERT_EQ(PQD__read_header(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), on_disk), 0);
  EXPECT_STREQ(on_disk.name.data(), "after");
  EXPECT_EQ(on_disk.copies, 4);
  EXPECT_EQ(on_disk.priority, 9);
  EXPECT_EQ(on_disk.state, 0);
  EXPECT_EQ(file.size(), 512u + 100u) << "the plot data behind the header stay";

  ASSERT_TRUE(op.Command(PQD_RQ_MODIFY_JOB, request(PQD_RQ_MODIFY_JOB, "THREE", "x", 8, 0, 0, 0, 0), st));
  EXPECT_EQ(st, -1) << "no job 8";
  // Delete takes the number as a four-byte text field, while modify takes an integer. The length
  // is given because a view made from the literal alone would end at the first zero byte.
  ASSERT_TRUE(op.Command(PQD_RQ_DELETE_JOB, request(PQD_RQ_DELETE_JOB, "THREE", std::string_view("7\0\0\0", 4)), st));
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(std::filesystem::exists(path("003_0007.plt")));
  // Repeating the request shows that the job has left the daemon's list and not just the disk.
  ASSERT_TRUE(op.Command(PQD_RQ_DELETE_JOB, request(PQD_RQ_DELETE_JOB, "THREE", std::string_view("7\0\0\0", 4)), st));
  EXPECT_EQ(st, -1);
}

TEST_F(JobRequests, PurgeRemovesEveryJob) {
  WriteQueues(Qrec("THREE", "0003"));
  for (int n : {1, 2, 3}) PutJob(3, n, "p");
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_PURGE_QUEUE, request(PQD_RQ_PURGE_QUEUE, "THREE"), st));
  EXPECT_EQ(st, 0);
  for (int n : {1, 2, 3}) EXPECT_FALSE(std::filesystem::exists(path("003_000" + std::to_string(n) + ".plt")));
  ASSERT_TRUE(op.Command(PQD_RQ_PURGE_QUEUE, request(PQD_RQ_PURGE_QUEUE, "NOWHERE"), st));
  EXPECT_EQ(st, -1);
}

TEST_F(JobRequests, ARestartedDaemonListsItsJobsAgain) {
  WriteQueues(Qrec("THREE", "0003"));
  ASSERT_TRUE(StartDaemon());
  // The 700 bytes go out as two writes, of 512 and 188 bytes. Priority, copies and state differ
  // from the defaults or are set on purpose, so the listing after the restart must have them from
  // disk.
  const int n = SubmitJob("THREE", std::string(700, 'd'), "kept", 3, 2, 0);
  ASSERT_GE(n, 0);
  write_file(path("003_0500.plt"), std::string(300, 'z'));  // no header
  StopDaemon();
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  std::vector<PqiJobEntry> jobs = ListJobs(op, "THREE");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(std::string(jobs[0].name), "kept");
  // A four-digit number fills the field without a terminator, so its length is limited to 4.
  EXPECT_EQ(std::string(jobs[0].number, strnlen(jobs[0].number, 4)), std::to_string(n));
  EXPECT_EQ(jobs[0].priority, 3);
  EXPECT_EQ(jobs[0].copies, 2);
  // The file without a header is listed and not dropped. It ranks behind the submitted job and can
  // be recognised by its state and path.
  EXPECT_EQ(jobs[1].state, -99);
  EXPECT_EQ(std::string(jobs[1].path), path("003_0500.plt"));
}

}  // namespace
