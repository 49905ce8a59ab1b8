// The records of the PostScript vector driver, the stroke sorter and the pen
// palette: one part of the despooler state (plot/plotter/despooler.h), which
// the driver reaches through ps_driver().
#pragma once

#include "plot/plps/plpen.h"
#include "plot/plps/plps.h"
#include "plot/plps/plsort.h"
#include "plot/plps/ps_driver.h"

// What the reader hands the driver at the start of a run.
struct PsRunSettings {
  int level = 0;                 // optimisation level 0..3 (1, 3 stroke sorting; 2, 3 pen passes)
  double step = 0.0;             // steps per inch of the queue
};

struct PsDriverState {
  PlpsState line;                // the pending output line
  PspntState vectors;            // steps since the last stroke
  PostcmState page;              // prolog and page flags
  PscomState geometry;           // page geometry in force
  Plpt5State pen;                // pen point, pen and pen state
  PlpalState palette;            // pen table letters and custom palette
  PlsrtState sorter;             // stroke sorter buffers
  PsRunSettings run;             // level and steps of the current run
  PlswRecord switches;           // the queue's switches (read at start-up)
};

// The driver's part of the despooler state. Its address never changes, so
// the compiler may keep it across calls.
[[gnu::const]] PsDriverState& ps_driver();
