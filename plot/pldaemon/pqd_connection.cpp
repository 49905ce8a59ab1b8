// Connection records and replies of the daemon.
#include "plot/pldaemon/pqd_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shar/pqt_cpi_s.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_pause.h"

// Builds replies in the one shared buffer, ctx.msg, and hands them to the transport's send queue.
// Building a deferred reply therefore overwrites whatever message the buffer still held.
bool PQD__peer_gone(int socket_error) {
  switch (socket_error) {
    case 10053: case 10054: case 10057: case 10058: case 10101:
    case EPIPE: case ECONNRESET: case ENOTCONN:
      return true;
    default:
      return false;
  }
}

PqdConnection* PQD__find_connection(PqdContext& ctx, int slot) {
  for (PqdConnection& c : ctx.connections)
    if (c.slot == slot) return &c;
  return nullptr;
}

bool PQD__put_status(PqdContext& ctx, int status) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, " %d ", status);
  // snprintf does not count the terminating zero, so a length equal to PQT_STATUS_SIZE is already
  // too long; status 0 gives " 0 ", length 3.
  if (n < 0 || n >= PQT_STATUS_SIZE) return false;
  return pqt_put_status(ctx.msg, status) == 0;
}

int PQD__send(PqdContext& ctx, int slot, int len) {
  // An empty body gives exactly PQT_OVERHEAD, the shortest length accepted.
  if (len < PQT_OVERHEAD || len > PQT_MAX_PAYLOAD) return -1;
  // The reply joins the connection's send queue; it never waits here.
  return PQT_cpi_s_send(slot, ctx.msg.data(), len) < 0 ? -1 : 0;
}

int PQD__send_reply(PqdContext& ctx, int slot, int status, std::span<const char> body) {
  if (body.size() > static_cast<std::size_t>(PQT_MAX_BODY)) return -1;
  // Moved before the status is written, and with memmove, because body may itself lie in ctx.msg.
  std::memmove(ctx.msg.data() + PQT_BODY_OFFSET, body.data(), body.size());
  std::memset(ctx.msg.data() + PQT_BODY_OFFSET + body.size(), 0, PQT_SLACK_SIZE);
  if (!PQD__put_status(ctx, status)) return -1;
  return PQD__send(ctx, slot, static_cast<int>(body.size()) + PQT_OVERHEAD);
}
