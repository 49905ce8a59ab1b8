// Server transport of the queue daemon: the listening socket, 64 connection
// slots and the wait that reports messages, new and closed connections.
#include "shar/pqt_cpi_s.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <netinet/tcp.h>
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

// One connection slot. Its socket never blocks: what arrives waits in the
// receive buffer until a whole frame is there, replies wait in the send
// queue until the socket takes them.
struct PqtSlot {
  SlotState state = SlotState::Free;  // free at start
  bool local = false;                 // reserved for or accepted from the local socket
  int sock = -1;                      // accepted socket; -1 when none
  sockaddr_in peer{};                 // TCP peer address; zero at start and for local peers
  PqtPeer identity;                   // who the peer is, fixed at accept; unknown at start
  std::string in;                     // received bytes; empty at start
  std::size_t served = 0;             // bytes at the start of in already served; 0
  std::string out;                    // frames not yet sent; empty at start
  std::size_t out_sent = 0;           // bytes of out already sent; 0
  std::chrono::steady_clock::time_point accepted{};    // when it was accepted
  std::chrono::steady_clock::time_point first_byte{};  // when the first byte of in arrived
  std::chrono::steady_clock::time_point last_read{};   // when bytes last arrived
  bool logged_on = false;             // the daemon said it has logged on; false
  bool peer_gone = false;             // the peer closed or reset; false
  bool closing = false;               // reported closed, waiting for PQT_cpi_s_close; false
};

// An event found while looking at the sockets, reported by a later wait.
struct PqtPending {
  int code;            // PQT_WAIT_NEW, PQT_WAIT_CLOSED or PQT_WAIT_ERROR
  int slot;            // its slot, -1 for none
  const char* reason;  // why the transport closes it, or the error text
  int error;           // error code of a PQT_WAIT_ERROR, else 0
};

// Server transport state of the daemon.
struct PqtServerState {
  int listen_sock = -1;                    // listening socket; -1 when not listening
  int local_sock = -1;                     // listening local socket; -1 when none
  std::string local_path;                  // its path, removed at close; empty when none
  std::uint32_t bind_address = 0;          // address to bind, host order; INADDR_ANY at start
  PqtSlot slots[PQT_SERVER_SLOTS];         // connection slots; all free at start
  PqtLimits limits;                        // per-connection limits; the defaults at start
  bool turns = false;                      // replies held until the end of a turn; off at start
  std::deque<PqtPending> pending;          // events to report first; empty at start
  std::deque<int> round;                   // slots still to serve in this round; empty
  int round_start = 0;                     // slot the next round starts looking at; 0
  bool round_served = false;               // this round served a frame; false
};
PqtServerState pqt_server;

// Connections a listener keeps pending: bursts of connects must not stall.
constexpr int kBacklog = 128;
// Bytes a slot's receive buffer takes before its socket is left unread (the
// client's further requests wait in the kernel until these are served).
constexpr std::size_t kReceiveCap = 64 * 1024;

// The received bytes of a slot not yet served. A served frame only moves the
// start on: taking each frame off the front of the buffer moved all the rest
// each time, quadratic in the frames a client sends at once.
std::string_view unserved(const PqtSlot& s) { return std::string_view(s.in).substr(s.served); }

bool slot_in_use(int slot) {
  return slot >= 0 && slot < PQT_SERVER_SLOTS && pqt_server.slots[slot].state == SlotState::InUse;
}

// An accepted socket never blocks the loop; small replies leave at once
// instead of waiting for the delayed acknowledgement of the last one.
void prepare_socket(int sock, bool local) {
  (void)tc_set_nonblocking(sock);
  if (!local) {
    const int on = 1;
    tc_setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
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

namespace {

using Clock = std::chrono::steady_clock;

// Moves what the slot's send queue holds into its socket, as much as the
// socket takes without waiting. False when the connection failed.
bool flush_slot(PqtSlot& s) {
  while (s.out_sent < s.out.size()) {
    const ssize_t n = tc_send(s.sock, s.out.data() + s.out_sent, s.out.size() - s.out_sent, MSG_DONTWAIT);
    if (n > 0) {
      s.out_sent += static_cast<std::size_t>(n);
      continue;
    }
    const int err = tc_errno();
    if (n < 0 && err == 10004) continue;              // interrupted
    if (n < 0 && err == 10035) return true;           // would block: the rest leaves later
    return false;
  }
  s.out.clear();
  s.out_sent = 0;
  return true;
}

// Schedules the slot's closing with a reason: it is reported as closed by
// the next wait, and nothing more is read from it or sent to it.
void condemn(PqtSlot& s, int slot, const char* reason) {
  if (s.closing) return;
  s.closing = true;
  s.out.clear();
  s.out_sent = 0;
  pqt_server.pending.push_back(PqtPending{PQT_WAIT_CLOSED, slot, reason, 0});
}

// Reads what the socket holds (up to the buffer's cap) into the slot's
// receive buffer. An orderly close or a reset marks the peer gone.
void fill_slot(PqtSlot& s, int slot, Clock::time_point now) {
  char chunk[8192];
  while (unserved(s).size() < kReceiveCap) {
    const ssize_t n = tc_recv(s.sock, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (unserved(s).empty()) s.first_byte = now;
      // The served bytes go once they are half of the buffer: each byte is
      // moved a bounded number of times.
      if (s.served > 0 && s.served >= s.in.size() / 2) {
        s.in.erase(0, s.served);
        s.served = 0;
      }
      s.in.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    const int err = tc_errno();
    if (n < 0 && err == 10004) continue;
    if (n < 0 && err == 10035) return;
    // 0: the peer closed; a reset or another error ends the connection too.
    s.peer_gone = true;
    (void)slot;
    return;
  }
}

// Whether the receive buffer starts with a whole frame (or a bad header,
// which is reported as soon as it is seen).
bool frame_ready(const PqtSlot& s) {
  const std::string_view in = unserved(s);
  if (in.size() < static_cast<std::size_t>(PQT_HEADER_SIZE)) return false;
  if (static_cast<unsigned char>(in[0]) != PQT_MAGIC) return true;
  const std::size_t n = static_cast<unsigned char>(in[1]) | (static_cast<unsigned char>(in[2]) << 8);
  if (n > static_cast<std::size_t>(PQT_MAX_PAYLOAD)) return true;
  return in.size() >= PQT_HEADER_SIZE + n;
}

// Takes the first frame of the slot's buffer into buffer. Returns
// PQT_WAIT_MESSAGE, or PQT_WAIT_ERROR for a bad header (the error state set).
int take_frame(PqtSlot& s, Clock::time_point arrived, char* buffer, int capacity, int& length) {
  const std::string_view in = unserved(s);
  if (static_cast<unsigned char>(in[0]) != PQT_MAGIC) {
    PQT_cpi_set_err(PQT_ERR_IO, 0, "Bad magic number in message");
    return PQT_WAIT_ERROR;
  }
  const int n = static_cast<unsigned char>(in[1]) | (static_cast<unsigned char>(in[2]) << 8);
  length = n;
  if (n > capacity || (n > 0 && buffer == nullptr)) {
    PQT_cpi_set_err(PQT_ERR_TOO_LONG, 0, "Message too long");
    return PQT_WAIT_ERROR;
  }
  if (n > 0) std::memcpy(buffer, in.data() + PQT_HEADER_SIZE, static_cast<std::size_t>(n));
  s.served += PQT_HEADER_SIZE + static_cast<std::size_t>(n);
  if (s.served == s.in.size()) {
    s.in.clear();
    s.served = 0;
  }
  // What is left is the start of the next frame; its clock starts with the
  // read that brought it.
  if (!unserved(s).empty()) s.first_byte = arrived;
  return PQT_WAIT_MESSAGE;
}

// Closes connections whose limits ran out. Returns the nearest moment a
// limit may run out next, or Clock::time_point::max() when none can.
Clock::time_point check_limits(Clock::time_point now) {
  auto next = Clock::time_point::max();
  const PqtLimits& lim = pqt_server.limits;
  for (int i = 0; i < PQT_SERVER_SLOTS; ++i) {
    PqtSlot& s = pqt_server.slots[i];
    if (s.state != SlotState::InUse || s.closing) continue;
    if (!unserved(s).empty() && !frame_ready(s) && lim.frame_seconds > 0) {
      const auto due = s.first_byte + std::chrono::seconds(lim.frame_seconds);
      if (now >= due) {
        condemn(s, i, "frame not complete within the frame time-out");
        continue;
      }
      next = std::min(next, due);
    }
    if (!s.logged_on && lim.logon_seconds > 0) {
      const auto due = s.accepted + std::chrono::seconds(lim.logon_seconds);
      if (now >= due) {
        condemn(s, i, "no log-on within the log-on time-out");
        continue;
      }
      next = std::min(next, due);
    }
  }
  return next;
}

// The next round: the slots with a whole frame, starting after the one the
// last round started with, so that no slot is always first.
void build_round() {
  pqt_server.round.clear();
  const int start = pqt_server.round_start;
  for (int k = 0; k < PQT_SERVER_SLOTS; ++k) {
    const int i = (start + k) % PQT_SERVER_SLOTS;
    const PqtSlot& s = pqt_server.slots[i];
    if (s.state == SlotState::InUse && !s.closing && frame_ready(s)) pqt_server.round.push_back(i);
  }
  pqt_server.round_start = (start + 1) % PQT_SERVER_SLOTS;
}

}  // namespace

void PQT_cpi_s_set_limits(const PqtLimits& limits) { pqt_server.limits = limits; }

const PqtLimits& PQT_cpi_s_limits() { return pqt_server.limits; }

void PQT_cpi_s_logged_on(int slot) {
  if (slot_in_use(slot)) pqt_server.slots[slot].logged_on = true;
}

void PQT_cpi_s_flush() {
  for (int i = 0; i < PQT_SERVER_SLOTS; ++i) {
    PqtSlot& s = pqt_server.slots[i];
    if (s.state != SlotState::InUse || s.closing || s.out.empty()) continue;
    if (!flush_slot(s)) s.peer_gone = true;
  }
}

int PQT_cpi_s_wait(PqtEvent& event, int timeout_seconds, char* buffer, int capacity, int& length) {
  event = PqtEvent{};
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : 0);
  for (;;) {
    // Events found by the last look at the sockets come first.
    if (!pqt_server.pending.empty()) {
      const PqtPending p = pqt_server.pending.front();
      pqt_server.pending.pop_front();
      event.slot = p.slot;
      event.reason = p.reason;
      if (p.code == PQT_WAIT_ERROR && p.error != 0) {
        PQT_cpi_set_err(p.error, 0, p.reason);
        event.reason = nullptr;
      }
      return p.code;
    }
    // Then one frame of each slot of the round, in turn.
    while (!pqt_server.round.empty()) {
      const int i = pqt_server.round.front();
      pqt_server.round.pop_front();
      PqtSlot& s = pqt_server.slots[i];
      if (s.state != SlotState::InUse || s.closing || !frame_ready(s)) continue;
      event.slot = i;
      pqt_server.round_served = true;
      // A bad header stays where it is: the connection cannot be
      // resynchronised, and its owner closes it.
      return take_frame(s, s.last_read, buffer, capacity, length);
    }
    if (pqt_server.round_served && pqt_server.turns) {
      // Every slot of the round had its turn: the caller finishes the turn
      // (its replies leave with the next wait).
      pqt_server.round_served = false;
      return PQT_WAIT_TURN_END;
    }

    // A new round: replies leave, then a look at every socket.
    PQT_cpi_s_flush();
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
    bool buffered = false;
    for (int i = 0; i < PQT_SERVER_SLOTS; ++i) {
      PqtSlot& s = pqt_server.slots[i];
      if (s.state != SlotState::InUse || s.closing) continue;
      buffered = buffered || frame_ready(s) || s.peer_gone;
      short want = 0;
      if (unserved(s).size() < kReceiveCap && !s.peer_gone) want |= POLLIN;
      if (!s.out.empty()) want |= POLLOUT;
      fds[count] = {s.sock, want, 0};
      slot_of[count++] = i;
    }
    auto now = Clock::now();
    const auto limit_due = check_limits(now);
    if (!pqt_server.pending.empty()) continue;
    int timeout_ms = -1;
    auto until = timeout_seconds > 0 ? deadline : Clock::time_point::max();
    until = std::min(until, limit_due);
    if (buffered) {
      timeout_ms = 0;
    } else if (until != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      timeout_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    const int ready = tc_poll(fds, count, timeout_ms);
    if (ready < 0) {
      // A signal that interrupts the wait is not a failure of the wait.
      if (tc_errno() == 10004) continue;
      PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), "Select error");
      return PQT_WAIT_ERROR;
    }
    now = Clock::now();
    for (unsigned long k = 0; k < count; ++k) {
      const short rev = fds[k].revents;
      if (slot_of[k] < 0) {
        if (rev & POLLIN) {
          const int slot = reserve_slot(slot_of[k] == kLocalListener);
          if (slot >= 0) {
            pqt_server.pending.push_back(PqtPending{PQT_WAIT_NEW, slot, nullptr, 0});
          } else {
            // No slot: the connection is closed at once, so that it does not
            // stay pending and fail every later wait.
            refuse_pending(fds[k].fd);
            pqt_server.pending.push_back(
                PqtPending{PQT_WAIT_ERROR, -1, "Too many connections active", PQT_ERR_TOO_MANY});
          }
        } else if (rev & (POLLERR | POLLNVAL)) {
          // A listening socket that fails would make every later wait return
          // at once: report it rather than spin.
          PQT_cpi_set_err(PQT_ERR_IO, 0, "Select error");
          return PQT_WAIT_ERROR;
        }
        continue;
      }
      PqtSlot& s = pqt_server.slots[slot_of[k]];
      if (rev & (POLLIN | POLLHUP | POLLERR)) {
        fill_slot(s, slot_of[k], now);
        s.last_read = now;
      }
      if ((rev & POLLOUT) && !flush_slot(s)) s.peer_gone = true;
      if (rev & POLLNVAL) s.peer_gone = true;
    }
    for (int i = 0; i < PQT_SERVER_SLOTS; ++i) {
      PqtSlot& s = pqt_server.slots[i];
      if (s.state != SlotState::InUse || s.closing) continue;
      // A send queue over its limit belongs to a client that reads nothing.
      if (pqt_server.limits.send_queue_bytes > 0 && s.out.size() - s.out_sent > pqt_server.limits.send_queue_bytes) {
        condemn(s, i, "send queue over its limit (the client reads no replies)");
        continue;
      }
      // A peer that has gone is reported once the frames it sent are served.
      if (s.peer_gone && !frame_ready(s)) {
        s.closing = true;
        pqt_server.pending.push_back(PqtPending{PQT_WAIT_CLOSED, i, nullptr, 0});
      }
    }
    (void)check_limits(now);
    build_round();
    if (pqt_server.pending.empty() && pqt_server.round.empty() && timeout_seconds > 0 && now >= deadline)
      return PQT_WAIT_TIMEOUT;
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
  prepare_socket(sock, s.local);
  s.sock = sock;
  s.state = SlotState::InUse;
  s.accepted = std::chrono::steady_clock::now();
  identify(s);
  return 0;
}

int PQT_cpi_s_send(int slot, const char* payload, int length) {
  if (!slot_in_use(slot)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  if (length < 0 || length > 0xFFFF) {
    PQT_cpi_set_err(PQT_ERR_TOO_LONG, 0, "Message too long");
    return -1;
  }
  PqtSlot& s = pqt_server.slots[slot];
  if (s.closing) return 0;  // reported closed: what it is sent goes nowhere
  const char header[PQT_HEADER_SIZE] = {static_cast<char>(PQT_MAGIC), static_cast<char>(length & 0xFF),
                                        static_cast<char>((length >> 8) & 0xFF)};
  s.out.append(header, sizeof header);
  if (length > 0) s.out.append(payload, static_cast<std::size_t>(length));
  // Outside turns a reply leaves at once, as far as the socket takes it.
  if (!pqt_server.turns && !flush_slot(s)) s.peer_gone = true;
  return 0;
}

void PQT_cpi_s_set_turns(bool on) { pqt_server.turns = on; }

int PQT_cpi_s_close(int slot) {
  if (slot < 0 || slot >= PQT_SERVER_SLOTS || pqt_server.slots[slot].state == SlotState::Free) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Invalid client handle");
    return -1;
  }
  PqtSlot& s = pqt_server.slots[slot];
  const int r = s.sock >= 0 ? tc_close(s.sock) : 0;
  s = PqtSlot{};
  // Nothing found for the old connection may be reported for a new one.
  auto& p = pqt_server.pending;
  p.erase(std::remove_if(p.begin(), p.end(), [slot](const PqtPending& e) { return e.slot == slot; }), p.end());
  auto& r2 = pqt_server.round;
  r2.erase(std::remove(r2.begin(), r2.end(), slot), r2.end());
  return r;
}

void PQT_cpi_s_close_all() {
  // Replies still queued (the answer to a shutdown among them) get a short
  // while to leave.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    PQT_cpi_s_flush();
    pollfd fds[PQT_SERVER_SLOTS];
    unsigned long count = 0;
    for (const PqtSlot& s : pqt_server.slots)
      if (s.state == SlotState::InUse && !s.closing && !s.peer_gone && !s.out.empty()) fds[count++] = {s.sock, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (count == 0 || left.count() <= 0) break;
    (void)tc_poll(fds, count, static_cast<int>(left.count()));
  }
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
