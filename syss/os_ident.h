// OS layer for identities: user and group lookups by number, group
// membership, the program's own directory, and which process holds a socket.
// The daemon uses them to know who its callers are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// The effective user of this process.
[[nodiscard]] uid_t OS_effective_uid();

// The login name of a user number from the password database. Returns 0, or
// -1 when the database has no such user (name then the number in decimal).
[[nodiscard]] int OS_name_of_uid(uid_t uid, std::string& name);

// Whether the user is a member of the named group, as its primary group or as
// a supplementary one. Returns 1 member, 0 not a member, -1 when the group or
// the user is unknown to the databases.
[[nodiscard]] int OS_uid_in_group(uid_t uid, const std::string& group);

// Directory of this program's executable (from /proc/self/exe), without a
// trailing '/'. Returns 0, or the errno of the failure (dir empty).
[[nodiscard]] int OS_own_program_dir(std::string& dir);

// Whether the process pid has a descriptor open on the socket whose inode is
// given (its /proc/<pid>/fd entries name "socket:[inode]"). Returns 1 yes,
// 0 no, -1 when the process's descriptors cannot be read.
[[nodiscard]] int OS_process_holds_socket(pid_t pid, std::uint64_t inode);

// Owner and kind of the file at path itself (a symbolic link there is not
// followed); the path is resolved case-insensitively first.
struct OsFileOwner {
  uid_t uid = static_cast<uid_t>(-1);  // owning user
  bool regular = false;                // an ordinary file
  bool symlink = false;                // a symbolic link
};
// Returns 0, or the errno of the failure.
[[nodiscard]] int OS_file_owner(std::string_view path, OsFileOwner& owner);

// The canonical absolute form of a path: resolved case-insensitively, with
// the symbolic links, "." and ".." of the part that exists resolved, and the
// part that does not exist yet normalised by its spelling. A relative path is
// taken from the working directory. Returns 0, or the errno of the failure
// (out empty).
[[nodiscard]] int OS_canonical_path(std::string_view path, std::string& out);
