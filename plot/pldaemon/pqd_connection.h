// The daemon's connection records and replies: finding the record of a
// transport slot, writing the status of a reply, and sending replies
// (deferred ones too) to a slot.
#pragma once

#include <span>

#include "plot/pldaemon/pqd_context.h"

// True when a socket error means the peer has gone: retrying cannot help.
[[nodiscard]] bool PQD__peer_gone(int socket_error);

// Connection record of a transport slot, or nullptr.
PqdConnection* PQD__find_connection(PqdContext& ctx, int slot);


// Queues a prepared reply (payload in ctx.msg, length len) for a slot; it
// leaves at the end of the turn, in the order replies were queued. Returns 0,
// or -1 when the slot is not in use or the length is out of range. Used for
// deferred replies too.
[[nodiscard]] int PQD__send(PqdContext& ctx, int slot, int len);

// Build a deferred reply in ctx.msg (status, then body, which may point into
// ctx.msg) and send it to slot with PQD__send. Returns 0 or -1 (also when the
// body does not fit).
[[nodiscard]] int PQD__send_reply(PqdContext& ctx, int slot, int status, std::span<const char> body);

// Write a status into the status area of ctx.msg as " %d ". Returns false
// when the text would need 16 characters or more.
[[nodiscard]] bool PQD__put_status(PqdContext& ctx, int status);
