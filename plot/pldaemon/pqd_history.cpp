// The history of a queue directory (see pqd_history.h).
#include "plot/pldaemon/pqd_history.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <deque>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "plot/pldaemon/pqd_joblist.h"
#include "syss/os_file.h"
#include "syss/syslog.h"

namespace {

// A field of a line: tabs and line ends become blanks, so that every line is
// one record of ten fields.
std::string field(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s.empty() ? std::string("-") : s;
}

const char* outcome_word(PqdOutcome o) {
  switch (o) {
    case PqdOutcome::Done: return "done";
    case PqdOutcome::Failed: return "failed";
    case PqdOutcome::Deleted: return "deleted";
  }
  // Reached only by a value outside the three enumerators.
  return "done";
}

std::string now_iso8601() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // UTC, to match the literal Z in the format below.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first, so std::equal cannot run past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The lines of one history file, in order (none when it is not there).
void read_lines(const std::string& path, std::string_view queue, std::deque<std::string>& out,
                std::size_t keep) {
  std::string text;
  // A file that cannot be read leaves the lines gathered so far in out untouched.
  if (OS_read_file(path, text) != 0) return;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    // A last line without a line feed still counts; at then passes the end and the loop stops.
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    if (line.empty()) continue;
    if (!queue.empty()) {
      // The queue is the second field.
      const auto t1 = line.find('\t');
      // Without a first tab t2 must become npos as well: t1 + 1 would wrap to 0 and search from
      // the start of the line.
      const auto t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
      if (t2 == std::string_view::npos || !same_name(line.substr(t1 + 1, t2 - t1 - 1), queue)) continue;
    }
    out.emplace_back(line);
    // The limit covers everything in out, including lines from a file read earlier, and the oldest
    // goes first.
    if (keep != 0 && out.size() > keep) out.pop_front();
  }
}

}  // namespace

// Only builds the text and writes nothing, so a caller can make the line before deleting the job
// and append it once the removal succeeded, as PQD__purge_jobs does.
std::string PQD__history_line(const PqdContext& ctx, const PqdQueue& q, const PqdJob& job, PqdOutcome outcome) {
  // The bytes of plot data: the job file without its header.
  std::string bytes = "-";
  std::string job_path;
  OsFileInfo info;
  if (PQD__job_path(ctx, job.info, job_path) == 0 && OS_stat(job_path, info) == 0)
    bytes = std::to_string(std::max<std::int64_t>(0, info.size - PQD_HEADER_SIZE));
  // Jobs loaded from disk have their owner read on first need, so this must come before owner_name
  // is used below.
  PQD__read_owner(job);
  const std::string line =
      now_iso8601() + "\t" + field(PQD__field_view(std::span<const char>(q.info.plrid))) + "\t" +
      std::to_string(PQD__job_number(job.info)) + "\t" + field(job.owner_name) + "\t" +
      field(PQD__field_view(std::span<const char>(job.info.name))) + "\t" + outcome_word(outcome) + "\t" +
      std::to_string(std::max(outcome == PqdOutcome::Done ? job.copies_done : job.info.copies, 0)) + "\t" + bytes +
      "\t" + field(job.output) + "\t" + field(job.failure) + "\n";
  return line;
}

// Adds no line feed of its own: line must bring one, or the next record would join it.
void PQD__history_append(const PqdContext& ctx, const std::string& line) {
  std::string path, old;
  if (PQD__queue_path(ctx, PQD_HISTORY_FILE, path) < 0 || PQD__queue_path(ctx, PQD_HISTORY_OLD_FILE, old) < 0)
    return;
  // A full history becomes the older one before the line goes in.
  OsFileInfo now;
  // With 1048500 bytes present, a line of 100 passes the limit of 1048576 and the file is renamed;
  // reaching the limit exactly does not. If the rename fails, the line still goes into the full
  // file.
  if (OS_stat(path, now) == 0 && now.size + static_cast<std::int64_t>(line.size()) > PQD_HISTORY_LIMIT &&
      OS_rename(path, old) != 0)
    lprintf("[History] %s cannot be renamed to %s\n", path.c_str(), old.c_str());
  OsFd fd;
  if (OS_open(path, O_WRONLY | O_APPEND | O_CREAT, 0640, fd) != 0 ||
      OS_write(fd.get(), std::span<const char>(line.data(), line.size())) != 0)
    lprintf("[History] a line cannot be added to %s\n", path.c_str());
}

std::string PQD__history_tail(const PqdContext& ctx, std::string_view queue, int lines) {
  std::string path, old;
  if (PQD__queue_path(ctx, PQD_HISTORY_FILE, path) < 0 || PQD__queue_path(ctx, PQD_HISTORY_OLD_FILE, old) < 0)
    return {};
  // A negative count is treated like 0 and keeps every line.
  const std::size_t keep = lines > 0 ? static_cast<std::size_t>(lines) : 0;
  std::deque<std::string> got;
  // The older file goes first, which gives the order and lets newer lines push out older ones: for
  // 3 lines, with 3 matches in the old file and 2 in the current one, 1 old and 2 current remain.
  read_lines(old, queue, got, keep);
  read_lines(path, queue, got, keep);
  std::string text;
  for (const std::string& l : got) {
    text += l;
    text += '\n';
  }
  return text;
}
