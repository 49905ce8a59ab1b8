// Machine and OS helpers: the platform's names and machine-type code, the
// node name, a sleep in seconds, a binary open, the login name and uname.
// The C library already has sleep, open, cuserid and uname, so this module's
// forms are MACH_sleep, MACH_open, MACH_cuserid and MACH_uname (libc's own are
// not shadowed).
#pragma once

#include <cstddef>
#include <span>
#include <string>

// Machine-type code of x86_64 Linux (neither 14 nor 15: device output modes
// are allowed).
inline constexpr int MACH_LINUX = 20;

// Length of the node-name field filled by udnode.
inline constexpr int MACH_NODE_LENGTH = 64;
// Longest login name MACH_cuserid returns.
inline constexpr int MACH_USER_LENGTH = 64;

// Process-wide machine information, filled once at start-up.
struct MachInfo {
  bool known = false;          // filled; false at start
  std::string long_name;       // "<machine>/Linux", e.g. "x86_64/Linux"; empty at start
  std::string short_name;      // "<machine>lnx", e.g. "x86_64lnx"; empty at start
  int code = MACH_LINUX;       // machine-type code; 20
};
extern MachInfo mach_info;

// Fills mach_info from uname (the first call only).
void MACH_init();

// The machine-type code of the running platform (20).
int MACH_ask_local_machine();
// "<machine>/Linux" and "<machine>lnx".
const char* MACH_long_name();
const char* MACH_short_name();

// Fills the 64-character field with the host name, blank-padded on the right;
// all blanks when the name cannot be had or is longer than 64 characters.
void udnode(std::span<char, MACH_NODE_LENGTH> node);

// Suspends the calling thread for the given whole seconds (resumed after
// signals until the time is up); returns 0. Negative counts sleep 0 seconds.
int MACH_sleep(int seconds);

// open(2) with no line-end translation (there is none here) and
// close-on-exec always added, so started programs never inherit it.
// Returns the descriptor, or -1 with errno set.
int MACH_open(const char* path, int flags, int permission);

// The login name of the user running the program (at most 64 characters):
// copied, cut to fit and terminated, into buffer when it is not empty, else
// into a static area; returns where it is, or nullptr when unknown.
const char* MACH_cuserid(std::span<char> buffer = {});

// What MACH_uname fills.
struct MachUname {
  std::string sysname;    // operating system ("Linux")
  std::string nodename;   // host name, or "<nodename>" when unknown
  std::string release;    // major.minor of the kernel release ("6.1")
  std::string version;    // empty
  std::string machine;    // machine ("x86_64")
};
// Fills the record; returns 0 (-1 when the system cannot say, the fields
// then hold what is known).
int MACH_uname(MachUname& record);
