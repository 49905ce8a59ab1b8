// Tests of job submission against the real daemon: build files written with
// and without their own header, submission and its errors, job numbers,
// reading, reopening, dropping, and direct submission of a placed file.
#include "plot/pldaemon/pqd_submit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_queues.h"
#include "syss/cfi.h"
#include "tests/pldaemon/pqd_jobs_fixture.h"

namespace {

using namespace kord_test;

// Plot data whose first byte is not the header marker.
std::string plot_data(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
  s[0] = 0x11;
  return s;
}

JobInfo header_of(const std::string& file) {
  JobInfo i{};
  EXPECT_GE(file.size(), 128u);
  if (file.size() >= 128) {
    EXPECT_EQ(PQD__read_header(reinterpret_cast<const std::uint8_t*>(file.data()), 128, i), 0);
  }
  return i;
}

class Submission : public JobsDaemon {
 protected:
  void SetUp() override {
    JobsDaemon::SetUp();
    WriteQueues(Qrec("THREE", "0003"));
  }
};

TEST_F(Submission, HeaderlessBlocksGiveHeaderAndExactlyTheData) {
  ASSERT_TRUE(StartDaemon());
  for (std::size_t size : {std::size_t{1536}, std::size_t{1124}}) {
    const std::string data = plot_data(size, static_cast<unsigned>(size));
    const int n = SubmitJob("THREE", data, "plain", 4, 2);
    ASSERT_GE(n, 0);
    const std::string file = read_file(path(PQD__job_file_name(3, n, ".plt")));
    ASSERT_EQ(file.size(), 128 + data.size());
    EXPECT_EQ(file.substr(128), data);
    EXPECT_EQ(static_cast<unsigned char>(file[0]), 0xF3);
    EXPECT_EQ(file[6], 0) << "a full header";
    const JobInfo h = header_of(file);
    EXPECT_STREQ(h.name.data(), "plain");
    EXPECT_EQ(PQD__job_number(h), n);
    EXPECT_EQ(h.priority, 4);
    EXPECT_EQ(h.copies, 2);
    EXPECT_EQ(h.state, 2) << "a waiting job is stored with state 2";
  }
}

TEST_F(Submission, OwnHeaderBlockComesBackWithAnOriginHeader) {
  ASSERT_TRUE(StartDaemon());
  std::string data = plot_data(1024);
  data[0] = static_cast<char>(0xF3);
  data[1] = 'a';
  data[2] = 'b';
  data[3] = 'c';
  RawClient c = Submitter();
  std::string build;
  ASSERT_GE(Create(c, "THREE", &build), 0);
  EXPECT_EQ(build, "003_0000.bld");
  ASSERT_GE(Write(c, 0, std::string_view(data).substr(0, 512)), 0);
  ASSERT_GE(Write(c, 1, std::string_view(data).substr(512)), 0);

  std::string file = read_file(path(build));
  ASSERT_EQ(file.size(), data.size()) << "written in place, not shifted";
  EXPECT_EQ(file.substr(1, 3), "abc") << "bytes 1 to 3 stay as sent";
  EXPECT_EQ(file[6], 1) << "an origin header while the job is built";
  EXPECT_EQ(file.substr(8, 12), std::string(" 8 testnode "));
  EXPECT_EQ(file.substr(128), data.substr(128));

  ASSERT_EQ(CloseJob(c, 0), 0);
  const int n = Submit(c, "THREE", "own");
  ASSERT_GE(n, 0);
  file = read_file(path(PQD__job_file_name(3, n, ".plt")));
  EXPECT_EQ(file.substr(128), data.substr(128));
  EXPECT_FALSE(std::filesystem::exists(path(build)));
}

TEST_F(Submission, SubmitReplyCarriesTheJobNumberFromNextId) {
  ASSERT_TRUE(StartDaemon());
  EXPECT_EQ(SubmitJob("THREE", plot_data(512)), 0) << "job 0 is reported as 0";
  EXPECT_EQ(SubmitJob("THREE", plot_data(512)), 1);
  const std::int32_t top = 9999;
  write_file(path("plot.nextid"), std::string(reinterpret_cast<const char*>(&top), 4));
  EXPECT_EQ(SubmitJob("THREE", plot_data(512)), 9999);
  EXPECT_EQ(read_file(path("plot.nextid")), std::string(4, '\0'));
  // After the wrap, jobs 0 and 1 are still queued: their numbers are passed
  // over, so their files are not replaced by the new job.
  const std::string job0 = read_file(path("003_0000.plt"));
  EXPECT_EQ(SubmitJob("THREE", plot_data(700, 3)), 2);
  EXPECT_EQ(read_file(path("003_0000.plt")), job0);
  EXPECT_TRUE(std::filesystem::exists(path("003_9999.plt")));
  RawClient op = Operator();
  EXPECT_EQ(ListJobs(op, "THREE").size(), 4u);
}

TEST_F(Submission, SubmitErrors) {
  ASSERT_TRUE(StartDaemon());
  RawClient c = Submitter();
  EXPECT_EQ(Submit(c, "THREE", "none"), -1) << "no build file";
  ASSERT_GE(Create(c, "THREE"), 0);
  ASSERT_GE(Write(c, 0, plot_data(512)), 0);
  EXPECT_EQ(Submit(c, "THREE", "open"), -2) << "still open";
  EXPECT_EQ(CloseJob(c, 1), 0);
  EXPECT_EQ(Submit(c, "THREE", "deleted"), -1) << "after a delete-close";
  EXPECT_FALSE(std::filesystem::exists(path("003_0000.bld")));

  ASSERT_GE(Create(c, "THREE"), 0);
  ASSERT_EQ(CloseJob(c, 0), 0);
  EXPECT_EQ(Submit(c, "NOWHERE", "lost"), -3) << "no such queue";
  // The number was given back: the next job still gets 0.
  EXPECT_EQ(Submit(c, "THREE", "found"), 0);

  // File requests without a file.
  EXPECT_EQ(CloseJob(c, 0), -101);
  int st = 0;
  ASSERT_TRUE(c.Command(21, "", st));
  EXPECT_EQ(st, -102) << "drop without a build file";
  ASSERT_TRUE(c.Command(PQD_RQ_REOPEN_JOB, request(PQD_RQ_REOPEN_JOB, 5, 0), st));
  EXPECT_EQ(st, -102) << "reopen without a build file";
  EXPECT_EQ(Create(c, "NOWHERE"), -1);
  ASSERT_GE(Create(c, "THREE"), 0);
  EXPECT_EQ(Create(c, "THREE"), -100) << "one open file per connection";
}

TEST_F(Submission, ReadReopenAndDrop) {
  ASSERT_TRUE(StartDaemon());
  RawClient c = Submitter();
  std::string build;
  ASSERT_GE(Create(c, "THREE", &build), 0);
  const std::string data = plot_data(512);
  ASSERT_GE(Write(c, 0, data), 0);

  // Read back the shifted data from block 0, byte 128 on.
  int st = 0;
  std::string reply;
  ASSERT_TRUE(c.Command(PQD_RQ_READ_BLOCK, request(PQD_RQ_READ_BLOCK, 0, 640), st, &reply));
  ASSERT_EQ(st, 640);
  char bytes[640];
  ASSERT_GE(xiDeStream(pqt_body(std::span<char>(reply.data(), reply.size()), static_cast<int>(reply.size())),
                       " %b ", bytes), 0);
  EXPECT_EQ(std::string(bytes + 128, 512), data);
  ASSERT_TRUE(c.Command(PQD_RQ_READ_BLOCK, request(PQD_RQ_READ_BLOCK, 0, 5000), st));
  EXPECT_EQ(st, -1) << "a read that cannot fit one reply";

  // Keep-close, reopen and append a block in place (write mode 2).
  ASSERT_EQ(CloseJob(c, 0), 0);
  EXPECT_EQ(read_file(path(build))[6], 0);
  ASSERT_TRUE(c.Command(PQD_RQ_REOPEN_JOB, request(PQD_RQ_REOPEN_JOB, 5, 0), st));
  ASSERT_GE(st, 0);
  EXPECT_EQ(read_file(path(build))[6], 1) << "reopened builds are origin headers again";
  ASSERT_GE(Write(c, 2, std::string(512, 'z')), 0);
  ASSERT_EQ(CloseJob(c, 0), 0);
  const std::string file = read_file(path(build));
  ASSERT_EQ(file.size(), 1536u);
  EXPECT_EQ(file.substr(128, 512), data);
  EXPECT_EQ(file.substr(1024), std::string(512, 'z'));

  ASSERT_TRUE(c.Command(21, "", st));
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(std::filesystem::exists(path(build)));
}

TEST_F(Submission, AConnectionThatEndsMidBuildLeavesNoFile) {
  ASSERT_TRUE(StartDaemon());
  {
    RawClient c = Submitter();
    ASSERT_GE(Create(c, "THREE"), 0);
    ASSERT_GE(Write(c, 0, plot_data(512)), 0);
  }
  RawClient op = Operator();
  ASSERT_TRUE(WaitConnections(op, 1));
  EXPECT_FALSE(std::filesystem::exists(path("003_0000.bld")));
}

TEST_F(Submission, OpenJobReadsAQueuedJob) {
  PutJob(3, 5, "queued");
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_OPEN_JOB, request(PQD_RQ_OPEN_JOB, "THREE", 5, 1, 0), st));
  EXPECT_EQ(st, -102) << "no current job yet";
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "THREE", e), 0);
  ASSERT_TRUE(op.Command(PQD_RQ_OPEN_JOB, request(PQD_RQ_OPEN_JOB, "THREE", 5, 1, 0), st));
  ASSERT_GE(st, 0);
  std::string reply;
  ASSERT_TRUE(op.Command(PQD_RQ_READ_BLOCK, request(PQD_RQ_READ_BLOCK, 1, 100), st, &reply));
  EXPECT_EQ(st, 100);
  op.Close();
  // Closing the connection with a queued job's file open keeps the file.
  RawClient again = Operator();
  ASSERT_TRUE(WaitConnections(again, 1));
  EXPECT_TRUE(std::filesystem::exists(path("003_0005.plt")));
}

TEST_F(Submission, ADeleteCloseOfAnOpenedJobDeletesTheJob) {
  // The file of a queued job goes only with the job: a queue that listed a
  // job without its file would hand it to its despooler.
  PutJob(3, 5, "first");
  PutJob(3, 6, "second");
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "THREE", e), 0);
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_OPEN_JOB, request(PQD_RQ_OPEN_JOB, "THREE", 5, 1, 0), st));
  ASSERT_GE(st, 0);
  EXPECT_EQ(CloseJob(op, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("003_0005.plt")));
  const std::vector<PqiJobEntry> left = ListJobs(op, "THREE");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::string(left[0].name, strnlen(left[0].name, sizeof left[0].name)).substr(0, 6), "second");
  EXPECT_TRUE(std::filesystem::exists(path("003_0006.plt")));
}

TEST_F(Submission, AKeepCloseOfAnOpenedJobLeavesItsBytes) {
  // A queued job without a header: its first byte is plot data, and it is
  // listed as job 0.
  write_file(path("003_0005.plt"), plot_data(600));
  ASSERT_TRUE(StartDaemon());
  RawClient op = Operator();
  // A build closed with keep and not yet submitted: the connection still
  // knows its path while it opens the queued job.
  ASSERT_GE(Create(op, "THREE"), 0);
  ASSERT_GE(Write(op, 0, plot_data(512)), 0);
  ASSERT_EQ(CloseJob(op, 0), 0);
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "THREE", e), 0);
  for (int access : {1, 5}) {  // read only; read and write
    int st = 0;
    ASSERT_TRUE(op.Command(PQD_RQ_OPEN_JOB, request(PQD_RQ_OPEN_JOB, "THREE", 0, access, 0), st));
    ASSERT_GE(st, 0) << access;
    EXPECT_EQ(CloseJob(op, 0), 0) << access;
    EXPECT_EQ(read_file(path("003_0005.plt")), plot_data(600)) << access;
  }
  EXPECT_GE(Submit(op, "THREE", "built"), 0) << "the build is still whole";
}

TEST_F(Submission, BuildsInProgressLeaveTheDaemonFilesToSubmitWith) {
  // Clients that hold every file the daemon lets them open: the next open is
  // refused plainly, and a build that is done still takes its job number and
  // header while a newcomer takes the file it freed.
  PutJob(3, 5, "queued");
  ASSERT_TRUE(StartDaemon());
  std::vector<RawClient> builders;
  for (int i = 0; i < PQD_CLIENT_FILES; ++i) {
    builders.push_back(Submitter());
    ASSERT_GE(Create(builders.back(), "THREE"), 0) << i;
  }
  RawClient late = Submitter();
  EXPECT_EQ(Create(late, "THREE"), CFI_TOO_MANY_FILES);
  RawClient op = Operator();
  PqiJobEntry e{};
  ASSERT_EQ(FirstJob(op, "THREE", e), 0);
  int st = 0;
  ASSERT_TRUE(op.Command(PQD_RQ_OPEN_JOB, request(PQD_RQ_OPEN_JOB, "THREE", 5, 1, 0), st));
  EXPECT_EQ(st, CFI_TOO_MANY_FILES) << "opening a queued job counts too";

  ASSERT_GE(Write(builders[0], 0, plot_data(512)), 0);
  ASSERT_EQ(CloseJob(builders[0], 0), 0);
  ASSERT_GE(Create(late, "THREE"), 0);
  EXPECT_GE(Submit(builders[0], "THREE", "first"), 0);
  // One line per refusal, not the file interface's list of its channels.
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(path("")))
    if (f.path().extension() == ".syslog") log += read_file(f.path().string());
  EXPECT_NE(log.find("no job file opened: clients hold 16 open, the most at once"), std::string::npos) << log;
  EXPECT_EQ(log.find("Channels in use"), std::string::npos) << log;
}

TEST_F(Submission, DirectSubmissionOfAPlacedFile) {
  ASSERT_TRUE(StartDaemon());
  JobInfo placed{};
  std::string file(512, '\0');
  ASSERT_EQ(PQD__put_full_header(reinterpret_cast<std::uint8_t*>(file.data()), placed), 0);
  file += plot_data(300);
  write_file(path("mine.bld"), file);
  RawClient c = Client();
  ASSERT_EQ(c.Logon(PQI_KIND_SUBMITTER, encode(PQI_FMT_LOGON_FILE, "mine.bld")), 0);
  const int n = Submit(c, "THREE", "direct", "", 1, 1, 1);
  ASSERT_GE(n, 0);
  EXPECT_FALSE(std::filesystem::exists(path("mine.bld")));
  const std::string job = read_file(path(PQD__job_file_name(3, n, ".plt")));
  EXPECT_STREQ(header_of(job).name.data(), "direct");
  EXPECT_EQ(job.substr(512), plot_data(300));

  // A placed file that is still an origin header is not queued.
  std::string origin(512, '\0');
  PQD__put_origin_header(reinterpret_cast<std::uint8_t*>(origin.data()), "x");
  write_file(path("half.bld"), origin);
  RawClient d = Client();
  ASSERT_EQ(d.Logon(PQI_KIND_SUBMITTER, encode(PQI_FMT_LOGON_FILE, "half.bld")), 0);
  EXPECT_EQ(Submit(d, "THREE", "half"), -5);
  EXPECT_TRUE(std::filesystem::exists(path("half.bld")));
}

// The build counter, in the daemon's own context.
TEST(BuildCounter, NamesRepeatAfterTenThousandBuilds) {
  LocalDaemon d;
  ASSERT_FALSE(d.dir.empty());
  PqdConnection& conn = d.Connection();
  auto reply_name = [&]() {
    char name[133] = {};
    xiDeStream(pqt_body(d.ctx.msg, d.ctx.reply_length), " %s ", name);
    return std::string(name);
  };
  d.ctx.build_counter = 9998;
  for (const char* expected : {"003_9998.bld", "003_9999.bld", "003_0000.bld"}) {
    d.Request(encode(" %S %2d ", "THREE", 2, 0));
    ASSERT_GE(PQD__rq_create_job(d.ctx, conn), 0);
    EXPECT_EQ(reply_name(), expected);
    EXPECT_TRUE(std::filesystem::exists(d.dir + "/" + expected));
    d.Request(encode(" %d ", 1));
    EXPECT_EQ(PQD__rq_close_job(d.ctx, conn), 0);
    EXPECT_FALSE(std::filesystem::exists(d.dir + "/" + expected));
  }
  EXPECT_EQ(d.ctx.build_counter, 1);
}

// A delete-close whose file cannot be deleted reports the failure; the
// channel is closed and the build stays known, so a drop can try again.
TEST(CloseWithDelete, AFileThatCannotBeDeletedIsReported) {
  LocalDaemon d;
  ASSERT_FALSE(d.dir.empty());
  PqdConnection& conn = d.Connection();
  d.Request(encode(" %S %2d ", "THREE", 2, 0));
  ASSERT_GE(PQD__rq_create_job(d.ctx, conn), 0);
  // The build file's place is taken by a directory that holds a file.
  const std::string build = d.dir + "/003_0000.bld";
  std::filesystem::rename(build, d.dir + "/moved");
  std::filesystem::create_directory(build);
  write_file(build + "/inside", "x");

  d.Request(encode(" %d ", 1));
  EXPECT_LT(PQD__rq_close_job(d.ctx, conn), 0) << "not reported as deleted";
  EXPECT_EQ(conn.file.channel, -1) << "the channel is closed all the same";
  d.Request(encode(" %d ", 1));
  EXPECT_EQ(PQD__rq_close_job(d.ctx, conn), -101);

  std::filesystem::remove_all(build);
  write_file(build, "y");
  d.Request("");
  EXPECT_EQ(PQD__rq_drop_job(d.ctx, conn), 0);
  EXPECT_FALSE(std::filesystem::exists(build));
}

}  // namespace
