// Who a daemon connection comes from: the local socket's peer credentials,
// the owner of a loopback TCP caller's socket, and callers the kernel does
// not know; with a caller of another user when the test runs as root.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

#include "shar/plt_get_env.h"
#include "shar/pqt_cpi_c.h"
#include "shar/pqt_cpi_s.h"
#include "shar/pqt_frame.h"
#include "shar/pqt_peer.h"
#include "syss/os_ident.h"
#include "tests/as_user.h"
#include "tests/shar/shar_test_util.h"
#include "tests/test_util.h"

namespace {

using kord_test_util::can_run_as_nobody;
using kord_test_util::OtherUser;
using kord_test_util::run_as_nobody;
using kord_test_util::TempDir;

// Blocks until the peer closes the connection (the test is done with it).
int hold_until_closed(int sock) {
  // What arrives is thrown away. The end of the stream and an error both end the loop, so this
  // returns 0 even for a socket of -1.
  char c;
  while (::recv(sock, &c, 1, 0) > 0) {
  }
  return 0;
}

class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The address is set before the listen call that uses it, so the test daemon is reachable from
    // this host only.
    PQT_cpi_s_set_bind_address(INADDR_LOOPBACK);
    ASSERT_EQ(PQT_cpi_s_listen("0"), 0) << shar_test::transport_text();
    token_ = PQT_cpi_s_port_token();
    ASSERT_EQ(plt_token_port(token_.c_str(), port_), 0);
    socket_path_ = dir_.file("plot.sock");
    // This only names the path. No socket exists there until a test calls PQT_cpi_s_listen_local,
    // so the other tests get plain TCP.
    setenv("KORD_PLOT_SOCKET", socket_path_.c_str(), 1);
  }
  void TearDown() override {
    for (int h = 0; h < PQT_CLIENT_HANDLES; ++h)
      if (PQT_cpi_socket(h) >= 0) (void)PQT_cpi_disconnect(h);
    PQT_cpi_s_close_all();
    unsetenv("KORD_PLOT_SOCKET");
  }

  // Waits for the next connection and accepts it; returns its slot.
  int accept_next() {
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning int cannot do.
    PqtEvent ev;
    int len = 0;
    char buf[64];
    EXPECT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_NEW) << shar_test::transport_text();
    EXPECT_EQ(PQT_cpi_s_accept(ev.slot), 0) << shar_test::transport_text();
    return ev.slot;
  }

  TempDir dir_{"kordpeer."};
  std::string token_;
  std::uint16_t port_ = 0;
  std::string socket_path_;
};

TEST_F(Peer, LoopbackTcpCallerIsItsSocketsOwner) {
  // A plain socket that bypasses the client module, so the connection is TCP whatever
  // KORD_PLOT_SOCKET says.
  const int client = shar_test::loopback_connect(port_);
  ASSERT_GE(client, 0);
  const int slot = accept_next();
  PqtPeer peer;
  ASSERT_EQ(PQT_cpi_s_peer(slot, peer), 0);
  EXPECT_EQ(peer.kind, PqtPeerKind::Local);
  EXPECT_EQ(peer.uid, geteuid());
  EXPECT_EQ(peer.address, INADDR_LOOPBACK);
  // The kind tells where the caller runs, this function which way it came: a TCP caller on the
  // same host is Local without using the local socket.
  EXPECT_FALSE(PQT_cpi_s_is_local(slot));
  struct stat st{};
  ASSERT_EQ(fstat(client, &st), 0);
  // The inode ties the daemon's finding to this very socket. Caller and daemon share one process
  // here, so that process must hold it.
  EXPECT_EQ(peer.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(OS_process_holds_socket(getpid(), peer.inode), 1);
  EXPECT_EQ(OS_process_holds_socket(getpid(), peer.inode + 100000), 0);
  ::close(client);
}

TEST_F(Peer, LocalSocketCallerByItsCredentials) {
  ASSERT_EQ(PQT_cpi_s_listen_local(socket_path_), 0) << shar_test::transport_text();
  struct stat st{};
  ASSERT_EQ(lstat(socket_path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Each user may connect; who is calling is told by the credentials, not by the file's mode.
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // A loopback host goes through the local socket.
  const int h = PQT_cpi_connect("127.0.0.1", token_.c_str());
  ASSERT_GE(h, 0) << shar_test::transport_text();
  const int slot = accept_next();
  EXPECT_TRUE(PQT_cpi_s_is_local(slot));
  PqtPeer peer;
  ASSERT_EQ(PQT_cpi_s_peer(slot, peer), 0);
  EXPECT_EQ(peer.kind, PqtPeerKind::Local);
  EXPECT_EQ(peer.uid, geteuid());
  EXPECT_EQ(peer.pid, getpid());
  std::uint32_t address = 0;
  ASSERT_EQ(PQT_cpi_s_peer_address(slot, address), 0);
  // A local socket has no IP address, so the loopback address is reported in its place.
  EXPECT_EQ(address, INADDR_LOOPBACK);

  // Frames travel as over TCP.
  char payload[PQT_OVERHEAD] = {};
  payload[0] = 57;
  // Sender and receiver run in one thread; this works because the small frame waits in the
  // socket's buffer until the daemon side reads it.
  ASSERT_EQ(PQT_cpi_send(h, payload, sizeof payload), 0);
  PqtEvent ev;
  char buf[PQT_MAX_PAYLOAD];
  int len = 0;
  ASSERT_EQ(PQT_cpi_s_wait(ev, 5, buf, sizeof buf, len), PQT_WAIT_MESSAGE);
  EXPECT_EQ(ev.slot, slot);
  EXPECT_EQ(len, PQT_OVERHEAD);

  PQT_cpi_s_close_all();
  EXPECT_NE(access(socket_path_.c_str(), F_OK), 0) << "the socket file is removed at close";
}

TEST_F(Peer, WithoutALocalSocketTheClientUsesTcp) {
  const int h = PQT_cpi_connect("127.0.0.1", token_.c_str());
  ASSERT_GE(h, 0);
  const int slot = accept_next();
  EXPECT_FALSE(PQT_cpi_s_is_local(slot));
  PqtPeer peer;
  ASSERT_EQ(PQT_cpi_s_peer(slot, peer), 0);
  EXPECT_EQ(peer.kind, PqtPeerKind::Local);
  EXPECT_EQ(peer.uid, geteuid());
}

TEST_F(Peer, CallerTheKernelDoesNotKnowIsRemote) {
  // No socket of this host has this address pair.
  sockaddr_in own{}, remote{};
  own.sin_family = remote.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  own.sin_port = htons(port_);
  // This address belongs to a range reserved for documentation, so no real host should have it.
  remote.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7
  remote.sin_port = htons(40000);
  PqtPeer peer;
  // An unknown caller gives 1, not 0, and the uid becomes -1, which no real user has.
  EXPECT_EQ(pqt_peer_of_tcp(own, remote, peer), 1);
  EXPECT_EQ(peer.kind, PqtPeerKind::Remote);
  EXPECT_EQ(peer.uid, static_cast<uid_t>(-1));
  EXPECT_EQ(peer.address, 0xC0000207u);
}

// ---- Errors ----------------------------------------------------------------

TEST_F(Peer, LocalListenKeepsAFileInTheWay) {
  // An ordinary file at the socket's path must survive with its contents; the listen call has to
  // fail rather than replace it.
  kord_test_util::write_file(socket_path_, "not a socket");
  EXPECT_EQ(PQT_cpi_s_listen_local(socket_path_), -1);
  EXPECT_EQ(kord_test_util::read_file(socket_path_), "not a socket");
  EXPECT_EQ(PQT_cpi_s_listen_local(dir_.file("missing/plot.sock")), -1);
  EXPECT_EQ(PQT_cpi_s_listen_local(""), -1);
}

// ---- Another user -----------------------------------------------------------

TEST_F(Peer, CallerOfAnotherUserOverBothWays) {
  OtherUser nobody;
  if (!can_run_as_nobody(&nobody)) GTEST_SKIP() << "needs root to run a caller as nobody";
  // The other user needs search permission on the directory to reach the socket inside; 0711
  // grants that without letting him list it.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(PQT_cpi_s_listen_local(socket_path_), 0);

  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local socket" : "loopback TCP");
    const std::uint16_t port = port_;
    const std::string token = token_;
    // The caller runs beside the test, because it must keep its socket open while the daemon side
    // accepts it and looks up its owner.
    auto child = std::async(std::launch::async, [&] {
      return run_as_nobody([&] {
        if (!local) return hold_until_closed(shar_test::loopback_connect(port));
        const int h = PQT_cpi_connect("localhost", token.c_str());
        // A failed connect returns 1, which the check of child.get() at the end of the round
        // reports.
        return h < 0 ? 1 : hold_until_closed(PQT_cpi_socket(h));
      });
    });
    const int slot = accept_next();
    PqtPeer peer;
    ASSERT_EQ(PQT_cpi_s_peer(slot, peer), 0);
    EXPECT_EQ(PQT_cpi_s_is_local(slot), local);
    EXPECT_EQ(peer.kind, PqtPeerKind::Local);
    EXPECT_EQ(peer.uid, nobody.uid);
    if (local) {
      EXPECT_GT(peer.pid, 0);
      EXPECT_NE(peer.pid, getpid());
    }
    // The close must come before child.get(): it ends the child's recv, and without it both sides
    // would wait for each other.
    EXPECT_EQ(PQT_cpi_s_close(slot), 0);
    EXPECT_EQ(child.get(), 0);
  }
}

}  // namespace
