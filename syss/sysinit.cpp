// Library start-up: the fixed order in which the runtime library's modules are
// initialised, once, at the top of each program's main routine.
#include "syss/sysinit.h"

#include <clocale>
#include <csignal>

#include "syss/args.h"
#include "syss/cfi.h"
#include "syss/env.h"
#include "syss/error.h"
#include "syss/mach.h"
#include "syss/os_sys.h"

SysInitState sys_init_state;

void fpinit() {
  OS_fp_reset();
  if (!sys_init_state.fpinit_done) {
    sys_init_state.fpinit_done = true;
    SYS__read_fpe_mode();
  }
}

void SYS_init_basics() {
  if (sys_init_state.basics_done) return;
  sys_init_state.basics_done = true;
  MACH_init();
  fpinit();
  ERROR_init_module_no_log_file();
  ENV_init_module();
  ENV_kv_init();
  ERROR_register_decoder_fn(ERROR_BASE_ERRNO, ERROR_RANGE_SIZE, SYS_decode_error, nullptr);
  ERROR_set_signal_resetter(fpinit);
  // The user's locale for everything but numbers: those are always written
  // with a full stop as the decimal point.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // A peer or pipe that has gone makes its write fail; it never ends the program.
  (void)OS_ignore_signal(SIGPIPE);
}

int SYS_init_cmain(int argc, char** argv) {
  if (sys_init_state.main_done) return 0;
  sys_init_state.main_done = true;
  SYS_init_basics();
  ARG_init_module(argc, argv);
  SYS__create_logfile(ARG_get_program_name());
  int status = 0;
  fm1900(status);
  return status;
}

int sys_ftn_init_main() {
  if (sys_init_state.main_done) return 0;
  sys_init_state.main_done = true;
  SYS_init_basics();
  arg_ftn_init_module();
  SYS__create_logfile(ARG_get_program_name());
  int status = 0;
  fm1900(status);
  SYS__handle_kill();
  return status;
}
