// Transport selection of the queue protocol (only TCP exists) and the service
// lookup the transports share.
#pragma once

#include <cstdint>

inline constexpr int PQT_TRANSPORT_TCP = 1;

// Current transport value (TCP unless one was forced).
int PQT_cpi_get_transport();
// Stores a transport value and marks it as forced; returns it.
int PQT_cpi_force_transport(int transport);
// Both only return the current value.
int PQT_set_plot_client_transport();
int PQT_set_plot_server_transport();
// Looks the service up over the protocol. Returns 0 and the port in network
// byte order (as a socket address stores it), or -1.
int PQT_cpi_getservbyname(const char* service, const char* protocol, std::uint16_t& port_field);
