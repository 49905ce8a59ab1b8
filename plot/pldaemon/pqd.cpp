// The daemon's start-up and request loop: wait for a transport event, keep
// one record per connection, dispatch each request through the table, reply,
// and save the queue definitions after a request that changed them.
#include "plot/pldaemon/pqd.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "plot/pldaemon/pqd_connection.h"
#include "plot/pldaemon/pqd_requests.h"
#include "plot/pldaemon/pqd_session.h"
#include "plot/pldaemon/pqd_queues.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "plot/pldaemon/pqd_submit.h"
#include "shar/plt_get_env.h"
#include "shar/pqd_rights.h"
#include "shar/pqt_cpi_err.h"
#include "shar/pqt_cpi_s.h"
#include "shar/pqt_pause.h"
#include "shar/tcif.h"
#include "syss/args.h"
#include "syss/cfi.h"
#include "syss/env.h"
#include "syss/fmproc.h"
#include "syss/os_seam.h"
#include "syss/os_ident.h"
#include "syss/syslog.h"

PqdContext pqd;

namespace {

constexpr int kRetries = 10;         // sends, accepts and closes
constexpr int kListenRetries = 300;  // binding the port
constexpr int kMaxFailedWaits = 11;  // consecutive failed waits end the loop

void (*event_gate)() = nullptr;
void (*idle_hook)() = nullptr;

struct AllowEntry {
  std::uint32_t net;   // network, host byte order
  std::uint32_t mask;  // mask, host byte order
  bool operator_ = false;  // its peers act as operators ("=operator")
};
std::vector<AllowEntry> allow_list;

std::string cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

const char* transport_text() {
  int code = 0;
  const char* t = PQT_cpi_error(code);
  return t ? t : "transport error";
}

// Closes a slot the daemon gives up on and releases its record.
void drop_slot(PqdContext& ctx, int slot, const char* why) {
  lprintf("[Conn %d] closed by the daemon: %s\n", slot, why);
  (void)PQT_cpi_s_close(slot);
  if (PqdConnection* c = PQD__find_connection(ctx, slot)) (void)PQD__close_connection(ctx, *c);
}

bool accept_connection(PqdContext& ctx, int slot) {
  int r = PQT_cpi_s_accept(slot);
  // A failed accept frees its slot in the transport; repeating it is only
  // worth while as long as the slot is still reserved.
  for (int i = 0; r < 0 && i < kRetries && PQT_cpi_s_socket(slot) >= 0; ++i) {
    PQT_pause(1);
    r = PQT_cpi_s_accept(slot);
  }
  if (r < 0) {
    // One client that gave up before it was accepted must not end the
    // daemon; a lasting failure still does, like failed waits.
    lprintf("[Conn %d] cannot accept: %s\n", slot, transport_text());
    if (PQT_cpi_s_socket(slot) >= 0) (void)PQT_cpi_s_close(slot);
    return ++ctx.error_count < kMaxFailedWaits;
  }
  std::uint32_t address = 0;
  if (PQT_cpi_s_peer_address(slot, address) < 0 || !PQD__peer_allowed(address)) {
    char text[INET_ADDRSTRLEN] = "?";
    const std::uint32_t net = htonl(address);
    inet_ntop(AF_INET, &net, text, sizeof text);
    lprintf("[Conn %d] peer %s is not allowed (KORD_PLOT_ALLOW); closed\n", slot, text);
    (void)PQT_cpi_s_close(slot);
    return true;
  }
  PqdConnection& c = ctx.connections.emplace_front();
  c.slot = slot;
  c.serial = ctx.next_serial++;
  PQD__identify_caller(ctx, c);
  return true;
}

bool close_slot(PqdContext& ctx, int slot) {
  int r = PQT_cpi_s_close(slot);
  for (int i = 0; r < 0 && i < kRetries; ++i) {
    PQT_pause(1);
    r = PQT_cpi_s_close(slot);
  }
  if (r < 0) {
    lprintf("[Conn %d] cannot close: %s\n", slot, transport_text());
    return false;
  }
  if (PqdConnection* c = PQD__find_connection(ctx, slot)) (void)PQD__close_connection(ctx, *c);
  return true;
}

// The lock of the queue directory: held (flock) by the daemon that serves it,
// for as long as the process lives. Not inherited by despoolers, so one that
// outlives its daemon does not keep a new daemon out.
struct QueueDirLock {
  int fd = -1;
  std::string dir;
};
QueueDirLock dir_lock;

// Takes the lock of the queue directory. Returns 0, also when the directory
// has no lock file and none can be made (the loading of the queues reports
// that directory); -1 when another daemon holds it (said on standard error).
int lock_queue_dir(const std::string& dir) {
  if (dir.empty()) return 0;
  if (dir_lock.fd >= 0 && dir_lock.dir == dir) return 0;
  if (dir_lock.fd >= 0) ::close(dir_lock.fd);
  dir_lock = QueueDirLock{};
  const std::string path = dir + "/kordpqd.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    lprintf("Cannot open the lock file %s: %s; going on without it\n", path.c_str(), std::strerror(errno));
    return 0;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    char owner[24] = {};
    const ssize_t n = ::pread(fd, owner, sizeof owner - 1, 0);
    std::string pid = n > 0 ? std::string(owner, static_cast<std::size_t>(n)) : std::string();
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    ::close(fd);
    if (e == EWOULDBLOCK) {
      const std::string who = pid.empty() ? std::string() : " (process " + pid + ")";
      std::fprintf(stderr, "kordpqd: another daemon%s already serves the queue directory %s (lock %s)\n",
                   who.c_str(), dir.c_str(), path.c_str());
      lprintf("Another daemon%s already serves the queue directory %s\n", who.c_str(), dir.c_str());
      return -1;
    }
    lprintf("Cannot lock %s: %s; going on without the lock\n", path.c_str(), std::strerror(e));
    return 0;
  }
  // The holder's process number, for the message of a second daemon.
  const std::string me = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, me.data(), me.size(), 0) < 0)
    lprintf("Cannot write the lock file %s: %s\n", path.c_str(), std::strerror(errno));
  dir_lock.fd = fd;
  dir_lock.dir = dir;
  return 0;
}

}  // namespace

// ---- Peers ------------------------------------------------------------------

bool PQD__parse_allow_entry(std::string_view entry, std::uint32_t& net, std::uint32_t& mask) {
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
  int bits = 32;
  std::string_view addr = entry;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view b = entry.substr(slash + 1);
    if (b.empty() || b.size() > 2) return false;
    bits = 0;
    for (char c : b) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    if (bits > 32) return false;
    addr = entry.substr(0, slash);
  }
  const std::string a(addr);
  in_addr in{};
  if (a.empty() || inet_pton(AF_INET, a.c_str(), &in) != 1) return false;
  mask = bits == 0 ? 0u : 0xFFFFFFFFu << (32 - bits);
  net = ntohl(in.s_addr) & mask;
  return true;
}

void PQD__load_allow_list() {
  allow_list.clear();
  const char* v = ENV_translate_variable("KORD_PLOT_ALLOW");
  if (v != nullptr && *v != '\0') {
    std::string_view rest(v);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      AllowEntry e{};
      std::string_view address = item;
      if (const auto eq = item.find('='); eq != std::string_view::npos) {
        std::string_view right = item.substr(eq + 1);
        while (!right.empty() && (right.back() == ' ' || right.back() == '\t')) right.remove_suffix(1);
        address = item.substr(0, eq);
        e.operator_ = right == "operator";
        if (!e.operator_) address = std::string_view();  // an unknown right: the entry is refused
      }
      if (PQD__parse_allow_entry(address, e.net, e.mask))
        allow_list.push_back(e);
      else if (item.find_first_not_of(" \t") != std::string_view::npos)
        lprintf("KORD_PLOT_ALLOW: ignoring \"%.*s\" (not an IPv4 address or range)\n",
                static_cast<int>(item.size()), item.data());
    }
    if (!allow_list.empty()) return;
    lprintf("KORD_PLOT_ALLOW holds no usable entry: only loopback and this host are allowed\n");
  }
  allow_list.push_back(AllowEntry{0x7F000000u, 0xFF000000u});
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      allow_list.push_back(AllowEntry{ntohl(sin->sin_addr.s_addr), 0xFFFFFFFFu});
    }
    freeifaddrs(list);
  }
}

bool PQD__peer_allowed(std::uint32_t address) {
  if (allow_list.empty()) PQD__load_allow_list();
  for (const AllowEntry& e : allow_list)
    if ((address & e.mask) == e.net) return true;
  return false;
}

// ---- Limits -----------------------------------------------------------------

namespace {

// One limit from the configuration: a whole number of at least 0, else the
// default (with a note in the log).
int limit_setting(const char* name, int dflt) {
  const char* v = ENV_translate_variable(name);
  if (v == nullptr || *v == '\0') return dflt;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 0 || n > 1000000000L) {
    lprintf("%s: \"%s\" is not a whole number of 0 or more; %d is used\n", name, v, dflt);
    return dflt;
  }
  return static_cast<int>(n);
}

}  // namespace

void PQD__load_limits() {
  const PqtLimits d;
  PqtLimits l;
  l.frame_seconds = limit_setting("KORD_PLOT_FRAME_TIMEOUT", d.frame_seconds);
  l.logon_seconds = limit_setting("KORD_PLOT_LOGON_TIMEOUT", d.logon_seconds);
  l.send_queue_bytes = static_cast<std::size_t>(
      limit_setting("KORD_PLOT_SEND_QUEUE", static_cast<int>(d.send_queue_bytes)));
  PQT_cpi_s_set_limits(l);
  lprintf("Connection limits: frame %d s, log-on %d s, send queue %zu bytes (0: none)\n", l.frame_seconds,
          l.logon_seconds, l.send_queue_bytes);
}

void PQD__end_turn(PqdContext& ctx) {
  // Every request of this turn has been handled and its reply queued or
  // held; none has left yet. What they changed is made durable with one
  // batch of syncs before the next wait sends their replies.
  PQD__commit_turn(ctx);
}

bool PQD__peer_operator(std::uint32_t address) {
  if (allow_list.empty()) PQD__load_allow_list();
  for (const AllowEntry& e : allow_list)
    if (e.operator_ && (address & e.mask) == e.net) return true;
  return false;
}

void PQD__identify_caller(PqdContext& ctx, PqdConnection& conn) {
  (void)PQT_cpi_s_peer(conn.slot, conn.peer);
  conn.caller = pqd_caller_of(conn.peer, PQD__peer_operator(conn.peer.address), ctx.daemon_uid, ctx.admin_group);
  lprintf("[Conn %d] caller %s%s%s\n", conn.slot, conn.caller.name.c_str(),
          conn.caller.known ? "" : " (no known user)", conn.caller.is_operator ? ", operator" : "");
}

// ---- Start-up ---------------------------------------------------------------

int PQD__remove_build_files(PqdContext& ctx) {
  int ch = -1, st = 0;
  const CountedString dir = make_counted(ctx.qdir);
  const CountedString pattern = make_counted("*_*.bld");
  fm1060(dir, CFI_DIR_PATTERN | CFI_DIR_NAMES_ONLY, 0, pattern, ch);
  if (ch < 0) {
    lprintf("Cannot search %s for build files (status %d)\n", ctx.qdir.c_str(), ch);
    return -2;
  }
  int result = 0;
  for (;;) {
    CfiDirEntry entry;
    fm1160(ch, entry, st);
    if (st != 0) break;
    const CountedString name = make_counted(std::string_view(entry.name, static_cast<std::size_t>(
                                   std::clamp(entry.name_len, 0, 30))));
    CountedString spec;
    fm1860(dir, 5000, name, spec, st);
    if (st < 0) {
      result = -2;
      break;
    }
    int fc = -1;
    fm1020(spec, 1, 5000, fc);
    if (fc < 0) {
      lprintf("Cannot open build file %s (status %d)\n", spec.text, fc);
      result = -2;
      break;
    }
    std::array<unsigned char, PQD_BLOCK_SIZE> block{};
    fm1120(fc, 0, PQD_BLOCK_SIZE, std::span<unsigned char>(block), st);
    const int got = st;
    fm1400(fc, 0, st);
    if (got > PQD_HDR_KIND && block[PQD_HDR_MARKER] == PQD_HEADER_MARKER &&
        block[PQD_HDR_VERSION] == PQD_HEADER_VERSION && block[PQD_HDR_KIND] == PQD_HEADER_KIND_ORIGIN) {
      fm1510(spec, 5000, st);
      lprintf("Removed abandoned build file %s\n", spec.text);
    }
  }
  fm1400(ch, 0, st);
  return result;
}

int PQD__startup(PqdContext& ctx) {
  ctx.port = PLT_DEFAULT_PORT_TOKEN;
  std::string node = ctx.node, port = ctx.port, qdir = ctx.qdir, dspdir = ctx.dspdir;
  (void)plt_get_env(node, port, qdir, dspdir);
  (void)plt_get_server(port);
  ctx.node = cut(node, 128);
  ctx.qdir = cut(qdir, 132);
  // Without KORD_PLOT_DIR the despoolers come from this install's own
  // despooler folder, never from a folder of other programs.
  if (dspdir.empty()) dspdir = plt_install_plot_dir();
  ctx.dspdir = cut(dspdir, 132);
  ctx.port = cut(port, 16);

  ctx.build_counter = 0;
  ctx.reserved_job = -1;
  ctx.job_lowest = PQD_LOWEST_JOB;
  ctx.job_highest = PQD_HIGHEST_JOB;

  if (tc_init() != 0) {
    lprintf("Cannot initialise sockets\n");
    return -1;
  }
  int fm_status = 0;
  fm1900(fm_status);

  // One daemon per queue directory: a second one ends here, before it waits
  // for a port that the first one holds.
  {
    std::string dir = ctx.qdir;
    if (dir.empty())
      if (const char* d = ENV_translate_variable("KORD_PLOTQ_DIR"); d != nullptr) dir = d;
    if (lock_queue_dir(dir) != 0) return -1;
  }

  // The switch s selects the listening port token, so it is read before the
  // bind.
  int sw = 0;
  if (const char* s = ARG_get_switch("s", 1, sw); s != nullptr && sw == 0 && *s != '\0')
    ctx.port = cut(s, 16);

  // KORD_PLOT_LISTEN narrows the listening address (for example to
  // 127.0.0.1); by default the daemon listens on every local address.
  if (const char* a = ENV_translate_variable("KORD_PLOT_LISTEN"); a != nullptr && *a != '\0') {
    in_addr in{};
    if (inet_pton(AF_INET, a, &in) == 1)
      PQT_cpi_s_set_bind_address(ntohl(in.s_addr));
    else
      lprintf("KORD_PLOT_LISTEN: \"%s\" is not an IPv4 address; listening on every address\n", a);
  }
  int r = PQT_cpi_s_listen(ctx.port.c_str());
  for (int i = 0; r < 0 && i < kListenRetries; ++i) {
    if (i == 0) {
      lprintf("Cannot listen on port token %s (%s); retrying\n", ctx.port.c_str(), transport_text());
      std::uint16_t port = 0;
      const std::string where = plt_token_port(ctx.port.c_str(), port) == 0
                                    ? "port " + std::to_string(port)
                                    : "the port of " + ctx.port;
      std::fprintf(stderr, "kordpqd: cannot listen on %s (%s); trying once a second, %d times\n", where.c_str(),
                   transport_text(), kListenRetries);
    }
    PQT_pause(1);
    r = PQT_cpi_s_listen(ctx.port.c_str());
  }
  if (r < 0) {
    lprintf("Cannot listen on port token %s: %s\n", ctx.port.c_str(), transport_text());
    return r;
  }
  if (fm_status < 0) {
    lprintf("File interface failed (status %d)\n", fm_status);
    return -1;
  }

  PQD__load_limits();
  // Replies of one turn leave together at its end (PQD__end_turn).
  PQT_cpi_s_set_turns(true);
  ctx.turns = true;

  pq_get_env();
  if (!ctx.qdir.empty()) pqfile.qdir = ctx.qdir;
  PQD__load_allow_list();
  ctx.daemon_uid = OS_effective_uid();
  ctx.admin_group = pqd_admin_group();
  ctx.output_roots = pqd_output_roots(ctx.qdir);
  if (const char* log = ENV_translate_variable("KORD_PLOT_LOG")) ctx.despooler_log = log;
  for (const std::string& root : ctx.output_roots) lprintf("Output may go under %s\n", root.c_str());

  // Local callers connect through the local socket, which tells who they
  // are; without it they still come over loopback TCP.
  std::uint16_t tcp_port = 0;
  if (const std::string token = PQT_cpi_s_port_token(); plt_token_port(token.c_str(), tcp_port) == 0) {
    const std::string local = plt_local_socket_path(tcp_port);
    if (!local.empty() && PQT_cpi_s_listen_local(local) != 0)
      lprintf("Cannot listen on the local socket %s (%s); local callers use TCP\n", local.c_str(),
              transport_text());
    else if (!local.empty())
      lprintf("Listening on the local socket %s\n", local.c_str());
  }

  if (PQD__remove_build_files(ctx) != 0) return -2;
  std::vector<std::string> queue_problems;
  const int lq = PQD__load_queues(ctx, &queue_problems);
  for (const std::string& line : queue_problems) std::fprintf(stderr, "kordpqd: %s\n", line.c_str());
  if (lq != 0) {
    lprintf("Cannot load the queue definitions (status %d)\n", lq);
    return -3;
  }
  lprintf("Listening on port token %s with %d queues\n", ctx.port.c_str(), ctx.queue_count());
  return 0;
}

// ---- Connections and replies ------------------------------------------------

// ---- The loop ---------------------------------------------------------------

void PQD__set_event_gate(void (*gate)()) { event_gate = gate; }
void PQD__set_idle_hook(void (*idle)()) { idle_hook = idle; }

void PQD__end_despoolers(PqdContext& ctx) {
  std::vector<int> pids;
  for (PqdQueue& q : ctx.queues) {
    if (q.dsp.pid <= 0) continue;
    // All are told at once, so the grace runs for all of them together.
    if (pqd_kill(q.dsp.pid) == 0) {
      lprintf("[Queue %.*s] despooler process %d told to end: the daemon stops\n",
              static_cast<int>(qi_view(q.info.plrid).size()), q.info.plrid, q.dsp.pid);
      pids.push_back(q.dsp.pid);
    }
    PQD__reset_despooler(q);
  }
  for (int pid : pids) (void)FM_terminate_process_wait(pid);
}

bool PQD__handle_message(PqdContext& ctx) {
  PqdConnection* conn = PQD__find_connection(ctx, ctx.slot);
  if (conn == nullptr) return true;
  const int length = std::clamp(ctx.msg_length, 0, PQT_MAX_PAYLOAD);
  const int code = pqt_get_code(std::span<const char>(ctx.msg.data(), static_cast<std::size_t>(length)));
  if (code < 0 || static_cast<std::size_t>(code) >= ctx.requests.size()) return true;  // 250, unknown codes
  const PqdRequest* rq = &ctx.requests[static_cast<std::size_t>(code)];
  const bool logged_on = conn->kind >= 1 && conn->kind <= 3;
  if (!logged_on && code != PQD_RQ_LOGON) return true;
  if (rq->handler == nullptr) {
    // A code of the table without a request: its result is -1, and the
    // caller hears it rather than waiting until its connection breaks.
    if (!PQD__put_status(ctx, -1)) return false;
    std::memset(ctx.msg.data() + PQT_OVERHEAD - PQT_SLACK_SIZE, 0, PQT_SLACK_SIZE);
    if (PQD__send(ctx, ctx.slot, PQT_OVERHEAD) < 0) {
      lprintf("[Conn %d] cannot queue the reply of request %d: %s\n", ctx.slot, code, transport_text());
      drop_slot(ctx, ctx.slot, "its reply cannot be sent");
    }
    return true;
  }

  const int slot = ctx.slot;
  ctx.current = conn;
  ctx.reply_length = PQT_OVERHEAD;
  // Requests that change queues, despoolers or the daemon need an operator;
  // the despooler's own requests need the connection of a started one.
  // Jobs of other users are checked where the job is found.
  const PqdRight right = pqd_request_right(code);
  const bool refused = (right == PqdRight::Operator && !conn->caller.is_operator) ||
                       (right == PqdRight::Despooler && conn->kind != 3);
  if (refused)
    lprintf("[Conn %d] request %d (%s) of %s refused: not allowed\n", slot, code, rq->name ? rq->name : "?",
            conn->caller.name.c_str());
  // The handler may release conn (log-off, shutdown): it is not used after.
  // A request that changed the definitions or submitted a job is answered
  // once that is on disk: its reply waits for the commit of the turn.
  const std::uint64_t serial = conn->serial;
  const bool earlier_change = ctx.defs_changed;
  ctx.defs_changed = false;
  ctx.hold_reply = false;
  const int status = refused ? PQD_NOT_ALLOWED : rq->handler(ctx, *conn);
  ctx.current = nullptr;
  const bool changed = ctx.defs_changed;
  const bool hold = changed || ctx.hold_reply;
  ctx.defs_changed = earlier_change || changed;
  ctx.hold_reply = false;
  if (!PQD__put_status(ctx, status)) {
    lprintf("[Conn %d] status %d of request %d does not fit the reply\n", slot, status, code);
    return false;
  }
  if (ctx.reply_length != 0) {
    if (ctx.reply_length < PQT_OVERHEAD || ctx.reply_length > PQT_MAX_PAYLOAD) ctx.reply_length = PQT_OVERHEAD;
    // The slack carries no meaning: zeros, not what the request left there.
    std::memset(ctx.msg.data() + ctx.reply_length - PQT_SLACK_SIZE, 0, PQT_SLACK_SIZE);
    if (hold) {
      PqdHeldReply& h = ctx.held_replies.emplace_back();
      h.slot = slot;
      h.serial = serial;
      h.status = status;
      h.defs = changed;
      h.payload.assign(ctx.msg.data(), static_cast<std::size_t>(ctx.reply_length));
    } else if (PQD__send(ctx, slot, ctx.reply_length) < 0) {
      // One connection's reply that cannot be queued ends that connection,
      // never the loop.
      lprintf("[Conn %d] cannot queue the reply of request %d: %s\n", slot, code, transport_text());
      drop_slot(ctx, slot, "its reply cannot be sent");
    }
  }
  // Without turns (a loop driven request by request) every request commits
  // at once.
  if (!ctx.turns) PQD__commit_turn(ctx);
  if (const PqdConnection* c = PQD__find_connection(ctx, slot); c != nullptr && c->kind != PQI_KIND_NONE)
    PQT_cpi_s_logged_on(slot);
  return true;
}

void PQD__commit_turn(PqdContext& ctx) {
  if (ctx.pending_submits.empty() && ctx.held_replies.empty() && !ctx.defs_changed && ctx.durable.empty()) return;
  // The replies not held for the syncs tell of nothing these syncs make
  // durable (a submission's job is listed only once it is on disk): they
  // leave now, and their clients prepare their next requests while the disk
  // works. A turn that changed the definitions keeps every reply until they
  // are on disk, since any reply may show them.
  if (!ctx.defs_changed && !ctx.pending_submits.empty()) PQT_cpi_s_flush();
  int sync_error = PQD__place_submits(ctx);
  bool synced = sync_error != 0 || !ctx.pending_submits.empty();
  bool defs_failed = false;
  if (ctx.defs_changed) {
    if (PQD__save_queues(ctx) == 0) {
      ctx.defs_changed = false;
    } else {
      defs_failed = true;
      lprintf("Cannot rewrite plot.queues; the previous file stays, retrying after the next change\n");
    }
  }
  if (!ctx.durable.empty()) {
    const int e = ctx.durable.sync();
    if (sync_error == 0) sync_error = e;
    synced = true;
  }
  if (sync_error != 0)
    lprintf("The changes of this turn cannot be synced (%s): the requests of this turn are answered as failed\n",
            std::strerror(sync_error));
  if (synced) OS_point("commit.synced", ctx.qdir);
  PQD__settle_submits(ctx, sync_error);
  // A give-back may have renamed a file again: its name is synced now, or
  // with the next commit.
  if (!ctx.durable.empty()) (void)ctx.durable.sync();

  std::vector<PqdHeldReply> held = std::move(ctx.held_replies);
  ctx.held_replies.clear();
  for (const PqdPendingSubmit& p : ctx.pending_submits)
    for (PqdHeldReply& h : held)
      if (h.slot == p.slot && h.serial == p.serial) h.status = p.status;
  ctx.pending_submits.clear();
  for (PqdHeldReply& h : held) {
    if (h.status >= 0 && h.defs && defs_failed) h.status = PQD_NOT_SAVED;
    const PqdConnection* c = PQD__find_connection(ctx, h.slot);
    if (c == nullptr || c->serial != h.serial) continue;  // its client has gone
    std::memcpy(ctx.msg.data(), h.payload.data(), h.payload.size());
    const int length = static_cast<int>(h.payload.size());
    if (!PQD__put_status(ctx, h.status) || PQD__send(ctx, h.slot, length) < 0) {
      lprintf("[Conn %d] cannot queue a reply: %s\n", h.slot, transport_text());
      drop_slot(ctx, h.slot, "its reply cannot be sent");
    }
  }
}

bool PQD__handle_event(PqdContext& ctx, int event, int slot) {
  ctx.slot = slot;
  switch (event) {
    case PQT_WAIT_ERROR: {
      int code = 0;
      const char* text = PQT_cpi_error(code);
      if (slot >= 0) {
        // A bad frame: the connection cannot be resynchronised.
        drop_slot(ctx, slot, text ? text : "bad frame");
        return true;
      }
      if (code == PQT_ERR_TOO_MANY) {
        lprintf("Too many connections active: a new connection was refused\n");
        return true;
      }
      lprintf("Wait failed: %s\n", text ? text : "transport error");
      return ++ctx.error_count < kMaxFailedWaits;
    }
    case PQT_WAIT_NEW:
      if (!accept_connection(ctx, slot)) return false;
      if (PQD__find_connection(ctx, slot) != nullptr) ctx.error_count = 0;
      return true;
    case PQT_WAIT_CLOSED:
      ctx.error_count = 0;
      return close_slot(ctx, slot);
    case PQT_WAIT_TURN_END:
      PQD__end_turn(ctx);
      return true;
    case PQT_WAIT_MESSAGE:
      ctx.error_count = 0;
      return PQD__handle_message(ctx);
    default:
      ctx.error_count = 0;
      return true;
  }
}

int PQD__run(PqdContext& ctx) {
  ctx.requests = PQD__request_table();
  if (PQD__startup(ctx) != 0) return PQD_EXIT_STARTUP;
  ctx.error_count = 0;
  bool ok = true;
  while (ok && !ctx.shutdown) {
    PqtEvent ev;
    int length = 0;
    const int timeout = PQD__wait_timeout(ctx);
    if (idle_hook != nullptr) idle_hook();
    const int r = PQT_cpi_s_wait(ev, timeout, ctx.msg.data(), PQT_MAX_PAYLOAD, length);
    if (event_gate != nullptr) event_gate();
    PQD__reap_despoolers(ctx);
    ctx.msg_length = r == PQT_WAIT_MESSAGE ? length : 0;
    if (r == PQT_WAIT_CLOSED && ev.reason != nullptr) lprintf("[Conn %d] closed by the daemon: %s\n", ev.slot, ev.reason);
    ok = PQD__handle_event(ctx, r, ev.slot);
  }
  // The turn a shutdown ended is committed like any other.
  PQD__commit_turn(ctx);
  PQT_cpi_s_flush();
  PQT_cpi_s_close_all();
  PQD__end_despoolers(ctx);
  if (!ok) {
    lprintf("Request loop failed\n");
    return PQD_EXIT_LOOP;
  }
  lprintf("Shutdown\n");
  return 0;
}

void PQD__main(PqdContext& ctx) {
  const int code = PQD__run(ctx);
  if (code == 0) return;
  // Other threads (the service shell) are still running: end the process
  // without running destructors under their feet.
  ERROR_exit_module();
  std::fflush(nullptr);
  _exit(code);
}
