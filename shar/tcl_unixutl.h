// Socket error numbers and their texts: errno values of this system are
// mapped to the socket error numbers the texts are keyed by.
#pragma once

// Socket error number for an errno value (EINTR 10004, ECONNREFUSED 10061 ...);
// a value with no socket error number is returned unchanged (0 stays 0).
int tc_map_errno(int err);
// Socket error number for a getaddrinfo/getnameinfo result (11001 ...).
int tc_map_gai_error(int err);
// Text of a socket error number; any other number gives the C library's text.
const char* Tcl_wsa_strerror(int socket_error);
