// Client transport of the queue protocol: up to four connections to daemons,
// one frame per send and receive.
#include "shar/pqt_cpi_c.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "shar/plt_get_env.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_cpi_transport.h"
#include "shar/pqt_frame.h"
#include "shar/pqt_frame_io.h"
#include "shar/tcif.h"

namespace {

// One client connection.
struct PqtClientHandle {
  bool in_use = false;  // handle holds a connection; false at start
  int sock = -1;        // its socket; -1 when none
};

// Client transport state of the process.
struct PqtClientState {
  PqtClientHandle handles[PQT_CLIENT_HANDLES];  // all free at start
};
PqtClientState pqt_client;

bool valid(int handle) {
  return handle >= 0 && handle < PQT_CLIENT_HANDLES && pqt_client.handles[handle].in_use;
}

// Connects to a daemon's local socket. Returns the socket, or -1 when there
// is none at path (the caller then uses TCP).
int connect_local(const std::string& path) {
  sockaddr_un sa{};
  if (path.empty() || path.size() >= sizeof sa.sun_path) return -1;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int sock = tc_socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  if (tc_connect(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    tc_close(sock);
    return -1;
  }
  return sock;
}

}  // namespace

int PQT_cpi_connect(const char* node, const char* service) {
  int handle = -1;
  for (int i = 0; i < PQT_CLIENT_HANDLES; ++i)
    if (!pqt_client.handles[i].in_use) {
      handle = i;
      break;
    }
  if (handle < 0) {
    PQT_cpi_set_err(PQT_ERR_TOO_MANY, 0, "Too many server connections");
    return -1;
  }

  // "service@host" names the service with the host.
  std::string host = node ? node : "";
  std::string serv = service ? service : "";
  std::uint16_t port = 0;
  bool port_given = false;
  if (const auto at = host.find('@'); at != std::string::npos) {
    serv = host.substr(0, at);
    host = host.substr(at + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    // "host:port" names the TCP port itself, as people write it.
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(digits) < 1 || std::stoi(digits) > 65535) {
      PQT_cpi_set_err(PQT_ERR_SERVICE, 0, "Bad port (1 to 65535)");
      return -1;
    }
    port = static_cast<std::uint16_t>(std::stoi(digits));
    port_given = true;
    host = host.substr(0, colon);
  }

  if (port_given) {
    // The port is known.
  } else if (!serv.empty() && serv[0] >= '0' && serv[0] <= '9') {
    if (plt_token_port(serv.c_str(), port) != 0) {
      PQT_cpi_set_err(PQT_ERR_SERVICE, 0, "Unknown service");
      return -1;
    }
  } else {
    std::uint16_t field = 0;
    if (PQT_cpi_getservbyname(serv.c_str(), "tcp", field) != 0) {
      PQT_cpi_set_err(PQT_ERR_SERVICE, tc_errno(), "Unknown service");
      return -1;
    }
    port = tc_ntohs(field);
  }

  in_addr address{};
  if (tc_gethostbyname(host.c_str(), address) != 0) {
    PQT_cpi_set_err(PQT_ERR_HOST, tc_errno(), "Unknown host");
    return -1;
  }

  // A daemon on this host is reached through its local socket when it has
  // one: the daemon then knows for certain who is calling.
  if ((tc_ntohl(address.s_addr) >> 24) == 127) {
    const int sock = connect_local(plt_local_socket_path(port));
    if (sock >= 0) {
      pqt_client.handles[handle].in_use = true;
      pqt_client.handles[handle].sock = sock;
      return handle;
    }
  }

  const int sock = tc_socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), "Cannot create socket");
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = tc_htons(port);
  sa.sin_addr = address;
  if (tc_connect(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = tc_errno();
    tc_close(sock);
    PQT_cpi_set_err(PQT_ERR_HOST, err, "Cannot connect to host");
    return -1;
  }
  // A request goes out at once, not after the acknowledgement of the last.
  const int on = 1;
  tc_setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  pqt_client.handles[handle].in_use = true;
  pqt_client.handles[handle].sock = sock;
  return handle;
}

int PQT_cpi_disconnect(int handle) {
  if (!valid(handle)) {
    PQT_cpi_set_err(PQT_ERR_IO, 0, "Bad Handle");
    return -1;
  }
  PqtClientHandle& h = pqt_client.handles[handle];
  const int r = tc_close(h.sock);
  // The descriptor is released even when close reports an error.
  h.in_use = false;
  h.sock = -1;
  if (r != 0) {
    PQT_cpi_set_err(PQT_ERR_IO, tc_errno(), nullptr);
    return -1;
  }
  return 0;
}

int PQT_cpi_send(int handle, const char* payload, int length) {
  if (!valid(handle)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Bad Handle");
    return -1;
  }
  return pqt_send_frame(pqt_client.handles[handle].sock, payload, length);
}

int PQT_cpi_receive(int handle, char* buffer, int capacity) {
  if (!valid(handle)) {
    PQT_cpi_set_err(PQT_ERR_HANDLE, 0, "Bad Handle");
    return -1;
  }
  const int sock = pqt_client.handles[handle].sock;
  unsigned char header[PQT_HEADER_SIZE];
  int err = 0;
  switch (pqt_recv_exact(sock, reinterpret_cast<char*>(header), sizeof header, err)) {
    case PqtRead::Ok: break;
    case PqtRead::Closed: PQT_cpi_set_err(PQT_ERR_LOST, 0, "Connection lost"); return -1;
    case PqtRead::Failed: PQT_cpi_set_err(PQT_ERR_IO, err, "Receive error"); return -1;
  }
  if (header[0] != PQT_MAGIC) {
    PQT_cpi_set_err(PQT_ERR_IO, 0, "Message phase error");
    return -1;
  }
  const int n = header[1] | (header[2] << 8);
  if (n > capacity || (n > 0 && buffer == nullptr)) {
    PQT_cpi_set_err(PQT_ERR_TOO_LONG, 0, "Message too long");
    return -1;
  }
  switch (pqt_recv_exact(sock, buffer, static_cast<std::size_t>(n), err)) {
    case PqtRead::Ok: return n;
    case PqtRead::Closed: PQT_cpi_set_err(PQT_ERR_LOST, 0, "Connection lost"); return -1;
    default: PQT_cpi_set_err(PQT_ERR_IO, err, "Receive error"); return -1;
  }
}

int PQT_cpi_socket(int handle) { return valid(handle) ? pqt_client.handles[handle].sock : -1; }

int PQT_cpi_alive(int handle) {
  if (!valid(handle)) return 0;
  pollfd fd{pqt_client.handles[handle].sock, POLLIN, 0};
  if (tc_poll(&fd, 1, 0) <= 0) return 1;  // nothing to read: the link stands
  if (fd.revents & (POLLERR | POLLNVAL)) return 0;
  char c;
  // Readable: either data (the link stands) or the end of the stream.
  return tc_recv(fd.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0 ? 1 : 0;
}
