// The daemon's request table: every request code with its name, the stream
// formats of its request and reply bodies, and its handler.
#pragma once

#include <span>

#include "plot/pldaemon/pqd_context.h"
#include "shar/pq_protocol.h"

// The 62 entries (codes 0..61, shar/pq_protocol.h), indexed by request code.
std::span<const PqdRequest> PQD__request_table();
// The entry of a code, or nullptr when the code is 62 or more (250 included).
const PqdRequest* PQD__request(int code);
