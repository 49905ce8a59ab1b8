// Fuzz target of the queue definition file: the input is plot.queues, loaded
// as the daemon loads it at start-up. The text the daemon saves for the
// table it loaded must read back to the same definitions (a restart of the
// daemon changes no queue). plot.queues is a memory file
// (kord_fuzz::MemoryFile) in a queue directory the target answers for itself
// (QueueDirectory), the log goes nowhere, and the saved text is parsed from
// memory: writing files durably, listing directories and logging are the
// file layer's and the log's work, tested on their own, and took most of the
// time of an input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_queues.h"
#include "shar/pqread.h"
#include "shar/pqwrt.h"
#include "syss/cfi.h"
#include "syss/syslog.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<qinfo> definitions(const PqdContext& ctx) {
  std::vector<qinfo> v;
  for (const PqdQueue& q : ctx.queues) v.push_back(q.info);
  return v;
}

// A value with its unprintable bytes as \ooo.
std::string shown(std::string_view v) {
  std::string s;
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      s += c;
    } else {
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", u);
      s += oct;
    }
  }
  return s;
}

// Whether two definitions are the same; the first field that differs is
// named on standard error. The status word tells how a record was read, not
// what it defines.
bool same(const qinfo& a, const qinfo& b) {
  const std::span<const QiField> fields = qinfo_fields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const bool text = fields[i].width > 0;
    if (text ? qinfo_view(a, i) == qinfo_view(b, i) : qinfo_number(a, i) == qinfo_number(b, i)) continue;
    if (text) {
      std::fprintf(stderr, "%s: \"%s\" became \"%s\"\n", fields[i].name, shown(qinfo_view(a, i)).c_str(),
                   shown(qinfo_view(b, i)).c_str());
    } else {
      std::fprintf(stderr, "%s: %d became %d\n", fields[i].name, qinfo_number(a, i), qinfo_number(b, i));
    }
    return false;
  }
  return true;
}

// The queue directory as the daemon sees it on start-up: plot.queues (the
// memory file), no job files, and the directory itself and those above it as
// they were when the run began, all without a system call for what does not
// change. What the daemon writes there (plot.queues_rejected) goes to
// /dev/null and then reads as an empty file. Without it each queue of an
// input cost a listing of the directory and a look-up of every component of
// its path, and each rejected record a file written and synced.
class QueueDirectory : public kord_fuzz::MemoryFile {
 public:
  QueueDirectory() : MemoryFile(PQ_QUEUES_FILE), dir_(kord_fuzz::work_dir()) {
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    KORD_FUZZ_CHECK(dir_fd_ >= 0 && null_fd_ >= 0);
    for (std::size_t at = dir_.find('/', 1);; at = dir_.find('/', at + 1)) {
      const std::string up = dir_.substr(0, at);
      struct stat st {};
      KORD_FUZZ_CHECK(::lstat(up.c_str(), &st) == 0);
      fixed_.emplace_back(up, st);
      if (at == std::string::npos) break;
    }
  }
  ~QueueDirectory() override {
    ::close(dir_fd_);
    ::close(null_fd_);
  }

  int open(const char* path, int flags, mode_t perm) override {
    if (path == dir_ && (flags & O_DIRECTORY) != 0) {
      const int fd = ::fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) listings_.insert(fd);
      return fd;
    }
    if (path != this->path() && inside(path) && (flags & O_CREAT) != 0)
      return ::fcntl(null_fd_, F_DUPFD_CLOEXEC, 0);
    return MemoryFile::open(path, flags, perm);
  }
  int close(int fd) override {
    listings_.erase(fd);
    return MemoryFile::close(fd);
  }
  int read_directory(int fd, std::vector<std::string>& names) override {
    if (listings_.erase(fd) == 0) return MemoryFile::read_directory(fd, names);
    ::close(fd);
    names.clear();
    return 0;
  }
  int rename(const char* from, const char* to) override {
    if (!inside(from) || !inside(to)) return MemoryFile::rename(from, to);
    written_.insert(to);
    return 0;
  }
  int stat(const char* path, struct stat* st) override { return known(path, st) ? 0 : MemoryFile::stat(path, st); }
  int lstat(const char* path, struct stat* st) override { return known(path, st) ? 0 : MemoryFile::lstat(path, st); }

 private:
  // Whether the path is a name directly inside the directory.
  [[nodiscard]] bool inside(std::string_view path) const {
    return path.size() > dir_.size() + 1 && path.starts_with(dir_) && path[dir_.size()] == '/' &&
           path.find('/', dir_.size() + 1) == std::string_view::npos;
  }
  // The status of the directory, one above it or a file written there.
  bool known(std::string_view path, struct stat* st) const {
    for (const auto& [name, status] : fixed_) {
      if (path != name) continue;
      *st = status;
      return true;
    }
    if (written_.count(std::string(path)) == 0) return false;
    *st = {};
    st->st_mode = S_IFREG | 0640;
    return true;
  }

  std::string dir_;
  int dir_fd_ = -1;
  int null_fd_ = -1;
  std::vector<std::pair<std::string, struct stat>> fixed_;
  std::set<int> listings_;
  std::set<std::string> written_;
};

// A stream that takes everything and keeps nothing, for the daemon's log.
std::FILE* discarding_stream() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
  return fopencookie(nullptr, "w", io);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QueueDirectory file;
  static const std::string dir = [] {
    int st = 0;
    fm1900(st);
    // The log takes a line for every problem of an input: formatted as the
    // daemon formats it, then dropped, so millions of runs neither write
    // gigabytes of log nor wait for them.
    syslog_state.stream = discarding_stream();
    KORD_FUZZ_CHECK(syslog_state.stream != nullptr);
    pqfile.qdir = kord_fuzz::work_dir();
    return kord_fuzz::work_dir();
  }();
  KORD_FUZZ_CHECK(file.set(data, size));

  PqdContext ctx;
  ctx.qdir = dir;
  if (PQD__load_queues(ctx) != 0) return 0;
  const std::vector<qinfo> loaded = definitions(ctx);

  // The text the daemon's save writes: each definition's lines and the
  // hyphen line that ends a record.
  std::string saved;
  for (const qinfo& def : loaded) {
    for (const std::string& line : pqwrt_lines(def)) saved.append(line).push_back('\n');
    saved.append(PQ_RECORD_END).push_back('\n');
  }
  PqQueuesText again;
  pq_parse_queues(saved, again);
  KORD_FUZZ_CHECK(again.problems.empty());
  KORD_FUZZ_CHECK(again.records.size() == loaded.size());
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    KORD_FUZZ_CHECK(again.records[i].q.status == QI_OK);
    KORD_FUZZ_CHECK(same(loaded[i], again.records[i].q));
  }
  return 0;
}
