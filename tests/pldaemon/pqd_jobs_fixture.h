// Helpers of the job, submission, despooler and report tests against the real
// daemon: queue records served by the test despooler, job files, the road of
// a submission, job listings, and the script and log of the test despooler.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_jobrequests.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "tests/pldaemon/daemon_fixture.h"

namespace kord_test {

// The caller of the tests' own connections: root, an operator.
inline PqdCaller root_caller() {
  PqdCaller c;
  c.known = true;
  c.uid = 0;
  c.is_operator = true;
  c.name = "root";
  return c;
}

// The daemon's own context in a private queue directory, holding queue THREE
// (number 3): for handlers called directly, without a running daemon.
struct LocalDaemon {
  std::string dir = make_temp_dir("pqdlocal");
  PqdContext ctx;
  PqdQueue& q;

  LocalDaemon() : q(ctx.queues.emplace_back()) {
    ctx.qdir = dir;
    ctx.output_roots = {"/"};
    std::strcpy(q.info.plrid, "THREE");
    std::strcpy(q.info.integrity_id, "0003");
  }
  ~LocalDaemon() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  LocalDaemon(const LocalDaemon&) = delete;
  LocalDaemon& operator=(const LocalDaemon&) = delete;

  // A connection record; it becomes the connection being served.
  PqdConnection& Connection(int slot = 0, int kind = 1) {
    PqdConnection& c = ctx.connections.emplace_front();
    c.slot = slot;
    c.kind = kind;
    c.caller = root_caller();
    ctx.current = &c;
    return c;
  }
  // Puts body into the message buffer as the request being served.
  void Request(const std::string& body) {
    ctx.msg.fill('\0');
    std::memcpy(ctx.msg.data() + PQT_BODY_OFFSET, body.data(), body.size());
    ctx.msg_length = static_cast<int>(body.size()) + PQT_OVERHEAD;
    ctx.reply_length = PQT_OVERHEAD;
  }
};

class JobsDaemon : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
#ifdef KORD_FAKE_DESPOOLER
    // The daemon finds it as FAKEDSP in its programs directory (KORD_BIN_DIR).
    ASSERT_TRUE(std::filesystem::exists(KORD_FAKE_DESPOOLER)) << "test despooler not built: " KORD_FAKE_DESPOOLER;
#endif
  }

  // Ends the test despoolers still running (a failed test may leave one
  // waiting), then the daemon.
  void TearDown() override {
    std::istringstream pids(read_file(path("fake_pids")));
    for (int pid; pids >> pid;) {
      const std::string cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmd.find("fakedsp") != std::string::npos) kill(pid, SIGKILL);
    }
    DaemonFixture::TearDown();
  }

  // A queue record whose despooler is the test despooler (found as "fakedsp"
  // in the programs directory by the letter-case rule).
  static std::string Qrec(const std::string& name, const std::string& number, const std::string& extra = {}) {
    return "PLRID=" + name + "\nINTEGRITY_ID=" + number + "\nDSPNM=FAKEDSP\nPLTVEN=ACME\nOUTMOD=3\n" +
           "OUTDIR=/tmp\n" + extra + "-----------------------------------\n";
  }

  // A queued job file: full header in a 512-byte block, 100 bytes of data.
  void PutJob(int queue, int number, const char* name, int priority = 1, int copies = 1, int state = 1) {
    JobInfo i{};
    PQD__set_field(i.name, name);
    PQD__set_job_number(i, number);
    i.priority = priority;
    i.copies = copies;
    i.state = state;
    std::string block(512, '\0');
    ASSERT_EQ(PQD__put_full_header(reinterpret_cast<std::uint8_t*>(block.data()), i), 0);
    write_file(path(PQD__job_file_name(queue, number, ".plt")), block + std::string(100, 'p'));
  }

  static std::string Field(std::string_view text, std::size_t width) {
    std::string f(width, '\0');
    std::memcpy(f.data(), text.data(), std::min(width, text.size()));
    return f;
  }

  // A submitter connection (kind 1).
  RawClient Submitter() {
    RawClient c = Client();
    EXPECT_EQ(c.Logon(PQI_KIND_SUBMITTER, encode(PQI_FMT_LOGON_FILE, "")), 0);
    return c;
  }

  // Request 15: the channel (status); the build file name in name.
  int Create(RawClient& c, const std::string& queue, std::string* name = nullptr) {
    int st = -1000;
    std::string reply;
    if (!c.Command(PQD_RQ_CREATE_JOB, request(PQD_RQ_CREATE_JOB, queue, 2, 0), st, &reply)) return -1000;
    if (name != nullptr && st >= 0) {
      char buf[133] = {};
      xiDeStream(pqt_body(std::span<char>(reply.data(), reply.size()), static_cast<int>(reply.size())), " %s ", buf);
      *name = buf;
    }
    return st;
  }
  int Write(RawClient& c, int block, std::string_view data) {
    int st = -1000;
    c.Command(PQD_RQ_WRITE_BLOCK, request(PQD_RQ_WRITE_BLOCK, block, static_cast<int>(data.size()), std::span<const char>(data.data(), data.size())), st);
    return st;
  }
  int CloseJob(RawClient& c, int disposition) {
    int st = -1000;
    c.Command(PQD_RQ_CLOSE_JOB, request(PQD_RQ_CLOSE_JOB, disposition), st);
    return st;
  }
  int Submit(RawClient& c, const std::string& queue, const std::string& name, const std::string& text = {},
             int priority = 1, int copies = 1, int state = 1, int media = 0) {
    int st = -1000;
    c.Command(PQD_RQ_SUBMIT, request(PQD_RQ_SUBMIT, queue, Field(name, 16), Field(text, 44), media, priority, copies, state), st);
    return st;
  }
  // The whole road of a job: create, 512-byte writes, keep-close, submit.
  int SubmitJob(const std::string& queue, const std::string& data, const std::string& name = "job",
                int priority = 1, int copies = 1, int state = 1, const std::string& text = {}) {
    RawClient c = Submitter();
    if (Create(c, queue) < 0) return -2000;
    for (std::size_t off = 0, b = 0; off < data.size(); off += 512, ++b)
      if (Write(c, static_cast<int>(b), std::string_view(data).substr(off, 512)) < 0) return -2001;
    if (CloseJob(c, 0) < 0) return -2002;
    return Submit(c, queue, name, text, priority, copies, state);
  }

  // Request 25 with an optional filter; the job in e.
  int FirstJob(RawClient& c, const std::string& queue, PqiJobEntry& e, int priority = 0,
               const std::string& name = {}, const std::string& number = {}, int media = 0) {
    int st = -1000;
    std::string reply;
    if (!c.Command(PQD_RQ_FIRST_JOB, request(PQD_RQ_FIRST_JOB, queue, Field(name, 16), Field(number, 4), media, priority), st, &reply))
      return -1000;
    if (st == 0) {
      EXPECT_GE(pqi_decode_job_entry(pqt_body(std::span<char>(reply.data(), reply.size()),
                                              static_cast<int>(reply.size())), e), 0);
    }
    return st;
  }
  int NextJob(RawClient& c, int position, PqiJobEntry& e) {
    int st = -1000;
    std::string reply;
    if (!c.Command(PQD_RQ_NEXT_JOB, request(PQD_RQ_NEXT_JOB, position), st, &reply)) return -1000;
    if (st == 0) {
      EXPECT_GE(pqi_decode_job_entry(pqt_body(std::span<char>(reply.data(), reply.size()),
                                              static_cast<int>(reply.size())), e), 0);
    }
    return st;
  }
  std::vector<PqiJobEntry> ListJobs(RawClient& c, const std::string& queue, int priority = 0) {
    std::vector<PqiJobEntry> v;
    PqiJobEntry e{};
    for (int r = FirstJob(c, queue, e, priority); r == 0; r = NextJob(c, e.next_position, e)) v.push_back(e);
    return v;
  }

  // The number of connections the daemon holds (from the connection list).
  int Connections(RawClient& c) {
    int st = -1000;
    std::string reply;
    if (!c.Command(47, "", st, &reply) || st < 0) return -1;
    std::int32_t n = 0;
    std::vector<char> text(PQT_MAX_BODY + 1, '\0');
    if (xiDeStream(pqt_body(std::span<char>(reply.data(), reply.size()), static_cast<int>(reply.size())), " %B ",
                   &n, std::span<char>(text.data(), PQT_MAX_BODY)) < 0)
      return -1;
    std::int32_t count = -1;
    xiDeStream(std::span<char>(text.data(), static_cast<std::size_t>(n) + 1), " %d ", &count);
    return count;
  }
  // Waits until the daemon holds n connections: earlier closes are handled.
  bool WaitConnections(RawClient& c, int n, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Connections(c) != n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // ---- The test despooler ----
  void Script(int queue, const std::string& text) {
    write_file(path("fake_" + std::to_string(queue) + ".script"), text);
  }
  std::vector<std::string> Log(int queue) const {
    std::vector<std::string> lines;
    std::string text = read_file(path("fake_" + std::to_string(queue) + ".log"));
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  // Waits until the log holds at least count lines that start with prefix.
  bool WaitLog(int queue, const std::string& prefix, int count = 1, int timeout_ms = 20000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int n = 0;
      for (const std::string& l : Log(queue)) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
      if (n >= count) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Lets the test despooler pass its "wait <name>" line.
  void Go(const std::string& name) { write_file(path(name), ""); }
  std::string LogText(int queue) const { return read_file(path("fake_" + std::to_string(queue) + ".log")); }

  // Request 9 on c; true when the reply came, its status in st.
  bool StartDsp(RawClient& c, const std::string& queue, int& st, int timeout_ms = 20000) {
    std::string reply;
    if (!c.Send(PQD_RQ_START_DSP, request(PQD_RQ_START_DSP, queue))) return false;
    std::string p;
    if (c.Receive(p, timeout_ms) != 1) return false;
    return pqt_get_status(std::span<const char>(p.data(), p.size()), st) == 0;
  }

  // Gives the test despooler of queue `number` its script and starts it on
  // queue `name` through op. False, with what went wrong reported, unless
  // the start was answered 0.
  bool StartScripted(RawClient& op, const std::string& name, int number, const std::string& script) {
    Script(number, script);
    int st = -1000;
    if (!StartDsp(op, name, st)) {
      ADD_FAILURE() << "the start of the despooler of " << name << " was not answered";
      return false;
    }
    if (st != 0) {
      ADD_FAILURE() << "the start of the despooler of " << name << " was answered " << st;
      return false;
    }
    return true;
  }
  // Queue `name` (number `number`, with the extra fields) is the only queue,
  // its test despooler will play script, and the daemon is started. Job
  // files put before it are queued at the start. False, said as a failure,
  // when the daemon does not start.
  bool StartWithQueue(const std::string& name, int number, const std::string& script,
                      const std::string& extra = {}) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", number);
    WriteQueues(Qrec(name, digits, extra));
    Script(number, script);
    if (StartDaemon()) return true;
    ADD_FAILURE() << "the daemon did not start";
    return false;
  }
  // The start of most despooler tests: StartWithQueue, then op, logged on as
  // an operator, starts the queue's despooler (answered 0).
  bool StartServed(const std::string& name, int number, const std::string& script, RawClient& op,
                   const std::string& extra = {}) {
    if (!StartWithQueue(name, number, script, extra)) return false;
    op = Operator();
    return StartScripted(op, name, number, script);
  }
};

}  // namespace kord_test
