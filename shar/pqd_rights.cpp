// Rights of the queue daemon's callers: the table of which request needs
// which right, operators, output roots and directly submitted files.
#include "shar/pqd_rights.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "shar/pq_protocol.h"
#include "syss/env.h"
#include "syss/os_file.h"
#include "syss/os_ident.h"

namespace {

// Decides what a caller of the queue daemon may do and records who owns each job. A connection's
// peer becomes a PqdCaller, which is then checked against the right a request needs and, for
// rights on one's own job, against the uid read from the owner record. Output directories and
// directly submitted files have their own checks, which look at the path or the file instead of
// the caller's rights. Missing or unusable information leads to the narrower answer: an unknown
// uid is -1 and matches no owner. No state is kept between calls; what lasts is in the owner
// records on disk.
constexpr int kInvalidName = -5;  // the file interface's "Invalid file name"

bool is_digits(std::string_view s) {
  // Without this test the loop would accept an empty part, and "_5.plt" would count as a job file.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The size is compared first because the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Names the daemon keeps for itself in the queue directory.
bool daemon_file(std::string_view name, std::string_view despooler_log) {
  // Compared in lower case, so "PLOT.x" is reserved just as "plot.x" is.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string_view n(lower);
  if (n.substr(0, 5) == "plot." || ends_with(n, ".syslog") || ends_with(n, ".sock") || ends_with(n, ".owner"))
    return true;
  if (!despooler_log.empty()) {
    std::string log(despooler_log);
    for (char& c : log)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (n == log) return true;
  }
  // Job and build files: "<digits>_<digits>.plt" or ".bld".
  if (ends_with(n, ".plt") || ends_with(n, ".bld")) {
    // Both endings are four characters long. "12_345.plt" gives the stem "12_345", split at the
    // first underscore into "12" and "345", so it is reserved; "1_2_3.plt" leaves "2_3", which is
    // not all digits, and is not.
    const std::string_view stem = n.substr(0, n.size() - 4);
    const auto us = stem.find('_');
    if (us != std::string_view::npos && is_digits(stem.substr(0, us)) && is_digits(stem.substr(us + 1)))
      return true;
  }
  return false;
}

// The words of a canonical path.
std::vector<std::string_view> words_of(std::string_view path) {
  std::vector<std::string_view> w;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string_view::npos ? path.size() : j;
    if (end > i) w.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return w;
}

}  // namespace

PqdRight pqd_request_right(int code) {
  const PqRequestSpec* r = pq_request_spec(code);
  return r != nullptr ? r->right : PqdRight::Anyone;
}

const char* pqd_refusal_text(int status) {
  switch (status) {
    case PQD_NOT_ALLOWED:
      return "not allowed: only an operator (root, the daemon's user or a member of the admin group) "
             "may do this, or change another user's jobs";
    case PQD_OUTDIR_NOT_ALLOWED:
      return "not allowed: the output directory lies outside KORD_PLOT_OUTPUT_ROOTS";
    case PQD_FILE_NOT_ALLOWED:
      return "not allowed: a file handed in directly must be a plain file of yours in the queue "
             "directory, not a job or daemon file";
    default:
      return nullptr;
  }
}

bool pqd_user_is_operator(uid_t uid, uid_t daemon_uid, const std::string& admin_group) {
  // Must come before the comparison with daemon_uid: were that also -1, an unknown user would
  // otherwise pass as the daemon's own.
  if (uid == static_cast<uid_t>(-1)) return false;
  if (uid == 0 || uid == daemon_uid) return true;
  // Only a result of 1 counts as membership; any other value leaves the user an ordinary one.
  return OS_uid_in_group(uid, admin_group) == 1;
}

std::string pqd_admin_group() {
  const char* v = ENV_translate_variable("KORD_PLOT_ADMIN_GROUP");
  // A variable that is set but empty counts as not set.
  return v != nullptr && *v != '\0' ? std::string(v) : std::string("lpadmin");
}

std::vector<std::string> pqd_output_roots(const std::string& queue_dir) {
  std::vector<std::string> roots;
  const auto add = [&roots](std::string_view dir) {
    while (!dir.empty() && (dir.front() == ' ' || dir.front() == '\t')) dir.remove_prefix(1);
    while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.remove_suffix(1);
    std::string canonical;
    // An entry that is blank or has no canonical form is dropped without a message, so the list
    // can be shorter than the setting.
    if (!dir.empty() && OS_canonical_path(dir, canonical) == 0) roots.push_back(canonical);
  };
  if (const char* v = ENV_translate_variable("KORD_PLOT_OUTPUT_ROOTS"); v != nullptr && *v != '\0') {
    std::string_view rest(v);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // For the last entry comma is npos, and substr then takes all that is left. "/a, /b" yields
      // "/a" and " /b", whose blank add trims.
      add(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // When no entry of the setting was usable, control goes on to the default folder.
    if (!roots.empty()) return roots;
  }
  add((queue_dir.empty() ? std::string(".") : queue_dir) + "/out");
  return roots;
}

bool pqd_outdir_allowed(std::string_view dir, std::span<const std::string> roots) {
  while (!dir.empty() && dir.back() == ' ') dir.remove_suffix(1);
  if (dir.empty()) return false;
  std::string canonical;
  // A path that cannot be brought into canonical form is refused, since it could not be compared
  // with the roots.
  if (OS_canonical_path(dir, canonical) != 0) return false;
  const auto words = words_of(canonical);
  for (const std::string& root : roots) {
    const auto base = words_of(root);
    if (base.size() > words.size()) continue;
    bool under = true;
    // Whole words are compared, so the root "/srv/out" covers "/srv/out/a" but not "/srv/outer",
    // which a plain prefix test would let through. A root without words, such as "/", covers every
    // directory.
    for (std::size_t i = 0; i < base.size() && under; ++i) under = base[i] == words[i];
    if (under) return true;
  }
  return false;
}

int pqd_direct_file_allowed(const std::string& queue_dir, std::string_view name, uid_t uid,
                            std::string_view despooler_log) {
  // Runs before the path is built, so the name can only mean an entry directly in the queue
  // directory. The test for ".." also turns away harmless names such as "a..b".
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return kInvalidName;
  if (daemon_file(name, despooler_log)) return PQD_FILE_NOT_ALLOWED;
  OsFileOwner owner;
  const std::string path = (queue_dir.empty() ? std::string(".") : queue_dir) + "/" + std::string(name);
  // A failed lookup gets the same status as a foreign file, so the answer does not tell a
  // submitter which of the two it was.
  if (OS_file_owner(path, owner) != 0 || !owner.regular || owner.symlink || owner.uid != uid)
    return PQD_FILE_NOT_ALLOWED;
  return 0;
}

PqdCaller pqd_caller_of(const PqtPeer& peer, bool remote_operator, uid_t daemon_uid,
                        const std::string& admin_group) {
  PqdCaller c;
  if (peer.kind == PqtPeerKind::Local && peer.uid != static_cast<uid_t>(-1)) {
    c.known = true;
    c.uid = peer.uid;
    c.is_operator = pqd_user_is_operator(peer.uid, daemon_uid, admin_group);
    (void)OS_name_of_uid(peer.uid, c.name);
    return c;
  }
  // Reached by remote peers and by local ones without a uid; the latter are never operators here.
  // known stays false and uid stays -1, so neither kind can match a job owner.
  c.is_operator = peer.kind == PqtPeerKind::Remote && remote_operator;
  const std::uint32_t a = peer.address;
  c.name = "@" + std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
  return c;
}

bool pqd_caller_may(const PqdCaller& caller, PqdRight right, uid_t job_owner) {
  switch (right) {
    case PqdRight::Anyone:
      return true;
    case PqdRight::Operator:
      return caller.is_operator;
    case PqdRight::OwnJob:
      // The test against -1 keeps a job without a known owner from matching a caller by chance of
      // equal values.
      return caller.is_operator ||
             (caller.known && job_owner != static_cast<uid_t>(-1) && job_owner == caller.uid);
    case PqdRight::Despooler:
      return false;
  }
  // A value that matches no case is refused.
  return false;
}

bool pqd_peer_is_process(const PqtPeer& peer, pid_t pid) {
  if (peer.kind != PqtPeerKind::Local || pid <= 0) return false;
  // A pid of 0 means the peer carries none; only then is the socket's inode looked up among those
  // the process holds.
  if (peer.pid != 0) return peer.pid == pid;
  return peer.inode != 0 && OS_process_holds_socket(pid, peer.inode) == 1;
}

namespace {

// The record beside the job file. The daemon names both, so the record's name
// is taken as spelled: a record not written yet is never searched for.
std::string owner_path(std::string_view job_path) { return OS_resolve_directories(std::string(job_path) + ".owner"); }

}  // namespace

int pqd_owner_write(std::string_view job_path, const PqdCaller& owner, OsSyncBatch* later) {
  // A name never carries a line end or a blank into the record.
  std::string name = owner.name;
  // The reader splits at the first blank and stops at the line end, so either one inside a name
  // would cut it short.
  for (char& c : name)
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') c = '_';
  const std::string line =
      std::to_string(owner.known ? static_cast<long long>(owner.uid) : -1LL) + " " + name + "\n";
  return OS_replace_file_exact(owner_path(job_path), std::span<const char>(line.data(), line.size()), 0640,
                               later) == 0
             ? 0
             : -1;
}

int pqd_owner_read(std::string_view job_path, uid_t& uid, std::string& name) {
  // Both results are cleared first, so every early return below reports no owner.
  uid = static_cast<uid_t>(-1);
  name.clear();
  OsFd fd;
  // The path as given first: a job path the daemon built is spelled as on
  // disk, and its record opens without any directory being looked at.
  const std::string given = std::string(job_path) + ".owner";
  int e = OS_open_exact(given, O_RDONLY, 0, fd);
  // Only a missing file leads to the second try with resolved directories; other errors end the
  // search.
  if (e == ENOENT) {
    const std::string resolved = owner_path(job_path);
    if (resolved != given) e = OS_open_exact(resolved, O_RDONLY, 0, fd);
  }
  if (e != 0) return 0;
  std::array<char, 256> buf{};
  std::size_t got = 0;
  if (OS_read(fd.get(), std::span<char>(buf.data(), buf.size() - 1), got) != 0) return 0;
  const std::string_view text(buf.data(), got);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return 0;
  // Copied because strtoll needs a terminated string, which a view into the buffer is not.
  const std::string number(text.substr(0, blank));
  char* end = nullptr;
  const long long v = std::strtoll(number.c_str(), &end, 10);
  // The whole field must be a number: "12x" stops at the x and reads as no owner.
  if (end == nullptr || *end != '\0' || number.empty()) return 0;
  std::string_view rest = text.substr(blank + 1);
  if (const auto nl = rest.find('\n'); nl != std::string_view::npos) rest = rest.substr(0, nl);
  // The limit is one below 0xFFFFFFFF, which as a uid would be -1. A record with -1 keeps uid at
  // -1 but still gives its name.
  if (v >= 0 && v <= 0xFFFFFFFELL) uid = static_cast<uid_t>(v);
  name = std::string(rest);
  return 0;
}

int pqd_owner_move(std::string_view from_job_path, std::string_view to_job_path) {
  const int e = OS_rename(owner_path(from_job_path), owner_path(to_job_path));
  // A job without a record has nothing to move, so ENOENT counts as success.
  return e == 0 || e == ENOENT ? 0 : -1;
}

int pqd_owner_remove(std::string_view job_path) {
  const int e = OS_remove_exact(owner_path(job_path));
  // ENOENT counts as success, so removing a record twice does no harm.
  return e == 0 || e == ENOENT ? 0 : -1;
}
