// Job submission: the daemon creates, writes, reads, closes, reopens and drops
// build files on a client's behalf, and queues a closed build file as a job.
#include "plot/pldaemon/pqd_submit.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "plot/pldaemon/pqd_connection.h"
#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "plot/pldaemon/pqd_jobrequests.h"
#include "plot/pldaemon/pqd_queues.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "shar/pqd_rights.h"
#include "shar/pqi_stream.h"
#include "syss/cfi.h"
#include "syss/syslog.h"
#include "syss/os_file.h"
#include "syss/os_seam.h"

namespace {

constexpr int kUpdate = 5;  // open mode: read and write an existing file
constexpr int kMaxBlock = (0x7fffffff / PQD_BLOCK_SIZE) - 16;  // highest block a write may start at

std::span<char> request_body(PqdContext& ctx) { return ctx.body(); }

// Forgets the open file and the cache of a connection (not the build path).
void clear_open_file(PqdJobFile& f) {
  f.channel = -1;
  f.job_path.clear();
  f.cache.clear();
  f.cache_block = -1;
  f.cache_blocks = 0;
}

// Every file field of a connection back to its start value.
void clear_file_fields(PqdJobFile& f) {
  clear_open_file(f);
  f.build_in_progress = 0;
  f.write_mode = PQD_WRITE_MODE_UNDECIDED;
  f.build_path.clear();
  f.direct = false;
  f.final_name.clear();
  f.highest_block = -1;
}

// Reads one 512-byte block of the open file into block (zeros beyond the end
// of the file). Returns the bytes read (0 at the end), or a negative status.
int read_block(int channel, int number, std::span<std::uint8_t> block) {
  std::fill(block.begin(), block.end(), 0);
  int status = 0;
  fm1120(channel, number, PQD_BLOCK_SIZE, std::span<unsigned char>(block.data(), PQD_BLOCK_SIZE), status);
  if (status == CFI_END_OF_FILE) return 0;
  return status;
}

// Sets the kind byte (and the marker bytes) of the header in block 0 of the
// open file, writing back only the bytes read.
int set_header_kind(int channel, std::uint8_t kind) {
  std::array<std::uint8_t, PQD_BLOCK_SIZE> block{};
  const int got = read_block(channel, 0, block);
  if (got < 0) return got;
  if (got < PQD_HEADER_SIZE) return CFI_END_OF_FILE;
  block[PQD_HDR_MARKER] = PQD_HEADER_MARKER;
  block[PQD_HDR_VERSION] = PQD_HEADER_VERSION;
  block[PQD_HDR_KIND] = kind;
  int status = 0;
  fm1220(channel, 0, got, std::span<const unsigned char>(block.data(), block.size()), status);
  return status < 0 ? status : 0;
}

// Opens path as a block channel in mode, then for update: open, close,
// reopen. The file keeps the rights of a new file (the daemon's user writes,
// its group reads), never opened to everybody.
static_assert(PQD_CLIENT_FILES < CFI_CHANNELS - 2, "the daemon keeps file channels of its own");

// 0 when a client may open one more job file; CFI_TOO_MANY_FILES (logged)
// when clients hold PQD_CLIENT_FILES open already.
int client_file_room(const PqdContext& ctx, const PqdConnection& conn) {
  int open = 0;
  for (const PqdConnection& c : ctx.connections)
    if (c.file.channel >= 0) ++open;
  if (open < PQD_CLIENT_FILES) return 0;
  lprintf("[Conn %d] no job file opened: clients hold %d open, the most at once\n", conn.slot, open);
  return CFI_TOO_MANY_FILES;
}

int open_new(const std::string& path, int mode, int& channel) {
  const CountedString spec = make_counted(path);
  int status = 0;
  fm1020(spec, mode, PQD_FILE_TYPE, channel);
  if (channel < 0) return channel;
  fm1400(channel, 0, status);
  if (status < 0) return status;
  fm1020(spec, kUpdate, PQD_FILE_TYPE, channel);
  return channel < 0 ? channel : 0;
}

// The block cache of a build: the whole blocks from b for k blocks, taken
// from the cached block when it is one of them, else from the file.
int load_block(PqdJobFile& f, int number, std::uint8_t* dst) {
  if (f.cache_block == number && f.cache.size() >= static_cast<std::size_t>(PQD_BLOCK_SIZE)) {
    std::memcpy(dst, f.cache.data(), PQD_BLOCK_SIZE);
    return 0;
  }
  const int got = read_block(f.channel, number, std::span<std::uint8_t>(dst, PQD_BLOCK_SIZE));
  return got < 0 ? got : 0;
}

// A delete-close of a queued job's file (opened with request 16) deletes the
// job as request 29 does: the file must not go while the queue still lists
// it, or its despooler would be handed a job without a file. A job in a
// despooler's hand keeps its file (-1); a file no queue lists any more is
// only deleted.
int delete_opened_job(PqdContext& ctx, PqdConnection& conn, const std::string& path) {
  for (PqdQueue& q : ctx.queues)
    for (PqdJob& job : q.jobs) {
      std::string job_path;
      if (PQD__job_path(ctx, job.info, job_path) < 0 || job_path != path) continue;
      conn.job = &job;
      return PQD__delete_current_job(ctx, conn);
    }
  int status = 0;
  fm1510(make_counted(path), PQD_FILE_TYPE, status);
  return status == CFI_FILE_NOT_FOUND ? 0 : std::min(status, 0);
}

}  // namespace

int PQD__close_job_file(PqdContext& ctx, PqdConnection& conn, int del) {
  (void)ctx;
  PqdJobFile& f = conn.file;
  if (f.channel < 0) return -101;
  const std::string path = !f.job_path.empty() ? f.job_path : f.build_path;
  int status = 0;
  fm1400(f.channel, 0, status);
  if (status < 0) return status;
  if (del != 0 && !f.job_path.empty()) {
    clear_open_file(f);
    return delete_opened_job(ctx, conn, path);
  }
  if (del != 0 && !path.empty()) {
    fm1510(make_counted(path), PQD_FILE_TYPE, status);
    if (status < 0 && status != CFI_FILE_NOT_FOUND) {
      // The channel is closed, but the file is still there: the client hears
      // the failure, and the build stays known so a drop can try again.
      lprintf("[Conn %d] file %s cannot be deleted (status %d)\n", conn.slot, path.c_str(), status);
      clear_open_file(f);
      return status;
    }
    // The build file is gone: there is nothing left to submit.
    if (path == f.build_path) {
      f.build_path.clear();
      f.build_in_progress = 0;
    }
  }
  clear_open_file(f);
  return 0;
}

void PQD__release_job_file(PqdContext& ctx, PqdConnection& conn) {
  PqdJobFile& f = conn.file;
  // An unfinished build goes with its connection; the file of a queued job
  // that the connection had opened (request 16) belongs to the queue and
  // stays.
  if (f.channel >= 0) (void)PQD__close_job_file(ctx, conn, f.job_path.empty() ? 1 : 0);
  if (f.build_in_progress != 0 && !f.build_path.empty()) {
    int status = 0;
    fm1510(make_counted(f.build_path), PQD_FILE_TYPE, status);
  }
  clear_file_fields(f);
}

// 15: create a build file in the named queue.
int PQD__rq_create_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::int32_t access = 0, second = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_CREATE_JOB), &qname, &access, &second) < 0) return -1;
  PqdJobFile& f = conn.file;
  if (f.channel >= 0) return -100;
  int found = 0;
  PqdQueue* q = PQD__find_queue_by_name(ctx, qname, found);
  if (q == nullptr) return found;
  PQD__select_queue(conn, *q);
  if (const int r = client_file_room(ctx, conn); r < 0) return r;

  // The counter starts at 0 with every start of the daemon: a build file
  // that a crash left behind (closed, never submitted) keeps its name, and
  // the next free one is taken.
  std::string name, path;
  int status = 0;
  for (int tries = 0; tries <= PQD_HIGHEST_JOB; ++tries) {
    name = PQD__job_file_name(PQD__queue_number(*conn.queue), ctx.build_counter, PQD_BUILD_SUFFIX);
    status = name.empty() ? CFI_INVALID_NAME : PQD__queue_path(ctx, name, path);
    if (status < 0) return status;
    ctx.build_counter = ctx.build_counter >= PQD_HIGHEST_JOB ? PQD_LOWEST_JOB : ctx.build_counter + 1;
    if (!PQD__file_exists(path)) break;
  }

  clear_file_fields(f);
  f.access = access;
  f.second = second;
  int channel = -1;
  status = open_new(path, access, channel);
  if (status < 0) {
    if (channel >= 0) fm1400(channel, 0, status);
    clear_file_fields(f);
    return status < 0 ? status : -1;
  }
  f.channel = channel;
  f.build_path = path;
  f.build_in_progress = 1;

  std::array<std::uint8_t, PQD_BLOCK_SIZE> block{};
  PQD__put_origin_header(block.data(), conn.node);
  fm1220(channel, 0, PQD_BLOCK_SIZE, std::span<const unsigned char>(block.data(), block.size()), status);
  if (status < 0) {
    (void)PQD__close_job_file(ctx, conn, 1);
    clear_file_fields(f);
    return status;
  }

  const int n = xiEnStream(ctx.reply_body(), pq_rp_format(PQD_RQ_CREATE_JOB), name);
  if (n >= 0) ctx.reply_length = n + PQT_OVERHEAD;
  return channel;
}

// 16: open the file of a queued job.
int PQD__rq_open_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::int32_t number = 0, access = 0, second = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_OPEN_JOB), &qname, &number, &access, &second) < 0) return -1;
  if (conn.job == nullptr) return -102;
  PqdJobFile& f = conn.file;
  if (f.channel >= 0) return -100;
  if (PQD__find_job(ctx, conn, qname, number) < 0 || conn.job == nullptr) return -101;
  if (!PQD__may_change_job(conn, *conn.job)) return PQD_NOT_ALLOWED;
  std::string path;
  if (PQD__job_path(ctx, conn.job->info, path) < 0) return -101;
  if (const int r = client_file_room(ctx, conn); r < 0) return r;
  f.access = access;
  f.second = second;
  int channel = -1;
  fm1020(make_counted(path), access, PQD_FILE_TYPE, channel);
  if (channel < 0) return channel;
  f.channel = channel;
  f.job_path = path;
  return channel;
}

// 17: read bytes of the open file, starting at a block.
int PQD__rq_read_block(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t block = 0, count = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_READ_BLOCK), &block, &count) < 0) return -1;
  PqdJobFile& f = conn.file;
  if (f.channel < 0) return CFI_NOT_OPEN;
  // The bytes go back in one reply: " ", the count, " ", the bytes, " ".
  constexpr int kMaxRead = PQT_MAX_BODY - 16;
  if (block < 0 || count < 0 || count > kMaxRead) return -1;
  std::vector<char> data(static_cast<std::size_t>(std::max(count, 1)));
  int status = 0;
  fm1120(f.channel, block, count, std::span<char>(data.data(), data.size()), status);
  if (status < 0) return status;
  const int n = xiEnStream(ctx.reply_body(), pq_rp_format(PQD_RQ_READ_BLOCK),
                           std::span<const char>(data.data(), static_cast<std::size_t>(status)));
  if (n < 0) return -1;
  ctx.reply_length = n + PQT_OVERHEAD;
  return status;
}

// 18: write bytes into the open file at a block. In write mode 1 the daemon
// places the header itself and the client's data follow it (shifted by 128
// bytes); in mode 2 the data carry their own header block.
int PQD__rq_write_block(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t block = 0, count = 0, wcount = 0;
  char* data = nullptr;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_WRITE_BLOCK), &block, &count, &wcount, &data) < 0) return -1;
  PqdJobFile& f = conn.file;
  if (f.channel < 0) return CFI_NOT_OPEN;
  const int n = std::min(count, wcount);
  // Block numbers beyond what a file offset can hold are refused.
  if (block < 0 || block > kMaxBlock || n < 0 || data == nullptr) return -1;

  if (block == 0) f.build_in_progress = 1;
  if (f.write_mode == PQD_WRITE_MODE_UNDECIDED) {
    if (block == 0 && n > 0)
      f.write_mode = static_cast<std::uint8_t>(data[0]) == PQD_HEADER_MARKER ? PQD_WRITE_MODE_OWN
                                                                             : PQD_WRITE_MODE_SHIFT;
    else if (block != 0)
      f.write_mode = PQD_WRITE_MODE_OWN;
  }
  int status = 0;

  if (f.write_mode != PQD_WRITE_MODE_SHIFT) {
    std::vector<std::uint8_t> buf(reinterpret_cast<const std::uint8_t*>(data),
                                  reinterpret_cast<const std::uint8_t*>(data) + n);
    if (block == 0 && n > 0) {
      // The client's header becomes an origin header; bytes 1 to 3 stay.
      std::array<std::uint8_t, PQD_HEADER_SIZE> hdr{};
      std::memcpy(hdr.data(), buf.data(), std::min<std::size_t>(buf.size(), hdr.size()));
      PQD__put_origin_header(hdr.data(), conn.node);
      std::memcpy(buf.data(), hdr.data(), std::min<std::size_t>(buf.size(), hdr.size()));
    }
    fm1220(f.channel, block, n, std::span<const unsigned char>(buf.data(), buf.size()), status);
    if (status >= 0) f.highest_block = std::max(f.highest_block, block + std::max(0, (n - 1) / PQD_BLOCK_SIZE));
    return status;
  }

  // Mode 1: the data for block b lie at file offset 512 * b + 128, so the
  // write touches k blocks from b; the first 128 bytes of block b and the
  // tail of the last block keep what the file (or the cache) holds there.
  const int k = (n + 639) / PQD_BLOCK_SIZE;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(k) * PQD_BLOCK_SIZE, 0);
  if ((status = load_block(f, block, buf.data())) < 0) return status;
  if (block == 0) PQD__put_origin_header(buf.data(), conn.node);
  if (k > 1 && (status = load_block(f, block + k - 1, buf.data() + (k - 1) * PQD_BLOCK_SIZE)) < 0)
    return status;
  std::memcpy(buf.data() + PQD_HEADER_SIZE, data, static_cast<std::size_t>(n));
  // Only the bytes that hold data are written, so the file ends where the
  // client's data end.
  const int len = PQD_HEADER_SIZE + n;
  fm1220(f.channel, block, len, std::span<const unsigned char>(buf.data(), buf.size()), status);
  if (status < 0) return status;
  f.highest_block = std::max(f.highest_block, block + k - 1);
  f.cache.assign(buf.end() - PQD_BLOCK_SIZE, buf.end());
  f.cache_block = block + k - 1;
  f.cache_blocks = 1;
  return status;
}

// 19: close the open file; a kept build file gets a header of kind 0.
int PQD__rq_close_job(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t disposition = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_CLOSE_JOB), &disposition) < 0) return -1;
  PqdJobFile& f = conn.file;
  if (f.channel < 0) return -101;
  // A keep-close completes the header of the build file only when the build
  // file is the one open: a queued job opened with request 16 is a different
  // file, which may be open for reading only, or hold no header at all, so
  // marking it would fail the close or overwrite its first plot bytes.
  if (!f.build_path.empty() && f.job_path.empty() && disposition == 0) {
    const int status = set_header_kind(f.channel, PQD_HEADER_KIND_FULL);
    if (status < 0) return status;
    f.build_in_progress = 0;
  }
  return PQD__close_job_file(ctx, conn, disposition);
}

int PQD__direct_file_check(PqdContext& ctx, const PqdConnection& conn) {
  const PqdJobFile& f = conn.file;
  if (!f.direct) return 0;
  const int r = conn.caller.known ? pqd_direct_file_allowed(ctx.qdir, PQD__path_name_part(f.build_path),
                                                             conn.caller.uid, ctx.despooler_log)
                                  : PQD_FILE_NOT_ALLOWED;
  if (r != 0)
    lprintf("[Conn %d] file %s handed in by %s refused: not allowed\n", conn.slot, f.build_path.c_str(),
            conn.caller.name.c_str());
  return r;
}

// 20: reopen the connection's build file to write on.
int PQD__rq_reopen_job(PqdContext& ctx, PqdConnection& conn) {
  std::int32_t access = 0, second = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_REOPEN_JOB), &access, &second) < 0) return -1;
  PqdJobFile& f = conn.file;
  if (f.channel >= 0) return -100;
  if (f.build_path.empty()) return -102;
  if (const int r = PQD__direct_file_check(ctx, conn); r != 0) return r;
  if (const int r = client_file_room(ctx, conn); r < 0) return r;
  int channel = -1;
  fm1020(make_counted(f.build_path), access, PQD_FILE_TYPE, channel);
  if (channel < 0) {
    clear_file_fields(f);
    return channel;
  }
  f.channel = channel;
  f.access = access;
  f.second = second;
  f.build_in_progress = 1;
  f.write_mode = PQD_WRITE_MODE_OWN;
  const int status = set_header_kind(channel, PQD_HEADER_KIND_ORIGIN);
  if (status < 0) return status;
  return channel;
}

// 21: delete a closed build file.
int PQD__rq_drop_job(PqdContext& ctx, PqdConnection& conn) {
  PqdJobFile& f = conn.file;
  if (f.channel >= 0) return -100;
  if (f.build_path.empty()) return -102;
  if (const int r = PQD__direct_file_check(ctx, conn); r != 0) return r;
  int status = 0;
  fm1510(make_counted(f.build_path), PQD_FILE_TYPE, status);
  if (status < 0) return status;
  f.build_path.clear();
  f.build_in_progress = 0;
  return 0;
}

// 24: queue the closed build file as a job.
int PQD__rq_submit(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::array<char, PQD_JOB_NAME_SIZE> jname{};
  std::array<char, PQD_JOB_TEXT_SIZE> jtext{};
  std::int32_t media = 0, priority = 0, copies = 0, state = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_SUBMIT), &qname, std::span<char>(jname), std::span<char>(jtext),
                 &media, &priority, &copies, &state) < 0)
    return -1;
  JobInfo& info = conn.info;
  info = JobInfo{};
  info.name = jname;
  info.text = jtext;
  info.media = media;
  info.priority = priority;
  info.copies = copies;
  info.state = state != 0 ? PQD_JOB_STATE_HELD_TEXT : PQD_JOB_STATE_NOT_WAITING;

  PqdJobFile& f = conn.file;
  if (f.build_path.empty()) return -1;
  if (f.channel >= 0) return -2;
  if (const int r = PQD__direct_file_check(ctx, conn); r != 0) return r;

  int number = PQD__reserve_job_number(ctx, +1);
  if (number < 0) return -3;
  std::string path;
  PqdQueue* q = nullptr;
  int found = 0;
  q = PQD__find_queue_by_name(ctx, qname, found);
  if (q != nullptr) PQD__select_queue(conn, *q);
  std::string name = q != nullptr ? PQD__job_file_name(PQD__queue_number(*q), number, PQD_JOB_SUFFIX)
                                  : std::string();
  if (q == nullptr || name.empty() || PQD__queue_path(ctx, name, path) < 0) {
    (void)PQD__reserve_job_number(ctx, -1);
    return -3;
  }
  // The numbers wrap after 9999: a number whose job file is still in the
  // queue is passed over, as the rename below would replace that job's file.
  for (int tries = 0; PQD__file_exists(path); ++tries) {
    const std::string_view qn = qinfo_view(q->info, 0);
    lprintf("[Job %d] a job of this number is still queued in %.*s; the next number is taken\n", number,
            static_cast<int>(qn.size()), qn.data());
    number = tries < PQD_HIGHEST_JOB ? PQD__reserve_job_number(ctx, +1) : -1;
    name = number < 0 ? std::string() : PQD__job_file_name(PQD__queue_number(*q), number, PQD_JOB_SUFFIX);
    if (name.empty() || PQD__queue_path(ctx, name, path) < 0) return -3;
  }
  PQD__set_job_number(info, number);
  PQD__set_field(info.path, path);
  f.final_name = name;

  int channel = -1;
  fm1020(make_counted(f.build_path), kUpdate, PQD_FILE_TYPE, channel);
  if (channel < 0) {
    // Nothing has changed yet: the build stays, so the client may try again.
    lprintf("[Job %d] build file %s cannot be opened (status %d)\n", number, f.build_path.c_str(), channel);
    return -4;
  }
  f.channel = channel;
  const std::string build = f.build_path;
  f.build_path.clear();
  if (PQD__write_job_header(ctx, conn) < 0) {
    lprintf("[Job %d] build file %s has no complete header; it was not queued\n", number, build.c_str());
    return -5;
  }
  OS_point("submit.written", build);
  // The owner record is written before the job file has its name, so that
  // a job file that exists is never without it; both become durable with
  // the turn's syncs.
  if (pqd_owner_write(path, conn.caller, &ctx.durable) != 0)
    lprintf("[Job %d] owner record of %s cannot be written; only operators may change the job\n", number,
            path.c_str());
  f.build_in_progress = 0;
  f.direct = false;
  // The job joins its queue, and its number is answered, once the file and
  // its name are on disk: together with every submission of this turn
  // (PQD__place_submits, PQD__settle_submits).
  PqdPendingSubmit& p = ctx.pending_submits.emplace_back();
  p.slot = conn.slot;
  p.serial = conn.serial;
  p.queue = q;
  p.queue_number = PQD__queue_number(*q);
  p.info = info;
  p.caller = conn.caller;
  p.build = build;
  p.path = path;
  p.name = name;
  p.status = number;
  ctx.hold_reply = true;
  return number;
}

namespace {

// The connection that asked for a submission, if it is still there.
PqdConnection* submitter_of(PqdContext& ctx, const PqdPendingSubmit& p) {
  PqdConnection* c = PQD__find_connection(ctx, p.slot);
  return c != nullptr && c->serial == p.serial ? c : nullptr;
}

// A submission that is not queued: the build file goes back to its client
// (to drop or submit again), or is removed when the client has gone.
void give_back(PqdContext& ctx, PqdPendingSubmit& p, int status) {
  p.status = status;
  (void)pqd_owner_remove(p.path);
  int st = 0;
  if (p.renamed) {
    fm1520(make_counted(p.path), PQD_FILE_TYPE, make_counted(PQD__path_name_part(p.build)), st);
    if (st < 0) {
      // Under its job name the file would come back as a job at the next
      // start: it goes.
      fm1510(make_counted(p.path), PQD_FILE_TYPE, st);
      if (st < 0) lprintf("[Job %d] job file %s cannot be removed (status %d)\n", PQD__job_number(p.info), p.path.c_str(), st);
      return;
    }
    p.renamed = false;
    ctx.durable.directory(ctx.qdir);
  }
  if (PqdConnection* c = submitter_of(ctx, p); c != nullptr && c->file.build_path.empty()) {
    c->file.build_path = p.build;
    return;
  }
  fm1510(make_counted(p.build), PQD_FILE_TYPE, st);
}

}  // namespace

int PQD__place_submits(PqdContext& ctx) {
  // The data of every build file first, then the names: a job file that
  // exists after a crash is whole. The build files are synced all at once
  // with the files the turn noted (owner records, plot.nextid): their waits
  // overlap, and the file system commits them together.
  if (ctx.pending_submits.empty()) return 0;
  std::vector<std::string> builds;
  builds.reserve(ctx.pending_submits.size());
  for (const PqdPendingSubmit& p : ctx.pending_submits) builds.push_back(p.build);
  std::vector<int> errors(builds.size(), 0);
  const int noted_error = ctx.durable.sync_files_with(builds, errors);
  for (std::size_t i = 0; i < builds.size(); ++i) {
    PqdPendingSubmit& p = ctx.pending_submits[i];
    if (const int e = errors[i]; e != 0) {
      lprintf("[Job %d] build file %s cannot be synced (%s); it was not queued\n", PQD__job_number(p.info),
              p.build.c_str(), std::strerror(e));
      give_back(ctx, p, PQD_NOT_SAVED);
      continue;
    }
    OS_point("submit.synced", p.build);
  }
  for (PqdPendingSubmit& p : ctx.pending_submits) {
    if (p.status < 0) continue;
    int status = 0;
    fm1520(make_counted(p.build), PQD_FILE_TYPE, make_counted(p.name), status);
    if (status < 0) {
      lprintf("[Job %d] build file %s cannot be renamed to %s (status %d)\n", PQD__job_number(p.info),
              p.build.c_str(), p.name.c_str(), status);
      give_back(ctx, p, -7);
      continue;
    }
    p.renamed = true;
    OS_point("submit.renamed", p.path);
    // The new name is on disk once the directory is synced: once for all.
    ctx.durable.directory(ctx.qdir);
  }
  return noted_error;
}

void PQD__settle_submits(PqdContext& ctx, int sync_error) {
  for (PqdPendingSubmit& p : ctx.pending_submits) {
    if (p.status < 0) continue;
    const bool queue_there = std::any_of(ctx.queues.begin(), ctx.queues.end(), [&](const PqdQueue& q) {
      return &q == p.queue && PQD__queue_number(q) == p.queue_number;
    });
    if (sync_error != 0 || !queue_there) {
      if (!queue_there)
        lprintf("[Job %d] its queue was deleted before the job was on disk; it was not queued\n",
                PQD__job_number(p.info));
      give_back(ctx, p, sync_error != 0 ? PQD_NOT_SAVED : -3);
      continue;
    }
    PqdQueue& q = *p.queue;
    PqdJob& job = PQD__add_job(q, p.info);
    job.owner = p.caller.known ? p.caller.uid : static_cast<uid_t>(-1);
    job.owner_name = p.caller.name;
    PQD__offer_next_job(ctx, q);
    PQD__auto_start(ctx, q);
  }
}
