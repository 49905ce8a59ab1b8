// Tests of despooler supervision against the real daemon and the test
// despooler: start and log-on, the answers of the next-job request, copies,
// holding and resuming, stop and kill, auto-run queues, a despooler that dies
// mid-job, and the program path.
#include "plot/pldaemon/pqd_despooler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "plot/pldaemon/pqd_context.h"
#include "tests/pldaemon/pqd_jobs_fixture.h"

namespace {

using namespace kord_test;

class Despooler : public JobsDaemon {
 protected:
  // Queue information (request 35): status, and the status words in s.
  int Info(RawClient& op, const std::string& queue, QustatRecord& s) {
    int st = -1000;
    std::string reply;
    if (!op.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, queue), st, &reply)) return -1000;
    s = QustatRecord{};
    if (st == 0) {
      QinfoRecord q{};
      int position = 0;
      EXPECT_GE(pqi_decode_queue_info(pqt_body(std::span<char>(reply.data(), reply.size()),
                                               static_cast<int>(reply.size())), q, position, s), 0);
    }
    return st;
  }
  // Waits until status word `word` of the queue holds value.
  bool WaitWord(RawClient& op, const std::string& queue, int word, int value, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      QustatRecord s{};
      if (Info(op, queue, s) == 0 && s.w[word] == value) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The despooler waits in a deferred reply: attached, not busy.
  bool WaitDeferred(RawClient& op, const std::string& queue) {
    return WaitWord(op, queue, QU_ATTACHED, 1) && WaitWord(op, queue, QU_BUSY, 0);
  }
  int Stop(RawClient& op, const std::string& queue, int flags) {
    int st = -1000;
    op.Command(PQD_RQ_STOP_DSP, request(PQD_RQ_STOP_DSP, queue, flags), st);
    return st;
  }
  int Simple(RawClient& op, int code, const std::string& body) {
    int st = -1000;
    op.Command(code, body, st);
    return st;
  }
  std::vector<std::string> Nexts(int queue) {
    std::vector<std::string> v;
    for (const std::string& l : Log(queue))
      if (l.rfind("next", 0) == 0 || l.rfind("check", 0) == 0) v.push_back(l);
    return v;
  }
};

TEST_F(Despooler, StartIsAnsweredWhenTheDespoolerLogsOn) {
  ASSERT_TRUE(StartWithQueue("THREE", 3, "wait L\nlogon\nwait E\nlogoff\n"));
  RawClient first = Operator();
  RawClient second = Operator();
  ASSERT_TRUE(first.Send(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "THREE")));
  std::string reply;
  EXPECT_EQ(first.Receive(reply, 300), 0) << "no answer before the log-on";
  int st = 0;
  ASSERT_TRUE(second.Command(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "THREE"), st));
  EXPECT_EQ(st, -2) << "a process is already recorded";

  Go("L");
  ASSERT_EQ(first.Receive(reply, 20000), 1);
  ASSERT_EQ(pqt_get_status(std::span<const char>(reply.data(), reply.size()), st), 0);
  EXPECT_EQ(st, 0);
  char text[133] = {};
  std::int32_t w[6] = {};
  ASSERT_GE(xiDeStream(pqt_body(std::span<char>(reply.data(), reply.size()), static_cast<int>(reply.size())),
                       " %s %6d ", text, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]),
            0);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 1);
  ASSERT_TRUE(WaitLog(3, "logon 0 THREE"));
  Go("E");
  ASSERT_TRUE(WaitLog(3, "end"));
}

TEST_F(Despooler, LogOnRefusals) {
  WriteQueues(Qrec("THREE", "0003"));
  ASSERT_TRUE(StartDaemon());
  RawClient c = Client();
  EXPECT_EQ(c.Logon(PQI_KIND_DESPOOLER, encode(PQI_FMT_LOGON_DSP, 3)), -3) << "nobody started a despooler";
  RawClient d = Client();
  EXPECT_EQ(d.Logon(PQI_KIND_DESPOOLER, encode(PQI_FMT_LOGON_DSP, 77)), -2) << "no queue of that number";
}

TEST_F(Despooler, StartErrorsNameTheProgram) {
  WriteQueues("PLRID=SLASH\nINTEGRITY_ID=0001\nDSPNM=../bin/fakedsp\nPLTVEN=A\nOUTMOD=3\nOUTDIR=/tmp\n-----\n"
              "PLRID=DOTS\nINTEGRITY_ID=0002\nDSPNM=..FAKEDSP\nPLTVEN=A\nOUTMOD=3\nOUTDIR=/tmp\n-----\n"
              "PLRID=NONE\nINTEGRITY_ID=0003\nDSPNM=NOSUCHPROGRAM\nPLTVEN=A\nOUTMOD=3\nOUTDIR=/tmp\n-----\n");
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  for (const char* q : {"SLASH", "DOTS", "NONE"}) EXPECT_EQ(Simple(op, PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, q)), -3) << q;
  EXPECT_EQ(Simple(op, PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "MISSING")), -1);
}

TEST_F(Despooler, AnswersCopiesAndTheDxbetRule) {
  // Every job handed out sets the stop word to 18: after it the despooler
  // hears 5 and waits for a release.
  PutJob(5, 1, "one", 1, 2);
  PutJob(5, 2, "two", 1, 1);
  RawClient op;
  ASSERT_TRUE(StartServed("FIVE", 5, "next 0\nnext 1\nnext 0\nnext 1\nnext 0\nnext 1\nnext 0\nnext 0\nnext 0\n", op,
                          "DXBET=255\n"));

  ASSERT_TRUE(WaitDeferred(op, "FIVE"));  // job 1 made once, then 5, then waiting
  QustatRecord s{};
  ASSERT_EQ(Info(op, "FIVE", s), 0);
  EXPECT_EQ(s.w[QU_STOP], 18);
  EXPECT_EQ(Simple(op, PQD_RQ_RELEASE, request(PQD_RQ_RELEASE, "FIVE")), 0);  // release: the last copy of job 1
  ASSERT_TRUE(WaitLog(5, "next 3", 2));
  ASSERT_TRUE(WaitDeferred(op, "FIVE"));
  EXPECT_FALSE(std::filesystem::exists(path("005_0001.plt"))) << "deleted after its last copy";
  EXPECT_EQ(Simple(op, PQD_RQ_RELEASE, request(PQD_RQ_RELEASE, "FIVE")), 0);  // job 2
  ASSERT_TRUE(WaitLog(5, "next 3", 3));
  ASSERT_TRUE(WaitDeferred(op, "FIVE"));
  EXPECT_FALSE(std::filesystem::exists(path("005_0002.plt")));

  // A held job with a job text: offered, answered 2, set to not waiting.
  RawClient c = Submitter();
  ASSERT_GE(Create(c, "FIVE"), 0);
  ASSERT_EQ(CloseJob(c, 0), 0);
  const int held = Submit(c, "FIVE", "held", "ask the operator", 1, 1, 1);
  ASSERT_GE(held, 0);
  EXPECT_EQ(Simple(op, PQD_RQ_RELEASE, request(PQD_RQ_RELEASE, "FIVE")), 0);
  ASSERT_TRUE(WaitLog(5, "next 2"));
  ASSERT_TRUE(WaitLog(5, "next 1"));
  ASSERT_TRUE(WaitDeferred(op, "FIVE"));
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "FIVE", e), 0);
  EXPECT_EQ(e.state, 0);

  // Stop: the waiting despooler is told to end.
  EXPECT_EQ(Stop(op, "FIVE", 0x20), 0);
  ASSERT_TRUE(WaitLog(5, "next 6"));
  const std::vector<std::string> n = Nexts(5);
  ASSERT_GE(n.size(), 8u);
  EXPECT_EQ(n[0].substr(0, 24), "next 3 id=1 copies=2 nam");
  EXPECT_EQ(n[1], "next 5");
  EXPECT_EQ(n[2].substr(0, 20), "next 3 id=1 copies=1");
  EXPECT_EQ(n[3], "next 5");
  EXPECT_EQ(n[4].substr(0, 20), "next 3 id=2 copies=1");
  EXPECT_EQ(n[5], "next 5");
  EXPECT_EQ(n[6], "next 2");
  EXPECT_EQ(n[7], "next 1");
  EXPECT_EQ(n.back(), "next 6");
  EXPECT_NE(n[0].find("path=" + path("005_0001.plt")), std::string::npos) << n[0];
}

TEST_F(Despooler, AJobLeftInHandWaitsAgainWhenAnotherIsHandedOut) {
  // dxbet 255: after the first copy of job 1 the despooler hears 5 and keeps
  // the job in hand. A more urgent job handed out at the release takes its
  // place; job 1 must wait again, not stay active where nobody could delete it.
  PutJob(5, 1, "first", 1, 2);
  RawClient op;
  ASSERT_TRUE(StartServed("FIVE", 5, "next 0\nnext 1\nnext 0\nwait E\n", op, "DXBET=255\n"));
  ASSERT_TRUE(WaitLog(5, "next 5"));
  ASSERT_TRUE(WaitDeferred(op, "FIVE"));
  const int urgent = SubmitJob("FIVE", std::string(512, 'u'), "urgent", 9);
  ASSERT_GE(urgent, 0);
  EXPECT_EQ(Simple(op, PQD_RQ_RELEASE, request(PQD_RQ_RELEASE, "FIVE")), 0);
  ASSERT_TRUE(WaitLog(5, "next 3 id=" + std::to_string(urgent)));

  const std::vector<PqiJobEntry> jobs = ListJobs(op, "FIVE");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].active, 1) << "the urgent job is in hand";
  EXPECT_EQ(jobs[1].active, 0) << "job 1 is out of the despooler's hand";
  EXPECT_EQ(jobs[1].copies, 1);
  EXPECT_NE(jobs[1].state, 0) << "and still waiting";
  EXPECT_EQ(Simple(op, PQD_RQ_DELETE_JOB, request(PQD_RQ_DELETE_JOB, "FIVE", std::string_view("1\0\0\0", 4))), 0);
  EXPECT_FALSE(std::filesystem::exists(path("005_0001.plt")));
  Go("E");
  ASSERT_TRUE(WaitLog(5, "end"));
}

TEST_F(Despooler, AWaitingDespoolerAnsweredTwoGetsNothingElseUntilItAsks) {
  // A held job with a job text goes to the waiting despooler as answer 2.
  // A job submitted before the despooler asks again must wait for that
  // request: sent at once, it would be taken for the answer to the next one.
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\nnext 0\nwait X\nnext 0\nnext 1\nnext 0\n", op));
  ASSERT_TRUE(WaitLog(3, "next 1"));
  ASSERT_TRUE(WaitDeferred(op, "THREE"));
  RawClient c = Submitter();
  ASSERT_GE(Create(c, "THREE"), 0);
  ASSERT_EQ(CloseJob(c, 0), 0);
  ASSERT_GE(Submit(c, "THREE", "held", "ask the operator", 1, 1, 1), 0);
  ASSERT_TRUE(WaitLog(3, "next 2"));
  const int job = SubmitJob("THREE", std::string(512, 'x'), "plain");
  ASSERT_GE(job, 0);
  Go("X");
  ASSERT_TRUE(WaitLog(3, "next 1", 2));
  const std::vector<std::string> n = Nexts(3);
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[2].substr(0, 12 + std::to_string(job).size()), "next 3 id=" + std::to_string(job) + " c");
  EXPECT_EQ(n[3], "next 1") << "its last copy done, no job";
  EXPECT_FALSE(std::filesystem::exists(path(PQD__job_file_name(3, job, ".plt"))));
}

TEST_F(Despooler, AnotherCopyThenNoJob) {
  PutJob(3, 9, "twice", 1, 2);
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\nnext 1\nnext 1\nnext 0\n", op));
  ASSERT_TRUE(WaitDeferred(op, "THREE"));
  const std::vector<std::string> n = Nexts(3);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].substr(0, 20), "next 3 id=9 copies=2");
  EXPECT_EQ(n[1].substr(0, 20), "next 4 id=9 copies=1");
  EXPECT_EQ(n[2], "next 1");
  EXPECT_FALSE(std::filesystem::exists(path("003_0009.plt")));

  // The waiting despooler gets the next submission at once.
  const int job = SubmitJob("THREE", std::string(512, 'x'), "later");
  ASSERT_GE(job, 0);
  ASSERT_TRUE(WaitLog(3, "next 3 id=" + std::to_string(job)));
  ASSERT_TRUE(WaitLog(3, "end"));
}

TEST_F(Despooler, GoOnCheckHoldsUntilResume) {
  PutJob(3, 4, "long", 1, 5);
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\ncheck\nwait H\ncheck\ncheck\nnext 1\nnext 0\n", op));
  ASSERT_TRUE(WaitLog(3, "check 1")) << "no stop word: go on";
  // Stop kind 0x10 with bit 0x01: the next check holds.
  EXPECT_EQ(Stop(op, "THREE", 0x11), 0);
  Go("H");
  ASSERT_TRUE(WaitWord(op, "THREE", QU_BUSY, 0));
  QustatRecord s{};
  ASSERT_EQ(Info(op, "THREE", s), 0);
  EXPECT_EQ(s.w[QU_IN_HAND], 1) << "held mid-job";
  EXPECT_EQ(Nexts(3).size(), 2u) << "the held check has no answer yet";
  // Resume with 3: finish; the job's remaining copies are dropped.
  EXPECT_EQ(Simple(op, PQD_RQ_DSP_RESUME, request(PQD_RQ_DSP_RESUME, "THREE", 3)), 0);
  ASSERT_TRUE(WaitLog(3, "check 3"));
  ASSERT_TRUE(WaitLog(3, "check 1", 2)) << "the stop word was cleared";
  ASSERT_TRUE(WaitDeferred(op, "THREE"));
  EXPECT_FALSE(std::filesystem::exists(path("003_0004.plt")));
  EXPECT_EQ(Simple(op, PQD_RQ_DSP_RESUME, request(PQD_RQ_DSP_RESUME, "THREE", 3)), 0) << "nothing held";
  EXPECT_EQ(Stop(op, "THREE", 0x20), 0);
  ASSERT_TRUE(WaitLog(3, "end"));
}

TEST_F(Despooler, StopAbortsAJobAtTheCheckAndKeepsIt) {
  PutJob(3, 6, "aborted", 1, 3);
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\nwait A\ncheck\nnext 0\n", op));
  ASSERT_TRUE(WaitLog(3, "next 3"));
  EXPECT_EQ(Stop(op, "THREE", 0x21), 0);
  EXPECT_EQ(Stop(op, "THREE", 0x11), 0) << "a weaker stop changes nothing";
  QustatRecord s{};
  ASSERT_EQ(Info(op, "THREE", s), 0);
  EXPECT_EQ(s.w[QU_STOP], 0x21);
  Go("A");
  ASSERT_TRUE(WaitLog(3, "check 4"));
  ASSERT_TRUE(WaitLog(3, "next 6"));
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "THREE", e), 0);
  EXPECT_EQ(e.active, 0);
  EXPECT_EQ(e.state, 0) << "an aborted job stays, not waiting";
  EXPECT_EQ(e.copies, 3);
}

TEST_F(Despooler, KillAfterStopThenARepeatedKillClosesTheConnection) {
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "ignore-term\nlogon\nwait K\nnext 0\n", op));
  ASSERT_TRUE(WaitLog(3, "logon 0"));
  EXPECT_EQ(Stop(op, "THREE", 0x22), 0);
  EXPECT_EQ(Stop(op, "THREE", 0x40), 0) << "terminates the process (which holds on)";
  QustatRecord s{};
  ASSERT_EQ(Info(op, "THREE", s), 0);
  EXPECT_EQ(s.w[QU_ATTACHED], 1);
  EXPECT_EQ(s.w[QU_STOP], 0x40);
  EXPECT_EQ(Stop(op, "THREE", 0x41), 0) << "a repeated kill closes and resets";
  ASSERT_EQ(Info(op, "THREE", s), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.w[i], 0) << "word " << i;
  EXPECT_EQ(Stop(op, "THREE", 0x42), -2) << "no despooler any more";
  // The operator stop keeps the queue from starting again by itself; a start
  // request starts a new despooler.
  // It waits, so the kill finds it (replies leave at once now: a despooler
  // that went on would be gone before the kill).
  ASSERT_TRUE(StartScripted(op, "THREE", 3, "logon\nwait K\nnext 0\n"));
  EXPECT_EQ(Stop(op, "THREE", 0x40), 0);
  Go("K");
}

TEST_F(Despooler, AutoRunQueueEndsWhenIdleAndStartsAgainForWork) {
  WriteQueues(Qrec("AUTO", "0004", "SWITCHES=/AR\n"));
  ASSERT_TRUE(StartDaemon());
  const int first = SubmitJob("AUTO", std::string(600, 'a'), "first");
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WaitLog(4, "end"));
  std::vector<std::string> n = Nexts(4);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].substr(0, 8), "next 3 i");
  EXPECT_EQ(n[1], "next 1");
  EXPECT_EQ(n[2], "next 6") << "no job twice on an auto-run queue: end";
  EXPECT_FALSE(std::filesystem::exists(path(PQD__job_file_name(4, first, ".plt"))));

  const int second = SubmitJob("AUTO", std::string(600, 'b'), "second");
  ASSERT_GE(second, 0);
  ASSERT_TRUE(WaitLog(4, "end", 2)) << "a new despooler served the second job";
  ASSERT_TRUE(WaitLog(4, "logon 0", 2));
  ASSERT_TRUE(WaitLog(4, "next 3 id=" + std::to_string(second)));
}

TEST_F(Despooler, ADespoolerThatDiesMidJobLosesNothing) {
  PutJob(3, 8, "survivor", 1, 1);
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\ndie\n", op));
  ASSERT_TRUE(WaitLog(3, "die"));
  ASSERT_TRUE(WaitWord(op, "THREE", QU_ATTACHED, 0));
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "THREE", e), 0);
  EXPECT_EQ(e.active, 0);
  EXPECT_NE(e.state, 0) << "still waiting";
  EXPECT_TRUE(std::filesystem::exists(path("003_0008.plt")));

  // The next despooler gets the same job.
  ASSERT_TRUE(StartScripted(op, "THREE", 3, "next 0\nnext 1\nnext 0\n"));
  ASSERT_TRUE(WaitLog(3, "next 3 id=8", 2));
  ASSERT_TRUE(WaitDeferred(op, "THREE"));
  EXPECT_FALSE(std::filesystem::exists(path("003_0008.plt")));
  EXPECT_EQ(Stop(op, "THREE", 0x20), 0);
}

TEST_F(Despooler, PurgeStopsAtTheActiveJob) {
  for (int j : {1, 2, 3}) PutJob(3, j, "p");
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\nwait P\nnext 1\n", op));
  ASSERT_TRUE(WaitLog(3, "next 3 id=1"));
  EXPECT_EQ(Simple(op, PQD_RQ_PURGE_QUEUE, request(PQD_RQ_PURGE_QUEUE, "THREE")), -2);
  EXPECT_TRUE(std::filesystem::exists(path("003_0001.plt")));
  EXPECT_FALSE(std::filesystem::exists(path("003_0002.plt")));
  EXPECT_FALSE(std::filesystem::exists(path("003_0003.plt")));
  EXPECT_EQ(Simple(op, PQD_RQ_DELETE_JOB, request(PQD_RQ_DELETE_JOB, "THREE", std::string_view("1\0\0\0", 4))), -1)
      << "an active job cannot be deleted";
  Go("P");
  EXPECT_EQ(Stop(op, "THREE", 0x40), 0);
}

TEST_F(Despooler, ADespoolerThatEndsBeforeItsLogOnAnswersItsStarter) {
  ASSERT_TRUE(StartWithQueue("THREE", 3, "quit\n"));
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(StartDsp(op, "THREE", st)) << "the starter must not wait for ever";
  EXPECT_EQ(st, -1);
  ASSERT_TRUE(StartScripted(op, "THREE", 3, "logoff\n")) << "the queue is free for a new start";
  ASSERT_TRUE(WaitLog(3, "end"));
}

TEST_F(Despooler, AStartWhoseRequesterLeftStillLetsTheDespoolerLogOn) {
  ASSERT_TRUE(StartWithQueue("THREE", 3, "wait L\nlogon\nlogoff\n"));
  {
    RawClient gone = Operator();
    ASSERT_TRUE(gone.Send(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "THREE")));
    std::string reply;
    EXPECT_EQ(gone.Receive(reply, 300), 0);
  }
  RawClient op = Operator();
  ASSERT_TRUE(WaitConnections(op, 1));
  Go("L");
  ASSERT_TRUE(WaitLog(3, "logon 0 THREE"));
  ASSERT_TRUE(WaitLog(3, "end"));
}

TEST_F(Despooler, AKillEndsADespoolerThatNeverLoggedOnAndAnswersItsStarter) {
  ASSERT_TRUE(StartWithQueue("THREE", 3, "wait X\n"));  // waits before its log-on
  RawClient op = Operator();
  ASSERT_TRUE(op.Send(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, "THREE")));
  std::string reply;
  EXPECT_EQ(op.Receive(reply, 300), 0);
  RawClient killer = Operator();
  EXPECT_EQ(Stop(killer, "THREE", 0x40), 0);
  ASSERT_EQ(op.Receive(reply, 20000), 1) << "the starter is not left waiting";
  int st = 0;
  ASSERT_EQ(pqt_get_status(std::span<const char>(reply.data(), reply.size()), st), 0);
  EXPECT_EQ(st, -1);
  QustatRecord s{};
  ASSERT_EQ(Info(killer, "THREE", s), 0);
  EXPECT_EQ(s.w[QU_ATTACHED], 0);
  EXPECT_EQ(Stop(killer, "THREE", 0x40), -2) << "nothing recorded any more";
}

// In the daemon's own context: dsp is the working despooler of queue THREE
// and has job 1 in hand, whose file is 003_0001.plt; the job as the daemon
// holds it.
PqdJob& job_in_hand(LocalDaemon& d, PqdConnection& dsp, int copies, int state) {
  PqdQueue& q = d.q;
  dsp.queue = &q;
  q.dsp.conn = dsp.slot;
  q.dsp.phase = PqdDspPhase::Working;
  JobInfo i{};
  PQD__set_job_number(i, 1);
  PQD__set_field(i.path, d.dir + "/003_0001.plt");
  i.copies = copies;
  i.state = state;
  i.active = 1;
  PqdJob& job = PQD__add_job(q, i);
  PQD__rank_jobs(q);
  dsp.job = &job;
  return job;
}

// An aborted job stays in the queue, not waiting, even when it has no copies
// left to count (submitted with 0, or changed to fewer): it was never finished.
TEST(DespoolerReport, AnAbortedJobIsKeptWhateverItsCopies) {
  for (const int copies : {0, -1}) {
    LocalDaemon d;
    ASSERT_FALSE(d.dir.empty());
    write_file(d.dir + "/003_0001.plt", "job");
    PqdQueue& q = d.q;
    PqdConnection& dsp = d.Connection(7, 3);
    PqdJob& job = job_in_hand(d, dsp, copies, 1);
    job.phase = PQ_PHASE_ABORT;

    d.Request(request(PQD_RQ_DSP_NEXT, 0, 3));
    EXPECT_EQ(PQD__rq_dsp_next(d.ctx, dsp), PQ_ANSWER_NO_JOB) << copies;
    ASSERT_EQ(q.job_count, 1) << copies;
    EXPECT_EQ(job.info.state, 0) << copies;
    EXPECT_EQ(job.info.active, 0) << copies;
    EXPECT_TRUE(std::filesystem::exists(d.dir + "/003_0001.plt")) << copies;
  }
}

// A finished job whose file cannot be deleted must not be produced again and
// again: it stays in the queue, not waiting. (In the daemon's own context: the
// job's "file" is a directory that holds a file.)
TEST(DespoolerReport, AFinishedJobThatCannotBeDeletedIsNotHandedOutAgain) {
  LocalDaemon d;
  ASSERT_FALSE(d.dir.empty());
  std::filesystem::create_directory(d.dir + "/003_0001.plt");
  write_file(d.dir + "/003_0001.plt/inside", "x");
  PqdQueue& q = d.q;
  PqdConnection& dsp = d.Connection(7, 3);
  PqdJob& job = job_in_hand(d, dsp, 1, 2);

  d.Request(request(PQD_RQ_DSP_NEXT, 1, 3));
  EXPECT_EQ(PQD__rq_dsp_next(d.ctx, dsp), PQ_ANSWER_NO_JOB);
  ASSERT_EQ(q.job_count, 1) << "the job stays";
  EXPECT_EQ(job.info.state, 0);
  EXPECT_EQ(job.info.active, 0);
  EXPECT_EQ(dsp.job, nullptr);
}

// ---- A despooler that dies with a job in hand ---------------------------------

class DespoolerDeath : public Despooler {
 protected:
  // The process of the despooler that logged on last (its log says).
  pid_t LastPid(int queue) {
    pid_t pid = 0;
    for (const std::string& l : Log(queue))
      if (l.rfind("logon 0", 0) == 0 && l.find("pid=") != std::string::npos)
        pid = std::atoi(l.substr(l.find("pid=") + 4).c_str());
    return pid;
  }
  // Kills the despooler that logged on as the n-th with SIGKILL, once it has
  // taken job `job` in hand.
  void KillInHand(int queue, int n, int job) {
    ASSERT_TRUE(WaitLog(queue, "next 3 id=" + std::to_string(job), n)) << "start " << n;
    const pid_t pid = LastPid(queue);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
  }
};

TEST_F(DespoolerDeath, OnAnAutoRunQueueItIsStartedAgainAndTheJobIsProduced) {
  ASSERT_TRUE(StartWithQueue("AUTO", 4, "next 0\nwait go\nnext 1\nnext 0\n", "SWITCHES=/AR\n"));
  const int job = SubmitJob("AUTO", std::string(600, 'a'), "survivor");
  ASSERT_GE(job, 0);
  KillInHand(4, 1, job);
  // A new despooler takes the same job and produces it.
  ASSERT_TRUE(WaitLog(4, "next 3 id=" + std::to_string(job), 2));
  Go("go");
  ASSERT_TRUE(WaitLog(4, "end"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::exists(path(PQD__job_file_name(4, job, ".plt"))) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(path(PQD__job_file_name(4, job, ".plt"))));
}

TEST_F(DespoolerDeath, AfterFiveStartsWithinAMinuteTheQueueStaysStoppedAndSaysWhy) {
  ASSERT_TRUE(StartWithQueue("AUTO", 4, "next 0\nwait never\n", "SWITCHES=/AR\n"));
  const int job = SubmitJob("AUTO", std::string(600, 'b'), "unlucky");
  ASSERT_GE(job, 0);
  for (int n = 1; n <= 6; ++n) KillInHand(4, n, job);
  RawClient op = Operator();
  ASSERT_TRUE(WaitWord(op, "AUTO", QU_AUTORUN, QU_AUTORUN_TOO_OFTEN));
  QustatRecord s{};
  ASSERT_EQ(Info(op, "AUTO", s), 0);
  EXPECT_EQ(pq_despooler_state(s.w), PqDespoolerState::DiedTooOften);
  EXPECT_STREQ(pq_despooler_state_name(pq_despooler_state(s.w)), "stopped: died 5 times within a minute");
  // No seventh start, and the job still waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(WaitLog(4, "logon 0", 7, 0));
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "AUTO", e), 0);
  EXPECT_EQ(e.active, 0);
  EXPECT_TRUE(std::filesystem::exists(path(PQD__job_file_name(4, job, ".plt"))));
  // An operator's start clears it.
  ASSERT_TRUE(StartScripted(op, "AUTO", 4, "next 0\nnext 1\nnext 0\n"));
  ASSERT_EQ(Info(op, "AUTO", s), 0);
  EXPECT_EQ(s.w[QU_AUTORUN], 1);
}

TEST_F(DespoolerDeath, OnAQueueWithoutAutoRunTheQueueSaysItsDespoolerDied) {
  PutJob(3, 8, "survivor", 1, 1);
  RawClient op;
  ASSERT_TRUE(StartServed("THREE", 3, "next 0\nwait never\n", op));
  KillInHand(3, 1, 8);
  ASSERT_TRUE(WaitWord(op, "THREE", QU_AUTORUN, QU_DSP_DIED));
  QustatRecord s{};
  ASSERT_EQ(Info(op, "THREE", s), 0);
  EXPECT_STREQ(pq_despooler_state_name(pq_despooler_state(s.w)), "died with a job in hand");
  EXPECT_FALSE(WaitLog(3, "logon 0", 2, 300)) << "not started again";
  // A stop by the operator is no death.
  ASSERT_TRUE(StartScripted(op, "THREE", 3, "next 0\nwait never\n"));
  ASSERT_TRUE(WaitLog(3, "next 3 id=8", 2));
  EXPECT_EQ(Stop(op, "THREE", 0x40), 0);
  ASSERT_TRUE(WaitWord(op, "THREE", QU_ATTACHED, 0));
  ASSERT_TRUE(WaitWord(op, "THREE", QU_BUSY, 0));
  ASSERT_EQ(Info(op, "THREE", s), 0);
  EXPECT_EQ(s.w[QU_AUTORUN], 0);
}

}  // namespace
