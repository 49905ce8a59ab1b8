// Fuzz target of the frame reader of the queue protocol: the input is the
// byte stream a peer sends on one loopback connection, read by the daemon's
// server transport until the peer closes (or a bad frame, on which the daemon
// closes the connection), and the same bytes read by the client transport as
// the replies of a daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "plot/pldaemon/pqd_context.h"
#include "shar/pqt_cpi_c.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_cpi_s.h"
#include "shar/pqt_frame.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Writes the bytes and closes the sending side, so the reader sees the end.
void send_and_close(int sock, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(sock, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader closed: it stopped reading
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(sock, SHUT_WR);
}

// Ends a connection without leaving it in TIME_WAIT, so millions of runs do
// not use up the loopback ports.
void reset_on_close(int sock) {
  const linger l{1, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The socket buffers of loopback hold the whole input, so the writer never
  // waits for the reader.
  if (size > 65536) return 0;
  static const std::string token = [] {
    PQT_cpi_s_set_bind_address(INADDR_LOOPBACK);
    KORD_FUZZ_CHECK(PQT_cpi_s_listen("0") == 0);
    return PQT_cpi_s_port_token();
  }();
  static std::array<char, PQD_MSG_CAPACITY> buffer;

  // libFuzzer's time-out alarm would interrupt the connect, which then fails
  // (as any caught signal would in the programs); it waits until after it.
  sigset_t alarm, before;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &before);
  const int handle = PQT_cpi_connect("127.0.0.1", token.c_str());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (handle < 0) {
    int code = 0;
    const char* text = PQT_cpi_error(code);
    std::fprintf(stderr, "connect: %s (socket error %d)\n", text, PQT_cpi_last_socket_error());
  }
  KORD_FUZZ_CHECK(handle >= 0);
  PqtEvent ev;
  int length = 0;
  KORD_FUZZ_CHECK(PQT_cpi_s_wait(ev, 5, buffer.data(), PQD_MSG_CAPACITY, length) == PQT_WAIT_NEW);
  const int slot = ev.slot;
  KORD_FUZZ_CHECK(PQT_cpi_s_accept(slot) == 0);

  // The daemon's side: frames until the peer closes or a frame is bad.
  send_and_close(PQT_cpi_socket(handle), data, size);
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

  // The client's side: replies until the connection ends or one is bad.
  send_and_close(PQT_cpi_s_socket(slot), data, size);
  for (std::size_t frames = 0;; ++frames) {
    KORD_FUZZ_CHECK(frames <= size / PQT_HEADER_SIZE);
    const int n = PQT_cpi_receive(handle, buffer.data(), PQD_MSG_CAPACITY);
    if (n < 0) break;
    KORD_FUZZ_CHECK(n <= PQD_MSG_CAPACITY);
    int status = 0;
    (void)pqt_get_status(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)), status);
  }

  reset_on_close(PQT_cpi_socket(handle));
  reset_on_close(PQT_cpi_s_socket(slot));
  PQT_cpi_s_close(slot);
  PQT_cpi_disconnect(handle);
  return 0;
}
