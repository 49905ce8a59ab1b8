// Connection-level requests: log-on of the three client kinds, log-off, the
// caller's status text, shutdown and the machine request.
#include "plot/pldaemon/pqd_session.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "plot/pldaemon/pqd_connection.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "plot/pldaemon/pqd_submit.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqi_util.h"
#include "syss/mach.h"

namespace {

constexpr int kInvalidName = -5;  // the file interface's "Invalid file name"

std::string cut(const char* text) {
  std::string_view v(text);
  return std::string(v.substr(0, PQD_TEXT_MAX));
}

// Encodes the log-on reply body " %B " and sets the reply length.
void logon_reply(PqdContext& ctx, std::span<const char> block) {
  const int n = xiEnStream(ctx.reply_body(), PQI_FMT_LOGON_REPLY, block);
  ctx.reply_length = n < 0 ? PQT_OVERHEAD : n + PQT_OVERHEAD;
}

// A submitter's own build file: a plain name that stays in the queue
// directory. A name with a separator or ".." could point anywhere and is
// refused.
int submitter_file(PqdContext& ctx, PqdConnection& conn, std::string_view n) {
  if (n.empty()) return 0;
  if (n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos ||
      n.find("..") != std::string_view::npos)
    return kInvalidName;
  const std::string name(n);
  std::array<char, 160> path{};
  const int st = PQD__assemble_fspec_xi(ctx.qdir.c_str(), name.c_str(), path);
  if (st < 0) return st;
  // Only a plain file of the caller's own: a job, a daemon file or another
  // user's file handed in this way could be dropped, overwritten or queued.
  conn.file.build_path = path.data();
  conn.file.direct = true;
  if (const int r = PQD__direct_file_check(ctx, conn); r != 0) {
    conn.file.build_path.clear();
    conn.file.direct = false;
    return r;
  }
  return 0;
}

}  // namespace

int PQD__rq_logon(PqdContext& ctx, PqdConnection& conn) {
  PqiLogonRequest rq{};
  // The kind's own block is decoded with the rest: a body that does not
  // decode leaves the connection as it was (not logged on).
  const std::span<char> block(rq.block, sizeof rq.block);
  std::array<char, 256> file{};
  std::int32_t number = 0;
  const bool decoded = pqi_decode_logon(ctx.body(), rq) >= 0 &&
                       (rq.kind != PQI_KIND_SUBMITTER || xiDeStream(block, PQI_FMT_LOGON_FILE, std::span<char>(file)) >= 0) &&
                       (rq.kind != PQI_KIND_DESPOOLER || xiDeStream(block, PQI_FMT_LOGON_DSP, &number) >= 0);
  if (!decoded) {
    logon_reply(ctx, {});
    return -1;
  }
  conn.level = rq.level;
  conn.version = cut(rq.version);
  conn.node = cut(rq.node);
  conn.status_text = cut(rq.user);

  int result = 0;
  switch (rq.kind) {
    case PQI_KIND_SUBMITTER:
      conn.kind = PQI_KIND_SUBMITTER;
      result = submitter_file(ctx, conn, std::string_view(file.data(), strnlen(file.data(), file.size())));
      logon_reply(ctx, {});
      break;
    case PQI_KIND_OPERATOR: {
      conn.kind = PQI_KIND_OPERATOR;
      const int mach = MACH_ask_local_machine();
      result = (rq.level < 2 && (mach == 14 || mach == 15)) ? -4 : 0;
      logon_reply(ctx, {});
      break;
    }
    case PQI_KIND_DESPOOLER: {
      conn.kind = PQI_KIND_DESPOOLER;
      std::array<char, 132> plrid{};
      bool has_block = false;
      // May send the starter's deferred reply through ctx.msg: everything
      // of this request has been decoded by now.
      result = PQD__despooler_logon(ctx, conn, number, plrid, has_block);
      // A refused despooler is not logged on: it may not ask for jobs.
      if (result < 0) conn.kind = 0;
      if (has_block) {
        // The block is itself stream text: the queue's name as one block.
        std::array<char, 160> blk{};
        const int n = xiEnStream(std::span<char>(blk), PQI_FMT_LOGON_DSP_REPLY, std::span<const char>(plrid));
        logon_reply(ctx, std::span<const char>(blk.data(), n < 0 ? 0 : static_cast<std::size_t>(n)));
      } else {
        logon_reply(ctx, {});
      }
      break;
    }
    default:
      conn.kind = PQI_KIND_NONE;
      result = -1;
      logon_reply(ctx, {});
      break;
  }
  return result;
}

int PQD__rq_logoff(PqdContext& ctx, PqdConnection& conn) {
  return PQD__close_connection(ctx, conn);
}

int PQD__rq_set_status(PqdContext& ctx, PqdConnection& conn) {
  std::array<char, PQT_MAX_PAYLOAD> text{};
  if (xiDeStream(ctx.body(), pq_rq_format(PQD_RQ_SET_STATUS), std::span<char>(text)) < 0) return -1;
  conn.status_text = cut(text.data());
  return 0;
}

int PQD__rq_shutdown(PqdContext& ctx, PqdConnection& conn) {
  if (ctx.connection_count() != 1) return ctx.connection_count();
  const int r = PQD__close_connection(ctx, conn);
  ctx.shutdown = true;
  return r;
}

int PQD__rq_machine(PqdContext& ctx, PqdConnection&) {
  const int n = xiEnStream(ctx.reply_body(), pq_rp_format(PQD_RQ_MACHINE), MACH_ask_local_machine(), PQI_PROTOCOL_LEVEL);
  if (n < 0) return -1;
  ctx.reply_length = n + PQT_OVERHEAD;
  return 0;
}

int PQD__close_connection(PqdContext& ctx, PqdConnection& conn) {
  PQD__release_job_file(ctx, conn);
  PQD__despooler_closed(ctx, conn);
  if (ctx.current == &conn) ctx.current = nullptr;
  ctx.connections.remove_if([&conn](const PqdConnection& c) { return &c == &conn; });
  return 0;
}
