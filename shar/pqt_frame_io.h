// Frame reading and writing on a socket, shared by the client and the server
// transport (internal to the protocol layer).
#pragma once

#include <cstddef>

// Sends every byte, repeating interrupted calls. 0, or the socket error number
// of the failure (the error texts are the caller's).
int pqt_send_all(int sock, const char* data, std::size_t length);

// Result of reading an exact number of bytes.
enum class PqtRead { Ok, Closed, Failed };

// Reads exactly length bytes, repeating interrupted calls. On Failed,
// socket_error holds the socket error number.
PqtRead pqt_recv_exact(int sock, char* data, std::size_t length, int& socket_error);

// Builds a frame of the payload in the shared send buffer and sends it, for
// the client and the server alike. Returns 0, or -1 with the error state set:
// 5 "Message too long" when the payload does not fit a frame (or its length is
// negative), 10 "Send error" with the socket error when the send fails.
int pqt_send_frame(int sock, const char* payload, int length);
