// Library start-up: the one call at the top of each program's main routine
// that sets up floating point, error reporting, the environment file, the
// switches, the system log and the file interface, each step once.
#pragma once

// Process-wide state of the start-up.
struct SysInitState {
  bool basics_done = false;    // SYS_init_basics has run; false at start
  bool main_done = false;      // SYS_init_cmain or sys_ftn_init_main has run; false
  bool fpinit_done = false;    // fpinit has run once (the report mode is read); false
};
extern SysInitState sys_init_state;

// The common first half: machine information, fpinit, error reporting without
// log file, the environment module and file, the C library error range,
// fpinit as the signal resetter, the locale (user's default, numbers in the C
// locale), SIGPIPE ignored. Acts once.
void SYS_init_basics();

// The daemon's start-up: SYS_init_basics, ARG_init_module (argc, argv), the
// system log in $KORD_TMP_DIR, fm1900. Returns the status of fm1900; later
// calls return 0 and do nothing.
int SYS_init_cmain(int argc, char** argv);

// The despooler's start-up: as SYS_init_cmain, but the argument vector comes
// from the process's own command line, and SYS__handle_kill follows (SIGTERM
// then ends the program with status 0). Returns the status of fm1900; later
// calls return 0 and do nothing.
int sys_ftn_init_main();

// The floating-point reset: clears the exception flags and leaves every
// exception untrapped (this platform cannot resume a trapped operation; see
// SYS_report_fpe). Its first run reads KORD_CONTINUE_ON_FPE.
void fpinit();
