// The despooler's process-wide records (declared in plotter.h).
#include "plot/plotter/plotter.h"

PlhwRecord plhw;
PluseRecord pluse;
PlfdRecord plfd;
PltqRecord pltq;
Plpt0Record plpt0;
Plpt4Record plpt4;
PqmainRecord pqmain;

const char* pd_queue_name() {
  // The main program keeps the last byte of mes322 a NUL.
  return pqmain.mes322.data();
}
