// OS layer for files: case-insensitive path resolution and the POSIX calls
// of the file interface, each retried on EINTR, every descriptor close-on-exec,
// every call made through the seam (syss/os_seam.h); and the durable update
// of a file (sync, directory sync, atomic replacement).
#include "syss/os_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "syss/os_seam.h"
#include "syss/os_sys.h"

namespace {

// Repeats a call while it fails with EINTR.
template <typename F>
auto retry_eintr(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

bool exists_nofollow(const std::string& p) {
  struct stat st;
  return OS_seam().lstat(p.c_str(), &st) == 0;
}

// The names in a directory given as it is on disk, in ascending byte order.
int list_raw(const std::string& p, std::vector<std::string>& names) {
  names.clear();
  int f = retry_eintr([&] { return OS_seam().open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (f < 0) return errno;
  int e = OS_seam().read_directory(f, names);
  if (e != 0) {
    names.clear();
    return e;
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return 0;
}

// A name matches another without regard to case when every byte has the same
// lower case (strncasecmp's rule, in the locale in use).
unsigned char fold_byte(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c)));
  return out;
}

// Every spelling of a name that folds to the same text is looked up directly
// while there are at most this many (a job file name such as "003_0042.plt"
// has 8); beyond that the directory is listed.
constexpr std::size_t kMaxProbes = 64;

// The bytes that fold like c, in ascending order (c alone for most bytes);
// fold is the folding of every byte.
std::vector<unsigned char> spellings_of(unsigned char c, const std::array<unsigned char, 256>& fold) {
  std::vector<unsigned char> out;
  for (int b = 1; b < 256; ++b)
    if (fold[static_cast<std::size_t>(b)] == fold[c]) out.push_back(static_cast<unsigned char>(b));
  return out;
}

// Looks up the spellings of name in dir one by one, in ascending byte order,
// so the first that exists is the one a sorted listing would find first.
// Returns false when there are too many spellings to try (hit untouched).
bool probe_spellings(const std::string& dir, std::string_view name, std::string& hit) {
  std::vector<std::vector<unsigned char>> choices;
  std::vector<std::size_t> varying;  // positions with more than one spelling
  std::size_t total = 1;
  std::array<unsigned char, 256> fold;
  for (std::size_t b = 0; b < fold.size(); ++b) fold[b] = fold_byte(static_cast<unsigned char>(b));
  choices.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    choices.push_back(spellings_of(static_cast<unsigned char>(name[i]), fold));
    if (choices.back().size() > 1) {
      varying.push_back(i);
      total *= choices.back().size();
      if (total > kMaxProbes) return false;
    }
  }
  hit.clear();
  if (varying.empty()) return true;  // no other spelling can exist
  std::string candidate(name);
  std::vector<std::size_t> at(varying.size(), 0);  // an odometer over the choices
  for (std::size_t k = 0; k < varying.size(); ++k)
    candidate[varying[k]] = static_cast<char>(choices[varying[k]][0]);
  for (std::size_t n = 0; n < total; ++n) {
    if (candidate != name && exists_nofollow(dir + candidate)) {
      hit = candidate;
      return true;
    }
    // The last varying position turns fastest: ascending byte order.
    for (std::size_t k = varying.size(); k-- > 0;) {
      const auto& c = choices[varying[k]];
      if (++at[k] < c.size()) {
        candidate[varying[k]] = static_cast<char>(c[at[k]]);
        break;
      }
      at[k] = 0;
      candidate[varying[k]] = static_cast<char>(c[0]);
    }
  }
  return true;
}

// The listings of the directories looked at last, keyed by their identity and
// last change. A listing is trusted again only while the directory is
// unchanged and its change time lies well before the listing was taken:
// change times are kept in coarse steps, so a name created within the step
// in which the listing was taken could leave the time as it was.
struct DirListing {
  std::string dir;                                    // directory as given
  dev_t dev = 0;                                      // its device and inode
  ino_t ino = 0;
  std::int64_t mtime_ns = 0;                          // last change when listed
  std::vector<std::pair<std::string, std::string>> first_by_fold;  // folded name, first entry
};
constexpr std::int64_t kTrustAfterNs = 2'000'000'000;  // 2 s, above any file system's step
constexpr std::size_t kCachedDirs = 8;

struct ListingCache {
  std::vector<DirListing> entries;  // most recently used last
};
ListingCache listing_cache;

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t now_ns() {
  struct timespec t;
  return ::clock_gettime(CLOCK_REALTIME, &t) == 0 ? ns_of(t) : 0;
}

// Case-insensitive match of name among the entries of dir by a listing, from
// the cache while it can be trusted. Empty when none matches.
std::string find_listed(const std::string& dir, std::string_view name) {
  const std::string path = dir.empty() ? std::string(".") : dir;
  struct stat st;
  if (OS_seam().stat(path.c_str(), &st) != 0) return {};
  const std::string key = folded(name);
  auto lookup = [&](const DirListing& l) -> std::string {
    auto it = std::lower_bound(l.first_by_fold.begin(), l.first_by_fold.end(), key,
                               [](const auto& e, const std::string& k) { return e.first < k; });
    return it != l.first_by_fold.end() && it->first == key ? it->second : std::string();
  };
  auto& cache = listing_cache.entries;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->dir != dir) continue;
    if (it->dev == st.st_dev && it->ino == st.st_ino && it->mtime_ns == ns_of(st.st_mtim)) {
      std::rotate(it, it + 1, cache.end());
      return lookup(cache.back());
    }
    cache.erase(it);
    break;
  }
  const std::int64_t listed_at = now_ns();
  std::vector<std::string> names;
  if (list_raw(path, names) != 0) return {};
  DirListing l;
  l.dir = dir;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime_ns = ns_of(st.st_mtim);
  l.first_by_fold.reserve(names.size());
  for (auto& n : names) l.first_by_fold.emplace_back(folded(n), std::move(n));
  // Sorted by folded name; among equal ones the first in byte order stays.
  std::stable_sort(l.first_by_fold.begin(), l.first_by_fold.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  l.first_by_fold.erase(std::unique(l.first_by_fold.begin(), l.first_by_fold.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; }),
                        l.first_by_fold.end());
  std::string hit = lookup(l);
  if (listed_at - l.mtime_ns >= kTrustAfterNs) {
    if (cache.size() >= kCachedDirs) cache.erase(cache.begin());
    cache.push_back(std::move(l));
  }
  return hit;
}

// Case-insensitive match of name among the entries of dir; the first in byte
// order wins. Empty when none matches or dir cannot be read. The cost does
// not grow with the directory for names with few letters (each spelling is
// looked up), nor for a directory that has not changed lately (its listing
// is kept).
std::string find_folded(const std::string& dir, std::string_view name) {
  std::string hit;
  if (probe_spellings(dir, name, hit)) return hit;
  return find_listed(dir, name);
}

}  // namespace

std::string OS_resolve_path(std::string_view path) {
  if (path.empty()) return {};
  // Most paths are spelled as on disk: one look-up settles them, as it
  // shows every component to exist as spelled. A new name in a directory
  // spelled as on disk needs only its own spellings tried.
  std::string whole(path);
  if (exists_nofollow(whole)) return whole;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    const std::string_view name = path.substr(slash + 1);
    std::string dir(path.substr(0, slash + 1));
    if (!name.empty() && name != "." && name != ".." && exists_nofollow(std::string(path.substr(0, slash)))) {
      std::string hit = find_folded(dir, name);
      return dir + (hit.empty() ? std::string(name) : hit);
    }
  }
  std::string out;
  std::size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  bool exact_so_far = true;  // every component so far names an existing entry
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    bool last = (j == path.size());
    if (comp.empty()) {
      // Keep separators as given ("a//b", trailing "/").
      if (!last) out += '/';
      i = j + 1;
      if (last) break;
      continue;
    }
    std::string dir = out;  // "" (relative start), "/" or "a/b/"
    std::string candidate = out + std::string(comp);
    if (exact_so_far && comp != "." && comp != ".." && !exists_nofollow(candidate)) {
      std::string hit = find_folded(dir, comp);
      if (!hit.empty()) {
        candidate = out + hit;
      } else {
        exact_so_far = false;  // the rest is kept as spelled
      }
    }
    out = candidate;
    if (!last) out += '/';
    i = j + 1;
    if (last) break;
  }
  return out;
}

OsFd& OsFd::operator=(OsFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

int OsFd::reset() noexcept {
  int rc = 0;
  if (fd_ >= 0) {
    // close is not repeated on EINTR: on Linux the descriptor is gone anyway.
    if (OS_seam().close(fd_) != 0) rc = errno;
    fd_ = -1;
  }
  return rc;
}

int OS_open(std::string_view path, int flags, unsigned perm, OsFd& fd) {
  std::string p = OS_resolve_path(path);
  int f = retry_eintr([&] { return OS_seam().open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm)); });
  if (f < 0) return errno;
  fd = OsFd(f);
  return 0;
}

static void fill_info(const struct stat& st, OsFileInfo& info) {
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.mtime = static_cast<std::int64_t>(st.st_mtime);
}

int OS_stat(std::string_view path, OsFileInfo& info) {
  std::string p = OS_resolve_path(path);
  struct stat st;
  if (retry_eintr([&] { return OS_seam().stat(p.c_str(), &st); }) != 0) return errno;
  fill_info(st, info);
  return 0;
}

int OS_fstat(int fd, OsFileInfo& info) {
  struct stat st;
  if (retry_eintr([&] { return OS_seam().fstat(fd, &st); }) != 0) return errno;
  fill_info(st, info);
  return 0;
}

int OS_rename(std::string_view from, std::string_view to) {
  std::string a = OS_resolve_path(from);
  std::string b = OS_resolve_path(to);
  // A rename that only changes the letter case of a name ("x.PS" to "x.ps")
  // finds the file itself under the new name: keep the new name as spelled.
  std::size_t slash = to.rfind('/');
  std::string_view last = slash == std::string_view::npos ? to : to.substr(slash + 1);
  std::size_t bslash = b.rfind('/');
  std::string spelled = (bslash == std::string::npos ? std::string() : b.substr(0, bslash + 1)) + std::string(last);
  if (spelled != b) {
    struct stat sa, sb;
    if (OS_seam().stat(a.c_str(), &sa) == 0 && OS_seam().stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino)
      b = spelled;
  }
  if (retry_eintr([&] { return OS_seam().rename(a.c_str(), b.c_str()); }) != 0) return errno;
  return 0;
}

int OS_remove_file(std::string_view path) {
  std::string p = OS_resolve_path(path);
  if (retry_eintr([&] { return OS_seam().unlink(p.c_str()); }) != 0) return errno;
  return 0;
}

int OS_remove_dir(std::string_view path) {
  std::string p = OS_resolve_path(path);
  if (retry_eintr([&] { return OS_seam().rmdir(p.c_str()); }) != 0) return errno;
  return 0;
}

int OS_chmod(std::string_view path, unsigned mode) {
  std::string p = OS_resolve_path(path);
  if (retry_eintr([&] { return OS_seam().chmod(p.c_str(), static_cast<mode_t>(mode)); }) != 0) return errno;
  return 0;
}

int OS_make_dir(std::string_view path, unsigned perm) {
  std::string p = OS_resolve_path(path);
  if (retry_eintr([&] { return OS_seam().mkdir(p.c_str(), static_cast<mode_t>(perm)); }) != 0) return errno;
  return 0;
}

int OS_list_directory(std::string_view path, std::vector<std::string>& names) {
  return list_raw(path.empty() ? std::string(".") : OS_resolve_path(path), names);
}

int OS_get_cwd(std::string& dir) {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      dir = buf.data();
      return 0;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return errno;
    buf.resize(buf.size() * 2);
  }
}

int OS_set_cwd(std::string_view path) {
  std::string p = OS_resolve_path(path);
  if (retry_eintr([&] { return ::chdir(p.c_str()); }) != 0) return errno;
  return 0;
}

int OS_read(int fd, std::span<char> buf, std::size_t& done) {
  done = 0;
  while (done < buf.size()) {
    ssize_t n = retry_eintr([&] { return OS_seam().read(fd, buf.data() + done, buf.size() - done); });
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int OS_write(int fd, std::span<const char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = retry_eintr([&] { return OS_seam().write(fd, data.data() + done, data.size() - done); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int OS_pread(int fd, std::span<char> buf, std::int64_t offset, std::size_t& done) {
  done = 0;
  while (done < buf.size()) {
    ssize_t n = retry_eintr([&] {
      return OS_seam().pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    });
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int OS_pwrite(int fd, std::span<const char> data, std::int64_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = retry_eintr([&] {
      return OS_seam().pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int OS_seek(int fd, std::int64_t offset) {
  if (OS_seam().lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
  return 0;
}

int OS_truncate(int fd, std::int64_t size) {
  if (retry_eintr([&] { return OS_seam().ftruncate(fd, static_cast<off_t>(size)); }) != 0) return errno;
  return 0;
}

int OS_open_exact(std::string_view path, int flags, unsigned perm, OsFd& fd) {
  std::string p(path);
  int f = retry_eintr([&] { return OS_seam().open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm)); });
  if (f < 0) return errno;
  fd = OsFd(f);
  return 0;
}

int OS_remove_exact(std::string_view path) {
  std::string p(path);
  if (retry_eintr([&] { return OS_seam().unlink(p.c_str()); }) != 0) return errno;
  return 0;
}

std::string OS_resolve_directories(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  std::string out = slash == 0 ? std::string("/") : OS_resolve_path(path.substr(0, slash + 1));
  out += path.substr(slash + 1);
  return out;
}

int OS_access(std::string_view path, int how) {
  std::string p = OS_resolve_path(path);
  if (OS_seam().access(p.c_str(), how) != 0) return errno;
  return 0;
}

int OS_tell(int fd, std::int64_t& offset) {
  off_t at = OS_seam().lseek(fd, 0, SEEK_CUR);
  if (at < 0) return errno;
  offset = static_cast<std::int64_t>(at);
  return 0;
}

int OS_sync(int fd) {
  if (retry_eintr([&] { return OS_seam().fsync(fd); }) != 0) return errno;
  return 0;
}

void OS_sync_files(std::span<const std::string> paths, std::span<int> errors) {
  std::vector<OsFd> open(paths.size());
  std::vector<int> fds;
  std::vector<std::size_t> which;  // the path of each descriptor in fds
  fds.reserve(paths.size());
  which.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    errors[i] = OS_open(paths[i], O_RDONLY, 0, open[i]);
    if (errors[i] != 0) continue;
    fds.push_back(open[i].get());
    which.push_back(i);
  }
  std::vector<int> synced(fds.size(), 0);
  OS_seam().fsync_each(fds, synced);
  for (std::size_t k = 0; k < fds.size(); ++k) errors[which[k]] = synced[k];
}

int OS_sync_directory(std::string_view path) {
  OsFd dir;
  std::string p = path.empty() ? std::string(".") : OS_resolve_path(path);
  if (int e = OS_open_exact(p, O_RDONLY | O_DIRECTORY, 0, dir); e != 0) return e;
  if (int e = OS_sync(dir.get()); e != 0) return e;
  return dir.reset();
}

std::string OS_directory_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

int OS_replace_file(std::string_view path, std::span<const char> data, unsigned perm) {
  return OS_replace_file_exact(OS_resolve_path(path), data, perm);
}

int OS_replace_file_exact(std::string_view path, std::span<const char> data, unsigned perm, OsSyncBatch* later) {
  const std::string target(path);
  const std::string dir = OS_directory_of(target);
  std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // A name of its own per process and target, beginning with '.' so that
  // listings of the directory's files never see it; one left behind by a
  // crashed process of the same number is simply taken over.
  std::string temp = (dir == "." && slash == std::string::npos ? std::string() : dir + (dir == "/" ? "" : "/")) +
                     "." + base + "." + std::to_string(OS_process_id()) + ".new";
  OsFd fd;
  int e = OS_open_exact(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, perm, fd);
  if (e == 0) e = OS_write(fd.get(), data);
  if (e == 0) {
    OS_point("replace.written", target);
    if (later == nullptr) e = OS_sync(fd.get());
  }
  if (e == 0) {
    OS_point("replace.synced", target);
    e = fd.reset();
  }
  if (e == 0 && OS_seam().rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e != 0) {
    (void)fd.reset();
    (void)OS_seam().unlink(temp.c_str());  // the old file stays as it was
    return e;
  }
  OS_point("replace.renamed", target);
  if (later != nullptr) {
    later->file(target);
    later->directory(dir);
    return 0;
  }
  return OS_sync_directory(dir);
}

namespace {

void note_once(std::vector<std::string>& list, std::string_view path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.emplace_back(path);
}

}  // namespace

void OsSyncBatch::file(std::string_view path) { note_once(files_, path); }

void OsSyncBatch::directory(std::string_view path) { note_once(dirs_, path); }

int OsSyncBatch::sync_files_with(std::span<const std::string> others, std::span<int> errors) {
  std::vector<std::string> all = std::move(files_);
  files_.clear();
  const std::size_t own = all.size();
  all.insert(all.end(), others.begin(), others.end());
  std::vector<int> status(all.size(), 0);
  OS_sync_files(all, status);
  std::copy(status.begin() + static_cast<std::ptrdiff_t>(own), status.end(), errors.begin());
  const auto failed = std::find_if(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(own),
                                   [](int e) { return e != 0; });
  return failed == status.begin() + static_cast<std::ptrdiff_t>(own) ? 0 : *failed;
}

int OsSyncBatch::sync() {
  int first = sync_files_with({}, {});
  for (const std::string& d : dirs_) {
    int e = OS_sync_directory(d);
    if (first == 0) first = e;
  }
  dirs_.clear();
  return first;
}

int OS_read_file(std::string_view path, std::string& data) {
  data.clear();
  OsFd fd;
  if (int e = OS_open(path, O_RDONLY, 0, fd); e != 0) return e;
  std::array<char, 65536> buf;
  for (;;) {
    std::size_t got = 0;
    if (int e = OS_read(fd.get(), buf, got); e != 0) {
      data.clear();
      return e;
    }
    data.append(buf.data(), got);
    if (got < buf.size()) return 0;
  }
}
