// Machine and OS helpers on top of the OS layer.
#include "syss/mach.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "syss/os_file.h"
#include "syss/os_sys.h"

// Reports the host's names, machine type and login name through the OS layer, and wraps sleep and
// open in plain calls. The two name functions run MACH_init first, which fills this shared record
// once and returns at once after that. The other functions leave the record alone, so they need no
// set-up.
MachInfo mach_info;

void MACH_init() {
  if (mach_info.known) return;
  OsUname u;
  std::string machine = (OS_uname(u) == 0 && !u.machine.empty()) ? u.machine : "unknown";
  mach_info.long_name = machine + "/Linux";
  mach_info.short_name = machine + "lnx";
  mach_info.code = MACH_LINUX;
  // Set even when uname failed, so the "unknown" names stay and the call is not repeated.
  mach_info.known = true;
}

int MACH_ask_local_machine() { return MACH_LINUX; }

const char* MACH_long_name() {
  MACH_init();
  return mach_info.long_name.c_str();
}

const char* MACH_short_name() {
  MACH_init();
  return mach_info.short_name.c_str();
}

void udnode(std::span<char, MACH_NODE_LENGTH> node) {
  // Blanks go in first, so the early return leaves a blank field. A 64-character name fills it
  // with no terminator.
  std::fill(node.begin(), node.end(), ' ');
  std::string name;
  if (OS_host_name(name) != 0 || name.size() > node.size()) return;
  std::copy(name.begin(), name.end(), node.begin());
}

int MACH_sleep(int seconds) {
  // Widened before multiplying: 3,000,000 seconds make 3,000,000,000 ms, more than a 32-bit int
  // holds.
  OS_sleep_ms(static_cast<std::int64_t>(std::max(seconds, 0)) * 1000);
  return 0;
}

int MACH_open(const char* path, int flags, int permission) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  OsFd fd;
  if (int e = OS_open_exact(path, flags, static_cast<unsigned>(permission), fd); e != 0) {
    errno = e;
    return -1;
  }
  return fd.release();
}

const char* MACH_cuserid(std::span<char> buffer) {
  static std::array<char, MACH_USER_LENGTH + 1> area{};
  std::string name;
  if (OS_user_name(name) != 0) return nullptr;
  if (name.size() > MACH_USER_LENGTH) name.resize(MACH_USER_LENGTH);
  std::span<char> out = buffer.empty() ? std::span<char>(area) : buffer;
  // One byte is kept for the zero: a 4-byte buffer gets at most 3 characters.
  std::size_t n = std::min(name.size(), out.size() - 1);
  std::memcpy(out.data(), name.data(), n);
  out[n] = '\0';
  return out.data();
}

int MACH_uname(MachUname& record) {
  record = MachUname{};
  OsUname u;
  int rc = OS_uname(u);
  record.sysname = u.sysname.empty() ? "Linux" : u.sysname;
  std::string host;
  record.nodename = OS_host_name(host) == 0 ? host : "<nodename>";
  // major.minor of a release such as "6.1.0-18-amd64".
  const std::string& r = u.release;
  std::size_t dot1 = r.find('.');
  if (dot1 != std::string::npos) {
    // For "6.1.0-18-amd64" dot1 is 1 and end is 3, which gives "6.1".
    std::size_t end = r.find_first_not_of("0123456789", dot1 + 1);
    record.release = r.substr(0, end == std::string::npos ? r.size() : end);
  } else {
    record.release = r;
  }
  record.machine = u.machine;
  return rc == 0 ? 0 : -1;
}
