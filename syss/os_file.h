// OS layer for files: the one routine that resolves paths case-insensitively,
// open/stat/rename/delete/list on top of it, and the durable update of a file.
// Every descriptor is close-on-exec; every call interrupted by a signal is
// repeated; every system call goes through the seam of syss/os_seam.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Resolves a path the way the old case-blind file system would have found it:
// each existing component with no exact match in its directory takes the
// first entry, in byte order, that matches it without regard to case.
// Components from the first one that does not exist on are kept as spelled
// (so a file to be created gets the name as given). Never fails: a path that
// cannot be looked at is returned as it is.
[[nodiscard]] std::string OS_resolve_path(std::string_view path);

// An owned descriptor: closed when it goes out of scope.
class OsFd {
 public:
  OsFd() = default;
  explicit OsFd(int fd) noexcept : fd_(fd) {}
  OsFd(const OsFd&) = delete;
  OsFd& operator=(const OsFd&) = delete;
  OsFd(OsFd&& o) noexcept : fd_(o.release()) {}
  OsFd& operator=(OsFd&& o) noexcept;
  ~OsFd() { reset(); }
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { int f = fd_; fd_ = -1; return f; }
  // Closes the descriptor; returns 0 or the errno of close.
  int reset() noexcept;

 private:
  int fd_ = -1;  // the descriptor, -1 when none
};

// What OS_stat reports about a file.
struct OsFileInfo {
  bool is_dir = false;          // a directory
  bool is_regular = false;      // an ordinary file
  std::int64_t size = 0;        // size in bytes
  unsigned mode = 0;            // permission bits (07777)
  std::int64_t mtime = 0;       // last change, seconds since 1970
};

// Every routine below resolves its path(s) with OS_resolve_path first and
// returns 0 on success or the errno value of the failure.

// open(2) with O_CLOEXEC added; perm applies when the file is created.
[[nodiscard]] int OS_open(std::string_view path, int flags, unsigned perm, OsFd& fd);
// stat(2), following links.
[[nodiscard]] int OS_stat(std::string_view path, OsFileInfo& info);
// rename(2): the old file takes the new name (replacing a file of that name).
[[nodiscard]] int OS_rename(std::string_view from, std::string_view to);
// unlink(2) of a file.
[[nodiscard]] int OS_remove_file(std::string_view path);
// rmdir(2) of an empty directory.
[[nodiscard]] int OS_remove_dir(std::string_view path);
// chmod(2).
[[nodiscard]] int OS_chmod(std::string_view path, unsigned mode);
// mkdir(2).
[[nodiscard]] int OS_make_dir(std::string_view path, unsigned perm);
// The names in a directory ("." and ".." left out) in ascending byte order.
[[nodiscard]] int OS_list_directory(std::string_view path, std::vector<std::string>& names);
// The process's working directory, and changing it.
[[nodiscard]] int OS_get_cwd(std::string& dir);
[[nodiscard]] int OS_set_cwd(std::string_view path);

// Descriptor I/O, repeated on EINTR and on short transfers. done receives the
// bytes transferred (a read stops early only at end of file).
[[nodiscard]] int OS_read(int fd, std::span<char> buf, std::size_t& done);
[[nodiscard]] int OS_write(int fd, std::span<const char> data);
[[nodiscard]] int OS_pread(int fd, std::span<char> buf, std::int64_t offset, std::size_t& done);
[[nodiscard]] int OS_pwrite(int fd, std::span<const char> data, std::int64_t offset);
[[nodiscard]] int OS_seek(int fd, std::int64_t offset);
[[nodiscard]] int OS_fstat(int fd, OsFileInfo& info);
[[nodiscard]] int OS_truncate(int fd, std::int64_t size);
[[nodiscard]] int OS_access(std::string_view path, int how);  // access(2): 0 or errno
// The current offset of a descriptor (lseek SEEK_CUR). 0 or errno.
[[nodiscard]] int OS_tell(int fd, std::int64_t& offset);

// open(2) of a path taken exactly as spelled (no letter-case resolution), for
// files this system names itself (logs, temporary files). 0 or errno.
[[nodiscard]] int OS_open_exact(std::string_view path, int flags, unsigned perm, OsFd& fd);
// unlink(2) of a path taken exactly as spelled. 0 or errno.
[[nodiscard]] int OS_remove_exact(std::string_view path);
// The path with its directories resolved as OS_resolve_path does and its
// last name kept exactly as spelled: for files this system names itself in a
// directory that may be spelled in any case. A name that does not exist yet
// then costs no search of its directory.
[[nodiscard]] std::string OS_resolve_directories(std::string_view path);

// --- Durable updates ---------------------------------------------------------
// A file's data is durable once OS_sync has returned 0 for it; its name once
// the directory that holds it has been synced after the rename or create.

// fsync(2) of a descriptor. 0 or errno (the data may not be on disk).
[[nodiscard]] int OS_sync(int fd);
// Syncs the files at paths (letter case resolved) all at once: their waits
// for the disk overlap, and the file system may commit them together.
// errors[i] becomes 0 or the errno of paths[i] (errors is as long as paths).
void OS_sync_files(std::span<const std::string> paths, std::span<int> errors);
// Syncs a directory, so that the names created, renamed or removed in it
// survive a crash ("" is the working directory). 0 or errno.
[[nodiscard]] int OS_sync_directory(std::string_view path);
// The directory part of a path: "." for a bare name, "/" for one at the root.
[[nodiscard]] std::string OS_directory_of(std::string_view path);
// Replaces the file at path by one holding exactly data, so that a crash at
// any moment leaves either the whole old file or the whole new one: the data
// goes to a temporary file in the same directory (created with perm, 0600
// unless told), which is synced, renamed over path, and the directory synced.
// The steps are reported to the seam as the points "replace.written",
// "replace.synced" and "replace.renamed" (with the resolved path). Returns 0,
// or the errno of the failed step: before the rename, the temporary file is
// removed and the old file is untouched; after it (the directory sync), the
// new file is in place but may not survive a power loss.
[[nodiscard]] int OS_replace_file(std::string_view path, std::span<const char> data, unsigned perm = 0600);
// The same for a path taken exactly as spelled. With later, neither the
// temporary file nor the directory is synced here: the file and its
// directory are noted in later, whose sync makes the new file durable (until
// then a crash may leave the old file or an empty new one, never a mix).
class OsSyncBatch;
[[nodiscard]] int OS_replace_file_exact(std::string_view path, std::span<const char> data, unsigned perm = 0600,
                                        OsSyncBatch* later = nullptr);

// Names and data to be made durable together, once each however often they
// were noted: a request loop notes what each request changed and syncs the
// lot once, at the end of its turn, before it answers those requests (group
// commit). Files are synced before directories; the files all at once
// (OS_sync_files), the directories in the order first noted.
class OsSyncBatch {
 public:
  // A file whose data must reach the disk.
  void file(std::string_view path);
  // A directory whose entries (names created, renamed, removed) must.
  void directory(std::string_view path);
  [[nodiscard]] bool empty() const noexcept { return files_.empty() && dirs_.empty(); }
  // Syncs everything noted and forgets it. 0, or the errno of the first
  // failure (the rest is still tried; nothing noted is kept for later).
  [[nodiscard]] int sync();
  // Syncs the files noted together with the files at others, all at once,
  // and forgets the noted files; the directories stay noted for sync().
  // errors[i] becomes 0 or the errno of others[i]. Returns 0, or the errno
  // of the first noted file that failed.
  [[nodiscard]] int sync_files_with(std::span<const std::string> others, std::span<int> errors);

 private:
  std::vector<std::string> files_;  // in the order first noted, no repeats
  std::vector<std::string> dirs_;
};

// The whole content of a file (letter case resolved). 0, or the errno of the
// failure (data then empty).
[[nodiscard]] int OS_read_file(std::string_view path, std::string& data);
