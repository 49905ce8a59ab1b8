// Socket layer over POSIX sockets (IPv4): each routine passes its arguments
// through, adding close-on-exec and no-SIGPIPE, and keeps the socket error
// number of the last failure for the calling thread.
#include "shar/tcif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shar/tcl_unixutl.h"

namespace {

// Successful calls leave this number as it was, so it is meaningful only right after a routine has
// reported failure.
thread_local int last_socket_error = 0;

// One pointer for the whole process, unlike the per-thread error number: a replacement takes
// effect in every thread at once.
TcSeam* current_seam = nullptr;

TcSeam& seam() {
  static TcSeam real;
  return current_seam != nullptr ? *current_seam : real;
}

// Records the outcome of a call: on failure the mapped errno.
template <class T>
T note(T result) {
  // errno must be read here, before any other library call can overwrite it. Only negative results
  // count as failure: a 0 from recv (peer closed) or from poll (time-out) passes through and
  // records nothing.
  if (result < 0) last_socket_error = tc_map_errno(errno);
  return result;
}

}  // namespace

int tc_init() { return 0; }

int tc_socket(int domain, int type, int protocol) {
  // The flag goes in with the creating call, so no other thread can fork and exec between creation
  // and a later fcntl and leak the socket.
  return note(::socket(domain, type | SOCK_CLOEXEC, protocol));
}

int tc_bind(int sock, const sockaddr* address, unsigned length) {
  return note(::bind(sock, address, length));
}

int tc_listen(int sock, int backlog) { return note(::listen(sock, backlog)); }

int TcSeam::accept(int sock, sockaddr* address, unsigned* length) {
  // The length is both input (room at address) and output (size stored). A null length is handed
  // on as null, for callers that don't want the peer's address.
  socklen_t len = length ? *length : 0;
  const int s = ::accept4(sock, address, length ? &len : nullptr, SOCK_CLOEXEC);
  if (length) *length = len;
  return s;
}

ssize_t TcSeam::send(int sock, const void* data, std::size_t length, int flags) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
  // default end the process; with it the call fails with EPIPE.
  return ::send(sock, data, length, flags | MSG_NOSIGNAL);
}

ssize_t TcSeam::recv(int sock, void* data, std::size_t length, int flags) { return ::recv(sock, data, length, flags); }

int TcSeam::poll(pollfd* fds, unsigned long count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

int TcSeam::close(int sock) { return ::close(sock); }

void TC_set_seam(TcSeam* seam) { current_seam = seam; }

// The error number comes from errno after the seam returns, so a replacement that returns -1 must
// set errno too.
int tc_accept(int sock, sockaddr* address, unsigned* length) { return note(seam().accept(sock, address, length)); }

int tc_connect(int sock, const sockaddr* address, unsigned length) {
  return note(::connect(sock, address, length));
}

// May take fewer bytes than asked; pqt_send_all loops over the rest and repeats the call when
// tc_errno gives 10004.
ssize_t tc_send(int sock, const void* data, std::size_t length, int flags) {
  return note(seam().send(sock, data, length, flags));
}

ssize_t tc_recv(int sock, void* data, std::size_t length, int flags) {
  return note(seam().recv(sock, data, length, flags));
}

int tc_poll(pollfd* fds, unsigned long count, int timeout_ms) { return note(seam().poll(fds, count, timeout_ms)); }

int tc_shutdown(int sock, int how) { return note(::shutdown(sock, how)); }

int tc_close(int sock) { return note(seam().close(sock)); }

int tc_setsockopt(int sock, int level, int name, const void* value, unsigned length) {
  return note(::setsockopt(sock, level, name, value, length));
}

int tc_set_nonblocking(int sock) {
  // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
  // alone would clear the others.
  const int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0) return note(-1);
  return note(::fcntl(sock, F_SETFL, flags | O_NONBLOCK));
}

int tc_getsockname(int sock, sockaddr* address, unsigned* length) {
  socklen_t len = length ? *length : 0;
  const int r = note(::getsockname(sock, address, &len));
  if (length) *length = len;
  return r;
}

int tc_gethostbyname(const char* name, in_addr& address) {
  if (name == nullptr || *name == '\0') {
    last_socket_error = 11001;
    return -1;
  }
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(name, nullptr, &hints, &list);
  if (r != 0 || list == nullptr) {
    // getaddrinfo reports failure through its return value rather than errno, so note() can't be
    // used and the code has its own mapping.
    last_socket_error = r != 0 ? tc_map_gai_error(r) : 11004;
    if (list) ::freeaddrinfo(list);
    return -1;
  }
  // Copied out before the list is freed, since the address lives inside it.
  address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
  ::freeaddrinfo(list);
  return 0;
}

int tc_gethostbyaddr(const in_addr& address, std::string& name) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = address;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise the dotted text would come back as
  // if it were a host name.
  const int r = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                              nullptr, 0, NI_NAMEREQD);
  if (r != 0) {
    last_socket_error = tc_map_gai_error(r);
    return -1;
  }
  name = host;
  return 0;
}

int tc_getservbyname(const char* service, const char* protocol, std::uint16_t& port_field) {
  if (service == nullptr || *service == '\0') return -1;
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  // An unknown service can return 0 with found left null, so both are tested. The strings of entry
  // lie in buffer, but only the port number is taken from it.
  if (::getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found) != 0 || !found) {
    last_socket_error = 11004;
    return -1;
  }
  // s_port holds the port field as stored in a socket address.
  port_field = static_cast<std::uint16_t>(found->s_port);
  return 0;
}

int tc_gethostname(std::string& name) {
  char host[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it gets cut.
  if (note(::gethostname(host, sizeof host - 1)) < 0) return -1;
  name = host;
  return 0;
}

std::string tc_inet_ntoa(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::uint32_t tc_htonl(std::uint32_t v) { return htonl(v); }
std::uint16_t tc_htons(std::uint16_t v) { return htons(v); }
std::uint32_t tc_ntohl(std::uint32_t v) { return ntohl(v); }
std::uint16_t tc_ntohs(std::uint16_t v) { return ntohs(v); }

void tc_nerr(const char* text) {
  // Reads errno itself, not the number tc_errno returns, so it must be called straight after the
  // failing call.
  const int err = errno;
  std::fprintf(stderr, "%s: %s\n", text ? text : "", std::strerror(err));
}

int tc_errno() { return last_socket_error; }

const char* tc_errtxt() { return Tcl_wsa_strerror(last_socket_error); }

int tc_vendor() { return 5; }
