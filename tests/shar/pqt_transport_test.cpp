// Client and server transports over loopback in one process: frames each way,
// bad frames, over-long frames, port tokens, connection limits and the error
// texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shar/plt_get_env.h"
#include "shar/pqt_cpi_c.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_cpi_s.h"
#include "shar/pqt_frame.h"
#include "shar/tcif.h"
#include "shar/tcl_unixutl.h"
#include "tests/shar/shar_test_util.h"

namespace {

using shar_test::loopback_connect;
// Goes through PQT_cpi_error, so each call consumes one pending text. In the assertions below it
// stands after <<, and gtest evaluates that part only when the check fails, so a passing check
// leaves the error state as it was.
std::string last_text() { return shar_test::transport_text(); }

// Every test gets a fresh listening server on loopback and plays both ends from one thread. That
// works because the kernel completes a connection to a listening socket on its own: the client's
// connect returns before the server has accepted anything. The transport calls take no object, so
// their state outlives a test, and TearDown has to empty both sides.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    PQT_cpi_s_set_bind_address(INADDR_LOOPBACK);
    // The token "0" decodes to port 0, for which the kernel picks a free port. The token must
    // therefore be read back afterwards, since the one passed in names no usable port.
    ASSERT_EQ(PQT_cpi_s_listen("0"), 0) << last_text();
    token_ = PQT_cpi_s_port_token();
    ASSERT_FALSE(token_.empty());
    // The PQT calls take the token, while the raw sockets of the tests need the number. The two
    // are not the same digits: port 2365 has the token "15625".
    ASSERT_EQ(plt_token_port(token_.c_str(), port_), 0);
  }
  void TearDown() override {
    // Tests leave different handles open, so each one is probed first and only live ones are
    // disconnected. A handle left behind would count against the limit of PQT_CLIENT_HANDLES in
    // the next test.
    for (int h = 0; h < PQT_CLIENT_HANDLES; ++h)
      if (PQT_cpi_socket(h) >= 0) PQT_cpi_disconnect(h);
    PQT_cpi_s_close_all();
  }

  // Connects a client and accepts it on the server; returns the slot.
  int connect_pair(int& handle) {
    // Returns while the connection still waits in the listen queue, so accept_next can follow on
    // the same thread.
    handle = PQT_cpi_connect("127.0.0.1", token_.c_str());
    EXPECT_GE(handle, 0) << last_text();
    return accept_next();
  }
  // Accepting takes two steps: the wait reports a new connection together with its slot, then
  // PQT_cpi_s_accept takes it. The checks are EXPECT and not ASSERT because gtest's fatal
  // assertions return without a value, which a function returning int cannot do. After a failed
  // check the slot is returned all the same.
  int accept_next() {
    PqtEvent ev;
    int len = 0;
    char buf[PQT_MAX_PAYLOAD];
    EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_NEW) << last_text();
    EXPECT_EQ(PQT_cpi_s_accept(ev.slot), 0) << last_text();
    return ev.slot;
  }

  // Two forms of the same port: the token for PQT_cpi_connect, the number in host byte order for
  // loopback_connect.
  std::string token_;
  std::uint16_t port_ = 0;
};

TEST_F(Transport, MessageEachWay) {
  int h = -1;
  const int slot = connect_pair(h);
  char payload[PQT_OVERHEAD + 5] = {};
  pqt_put_code(payload, 35);
  std::memcpy(payload + PQT_BODY_OFFSET, "hello", 5);
  ASSERT_EQ(PQT_cpi_send(h, payload, sizeof payload), 0);

  PqtEvent ev;
  char buf[PQT_MAX_PAYLOAD];
  int len = 0;
  // The wait hands over the payload alone. The three header bytes are taken off, so len equals the
  // size given to PQT_cpi_send.
  ASSERT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_MESSAGE) << last_text();
  EXPECT_EQ(ev.slot, slot);
  ASSERT_EQ(len, static_cast<int>(sizeof payload));
  EXPECT_EQ(pqt_get_code(std::span<const char>(buf, len)), 35);
  EXPECT_EQ(std::string(buf + PQT_BODY_OFFSET, 5), "hello");

  char reply[PQT_OVERHEAD] = {};
  // A negative status also checks that the sign survives the trip through the frame.
  ASSERT_EQ(pqt_put_status(reply, -7), 0);
  ASSERT_EQ(PQT_cpi_s_send(slot, reply, sizeof reply), 0);
  char in[PQT_MAX_PAYLOAD];
  ASSERT_EQ(PQT_cpi_receive(h, in, sizeof in), PQT_OVERHEAD) << last_text();
  int status = 0;
  ASSERT_EQ(pqt_get_status(std::span<const char>(in, PQT_OVERHEAD), status), 0);
  EXPECT_EQ(status, -7);

  // Both ends see their frame byte for byte: magic 30, length low byte first.
  std::string peer;
  EXPECT_EQ(PQT_cpi_s_peer_name(slot, peer), 0);
  EXPECT_FALSE(peer.empty());
  std::uint32_t addr = 0;
  // The address comes back in host byte order, so it compares with INADDR_LOOPBACK without htonl.
  EXPECT_EQ(PQT_cpi_s_peer_address(slot, addr), 0);
  EXPECT_EQ(addr, static_cast<std::uint32_t>(INADDR_LOOPBACK));
}

TEST_F(Transport, FrameLayoutOnTheWire) {
  // A raw socket is needed here, as PQT_cpi_receive gives back the payload without the header
  // under test.
  const int raw = loopback_connect(port_);
  ASSERT_GE(raw, 0);
  const int slot = accept_next();
  // A length of 300 needs both length bytes: 300 & 0xFF is 44 and 300 >> 8 is 1. Swapped bytes
  // would show, which they would not with a length such as 257.
  char payload[300];
  for (int i = 0; i < 300; ++i) payload[i] = static_cast<char>(i);
  ASSERT_EQ(PQT_cpi_s_send(slot, payload, sizeof payload), 0);
  unsigned char got[303];
  std::size_t have = 0;
  // A stream may deliver the frame in pieces, so the loop collects until all 3 + 300 bytes are
  // there.
  while (have < sizeof got) {
    const ssize_t n = ::recv(raw, got + have, sizeof got - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got[0], 30);
  EXPECT_EQ(got[1], 300 & 0xFF);
  EXPECT_EQ(got[2], 300 >> 8);
  EXPECT_EQ(std::memcmp(got + 3, payload, 300), 0);
  ::close(raw);
}

TEST_F(Transport, PeerClosingIsReported) {
  int h = -1;
  const int slot = connect_pair(h);
  ASSERT_EQ(PQT_cpi_disconnect(h), 0);
  PqtEvent ev;
  char buf[64];
  int len = 0;
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_CLOSED);
  EXPECT_EQ(ev.slot, slot);
  // PQT_WAIT_CLOSED only reports that the peer has gone. The slot stays taken until the server
  // closes it, so this close still succeeds.
  EXPECT_EQ(PQT_cpi_s_close(slot), 0);
}

TEST_F(Transport, WaitTimesOut) {
  PqtEvent ev;
  char buf[64];
  int len = 0;
  EXPECT_EQ(PQT_cpi_s_wait(ev, 1, buf, sizeof buf, len), PQT_WAIT_TIMEOUT);
}

TEST_F(Transport, SocketsAreCloseOnExec) {
  int h = -1;
  const int slot = connect_pair(h);
  // Close-on-exec belongs to a single descriptor. An accepted socket does not take it over from
  // the listening one, so the client's socket and the accepted one are checked separately.
  EXPECT_TRUE(::fcntl(PQT_cpi_socket(h), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(PQT_cpi_s_socket(slot), F_GETFD) & FD_CLOEXEC);
}

TEST_F(Transport, PortWithHighLowByteConnects) {
  // Listen on a free port whose low byte is 128 or more: its token still
  // begins with a digit and names it.
  PQT_cpi_s_close_all();
  std::mt19937 rng(std::random_device{}());
  std::string token;
  std::uint16_t port = 0;
  // A port picked at random may be in use, so up to 200 are tried. The token stays empty until a
  // listen succeeds, which also ends the loop.
  for (int attempt = 0; attempt < 200 && token.empty(); ++attempt) {
    // The high byte comes from a number between 20000 and 59999, the low byte is set to 0x80 to
    // 0xFF. The smallest result is 0x4E80 (20096) and the largest 0xEAFF (60159), so the port
    // stays clear of the privileged ones and fits 16 bits.
    port = static_cast<std::uint16_t>(((20000 + rng() % 40000) & 0xFF00) | (0x80 + rng() % 0x80));
    const std::string t = plt_port_token(port);
    if (PQT_cpi_s_listen(t.c_str()) == 0) token = t;
  }
  ASSERT_FALSE(token.empty());
  ASSERT_GE(port & 0xFF, 0x80);
  EXPECT_EQ(PQT_cpi_s_port_token(), token);
  // The low byte of the port becomes the high byte of the token's number: 0x4E80 gives 0x804E, or
  // 32846. Read as a signed 16-bit value that would be negative and the token would begin with a
  // minus sign.
  EXPECT_TRUE(token[0] >= '0' && token[0] <= '9');
  const int h = PQT_cpi_connect("127.0.0.1", token.c_str());
  ASSERT_GE(h, 0) << last_text();
  const int slot = accept_next();
  char payload[PQT_OVERHEAD] = {};
  ASSERT_EQ(PQT_cpi_send(h, payload, sizeof payload), 0);
  PqtEvent ev;
  char buf[64];
  int len = 0;
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_MESSAGE);
  EXPECT_EQ(ev.slot, slot);
}

TEST_F(Transport, TokenAtHostNamesTheService) {
  const std::string node = token_ + "@127.0.0.1";
  // The service argument is one that ConnectErrors shows to be unknown. The connection can only
  // succeed if the token before the @ is used in its place.
  const int h = PQT_cpi_connect(node.c_str(), "no-such-service-here");
  ASSERT_GE(h, 0) << last_text();
  accept_next();
}

TEST_F(Transport, HostColonPortNamesThePortItself) {
  // After a colon the port is written as its plain number and not as a token: port 2365 is ":2365"
  // here, but "15625" as a token.
  const std::string node = "127.0.0.1:" + std::to_string(port_);
  const int h = PQT_cpi_connect(node.c_str(), "no-such-service-here");
  ASSERT_GE(h, 0) << last_text();
  accept_next();

  // Zero, one past the range, no digits, a trailing letter and a sign. The service argument is a
  // valid token, so the failures also show that a bad port does not fall back to it.
  for (const char* bad : {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:9x", "127.0.0.1:-5"}) {
    int code = 0;
    EXPECT_EQ(PQT_cpi_connect(bad, token_.c_str()), -1) << bad;
    EXPECT_STREQ(PQT_cpi_error(code), "Bad port (1 to 65535)") << bad;
    EXPECT_EQ(code, 8);
  }
}

TEST(PortToken, TokenIsThePortFieldReadLowByteFirst) {
  struct Case {
    std::uint16_t port;
    const char* token;
  };
  // The token is the port with its two bytes swapped: 2365 is 0x093D, swapped 0x3D09, which is
  // 15625. Likewise 0x1280 becomes 0x8012, or 32786, while 0 and 65535 stay the same.
  for (const Case& c : {Case{2365, "15625"}, Case{0, "0"}, Case{1, "256"}, Case{256, "1"}, Case{0x1280, "32786"},
                        Case{65535, "65535"}}) {
    EXPECT_EQ(plt_port_token(c.port), c.token);
    std::uint16_t back = 0;
    ASSERT_EQ(plt_token_port(c.token, back), 0);
    EXPECT_EQ(back, c.port);
  }
  // The 7 is a marker: a refused token must leave the output as it was.
  std::uint16_t p = 7;
  for (const char* bad : {"", "x1", "65536", "12a", "-1"}) {
    EXPECT_EQ(plt_token_port(bad, p), -1) << bad;
    EXPECT_EQ(p, 7);
  }
}

// ---- error paths ---------------------------------------------------------------

TEST_F(Transport, BadMagicByteOnBothSides) {
  // Server: a frame that does not start with 30.
  const int raw = loopback_connect(port_);
  ASSERT_GE(raw, 0);
  const int slot = accept_next();
  // The length field is well formed (24, low byte first), so only the first byte can be the reason
  // for refusal. None of the 24 announced bytes follow, which means that the header is judged
  // before any payload is waited for.
  const unsigned char bad[] = {31, 24, 0};
  ASSERT_EQ(::send(raw, bad, sizeof bad, 0), 3);
  PqtEvent ev;
  char buf[PQT_MAX_PAYLOAD];
  int len = 0;
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_ERROR);
  EXPECT_EQ(ev.slot, slot);
  int code = 0;
  const char* text = PQT_cpi_error(code);
  EXPECT_EQ(code, 10);
  EXPECT_STREQ(text, "Bad magic number in message");
  // The connection stays open.
  EXPECT_GE(PQT_cpi_s_socket(slot), 0);
  EXPECT_EQ(PQT_cpi_s_send(slot, buf, PQT_OVERHEAD), 0);
  ::close(raw);

  // Client: a reply that does not start with 30.
  int h = -1;
  // The first peer has just closed and its slot was not released. The accept inside relies on the
  // wait reporting the new connection here and not that close.
  const int slot2 = connect_pair(h);
  ASSERT_EQ(::send(PQT_cpi_s_socket(slot2), bad, sizeof bad, 0), 3);
  char in[PQT_MAX_PAYLOAD];
  EXPECT_EQ(PQT_cpi_receive(h, in, sizeof in), -1);
  text = PQT_cpi_error(code);
  EXPECT_EQ(code, 10);
  // The code is 10 on both sides, but the client words the error differently from the server.
  EXPECT_STREQ(text, "Message phase error");
}

TEST_F(Transport, DeclaredLengthOf5000IsTooLongForBoth) {
  int h = -1;
  const int slot = connect_pair(h);
  // 5000 lies between the two limits: it fits the 16-bit length field, so both senders let it
  // through, but it exceeds PQT_MAX_PAYLOAD, so each receiver refuses it.
  std::vector<char> big(5000, 'b');
  ASSERT_EQ(PQT_cpi_send(h, big.data(), 5000), 0);
  PqtEvent ev;
  std::vector<char> buf(PQT_MAX_PAYLOAD);
  int len = 0;
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf.data(), PQT_MAX_PAYLOAD, len), PQT_WAIT_ERROR);
  EXPECT_EQ(ev.slot, slot);
  // On this error len still carries the announced length, although the payload does not fit the
  // buffer.
  EXPECT_EQ(len, 5000);
  int code = 0;
  const char* text = PQT_cpi_error(code);
  EXPECT_EQ(code, 5);
  EXPECT_STREQ(text, "Message too long");

  // The slot can still send after it has refused the client's frame, so the same connection serves
  // for the other direction.
  ASSERT_EQ(PQT_cpi_s_send(slot, big.data(), 5000), 0);
  EXPECT_EQ(PQT_cpi_receive(h, buf.data(), PQT_MAX_PAYLOAD), -1);
  text = PQT_cpi_error(code);
  EXPECT_EQ(code, 5);
  EXPECT_STREQ(text, "Message too long");

  // Longer than a frame can announce: refused before anything is sent.
  std::vector<char> huge(70000);
  // The length field ends at 65535. A length of 70000 cut to 16 bits would announce 4464 bytes and
  // leave the rest to be read as frames.
  EXPECT_EQ(PQT_cpi_send(h, huge.data(), 70000), -1);
  EXPECT_EQ(PQT_cpi_last_code(), 5);
}

TEST_F(Transport, FramesCutShortByThePeerClosing) {
  // A peer that goes away inside a frame has closed its connection: the
  // server waits for whole frames, so the part it holds goes with it.
  struct Case {
    const char* name;
    std::string bytes;
    int server_result;
    const char* server_text;
    const char* client_text;
  };
  // Byte 0x1e is the magic 30 and 0x18 announces 24 payload bytes, of which the last case sends 5.
  // The explicit string sizes keep the zero byte, and the literal is split after \x00 because the
  // letters a to e would otherwise be read as more hex digits.
  const Case cases[] = {
      {"no header at all", "", PQT_WAIT_CLOSED, "", "Connection lost"},
      {"header cut", std::string("\x1e\x18", 2), PQT_WAIT_CLOSED, "", "Connection lost"},
      {"payload cut", std::string("\x1e\x18\x00" "abcde", 8), PQT_WAIT_CLOSED, "", "Connection lost"},
  };
  for (const Case& c : cases) {
    // Server side: a raw client sends the bytes and closes.
    const int raw = loopback_connect(port_);
    ASSERT_GE(raw, 0);
    const int slot = accept_next();
    // For the empty case this sends nothing and returns 0, so the peer sees just a connection that
    // opens and closes.
    ASSERT_EQ(::send(raw, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    ::close(raw);
    PqtEvent ev;
    char buf[PQT_MAX_PAYLOAD];
    int len = 0;
    int ignored = 0;
    // One error can leave two texts, its own and that of the socket error, so they are read until
    // none is left. A leftover from the previous round would spoil the check for an empty text
    // below.
    while (PQT_cpi_error(ignored) != nullptr) {  // forget earlier texts
    }
    EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), c.server_result) << c.name;
    EXPECT_EQ(ev.slot, slot) << c.name;
    // To the server a peer that goes away is an event and not an error, so no text may be pending.
    // The client, which was waiting for a reply, gets code 3 for the same bytes.
    EXPECT_EQ(last_text(), c.server_text) << c.name;
    PQT_cpi_s_close(slot);

    // Client side: the server end sends the bytes and closes.
    int h = -1;
    const int slot2 = connect_pair(h);
    const int s = PQT_cpi_s_socket(slot2);
    // Sent on the slot's bare descriptor, since PQT_cpi_s_send would put a complete header in
    // front.
    ASSERT_EQ(::send(s, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    PQT_cpi_s_close(slot2);
    EXPECT_EQ(PQT_cpi_receive(h, buf, sizeof buf), -1) << c.name;
    int code = 0;
    const char* text = PQT_cpi_error(code);
    EXPECT_STREQ(text, c.client_text) << c.name;
    EXPECT_EQ(code, 3) << c.name;
    PQT_cpi_disconnect(h);
  }
}

// A client that sends many frames at once, more than the receive buffer of a
// slot takes: every frame is served whole and in order, the ones split
// between two reads and those after the buffer made room alike, and the bad
// header after them is still seen as bad.
TEST_F(Transport, ManyFramesAtOnceServedInOrder) {
  const int raw = loopback_connect(port_);
  ASSERT_GE(raw, 0);
  const int slot = accept_next();
  std::string bytes;
  constexpr int kFrames = 12000;
  for (int i = 0; i < kFrames; ++i) {
    const int n = i % 23;  // lengths 0 to 22: frames end at every offset of a read
    bytes += static_cast<char>(PQT_MAGIC);
    bytes += static_cast<char>(n);
    bytes += '\0';
    // Byte k of frame i is i + k modulo 256, so a frame that is shifted or served out of turn
    // shows in its contents as well as in its length.
    for (int k = 0; k < n; ++k) bytes += static_cast<char>(i + k);
  }
  // A header with 29 in place of the magic 30 and length 0, placed right after the last good
  // frame.
  bytes += std::string("\x1d\x00\x00", 3);
  // The stream has 36000 bytes of headers, 131949 of payload and the 3 of the bad header, 167952
  // in all, against the 131072 required here.
  ASSERT_GT(bytes.size(), 2u * 64 * 1024);
  // Sending runs on its own thread because a blocking send of this much could stall with nobody
  // reading. The lambda holds raw and bytes by reference, so both must outlive the thread.
  std::thread sender([&] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(raw, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  });
  PqtEvent ev;
  char buf[PQT_MAX_PAYLOAD];
  int len = 0;
  int i = 0;
  for (; i < kFrames; ++i) {
    ASSERT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_MESSAGE) << "frame " << i << ": " << last_text();
    ASSERT_EQ(len, i % 23) << "frame " << i;
    for (int k = 0; k < len; ++k) ASSERT_EQ(buf[k], static_cast<char>(i + k)) << "frame " << i << " byte " << k;
  }
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_ERROR);
  EXPECT_EQ(last_text(), "Bad magic number in message");
  EXPECT_EQ(ev.slot, slot);
  // Joined before raw is closed, as the thread may use the descriptor until it ends.
  sender.join();
  ::close(raw);
  PQT_cpi_s_close(slot);
}

TEST_F(Transport, ConnectionLostAndReceiveErrors) {
  int h = -1;
  const int slot = connect_pair(h);
  ASSERT_EQ(PQT_cpi_s_close(slot), 0);
  char in[64];
  EXPECT_EQ(PQT_cpi_receive(h, in, sizeof in), -1);
  int code = 0;
  EXPECT_STREQ(PQT_cpi_error(code), "Connection lost");
  EXPECT_EQ(code, 3);
  // Sends to a peer that has gone fail as send errors; the process lives on
  // (no SIGPIPE).
  char payload[PQT_OVERHEAD] = {};
  int r = 0;
  // The first send after the peer has closed usually succeeds, because the kernel merely queues
  // the bytes. Only once the peer's reset has arrived does a send fail, hence the repeated
  // attempts.
  for (int i = 0; i < 50 && r == 0; ++i) r = PQT_cpi_send(h, payload, sizeof payload);
  EXPECT_EQ(r, -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Send error");
  EXPECT_EQ(code, 10);
}

TEST_F(Transport, ClientHandleErrors) {
  char buf[PQT_OVERHEAD] = {};
  int code = 0;
  // Handle 2 is in range but not open, -1 below is out of range. Both give code 4.
  EXPECT_EQ(PQT_cpi_send(2, buf, sizeof buf), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Bad Handle");
  EXPECT_EQ(code, 4);
  EXPECT_EQ(PQT_cpi_receive(-1, buf, sizeof buf), -1);
  EXPECT_EQ(PQT_cpi_last_code(), 4);
  // The text is the same as for send and receive, but a failed disconnect reports code 10 and not
  // 4.
  EXPECT_EQ(PQT_cpi_disconnect(3), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Bad Handle");
  EXPECT_EQ(code, 10);

  // Four handles at most.
  for (int i = 0; i < PQT_CLIENT_HANDLES; ++i) {
    ASSERT_GE(PQT_cpi_connect("127.0.0.1", token_.c_str()), 0);
    // Each connection is accepted at once, so the next wait finds only the one that follows.
    accept_next();
  }
  EXPECT_EQ(PQT_cpi_connect("127.0.0.1", token_.c_str()), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Too many server connections");
  EXPECT_EQ(code, 1);
}

TEST_F(Transport, ConnectErrors) {
  int code = 0;
  EXPECT_EQ(PQT_cpi_connect("127.0.0.1", "no-such-service-here"), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Unknown service");
  EXPECT_EQ(code, 8);
  // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
  // network.
  EXPECT_EQ(PQT_cpi_connect("no-such-host.invalid", token_.c_str()), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Unknown host");
  EXPECT_EQ(code, 7);

  // A port nobody listens on: the text, then the socket error's text.
  PQT_cpi_s_close_all();
  EXPECT_EQ(PQT_cpi_connect("127.0.0.1", token_.c_str()), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Cannot connect to host");
  EXPECT_EQ(code, 7);
  EXPECT_STREQ(PQT_cpi_error(code), "Connection refused");
  EXPECT_EQ(PQT_cpi_error(code), nullptr);
}

TEST_F(Transport, ServerSlotErrors) {
  char buf[PQT_OVERHEAD] = {};
  std::string name;
  // 0 and 63 are the first and last slots, with nobody connected; -1 and 64 lie just outside. All
  // four are refused alike.
  for (const int slot : {-1, 0, 63, 64}) {
    EXPECT_EQ(PQT_cpi_s_accept(slot), -1);
    EXPECT_EQ(PQT_cpi_last_code(), 4);
    EXPECT_EQ(PQT_cpi_s_send(slot, buf, sizeof buf), -1);
    EXPECT_EQ(PQT_cpi_s_close(slot), -1);
    int code = 0;
    EXPECT_EQ(PQT_cpi_s_peer_name(slot, name), -1);
    EXPECT_STREQ(PQT_cpi_error(code), "Invalid client handle");
  }
  int code = 0;
  EXPECT_EQ(PQT_cpi_s_listen("no-such-service-here"), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Unknown service name");
  EXPECT_EQ(code, 8);
}

TEST_F(Transport, BindOfAPortInUseFails) {
  // A second listening socket of another program holds the port.
  std::uint16_t port = 0;
  const int other = shar_test::bound_socket(port);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::listen(other, 1), 0);
  const std::string token = plt_port_token(port);
  int code = 0;
  EXPECT_EQ(PQT_cpi_s_listen(token.c_str()), -1);
  EXPECT_STREQ(PQT_cpi_error(code), "Cannot bind to socket");
  EXPECT_EQ(code, 11);
  // The second text belongs to the socket error: EADDRINUSE maps to 10048, whose text this is.
  EXPECT_STREQ(PQT_cpi_error(code), "Address already in use in call to Winsock.");
  ::close(other);
}

TEST_F(Transport, SixtyFifthConnectionIsClosedAndTheOthersServed) {
  // The descriptors are kept open to the end, since a closed one would produce events of its own
  // among those the test waits for.
  std::vector<int> raws;
  for (int i = 0; i < PQT_SERVER_SLOTS; ++i) {
    const int r = loopback_connect(port_);
    ASSERT_GE(r, 0);
    raws.push_back(r);
    accept_next();
  }
  const int extra = loopback_connect(port_);
  ASSERT_GE(extra, 0);
  PqtEvent ev;
  char buf[PQT_MAX_PAYLOAD];
  int len = 0;
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_ERROR);
  int code = 0;
  EXPECT_STREQ(PQT_cpi_error(code), "Too many connections active");
  EXPECT_EQ(code, 1);
  // The refused connection never got a slot, so the event carries -1 and there is nothing for the
  // server to close.
  EXPECT_EQ(ev.slot, -1);
  char c;
  EXPECT_EQ(::recv(extra, &c, 1, 0), 0);  // closed at once
  ::close(extra);

  // The others are still served.
  const unsigned char frame[3 + PQT_OVERHEAD] = {30, PQT_OVERHEAD, 0};
  // Slots were given out from 0 upwards, so the 41st connection sits in slot 40. The frame is a
  // header announcing PQT_OVERHEAD bytes, followed by that many zeros from the initialiser.
  ASSERT_EQ(::send(raws[40], frame, sizeof frame, 0), static_cast<ssize_t>(sizeof frame));
  EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_MESSAGE);
  EXPECT_EQ(ev.slot, 40);
  for (const int r : raws) ::close(r);
}

TEST(ServerLookup, EnvironmentItemsAreCopiedWhenFound) {
  // The services database of a test machine has no "kvplot".
  std::string token = "keep";
  EXPECT_EQ(plt_get_server(token), -1);
  EXPECT_EQ(token, "keep");

  ::setenv("KORD_PLOT_NODE", "40969@127.0.0.1", 1);
  ::setenv("KORD_PLOTQ_DIR", "/var/q", 1);
  ::unsetenv("KORD_PLOT_DIR");
  // Each variable starts with a marker. Only the node and the queue directory are set in the
  // environment, so those two are overwritten while the others keep their values; a caller can
  // therefore fill in defaults beforehand.
  std::string node = "n", qdir = "q", pdir = "p";
  EXPECT_EQ(plt_get_env(node, token, qdir, pdir), -2);
  EXPECT_EQ(node, "40969@127.0.0.1");
  EXPECT_EQ(token, "keep");
  EXPECT_EQ(qdir, "/var/q");
  EXPECT_EQ(pdir, "p");
  ::unsetenv("KORD_PLOT_NODE");
  ::unsetenv("KORD_PLOTQ_DIR");
}

TEST(SocketErrors, ErrnoValuesMapToSocketErrorTexts) {
  struct Case {
    int err;
    int number;
    const char* text;
  };
  for (const Case& c : {Case{EINTR, 10004, "Winsock call interrupted."},
                        Case{EWOULDBLOCK, 10035, "Winsock call would block."},
                        Case{ECONNRESET, 10054, "Connection was reset in call to Winsock."},
                        Case{ECONNREFUSED, 10061, "Connection refused"},
                        Case{ETIMEDOUT, 10060, "Timed out in call to Winsock."},
                        Case{EADDRINUSE, 10048, "Address already in use in call to Winsock."},
                        Case{EAFNOSUPPORT, 10046, "Address family not supported this protocol in Winsock."}}) {
    // Checked in two steps, as the transport needs both: errno to the Winsock number, then the
    // number to its text.
    EXPECT_EQ(tc_map_errno(c.err), c.number);
    EXPECT_STREQ(Tcl_wsa_strerror(c.number), c.text);
  }
  EXPECT_STREQ(Tcl_wsa_strerror(11001), "Host not found.");
  // A number without a text of its own: the C library's text.
  EXPECT_EQ(tc_map_errno(ENOENT), ENOENT);
  EXPECT_STREQ(Tcl_wsa_strerror(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(tc_vendor(), 5);
}

TEST(ErrorState, TextFirstThenSocketErrorThenNothing) {
  // The return value is the socket error, while the code 7 is kept for PQT_cpi_error to give out
  // with the text.
  EXPECT_EQ(PQT_cpi_set_err(7, 10061, "Cannot connect to host"), 10061);
  int code = 0;
  EXPECT_STREQ(PQT_cpi_error(code), "Cannot connect to host");
  EXPECT_EQ(code, 7);
  EXPECT_STREQ(PQT_cpi_error(code), "Connection refused");
  EXPECT_EQ(PQT_cpi_error(code), nullptr);
  // A call that finds nothing pending returns null and leaves 7 in code, so only the returned
  // pointer tells whether there was an error.
  EXPECT_EQ(code, 7);
}

}  // namespace
