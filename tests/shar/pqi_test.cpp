// Client module and despooler operations against a scripted daemon on
// loopback: log-on, link check and repair, refusals, retries with their
// pauses, log-off, and the despooler's requests.
#include "shar/pqi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shar/plt_get_env.h"
#include "shar/pq_protocol.h"
#include "shar/pqi_d.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqt_cpi_c.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_frame.h"
#include "shar/pqt_pause.h"
#include "shar/tcif.h"
#include "syss/args.h"
#include "syss/mach.h"
#include "tests/shar/shar_test_util.h"
#include "tests/test_util.h"

namespace {

// ---- a scripted daemon ---------------------------------------------------------

struct Request {
  // The number is also the index into FakeDaemon::conns_, which only grows, so a number is not
  // given out again after its connection closes.
  int conn;           // connection number, in accept order
  int code;           // request code
  std::string body;   // body and slack
};

// Handlers fill this by position, so the order of the fields matters: Reply{false, 0, "", true}
// drops the connection without an answer.
struct Reply {
  bool send = true;         // false: no reply (like a deferred one)
  int status = 0;           // reply status
  std::string body;         // encoded body
  bool close_after = false; // close the connection after replying
};

// Listens on a free loopback port and answers each request through the
// handler, on its own thread, with plain sockets.
class FakeDaemon {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // The socket already listens when the thread starts, so a client may connect as soon as the
  // constructor returns; it waits in the backlog until run() accepts it.
  explicit FakeDaemon(Handler h, std::uint32_t address = INADDR_LOOPBACK) : handler_(std::move(h)) {
    std::uint16_t port = 0;
    listen_ = shar_test::bound_socket(port, address);
    ::listen(listen_, 16);
    token_ = plt_port_token(port);
    thread_ = std::thread([this] { run(); });
  }
  // The join comes before the closes: once the thread has ended, nobody else uses conns_ or
  // listen_, so neither needs a lock.
  ~FakeDaemon() {
    stop_ = true;
    thread_.join();
    for (const int c : conns_)
      if (c >= 0) ::close(c);
    ::close(listen_);
  }

  const std::string& token() const { return token_; }
  std::string node() const { return token_ + "@127.0.0.1"; }

  // Returns a copy made under the lock, so a test can walk through it while the daemon thread goes
  // on adding requests.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int count(int code) {
    int n = 0;
    for (const auto& r : requests())
      if (r.code == code) ++n;
    return n;
  }
  // Waits up to 5 seconds for a request of the code to arrive.
  bool wait_for(int code, int times = 1) {
    for (int i = 0; i < 500; ++i) {
      // At least, not exactly, the wanted number: requests that arrive between two looks must not
      // make the wait fail.
      if (count(code) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits up to 5 seconds until the daemon has closed `times` connections
  // after a reply (Reply::close_after).
  bool wait_closed(int times = 1) {
    for (int i = 0; i < 500; ++i) {
      // The counter is raised after the close call, so when this is true the daemon's end is
      // really closed and not just about to be.
      if (closed_after_reply_ >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  // One thread accepts and serves in turn, taking at most one frame from each ready connection per
  // pass. Handlers therefore never run at the same time as each other, but they do run beside the
  // test's own thread.
  void run() {
    while (!stop_) {
      // The list is rebuilt on each pass: entry 0 is the listening socket and entry k belongs to
      // conns_[k - 1].
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      // A closed connection keeps its place as -1, which poll ignores. Removing it would shift the
      // connection numbers that tests compare.
      for (const int c : conns_) fds.push_back({c, static_cast<short>(c >= 0 ? POLLIN : 0), 0});
      // The timeout of 20 milliseconds limits how long an idle daemon takes to see stop_, and so
      // how long the destructor waits in its join.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      // The new connection has no entry in fds yet, which is why the loop below is bounded by
      // fds.size(); it is served from the next pass on.
      if (fds[0].revents & POLLIN) conns_.push_back(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
      for (std::size_t k = 1; k < fds.size(); ++k)
        if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP))) serve(static_cast<int>(k - 1));
    }
  }
  // A stream may hand over a frame in pieces, so this reads on until n bytes are there. A closed
  // peer (0) and an error (-1) both give false.
  bool read_exact(int s, char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(s, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  void serve(int index) {
    const int s = conns_[static_cast<std::size_t>(index)];
    unsigned char h[3];
    std::vector<char> payload;
    // A frame starts with three bytes: the magic value, then the payload length with its low byte
    // first. Length bytes 0x2C and 0x01 mean 300.
    bool ok = read_exact(s, reinterpret_cast<char*>(h), 3) && h[0] == PQT_MAGIC;
    if (ok) {
      payload.resize(static_cast<std::size_t>(h[1] | (h[2] << 8)));
      ok = read_exact(s, payload.data(), payload.size());
    }
    // A closed peer, a wrong first byte and a payload that is too short end the same way: the slot
    // becomes -1, and neither a request nor a close after a reply is counted.
    if (!ok || payload.size() < static_cast<std::size_t>(PQT_OVERHEAD)) {
      ::close(s);
      conns_[static_cast<std::size_t>(index)] = -1;
      return;
    }
    // The code is the first payload byte; going through unsigned char keeps codes above 127 from
    // turning negative.
    Request req{index, static_cast<unsigned char>(payload[0]),
                std::string(payload.data() + PQT_BODY_OFFSET, payload.size() - PQT_BODY_OFFSET)};
    {
      // The request is recorded before the handler runs and the reply leaves, so a client that has
      // its answer will find its request in requests().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
    }
    // A ping is recorded but neither answered nor shown to the handler, so a test's handler need
    // not allow for it.
    const Reply rep = req.code == PQD_RQ_PING ? Reply{false, 0, "", false} : handler_(req);
    if (rep.send) {
      // The zero fill gives a defined value to the payload bytes that the code, the status and the
      // body below do not cover.
      std::string frame(3 + PQT_OVERHEAD + rep.body.size(), '\0');
      // The length sent counts the payload only, without the three bytes in front of it.
      const int len = static_cast<int>(PQT_OVERHEAD + rep.body.size());
      frame[0] = static_cast<char>(PQT_MAGIC);
      frame[1] = static_cast<char>(len & 0xFF);
      frame[2] = static_cast<char>(len >> 8);
      std::span<char> pl(frame.data() + 3, static_cast<std::size_t>(len));
      // The reply repeats the code of the request it answers.
      pqt_put_code(pl, req.code);
      pqt_put_status(pl, rep.status);
      std::memcpy(pl.data() + PQT_BODY_OFFSET, rep.body.data(), rep.body.size());
      ::send(s, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    // This does not depend on rep.send, so a handler can also break the link in the middle of an
    // exchange.
    if (rep.close_after) {
      ::close(s);
      conns_[static_cast<std::size_t>(index)] = -1;
      ++closed_after_reply_;
    }
  }

  Handler handler_;
  int listen_ = -1;
  std::string token_;
  // Only the daemon thread uses this until the destructor has joined it; mutex_ guards requests_
  // alone.
  std::vector<int> conns_;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_after_reply_{0};
  std::thread thread_;
};

using shar_test::encoded;

// A log-on reply body carrying a block.
std::string logon_reply(std::string_view block) {
  char buf[512];
  return encoded(xiEnStream(buf, " %B ", block), buf);
}

// ---- pauses --------------------------------------------------------------------

std::atomic<int> pauses{0};
// The total length goes beside the number of pauses, so a test can tell ten pauses of one second
// from one pause of ten.
std::atomic<int> paused_seconds{0};
// Installed as the sleep hook: it notes each pause that the client asks for and returns at once.
void count_pause(int seconds) {
  ++pauses;
  paused_seconds += seconds;
}

class PqiClient : public ::testing::Test {
 protected:
  // The client keeps its connection in the global pqi_state, so each test starts from a reset
  // state and without a node in the environment.
  void SetUp() override {
    PQT_set_sleep_hook(count_pause);
    pauses = 0;
    paused_seconds = 0;
    PQI__reset();
    ::unsetenv("KORD_PLOT_NODE");
  }
  // The test's local daemon is already gone when this runs. The hook is taken out last, so a pause
  // during the reset would still go to count_pause.
  void TearDown() override {
    PQI__reset();
    ::unsetenv("KORD_PLOT_NODE");
    PQT_set_sleep_hook(nullptr);
  }
};

// udnode fills a field of fixed width, and the name ends at the first blank. Without a blank, find
// gives npos and substr keeps the whole field.
std::string local_node() {
  char node[MACH_NODE_LENGTH];
  udnode(std::span<char, MACH_NODE_LENGTH>(node, MACH_NODE_LENGTH));
  std::string s(node, MACH_NODE_LENGTH);
  return s.substr(0, s.find(' '));
}

using kord_test_util::RefusingPort;

// ---- log-on, link check, log-off -----------------------------------------------

TEST_F(PqiClient, AttachLogsOnThenChecksTheLinkWithAPing) {
  FakeDaemon d([](const Request& r) {
    if (r.code == PQD_RQ_LOGON) return Reply{true, 0, logon_reply("hello")};
    return Reply{true, -1, ""};
  });
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_SUBMITTER;
  // The text is encoded with its length in front: "build.bld" becomes " 9 build.bld ", 13
  // characters, which the daemon must receive unchanged.
  const int bn = xiEnStream(rec.send_block, " %s ", "build.bld");
  rec.send_length = bn;
  ASSERT_EQ(PQI__Attach(nullptr, "user text", &rec, 0), 0);
  EXPECT_TRUE(pqi_state.logged_on);
  EXPECT_EQ(rec.status, 0);
  EXPECT_EQ(std::string(rec.reply_block, rec.reply_length), "hello");

  const auto reqs = d.requests();
  // Not exactly one: the ping that follows the log-on may or may not have been recorded by now.
  ASSERT_GE(reqs.size(), 1u);
  std::string body = reqs[0].body;
  PqiLogonRequest lr{};
  ASSERT_GT(pqi_decode_logon(std::span<char>(body.data(), body.size()), lr), 0);
  EXPECT_EQ(lr.level, 2);
  EXPECT_EQ(lr.kind, 1);
  EXPECT_STREQ(lr.version, "KVv10.0p11a");
  EXPECT_EQ(lr.node, local_node());
  EXPECT_STREQ(lr.user, "user text");
  EXPECT_EQ(std::string(lr.block, lr.block_length), " 9 build.bld ");

  // A later attach sends the unanswered ping and stays on the same log-on.
  ASSERT_EQ(PQI__Attach(nullptr, "user text", &rec, 0), 0);
  // One ping comes from each of the two attaches. Nobody answers them, so the client can return
  // before the daemon has read the second one; hence the wait.
  EXPECT_TRUE(d.wait_for(PQD_RQ_PING, 2));
  EXPECT_EQ(d.count(PQD_RQ_LOGON), 1);
  EXPECT_EQ(pauses, 0);
}

TEST_F(PqiClient, WithoutNodeTheDaemonOfThisHostIsUsed) {
  // Only where this host's name leads to a loopback address, so that the
  // test daemon stays on loopback.
  in_addr own{};
  // The address is put in host order first, so that the shift leaves its first part; any 127.x.x.x
  // passes, for example 127.0.1.1.
  if (tc_gethostbyname(local_node().c_str(), own) != 0 || (ntohl(own.s_addr) >> 24) != 127)
    GTEST_SKIP() << "this host's name does not resolve to a loopback address";
  // The daemon listens on the address that the host name leads to, because that may be a loopback
  // address other than 127.0.0.1.
  FakeDaemon d([](const Request&) { return Reply{true, 0, logon_reply("")}; }, ntohl(own.s_addr));
  // The daemon's usual port token stands in for the test daemon's.
  std::memcpy(pqi_state.default_port_token, d.token().c_str(), d.token().size() + 1);
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_OPERATOR;
  ASSERT_EQ(PQI__Attach(nullptr, "", &rec, 0), 0);
  EXPECT_EQ(d.count(PQD_RQ_LOGON), 1);
  EXPECT_EQ(std::string(pqi_state.current_server), local_node());
}

TEST_F(PqiClient, BrokenLinkIsNoticedAndRepairedByANewLogon) {
  // Declared before the daemon, and so destroyed after it: the handler holds a reference and may
  // run until the daemon's destructor has joined the thread.
  std::atomic<int> logons{0};
  FakeDaemon d([&](const Request& r) {
    if (r.code == PQD_RQ_LOGON) {
      // The first connection is dropped right after its log-on.
      return Reply{true, 0, logon_reply(""), logons++ == 0};
    }
    return Reply{true, -1, ""};
  });
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_OPERATOR;
  ASSERT_EQ(PQI__Attach(nullptr, "", &rec, 0), 0);
  // The reply comes before the close: the next attach must find the link
  // broken, so it waits for the close, not for a fixed time.
  ASSERT_TRUE(d.wait_closed());
  ASSERT_EQ(PQI__Attach(nullptr, "", &rec, 0), 0);
  // One log-on on connection 0, which the daemon dropped, and one on connection 1, made by the
  // second attach itself without an error to its caller.
  EXPECT_EQ(d.count(PQD_RQ_LOGON), 2);
  EXPECT_TRUE(pqi_state.logged_on);
  // The repaired connection works.
  ASSERT_EQ(PQI__Attach(nullptr, "", &rec, 0), 0);
  EXPECT_TRUE(d.wait_for(PQD_RQ_PING));
  const auto reqs = d.requests();
  EXPECT_EQ(reqs.back().conn, 1);
}

TEST_F(PqiClient, LogonRefusals) {
  struct Case {
    int daemon_status;
    int attach_result;
  };
  // The record keeps the daemon's own status, while the attach result is narrower: -4 and -1 pass
  // through, but -3 comes back as -1.
  for (const Case c : {Case{-4, -4}, Case{-1, -1}, Case{-3, -1}}) {
    // Each case has a daemon of its own, so nothing of the connection to the one before may
    // remain.
    PQI__reset();
    FakeDaemon d([&](const Request&) { return Reply{true, c.daemon_status, logon_reply("")}; });
    PqiLogonRecord rec;
    rec.kind = PQI_KIND_OPERATOR;
    const std::string node = d.node();
    EXPECT_EQ(PQI__Attach(node.c_str(), "", &rec, 0), c.attach_result) << c.daemon_status;
    EXPECT_EQ(rec.status, c.daemon_status);
    EXPECT_EQ(pqi_state.handle, -1);
    EXPECT_FALSE(pqi_state.logged_on);
    EXPECT_EQ(pqi_state.current_server[0], '\0');
  }
}

TEST_F(PqiClient, LogonWithoutAnyRecordIsRefused) {
  FakeDaemon d([](const Request&) { return Reply{true, 0, logon_reply("")}; });
  const std::string node = d.node();
  // The missing record is noticed before anything is sent, so the daemon counts no log-on at all.
  EXPECT_EQ(PQI__logon(node.c_str(), "", "", nullptr, 0), -2);
  EXPECT_EQ(d.count(PQD_RQ_LOGON), 0);
}

TEST_F(PqiClient, ReplyBlockThatDoesNotFitIsRefused) {
  // The body announces 9999 characters but holds only a few. Even with reply status 0 the client
  // must not count as logged on.
  FakeDaemon d([](const Request&) { return Reply{true, 0, " 9999 short "}; });
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_OPERATOR;
  const std::string node = d.node();
  EXPECT_EQ(PQI__Attach(node.c_str(), "", &rec, 0), -1);
  EXPECT_FALSE(pqi_state.logged_on);
}

TEST_F(PqiClient, LogoutSendsRequestFourAndDisconnects) {
  std::atomic<int> logoff_status{0};
  FakeDaemon d([&](const Request& r) {
    if (r.code == PQD_RQ_LOGOFF) return Reply{true, logoff_status.load(), ""};
    return Reply{true, 0, logon_reply("")};
  });
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_OPERATOR;
  const std::string node = d.node();
  ASSERT_EQ(PQI__Attach(node.c_str(), "", &rec, 0), 0);
  // A refused log-off gives -2 and ends the logged-on state, yet the connection stays: the next
  // call still reaches the daemon, which makes two log-off requests in all.
  logoff_status = 5;
  EXPECT_EQ(xiPQI__Logout(0), -2);
  EXPECT_FALSE(pqi_state.logged_on);
  logoff_status = 0;
  EXPECT_EQ(xiPQI__Logout(0), 0);
  EXPECT_EQ(pqi_state.handle, -1);
  EXPECT_EQ(d.count(PQD_RQ_LOGOFF), 2);
  EXPECT_EQ(xiPQI__Logout(0), -1);  // nothing left to log off from
}

TEST_F(PqiClient, ChangingTheNodeLogsOffFirst) {
  FakeDaemon a([](const Request& r) { return Reply{true, 0, r.code == PQD_RQ_LOGON ? logon_reply("") : ""}; });
  FakeDaemon b([](const Request& r) { return Reply{true, 0, r.code == PQD_RQ_LOGON ? logon_reply("") : ""}; });
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_OPERATOR;
  const std::string na = a.node(), nb = b.node();
  ASSERT_EQ(PQI__Attach(na.c_str(), "", &rec, 0), 0);
  // The record is the same and only the node differs; that alone makes the client log off from the
  // first daemon before it turns to the second.
  ASSERT_EQ(PQI__Attach(nb.c_str(), "", &rec, 0), 0);
  EXPECT_EQ(a.count(PQD_RQ_LOGOFF), 1);
  EXPECT_EQ(b.count(PQD_RQ_LOGON), 1);
  EXPECT_STREQ(pqi_state.current_server, nb.c_str());
}

// ---- retries and their pauses --------------------------------------------------

TEST_F(PqiClient, ConnectRetryCountIsClampedToTen) {
  const RefusingPort nobody;
  const std::string token = plt_port_token(nobody.port());
  struct Case {
    int retries;
    int pauses;
  };
  // One pause goes with each retry and none with the first attempt. A count of 25 is cut to 10,
  // and -3 counts as 0, which still leaves the one attempt.
  for (const Case c : {Case{25, 10}, Case{2, 2}, Case{0, 0}, Case{-3, 0}}) {
    pauses = 0;
    paused_seconds = 0;
    EXPECT_LT(PQI__connect("127.0.0.1", token.c_str(), c.retries), 0);
    EXPECT_EQ(pauses, c.pauses) << c.retries;
    EXPECT_EQ(paused_seconds, c.pauses);  // one second each
  }
}

TEST_F(PqiClient, SendAndReceiveRetryTenTimes) {
  FakeDaemon d([](const Request& r) {
    if (r.code == PQD_RQ_LOGON) return Reply{true, 0, logon_reply("")};
    return Reply{false, 0, "", true};  // drop the connection without a reply
  });
  PqiLogonRecord rec;
  rec.kind = PQI_KIND_OPERATOR;
  const std::string node = d.node();
  ASSERT_EQ(PQI__Attach(node.c_str(), "", &rec, 0), 0);
  pauses = 0;
  PqiMessage req, rep;
  int status = 0;
  // The send goes through and the daemon then drops the connection, so it is the wait for the
  // reply that fails and is retried.
  EXPECT_LT(PQI__command(req, PQT_OVERHEAD, PQD_RQ_QUEUE_STPSZ, rep, status), 0);
  EXPECT_LT(status, 0);
  EXPECT_EQ(pauses, 10);  // the receive's retries

  // Without a connection the send itself has to fail. The count is cleared after the disconnect,
  // so that pauses made there do not mix in.
  PQI__disconnect(0);
  pauses = 0;
  EXPECT_LT(PQI__send(req, PQT_OVERHEAD, PQD_RQ_QUEUE_STPSZ), 0);
  EXPECT_EQ(pauses, 10);
}

TEST_F(PqiClient, DisconnectRetriesFourTimesAndForgetsTheConnection) {
  FakeDaemon d([](const Request&) { return Reply{true, 0, logon_reply("")}; });
  const std::string node = d.node();
  ASSERT_GE(PQI__connect(node.c_str(), "", 0), 0);
  EXPECT_EQ(PQI__disconnect(0), 0);
  EXPECT_EQ(pauses, 0);

  // A handle whose connection the transport no longer holds: every close
  // fails, and the module forgets it all the same.
  pqi_state.handle = PQT_CLIENT_HANDLES - 1;
  // Both texts are filled so that the checks below can show them being emptied although no close
  // succeeded.
  std::strcpy(pqi_state.server_node, "elsewhere");
  std::strcpy(pqi_state.port_token, "15625");
  EXPECT_LT(PQI__disconnect(0), 0);
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(paused_seconds, 4);
  EXPECT_EQ(pqi_state.handle, -1);
  EXPECT_EQ(pqi_state.server_node[0], '\0');
  EXPECT_EQ(pqi_state.port_token[0], '\0');
}

TEST_F(PqiClient, SendRefusesALengthBeyondTheMessage) {
  FakeDaemon d([](const Request&) { return Reply{true, 0, logon_reply("")}; });
  const std::string node = d.node();
  ASSERT_GE(PQI__connect(node.c_str(), "", 0), 0);
  PqiMessage msg;
  // One length just above the limit, one far above it and one negative; all must be refused before
  // a byte is written.
  for (const int length : {PQT_MAX_PAYLOAD + 1, 5000, -5}) {
    EXPECT_EQ(PQI__send(msg, length, PQD_RQ_QUEUE_STPSZ), -1) << length;
    EXPECT_EQ(PQT_cpi_last_code(), 5) << length;
  }
  EXPECT_EQ(pauses, 0);  // nothing a retry could mend
  // The connection is still good for a proper message.
  ASSERT_EQ(PQI__send(msg, PQT_OVERHEAD, PQD_RQ_QUEUE_STPSZ), 0);
  EXPECT_TRUE(d.wait_for(PQD_RQ_QUEUE_STPSZ));
  // Just the proper message arrived: connecting sends no request by itself, and none of the
  // refused lengths put a frame on the line.
  EXPECT_EQ(d.requests().size(), 1u);
}

// ---- despooler operations --------------------------------------------------------

class DespoolerClient : public PqiClient {
 protected:
  void SetUp() override {
    PqiClient::SetUp();
    // Static, so that the pointer handed to the argument module stays valid after SetUp has
    // returned.
    static const char* argv0[] = {"kordps", nullptr};
    ARG_init_module(1, argv0);
    use_args({"kordps", "-n:BRACKET-2", "-u:3"});
  }
  // arg_state only points at the array, so args_ owns it for the whole test. Each call replaces
  // the arguments completely; "-u:3" alone also takes the queue name away.
  void use_args(std::vector<const char*> args) {
    args_ = std::move(args);
    arg_state.argc = static_cast<int>(args_.size());
    arg_state.argv = args_.data();
  }
  std::vector<const char*> args_;
};

std::string queue_name_block(const char* name) {
  // The whole zero-filled field is encoded, not just the name, and strnlen keeps a long name from
  // running past it.
  char field[PQI_TEXT_WIDTH] = {};
  std::memcpy(field, name, strnlen(name, sizeof field));
  char buf[256];
  return encoded(xiEnStream(buf, " %b ", field), buf);
}

TEST_F(DespoolerClient, LogsOnAsTheDespoolerOfItsQueue) {
  FakeDaemon d([](const Request&) { return Reply{true, 0, logon_reply(queue_name_block("BRACKET-2"))}; });
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  char name[PQI_TEXT_WIDTH];
  // Filled with 'x' so that the zero found at byte 131, far behind the name, must have been
  // written by the log-on.
  std::memset(name, 'x', sizeof name);
  int status = 99;
  pqd_login_despooler(name, status);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(name, "BRACKET-2");
  EXPECT_EQ(name[131], '\0');
  std::string body = d.requests().at(0).body;
  PqiLogonRequest lr{};
  ASSERT_GT(pqi_decode_logon(std::span<char>(body.data(), body.size()), lr), 0);
  EXPECT_EQ(lr.kind, 3);
  EXPECT_STREQ(lr.user, "");
  // The block holds the 3 given with -u:3 as a number between blanks; the queue name is not in it.
  EXPECT_EQ(std::string(lr.block, lr.block_length), " 3 ");
}

TEST_F(DespoolerClient, LogonFailures) {
  // Without -u the log-on fails with -2. No node is set at this point, and the pause count below
  // shows that no connection retry was made here.
  use_args({"kordps", "-n:BRACKET-2"});
  char name[PQI_TEXT_WIDTH] = {};
  int status = 0;
  pqd_login_despooler(name, status);
  EXPECT_EQ(status, -2);

  use_args({"kordps", "-u:3"});
  const RefusingPort nobody;
  ::setenv("KORD_PLOT_NODE", (plt_port_token(nobody.port()) + "@127.0.0.1").c_str(), 1);
  pqd_login_despooler(name, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(pauses, 2);  // two connection retries

  // This daemon can be reached but refuses with -3; the caller sees the same -1 as for a daemon
  // that cannot be reached.
  FakeDaemon d([](const Request&) { return Reply{true, -3, logon_reply("")}; });
  PQI__reset();
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  pqd_login_despooler(name, status);
  EXPECT_EQ(status, -1);
}

TEST_F(DespoolerClient, PassReportCarriesThePreviousAnswerAndFillsTheJob) {
  // The test changes this between its calls while the daemon thread reads it, hence the atomic.
  std::atomic<int> answer{3};
  FakeDaemon d([&](const Request& r) {
    if (r.code == PQD_RQ_LOGON) return Reply{true, 0, logon_reply(queue_name_block("Q"))};
    char buf[512];
    const int a = answer.load();
    if (a == 3 || a == 4) {
      const int n = pqi_encode_job_handout(buf, std::string_view("/q/003_0042.plt"), std::string_view("drawing"),
                                           std::string_view("42"), 2);
      return Reply{true, a, encoded(n, buf)};
    }
    // 99 is a signal within this test and is never sent: the reply says 3, a job, but its body
    // announces 500 characters that are not there.
    if (a == 99) return Reply{true, 3, " 500 lying "};
    return Reply{true, a, ""};
  });
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  char name[PQI_TEXT_WIDTH];
  int status = 0;
  pqd_login_despooler(name, status);
  ASSERT_EQ(status, 0);

  JobRequestRecord job{};
  pqd_ftn_request(1, job, status);
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(job.file_name, "/q/003_0042.plt");
  EXPECT_EQ(job.file_name_length, 15);
  EXPECT_STREQ(job.job_name, "drawing");
  EXPECT_EQ(std::string(job.job_id, 2), "42");
  EXPECT_EQ(job.copies, 2);

  answer = 1;
  pqd_ftn_request(1, job, status);
  EXPECT_EQ(status, 1);
  EXPECT_STREQ(job.file_name, "/q/003_0042.plt");  // no job: the record stays

  answer = 99;
  pqd_ftn_request(0, job, status);
  EXPECT_EQ(status, -1);  // a job record that does not fit
  EXPECT_EQ(job.copies, 2);

  // The first report carries 1 and 0, each later one the answer before it.
  std::vector<std::pair<int, int>> sent;
  // Taken by value because the decoder wants a span it may write to.
  for (auto r : d.requests()) {
    if (r.code != PQD_RQ_DSP_NEXT) continue;
    std::int32_t p = 0, e = 0;
    ASSERT_EQ(xiDeStream(std::span<char>(r.body.data(), r.body.size()), pq_rq_format(PQD_RQ_DSP_NEXT), &p, &e), 2);
    sent.emplace_back(p, e);
  }
  // The first number is the caller's argument, the second the answer to the previous request:
  // nothing yet gives 0, then the job gives 3, then "no job" gives 1.
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{1, 0}, {1, 3}, {0, 1}}));
}

TEST_F(DespoolerClient, GoOnCheckAnswersAndCountsAFailureAsFour) {
  std::atomic<bool> drop{false};
  FakeDaemon d([&](const Request& r) {
    if (r.code == PQD_RQ_LOGON) return Reply{true, 0, logon_reply(queue_name_block("Q"))};
    if (drop) return Reply{false, 0, "", true};
    return Reply{true, 2, ""};
  });
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  char name[PQI_TEXT_WIDTH];
  int status = 0;
  pqd_login_despooler(name, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(PQD_abck(), 2);
  EXPECT_TRUE(d.wait_for(PQD_RQ_DSP_CHECK));
  drop = true;
  // No answer comes back, so the call reports 4 instead of a negative status; the daemon itself
  // never sent a 4.
  EXPECT_EQ(PQD_abck(), 4);
}

TEST_F(DespoolerClient, FetchesTheQueueDefinition) {
  std::atomic<int> reply_status{0};
  FakeDaemon d([&](const Request& r) {
    if (r.code == PQD_RQ_LOGON) return Reply{true, 0, logon_reply(queue_name_block("Q"))};
    if (r.code != PQD_RQ_QUEUE_INFO) return Reply{true, -1, ""};
    if (reply_status != 0) return Reply{true, reply_status.load(), ""};
    QinfoRecord q{};
    std::strcpy(q.plrid, "BRACKET-2");
    std::strcpy(q.outmod, "3");
    q.stpsz = 1016;
    // Only the last word is 7, so finding it in w[6] shows that the words kept their order on the
    // way.
    const QustatRecord s{{1, 1, 0, 0, 0, 0, 7}};
    std::vector<char> buf(PQT_MAX_BODY);
    const int n = pqi_encode_queue_info(buf, q, 4, s);
    return Reply{true, 0, std::string(buf.data(), static_cast<std::size_t>(n))};
  });
  ::setenv("KORD_PLOT_NODE", d.node().c_str(), 1);
  char name[PQI_TEXT_WIDTH];
  int status = 0;
  pqd_login_despooler(name, status);
  ASSERT_EQ(status, 0);

  QinfoRecord q{};
  QustatRecord s{};
  pqd_ftn_get_queue("BRACKET-2 and more", q, s, status);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(q.plrid, "BRACKET-2");
  EXPECT_STREQ(q.outmod, "3");
  EXPECT_EQ(q.stpsz, 1016);
  EXPECT_EQ(s.w[6], 7);
  std::string body;
  for (const auto& r : d.requests())
    if (r.code == PQD_RQ_QUEUE_INFO) body = r.body;
  char* sent = nullptr;
  ASSERT_EQ(xiDeStream(std::span<char>(body.data(), body.size()), pq_rq_format(PQD_RQ_QUEUE_INFO), &sent), 1);
  EXPECT_STREQ(sent, "BRACKET-2");  // the name up to its first blank

  reply_status = -1;
  // Put there so that an empty field afterwards proves the clearing; otherwise a failed request
  // could pass off an earlier queue's data as its result.
  std::strcpy(q.plrid, "stale");
  pqd_ftn_get_queue("NOQUEUE", q, s, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(q.plrid[0], '\0');  // cleared before the request

  // Having no connection is reported as -3, apart from the -1 that the daemon gave for the unknown
  // queue.
  PQI__disconnect(0);
  pqd_ftn_get_queue("BRACKET-2", q, s, status);
  EXPECT_EQ(status, -3);
}

}  // namespace
