// Frame reading and writing on a socket for both transports.
#include "shar/pqt_frame_io.h"

#include <cstring>

#include "shar/pqt_cpi_err.h"
#include "shar/pqt_frame.h"
#include "shar/tcif.h"

namespace {
// One send buffer for both transports: header and the longest payload a frame
// can carry. Each program drives its transport from one thread; per-thread
// buffers keep a test that runs a client and a server side by side sound.
thread_local char send_buffer[PQT_HEADER_SIZE + PQT_MAX_FRAME_LENGTH];
constexpr int kInterrupted = 10004;
}  // namespace

int pqt_send_all(int sock, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = tc_send(sock, data + done, length - done, 0);
    if (n < 0) {
      if (tc_errno() == kInterrupted) continue;
      return tc_errno() != 0 ? tc_errno() : -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

PqtRead pqt_recv_exact(int sock, char* data, std::size_t length, int& socket_error) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = tc_recv(sock, data + done, length - done, 0);
    if (n == 0) return PqtRead::Closed;
    if (n < 0) {
      if (tc_errno() == kInterrupted) continue;
      socket_error = tc_errno();
      return PqtRead::Failed;
    }
    done += static_cast<std::size_t>(n);
  }
  return PqtRead::Ok;
}

int pqt_send_frame(int sock, const char* payload, int length) {
  if (length < 0 || length > PQT_MAX_FRAME_LENGTH || (length > 0 && payload == nullptr)) {
    PQT_cpi_set_err(PQT_ERR_TOO_LONG, 0, "Message too long");
    return -1;
  }
  send_buffer[0] = static_cast<char>(PQT_MAGIC);
  send_buffer[1] = static_cast<char>(length & 0xFF);
  send_buffer[2] = static_cast<char>((length >> 8) & 0xFF);
  if (length > 0) std::memcpy(send_buffer + PQT_HEADER_SIZE, payload, static_cast<std::size_t>(length));
  const int err = pqt_send_all(sock, send_buffer, static_cast<std::size_t>(PQT_HEADER_SIZE + length));
  if (err != 0) {
    PQT_cpi_set_err(PQT_ERR_IO, err, "Send error");
    return -1;
  }
  return 0;
}
