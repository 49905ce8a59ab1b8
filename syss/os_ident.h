// OS layer for identities: user and group lookups by number, group
// membership, the program's own directory, and which process holds a socket.
// The daemon uses them to know who its callers are.
#pragma once

#include <cstdint>
#include <string>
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
