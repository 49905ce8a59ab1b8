// Server transport of the queue daemon: the listening socket, 64 connection
// slots and the wait that reports messages, new and closed connections.
#include "shar/pqt_cpi_s.h"

#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "shar/plt_get_env.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_cpi_transport.h"
#include "shar/pqt_frame.h"
#include "shar/pqt_frame_io.h"
#include "shar/pqt_peer.h"
#include "shar/tcif.h"

namespace {

enum class SlotState { Free, Reserved, InUse };

// One connection slot.
struct PqtSlot {
  SlotState state = SlotState::Free;  // free at start
  bool local = false;                 // reserved for or accepted from the local socket
  int sock = -1;                      // accepted socket; -1 when none
  sockaddr_in peer{};                 // TCP peer address; zero at start and for local peers
  PqtPeer identity;                   // who the peer is, fixed at accept; unknown at start
};

// Server transport state of the daemon.
struct PqtServerState {
  int listen_sock = -1;                    // listening socket; -1 when not listening
  int local_sock = -1;                     // listening local socket; -1 when none
  std::string local_path;                  // its path, removed at close; empty when none
  std::uint32_t bind_address = 0;          // address to bind, host order; INADDR_ANY at start
  PqtSlot slots[PQT_SERVER_SLOTS];         // connection slots; all free at start
};
PqtServerState pqt_server;

// A client that sends part of a frame and stalls must not hold the daemon's
// single loop for ever: reads and writes of a frame give up after this.
constexpr int kFrameTimeoutSeconds = 30;
// Connections a listener keeps pending.
constexpr int kBacklog = 5;

bool slot_in_use(int slot) {
  return slot >= 0 && slot < PQT_SERVER_SLOTS && pqt_server.slots[slot].state == SlotState::InUse;
}

void set_frame_timeouts(int sock) {
  timeval tv{};
  tv.tv_sec = kFrameTimeoutSeconds;
  tc_setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  tc_setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Accepts a pending connection and closes it at once (no slot for it).
void refuse_pending(int listener) {
  const int s = tc_accept(listener, nullptr, nullptr);
  if (s >= 0) tc_close(s);
}

// Reserves the first free slot for a connection pending on a listener.
// Returns the slot, or -1 when all are in use.
int reserve_slot(bool local) {
  for (int i = 0; i < PQT_SERVER_SLOTS; ++i)
    if (pqt_server.slots[i].state == SlotState::Free) {
      pqt_server.slots[i].state = SlotState::Reserved;
      pqt_server.slots[i].local = local;
      return i;
    }
  return -1;
}

// Who the peer of a just accepted slot is.
void identify(PqtSlot& s) {
  if (s.local) {
    (void)pqt_peer_of_local(s.sock, s.identity);
    return;
  }
  sockaddr_in own{};
  unsigned len = sizeof own;
  if (tc_getsockname(s.sock, reinterpret_cast<sockaddr*>(&own), &len) != 0 ||
      pqt_peer_of_tcp(own, s.peer, s.identity) < 0) {
    s.identity = PqtPeer{};
    s.identity.address = tc_ntohl(s.peer.sin_addr.s_addr);
  }
}

void close_local_listener() {
  if (pqt_server.local_sock >= 0) {
    tc_close(pqt_server.local_sock);
    pqt_server.local_sock = -1;
  }
  if (!pqt_server.local_path.empty()) {
    (void)::unlink(pqt_server.local_path.c_str());
    pqt_server.local_path.clear();
  }
}

}  // namespace

void PQT_cpi_s_set_bind_address(std::uint32_t address) { pqt_server.bind_address = address; }

int PQT_cpi_s_listen(const char* port_token) {
  if (pqt_server.listen_sock >= 0) {
    tc_close(pqt_server.listen_sock);
    pqt_server.listen_sock = -1;
  }
  std::uint16_t port = 0;
  if (port_token && *port_token >= '0' && *port_token <= '9') {
    if (plt_token_port(port_token, port) != 0) {
      PQT_cpi_set_err(PQT_ERR_SERVICE, 0, "Unknown service name");
      return -1;
    }
  } else {
    std::uint16_t field = 0;
    if (PQT_cpi_getservbyname(port_token, "tcp", field) != 0) {
      PQT_cpi_set_err(PQT_ERR_SERVICE, tc_errno(), "Unknown service name");
      return -1;
    }
    port = tc_ntohs(field);
  }
  const int sock = tc_socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), "Cannot create socket");
    return -1;
  }
  // A restarted daemon must bind at once even while old connections of its
  // port linger in TIME_WAIT.
  const int on = 1;
  tc_setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = tc_htonl(pqt_server.bind_address);
  sa.sin_port = tc_htons(port);
  if (tc_bind(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = tc_errno();
    tc_close(sock);
    PQT_cpi_set_err(PQT_ERR_BIND, err, "Cannot bind to socket");
    return -1;
  }
  if (tc_listen(sock, kBacklog) != 0) {
    const int err = tc_errno();
    tc_close(sock);
    PQT_cpi_set_err(PQT_ERR_IO, err, "Cannot listen to socket");
    return -1;
  }
  pqt_server.listen_sock = sock;
  return 0;
}

int PQT_cpi_s_listen_local(const std::string& path) {
  close_local_listener();
  sockaddr_un sa{};
  if (path.empty() || path.size() >= sizeof sa.sun_path) {
    PQT_cpi_set_err(PQT_ERR_BIND, 0, "Cannot bind to socket");
    return -1;
  }
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int sock = tc_socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) {
    PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), "Cannot create socket");
    return -1;
  }
  // A socket left by an earlier run of this daemon (which owns the port by
  // now) is replaced; any other file is not.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) (void)::unlink(path.c_str());
  if (tc_bind(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = tc_errno();
    tc_close(sock);
    PQT_cpi_set_err(PQT_ERR_BIND, err, "Cannot bind to socket");
    return -1;
  }
  // Every local user may connect: the peer credentials say who it is.
  if (::chmod(path.c_str(), 0666) != 0 || tc_listen(sock, kBacklog) != 0) {
    const int err = tc_errno();
    tc_close(sock);
    (void)::unlink(path.c_str());
    PQT_cpi_set_err(PQT_ERR_IO, err, "Cannot listen to socket");
    return -1;
  }
  pqt_server.local_sock = sock;
  pqt_server.local_path = path;
  return 0;
}

int PQT_cpi_s_wait(PqtEvent& event, int timeout_seconds, char* buffer, int capacity, int& length) {
  event.slot = -1;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : 0);
  for (;;) {
    // Entries: the TCP listener, the local listener, then the slots in use.
    pollfd fds[PQT_SERVER_SLOTS + 2];
    int slot_of[PQT_SERVER_SLOTS + 2];
    constexpr int kTcpListener = -1, kLocalListener = -2;
    unsigned long count = 0;
    if (pqt_server.listen_sock >= 0) {
      fds[count] = {pqt_server.listen_sock, POLLIN, 0};
      slot_of[count++] = kTcpListener;
    }
    if (pqt_server.local_sock >= 0) {
      fds[count] = {pqt_server.local_sock, POLLIN, 0};
      slot_of[count++] = kLocalListener;
    }
    for (int i = 0; i < PQT_SERVER_SLOTS; ++i)
      if (pqt_server.slots[i].state == SlotState::InUse) {
        fds[count] = {pqt_server.slots[i].sock, POLLIN, 0};
        slot_of[count++] = i;
      }
    int timeout_ms = -1;
    if (timeout_seconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int ready = tc_poll(fds, count, timeout_ms);
    if (ready < 0) {
      // A signal that interrupts the wait is not a failure of the wait.
      if (tc_errno() == 10004) continue;
      PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), "Select error");
      return PQT_WAIT_ERROR;
    }
    if (ready == 0) return PQT_WAIT_TIMEOUT;

    for (unsigned long k = 0; k < count && slot_of[k] < 0; ++k) {
      if (fds[k].revents & POLLIN) {
        event.slot = reserve_slot(slot_of[k] == kLocalListener);
        if (event.slot >= 0) return PQT_WAIT_NEW;
        // No slot: the connection is closed at once, so that it does not
        // stay pending and fail every later wait.
        refuse_pending(fds[k].fd);
        PQT_cpi_set_err(PQT_ERR_TOO_MANY, 0, "Too many connections active");
        return PQT_WAIT_ERROR;
      }
      // A listening socket that fails would make every later wait return at
      // once: report it rather than spin.
      if (fds[k].revents & (POLLERR | POLLNVAL)) {
        PQT_cpi_set_err(PQT_ERR_IO, 0, "Select error");
        return PQT_WAIT_ERROR;
      }
    }

    int slot = -1;
    for (unsigned long k = 0; k < count; ++k)
      if (slot_of[k] >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        slot = slot_of[k];
        break;
      }
    if (slot < 0) continue;

    event.slot = slot;
    const int sock = pqt_server.slots[slot].sock;
    unsigned char header[PQT_HEADER_SIZE];
    int err = 0;
    switch (pqt_recv_exact(sock, reinterpret_cast<char*>(header), sizeof header, err)) {
      case PqtRead::Ok:
        break;
      case PqtRead::Closed:
        return PQT_WAIT_CLOSED;
      case PqtRead::Failed:
        // A reset is the peer going away, like an orderly close.
        if (err == 10054) return PQT_WAIT_CLOSED;
        PQT_cpi_set_err(PQT_ERR_IO, err, "Receive error");
        return PQT_WAIT_ERROR;
    }
    if (header[0] != PQT_MAGIC) {
      PQT_cpi_set_err(PQT_ERR_IO, 0, "Bad magic number in message");
      return PQT_WAIT_ERROR;
    }
    const int n = header[1] | (header[2] << 8);
    length = n;
    if (n > capacity || (n > 0 && buffer == nullptr)) {
      PQT_cpi_set_err(PQT_ERR_TOO_LONG, 0, "Message too long");
      return PQT_WAIT_ERROR;
    }
    if (pqt_recv_exact(sock, buffer, static_cast<std::size_t>(n), err) != PqtRead::Ok) {
      PQT_cpi_set_err(PQT_ERR_IO, err, "Receive error");
      return PQT_WAIT_ERROR;
    }
    return PQT_WAIT_MESSAGE;
  }
}

int PQT_cpi_s_accept(int slot) {
  if (slot < 0 || slot >= PQT_SERVER_SLOTS || pqt_server.slots[slot].state != SlotState::Reserved) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  PqtSlot& s = pqt_server.slots[slot];
  unsigned len = sizeof s.peer;
  const int sock = s.local ? tc_accept(pqt_server.local_sock, nullptr, nullptr)
                           : tc_accept(pqt_server.listen_sock, reinterpret_cast<sockaddr*>(&s.peer), &len);
  if (sock < 0) {
    s = PqtSlot{};
    PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), "Error accepting connection");
    return -1;
  }
  set_frame_timeouts(sock);
  s.sock = sock;
  s.state = SlotState::InUse;
  identify(s);
  return 0;
}

int PQT_cpi_s_send(int slot, const char* payload, int length) {
  if (!slot_in_use(slot)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  return pqt_send_frame(pqt_server.slots[slot].sock, payload, length);
}

int PQT_cpi_s_close(int slot) {
  if (slot < 0 || slot >= PQT_SERVER_SLOTS || pqt_server.slots[slot].state == SlotState::Free) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  PqtSlot& s = pqt_server.slots[slot];
  const int r = s.sock >= 0 ? tc_close(s.sock) : 0;
  s = PqtSlot{};
  return r;
}

void PQT_cpi_s_close_all() {
  for (int i = 0; i < PQT_SERVER_SLOTS; ++i)
    if (pqt_server.slots[i].state != SlotState::Free) PQT_cpi_s_close(i);
  if (pqt_server.listen_sock >= 0) {
    tc_close(pqt_server.listen_sock);
    pqt_server.listen_sock = -1;
  }
  close_local_listener();
}

int PQT_cpi_s_peer_name(int slot, std::string& name) {
  if (!slot_in_use(slot)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  if (pqt_server.slots[slot].local) {
    name = "localhost";
    return 0;
  }
  const in_addr a = pqt_server.slots[slot].peer.sin_addr;
  if (tc_gethostbyaddr(a, name) != 0) name = tc_inet_ntoa(a);
  return 0;
}

int PQT_cpi_s_peer_address(int slot, std::uint32_t& address) {
  if (!slot_in_use(slot)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  // A local peer is on this host, as a loopback caller is.
  const PqtSlot& s = pqt_server.slots[slot];
  address = s.local ? INADDR_LOOPBACK : tc_ntohl(s.peer.sin_addr.s_addr);
  return 0;
}

int PQT_cpi_s_peer(int slot, PqtPeer& peer) {
  if (!slot_in_use(slot)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    peer = PqtPeer{};
    return -1;
  }
  peer = pqt_server.slots[slot].identity;
  return 0;
}

bool PQT_cpi_s_is_local(int slot) { return slot_in_use(slot) && pqt_server.slots[slot].local; }

std::string PQT_cpi_s_port_token() {
  if (pqt_server.listen_sock < 0) return {};
  sockaddr_in sa{};
  unsigned len = sizeof sa;
  if (tc_getsockname(pqt_server.listen_sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return plt_port_token(tc_ntohs(sa.sin_port));
}

int PQT_cpi_s_socket(int slot) {
  if (slot < 0 || slot >= PQT_SERVER_SLOTS) return -1;
  return pqt_server.slots[slot].sock;
}
