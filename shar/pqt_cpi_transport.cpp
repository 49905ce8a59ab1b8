// Transport selection of the queue protocol: only TCP exists, so the value is
// kept but never changes how anything connects.
#include "shar/pqt_cpi_transport.h"

#include "shar/tcif.h"

namespace {
// Current transport and whether a caller forced it.
struct PqtTransport {
  int value = PQT_TRANSPORT_TCP;  // transport value; TCP at start
  bool forced = false;            // set by PQT_cpi_force_transport; false at start
};
PqtTransport pqt_transport;
}  // namespace

int PQT_cpi_get_transport() { return pqt_transport.value; }

int PQT_cpi_force_transport(int transport) {
  pqt_transport.value = transport;
  pqt_transport.forced = true;
  return transport;
}

int PQT_set_plot_client_transport() { return pqt_transport.value; }
int PQT_set_plot_server_transport() { return pqt_transport.value; }

int PQT_cpi_getservbyname(const char* service, const char* protocol, std::uint16_t& port_field) {
  return tc_getservbyname(service, protocol, port_field);
}
