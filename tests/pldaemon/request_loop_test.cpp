// The request loop against the real daemon on loopback: a client that holds
// a frame back, stops in a header, reads no replies, never logs on, or
// submits as fast as it can must not keep a normal client waiting, is closed
// when its limit runs out, and never ends the daemon; busy submitters are
// served fairly and every acknowledged job is on disk.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shar/pq_protocol.h"
#include "shar/pqt_cpi_s.h"
#include "tests/pldaemon/daemon_fixture.h"

namespace {

using kord_test::encode;
using kord_test::frame;
using kord_test::payload;
using kord_test::RawClient;
using kord_test::request;
using Clock = std::chrono::steady_clock;

// Short limits, so a test waits seconds, not the production defaults.
constexpr int kFrameSeconds = 2;
constexpr int kLogonSeconds = 1;
// Status of a create when every channel of the file interface is in use.
constexpr int kNoChannel = -22;

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class RequestLoop : public kord_test::DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    WriteQueues(kord_test::queue_record("HELD", "0001"));
    AddEnv("KORD_PLOT_FRAME_TIMEOUT=" + std::to_string(kFrameSeconds));
    AddEnv("KORD_PLOT_LOGON_TIMEOUT=" + std::to_string(kLogonSeconds));
    ASSERT_TRUE(StartDaemon());
    // The queue is held, so submitted jobs stay on disk.
    RawClient op = Operator();
    int st = -1;
    ASSERT_TRUE(op.Command(PQD_RQ_HOLD_QUEUE, request(PQD_RQ_HOLD_QUEUE, "HELD", 1), st));
    ASSERT_EQ(st, 0);
  }

  // Asks for the queue's information while bad acts, every 50 ms until done
  // says stop; returns the slowest answer in ms (-1 when one never came).
  long long ServeWhile(const std::function<bool()>& done, int max_ms) {
    RawClient normal = Operator();
    long long slowest = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done() && Clock::now() < end) {
      int st = -1;
      const auto t = Clock::now();
      if (!normal.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, "HELD"), st, nullptr, 5000) || st != 0)
        return -1;
      slowest = std::max(slowest, ms_since(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return slowest;
  }

  // Job numbers of the queue's job files on disk.
  std::multiset<int> JobsOnDisk() {
    std::multiset<int> numbers;
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
      const std::string n = e.path().filename().string();
      if (n.size() == 12 && n.rfind("001_", 0) == 0 && n.substr(8) == ".plt") numbers.insert(std::stoi(n.substr(4, 4)));
    }
    return numbers;
  }

  // Submits one small job on c: its number; kRefused when the daemon
  // refused the build because clients hold as many files open as it allows
  // (more builds than that are open at once here), so the client tries
  // again; another negative value when the link or a later step failed.
  // slowest_ms keeps the slowest answer to one of its requests.
  static constexpr int kRefused = -1000;
  static int SubmitOne(RawClient& c, long long& slowest_ms) {
    int st = -1;
    auto timed = [&](int code, const std::string& body) {
      const auto t = Clock::now();
      const bool answered = c.Command(code, body, st);
      slowest_ms = std::max(slowest_ms, ms_since(t));
      return answered;
    };
    if (!timed(PQD_RQ_CREATE_JOB, request(PQD_RQ_CREATE_JOB, "HELD", 2, 0))) return -1;
    if (st == kNoChannel) return kRefused;
    if (st < 0) return -2;
    const std::string data(100, 'p');
    if (!timed(PQD_RQ_WRITE_BLOCK, request(PQD_RQ_WRITE_BLOCK, 0, static_cast<int>(data.size()),
                                           std::span<const char>(data.data(), data.size()))) ||
        st < 0)
      return -3;
    if (!timed(PQD_RQ_CLOSE_JOB, request(PQD_RQ_CLOSE_JOB, 0)) || st < 0) return -4;
    const std::string name(16, '\0'), text(44, '\0');
    if (!timed(PQD_RQ_SUBMIT, request(PQD_RQ_SUBMIT, "HELD", name, text, 0, 1, 1, 1))) return -5;
    // A build that was let in is always submitted: the daemon keeps the
    // files it needs for that (plot.nextid, the header) out of the builds'
    // reach.
    return st >= 0 ? st : -6;
  }
};

// A client that sends a frame one byte at a time, or stops after two header
// bytes, is closed when the frame time-out runs out; the normal client is
// answered all the while.
TEST_F(RequestLoop, PartialFramesHoldNobody) {
  struct Case {
    const char* what;
    std::string bytes;  // sent one byte every 300 ms
  } cases[] = {
      {"27-byte frame, one byte at a time", frame(payload(PQD_RQ_MACHINE, std::string(3, '\0')))},
      {"two of three header bytes", frame(payload(PQD_RQ_MACHINE)).substr(0, 2)},
  };
  for (const Case& c : cases) {
    RawClient bad = Operator();
    std::atomic<bool> closed{false};
    std::thread slow([&] {
      for (char b : c.bytes) {
        if (!bad.SendRaw(std::string(1, b))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (closed) break;
      }
    });
    const auto start = Clock::now();
    std::atomic<bool> bad_gone{false};
    std::thread watch([&] { bad_gone = bad.ClosedByPeer(kFrameSeconds * 1000 + 8000); });
    const long long slowest = ServeWhile([&] { return bad_gone.load() || ms_since(start) > 12000; }, 15000);
    watch.join();
    closed = true;
    slow.join();
    EXPECT_TRUE(bad_gone) << c.what << ": not closed after its frame time-out";
    EXPECT_GE(slowest, 0) << c.what << ": the normal client got no answer";
    // Generous for a loaded machine; the point is that nobody waits out the
    // bad client's limit.
    EXPECT_LT(slowest, kFrameSeconds * 1000 / 2) << c.what;
    RecordProperty(std::string("slowest_ms_") + (c.bytes.size() == 2 ? "header" : "slow_frame"), slowest);
    EXPECT_TRUE(Running());
  }
}

// A client that sends many requests and never reads a reply is closed when
// its send queue passes its limit; the others are served meanwhile.
TEST_F(RequestLoop, AClientThatReadsNothingIsClosed) {
  RawClient bad = Operator();
  std::atomic<bool> refused{false};
  std::thread flood([&] {
    const std::string one = frame(payload(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, "HELD")));
    std::string many;
    for (int i = 0; i < 100; ++i) many += one;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      if (send(bad.fd(), many.data(), many.size(), MSG_NOSIGNAL) < 0) {
        refused = true;  // the daemon closed the connection
        return;
      }
    }
  });
  const long long slowest = ServeWhile([&] { return refused.load(); }, 30000);
  flood.join();
  EXPECT_TRUE(refused) << "the client that reads nothing was not closed";
  EXPECT_GE(slowest, 0);
  EXPECT_LT(slowest, 1000);
  RecordProperty("slowest_ms", slowest);
  EXPECT_TRUE(Running());
}

// 64 connections that never log on fill every slot; a 65th is closed at
// once, and once the log-on time-out has closed them a new client is
// served again.
TEST_F(RequestLoop, IdleConnectionsLoseTheirSlots) {
  std::vector<RawClient> idle;
  for (int i = 0; i < PQT_SERVER_SLOTS; ++i) {
    idle.push_back(Client());
    ASSERT_GE(idle.back().fd(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient extra = Client();
  EXPECT_TRUE(extra.ClosedByPeer(1000)) << "the 65th connection was not closed at once";
  for (RawClient& c : idle) EXPECT_TRUE(c.ClosedByPeer(kLogonSeconds * 1000 + 8000));
  const auto t = Clock::now();
  RawClient normal = Operator();
  int st = -1;
  ASSERT_TRUE(normal.Command(PQD_RQ_QUEUE_INFO, request(PQD_RQ_QUEUE_INFO, "HELD"), st));
  EXPECT_EQ(st, 0);
  EXPECT_LT(ms_since(t), 1000);
  EXPECT_TRUE(Running());
}

// 63 submitters as fast as they can and one normal client: the normal client
// is answered at once, every submitter gets at least half of the average
// share, and every acknowledged job is on disk exactly once.
TEST_F(RequestLoop, BusySubmittersAreServedFairly) {
  constexpr int kSubmitters = PQT_SERVER_SLOTS - 1;
  constexpr int kWindowMs = 3000;
  std::vector<std::vector<int>> acknowledged(kSubmitters);
  std::vector<int> failures(kSubmitters, 0);
  std::vector<int> attempts(kSubmitters, 0);  // submissions answered, accepted or refused
  std::vector<long long> submitter_slowest(kSubmitters, 0);  // ms, the slowest answer each one had
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kSubmitters; ++i) {
    threads.emplace_back([&, i] {
      RawClient c = Client();
      if (c.Logon(PQI_KIND_SUBMITTER, encode(PQI_FMT_LOGON_FILE, "")) != 0) {
        ++failures[i];
        return;
      }
      ++ready;
      while (ready < kSubmitters && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      while (!stop) {
        const int n = SubmitOne(c, submitter_slowest[i]);
        if (n >= 0 || n == kRefused) ++attempts[i];
        if (n == kRefused) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        if (n < 0) {
          failures[i] = n;
          break;
        }
        acknowledged[i].push_back(n);
      }
    });
  }
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (ready < kSubmitters && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ready.load(), kSubmitters);
  const auto start = Clock::now();
  const long long slowest = ServeWhile([&] { return ms_since(start) > kWindowMs; }, kWindowMs + 1000);
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_GE(slowest, 0);
  // Measured answers are tens of milliseconds. On a loaded machine
  // (sanitizers, parallel tests, two cores) every answer slows down, the
  // submitters' as much as the normal client's: the normal client then waits
  // no longer than a submitter had to. A loop that let the submitters keep it
  // waiting would make it the slowest by far.
  const long long submitters_slowest = *std::max_element(submitter_slowest.begin(), submitter_slowest.end());
  EXPECT_LE(slowest, std::max(2000LL, submitters_slowest)) << "the submitters' slowest answer took "
                                                           << submitters_slowest << " ms";
  RecordProperty("slowest_ms", slowest);
  RecordProperty("submitters_slowest_ms", submitters_slowest);
  // Fair service is measured on the submissions answered: whether one is
  // accepted also depends on a free build, which the loop does not hand out.
  std::size_t total = 0, answered = 0;
  int fewest = INT_MAX;
  for (int i = 0; i < kSubmitters; ++i) {
    EXPECT_EQ(failures[i], 0) << "submitter " << i << " (its last submission failed with that step)";
    total += acknowledged[i].size();
    answered += static_cast<std::size_t>(attempts[i]);
    fewest = std::min(fewest, attempts[i]);
  }
  const double average = static_cast<double>(answered) / kSubmitters;
  RecordProperty("jobs", static_cast<int>(total));
  RecordProperty("fewest_answered", fewest);
  EXPECT_GT(total, 0u);
  EXPECT_GE(static_cast<double>(fewest), average / 2) << "answered " << answered << ", fewest " << fewest;

  std::multiset<int> want;
  for (const auto& a : acknowledged) want.insert(a.begin(), a.end());
  EXPECT_EQ(JobsOnDisk(), want);
  EXPECT_TRUE(Running());
}

}  // namespace
