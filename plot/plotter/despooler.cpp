// The one instance of the despooler state, and the accessors through which
// the drivers reach their parts of it.
#include "plot/plotter/despooler.h"

DespoolerState despooler;

PsDriverState& ps_driver() { return despooler.driver; }

ShadedState& PLSH_shaded() { return despooler.shaded; }

const char* pd_queue_name() {
  // The main program keeps the last byte of the queue name a NUL.
  return despooler.job_loop.mes322.data();
}
