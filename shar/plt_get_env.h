// Where the queue daemon is: its host and port token from the configuration
// and the services database, and the conversion of port tokens.
#pragma once

#include <cstdint>
#include <string>

// Service of the queue daemon in the services database, and the token of its
// usual port (TCP port 2365).
inline constexpr const char* PLT_SERVICE_NAME = "kvplot";
inline constexpr const char* PLT_SERVICE_PROTOCOL = "tcp";
inline constexpr const char* PLT_DEFAULT_PORT_TOKEN = "15625";

// A port token is the 16-bit port field exactly as a socket address stores it
// (network byte order), read as an unsigned little-endian number: port 2365
// is token "15625".
std::string plt_port_token(std::uint16_t port);
// The port a token names. Returns 0, or -1 when the token is not a decimal
// number of at most 65535 (port unchanged).
int plt_token_port(const char* token, std::uint16_t& port);

// Looks up "kvplot" over "tcp": found, writes its port token and returns 0;
// not found, leaves the token and returns -1.
int plt_get_server(std::string& token);

// Copies KORD_PLOT_NODE into node, the port token of "kvplot"/"tcp" into
// token, KORD_PLOTQ_DIR into queue_dir and KORD_PLOT_DIR into plot_dir, each
// only when found. Returns 0, or minus the number of items not found.
int plt_get_env(std::string& node, std::string& token, std::string& queue_dir, std::string& plot_dir);

// Path of the daemon's local socket for its TCP port: KORD_PLOT_SOCKET when
// defined (empty: the daemon has none), else /run/kordpq/kordpqd.sock for the
// usual port and /run/kordpq/kordpqd-<port>.sock for any other.
std::string plt_local_socket_path(std::uint16_t port);

// The despooler folder of the install that the running program belongs to:
// its libexec/kordpq, found from the program's own folder. Empty when the
// program's folder cannot be learnt.
std::string plt_install_plot_dir();
