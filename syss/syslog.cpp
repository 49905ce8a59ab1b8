// System log: creation and header, formatted writing with the rewind on write
// errors, and the keep-or-delete decision at the end of the run.
#include "syss/syslog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "syss/env.h"
#include "syss/error.h"
#include "syss/mach.h"
#include "syss/os_file.h"
#include "syss/os_sys.h"

// Holds the one system log of the process, with its name, stream, state and keep-or-delete status
// in syslog_state. SYS__open_logfile builds a file name and hands it to ERROR_set_system_log,
// which must come before ERROR_init_module opens the file and writes the header. Records then pass
// through vlprintf, which flushes each one and reacts to a failed write according to whether the
// header was being written. ERROR_exit_module closes the stream and uses the note and error counts
// in error_state to decide whether the file stays.
SysLogState syslog_state;

namespace {

constexpr const char* kDefaultName = "system_log";

// A line end, a line of 80 underscores and two line ends.
void separator() {
  static const std::string line = "\n" + std::string(80, '_') + "\n\n";
  std::fputs(line.c_str(), stderr);
}

// Returns n equals signs and a line end, for n up to 80. The text lives in a buffer of the calling
// thread and is overwritten by its next call, so it has to be used at once.
const char* equals(int n) {
  static const std::string line(80, '=');
  static thread_local std::string out;
  out.assign(line, 0, static_cast<std::size_t>(n));
  out += '\n';
  return out.c_str();
}

// Opens (creating or truncating) the log for update. A symbolic link in the
// log's place is not followed (the open fails and the link is deleted below
// as any unusable file would be), so a shared temporary directory cannot
// redirect the log onto another file. Returns nullptr with errno set.
std::FILE* open_log(const char* name) {
  OsFd fd;
  if (int e = OS_open_exact(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0640, fd); e != 0) {
    errno = e;
    return nullptr;
  }
  // The "w+" mode does not truncate here, as fdopen leaves the file alone; O_TRUNC above has
  // already emptied it.
  std::FILE* f = fdopen(fd.get(), "w+");
  if (f == nullptr) return nullptr;  // errno of fdopen; fd closes itself
  (void)fd.release();  // the stream owns it now
  return f;
}

void write_header() {
  // While this is set, vlprintf treats a failed write as fatal. It must be cleared at the end, or
  // a disk that fills up later would end the program instead of rewinding the log.
  syslog_state.writing_header = true;
  const char* user = MACH_cuserid();
  std::string when = OS_ctime_text();
  MachUname u;
  (void)MACH_uname(u);
  lprintf("*** system log created by %s on %s\n", user != nullptr ? user : "unknown", when.c_str());
  lprintf("Node Name    :- %s\n", u.nodename.c_str());
  lprintf("Machine type :- %s\n", u.machine.empty() ? "unknown" : u.machine.c_str());
  lprintf("OS           :- %s %s %s\n", u.sysname.c_str(), u.release.c_str(), u.version.c_str());
  lprintf("error was compiled without CHECKING_COMPILE\n");
  syslog_state.writing_header = false;
}

// A write error after the header: go back to byte 1536 and mark the place, so
// the header survives and the newest records are kept.
void rewind_on_error(std::FILE* f) {
  std::clearerr(f);
  if (f == stderr || syslog_state.state != SYSLOG_OPEN) return;
  ++syslog_state.rewinds;
  // The file is not shortened, so older records stay behind the mark until new ones overwrite
  // them. If the seek fails, the error flag is cleared again and writing goes on at the old place.
  if (std::fseek(f, SYSLOG_REWIND_OFFSET, SEEK_SET) != 0) {
    std::clearerr(f);
    return;
  }
  static const char stars[] = "*****************************************************\n";
  std::fputs("\n", f);
  std::fputs(stars, f);
  std::fputs(stars, f);
  std::fprintf(f, "** Log file rewound on error (disk full?) %d time%s **\n", syslog_state.rewinds,
               syslog_state.rewinds == 1 ? "" : "s");
  std::fputs(stars, f);
  std::fputs(stars, f);
  std::fflush(f);
  std::clearerr(f);
}

}  // namespace

// Stores the name of the environment variable that SYS__create_logfile looks up, so it has to be
// called before that. The text needs no terminator: "ABCDEFG" with length 5 is stored as "ABCDE".
// A null name or a length of 0 or less keeps the present variable.
void sys_ftn_set_temp_directory(const char* name, const int& length) {
  if (name == nullptr || length <= 0) return;
  // At most 131 characters, and none after a terminator the caller left in.
  std::size_t n = strnlen(name, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                      syslog_state.dir_variable.size() - 1));
  std::memcpy(syslog_state.dir_variable.data(), name, n);
  syslog_state.dir_variable[n] = '\0';
}

void SYS__create_logfile(const char* program_name) {
  SYS__open_logfile(ENV_translate_variable(syslog_state.dir_variable.data()), program_name);
}

void SYS__open_logfile(const char* directory, const char* program_name) {
  if (syslog_state.created) return;
  // Set before the file is opened, so a second call does nothing whatever became of the first.
  syslog_state.created = true;
  // An empty directory value would put the log at the root; it counts as none.
  std::string dir = (directory != nullptr && directory[0] != '\0') ? directory : OS_temp_directory();
  std::uint64_t ft = 0;
  // The low 32 bits tell apart runs started close together: 0x1D9A1B2C3D4E5F6 gives c3d4e5f6 in
  // the name. They repeat after about 429 seconds; an unreadable clock gives 0.
  std::uint32_t low = OS_file_time(ft) == 0 ? static_cast<std::uint32_t>(ft) : 0U;
  std::array<char, 256> name{};
  std::snprintf(name.data(), name.size(), "%s/%s%x.syslog", dir.c_str(),
                program_name != nullptr ? program_name : "unknown", low);
  ERROR_set_system_log(name.data());
  ERROR_init_module();
  ERROR_set_traceback(true);
  // Has to follow ERROR_init_module, which sets the status to SYSLOG_KEEP itself and would
  // overwrite the choice made here.
  ERROR_set_log_file_status(ENV_translate_variable("KORD_KEEP_SYSTEM_LOG") != nullptr
                                ? SYSLOG_KEEP
                                : SYSLOG_KEEP_ON_ERROR);
}

void ERROR_set_system_log(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  std::size_t n = std::strlen(name);
  // Longer names are ignored and the earlier name stays. A path that SYS__open_logfile had to cut
  // is exactly 255 characters long, so it is refused here rather than opened under a wrong name.
  if (n >= 255) return;
  std::memcpy(syslog_state.name.data(), name, n + 1);
}

void ERROR_init_module() {
  if (syslog_state.state == SYSLOG_OPEN) return;
  ERROR_init_module_no_log_file();
  char* name = syslog_state.name.data();
  if (name[0] == '\0') std::strcpy(name, kDefaultName);

  std::FILE* f = open_log(name);
  if (f == nullptr) {
    separator();
    std::fprintf(stderr, "Failed to open the log file \"%s\".\n", name);
    std::fputs("This could be because the file name is invalid, the directory\n", stderr);
    std::fputs("does not exist or the access rights on the directory\n", stderr);
    std::fputs("will not allow files to be created by you or the file already\n", stderr);
    std::fputs("exists and is not owned by you.\n", stderr);
    separator();
    // A leftover file that cannot be opened for writing may still be deletable, because deletion
    // depends on the directory's rights; so it is removed and the open tried once more.
    if (int e = OS_remove_exact(name); e != 0) {
      separator();
      std::fprintf(stderr, "Tried to delete the existing log file \"%s\", but failed.\n", name);
      separator();
      ERROR_INTERNAL("UNIX ERROR: errno %d: %sTrying to remove %s\n", e, std::strerror(e), name);
    }
    f = open_log(name);
    if (f == nullptr) {
      separator();
      std::fprintf(stderr, "Deleted the existing system log file (\"%s\")\n", name);
      std::fputs("but still failed to recreate it\n", stderr);
      separator();
      // When the failed name already was the default one, there is nothing else to fall back on.
      if (std::strcmp(name, kDefaultName) == 0) std::exit(1);
      // name points into syslog_state, so this also changes the name that ERROR_exit_module later
      // reports or deletes.
      std::strcpy(name, kDefaultName);
      f = open_log(name);
      if (f == nullptr) {
        separator();
        std::fputs("Tried to open the default named system log instead,\n", stderr);
        std::fprintf(stderr, "but failed (default log file was \"%s\").\n", name);
        std::fputs("This is probably because the access rights on the current directory\n", stderr);
        std::fputs("will not allow files to be created by you.\n", stderr);
        separator();
        std::exit(1);
      }
    }
  }
  // Stream and state must be set before write_header, which writes through lprintf. Until
  // ERROR_set_log_file_status chooses otherwise, the log is kept.
  syslog_state.status = SYSLOG_KEEP;
  syslog_state.stream = f;
  syslog_state.state = SYSLOG_OPEN;
  write_header();
}

void ERROR_set_log_file_status(int status) {
  syslog_state.status = status;
  // Lets ERROR_exit_module print its summary; a log whose status was only set by ERROR_init_module
  // ends without one.
  syslog_state.status_set = true;
}

int vlprintf(const char* format, std::va_list args) {
  if (syslog_state.stream == nullptr) {
    std::fputs("*** ERROR system never initialised, sending output to stderr ***\n", stderr);
    // Keeping stderr as the stream makes the notice appear once, not before every record.
    // ERROR_exit_module clears the stream, so records written after it take this path too.
    syslog_state.stream = stderr;
  }
  std::FILE* f = syslog_state.stream;
  int n = std::vfprintf(f, format, args);
  // Flushing each record brings a full disk to light here, where ferror can see it, and leaves
  // nothing in the buffer if the program dies.
  std::fflush(f);
  if (std::ferror(f)) {
    if (syslog_state.writing_header && f != stderr) {
      std::fclose(f);
      // The stream is closed, so later output is sent to stderr, and SYSLOG_NONE makes
      // ERROR_exit_module return at once should it run during the exit.
      syslog_state.stream = stderr;
      syslog_state.status = SYSLOG_NONE;
      syslog_state.state = SYSLOG_NO_FILE;
      std::fputs(equals(52), stderr);
      std::fputs("Error writing the header information to the log file\n", stderr);
      std::fprintf(stderr, "\"%s\" even though the file could be\n", syslog_state.name.data());
      std::fputs("opened. This could be because there is no disk space\n", stderr);
      std::fputs("available. Startup aborted.\n", stderr);
      std::fputs(equals(52), stderr);
      std::exit(1);
    }
    rewind_on_error(f);
  }
  return n;
}

int lprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int n = vlprintf(format, args);
  va_end(args);
  return n;
}

void ERROR_exit_module() {
  if (syslog_state.state == SYSLOG_NOT_INITIALISED || syslog_state.status == SYSLOG_NONE) return;
  int notes = error_state.notes;
  int errors = error_state.errors;
  bool keep;
  // With 2 notes and no errors, SYSLOG_KEEP_ON_NOTE keeps the file and SYSLOG_KEEP_ON_ERROR
  // deletes it; an unknown status keeps it.
  switch (syslog_state.status) {
    case SYSLOG_KEEP: keep = true; break;
    case SYSLOG_KEEP_ON_NOTE: keep = notes > 0 || errors > 0; break;
    case SYSLOG_KEEP_ON_ERROR: keep = errors > 0; break;
    default: keep = true; break;
  }
  // Marks the log as finished, so a repeated call returns at the top.
  syslog_state.status = SYSLOG_NONE;
  // stderr can stand in as the stream and must not be closed or taken for a log file.
  bool is_file = syslog_state.state == SYSLOG_OPEN && syslog_state.stream != nullptr &&
                 syslog_state.stream != stderr;
  if (keep) {
    if (is_file) {
      std::string when = OS_ctime_text();
      std::fprintf(syslog_state.stream, "@@@ End of session %s\n", when.c_str());
      std::fflush(syslog_state.stream);
      std::fclose(syslog_state.stream);
    }
    if (syslog_state.status_set && (notes > 0 || errors > 0)) {
      std::fputs(equals(50), stderr);
      std::fprintf(stderr, "There were %d note%s and %d error%s during this run\n", notes,
                   notes == 1 ? "" : "s", errors, errors == 1 ? "" : "s");
      std::fprintf(stderr, "Please see log file in %s\n", syslog_state.name.data());
      std::fputs(equals(50), stderr);
    }
  } else if (is_file) {
    std::fclose(syslog_state.stream);
    (void)OS_remove_exact(syslog_state.name.data());
  }
  // After this ERROR_init_module may open a log again; it reuses the stored name and so empties a
  // file that was kept. SYS__open_logfile stays inactive, as its created flag is not reset.
  syslog_state.stream = nullptr;
  syslog_state.state = SYSLOG_NOT_INITIALISED;
  error_state.initialized = false;
}
