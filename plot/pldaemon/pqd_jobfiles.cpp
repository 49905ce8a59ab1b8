// Job files in the queue directory: their names and paths, the 128-byte job
// header, plot.nextid, deleting a job's file and rewriting its header.
#include "plot/pldaemon/pqd_jobfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_outcomes.h"
#include "shar/pqd_rights.h"
#include "shar/pqi_stream.h"
#include "syss/cfi.h"
#include "syss/syslog.h"

// ---------------------------------------------------------------------------
// Names and headers.

int PQD__queue_number(const PqdQueue& q) { return qinfo_queue_number(q.info); }

std::string PQD__job_file_name(int queue_number, int number, std::string_view suffix) {
  if (queue_number < 0 || number < 0 || number > PQD_HIGHEST_JOB || queue_number > 9999) return {};
  char buf[64];
  const std::string tail(suffix.substr(0, 16));
  std::snprintf(buf, sizeof buf, PQD_JOB_NAME_FORMAT, queue_number, number, tail.c_str());
  return buf;
}

std::string PQD__path_name_part(std::string_view path) {
  std::size_t end = 0;
  while (end < path.size() && path[end] != '\0' && path[end] != ' ') ++end;
  path = path.substr(0, end);
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(name);
}

int PQD__queue_path(const PqdContext& ctx, std::string_view name, std::string& path) {
  path.clear();
  if (name.empty()) return CFI_INVALID_NAME;
  CountedString spec;
  int status = 0;
  fm1860(make_counted(ctx.qdir), PQD_FILE_TYPE, make_counted(name), spec, status);
  if (status < 0) return status;
  path = counted_str(spec);
  return 0;
}

int PQD__job_path(const PqdContext& ctx, const JobInfo& info, std::string& path) {
  const std::string name = PQD__path_name_part(std::string_view(info.path.data(), info.path.size()));
  return PQD__queue_path(ctx, name, path);
}

namespace {

void put_header_bytes(std::uint8_t* block, std::uint8_t kind) {
  block[PQD_HDR_MARKER] = PQD_HEADER_MARKER;
  block[PQD_HDR_VERSION] = PQD_HEADER_VERSION;
  block[PQD_HDR_VERSION + 1] = 0;
  block[PQD_HDR_KIND] = kind;
  block[PQD_HDR_KIND + 1] = 0;
}

// Puts encoded text into the 120 text bytes of a header, cut and zero-filled.
void put_header_text(std::uint8_t* block, const char* text, int n) {
  std::uint8_t* dst = block + PQD_HDR_TEXT;
  std::memset(dst, 0, PQD_HEADER_TEXT_SIZE);
  if (n > 0) std::memcpy(dst, text, static_cast<std::size_t>(std::min(n, PQD_HEADER_TEXT_SIZE)));
}

}  // namespace

void PQD__put_origin_header(std::uint8_t* block, std::string_view node) {
  put_header_bytes(block, PQD_HEADER_KIND_ORIGIN);
  std::array<char, 512> text{};
  // A node name too long for the text still leaves a valid marker; the text
  // is then cut like every header text.
  if (node.size() > 400) node = node.substr(0, 400);
  const int n = xiEnStream(std::span<char>(text), PQI_FMT_JOB_ORIGIN, node);
  put_header_text(block, text.data(), n);
}

int PQD__put_full_header(std::uint8_t* block, const JobInfo& info) {
  std::array<char, 512> text{};
  const int n = xiEnStream(std::span<char>(text), PQI_FMT_JOB_HEADER,
                           std::span<const char>(info.name), std::span<const char>(info.number),
                           std::span<const char>(info.text), info.media, info.priority,
                           info.copies, info.state, info.active);
  if (n < 0) return -1;
  put_header_bytes(block, PQD_HEADER_KIND_FULL);
  put_header_text(block, text.data(), n);
  return 0;
}

int PQD__read_header(const std::uint8_t* block, std::size_t len, JobInfo& info) {
  if (len < 1 || block[PQD_HDR_MARKER] != PQD_HEADER_MARKER) {
    info.state = PQD_JOB_STATE_NO_HEADER;
    return 0;
  }
  // The decoder writes terminators into its source: work on a copy, with a
  // zero byte behind the text so a cut number still ends.
  std::array<char, PQD_HEADER_TEXT_SIZE + 1> text{};
  if (len > static_cast<std::size_t>(PQD_HDR_TEXT)) {
    const std::size_t n = std::min<std::size_t>(len - PQD_HDR_TEXT, PQD_HEADER_TEXT_SIZE);
    std::memcpy(text.data(), block + PQD_HDR_TEXT, n);
  }
  std::int32_t v[5] = {0, 0, 0, 0, 0};
  const int r = xiDeStream(std::span<char>(text), PQI_FMT_JOB_HEADER, std::span<char>(info.name),
                           std::span<char>(info.number), std::span<char>(info.text), &v[0], &v[1],
                           &v[2], &v[3], &v[4]);
  if (r < 0) return -1;
  info.media = v[0];
  info.priority = v[1];
  info.copies = v[2];
  info.state = v[3];
  info.active = v[4];
  return 0;
}

// ---------------------------------------------------------------------------
// Job numbers.

int PQD__reserve_job_number(PqdContext& ctx, int step) {
  std::string path;
  int status = PQD__queue_path(ctx, PQD_NEXTID_FILE, path);
  if (status < 0) return status;
  const CountedString spec = make_counted(path);
  const int lowest = ctx.job_lowest;
  const int highest = ctx.job_highest;

  int channel = -1;
  int current = lowest;
  fm1000(spec, 5, PQD_FILE_TYPE, channel);
  if (channel == CFI_FILE_NOT_FOUND) {
    // First number ever: create the file and reopen it. It keeps the rights
    // of a new file (the daemon's user writes, its group reads): opened to
    // everybody, any local user could hand out job numbers.
    fm1000(spec, 2, PQD_FILE_TYPE, channel);
    if (channel < 0) return channel;
    fm1400(channel, 0, status);
    if (status < 0) return status;
    fm1000(spec, 5, PQD_FILE_TYPE, channel);
    if (status < 0 || channel < 0) {
      const int failure = status < 0 ? status : channel;
      fm1510(spec, PQD_FILE_TYPE, status);
      return failure;
    }
  } else if (channel < 0) {
    return channel;
  } else {
    std::array<std::int32_t, 1> word{};
    fm1320(channel, status);
    if (status >= 0) fm1101(channel, 1, word, status);
    if (status >= 0 && word[0] >= lowest && word[0] <= highest) current = word[0];
  }

  const int taken = current;
  int next = current + step;
  if (next > highest) next = lowest;
  if (next < lowest) next = highest;
  const std::array<std::int32_t, 1> out{next};
  int failure = 0;
  fm1320(channel, status);
  if (status >= 0) fm1201(channel, 1, out, status);
  if (status < 0) failure = status;
  fm1400(channel, 0, status);
  if (status < 0 && failure == 0) failure = status;
  if (failure < 0) {
    // The file is left as it is: removed, it would hand out the lowest
    // number again, one that a queued job may already have.
    lprintf("[Queue daemon] plot.nextid could not be written (status %d); no number is taken\n", failure);
    return failure;
  }
  // The number is handed out only together with the answers of this turn,
  // after the file is on disk: a crash cannot give it out a second time.
  ctx.durable.file(path);
  ctx.reserved_job = taken;
  return taken;
}

// ---------------------------------------------------------------------------
// Deleting and rewriting.

bool PQD__file_exists(const std::string& path) {
  int status = 0;
  fm1500(make_counted(path), PQD_FILE_TYPE, status);
  return status == 0;
}

int PQD__delete_job_file(PqdContext& ctx, const JobInfo& info) {
  std::string path;
  int status = PQD__job_path(ctx, info, path);
  if (status < 0) return status;
  fm1510(make_counted(path), PQD_FILE_TYPE, status);
  // A file that is already gone leaves nothing to delete: the job can still
  // be removed, or it could never be.
  if (status == CFI_FILE_NOT_FOUND) {
    lprintf("[Job %d] job file %s was already gone\n", PQD__job_number(info), path.c_str());
    status = 0;
  }
  if (status < 0) return status;
  if (pqd_owner_remove(path) != 0)
    lprintf("[Job %d] owner record of %s cannot be removed\n", PQD__job_number(info), path.c_str());
  if (PQD__failure_record_remove(path) != 0)
    lprintf("[Job %d] failure record of %s cannot be removed\n", PQD__job_number(info), path.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// Header rewrite.

int PQD__write_job_header(PqdContext& ctx, PqdConnection& conn) {
  (void)ctx;
  PqdJobFile& f = conn.file;
  if (f.channel < 0) return -101;
  int result = 0;
  std::array<std::uint8_t, PQD_BLOCK_SIZE> block{};
  int status = 0;
  fm1120(f.channel, 0, PQD_BLOCK_SIZE, std::span<unsigned char>(block), status);
  if (status < PQD_HEADER_SIZE) {
    result = -104;
  } else if (block[PQD_HDR_MARKER] != PQD_HEADER_MARKER || block[PQD_HDR_KIND] != PQD_HEADER_KIND_FULL) {
    result = -105;
  } else if (PQD__put_full_header(block.data(), conn.info) < 0) {
    result = -106;
  } else {
    // Only the bytes read go back: a short file is never extended.
    const int count = status;
    fm1220(f.channel, 0, count, std::span<const unsigned char>(block.data(), block.size()), status);
    if (status < 0) result = -106;
  }
  fm1400(f.channel, 0, status);
  f.channel = -1;
  if (status < 0 && result == 0) result = -107;
  return result;
}

