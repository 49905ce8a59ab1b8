// The records of the shaded image renderer: one part of the despooler state
// (plot/plotter/despooler.h), which the renderer reaches through PLSH_shaded().
#pragma once

#include <cstddef>

#include "plot/plps/ps_driver.h"
#include "plot/plshade/plsh_io.h"
#include "plot/plshade/plshade.h"

// One block of image memory, recorded for xvplsfreeall.
struct PLSH_alloc_entry {
  void* block = nullptr;
  std::size_t bytes = 0;
};

// Every block of the current image, most recent last; the list itself grows
// by 500 entries whenever it is full.
struct PLSH_memory {
  PLSH_alloc_entry* entries = nullptr;  // recorded blocks; null when none
  std::size_t used = 0;                 // entries in use
  std::size_t room = 0;                 // entries allocated
  std::size_t bytes_now = 0;            // bytes held by recorded blocks
  std::size_t bytes_peak = 0;           // most bytes held at once since the last reset
};

struct ShadedState {
  PLSH_state image;             // the per-image state, zeroed for every image
  Shplcm values;                // the image's global values
  PLSH_memory memory;           // image memory
  PLSH_io_hooks io;             // test seams; empty members use the defaults
  PlotInput* input = nullptr;   // the plot file while an image is read from it
  ShadedPageLimit limit;        // largest image of the page, device dots (0: the default)
};

// The renderer's part of the despooler state. Its address never changes, so
// the compiler may keep it across calls.
[[gnu::const]] ShadedState& PLSH_shaded();
// The image's global values (PLSH_shaded().values).
[[gnu::const]] inline Shplcm& PLSH_values() { return PLSH_shaded().values; }
