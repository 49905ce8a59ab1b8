// Helpers shared by the protocol tests: the text of an encoding, plain
// loopback sockets (for bytes the transports would never send, and for ports
// nobody listens on) and the transport's last error text.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "shar/pqt_cpi_err.h"

namespace shar_test {

// What an encoder wrote: n characters of buf, or "<fail>" when it refused.
inline std::string encoded(int n, const char* buf) {
  return n < 0 ? std::string("<fail>") : std::string(buf, static_cast<std::size_t>(n));
}

// A socket bound to a free port of the address (host byte order), not yet
// listening; port receives the port. -1 when no socket could be bound.
inline int bound_socket(std::uint16_t& port, std::uint32_t address = INADDR_LOOPBACK) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  socklen_t len = sizeof sa;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(s);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return s;
}

// A plain connection to a loopback port, or -1.
inline int loopback_connect(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// The transport's pending error text (consumed), or "" when there is none.
inline std::string transport_text() {
  int code = 0;
  const char* t = PQT_cpi_error(code);
  return t ? t : "";
}

}  // namespace shar_test
