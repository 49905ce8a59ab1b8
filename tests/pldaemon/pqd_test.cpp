// Black-box tests of the request loop: who gets an answer, log-on and
// log-off, shutdown, the machine request, and the daemon's survival of
// clients that misbehave on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/pldaemon/pqd.h"
#include "plot/pldaemon/pqd_requests.h"
#include "tests/pldaemon/daemon_fixture.h"

namespace {

using kord_test::DaemonFixture;
using kord_test::encode;
using kord_test::request;
using kord_test::frame;
using kord_test::payload;
using kord_test::RawClient;

constexpr int kQuiet = 400;  // ms a dropped message is given to show a reply

class PqdTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    WriteQueues(kord_test::queue_record("ALPHA", "0001", "STPSZ=1016\n"));
    ASSERT_TRUE(StartDaemon());
  }
  // A fresh operator is served: the daemon is alive and answering.
  void ExpectServed() {
    RawClient c = Operator();
    int status = -99;
    std::string reply;
    ASSERT_TRUE(c.Command(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, "ALPHA"), status, &reply)) << "no reply";
    EXPECT_EQ(status, 1016);
  }
};

TEST_F(PqdTest, OnlyLoggedOnConnectionsGetReplies) {
  RawClient c = Client();
  std::string reply;
  c.Send(57);
  EXPECT_EQ(c.Receive(reply, kQuiet), 0) << "answered before log-on";
  EXPECT_EQ(c.Logon(9), -1);  // an unknown kind stays not logged on
  c.Send(57);
  EXPECT_EQ(c.Receive(reply, kQuiet), 0);
  EXPECT_EQ(c.Logon(2), 0);
  // The dropped messages left nothing queued: the next reply is the 57's.
  int status = -99;
  ASSERT_TRUE(c.Command(57, {}, status, &reply));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reply.substr(PQT_BODY_OFFSET), std::string("20 2") + std::string(4, '\0'));  // body, slack
  ASSERT_TRUE(c.Command(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, "ALPHA"), status, &reply));
  EXPECT_EQ(reply.size(), static_cast<std::size_t>(PQT_OVERHEAD));  // status only
}

TEST_F(PqdTest, UnassignedCodesAreAnsweredMinusOneAndPingNever) {
  RawClient c = Operator();
  std::string reply;
  // Codes of the table without a request: -1, status only.
  for (int code : {0, 1, 2, 56, 61}) {
    int status = 0;
    ASSERT_TRUE(c.Command(code, {}, status, &reply, kQuiet * 5)) << "code " << code << " was not answered";
    EXPECT_EQ(status, -1) << code;
    EXPECT_EQ(reply.size(), static_cast<std::size_t>(PQT_OVERHEAD)) << code;
  }
  // Beyond the table, and the link check: never.
  for (int code : {250, 62, 100, 249, 255}) {
    c.Send(code);
    EXPECT_EQ(c.Receive(reply, kQuiet / 4), 0) << "code " << code << " was answered";
  }
  int status = -99;
  EXPECT_TRUE(c.Command(57, {}, status));
  EXPECT_EQ(status, 0);
}

TEST_F(PqdTest, LogoffIsAnsweredThenMessagesAreDropped) {
  RawClient c = Operator();
  int status = -99;
  ASSERT_TRUE(c.Command(4, {}, status));
  EXPECT_EQ(status, 0);
  // The record is gone: every message of this connection, a log-on too, is
  // dropped until the peer closes it.
  std::string reply;
  c.Send(57);
  EXPECT_EQ(c.Receive(reply, kQuiet), 0);
  EXPECT_EQ(c.Logon(2, {}, "again", kQuiet), -1000);
  ExpectServed();
}

TEST_F(PqdTest, SubmitterFileNameMustStayInTheQueueDirectory) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"", true}, {"job.plt", true}, {"../job.plt", false}, {"sub/job.plt", false},
               {"a\\b", false}, {"x..y", false}};
  kord_test::write_file(path("job.plt"), "");  // a file of the caller's own
  for (const Case& c : cases) {
    RawClient s = Client();
    const int r = s.Logon(PQI_KIND_SUBMITTER, encode(PQI_FMT_LOGON_FILE, c.name));
    if (c.ok)
      EXPECT_EQ(r, 0) << c.name;
    else
      EXPECT_LT(r, 0) << c.name;
  }
}

// A despooler learns its queue name from the log-on reply: a " %b " block
// inside the " %B " body (also when no start is pending, -3); an unknown
// queue number gets an empty block.
TEST_F(PqdTest, DespoolerLogonReplyBlock) {
  struct Case {
    int number;
    int status;
    const char* name;
  } cases[] = {{1, -3, "ALPHA"}, {99, -2, nullptr}};
  for (const Case& k : cases) {
    RawClient c = Client();
    std::string body(PQT_MAX_BODY, '\0');
    const std::string block = encode(" %d ", k.number);
    const int n = pqi_encode_logon(std::span<char>(body.data(), body.size()), 2, 3, PQI_VERSION_TAG, "node",
                                   "", std::span<const char>(block.data(), block.size()));
    ASSERT_GT(n, 0);
    body.resize(static_cast<std::size_t>(n));
    int status = -99;
    std::string reply;
    ASSERT_TRUE(c.Command(3, body, status, &reply));
    EXPECT_EQ(status, k.status);
    std::int32_t len = -1;
    std::array<char, 512> got{};
    std::span<char> rb(reply.data() + PQT_BODY_OFFSET, reply.size() - PQT_BODY_OFFSET);
    ASSERT_GE(xiDeStream(rb, " %B ", &len, std::span<char>(got)), 1);
    if (k.name == nullptr) {
      EXPECT_EQ(len, 0);
      continue;
    }
    std::array<char, 132> name{};
    ASSERT_EQ(xiDeStream(std::span<char>(got.data(), static_cast<std::size_t>(len)), " %b ", std::span<char>(name)), 1);
    EXPECT_STREQ(name.data(), k.name);
  }
}

TEST_F(PqdTest, ShutdownWithTwoClientsGoesOnWithOneStops) {
  RawClient a = Operator();
  RawClient b = Operator();
  int status = -99;
  ASSERT_TRUE(a.Command(55, {}, status));
  EXPECT_EQ(status, 2);
  ASSERT_TRUE(b.Command(57, {}, status));  // still serving
  b.Close();
  // Once the daemon has seen b go, a is the only client. (Events of several
  // connections are taken in slot order, so the close may come after a's
  // next request; asking again changes nothing until then.)
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(a.Command(55, {}, status));
    if (status != 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(WaitExit(10000), 0);
}

TEST_F(PqdTest, ThroughTheClientModule) {
  ASSERT_EQ(PqiLogon(2), 0);
  PqiMessage rq, rp;
  int status = -99;
  ASSERT_GE(PQI__command(rq, PQT_OVERHEAD, 57, rp, status), 0);
  EXPECT_EQ(status, 0);
  std::int32_t machine = 0, level = 0;
  EXPECT_EQ(xiDeStream(rp.body(), "%2d", &machine, &level), 2);
  EXPECT_EQ(machine, 20);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(xiPQI__Logout(0), 0);
}

// The table knows exactly the assigned codes, and speaks the record formats
// that the clients use.
TEST(RequestTable, CodesAndSharedFormats) {
  const std::vector<int> assigned = {3,  4,  7,  8,  9,  10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 28,
                                     29, 30, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46, 47, 48, 49, 50, 55, 57, 58, 59, 60};
  const auto table = PQD__request_table();
  ASSERT_EQ(table.size(), 62u);
  for (int code = 0; code < 62; ++code) {
    const bool has = std::find(assigned.begin(), assigned.end(), code) != assigned.end();
    EXPECT_EQ(table[code].code, code);
    EXPECT_EQ(table[code].handler != nullptr, has) << code;
    EXPECT_EQ(table[code].name != nullptr, has || code == 0) << code;
  }
  EXPECT_EQ(PQD__request(250), nullptr);
  EXPECT_EQ(PQD__request(62), nullptr);
  struct Format {
    int code;
    bool reply;
    const char* format;
  } formats[] = {
      {3, false, PQI_FMT_LOGON},       {3, true, PQI_FMT_LOGON_REPLY},  {33, false, PQI_FMT_QUEUE_DEF},
      {38, false, PQI_FMT_QUEUE_DEF},  {35, true, PQI_FMT_QUEUE_INFO},  {36, true, PQI_FMT_QUEUE_INFO},
      {37, true, PQI_FMT_QUEUE_INFO},  {8, true, PQI_FMT_JOB_HANDOUT},  {25, true, PQI_FMT_JOB_ENTRY},
      {26, true, PQI_FMT_JOB_ENTRY},
  };
  for (const Format& f : formats) {
    const PqdRequest& e = table[f.code];
    EXPECT_STREQ(f.reply ? e.rp_format : e.rq_format, f.format) << f.code;
  }
}

TEST(AllowList, Entries) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t net, mask;
  } cases[] = {
      {"127.0.0.0/8", true, 0x7F000000u, 0xFF000000u},
      {" 10.1.2.3 ", true, 0x0A010203u, 0xFFFFFFFFu},
      {"10.1.2.3/24", true, 0x0A010200u, 0xFFFFFF00u},
      {"0.0.0.0/0", true, 0u, 0u},
      {"10.1.2.3/33", false, 0, 0},  {"10.1.2/8", false, 0, 0}, {"host.example", false, 0, 0},
      {"10.1.2.3/", false, 0, 0},    {"", false, 0, 0},         {"::1", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t net = 1, mask = 1;
    EXPECT_EQ(PQD__parse_allow_entry(c.text, net, mask), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(net, c.net) << c.text;
    EXPECT_EQ(mask, c.mask) << c.text;
  }
}

// ---- Misbehaving clients ------------------------------------------------------

TEST_F(PqdTest, BadFramesCloseOnlyTheirConnection) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"bad magic", std::string("\x1f\x18\x00", 3) + std::string(24, '\0')},
      {"length 5000", std::string("\x1e\x88\x13", 3) + std::string(100, 'x')},
      {"length 65535", std::string("\x1e\xff\xff", 3)},
  };
  RawClient bystander = Operator();
  // More than eleven bad frames in a row must not end the daemon.
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) {
      RawClient bad = Operator();
      ASSERT_TRUE(bad.SendRaw(c.bytes));
      EXPECT_TRUE(bad.ClosedByPeer()) << c.what;
    }
  }
  int status = -99;
  EXPECT_TRUE(bystander.Command(PQD_RQ_QUEUE_STPSZ, request(PQD_RQ_QUEUE_STPSZ, "ALPHA"), status));
  EXPECT_EQ(status, 1016);
  ExpectServed();
}

TEST_F(PqdTest, DisconnectMidFrame) {
  for (const std::string& part : {std::string("\x1e", 1), std::string("\x1e\x40\x00", 3) + "abc"}) {
    RawClient c = Operator();
    ASSERT_TRUE(c.SendRaw(part));
    c.Close();
  }
  ExpectServed();
}

// A client that resets its connection right after a request: the reply
// cannot be sent, which must cost the daemon only that connection.
TEST_F(PqdTest, ClientsThatVanishBeforeTheirReply) {
  for (int i = 0; i < 20; ++i) {
    RawClient c = Operator();
    linger off{1, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
    for (int k = 0; k < 8; ++k) c.Send(57);
    c.Close();
  }
  ExpectServed();
  EXPECT_TRUE(Running());
}

TEST_F(PqdTest, BodiesWhoseLengthsLieAreRefused) {
  RawClient c = Operator();
  int first = 0;
  ASSERT_TRUE(c.Command(57, {}, first));  // the first request rewrites the loaded file,
  ASSERT_TRUE(c.Command(57, {}, first));  // after its reply
  const std::string before = Queues();
  struct Case {
    int code;
    std::string body;
    int status;
  } cases[] = {
      {41, "3000 ALPHA ", -2},                        // text longer than the body
      {43, " 9999999 x", -1},
      {33, " 132 abc", -1},                           // blocks cut short
      {38, " 200 " + std::string(200, 'A') + " ", -1},  // block wider than its field
      {49, " -5 x ", -1},
      {46, " 99999 x", -1},
  };
  for (const auto& k : cases) {
    int status = -99;
    ASSERT_TRUE(c.Command(k.code, k.body, status)) << "request " << k.code;
    EXPECT_EQ(status, k.status) << "request " << k.code;
  }
  // A log-on whose block lies, or whose block is not what its kind carries
  // (a file name, a queue number), is refused and leaves the connection as
  // it was: not logged on.
  const std::string logons[] = {
      " 2 2 11 KVv10.0p11a 4 node 4 user 900 abc",
      " 2 1 11 KVv10.0p11a 4 node 4 user 8  900 abc ",
      " 2 3 11 KVv10.0p11a 4 node 4 user 4  xyz ",
  };
  for (const std::string& body : logons) {
    RawClient d = Client();
    int status = -99;
    std::string reply;
    ASSERT_TRUE(d.Command(3, body, status, &reply)) << body;
    EXPECT_EQ(status, -1) << body;
    d.Send(57);
    EXPECT_EQ(d.Receive(reply, kQuiet), 0) << body << ": logged on";
  }
  EXPECT_EQ(Queues(), before);
  ExpectServed();
}

TEST_F(PqdTest, SixtyFifthClientIsClosedAndTheOthersServed) {
  std::vector<RawClient> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(Client());
    ASSERT_EQ(clients.back().Logon(2), 0) << "client " << i;
  }
  RawClient extra = Client();
  EXPECT_TRUE(extra.ClosedByPeer());
  int status = -99;
  EXPECT_TRUE(clients.front().Command(57, {}, status));
  EXPECT_TRUE(clients.back().Command(57, {}, status));
  clients.pop_back();  // a slot frees: a new client is served again
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawClient c = Client();
    served = c.Logon(2) == 0;
  }
  EXPECT_TRUE(served);
}

}  // namespace
