// System log: its name and creation, the header, formatted writing with the
// rewind on write errors, and the keep policy applied at the end of the run.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>

// Keep policy of the log (what happens to it at the end of the run).
inline constexpr int SYSLOG_NONE = 0;         // no log file: nothing is done
inline constexpr int SYSLOG_KEEP = 1;         // keep the log
inline constexpr int SYSLOG_KEEP_ON_NOTE = 2; // keep it if a note or an error was recorded
inline constexpr int SYSLOG_KEEP_ON_ERROR = 3;// keep it only if an error was recorded

// Module states.
inline constexpr int SYSLOG_NOT_INITIALISED = 0;
inline constexpr int SYSLOG_NO_FILE = 1;      // records go to the standard error stream
inline constexpr int SYSLOG_OPEN = 2;         // records go to the log file

// On a write error the log is rewound to this byte, so the header stays.
inline constexpr long SYSLOG_REWIND_OFFSET = 1536;

// Process-wide state of the system log.
struct SysLogState {
  int state = SYSLOG_NOT_INITIALISED;   // module state; not initialised at start
  std::FILE* stream = nullptr;          // where records go; none at start
  std::array<char, 256> name{"system_log"};  // log file name; "system_log" at start
  int status = SYSLOG_NONE;             // keep policy; 0 at start
  bool status_set = false;              // a caller set the policy (summary printed); false
  bool writing_header = false;          // the header is being written; false
  int rewinds = 0;                      // times the log was rewound after a write error; 0
  std::array<char, 132> dir_variable{"KORD_TMP_DIR"};  // variable naming the log directory
  bool created = false;                 // SYS__open_logfile has acted; false at start
  bool exit_registered = false;         // ERROR_exit_module registered with atexit; false
};
extern SysLogState syslog_state;

// Replaces the name of the variable that names the log directory (default
// KORD_TMP_DIR). Counted, not terminated: `length` characters of `name`, at
// most 131 kept. A negative length is taken as 0 (the name is then unchanged).
void sys_ftn_set_temp_directory(const char* name, const int& length);

// Translates the log-directory variable and opens the log there (the system's
// temporary directory when the variable is undefined).
void SYS__create_logfile(const char* program_name);

// Opens the log "<directory>/<program><hex file time>.syslog" and sets the
// keep policy: keep when KORD_KEEP_SYSTEM_LOG has any value (even empty), else
// keep only on an error. directory nullptr: the system's temporary directory.
// Acts on its first call only. A log that cannot be created ends the program.
void SYS__open_logfile(const char* directory, const char* program_name);

// Sets the log file name; ignored when nullptr, empty, or 255 characters or longer.
void ERROR_set_system_log(const char* name);

// Initialises without log file if that was not done, then opens the log named
// by ERROR_set_system_log ("w+", truncated) and writes its header. Does nothing
// once the log is open. Failing to create the log ends the program (status 1).
void ERROR_init_module();

// Sets the keep policy (0 to 3) and marks it as set by a caller.
void ERROR_set_log_file_status(int status);

// Writes formatted text to the log (to the standard error stream before there
// is one) and returns the number of characters written. A write error while
// running rewinds the log to byte 1536 and marks the place; during the header
// it ends the program.
int lprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vlprintf(const char* format, std::va_list args);

// End of the run: keeps (closing with "@@@ End of session") or deletes the log
// by its policy, prints the summary when the policy was set and anything was
// recorded, and forgets the stream. Runs at process exit; acts once.
void ERROR_exit_module();
