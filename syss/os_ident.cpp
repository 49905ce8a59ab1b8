// OS layer for identities on Linux: the password and group databases, the
// executable link and the descriptor table of a process under /proc.
#include "syss/os_ident.h"

#include <sys/stat.h>

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "syss/os_file.h"
#include "syss/os_seam.h"

namespace {

// Buffer size for the reentrant database calls; grown on ERANGE.
constexpr std::size_t kDbBuffer = 4096;
// Doubling from 4096 reaches this cap after eight steps. The size is tested before it grows, so
// the last try uses exactly 1 MiB, and ERANGE there counts as a failed lookup.
constexpr std::size_t kDbBufferMax = 1 << 20;

// The password entry of a user: its name and primary group.
bool user_entry(uid_t uid, std::string& name, gid_t& gid) {
  // The strings of the entry found point into this buffer, so the name has to be copied out before
  // the function returns.
  std::vector<char> buf(kDbBuffer);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int e = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (e == ERANGE && buf.size() < kDbBufferMax) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A missing user comes back as result 0 with a null entry, so both must be tested. Callers get
    // the same false for an absent user and a database error.
    if (e != 0 || found == nullptr || found->pw_name == nullptr) return false;
    name = found->pw_name;
    gid = found->pw_gid;
    return true;
  }
}

// The group entry of a name: its number and member list.
bool group_entry(const std::string& group, gid_t& gid, std::vector<std::string>& members) {
  std::vector<char> buf(kDbBuffer);
  for (;;) {
    struct group gr{};
    struct group* found = nullptr;
    const int e = getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found);
    if (e == ERANGE && buf.size() < kDbBufferMax) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (e != 0 || found == nullptr) return false;
    gid = found->gr_gid;
    members.clear();
    // The member list ends with a null pointer, and its names are copied because they live in buf.
    for (char** m = found->gr_mem; m != nullptr && *m != nullptr; ++m) members.emplace_back(*m);
    return true;
  }
}

}  // namespace

uid_t OS_effective_uid() { return geteuid(); }

int OS_name_of_uid(uid_t uid, std::string& name) {
  gid_t gid = 0;
  if (user_entry(uid, name, gid)) return 0;
  name = std::to_string(uid);
  return -1;
}

int OS_uid_in_group(uid_t uid, const std::string& group) {
  gid_t gid = 0;
  std::vector<std::string> members;
  if (group.empty() || !group_entry(group, gid, members)) return -1;
  std::string name;
  gid_t primary = 0;
  if (!user_entry(uid, name, primary)) return -1;
  // The primary group is compared by number first, since a group's member list commonly leaves out
  // users who have it as their primary group.
  if (primary == gid) return 1;
  for (const std::string& m : members)
    if (m == name) return 1;
  return 0;
}

int OS_own_program_dir(std::string& dir) {
  dir.clear();
  std::array<char, PATH_MAX> buf{};
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return errno != 0 ? errno : ENOENT;
  std::string path(buf.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ENOENT;
  // "/usr/bin/x" gives "/usr/bin", while "/x" keeps the slash and gives "/".
  dir = slash == 0 ? "/" : path.substr(0, slash);
  return 0;
}

int OS_process_holds_socket(pid_t pid, std::uint64_t inode) {
  if (pid <= 0) return -1;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fd_dir.c_str());
  if (d == nullptr) return -1;
  char want[48];
  std::snprintf(want, sizeof want, "socket:[%llu]", static_cast<unsigned long long>(inode));
  int found = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::array<char, 64> link{};
    const std::string entry = fd_dir + "/" + e->d_name;
    const ssize_t n = readlink(entry.c_str(), link.data(), link.size() - 1);
    // The longest wanted text is 29 characters, so a target cut off at 63 can't match by accident.
    // A descriptor closed since readdir listed it makes readlink fail and is passed over.
    if (n > 0 && std::string(link.data(), static_cast<std::size_t>(n)) == want) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

int OS_file_owner(std::string_view path, OsFileOwner& owner) {
  // Reset first, so that a failure leaves the uid at -1 and both flags false.
  owner = OsFileOwner{};
  const std::string p = OS_resolve_path(path);
  struct stat st{};
  if (OS_seam().lstat(p.c_str(), &st) != 0) return errno;
  owner.uid = st.st_uid;
  owner.regular = S_ISREG(st.st_mode);
  owner.symlink = S_ISLNK(st.st_mode);
  return 0;
}

int OS_canonical_path(std::string_view path, std::string& out) {
  out.clear();
  std::string p = OS_resolve_path(path);
  if (p.empty()) return ENOENT;
  if (p[0] != '/') {
    std::string cwd;
    if (int e = OS_get_cwd(cwd); e != 0) return e;
    p = cwd + "/" + p;
  }
  // The longest existing leading part goes through realpath; what follows
  // is taken word by word.
  std::vector<std::string> rest;
  std::string head = p;
  std::array<char, PATH_MAX> buf{};
  // Each failed try moves the last component from head to the front of rest, keeping the order.
  // With only /a/b existing, "/a/b/new/../x" ends with head "/a/b" and rest "new", "..", "x",
  // which the loops below turn into "/a/b/x".
  while (realpath(head.c_str(), buf.data()) == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR) return errno;
    const auto slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return ENOENT;
    rest.insert(rest.begin(), head.substr(slash + 1));
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  std::vector<std::string> words;
  std::string base = buf.data();
  // Starts at 1 to skip the leading slash; a base of "/" yields no words.
  for (std::size_t i = 1, j; i <= base.size(); i = j + 1) {
    j = base.find('/', i);
    if (j == std::string::npos) j = base.size();
    if (j > i) words.push_back(base.substr(i, j - i));
  }
  for (const std::string& w : rest) {
    if (w.empty() || w == ".") continue;
    if (w == "..") {
      // A ".." at the root stays there. It may also remove a word of the existing part, which is
      // sound because realpath has already replaced the links in it.
      if (!words.empty()) words.pop_back();
      continue;
    }
    words.push_back(w);
  }
  for (const std::string& w : words) out += "/" + w;
  if (out.empty()) out = "/";
  return 0;
}
