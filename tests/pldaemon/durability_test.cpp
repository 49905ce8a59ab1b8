// Durability of what the daemon acknowledges: the daemon stopped at each step
// of a submission and of a rewrite of plot.queues, and a full disk or failed
// write or sync under it (a faulty file system through the OS seam); after
// each, a restarted daemon has every acknowledged job and definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <csignal>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_queues.h"
#include "tests/pldaemon/pqd_jobs_fixture.h"

namespace {

using kord_test::encode;
using kord_test::RawClient;
using kord_test::read_file;

class Durability : public kord_test::JobsDaemon {
 protected:
  void SetUp() override {
    JobsDaemon::SetUp();
    WriteQueues(Qrec("THREE", "0003"));
  }

  // Starts kordpqd itself, or the daemon with the faults given (the form of
  // OsFaultSeam::configure).
  bool Start(const std::string& faults = {}) {
    program_ = faults.empty() ? KORD_BIN_DIR "/kordpqd" : KORD_BIN_DIR "/faultyd";
    std::erase_if(extra_env_, [](const std::string& e) { return e.rfind("KORD_TEST_FAULTS=", 0) == 0; });
    if (!faults.empty()) AddEnv("KORD_TEST_FAULTS=" + faults);
    return StartDaemon();
  }

  // Starts the daemon without faults, its trace of file operations going to
  // trace_path (written when it ends).
  bool StartTraced() {
    std::erase_if(extra_env_, [](const std::string& e) { return e.rfind("KORD_TEST_FAULTS=", 0) == 0; });
    AddEnv("KORD_TEST_TRACE=" + trace_path());
    program_ = KORD_BIN_DIR "/faultyd";
    return StartDaemon();
  }
  std::string trace_path() const { return dir() + ".trace"; }
  std::vector<std::string> Trace() {
    std::vector<std::string> lines;
    std::string all = read_file(trace_path());
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }

  // One client per data, each with its job built and closed; then every
  // submit request is sent while the daemon is stopped, so that it serves
  // them in one round. The answers, in the order of the data.
  std::vector<int> SubmitTogether(const std::vector<std::string>& data, std::vector<RawClient>& clients) {
    for (const std::string& d : data) {
      RawClient& c = clients.emplace_back(Submitter());
      EXPECT_GE(Create(c, "THREE"), 0);
      for (std::size_t off = 0, b = 0; off < d.size(); off += 512, ++b)
        EXPECT_GE(Write(c, static_cast<int>(b), std::string_view(d).substr(off, 512)), 0);
      EXPECT_EQ(CloseJob(c, 0), 0);
    }
    // Stopped for certain (the daemon is this process's child) before the
    // first request goes.
    kill(pid(), SIGSTOP);
    int ws = 0;
    EXPECT_EQ(waitpid(pid(), &ws, WUNTRACED), pid());
    EXPECT_TRUE(WIFSTOPPED(ws));
    for (RawClient& c : clients)
      EXPECT_TRUE(c.Send(PQD_RQ_SUBMIT, kord_test::request(PQD_RQ_SUBMIT, "THREE", Field("job", 16), Field("", 44), 0, 1, 1, 1)));
    kill(pid(), SIGCONT);
    std::vector<int> answers;
    for (RawClient& c : clients) {
      std::string reply;
      int status = -1000;
      if (c.Receive(reply) != 1 || pqt_get_status(std::span<const char>(reply.data(), reply.size()), status) != 0)
        status = -1000;
      answers.push_back(status);
    }
    return answers;
  }

  // Plot data that cannot be taken for a job header (first byte not 0xF3).
  static std::string Data(int seed, std::size_t size) {
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<char>('a' + (seed * 7 + i * 13) % 26);
    return d;
  }

  // The data of job number n of queue 3 as it is on disk; empty when absent.
  std::string OnDisk(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "003_%04d.plt", n);
    const std::string all = read_file(path(name));
    return all.size() > 128 ? all.substr(128) : std::string();
  }

  // Every job the restarted daemon lists for THREE, by number.
  std::set<int> Listed() {
    RawClient c = Submitter();
    std::set<int> out;
    for (const auto& e : ListJobs(c, "THREE")) out.insert(std::atoi(std::string(e.number, 4).c_str()));
    return out;
  }

  // The data of the acknowledged jobs, by number.
  std::map<int, std::string> acked_;

  void SubmitAcked(int seed) {
    const std::string d = Data(seed, 700 + 97 * static_cast<std::size_t>(seed));
    const int n = SubmitJob("THREE", d);
    ASSERT_GE(n, 0);
    ASSERT_EQ(acked_.count(n), 0u) << "number " << n << " given twice";
    acked_[n] = d;
  }

  // Everything acknowledged is listed, with exactly its bytes (the last block
  // may be filled up with zeros).
  void ExpectNothingLost() {
    const std::set<int> listed = Listed();
    for (const auto& [n, d] : acked_) {
      EXPECT_EQ(listed.count(n), 1u) << "job " << n;
      const std::string disk = OnDisk(n);
      EXPECT_EQ(disk.substr(0, d.size()), d) << "job " << n;
      EXPECT_EQ(disk.find_first_not_of('\0', d.size()), std::string::npos) << "job " << n;
    }
  }
};

TEST_F(Durability, AStopAtEachStepOfASubmissionLosesNothingAcknowledged) {
  int seed = 0;
  for (const char* point : {"submit.written", "submit.synced", "submit.renamed", "commit.synced"}) {
    ASSERT_TRUE(Start());
    SubmitAcked(++seed);
    SubmitAcked(++seed);
    StopDaemon();

    ASSERT_TRUE(Start(std::string("stop:") + point));
    const std::string d = Data(++seed, 3000);
    EXPECT_LT(SubmitJob("THREE", d), 0) << point << ": answered although stopped";
    EXPECT_EQ(WaitExit(10000), 86) << point;

    ASSERT_TRUE(Start());
    ExpectNothingLost();
    // The interrupted job is either whole or not there at all, and its
    // number is not given again.
    const std::set<int> listed = Listed();
    for (int n : listed) {
      if (acked_.count(n) != 0) continue;
      EXPECT_EQ(OnDisk(n).substr(0, d.size()), d) << point;
      acked_[n] = d;
    }
    SubmitAcked(++seed);
    StopDaemon();
  }
}

TEST_F(Durability, AStopAtEachStepOfARewriteLosesNoDefinition) {
  for (const char* point : {"replace.written", "replace.synced", "replace.renamed"}) {
    for (const char* file : {"plot.queues_kvsave", "plot.queues$"}) {
      ASSERT_TRUE(Start());
      RawClient op = Operator();
      int status = -99;
      ASSERT_TRUE(op.Command(49, encode(" %S ", "/before"), status));  // set every output directory
      ASSERT_EQ(status, 1);
      op.Close();
      StopDaemon();
      // A restarted daemon's first request writes the file as it read it; the
      // rewrite below starts from it.
      ASSERT_TRUE(Start());
      (void)Operator();
      StopDaemon();

      ASSERT_TRUE(Start(std::string("stop:") + point + ":" + file));
      RawClient op2 = Operator();
      (void)op2.Command(49, encode(" %S ", "/after"), status);
      EXPECT_EQ(WaitExit(10000), 86) << point << " " << file;

      ASSERT_TRUE(Start());
      const std::string q = Queues();
      EXPECT_NE(q.find("PLRID=THREE\n"), std::string::npos) << point << " " << file << ":\n" << q;
      EXPECT_TRUE(q.find("OUTDIR=/before\n") != std::string::npos || q.find("OUTDIR=/after\n") != std::string::npos)
          << point << " " << file << ":\n" << q;
      StopDaemon();
    }
  }
}

// ---- Error paths ------------------------------------------------------------

TEST_F(Durability, AFullDiskOrAFailedSyncFailsTheSubmissionAndKeepsTheRest) {
  struct Case {
    const char* faults;
    int expect;  // the answer of the road: its failing step
  } cases[] = {
      {"fail:write:2:ENOSPC:.bld", -2001},              // a block of data
      {"fail:fsync:1:EIO:.bld", PQD_NOT_SAVED},         // the job file's sync
      {"fail:write:1:ENOSPC:plot.nextid", -3},          // the next job number
      {"fail:fsync:1:EIO:plot.nextid", PQD_NOT_SAVED},  // its sync
  };
  ASSERT_TRUE(Start());
  SubmitAcked(1);
  StopDaemon();
  int seed = 10;
  std::vector<std::string> refused;
  for (const auto& c : cases) {
    ASSERT_TRUE(Start(c.faults));
    refused.push_back(Data(++seed, 2000));
    EXPECT_EQ(SubmitJob("THREE", refused.back()), c.expect) << c.faults;
    SubmitAcked(++seed);  // the fault was once: the daemon goes on
    StopDaemon();
    ASSERT_TRUE(Start());
    ExpectNothingLost();
    StopDaemon();
  }
  // No half-written job file anywhere: a refused job whose sync failed only
  // after its rename may stay queued, whole.
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    if (e.path().extension() != ".plt") continue;
    const int n = std::atoi(e.path().stem().string().substr(4).c_str());
    if (acked_.count(n) != 0) continue;
    const std::string body = OnDisk(n);
    EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const std::string& d) { return body.rfind(d, 0) == 0; }))
        << e.path();
  }
}

TEST_F(Durability, AFailedRewriteIsAnsweredAsFailedAndChangesNothingOnDisk) {
  ASSERT_TRUE(Start());
  RawClient op = Operator();
  int status = -99;
  ASSERT_TRUE(op.Command(49, encode(" %S ", "/before"), status));
  op.Close();
  StopDaemon();
  const std::string before = Queues();

  ASSERT_TRUE(Start("fail:write:1:ENOSPC:plot.queues.:sticky"));
  RawClient op2 = Operator();
  ASSERT_TRUE(op2.Command(49, encode(" %S ", "/after"), status));
  EXPECT_EQ(status, PQD_NOT_SAVED);
  op2.Close();
  StopDaemon();
  EXPECT_EQ(Queues(), before);
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// ---- Group commit -----------------------------------------------------------

TEST_F(Durability, TheSubmissionsOfOneTurnShareOneSyncOfTheDirectoryAndOfTheNextNumber) {
  ASSERT_TRUE(StartTraced());
  std::vector<std::string> data;
  for (int i = 0; i < 6; ++i) data.push_back(Data(i + 1, 600 + 300 * static_cast<std::size_t>(i)));
  std::vector<RawClient> clients;
  const std::vector<int> answers = SubmitTogether(data, clients);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_GE(answers[i], 0) << i;
    ASSERT_EQ(acked_.count(answers[i]), 0u) << "number " << answers[i] << " given twice";
    acked_[answers[i]] = data[i];
  }
  clients.clear();
  StopDaemon();

  // From the first submission on: each build file synced before it is
  // renamed, every rename before the one sync of the directory, and
  // plot.nextid synced once.
  const std::vector<std::string> trace = Trace();
  const auto first = std::find_if(trace.begin(), trace.end(),
                                  [](const std::string& l) { return l.rfind("point submit.written", 0) == 0; });
  ASSERT_NE(first, trace.end());
  const auto after = [&](const std::string& line) { return std::find(first, trace.end(), line); };
  const std::string dir_sync = "fsync " + dir();
  EXPECT_EQ(std::count(first, trace.end(), dir_sync), 1);
  EXPECT_EQ(std::count(first, trace.end(), "fsync " + path("plot.nextid")), 1);
  int renames = 0;
  for (auto it = first; it != trace.end(); ++it) {
    if (it->rfind("rename ", 0) != 0) continue;
    const std::string build = it->substr(7, it->find(' ', 7) - 7);
    if (!build.ends_with(".bld")) continue;
    ++renames;
    EXPECT_LT(after("fsync " + build), it) << *it;
    EXPECT_LT(it, after(dir_sync)) << *it;
  }
  EXPECT_EQ(renames, static_cast<int>(data.size()));
  ASSERT_TRUE(Start());
  ExpectNothingLost();
  std::remove(trace_path().c_str());
}

TEST_F(Durability, AFailedSyncOfATurnFailsEachOfItsSubmissionsAndQueuesNone) {
  ASSERT_TRUE(Start());
  SubmitAcked(1);
  StopDaemon();
  ASSERT_TRUE(Start("fail:fsync:1:EIO:plot.nextid"));
  std::vector<RawClient> clients;
  for (int answer : SubmitTogether({Data(2, 900), Data(3, 1500), Data(4, 2100)}, clients))
    EXPECT_EQ(answer, PQD_NOT_SAVED);
  // Each build went back to its client, which drops it.
  for (RawClient& c : clients) {
    int status = -1000;
    ASSERT_TRUE(c.Command(PQD_RQ_DROP_JOB, {}, status));
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(Listed(), std::set<int>{acked_.begin()->first});
  SubmitAcked(5);  // the fault was once: the daemon goes on
  clients.clear();
  StopDaemon();
  ASSERT_TRUE(Start());
  ExpectNothingLost();
  std::set<int> listed = Listed();
  EXPECT_EQ(listed.size(), acked_.size());
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(e.path().extension() == ".bld") << name;
    if (e.path().extension() == ".plt" || name.find(".plt.owner") != std::string::npos) {
      EXPECT_EQ(acked_.count(std::atoi(name.substr(4, 4).c_str())), 1u) << name;
    }
  }
}

}  // namespace
