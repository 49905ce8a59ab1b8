// File interface operations on named files: existence test, delete, rename,
// permissions, and directory listings.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>

#include "syss/cfi_internal.h"
#include "syss/os_file.h"

namespace {

// Resolves a specification argument to an absolute name. 0 or a status.
int resolve_arg(const CountedString& spec, int type, bool extension, std::string& name) {
  std::string_view sv;
  if (int st = CFI__spec_arg(spec, sv); st != 0) return st;
  if (int st = CFI__ensure_prefixes(); st != 0) return st;
  CfiResolve how;
  how.extension = extension;
  return CFI__resolve(sv, type, how, name);
}

// The extension column of the type's table row decides this; keep is only the out argument that
// CFI__type_row requires. fm1510 and fm1520 ask here whether a second attempt under the name
// without extension makes sense.
bool has_extension(int type) {
  bool keep = false;
  return CFI__type_row(type, keep).extension[0] != '\0';
}

// Works on the text alone: "/a/b" gives "/a", "/b" gives "/", and a name without a slash gives
// ".", so the result is never empty for a name that has no slash or starts with its only one.
std::string parent_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Deletes one resolved name: a file, or an empty directory. 0 or errno.
int delete_name(const std::string& name) {
  OsFileInfo info;
  // The stat comes first because directories and files need different removal calls, and the retry
  // below needs the current mode.
  if (int e = OS_stat(name, info); e != 0) return e;
  if (info.is_dir) return OS_remove_dir(name);
  int e = OS_remove_file(name);
  if (e == EACCES || e == EPERM) {
    // A read-only file is made writable and the deletion repeated.
    (void)OS_chmod(name, info.mode | S_IWUSR);
    // The chmod result is dropped because this second removal reports the outcome that counts.
    e = OS_remove_file(name);
  }
  return e;
}

// Permission word of the interface <-> POSIX mode bits.
struct ProtBit {
  // Where two bits are listed, either one sets the mode bit in mode_of_word, while word_of_mode
  // reports only the lower.
  int word;      // bits of the interface word that mean it
  unsigned mode; // the POSIX bit
};
constexpr ProtBit kProtBits[] = {
    {1, S_ISUID},           {2 | 8, S_ISGID},        {4, S_ISVTX},
    {16, S_IRUSR},          {32 | 128, S_IWUSR},     {64, S_IXUSR},
    {256, S_IRGRP},         {512 | 2048, S_IWGRP},   {1024, S_IXGRP},
    {4096, S_IROTH},        {8192 | 32768, S_IWOTH}, {16384, S_IXOTH},
};

// b.word & -b.word isolates the lowest set bit: for 32 | 128 = 160 it yields 32. Mode 0644
// therefore becomes 16 + 32 + 256 + 4096 = 4400.
int word_of_mode(unsigned mode) {
  int w = 0;
  for (const auto& b : kProtBits)
    if (mode & b.mode) w |= b.word & -b.word;  // the lowest bit stands for the group
  return w;
}

// Word bits that are absent from kProtBits are dropped.
unsigned mode_of_word(int word) {
  unsigned m = 0;
  for (const auto& b : kProtBits)
    if (word & b.word) m |= b.mode;
  return m;
}

bool has_case(std::string_view name, bool upper) {
  for (char c : name) {
    // The cast is required: std::isupper and std::islower are undefined for negative values, which
    // a plain char can hold for bytes above 127.
    auto u = static_cast<unsigned char>(c);
    if (upper ? std::isupper(u) : std::islower(u)) return true;
  }
  return false;
}

}  // namespace

void fm1500(const CountedString& spec, const int& type, int& status) {
  std::string name;
  if (int st = resolve_arg(spec, type, true, name); st != 0) {
    status = st;
    return;
  }
  OsFileInfo info;
  int e = OS_stat(name, info);
  if (e == 0) {
    status = 0;
    return;
  }
  // A missing name is split in two: status 1 when its parent is an existing directory,
  // CFI_DIR_NOT_FOUND otherwise. For "/a/f/x" where "/a/f" is a regular file, the parent exists
  // but is_dir is false, so the directory error is reported.
  if (e == ENOENT || e == ENOTDIR) {
    OsFileInfo dir;
    status = (OS_stat(parent_of(name), dir) == 0 && dir.is_dir) ? 1 : CFI_DIR_NOT_FOUND;
    return;
  }
  status = CFI__map_errno(e);
}

void fm1510(const CountedString& spec, const int& type, int& status) {
  std::string name;
  if (int st = resolve_arg(spec, type, true, name); st != 0) {
    status = st;
    return;
  }
  int e = delete_name(name);
  if (e != 0 && has_extension(type)) {
    std::string plain;
    // Equal names mean the extension changed nothing, so a second attempt would only repeat the
    // first.
    if (resolve_arg(spec, type, false, plain) == 0 && plain != name) {
      int e2 = delete_name(plain);
      // The second result replaces the first only if it succeeded or the first name did not exist.
      // EACCES followed by ENOENT stays EACCES, so the more telling error survives; ENOENT
      // followed by EACCES becomes EACCES.
      if (e2 == 0 || e == ENOENT) e = e2;
    }
  }
  status = e == 0 ? 0 : CFI__map_errno(e);
}

void fm1520(const CountedString& spec, const int& type, const CountedString& new_name, int& status) {
  std::string from;
  if (int st = resolve_arg(spec, type, true, from); st != 0) {
    status = st;
    return;
  }
  if (new_name.len < 0) {
    status = CFI_INVALID_LENGTH;
    return;
  }
  std::string nn(counted_view(new_name));
  // The limit applies to the length as passed, before trailing blanks are trimmed.
  if (new_name.len > CFI_SPEC_MAX) {
    status = CFI_NAME_TOO_LONG;
    return;
  }
  while (!nn.empty() && nn.back() == ' ') nn.pop_back();
  // With one kind of separator left, the search for the last slash finds the final component in
  // either notation.
  std::replace(nn.begin(), nn.end(), '\\', '/');
  std::size_t slash = nn.rfind('/');
  std::string last = slash == std::string::npos ? nn : nn.substr(slash + 1);
  if (last.size() > static_cast<std::size_t>(CFI_NAME_MAX)) {
    status = CFI_NAME_TOO_LONG;
    return;
  }
  std::string to;
  CfiResolve how;
  // The target is resolved with the extension off and type 0, so the caller's type affects only
  // the old name.
  how.extension = false;
  if (slash == std::string::npos) {
    // A bare name stays in the old file's directory.
    if (int st = CFI__check_component(nn, false); st != 0 || nn.empty()) {
      status = CFI_INVALID_NAME;
      return;
    }
    // Renaming "/a/b" to "c" gives "/a/c". The root already ends in a slash, so "/b" becomes "/c"
    // and not "//c".
    std::string dir = parent_of(from);
    to = dir + (dir == "/" ? "" : "/") + nn;
  } else if (int st = CFI__resolve(nn, 0, how, to); st != 0) {
    status = st;
    return;
  }
  int e = OS_rename(from, to);
  if (e != 0 && has_extension(type)) {
    std::string plain;
    if (resolve_arg(spec, type, false, plain) == 0 && plain != from) {
      int e2 = OS_rename(plain, to);
      // Same rule as in fm1510: a first error other than ENOENT is kept unless the plain name
      // could be renamed.
      if (e2 == 0 || e == ENOENT) e = e2;
    }
  }
  status = e == 0 ? 0 : CFI__map_errno(e);
}

void fmModProt(const CountedString& spec, const int& type, const int& bits_set,
               const int& bits_clear, int& status) {
  std::string name;
  if (int st = resolve_arg(spec, type, true, name); st != 0) {
    status = st;
    return;
  }
  OsFileInfo info;
  if (int e = OS_stat(name, info); e != 0) {
    status = CFI__map_errno(e);
    return;
  }
  // Clearing is applied last, so a bit present in both arguments ends up cleared. From 4400 (mode
  // 0644), setting 64 and clearing 4096 gives 368, which is mode 0740.
  int word = (word_of_mode(info.mode) | bits_set) & ~bits_clear;
  if (int e = OS_chmod(name, mode_of_word(word)); e != 0) {
    status = CFI__map_errno(e);
    return;
  }
  status = 0;
}

void fm1060(const CountedString& dir, const int& options, const int& /*type*/,
            const CountedString& pattern, int& status) {
  std::string_view sv;
  if (int st = CFI__spec_arg(dir, sv); st != 0) {
    status = st;
    return;
  }
  std::string pat;
  if (options & CFI_DIR_PATTERN) {
    if (pattern.len < 0) {
      status = CFI_INVALID_LENGTH;
      return;
    }
    if (pattern.len > CFI_NAME_MAX) {
      status = CFI_NAME_TOO_LONG;
      return;
    }
    pat = counted_str(pattern);
    while (!pat.empty() && pat.back() == ' ') pat.pop_back();
    if (CFI__check_component(pat, true) != 0) {
      status = CFI_INVALID_NAME;
      return;
    }
  }
  int idx = CFI__channel_for_open();
  // A negative value is a status, otherwise it is the slot index. This routine fills the slot only
  // at the end, once the whole listing has been built.
  if (idx < 0) {
    status = idx;
    return;
  }
  std::string name;
  CfiResolve how;
  how.extension = false;
  if (int st = CFI__resolve(sv, static_cast<int>(CfiType::directory), how, name); st != 0) {
    status = st;
    return;
  }
  std::string os_path = OS_resolve_path(name);
  OsFileInfo info;
  if (int e = OS_stat(os_path, info); e != 0) {
    status = (e == ENOENT) ? CFI_DIR_NOT_FOUND : CFI__map_errno(e);
    return;
  }
  if (!info.is_dir) {
    status = -21;
    return;
  }
  std::vector<std::string> names;
  if (int e = OS_list_directory(os_path, names); e != 0) {
    status = CFI__map_errno(e);
    return;
  }
  CfiChannel ch;
  ch.kind = CFI_KIND_DIRECTORY;
  ch.mode = CfiMode::read;
  ch.type = static_cast<int>(CfiType::directory);
  ch.name = name;
  ch.os_path = os_path;
  ch.dir_options = options;
  for (auto& n : names) {
    // fm1160 copies names into the entry without checking their length, so this limit must hold
    // for everything stored here.
    if (n.empty() || n[0] == '.' || n.size() > static_cast<std::size_t>(CFI_NAME_MAX)) continue;
    if (!pat.empty() && !CFI__match(pat, n)) continue;
    // Fold 1 or 3 leaves out names containing a lower-case letter, fold 2 or 4 those containing an
    // upper-case one. "Readme" is dropped in all four cases, "123" in none.
    if ((cfi.fold == 1 || cfi.fold == 3) && has_case(n, false)) continue;
    if ((cfi.fold == 2 || cfi.fold == 4) && has_case(n, true)) continue;
    ch.entries.push_back(std::move(n));
  }
  cfi.channels[static_cast<std::size_t>(idx)] = std::move(ch);
  status = idx;
}

void fm1160(const int& channel, CfiDirEntry& entry, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr) {
    status = CFI_NOT_OPEN;
    return;
  }
  if (ch->kind != CFI_KIND_DIRECTORY) {
    status = -20;
    return;
  }
  // At the end the entry is left untouched, and further calls keep returning 2.
  if (ch->next_entry >= ch->entries.size()) {
    status = 2;
    return;
  }
  // The position advances before the stat, so an entry whose details cannot be read is still
  // delivered once and the next call moves on.
  const std::string& n = ch->entries[ch->next_entry++];
  entry = CfiDirEntry{};
  entry.name_len = static_cast<std::int32_t>(n.size());
  std::copy(n.begin(), n.end(), entry.name);
  if (!(ch->dir_options & CFI_DIR_NAMES_ONLY)) {
    OsFileInfo info;
    std::string path = ch->os_path + (ch->os_path == "/" ? "" : "/") + n;
    // Details are read now, not when the listing was opened. If the file has vanished since, the
    // caller still gets status 0 with the name and a type derived from it.
    if (OS_stat(path, info) == 0) {
      entry.size = info.size;
      entry.protection = word_of_mode(info.mode);
      entry.modified = info.mtime;
      entry.is_directory = info.is_dir ? 1 : 0;
      entry.type = info.is_dir ? 100 : CFI__type_from_name(n);
    } else {
      entry.type = CFI__type_from_name(n);
    }
  }
  status = 0;
}
