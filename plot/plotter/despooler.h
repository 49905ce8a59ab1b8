// The despooler's state: every record the process keeps, in one instance.
// Each part belongs to one module and is named for what it holds; putting the
// whole despooler back to its start is one assignment (despooler =
// DespoolerState{}).
#pragma once

#include "plot/plotter/plfile.h"
#include "plot/plotter/plotter.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "plot/plps/ps_state.h"
#include "plot/plshade/plsh_state.h"

struct DespoolerState {
  PlhwRecord copies;           // copies of the current job (main program)
  PluseRecord current_file;    // the current plot file and its job (main program)
  QueueSettings queue;         // level, steps and distance of the queue (main program)
  PqmainRecord job_loop;       // queue name, com lines, device and announcement state (main program)
  PqattRecord attach;          // the dialogue with the daemon: queue record, go-on answer
  ReaderState reader;          // the plot file reader: position, block, run, resolution, extent
  OutputState output;          // output delivery: mode, output file, device, names
  PsDriverState driver;        // the vector driver: line, page, pen, sorter, palette, switches
  ShadedState shaded;          // the shaded image renderer
};

extern DespoolerState despooler;
