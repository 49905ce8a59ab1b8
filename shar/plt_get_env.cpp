// Where the queue daemon is: host and port token from the configuration and
// the services database; conversion between ports and port tokens.
#include "shar/plt_get_env.h"

#include "shar/pqt_cpi_transport.h"
#include "shar/tcif.h"
#include "syss/env.h"
#include "syss/os_ident.h"

// Finds the queue daemon's host, port token and folders from environment variables and the
// services database. plt_get_env gathers them and takes the token from plt_get_server, which
// formats the port it finds with plt_port_token. plt_token_port reverses that text form, and
// plt_local_socket_path uses it to recognise the usual port.
std::string plt_port_token(std::uint16_t port) {
  // The field as stored (network order), read low byte first.
  const std::uint16_t field = tc_htons(port);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&field);
  const unsigned value = static_cast<unsigned>(b[0]) | (static_cast<unsigned>(b[1]) << 8);
  return std::to_string(value);
}

int plt_token_port(const char* token, std::uint16_t& port) {
  // An empty token fails here too, since its terminating zero lies below '0'.
  if (token == nullptr || *token < '0' || *token > '9') return -1;
  unsigned long value = 0;
  for (const char* p = token; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    // Tested after every digit, so value is at most 65535 before the next multiplication and a
    // long digit string cannot overflow it.
    if (value > 65535) return -1;
  }
  // The token's value, stored low byte first, is the port field.
  std::uint16_t field;
  unsigned char* b = reinterpret_cast<unsigned char*>(&field);
  // Storing by bytes makes the result independent of the host's byte order: 15625 is 0x3D09,
  // stored as 09 3D, which in network order reads 0x093D, port 2365.
  b[0] = static_cast<unsigned char>(value & 0xFF);
  b[1] = static_cast<unsigned char>(value >> 8);
  port = tc_ntohs(field);
  return 0;
}

int plt_get_server(std::string& token) {
  std::uint16_t field = 0;
  if (PQT_cpi_getservbyname(PLT_SERVICE_NAME, PLT_SERVICE_PROTOCOL, field) != 0) return -1;
  // The field is in network order, while plt_port_token expects a host-order port and converts it
  // back itself.
  token = plt_port_token(tc_ntohs(field));
  return 0;
}

int plt_get_env(std::string& node, std::string& token, std::string& queue_dir, std::string& plot_dir) {
  int missing = 0;
  if (const char* v = ENV_translate_variable("KORD_PLOT_NODE")) node = v;
  else ++missing;
  if (plt_get_server(token) != 0) ++missing;
  if (const char* v = ENV_translate_variable("KORD_PLOTQ_DIR")) queue_dir = v;
  else ++missing;
  if (const char* v = ENV_translate_variable("KORD_PLOT_DIR")) plot_dir = v;
  else ++missing;
  return -missing;
}

std::string plt_local_socket_path(std::uint16_t port) {
  if (const char* v = ENV_translate_variable("KORD_PLOT_SOCKET")) return v;
  std::uint16_t usual = 0;
  (void)plt_token_port(PLT_DEFAULT_PORT_TOKEN, usual);
  if (port == usual) return "/run/kordpq/kordpqd.sock";
  return "/run/kordpq/kordpqd-" + std::to_string(port) + ".sock";
}

std::string plt_install_plot_dir() {
  std::string dir;
  if (OS_own_program_dir(dir) != 0) return {};
  return dir + "/" + KORD_PLOTDIR_FROM_BINDIR;
}
