// Error state of the queue transport: the last error code, socket error number
// and text of this process.
#pragma once

// Transport error codes (the texts go with them in the transport modules).
inline constexpr int PQT_ERR_TOO_MANY = 1;      // no free handle or slot
inline constexpr int PQT_ERR_LOST = 3;          // peer closed the connection
inline constexpr int PQT_ERR_HANDLE = 4;        // bad handle or slot
inline constexpr int PQT_ERR_TOO_LONG = 5;      // frame longer than the receiver's capacity
inline constexpr int PQT_ERR_HOST = 7;          // unknown host, cannot connect
inline constexpr int PQT_ERR_SERVICE = 8;       // unknown service
inline constexpr int PQT_ERR_IO = 10;           // socket, send, receive, frame errors
inline constexpr int PQT_ERR_BIND = 11;         // cannot bind

// Stores the code, the socket error number (0 for none) and the text (null
// for none); returns the socket error number.
int PQT_cpi_set_err(int code, int socket_error, const char* text);

// Gives the last code in code and returns the stored text (forgetting it) if
// there is one; else, if a socket error number is stored, its text (forgetting
// the number); else null. The text stays valid until the next call.
const char* PQT_cpi_error(int& code);

// The last code and socket error number without forgetting anything.
int PQT_cpi_last_code();
int PQT_cpi_last_socket_error();
