// Peer identity of daemon connections: SO_PEERCRED for the local socket and
// an exact sock_diag lookup of the caller's socket for TCP.
#include "shar/pqt_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// How long the kernel may take to answer a lookup.
constexpr int kDiagTimeoutMs = 1000;

}  // namespace

int pqt_peer_of_local(int sock, PqtPeer& peer) {
  peer = PqtPeer{};
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  peer.kind = PqtPeerKind::Local;
  peer.uid = cred.uid;
  peer.pid = cred.pid;
  return 0;
}

int pqt_peer_of_tcp(const sockaddr_in& local, const sockaddr_in& remote, PqtPeer& peer) {
  peer = PqtPeer{};
  peer.address = ntohl(remote.sin_addr.s_addr);
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  FdCloser closer{nl};
  timeval tv{};
  tv.tv_usec = kDiagTimeoutMs * 1000;
  (void)::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = 1;
  msg.request.sdiag_family = AF_INET;
  msg.request.sdiag_protocol = IPPROTO_TCP;
  msg.request.idiag_states = ~0u;
  // The caller's socket: its own end is the connection's remote end.
  msg.request.id.idiag_sport = remote.sin_port;
  msg.request.id.idiag_dport = local.sin_port;
  msg.request.id.idiag_src[0] = remote.sin_addr.s_addr;
  msg.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  msg.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg))
    return -1;

  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(nl, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  int length = static_cast<int>(n);
  for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, length);
       h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return -1;
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // No socket with that address pair in this host's table: the caller
      // is elsewhere.
      if (err->error == -ENOENT) {
        peer.kind = PqtPeerKind::Remote;
        return 1;
      }
      return -1;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (d->id.idiag_sport != remote.sin_port || d->id.idiag_dport != local.sin_port ||
        d->id.idiag_src[0] != remote.sin_addr.s_addr || d->id.idiag_dst[0] != local.sin_addr.s_addr)
      continue;
    peer.kind = PqtPeerKind::Local;
    peer.uid = d->idiag_uid;
    peer.inode = d->idiag_inode;
    return 0;
  }
  return -1;
}
