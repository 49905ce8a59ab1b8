// Client module of the queue protocol: connection, log-on, requests and
// replies, link check and log-off, with the fixed retries of the protocol.
#include "shar/pqi.h"

#include <cstring>
#include <strings.h>
#include <string>

#include "shar/plt_get_env.h"
#include "shar/pq_protocol.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqt_cpi_c.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_pause.h"
#include "syss/env.h"
#include "syss/mach.h"

PqiState pqi_state;

namespace {

constexpr int kMaxConnectRetries = 10;
constexpr int kSendRetries = 10;
constexpr int kReceiveRetries = 10;
constexpr int kDisconnectRetries = 4;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Copies text up to its first white space, at most width characters, into a
// field of width + 1 bytes, terminated; returns the length.
int first_word(const char* text, char* field, int width) {
  int n = 0;
  if (text) {
    for (; n < width && text[n] != '\0' && !is_white(text[n]); ++n) field[n] = text[n];
  }
  std::memset(field + n, 0, static_cast<std::size_t>(width + 1 - n));
  return n;
}

void fill_local_node() {
  char node[MACH_NODE_LENGTH];
  udnode(std::span<char, MACH_NODE_LENGTH>(node, MACH_NODE_LENGTH));
  char word[MACH_NODE_LENGTH + 1] = {};
  int n = 0;
  while (n < MACH_NODE_LENGTH && node[n] == ' ') ++n;  // an all-blank field gives ""
  int k = 0;
  for (; n < MACH_NODE_LENGTH && node[n] != ' ' && node[n] != '\0'; ++n) word[k++] = node[n];
  std::memcpy(pqi_state.local_node, word, sizeof pqi_state.local_node);
}

// Node names compare without letter case, up to their first white space.
bool same_node(const char* a, const char* b) {
  char x[258], y[258];
  first_word(a, x, 256);
  first_word(b, y, 256);
  return strcasecmp(x, y) == 0;
}

// Port token for a later log-on: the one of the current log-on.
std::string current_token() {
  return pqi_state.current_token[0] ? pqi_state.current_token : pqi_state.default_port_token;
}

// A log-on refusal other than -4 becomes the caller's failure code.
int logon_failure(int r, int code) { return r == -4 ? -4 : code; }

}  // namespace

int PQI__connect(const char* node, const char* port_token, int retries) {
  PqiState& st = pqi_state;
  // One connection per process: a connection still open is given up first,
  // so that no transport handle is left behind.
  if (st.handle >= 0) {
    PQT_cpi_disconnect(st.handle);
    st.handle = -1;
  }
  // Copy both texts before anything changes the state they may point into.
  char node_copy[sizeof st.server_node];
  char token_copy[sizeof st.port_token];
  const int node_len = first_word(node, node_copy, 256);
  std::string token = port_token ? port_token : "";
  plt_get_server(token);  // the service, when known, decides the port
  const int token_len = first_word(token.c_str(), token_copy, 16);
  std::memcpy(st.server_node, node_copy, sizeof st.server_node);
  st.server_node_length = node_len;
  std::memcpy(st.port_token, token_copy, sizeof st.port_token);
  st.port_token_length = token_len;

  int h = PQT_cpi_connect(st.server_node, st.port_token);
  int left = retries < 0 ? 0 : retries > kMaxConnectRetries ? kMaxConnectRetries : retries;
  while (h < 0 && left-- > 0) {
    PQT_pause(1);
    h = PQT_cpi_connect(st.server_node, st.port_token);
  }
  st.handle = h < 0 ? -1 : h;
  return h;
}

int PQI__send(PqiMessage& msg, int length, int code) {
  if (length != 0) msg.length = length;
  // A length beyond the message's own payload would send bytes from outside
  // it; no retry can mend that.
  if (msg.length < 0 || msg.length > PQT_MAX_PAYLOAD) {
    PQT_cpi_set_err(PQT_ERR_TOO_LONG, 0, "Message too long");
    return -1;
  }
  pqt_put_code(msg.payload, code);
  // The slack carries no meaning; send zeros rather than what a reused
  // message held there.
  if (msg.length >= PQT_OVERHEAD)
    std::memset(msg.payload + msg.length - PQT_SLACK_SIZE, 0, PQT_SLACK_SIZE);
  int r = PQT_cpi_send(pqi_state.handle, msg.payload, msg.length);
  for (int i = 0; r < 0 && i < kSendRetries; ++i) {
    PQT_pause(1);
    r = PQT_cpi_send(pqi_state.handle, msg.payload, msg.length);
  }
  return r;
}

int PQI__receive(PqiMessage& msg) {
  int r = PQT_cpi_receive(pqi_state.handle, msg.payload, PQT_MAX_PAYLOAD);
  for (int i = 0; r < 0 && i < kReceiveRetries; ++i) {
    PQT_pause(1);
    r = PQT_cpi_receive(pqi_state.handle, msg.payload, PQT_MAX_PAYLOAD);
  }
  msg.length = r < 0 ? 0 : r;
  return r;
}

int PQI__wait(PqiMessage& msg, int& status) {
  const int r = PQI__receive(msg);
  if (r < 0) {
    status = r;
    return r;
  }
  // A reply too short for its status area, or one whose area holds no
  // number, is a failed exchange, never a success.
  int s = 0;
  if (pqt_get_status(std::span<const char>(msg.payload, static_cast<std::size_t>(r)), s) != 0) {
    status = -1;
    return -1;
  }
  status = s;
  return r;
}

int PQI__command(PqiMessage& request, int length, int code, PqiMessage& reply, int& status) {
  const int r = PQI__send(request, length, code);
  if (r < 0) {
    status = r;
    return r;
  }
  return PQI__wait(reply, status);
}

int PQI__disconnect(int /*flag*/) {
  PqiState& st = pqi_state;
  int r = -1;
  if (st.handle >= 0) {
    r = PQT_cpi_disconnect(st.handle);
    for (int i = 0; r < 0 && i < kDisconnectRetries; ++i) {
      PQT_pause(1);
      r = PQT_cpi_disconnect(st.handle);
    }
  }
  // Whatever the close said, the handle is gone: a value of 0 here would
  // name another connection.
  st.handle = -1;
  std::memset(st.server_node, 0, sizeof st.server_node);
  st.server_node_length = 0;
  std::memset(st.port_token, 0, sizeof st.port_token);
  st.port_token_length = 0;
  return r;
}

int PQI__logon(const char* node, const char* port_token, const char* user, PqiLogonRecord* record,
               int retries) {
  PqiState& st = pqi_state;
  st.logged_on = false;
  // node may point into the module state (the current server); keep a copy.
  char target[sizeof st.current_server];
  first_word(node, target, 256);
  if (PQI__connect(target, port_token, retries) < 0) return -1;

  if (record) {
    st.remembered = *record;
    st.have_remembered = true;
  } else if (!st.have_remembered) {
    return -2;
  }
  PqiLogonRecord& rec = st.remembered;
  if (st.local_node[0] == '\0') fill_local_node();

  PqiMessage request;
  PqiMessage reply;
  const int block = rec.send_length < 0 ? 0
                    : rec.send_length > static_cast<int>(sizeof rec.send_block)
                        ? static_cast<int>(sizeof rec.send_block)
                        : rec.send_length;
  const int n = pqi_encode_logon(request.body_out(), PQI_PROTOCOL_LEVEL, rec.kind, PQI_VERSION_TAG,
                                 st.local_node, user ? user : "",
                                 std::span<const char>(rec.send_block, static_cast<std::size_t>(block)));
  int status = -1;
  if (n >= 0) PQI__command(request, n + PQT_OVERHEAD, PQD_RQ_LOGON, reply, status);
  rec.status = status;
  if (status < 0) {
    if (record) *record = rec;
    PQI__disconnect(0);
    return status == -4 ? -4 : -3;
  }
  // The reply block must fit the record; a reply that does not is refused.
  std::int32_t len = 0;
  char block_out[sizeof rec.reply_block];
  if (xiDeStream(reply.body(), PQI_FMT_LOGON_REPLY, &len, block_out) < 0) {
    rec.status = -1;
    if (record) *record = rec;
    PQI__disconnect(0);
    return -3;
  }
  rec.reply_length = len;
  std::memcpy(rec.reply_block, block_out, sizeof rec.reply_block);
  if (record) *record = rec;
  std::memcpy(st.current_server, target, sizeof st.current_server);
  std::memcpy(st.current_token, st.port_token, sizeof st.current_token);
  st.logged_on = true;
  return 0;
}

int xiPQI__Logout(int flag) {
  PqiState& st = pqi_state;
  st.logged_on = false;
  if (st.handle < 0) return -1;  // nothing to log off from
  PqiMessage request;
  PqiMessage reply;
  int status = -1;
  PQI__command(request, PQT_OVERHEAD, PQD_RQ_LOGOFF, reply, status);
  if (status != 0) return -2;
  return PQI__disconnect(flag) < 0 ? -1 : 0;
}

int PQI__Attach(const char* node, const char* user, PqiLogonRecord* record, int retries) {
  PqiState& st = pqi_state;
  int result = 0;
  if (st.current_server[0] == '\0') {
    // First attach: learn where the daemon is.
    std::memset(st.server_node, 0, sizeof st.server_node);
    std::memset(st.port_token, 0, sizeof st.port_token);
    std::memset(st.local_node, 0, sizeof st.local_node);
    fill_local_node();
    std::string target, token = st.default_port_token, queue_dir, plot_dir;
    plt_get_env(target, token, queue_dir, plot_dir);
    if (node && *node) target = node;
    else if (target.empty()) target = st.local_node;
    const int r = PQI__logon(target.c_str(), token.c_str(), user, record, retries);
    if (r != 0) result = logon_failure(r, -1);
  } else if (node && *node && !same_node(node, st.current_server)) {
    if (st.logged_on && xiPQI__Logout(0) == -2) {
      result = -2;
    } else {
      const std::string token = current_token();
      const int r = PQI__logon(node, token.c_str(), user, record, retries);
      if (r != 0) result = logon_failure(r, -1);
    }
  }
  if (result == 0) {
    // Link check: a ping the daemon never answers; when it cannot go out (or
    // the daemon has closed the connection), log on again.
    bool alive = st.logged_on && PQT_cpi_alive(st.handle);
    if (alive) {
      PqiMessage ping;
      alive = PQI__send(ping, PQT_OVERHEAD, PQD_RQ_PING) >= 0;
    }
    if (!alive) {
      char target[sizeof st.current_server];
      std::memcpy(target, st.current_server, sizeof target);
      const std::string token = current_token();
      const int r = PQI__logon(target, token.c_str(), user, record, retries);
      if (r != 0) result = logon_failure(r, -3);
    }
  }
  if (result != 0) {
    PQI__disconnect(0);
    st.logged_on = false;
    std::memset(st.current_server, 0, sizeof st.current_server);
    std::memset(st.current_token, 0, sizeof st.current_token);
  }
  return result;
}

void PQI__reset() {
  if (pqi_state.handle >= 0) PQT_cpi_disconnect(pqi_state.handle);
  pqi_state = PqiState{};
}
