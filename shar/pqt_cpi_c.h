// Client transport of the queue protocol: up to four connections to daemons.
// Every routine returns 0 or a positive value on success, -1 on failure with
// the error state (pqt_cpi_err.h) set.
#pragma once

inline constexpr int PQT_CLIENT_HANDLES = 4;

// Connects to the daemon. node is a host, "service@host", or "host:port"
// with the TCP port number itself; service is a port token (digits) or a
// service name looked up over "tcp". A host of the loopback range is reached
// through the daemon's local socket (plt_local_socket_path) when it has one,
// otherwise over TCP. Returns the handle 0 to 3. Errors: 1 "Too many server
// connections", 8 "Unknown service", 8 "Bad port (1 to 65535)", 7 "Unknown
// host", 10 "Cannot create socket", 7 "Cannot connect to host".
int PQT_cpi_connect(const char* node, const char* service);

// Closes the handle. Error: 10 "Bad Handle" when it is not in use.
int PQT_cpi_disconnect(int handle);

// Sends one frame with the given payload. Errors: 4 "Bad Handle", 5 "Message
// too long" (more than the 16-bit length can carry), 10 "Send error".
int PQT_cpi_send(int handle, const char* payload, int length);

// Receives one frame into buffer and returns its payload length. Errors:
// 4 "Bad Handle", 3 "Connection lost", 10 "Receive error", 10 "Message phase
// error" (first byte not the magic byte), 5 "Message too long" (length above
// capacity; the payload stays unread).
int PQT_cpi_receive(int handle, char* buffer, int capacity);

// Socket of a handle in use, or -1 (for tests and diagnostics).
int PQT_cpi_socket(int handle);

// Whether the connection of a handle still stands: 1 when the peer has not
// closed it (checked without waiting and without consuming data), 0 when it
// has or the handle is not in use.
int PQT_cpi_alive(int handle);
