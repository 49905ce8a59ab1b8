// Server transport of the queue daemon: one listening socket and up to 64
// connection slots, with one wait that reports messages, new connections and
// closed connections.
#pragma once

#include <cstdint>
#include <string>

#include "shar/pqt_peer.h"

inline constexpr int PQT_SERVER_SLOTS = 64;

// Results of PQT_cpi_s_wait.
inline constexpr int PQT_WAIT_ERROR = -1;
inline constexpr int PQT_WAIT_MESSAGE = 0;
inline constexpr int PQT_WAIT_NEW = 1;
inline constexpr int PQT_WAIT_CLOSED = 2;
inline constexpr int PQT_WAIT_TIMEOUT = 3;
inline constexpr int PQT_WAIT_TURN_END = 4;

// Limits per connection; 0 turns a limit off. When one runs out the
// connection is reported closed (PQT_WAIT_CLOSED with a reason).
struct PqtLimits {
  int frame_seconds = 30;                    // a frame completes within this of its first byte
  int logon_seconds = 10;                    // a connection logs on within this of its accept
  std::size_t send_queue_bytes = 256 * 1024; // replies a client leaves unread at most
};

// What a wait reports.
struct PqtEvent {
  int slot = -1;                 // slot of the event; -1 when the event concerns no slot
  const char* reason = nullptr;  // for PQT_WAIT_CLOSED: why the transport closes it (a
                                 // limit ran out); nullptr when the peer closed
};

// The limits in force (PqtLimits defaults until set).
void PQT_cpi_s_set_limits(const PqtLimits& limits);
const PqtLimits& PQT_cpi_s_limits();

// Turns: when on, replies wait in their send queues until the wait after a
// PQT_WAIT_TURN_END, so that work done for the requests of one turn can be
// finished before any of their replies leaves; off (the default), a reply
// leaves as it is sent.
void PQT_cpi_s_set_turns(bool on);

// The daemon tells the transport that a slot has logged on: its log-on
// time-out no longer runs.
void PQT_cpi_s_logged_on(int slot);

// Moves queued replies into their sockets as far as they take them.
void PQT_cpi_s_flush();

// Address the next listen binds to, in host byte order: INADDR_ANY (0) by
// default, so the daemon is reachable from other hosts; tests bind to the
// loopback address only.
void PQT_cpi_s_set_bind_address(std::uint32_t address);

// Listens on the bind address (any local IPv4 address by default), port from the token (digits) or from the
// service looked up over "tcp". SO_REUSEADDR is set before the bind; the
// backlog is 128. Returns 0, or -1 with error 8 "Unknown service name",
// 10 "Cannot create socket", 11 "Cannot bind to socket", 10 "Cannot listen to
// socket".
int PQT_cpi_s_listen(const char* port_token);

// Listens also on a local (Unix-domain) stream socket at path, beside the TCP
// port: local clients connect there and the kernel tells the daemon who they
// are. A socket file left at path by an earlier run is replaced (any other
// file is kept and the listen fails); the file is made connectable by every
// user and removed by PQT_cpi_s_close_all. Returns 0, or -1 with 11 "Cannot
// bind to socket" (path too long, directory missing or not writable, a file
// in the way), 10 "Cannot create socket" or 10 "Cannot listen to socket".
int PQT_cpi_s_listen_local(const std::string& path);

// Waits for the next event; timeout_seconds 0 waits without limit. Nothing
// blocks on one connection: bytes are read as they come and a frame is
// served when it is whole. Every connection with a whole frame is served one
// frame per round, in turn (round-robin), and with turns on the wait returns
// 4 after each round. Returns
//  0 a message: event.slot its slot, length its payload length, buffer the payload;
//  1 a new connection: event.slot the slot reserved for it (accept it next);
//  2 the peer of event.slot closed its connection, or a limit ran out for it
//    (event.reason says which); close the slot next;
//  3 time-out;
//  4 the end of a turn (turns on only);
// -1 error. For a bad frame (10 "Bad magic number in message", 5 "Message too
//    long", 10 "Receive error") event.slot names the connection, which stays
//    open (length holds the declared length after "Message too long"). With
//    all 64 slots in use a new connection is accepted and closed at once and
//    the wait returns -1 with error 1 "Too many connections active" and
//    event.slot -1, so the daemon goes on serving the others. 10 "Select
//    error" also gives event.slot -1.
int PQT_cpi_s_wait(PqtEvent& event, int timeout_seconds, char* buffer, int capacity, int& length);

// Accepts the pending connection into a reserved slot and learns who its
// peer is (PQT_cpi_s_peer). Errors: 4 "Invalid client handle", 10 "Error
// accepting connection" (the slot is freed).
int PQT_cpi_s_accept(int slot);

// Sends one frame to a slot: 0 on success, -1 on failure (4 "Invalid client
// handle", 5 "Message too long", 10 "Send error").
int PQT_cpi_s_send(int slot, const char* payload, int length);

// Closes a slot in use (or reserved) and returns the close result; -1 with
// 4 "Invalid client handle" when the slot is free.
int PQT_cpi_s_close(int slot);

// Closes every slot, then the listening sockets (the local one's file is
// removed).
void PQT_cpi_s_close_all();

// Host name of the slot's peer by reverse lookup, else its dotted address.
// Returns 0, or -1 with 4 "Invalid client handle".
int PQT_cpi_s_peer_name(int slot, std::string& name);

// IPv4 address of the slot's peer in host byte order (the loopback address
// for a peer of the local socket). Returns 0, or -1 with
// 4 "Invalid client handle".
int PQT_cpi_s_peer_address(int slot, std::uint32_t& address);

// Who the slot's peer is, as learnt at accept. Returns 0, or -1 with
// 4 "Invalid client handle" (peer unknown).
int PQT_cpi_s_peer(int slot, PqtPeer& peer);

// Whether the slot's connection came through the local socket.
bool PQT_cpi_s_is_local(int slot);

// Port token of the listening socket as bound (useful after listening on
// token "0", which lets the system choose a free port). Empty when not
// listening.
std::string PQT_cpi_s_port_token();

// Socket of a slot in use or reserved, else -1 (for tests and diagnostics).
int PQT_cpi_s_socket(int slot);
