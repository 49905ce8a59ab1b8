// Who is at the other end of a daemon connection: the user of a local caller
// from the kernel (peer credentials of the local socket, the socket table for
// loopback TCP), or a remote peer whose user nobody can know.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct sockaddr_in;

enum class PqtPeerKind {
  Unknown,  // not (yet) known: no right beyond what anybody has
  Local,    // a process of this host; uid (and pid or socket inode) known
  Remote,   // another host (or a local socket the kernel no longer knows)
};

// Identity of a connection's peer, fixed when the connection is accepted.
struct PqtPeer {
  PqtPeerKind kind = PqtPeerKind::Unknown;  // start unknown
  uid_t uid = static_cast<uid_t>(-1);       // Local: the calling user; else -1
  pid_t pid = 0;                            // local socket: the connecting process; else 0
  std::uint64_t inode = 0;                  // loopback TCP: inode of the caller's socket; else 0
  std::uint32_t address = 0;                // TCP: peer IPv4 address, host order; local socket 0
};

// Peer of an accepted local (Unix-domain) socket from its credentials
// (SO_PEERCRED). Returns 0 with peer Local, or -1 (peer Unknown).
int pqt_peer_of_local(int sock, PqtPeer& peer);

// Peer of an accepted TCP connection: looks the caller's end of the
// connection up in the kernel's socket table (sock_diag over netlink, by the
// exact address and port pair) and, when it is there, takes the socket's
// owner. local is the daemon's end, remote the caller's. Returns 0 with peer
// Local (uid and inode set), 1 with peer Remote (no such socket on this host),
// or -1 when the table cannot be asked (peer Unknown).
int pqt_peer_of_tcp(const sockaddr_in& local, const sockaddr_in& remote, PqtPeer& peer);
