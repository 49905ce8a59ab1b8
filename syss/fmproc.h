// Process routines of the file interface: the argument list, starting a
// program (in the foreground, forgotten, or in the background) and the table
// of started processes.
#pragma once

#include <string>
#include <vector>

#include "syss/kord_types.h"

// The most arguments after the program that one list holds.
inline constexpr int FM_MAX_ARGUMENTS = 127;

// One process started with waiting or in the background.
struct FmProcRecord {
  int pid = 0;              // process id
  bool running = true;      // not yet seen to end
  int exit_code = 0;        // low eight bits of its exit (128 + signal) once ended
};

// Argument list and process table; one per process.
struct FmProcState {
  std::vector<std::string> args{std::string()};  // slot 0 the program, then the arguments; {""} at start
  std::vector<FmProcRecord> table;               // started processes, newest first; empty at start
  std::string command_line;                      // program and arguments of the last start joined by blanks; ""
};
extern FmProcState fmproc;

// fm2310: start a new, empty argument list. Status 0.
void fm2310(int& status);

// fm2330: append the switch "-name" or, with a non-empty value, "-name:value".
// -121 (nothing added) when the lengths plus 3 exceed 132, a length lies, or
// the list is full.
void fm2330(const CountedString& name, const CountedString& value, int& status);

// fm2320: append a plain argument. -121 when longer than 130 characters or
// the list is full. The first argument is not used.
void fm2320(const int& ignored, const CountedString& text, int& status);

// fm2300: start a program. start_mode = 100 * wait mode + kind. Kinds: 1 the
// name in KORD_ROOT_DIR, 2 in KORD_USERFCN, 3 and 4 the program spec as it is,
// 5 the program spec or KORD_EDITOR (else "notepad"). Wait modes: 0 wait for
// the end (exit_status 1 when it exited 0, else -1), 1 start and forget
// (process_id 0), 2 background (process id, exit_status 0, tracked).
// Status 0; -121 for a bad mode or a program longer than 132 characters; -59
// when the process cannot be created (no record then); fm1860's statuses for
// kinds 1 and 2. The arguments string is not used; the list is kept.
void fm2300(const int& start_mode, const CountedString& program, const CountedString& arguments,
            int& process_id, int& exit_status, int& status);

// fm2301: forget an ended process. -181 while it is still running (the record
// stays); 0 otherwise, also for a process that is not tracked.
void fm2301(const int& process_id, int& status);

// Collects ended children and marks their records (exit_code, running false),
// and sends SIGKILL to processes asked to end that are still there after
// their grace. Never blocks; the daemon calls it on every turn of its loop.
void FM_reap_processes();

// Ends a started process: SIGTERM now, SIGKILL 5 seconds later if it is still
// there (sent by FM_reap_processes). 0, or -1 when the process is not one of
// ours or cannot be signalled.
[[nodiscard]] int FM_terminate_process(const int& process_id);

// The same, waiting until the process has ended (for tests and shutdown).
[[nodiscard]] int FM_terminate_process_wait(const int& process_id);
