// Job store of the daemon: job file names and headers, plot.nextid, the job
// list of a queue with its eligibility and order, loading the job files of a
// queue, and the modify, move, delete and purge requests.
#include "plot/pldaemon/pqd_jobs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "plot/pldaemon/pqd.h"
#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqdqueues.h"
#include "plot/pldaemon/pqdsplr.h"
#include "shar/pqi_stream.h"
#include "syss/cfi.h"
#include "syss/syslog.h"

// ---------------------------------------------------------------------------
// Small field helpers.

int PQD__field_int(std::span<const char> field) {
  // Skips leading spaces, takes one optional sign and reads digits up to the first other character
  // or the end of the field. So "  42" gives 42, "-7x" gives -7, and an empty or non-numeric field
  // gives 0.
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool neg = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
    neg = field[i] == '-';
    ++i;
  }
  long v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = v * 10 + (field[i] - '0');
    if (v > 1000000000L) break;
  }
  return static_cast<int>(neg ? -v : v);
}

bool PQD__field_empty(std::span<const char> field) {
  // Only the first character decides: a field such as " 12" counts as empty here, although
  // PQD__field_int would read 12 from it.
  return field.empty() || field[0] == '\0' || field[0] == ' ';
}

int PQD__job_number(const JobInfo& info) { return PQD__field_int(info.number); }

void PQD__set_job_number(JobInfo& info, int number) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", number);
  // The number is stored left-justified and zero-filled, so 42 becomes '4', '2' and zeros. Digits
  // beyond the field are cut, and a number that fills the field has no terminator, which is why
  // readers go by the field size.
  info.number.fill('\0');
  for (int i = 0; i < n && i < PQD_JOB_NUMBER_SIZE; ++i) info.number[i] = digits[i];
}

// The view ends at the first zero byte or at the end of the field, so a full field without a
// terminator is fine. It refers to the caller's storage and must not outlive it.
std::string_view PQD__field_view(std::span<const char> field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != '\0') ++n;
  return std::string_view(field.data(), n);
}

std::string PQD__plain_prefix(std::span<const char> field, std::size_t max) {
  std::string s;
  for (char c : field) {
    const auto u = static_cast<unsigned char>(c);
    // Stops at the first blank, control character or byte outside plain ASCII, or when max
    // characters are taken: "AB C" gives "AB".
    if (u <= 32 || u >= 127 || s.size() >= max) break;
    s += c;
  }
  return s;
}

void PQD__set_field(std::span<char> field, std::string_view text) {
  // The whole field is zeroed first so that a shorter text leaves nothing of the old one behind.
  // Longer text is cut, and text that fills the field ends without a zero byte.
  std::fill(field.begin(), field.end(), '\0');
  const std::size_t n = std::min(text.size(), field.size());
  std::copy_n(text.data(), n, field.begin());
}

// ---------------------------------------------------------------------------
// Names and headers.

int PQD__queue_number(const PqdQueue& q) { return qinfo_queue_number(q.info); }

std::string PQD__job_file_name(int queue_number, int number, std::string_view suffix) {
  // Numbers out of range give an empty name, which callers must test before they build a path from
  // it.
  if (queue_number < 0 || number < 0 || number > PQD_HIGHEST_JOB || queue_number > 9999) return {};
  char buf[64];
  const std::string tail(suffix.substr(0, 16));
  std::snprintf(buf, sizeof buf, PQD_JOB_NAME_FORMAT, queue_number, number, tail.c_str());
  return buf;
}

// Cuts the field at its first zero byte or blank, then keeps what follows the last slash or
// backslash: "/a/b.c  " gives "b.c". Names that would mean a directory, "." and "..", come back
// empty like a missing name.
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
  // Cleared first, so a failing call leaves an empty path and not the caller's previous one.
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
  // Only the name part of the stored path is used and it is placed in the daemon's own queue
  // directory; the directory written in the job's description has no influence. An empty name
  // fails in PQD__queue_path.
  const std::string name = PQD__path_name_part(std::string_view(info.path.data(), info.path.size()));
  return PQD__queue_path(ctx, name, path);
}

namespace {

void put_header_bytes(std::uint8_t* block, std::uint8_t kind) {
  block[PQD_HDR_MARKER] = PQD_HEADER_MARKER;
  // Version and kind take two bytes each, low byte first, with the high byte zero.
  block[PQD_HDR_VERSION] = PQD_HEADER_VERSION;
  block[PQD_HDR_VERSION + 1] = 0;
  block[PQD_HDR_KIND] = kind;
  block[PQD_HDR_KIND + 1] = 0;
}

// Puts encoded text into the 120 text bytes of a header, cut and zero-filled.
void put_header_text(std::uint8_t* block, const char* text, int n) {
  std::uint8_t* dst = block + PQD_HDR_TEXT;
  std::memset(dst, 0, PQD_HEADER_TEXT_SIZE);
  // A negative length from a failed encoding copies nothing and leaves the text all zero.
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
  // The text is encoded into a scratch buffer first, so a failed encoding returns -1 with the
  // block untouched. PQD__write_job_header relies on the block otherwise keeping what lies outside
  // the header.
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
  // A file without the marker is not an error: the job is accepted with the no-header state and
  // the rest of its description stays as the caller set it.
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
  // The numbers are decoded into locals and reach info only when the whole text decodes. The
  // character fields are decoded straight into info, so after -1 they may already have changed.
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
  // Hands out the number stored in the file and writes back the one after it, so the file holds
  // the next number to give. With a range of 1 to 9999 and step 1, taking 9999 stores 1; with step
  // -1, taking 1 stores 9999.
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
    // First number ever: create the file, open it to everybody, reopen it.
    fm1000(spec, 2, PQD_FILE_TYPE, channel);
    if (channel < 0) return channel;
    fm1400(channel, 0, status);
    if (status < 0) return status;
    fmModProt(spec, PQD_FILE_TYPE, PQD_FILE_PROTECTION, 0, status);
    if (status >= 0) fm1000(spec, 5, PQD_FILE_TYPE, channel);
    // A file that was created but cannot be given its protection or reopened is deleted again, so
    // the next call starts once more with creating it.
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
    // A word that cannot be read or lies outside the configured range is ignored, and numbering
    // restarts at the lowest number.
    if (status >= 0 && word[0] >= lowest && word[0] <= highest) current = word[0];
  }

  const int taken = current;
  int next = current + step;
  // Stepping past either end wraps to the opposite end, whatever the size of the step; the excess
  // is not carried over.
  if (next > highest) next = lowest;
  if (next < lowest) next = highest;
  const std::array<std::int32_t, 1> out{next};
  int failure = 0;
  fm1320(channel, status);
  if (status >= 0) fm1201(channel, 1, out, status);
  if (status < 0) failure = status;
  // The file is closed even after a failed write, and a failed close counts as a failed write. The
  // first error is the one returned.
  fm1400(channel, 0, status);
  if (status < 0 && failure == 0) failure = status;
  if (failure < 0) {
    // With the file removed, the next call finds none and begins again at the lowest number.
    // ctx.reserved_job is left alone, since no number was handed out.
    fm1510(spec, PQD_FILE_TYPE, status);
    lprintf("[Queue daemon] plot.nextid could not be written (status %d); it was removed\n", failure);
    return failure;
  }
  ctx.reserved_job = taken;
  return taken;
}

// ---------------------------------------------------------------------------
// The job list of a queue.

int PQD__job_eligible(const PqdQueue& q, const PqdJob& job) {
  const qinfo& d = q.info;
  const JobInfo& j = job.info;
  // Each filter item that is zero or empty lets every job through. Priority is a minimum, the
  // others must match: a filter priority of 5 passes jobs of 5 and 7 but not 4.
  if (d.priority != 0 && j.priority < d.priority) return 0;
  if (!PQD__field_empty(d.jobid) && PQD__field_int(d.jobid) != PQD__job_number(j)) return 0;
  if (d.jobmedia != 0 && d.jobmedia != j.media) return 0;
  if (!PQD__field_empty(d.jobnam) &&
      PQD__name_compare(std::string_view(d.jobnam, sizeof d.jobnam),
                        std::string_view(j.name.data(), j.name.size()), PQD_JOB_NAME_SIZE) != 0)
    return 0;
  return 1;
}

namespace {

// Service order: eligible first, higher priority, lower job number, lower
// media, then the job name.
bool job_before(const PqdJob* a, const PqdJob* b) {
  // Sorting on the flag first puts all eligible jobs at the front of the array. The flags must
  // therefore be computed before the sort.
  if (a->eligible != b->eligible) return a->eligible > b->eligible;
  if (a->info.priority != b->info.priority) return a->info.priority > b->info.priority;
  const int na = PQD__job_number(a->info), nb = PQD__job_number(b->info);
  if (na != nb) return na < nb;
  if (a->info.media != b->info.media) return a->info.media < b->info.media;
  return PQD__name_compare(std::string_view(a->info.name.data(), a->info.name.size()),
                           std::string_view(b->info.name.data(), b->info.name.size()),
                           PQD_JOB_NAME_SIZE) < 0;
}

bool job_in_queue(const PqdQueue& q, const PqdJob* job) {
  // Compares addresses and not job numbers, and does not read through job, because numbers can
  // repeat between queues.
  for (const PqdJob& j : q.jobs)
    if (&j == job) return true;
  return false;
}

}  // namespace

void PQD__rank_jobs(PqdContext& ctx, PqdQueue& q) {
  // The array holds pointers into q.jobs, so it has to be rebuilt after each addition or removal;
  // until then it lacks the new job or still points at the erased one.
  q.sorted_jobs.clear();
  q.sorted_jobs.reserve(q.jobs.size());
  for (PqdJob& j : q.jobs) {
    j.eligible = PQD__job_eligible(q, j);
    q.sorted_jobs.push_back(&j);
  }
  // Jobs that compare equal keep their order in the list, which has the latest added at the front.
  std::stable_sort(q.sorted_jobs.begin(), q.sorted_jobs.end(), job_before);

  // A change made by anyone but the queue's own despooler may be work for it.
  if (q.dsp_conn >= 0 && !(ctx.current != nullptr && ctx.current->slot == q.dsp_conn)) {
    PqdJob* job = PQD__next_eligible_job(ctx, q);
    if (job != nullptr) PQD__dispatch_job(ctx, q, job);
  }
}

PqdJob* PQD__next_eligible_job(PqdContext& ctx, PqdQueue& q) {
  PqdJob* found = nullptr;
  for (PqdJob* j : q.sorted_jobs) {
    // The eligible flag is the one from the last ranking, while the state is read fresh, so a job
    // put on hold is passed over at once. A job without a header has its own state and still
    // qualifies.
    if (j->eligible && j->info.state != PQD_JOB_STATE_NOT_WAITING) {
      found = j;
      break;
    }
  }
  // Besides returning the job, this makes it the current job of the connection being served. As
  // PQD__rank_jobs can get here, conn.job may point to another job after a ranking. When nothing
  // is found the current job stays.
  if (found != nullptr && ctx.current != nullptr) ctx.current->job = found;
  return found;
}

PqdJob& PQD__add_job(PqdQueue& q, const JobInfo& info) {
  // The job goes to the front of the list and is counted but not put into the sorted array. The
  // caller ranks the queue afterwards, which lets loading add many jobs and sort once.
  q.jobs.emplace_front();
  PqdJob& job = q.jobs.front();
  job.info = info;
  ++q.job_count;
  return job;
}

void PQD__forget_job(PqdContext& ctx, const PqdJob* job) {
  if (job == nullptr) return;
  for (PqdConnection& c : ctx.connections)
    if (c.job == job) c.job = nullptr;
  if (ctx.current != nullptr && ctx.current->job == job) ctx.current->job = nullptr;
}

PqdQueue* PQD__queue_of_job(PqdContext& ctx, PqdConnection& conn, const PqdJob* job) {
  if (job == nullptr) return nullptr;
  // The selected queue is tried first as the likely one; the search through all queues follows if
  // the job is not in it.
  if (conn.queue != nullptr && job_in_queue(*conn.queue, job)) return conn.queue;
  for (PqdQueue& q : ctx.queues)
    if (job_in_queue(q, job)) return &q;
  return nullptr;
}

bool PQD__file_exists(const std::string& path) {
  int status = 0;
  fm1500(make_counted(path), PQD_FILE_TYPE, status);
  // Only status 0 counts as present; any other result, errors included, reads as no such file.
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
    return 0;
  }
  return status < 0 ? status : 0;
}

int PQD__remove_job(PqdContext& ctx, PqdConnection& conn, int delete_flag) {
  PqdJob* job = conn.job;
  PqdQueue* q = PQD__queue_of_job(ctx, conn, job);
  if (job == nullptr || q == nullptr || q->jobs.empty()) return -1;
  // An active job may be removed only over the connection of the queue's own despooler.
  if (job->info.active != 0 && conn.slot != q->dsp_conn) return -2;
  if (delete_flag != 0) {
    // The file goes before the list entry: if it cannot be deleted, the job stays queued and can
    // be tried again.
    const int status = PQD__delete_job_file(ctx, job->info);
    if (status < 0) return status;
  }
  // Connections keep plain pointers to their current job, so these are cleared before the entry is
  // erased. This also clears conn.job for the caller.
  PQD__forget_job(ctx, job);
  for (auto it = q->jobs.begin(); it != q->jobs.end(); ++it) {
    if (&*it == job) {
      q->jobs.erase(it);
      break;
    }
  }
  --q->job_count;
  // Drops the erased job's address from the sorted array, and may dispatch the next job to a
  // waiting despooler.
  PQD__rank_jobs(ctx, *q);
  return 0;
}

int PQD__find_job(PqdContext& ctx, PqdConnection& conn, std::string_view queue_name, int job_number) {
  PqdQueue* q = conn.queue;
  if (q == nullptr || qinfo_view(q->info, 0) != queue_name) {
    // This selects the named queue on conn as a side effect, and it stays selected even when the
    // job is not found.
    if (PQD__find_queue_by_name(ctx, conn, queue_name) < 0 || conn.queue == nullptr) return -1;
    q = conn.queue;
  }
  // The current job is taken only when it belongs to this queue: another
  // queue's job of the same number must never be changed in its place.
  if (conn.job != nullptr && PQD__job_number(conn.job->info) == job_number && job_in_queue(*q, conn.job))
    return 0;
  for (PqdJob& j : q->jobs) {
    if (PQD__job_number(j.info) == job_number) {
      conn.job = &j;
      return 0;
    }
  }
  return -2;
}

// ---------------------------------------------------------------------------
// Loading the jobs of a queue.

int PQD__load_jobs(PqdContext& ctx, PqdQueue& q) {
  // The lists are emptied before anything can fail, so each early return below leaves a queue
  // without jobs.
  q.jobs.clear();
  q.sorted_jobs.clear();
  q.job_count = 0;

  std::string qfile;
  if (PQD__queue_path(ctx, "plot.queues", qfile) < 0) return QI_OPEN_FAIL;
  int channel = -1;
  int status = 0;
  fm1010(make_counted(qfile), 1, PQD_FILE_TYPE, channel);
  if (channel < 0) return QI_OPEN_FAIL;
  std::vector<PqNameEntry> records;
  pqget_qnam(channel, records, status);
  fm1320(channel, status);
  fm1400(channel, 0, status);

  // The queue's name as the file lists it: trimmed, upper case.
  std::string name(qinfo_view(q.info, 0));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::size_t lead = 0;
  while (lead < name.size() && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
  name.erase(0, lead);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const PqNameEntry* record = nullptr;
  for (const PqNameEntry& r : records) {
    // An entry with an empty name ends the list; records behind it are not looked at.
    if (r.name.empty()) break;
    if (r.name == name) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) return QI_NOT_FOUND;
  if (record->number.empty() || record->number[0] == ' ') return QI_NO_NUMBER;
  // At most the first four characters of the number field are read, so "0012" gives 12.
  const int qnum = PQD__field_int(std::span<const char>(record->number.data(),
                                                        std::min<std::size_t>(4, record->number.size())));

  char prefix[16];
  // The number is padded to three digits to match the start of the file names: queue 7 searches
  // with "007", queue 1234 with "1234".
  std::snprintf(prefix, sizeof prefix, "%03d", qnum);
  const std::string pattern = std::string(prefix) + PQD_JOB_PATTERN_TAIL;
  fm1060(make_counted(ctx.qdir), CFI_DIR_PATTERN | CFI_DIR_NAMES_ONLY, PQD_FILE_TYPE, make_counted(pattern),
         channel);
  if (channel < 0) return QI_DIR_SEARCH;
  // All names are collected and the directory channel is closed before the first job file is
  // opened.
  std::vector<std::string> names;
  for (;;) {
    CfiDirEntry entry;
    fm1160(channel, entry, status);
    if (status != 0) break;
    names.emplace_back(entry.name, static_cast<std::size_t>(std::clamp(entry.name_len, 0, 31)));
  }
  fm1400(channel, 0, status);

  // Descriptions are gathered here and added only after every file was opened. One file that
  // cannot be opened thus returns with no jobs, not with a part of them.
  std::vector<JobInfo> infos;
  for (const std::string& n : names) {
    JobInfo info{};
    std::string path;
    if (PQD__queue_path(ctx, n, path) < 0) continue;
    PQD__set_field(info.path, path);
    int ch = -1;
    fm1020(make_counted(path), 1, PQD_FILE_TYPE, ch);
    if (ch < 0) {
      lprintf("[Queue %s] job file %s cannot be opened (status %d); the queue starts without jobs\n",
              name.c_str(), path.c_str(), ch);
      return QI_OPEN_FAIL;
    }
    std::array<std::uint8_t, PQD_HEADER_SIZE> header{};
    fm1120(ch, 0, PQD_HEADER_SIZE, std::span<unsigned char>(header), status);
    // A positive status is the number of bytes read; zero or an error counts as nothing read, and
    // the job is then taken as one without a header.
    const std::size_t got = status > 0 ? static_cast<std::size_t>(status) : 0;
    fm1400(ch, 0, status);
    if (got == 0) header[0] = 0;
    // A header that does not decode is logged, yet the job is still added, with its path and
    // whatever fields were filled.
    if (PQD__read_header(header.data(), got, info) < 0)
      lprintf("[Queue %s] job file %s has a header that does not decode\n", name.c_str(), path.c_str());
    infos.push_back(info);
  }
  for (const JobInfo& info : infos) PQD__add_job(q, info);
  PQD__rank_jobs(ctx, q);
  return QI_OK;
}

// ---------------------------------------------------------------------------
// Header rewrite.

int PQD__write_job_header(PqdContext& ctx, PqdConnection& conn) {
  (void)ctx;
  // Reads the first block, replaces the header in it and writes the block back, so the data behind
  // the header in the same block survives. The caller must have opened conn.file and put the new
  // description into conn.info.
  PqdJobFile& f = conn.file;
  if (f.channel < 0) return -101;
  int result = 0;
  std::array<std::uint8_t, PQD_BLOCK_SIZE> block{};
  int status = 0;
  fm1120(f.channel, 0, PQD_BLOCK_SIZE, std::span<unsigned char>(block), status);
  if (status < PQD_HEADER_SIZE) {
    result = -104;
  } else if (block[PQD_HDR_MARKER] != PQD_HEADER_MARKER || block[PQD_HDR_KIND] != PQD_HEADER_KIND_FULL) {
    // Only a full header is rewritten. A file with an origin header or with no marker is left as
    // it is and gives -105.
    result = -105;
  } else if (PQD__put_full_header(block.data(), conn.info) < 0) {
    result = -106;
  } else {
    // Only the bytes read go back: a short file is never extended.
    const int count = status;
    fm1220(f.channel, 0, count, std::span<const unsigned char>(block.data(), block.size()), status);
    if (status < 0) result = -106;
  }
  // The channel is closed and reset on every path from here, so the connection can open another
  // file. A close error is reported only if nothing failed earlier.
  fm1400(f.channel, 0, status);
  f.channel = -1;
  if (status < 0 && result == 0) result = -107;
  return result;
}

// ---------------------------------------------------------------------------
// Requests.

namespace {

// The body of the request being served, writable (S items terminate in it).
std::span<char> request_body(PqdContext& ctx) { return ctx.body(); }

}  // namespace

int PQD__rq_modify_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  char* jname = nullptr;
  std::int32_t number = 0, media = 0, copies = 0, state = 0, priority = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_MODIFY_JOB), &qname, &jname, &number, &media, &copies, &state,
                 &priority) < 0)
    return -1;
  // The search leaves the job in conn.job and its queue selected on conn; the lines below work on
  // that job.
  if (PQD__find_job(ctx, conn, qname, number) < 0) return -1;
  PqdJob* job = conn.job;
  if (job == nullptr || job->info.active != 0) return -1;
  PQD__set_field(job->info.name, jname);
  if (media != 0) job->info.media = media;
  if (copies != 0) job->info.copies = copies;
  if (priority != 0) job->info.priority = priority;
  // Unlike the fields above, state is always set: 0 holds the job and any other value makes it
  // wait for service.
  job->info.state = state != 0 ? PQD_JOB_STATE_WAITING : PQD_JOB_STATE_NOT_WAITING;

  conn.info = job->info;
  // An open channel on this connection must not be overwritten, as its file could then no longer
  // be closed.
  if (conn.file.channel >= 0) return -2;
  std::string path;
  if (PQD__job_path(ctx, job->info, path) < 0) return -2;
  int channel = -1;
  fm1020(make_counted(path), 5, PQD_FILE_TYPE, channel);
  if (channel < 0) return -2;
  conn.file.channel = channel;
  const int result = PQD__write_job_header(ctx, conn);
  // Priority, media and name take part in the filter and the order, so the queue is ranked again,
  // even when the header write failed.
  if (PqdQueue* q = PQD__queue_of_job(ctx, conn, job)) PQD__rank_jobs(ctx, *q);
  return result;
}

int PQD__rq_move_job(PqdContext& ctx, PqdConnection& conn) {
  char* from = nullptr;
  char* to = nullptr;
  std::int32_t number = 0;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_MOVE_JOB), &from, &to, &number) < 0) return -1;
  if (PQD__find_queue_by_name(ctx, conn, to) < 0 || conn.queue == nullptr) return -1;
  // Saved now, because the search for the job may select the source queue in conn.queue.
  PqdQueue* target = conn.queue;
  if (PQD__find_job(ctx, conn, from, number) < 0 || conn.job == nullptr) return -2;
  PqdJob* job = conn.job;
  if (job->info.active != 0) return -3;
  std::string path;
  if (PQD__job_path(ctx, job->info, path) < 0) return -4;

  const std::string new_name = PQD__job_file_name(PQD__queue_number(*target), number, PQD_JOB_SUFFIX);
  std::string new_path;
  if (new_name.empty() || PQD__queue_path(ctx, new_name, new_path) < 0) return -5;
  // The numbers wrap after 9999: a job of the same number still queued in
  // the target keeps its file, which the rename would replace.
  if (new_path != path && PQD__file_exists(new_path)) {
    lprintf("[Job %d] cannot be moved: %s is still queued\n", number, new_name.c_str());
    return -5;
  }
  int status = 0;
  // The rename comes before any change to the lists, so a failure here leaves the job in its old
  // queue with its old file.
  fm1520(make_counted(path), PQD_FILE_TYPE, make_counted(new_name), status);
  if (status < 0) {
    lprintf("[Job %d] cannot be renamed to %s (status %d)\n", number, new_name.c_str(), status);
    return -5;
  }
  // The description is copied out because removal destroys the job. Flag 0 below keeps the file,
  // which already carries its new name.
  JobInfo moved = job->info;
  PQD__set_field(moved.path, new_path);
  if (PQD__remove_job(ctx, conn, 0) < 0) return -6;
  PQD__add_job(*target, moved);
  // Adding does not sort, so the target is ranked here; the source queue was ranked by the
  // removal.
  PQD__rank_jobs(ctx, *target);
  PQD__auto_start(ctx, *target);
  return 0;
}

int PQD__rq_delete_job(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  std::array<char, PQD_JOB_NUMBER_SIZE> number{};
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_DELETE_JOB), &qname, std::span<char>(number)) < 0) return -1;
  if (PQD__find_job(ctx, conn, qname, PQD__field_int(number)) < 0 || conn.job == nullptr) return -1;
  // Refuses an active job for every caller, while PQD__remove_job alone would let the queue's
  // despooler remove it.
  if (conn.job->info.active != 0) return -1;
  return PQD__remove_job(ctx, conn, 1);
}

int PQD__rq_purge_queue(PqdContext& ctx, PqdConnection& conn) {
  char* qname = nullptr;
  if (xiDeStream(request_body(ctx), pq_rq_format(PQD_RQ_PURGE_QUEUE), &qname) < 0) return -1;
  const int found = PQD__find_queue_by_name(ctx, conn, qname);
  if (found < 0 || conn.queue == nullptr) return found < 0 ? found : -1;
  PqdQueue* q = conn.queue;
  for (;;) {
    // Set anew in each round, since the removal clears conn.job and its ranking may set it to
    // another job. With an empty list it is nullptr, the removal answers -1, and that ends the
    // loop as success.
    conn.job = q->jobs.empty() ? nullptr : &q->jobs.front();
    const int r = PQD__remove_job(ctx, conn, 1);
    if (r == -1) return 0;
    if (r < 0) return r;
  }
}
