// Tests of the reports against the real daemon: queue information and the
// walk over all queues, the queue status list, the connection list in
// chunks with despooler status texts, and job listings with filters.
#include "plot/pldaemon/pqd_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pldaemon/pqd_jobs_fixture.h"

namespace {

using namespace kord_test;

// Each test writes its queue or job files first, starts the daemon on them, and then asks over raw
// connections, so statuses and reply bytes are checked exactly as they arrive on the wire.
class Reports : public JobsDaemon {
 protected:
  // The span is made over the string's own bytes, so the reply must outlive it and stay unchanged
  // while the body is decoded.
  std::span<char> Body(std::string& reply) {
    return pqt_body(std::span<char>(reply.data(), reply.size()), static_cast<int>(reply.size()));
  }
  // A chunked report: the first request, then continuations until the
  // status is 0. statuses gets every status, the text is returned.
  std::string Chunked(RawClient& c, int first, int more, std::vector<int>& statuses) {
    std::string text;
    int code = first;
    // The bound of 100 requests keeps a status that never reaches 0 from hanging the test. A
    // request without an answer ends the loop too, and the text collected so far is returned.
    for (int i = 0; i < 100; ++i) {
      int st = -1000;
      std::string reply;
      if (!c.Command(code, "", st, &reply)) break;
      statuses.push_back(st);
      std::int32_t n = 0;
      std::vector<char> bytes(PQT_MAX_BODY);
      EXPECT_GE(xiDeStream(Body(reply), " %B ", &n, std::span<char>(bytes)), 0);
      text.append(bytes.data(), static_cast<std::size_t>(n));
      if (code == more && st == 0) break;
      // The first status counts the whole text, its own chunk included. If that chunk already
      // holds everything, such as status 29 with 29 bytes, no continuation is sent and statuses
      // keeps a single entry.
      if (code == first && static_cast<std::size_t>(st) <= text.size()) break;
      code = more;
    }
    return text;
  }
};

// Request 36 gives the first queue, and each reply carries the position to ask for next: BETA
// comes with 2, ALPHA with 3, GAMMA with 4. Asking for 4 then gives -1, which ends the loop.
TEST_F(Reports, QueueInformationWalk) {
  WriteQueues(Qrec("BETA", "0002") + Qrec("ALPHA", "0001") + Qrec("GAMMA", "0007", "SWITCHES=/AR\n"));
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  std::vector<std::string> names;
  std::vector<int> positions;
  int st = 0;
  std::string reply;
  ASSERT_TRUE(op.Command(36, "", st, &reply));
  while (st == 0) {
    QinfoRecord q{};
    QustatRecord s{};
    int position = 0;
    ASSERT_GE(pqi_decode_queue_info(Body(reply), q, position, s), 0);
    names.push_back(q.plrid);
    positions.push_back(position);
    if (names.back() == "GAMMA") {
      EXPECT_EQ(s.w[QU_AUTORUN], 1);
    }
    ASSERT_TRUE(op.Command(PQD_RQ_QUEUE_AT, request(PQD_RQ_QUEUE_AT, position), st, &reply));
  }
  EXPECT_EQ(st, -1);
  EXPECT_EQ(names, (std::vector<std::string>{"BETA", "ALPHA", "GAMMA"})) << "list order, not sorted order";
  EXPECT_EQ(positions, (std::vector<int>{2, 3, 4}));

  // Positions count from 1, so 0 is refused with the same -1 as a position past the end.
  ASSERT_TRUE(op.Command(PQD_RQ_QUEUE_AT, request(PQD_RQ_QUEUE_AT, 0), st));
  EXPECT_EQ(st, -1);
  ASSERT_TRUE(op.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, "ALPHA"), st, &reply));
  EXPECT_EQ(st, 0);
  ASSERT_TRUE(op.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, "alpha"), st, &reply));
  EXPECT_EQ(st, 0) << "names compare without case";
  ASSERT_TRUE(op.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, "alpha2"), st, &reply));
  EXPECT_EQ(st, -1);
  EXPECT_EQ(reply.size(), static_cast<std::size_t>(PQT_OVERHEAD)) << "no body when not found";
}

// The digit after each star is the queue's state: 1 for a plain queue, 2 for a held one, 3 with
// the /AR switch, and 4 when an operator stop is added to that switch. Unlike the walk, this list
// is sorted by name.
TEST_F(Reports, QueueStatusListCharacters) {
  WriteQueues(Qrec("PLAIN", "0001") + Qrec("HELD", "0002") + Qrec("AUTO", "0003", "SWITCHES=/AR\n") +
              Qrec("STOPPED", "0004", "SWITCHES=/AR\n"));
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_HOLD_QUEUE, request(PQD_RQ_HOLD_QUEUE, "HELD", 1), st));
  ASSERT_TRUE(op.Command(PQD_RQ_STOP_DSP, request(PQD_RQ_STOP_DSP, "STOPPED", 0x20), st));
  EXPECT_EQ(st, -2) << "no despooler, but the operator stop stays";
  std::vector<int> statuses;
  const std::string text = Chunked(op, 39, 40, statuses);
  // The length is given because the text ends in a null byte that a plain literal would lose: 6 +
  // 6 + 7 + 9 characters and the null make 29.
  EXPECT_EQ(text, std::string("*3AUTO*2HELD*1PLAIN*4STOPPED\0", 29));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], 29);
  ASSERT_TRUE(op.Command(40, "", st));
  EXPECT_EQ(st, 0) << "nothing left: an empty block";
}

TEST_F(Reports, LongConnectionListComesInChunksCountingDown) {
  ASSERT_TRUE(StartDaemon());
  // The vector keeps all thirty connections open until the list has been read.
  std::vector<RawClient> clients;
  for (int i = 0; i < 30; ++i) {
    clients.push_back(Operator());
    int st = 0;
    const std::string status = "client " + std::to_string(i) + " " + std::string(110, 'a' + i % 26);
    ASSERT_TRUE(clients.back().Command(PQD_RQ_SET_STATUS, request(PQD_RQ_SET_STATUS, status), st));
  }
  RawClient op = Operator();
  std::vector<int> statuses;
  const std::string text = Chunked(op, 47, 48, statuses);
  ASSERT_GE(statuses.size(), 2u);
  // This guards the test's own setup: the status texts alone come to 3590 characters, and the rest
  // of each entry must push the list past one chunk of 3896.
  EXPECT_GT(statuses[0], 3896);
  EXPECT_EQ(static_cast<std::size_t>(statuses[0]), text.size());
  for (std::size_t i = 1; i < statuses.size(); ++i) {
    EXPECT_LT(statuses[i], i == 1 ? statuses[0] : statuses[i - 1]);
    // Later statuses count what is left after their own chunk. A text of 9000 would give 9000,
    // then 9000 - 7792 = 1208, then 0.
    EXPECT_EQ(statuses[i], std::max(0, statuses[0] - static_cast<int>(i + 1) * 3896));
  }
  EXPECT_EQ(statuses.back(), 0);

  // The text: the count, one entry per connection at its own offset, the
  // size before the last number.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::int32_t count = 0;
  ASSERT_GE(xiDeStream(std::span<char>(buf.data(), buf.size()), " %d ", &count), 0);
  // Thirty clients and the operator that asks.
  EXPECT_EQ(count, 31);
  EXPECT_NE(text.find("client 29 "), std::string::npos);
  // The search starts one character before the end, so a space in the last place is not taken. The
  // number after the space found must equal that space's offset.
  const std::size_t last = text.rfind(' ', text.size() - 2);
  EXPECT_EQ(std::stoi(text.substr(last + 1)), static_cast<int>(last));
}

TEST_F(Reports, JobListingWithFilters) {
  WriteQueues(Qrec("FIVE", "0005", "PRIORITY=5\n"));
  PutJob(5, 1, "low", 1);
  PutJob(5, 2, "two", 2);
  PutJob(5, 3, "three", 3);
  PutJob(5, 4, "high", 7);
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  // Jobs come highest priority first. The queue's own priority is 5, so of 7, 3, 2 and 1 just the
  // 7 is eligible.
  std::vector<PqiJobEntry> all = ListJobs(op, "FIVE");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::string(all[0].name), "high");
  EXPECT_EQ(all[0].eligible, 1);
  EXPECT_EQ(all[0].job_count, 4);
  EXPECT_EQ(all[1].job_count, 0) << "the count comes with the first job only";
  EXPECT_EQ(all[3].eligible, 0);

  // The filter of 3 is a lower limit on job priority: 7 and 3 pass, 2 and 1 do not.
  std::vector<PqiJobEntry> filtered = ListJobs(op, "FIVE", 3);
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_EQ(std::string(filtered[0].name), "high");
  EXPECT_EQ(std::string(filtered[1].name), "three") << "listed though the queue would not hand it out";
  EXPECT_EQ(filtered[1].eligible, 0);

  PqiJobEntry e{};
  EXPECT_EQ(FirstJob(op, "FIVE", e, 0, "TWO"), 0) << "names compare without case";
  EXPECT_EQ(std::string(e.number, 1), "2");
  EXPECT_EQ(FirstJob(op, "FIVE", e, 0, "", "0004"), 0);
  EXPECT_EQ(std::string(e.name), "high");
  // A known queue without a matching job gives -1, while a queue that cannot be found gives -2.
  EXPECT_EQ(FirstJob(op, "FIVE", e, 0, "nobody"), -1);
  // An empty name relies on the earlier requests for FIVE on this same connection; the selection
  // is not shared with other connections.
  EXPECT_EQ(FirstJob(op, "", e), 0) << "the selected queue";
  EXPECT_EQ(FirstJob(op, "NOWHERE", e), -2);
  RawClient fresh = Operator();
  EXPECT_EQ(FirstJob(fresh, "", e), -2) << "no queue selected";
}

TEST_F(Reports, DespoolerStatusTextsAndHold) {
  PutJob(5, 17, "seventeen", 1, 3);
  RawClient op;
  // The waits at A and B stop the despooler at known steps, so its status text cannot change while
  // it is being read.
  ASSERT_TRUE(StartServed("FIVE", 5, "next 0\nwait A\nnext 1\nwait B\n", op));
  ASSERT_TRUE(WaitLog(5, "next 3"));
  Go("A");
  ASSERT_TRUE(WaitLog(5, "next 4"));
  std::vector<int> statuses;
  std::string text = Chunked(op, 47, 48, statuses);
  EXPECT_NE(text.find("FIVE - Running: ID = 17; CTD = 2. "), std::string::npos) << text;

  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_HOLD_QUEUE, request(PQD_RQ_HOLD_QUEUE, "FIVE", 1), st));
  // Chunked appends to the vector, so it is emptied before each reuse.
  statuses.clear();
  text = Chunked(op, 39, 40, statuses);
  EXPECT_EQ(text, std::string("*2FIVE\0", 7)) << "the hold word wins over an attached despooler";

  // The despooler still waits at B, so this stop stays pending and shows in the text after the
  // running job.
  ASSERT_TRUE(op.Command(PQD_RQ_STOP_DSP, request(PQD_RQ_STOP_DSP, "FIVE", 0x12), st));
  statuses.clear();
  text = Chunked(op, 47, 48, statuses);
  EXPECT_NE(text.find("FIVE - Running: ID = 17; CTD = 2; (Stop_Pending)."), std::string::npos) << text;
  Go("B");
  ASSERT_TRUE(op.Command(PQD_RQ_STOP_DSP, request(PQD_RQ_STOP_DSP, "FIVE", 0x40), st));
}

}  // namespace
