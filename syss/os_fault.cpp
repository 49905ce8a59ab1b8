// The faulty file system for tests: rule matching, the stop points and the
// trace of operations.
#include "syss/os_fault.h"

#include <cerrno>
#include <charconv>
#include <sys/syscall.h>
#include <unistd.h>

// Sits between the runtime library and the real system calls so that tests can make chosen calls
// fail. Rules and stops come in through fail, stop_at or configure. Each intercepted call first
// asks check for an error; if there is one, the real call is skipped, except for close, which
// releases the descriptor anyway. Descriptor calls are matched by the path that open recorded and
// close forgets. Calls that change files, along with open, close and fsync, also leave a line in
// the trace, while reads and stats are only counted.
void OsFaultSeam::fail(OsOp op, int nth, int error, std::string path_contains, bool sticky) {
  rules_.push_back(OsFaultRule{op, nth, error, std::move(path_contains), sticky, 0});
}

// A stop keeps no count, unlike a fault rule: it applies whenever its point is reached on a
// matching path.
void OsFaultSeam::stop_at(std::string name, std::string path_contains, int code) {
  stops_.push_back(Stop{std::move(name), std::move(path_contains), code});
}

namespace {

// Empty pieces are kept: "a:" gives "a" and "", and an empty text gives one empty piece, so the
// result has at least one element and f[0] in configure exists.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find(sep, i);
    if (j == std::string_view::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The whole text must be a number in int range: "5x", "+5" and "" are refused. v may have changed
// even when the result is false.
bool to_int(std::string_view s, int& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

constexpr std::pair<std::string_view, OsOp> kOps[] = {
    {"open", OsOp::open},     {"read", OsOp::read},     {"write", OsOp::write},
    {"fsync", OsOp::fsync},   {"close", OsOp::close},   {"rename", OsOp::rename},
    {"unlink", OsOp::unlink}, {"mkdir", OsOp::mkdir},   {"stat", OsOp::stat},
};
constexpr std::pair<std::string_view, int> kErrors[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"EACCES", EACCES}, {"EXDEV", EXDEV},
};

}  // namespace

// Reads into local lists first, so that a bad item leaves the seam as it was. For example
// "fail:write:2:ENOSPC:plot.queues$:sticky" fails the second and later writes to paths ending in
// plot.queues. A sticky rule for every path needs an empty path field: "fail:write:1:EIO::sticky".
// A path cannot hold ':' or ';', as both are separators.
int OsFaultSeam::configure(std::string_view text) {
  std::vector<OsFaultRule> rules;
  std::vector<Stop> stops;
  for (std::string_view item : split(text, ';')) {
    if (item.empty()) continue;
    std::vector<std::string_view> f = split(item, ':');
    if (f[0] == "stop" && (f.size() == 2 || f.size() == 3) && !f[1].empty()) {
      stops.push_back(Stop{std::string(f[1]), f.size() == 3 ? std::string(f[2]) : std::string(), 86});
      continue;
    }
    // A stop item with a wrong field count or an empty name also ends up here and is refused.
    if (f[0] != "fail" || f.size() < 4 || f.size() > 6) return -1;
    OsFaultRule r;
    bool known = false;
    for (const auto& [name, op] : kOps)
      if (f[1] == name) r.op = op, known = true;
    if (!known || !to_int(f[2], r.nth) || r.nth < 1) return -1;
    // Zero marks a name not found in kErrors; the field must then be a positive number.
    r.error = 0;
    for (const auto& [name, e] : kErrors)
      if (f[3] == name) r.error = e;
    if (r.error == 0 && (!to_int(f[3], r.error) || r.error <= 0)) return -1;
    if (f.size() >= 5) r.path_contains = std::string(f[4]);
    if (f.size() == 6) {
      if (f[5] != "sticky") return -1;
      r.sticky = true;
    }
    rules.push_back(std::move(r));
  }
  rules_.insert(rules_.end(), rules.begin(), rules.end());
  stops_.insert(stops_.end(), stops.begin(), stops.end());
  return 0;
}

int OsFaultSeam::count(OsOp op) const {
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

namespace {

// A path matches a pattern it contains; a pattern ending in '$' must end it.
bool matches(std::string_view path, std::string_view pattern) {
  // "plot.queues$" matches "/a/plot.queues" but not "/a/plot.queues.new". A lone "$" matches every
  // path.
  if (!pattern.empty() && pattern.back() == '$') {
    pattern.remove_suffix(1);
    return path.size() >= pattern.size() && path.substr(path.size() - pattern.size()) == pattern;
  }
  return path.find(pattern) != std::string_view::npos;
}

}  // namespace

// Counts the call, then lets every matching rule count it too, even after an error is chosen.
// Stopping early would shift the nth of later rules. When several rules fire on one call, the
// first added gives the error.
int OsFaultSeam::check(OsOp op, std::string_view path) {
  ++counts_[op];
  int error = 0;
  for (auto& r : rules_) {
    if (r.op != op || !matches(path, r.path_contains)) continue;
    ++r.seen;
    // With nth 2, calls 2, 3 and so on fail when sticky, but only call 2 otherwise.
    if (error == 0 && (r.seen == r.nth || (r.sticky && r.seen > r.nth))) error = r.error;
  }
  return error;
}

std::string OsFaultSeam::path_of(int fd) const {
  auto it = fd_paths_.find(fd);
  // A descriptor that was not opened through this seam is matched and traced as "fd 7", for
  // example.
  return it == fd_paths_.end() ? "fd " + std::to_string(fd) : it->second;
}

template <typename R>
R OsFaultSeam::traced(const std::string& what, R result, int error) {
  // The line is added before errno is set, since building strings may itself change errno.
  trace.push_back(result < 0 ? what + " -> errno " + std::to_string(error) : what);
  if (result < 0) errno = error;
  return result;
}

int OsFaultSeam::open(const char* path, int flags, mode_t perm) {
  const std::string what = std::string("open ") + path;
  if (int e = check(OsOp::open, path); e != 0) return traced<int>(what, -1, e);
  int fd = OsSeam::open(path, flags, perm);
  // Saved before the map insertion, which may allocate and disturb errno.
  int e = errno;
  if (fd >= 0) fd_paths_[fd] = path;
  return traced(what, fd, e);
}

int OsFaultSeam::close(int fd) {
  std::string p = path_of(fd);
  // Forgotten before the close, because the system may hand out the same number again for another
  // file.
  fd_paths_.erase(fd);
  // The descriptor is released even when the close is reported as failed,
  // as Linux does.
  int e = check(OsOp::close, p);
  int r = OsSeam::close(fd);
  // An error from a rule wins over one from the real close.
  if (e == 0 && r < 0) e = errno;
  return traced("close " + p, e != 0 ? -1 : 0, e);
}

ssize_t OsFaultSeam::read(int fd, void* buf, std::size_t n) {
  if (int e = check(OsOp::read, path_of(fd)); e != 0) {
    errno = e;
    return -1;
  }
  return OsSeam::read(fd, buf, n);
}

// Shares the read count and read rules with read, so a rule's nth runs over both kinds of call.
ssize_t OsFaultSeam::pread(int fd, void* buf, std::size_t n, off_t offset) {
  if (int e = check(OsOp::read, path_of(fd)); e != 0) {
    errno = e;
    return -1;
  }
  return OsSeam::pread(fd, buf, n, offset);
}

ssize_t OsFaultSeam::write(int fd, const void* buf, std::size_t n) {
  std::string p = path_of(fd);
  if (int e = check(OsOp::write, p); e != 0) return traced<ssize_t>("write " + p, -1, e);
  ssize_t r = OsSeam::write(fd, buf, n);
  return traced("write " + p, r, errno);
}

// Traced as "write" and counted with write; the offset does not appear in the trace.
ssize_t OsFaultSeam::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  std::string p = path_of(fd);
  if (int e = check(OsOp::write, p); e != 0) return traced<ssize_t>("write " + p, -1, e);
  ssize_t r = OsSeam::pwrite(fd, buf, n, offset);
  return traced("write " + p, r, errno);
}

int OsFaultSeam::fsync(int fd) {
  std::string p = path_of(fd);
  if (int e = check(OsOp::fsync, p); e != 0) return traced("fsync " + p, -1, e);
  int r = OsSeam::fsync(fd);
  return traced("fsync " + p, r, errno);
}

// Matched by the path given at open, even if the file has been renamed since.
int OsFaultSeam::fstat(int fd, struct stat* st) {
  if (int e = check(OsOp::stat, path_of(fd)); e != 0) {
    errno = e;
    return -1;
  }
  return OsSeam::fstat(fd, st);
}

int OsFaultSeam::stat(const char* path, struct stat* st) {
  if (int e = check(OsOp::stat, path); e != 0) {
    errno = e;
    return -1;
  }
  return OsSeam::stat(path, st);
}

int OsFaultSeam::lstat(const char* path, struct stat* st) {
  if (int e = check(OsOp::stat, path); e != 0) {
    errno = e;
    return -1;
  }
  return OsSeam::lstat(path, st);
}

int OsFaultSeam::rename(const char* from, const char* to) {
  const std::string what = std::string("rename ") + from + " " + to;
  // The newline keeps the two names apart, so a pattern without one cannot match across their
  // join. A pattern ending in '$' is tested against the end of the new name only.
  if (int e = check(OsOp::rename, std::string(from) + "\n" + to); e != 0) return traced(what, -1, e);
  int r = OsSeam::rename(from, to);
  return traced(what, r, errno);
}

int OsFaultSeam::unlink(const char* path) {
  const std::string what = std::string("unlink ") + path;
  if (int e = check(OsOp::unlink, path); e != 0) return traced(what, -1, e);
  int r = OsSeam::unlink(path);
  return traced(what, r, errno);
}

int OsFaultSeam::mkdir(const char* path, mode_t perm) {
  const std::string what = std::string("mkdir ") + path;
  if (int e = check(OsOp::mkdir, path); e != 0) return traced(what, -1, e);
  int r = OsSeam::mkdir(path, perm);
  return traced(what, r, errno);
}

// The trace line comes first, so on_stop already finds the point in it. A stop at "replace.synced"
// in OS_replace_file_exact takes effect before the rename, while the target still has its old
// content.
void OsFaultSeam::point(std::string_view name, std::string_view path) {
  trace.push_back("point " + std::string(name) + " " + std::string(path));
  for (const auto& s : stops_) {
    if (s.name != name || !matches(path, s.path_contains)) continue;
    // With a callback the program goes on, and only the first matching stop calls it.
    if (on_stop) {
      on_stop(name, path);
      return;
    }
    // exit_group straight away, as _exit would: the sanitizer's no-return
    // hook that a call to _exit brings fails its own check on the daemon's
    // worker thread, and the point of a stop is that nothing more runs.
    ::syscall(SYS_exit_group, s.code);
    ::_exit(s.code);
  }
}
