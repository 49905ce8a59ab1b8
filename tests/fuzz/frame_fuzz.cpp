// Fuzz target of the frame reader of the queue protocol: the input is the
// byte stream a peer sends on one connection, read by the daemon's server
// transport until the peer closes (or a bad frame, on which the daemon
// closes the connection), and the same bytes read by the client transport as
// the replies of a daemon.
//
// The connection is made once, over the daemon's local socket, and then its
// two ends are fed from memory through the socket layer's seam (TcSeam): each
// input arrives as a new connection to the daemon's listener (the accepted
// socket is the same one again) and as what the client's socket holds before
// the daemon closes it. A connect, accept and teardown per input, and a poll
// and two receives per frame, took nearly all of the time of an input; the
// transports' own code (the wait, the slot's buffer, the frame checks, the
// client's exact reads) runs as it does on a real socket.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "plot/pldaemon/pqd_context.h"
#include "shar/pqt_cpi_c.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_cpi_s.h"
#include "shar/pqt_frame.h"
#include "shar/tcif.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The two ends of the connection, each reading the current input once and
// then the end of the stream, as a socket whose peer sent the input and shut
// its side. The listener reports a pending connection while one is wanted,
// and accepting it gives the daemon's end again. Every other socket goes to
// the real calls.
class MemoryConnection : public TcSeam {
 public:
  MemoryConnection(int daemon_end, int client_end) : daemon_(daemon_end), client_(client_end) {}

  // The next input: both ends read it from the start, and the listener has a
  // connection pending.
  void feed(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    size_ = size;
    daemon_at_ = client_at_ = 0;
    pending_ = true;
  }

  int accept(int sock, sockaddr* address, unsigned* length) override {
    if (sock == daemon_ || sock == client_) return TcSeam::accept(sock, address, length);
    if (!pending_) {
      errno = EAGAIN;
      return -1;
    }
    pending_ = false;
    if (length != nullptr) *length = 0;  // a local peer has no address
    return daemon_;
  }
  ssize_t send(int sock, const void* data, std::size_t length, int flags) override {
    // What the daemon sends on the connection goes nowhere.
    if (sock == daemon_) return static_cast<ssize_t>(length);
    return TcSeam::send(sock, data, length, flags);
  }
  ssize_t recv(int sock, void* data, std::size_t length, int flags) override {
    if (sock == daemon_) return take(daemon_at_, data, length, flags);
    if (sock == client_) return take(client_at_, data, length, flags);
    return TcSeam::recv(sock, data, length, flags);
  }
  int poll(pollfd* fds, unsigned long count, int timeout_ms) override {
    int ready = 0;
    for (unsigned long i = 0; i < count; ++i) {
      pollfd& p = fds[i];
      const bool end = p.fd == daemon_ || p.fd == client_;
      // A connection end always has data or the end of the stream to read;
      // the listener is readable while a connection is pending.
      const bool readable = end || pending_;
      p.revents = static_cast<short>(readable ? p.events & POLLIN : 0);
      if (p.revents != 0) ++ready;
    }
    (void)timeout_ms;
    return ready;
  }
  int close(int sock) override {
    // The two ends stay open for the next input.
    if (sock == daemon_ || sock == client_) return 0;
    return TcSeam::close(sock);
  }

 private:
  ssize_t take(std::size_t& at, void* data, std::size_t length, int flags) {
    const std::size_t n = std::min(length, size_ - at);
    if (n > 0) std::memcpy(data, data_ + at, n);
    if ((flags & MSG_PEEK) == 0) at += n;
    return static_cast<ssize_t>(n);
  }

  int daemon_ = -1;
  int client_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t daemon_at_ = 0;
  std::size_t client_at_ = 0;
  bool pending_ = false;
};

std::array<char, PQD_MSG_CAPACITY> buffer;

struct Connection {
  int handle = -1;
  MemoryConnection* seam = nullptr;
};

// Listens on a local socket of the work directory, connects the client to it
// and accepts the connection, for real; then the seam takes both ends, and
// the daemon's slot is closed so that each input starts with the accept.
Connection connect_once() {
  const std::string path = kord_fuzz::work_dir() + "/kordpqd.sock";
  KORD_FUZZ_CHECK(::setenv("KORD_PLOT_SOCKET", path.c_str(), 1) == 0);
  KORD_FUZZ_CHECK(PQT_cpi_s_listen_local(path) == 0);
  Connection c;
  c.handle = PQT_cpi_connect("127.0.0.1", "1");
  if (c.handle < 0) {
    int code = 0;
    const char* text = PQT_cpi_error(code);
    std::fprintf(stderr, "connect: %s (socket error %d)\n", text, PQT_cpi_last_socket_error());
  }
  KORD_FUZZ_CHECK(c.handle >= 0);
  PqtEvent ev;
  int length = 0;
  KORD_FUZZ_CHECK(PQT_cpi_s_wait(ev, 5, buffer.data(), PQD_MSG_CAPACITY, length) == PQT_WAIT_NEW);
  KORD_FUZZ_CHECK(PQT_cpi_s_accept(ev.slot) == 0);
  static MemoryConnection seam(PQT_cpi_s_socket(ev.slot), PQT_cpi_socket(c.handle));
  TC_set_seam(&seam);
  KORD_FUZZ_CHECK(PQT_cpi_s_close(ev.slot) == 0);
  c.seam = &seam;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Connection conn = [] {
    // libFuzzer's time-out alarm would interrupt the connect, which then
    // fails (as any caught signal would in the programs); it waits until
    // after it.
    sigset_t alarm, before;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &before);
    const Connection c = connect_once();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return c;
  }();
  conn.seam->feed(data, size);

  // The daemon's side: a new connection, then frames until the peer closes
  // or a frame is bad.
  PqtEvent ev;
  int length = 0;
  KORD_FUZZ_CHECK(PQT_cpi_s_wait(ev, 5, buffer.data(), PQD_MSG_CAPACITY, length) == PQT_WAIT_NEW);
  const int slot = ev.slot;
  KORD_FUZZ_CHECK(PQT_cpi_s_accept(slot) == 0);
  for (std::size_t frames = 0;; ++frames) {
    KORD_FUZZ_CHECK(frames <= size / PQT_HEADER_SIZE);  // every frame takes its header
    const int r = PQT_cpi_s_wait(ev, 5, buffer.data(), PQD_MSG_CAPACITY, length);
    KORD_FUZZ_CHECK(r != PQT_WAIT_TIMEOUT && r != PQT_WAIT_NEW);
    if (r == PQT_WAIT_CLOSED) break;
    KORD_FUZZ_CHECK(ev.slot == slot);
    if (r == PQT_WAIT_ERROR) break;
    KORD_FUZZ_CHECK(length >= 0 && length <= PQD_MSG_CAPACITY);
    // What the daemon does first with a message: its code and its body.
    const std::span<char> payload(buffer.data(), static_cast<std::size_t>(length));
    (void)pqt_get_code(payload);
    (void)pqt_body(std::span<char>(buffer), length);
  }
  KORD_FUZZ_CHECK(PQT_cpi_s_close(slot) == 0);

  // The client's side: replies until the connection ends or one is bad.
  for (std::size_t frames = 0;; ++frames) {
    KORD_FUZZ_CHECK(frames <= size / PQT_HEADER_SIZE);
    const int n = PQT_cpi_receive(conn.handle, buffer.data(), PQD_MSG_CAPACITY);
    if (n < 0) break;
    KORD_FUZZ_CHECK(n <= PQD_MSG_CAPACITY);
    int status = 0;
    (void)pqt_get_status(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)), status);
  }
  return 0;
}
