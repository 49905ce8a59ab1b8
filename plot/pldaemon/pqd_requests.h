// The daemon's request table: every request code with its name, the stream
// formats of its request and reply bodies, and its handler.
#pragma once

#include <span>

#include "plot/pldaemon/pqd_context.h"
#include "shar/pqd_rq.h"

// Formats of the queue records (request 33/38 body, 35/36/37 reply body).
inline constexpr const char* PQD_FMT_QUEUE_DEF = " %17b %9d ";
inline constexpr const char* PQD_FMT_QUEUE_INFO = " %17b %18d ";

// The 62 entries, indexed by request code.
std::span<const PqdRequest> PQD__request_table();
// The entry of a code, or nullptr when the code is 62 or more (250 included).
const PqdRequest* PQD__request(int code);
