// The daemon's start-up and request loop, and the release of a connection.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "plot/pldaemon/pqd_context.h"

// Exit codes of the daemon process.
inline constexpr int PQD_EXIT_STARTUP = 1;  // start-up failed
inline constexpr int PQD_EXIT_LOOP = 3;     // the request loop failed

// Start-up: configuration, job-number state, sockets, file interface, the
// listening port (300 retries one second apart), removal of abandoned build
// files, loading plot.queues. Returns 0; -1 sockets, file interface or port;
// -2 the scan of build files failed; -3 the queues could not be loaded.
[[nodiscard]] int PQD__startup(PqdContext& ctx);

// Remove abandoned build files (*_*.bld whose header is an origin header).
// Returns 0, or -2 when the directory cannot be searched or a file cannot be
// opened or named.
[[nodiscard]] int PQD__remove_build_files(PqdContext& ctx);

// The request loop without ending the process: returns 0 after a shutdown
// request, 1 when start-up failed, 3 when the loop failed.
[[nodiscard]] int PQD__run(PqdContext& ctx);

// The request loop. Ends the process with exit code 1 when start-up fails and
// 3 when the loop fails; returns after a shutdown request.
void PQD__main(PqdContext& ctx);

// Called after every wait returns and before its event is handled; the
// service host uses it to hold the worker while the service is paused.
// nullptr (the default) holds nothing.
void PQD__set_event_gate(void (*gate)());
// Called just before every wait for an event: from then until the event gate
// the loop touches neither the queue table nor the process table, so the
// service host may end the despoolers while it holds the gate.
void PQD__set_idle_hook(void (*idle)());

// Ends every despooler process the daemon started (SIGTERM, SIGKILL after
// the grace of a terminate) and waits until each has ended, so none outlives
// the daemon and races a restarted daemon's despooler for the same device.
// Called when the loop ends and when the service stops.
void PQD__end_despoolers(PqdContext& ctx);

// Peers the daemon accepts: KORD_PLOT_ALLOW (comma-separated IPv4 addresses
// and CIDR ranges, each optionally followed by "=operator"), default the
// loopback range and this host's addresses. Read at start-up; entries that
// do not parse are logged and ignored.
void PQD__load_allow_list();
// True when the IPv4 address (host byte order) is allowed.
[[nodiscard]] bool PQD__peer_allowed(std::uint32_t address);
// True when an allow-list entry that names the address says "=operator": a
// remote peer there (whose user nobody knows) may act as an operator.
[[nodiscard]] bool PQD__peer_operator(std::uint32_t address);

// Learns who the caller of a just accepted connection is and what it may do
// (PqdConnection::peer and ::caller).
void PQD__identify_caller(PqdContext& ctx, PqdConnection& conn);
// Parses one allow-list entry ("a.b.c.d" or "a.b.c.d/n") into a network and
// mask (host byte order). False when it does not parse.
[[nodiscard]] bool PQD__parse_allow_entry(std::string_view entry, std::uint32_t& net, std::uint32_t& mask);

// Reads the connection limits from the configuration and hands them to the
// transport: KORD_PLOT_FRAME_TIMEOUT (seconds a frame may take from its first
// byte, default 30), KORD_PLOT_LOGON_TIMEOUT (seconds from connect to log-on,
// default 10), KORD_PLOT_SEND_QUEUE (bytes of replies a client may leave
// unread, default 262144); 0 turns a limit off. Each limit logs the
// connection it closes.
void PQD__load_limits();

// The end of a turn of the loop: every connection that had a whole request
// has had one served, and their replies wait in the send queues. What the
// turn's requests share is finished here; the replies leave with the next
// wait.
void PQD__end_turn(PqdContext& ctx);

// One pass of the loop body for one transport event (wait result, slot,
// payload already in ctx.msg). Returns false when the loop must end with a
// failure.
[[nodiscard]] bool PQD__handle_event(PqdContext& ctx, int event, int slot);

// Handle the message in ctx.msg from ctx.slot: dispatch, reply, save.
// Returns false when the loop must end with a failure.
[[nodiscard]] bool PQD__handle_message(PqdContext& ctx);
// Makes what the requests of the turn changed durable, then sends the replies
// that waited for it (group commit): the pending submissions' files synced
// and renamed, plot.queues rewritten when the definitions changed (also when
// an earlier save failed), and the files and directory noted in ctx.durable
// synced once. A reply whose change is not on disk answers PQD_NOT_SAVED (a
// definition change stays in effect and its save is tried again at the next
// commit; a submission is not queued).
void PQD__commit_turn(PqdContext& ctx);
