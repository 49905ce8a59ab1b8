// Socket layer: one thin routine per socket call over POSIX sockets (IPv4).
// Sockets are close-on-exec, sends never raise SIGPIPE, and the last error is
// kept as a socket error number (tcl_unixutl.h) per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct sockaddr;
struct in_addr;
struct pollfd;

// Starts the network layer (nothing to start here); returns 0.
int tc_init();
int tc_socket(int domain, int type, int protocol);
int tc_bind(int sock, const sockaddr* address, unsigned length);
int tc_listen(int sock, int backlog);
int tc_accept(int sock, sockaddr* address, unsigned* length);
int tc_connect(int sock, const sockaddr* address, unsigned length);
ssize_t tc_send(int sock, const void* data, std::size_t length, int flags);
ssize_t tc_recv(int sock, void* data, std::size_t length, int flags);
int tc_poll(pollfd* fds, unsigned long count, int timeout_ms);
int tc_shutdown(int sock, int how);
int tc_close(int sock);
int tc_setsockopt(int sock, int level, int name, const void* value, unsigned length);
// Makes the socket non-blocking. 0, or -1 with the error noted.
int tc_set_nonblocking(int sock);
int tc_getsockname(int sock, sockaddr* address, unsigned* length);
// First IPv4 address of a host name or dotted address. 0, or -1 with the
// lookup error as socket error number (11001 host not found ...).
int tc_gethostbyname(const char* name, in_addr& address);
// Host name of an IPv4 address by reverse lookup: 0, or -1 when it has none.
int tc_gethostbyaddr(const in_addr& address, std::string& name);
// Port of a service over a protocol, in network byte order: 0, or -1.
int tc_getservbyname(const char* service, const char* protocol, std::uint16_t& port_field);
// This host's name: 0, or -1.
int tc_gethostname(std::string& name);
// Dotted form of an IPv4 address.
std::string tc_inet_ntoa(const in_addr& address);
std::uint32_t tc_htonl(std::uint32_t v);
std::uint16_t tc_htons(std::uint16_t v);
std::uint32_t tc_ntohl(std::uint32_t v);
std::uint16_t tc_ntohs(std::uint16_t v);
// Writes the text and the C library's description of errno to stderr.
void tc_nerr(const char* text);
// Socket error number of the calling thread's last failed call (0 for none).
int tc_errno();
// Text of the calling thread's last socket error.
const char* tc_errtxt();
// Returns 5.
int tc_vendor();

// The socket calls that carry a connection's bytes, replaceable as the file
// layer's calls are (syss/os_seam.h): a fuzz target or a test puts its own
// under the transports to feed them bytes from memory. Each method behaves
// as the call it is named after (-1 and errno on failure); the base class
// makes the real call (accept with close-on-exec, send without SIGPIPE).
class TcSeam {
 public:
  TcSeam() = default;
  TcSeam(const TcSeam&) = delete;
  TcSeam& operator=(const TcSeam&) = delete;
  virtual ~TcSeam() = default;

  virtual int accept(int sock, sockaddr* address, unsigned* length);
  virtual ssize_t send(int sock, const void* data, std::size_t length, int flags);
  virtual ssize_t recv(int sock, void* data, std::size_t length, int flags);
  virtual int poll(pollfd* fds, unsigned long count, int timeout_ms);
  virtual int close(int sock);
};

// Puts seam under the socket layer (nullptr: the real calls again). The
// caller keeps ownership and keeps it alive while it is installed. Not for
// use while another thread is inside the layer.
void TC_set_seam(TcSeam* seam);
