// Client module of the queue protocol: reach the daemon, log on as a kind of
// client, send requests and wait for their replies, keep the link alive, log
// off. One connection per process.
#pragma once

#include <cstdint>
#include <span>

#include "shar/pq_protocol.h"
#include "shar/pqt_frame.h"

// A message: payload length, then the payload (request code, status area,
// body). Encode a body into body_out() and pass body length + 24 as length.
struct PqiMessage {
  std::int32_t length = 0;                // payload length
  char payload[PQT_MAX_PAYLOAD] = {};     // request code, status area, body, slack

  std::span<char> body_out() { return pqt_body_out(payload); }
  std::span<char> body() { return pqt_body(payload, length); }
};

// What a log-on sends and gets back.
struct PqiLogonRecord {
  std::int32_t kind = 0;              // client kind (1, 2 or 3)
  std::int32_t status = 0;            // status of the last log-on reply
  std::int32_t send_length = 0;       // length of send_block
  char send_block[512] = {};          // block sent with the log-on (kind-dependent)
  std::int32_t reply_length = 0;      // length of reply_block
  char reply_block[512] = {};         // block of the log-on reply, zero-filled
};

// Module state of the client (one per process).
struct PqiState {
  int handle = -1;                    // transport handle, negative when none
  char server_node[257] = {};         // node to connect to (first word, 256 at most)
  int server_node_length = 0;         // its length
  char port_token[17] = {};           // port token (first word, 16 at most)
  int port_token_length = 0;          // its length
  bool logged_on = false;             // set by a log-on, cleared by log-off and failures
  char local_node[65] = {};           // this host's node name, first word
  char current_server[257] = {};      // node of the current log-on; empty before the first attach
  char current_token[17] = {};        // port token of the current log-on; empty before it
  char default_port_token[17] = "15625";  // token of the daemon's usual port
  PqiLogonRecord remembered;          // record of the last log-on
  bool have_remembered = false;       // remembered holds a record
  int last_answer = 0;                // answer of the previous next-job request, 0 at start
};
extern PqiState pqi_state;

// Connects (node up to its first white space; the token of "kvplot" replaces
// port_token when the service is known). On failure retries, with the count
// clamped to 0..10, each retry followed by a one-second pause. Returns the
// handle or the negative transport result.
int PQI__connect(const char* node, const char* port_token, int retries);

// Stores code (and length when not 0) into the message and sends it; up to 10
// retries one second apart. Returns 0 or negative; a length outside 0..4096 is
// refused at once (5 "Message too long"), nothing sent.
int PQI__send(PqiMessage& msg, int length, int code);

// Receives a message; up to 10 retries one second apart. Returns the payload
// length or negative.
int PQI__receive(PqiMessage& msg);

// Receives and decodes the reply status. Returns the receive result; status
// is the reply status, or the receive error.
int PQI__wait(PqiMessage& msg, int& status);

// Sends a request and waits for its reply. Returns the send failure, or the
// PQI__wait result (status the reply status).
int PQI__command(PqiMessage& request, int length, int code, PqiMessage& reply, int& status);

// Closes the connection (up to 4 retries one second apart), clears the node
// and port token. Returns 0 or negative.
int PQI__disconnect(int flag);

// Connects and logs on with the record (null: the remembered one). Returns 0,
// -1 no connection, -2 no log-on record, -3 refused, -4 refused with -4.
int PQI__logon(const char* node, const char* port_token, const char* user, PqiLogonRecord* record,
               int retries);

// Logs off: request 4, then disconnect. Returns 0, -1 the disconnect failed,
// -2 the daemon refused. The logged-on flag is cleared in every case.
int xiPQI__Logout(int flag);

// Makes sure the connection is there, logged on and alive (null node: the
// current one, else KORD_PLOT_NODE, else this host). Returns 0, -1 (log-on
// failed), -2 (log-off from the old node refused), -3 (re-log-on failed) or
// -4 (refused with -4).
int PQI__Attach(const char* node, const char* user, PqiLogonRecord* record, int retries);

// Forgets the whole module state (closes any connection). For tests and for
// programs that start over.
void PQI__reset();
