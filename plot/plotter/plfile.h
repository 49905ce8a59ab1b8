// The plot file reader: byte access to the open plot file, the interpreter
// that drives the PostScript driver from the records, pen passes, the end of
// plot motion, the extent scan and the hand-over of a shaded image.
#pragma once

#include <array>
#include <cstdint>

#include "plot/plotter/plotter.h"
#include "plot/plotter/plrecords.h"

// The reader position is plfd (plot/plotter/plotter.h): the main program
// resets it and stores the channel of the plot file before each run of pq201.
// What the reader adds to it:
struct PlrdBlockState {
  int valid = 0;                 // bytes of plfd.buffer the last block read delivered (0..512)
  bool ended = false;            // a byte past the readable end of the file was asked for
};
extern PlrdBlockState plrdblk;

// Plot resolution (units per inch), set by every plot header; kept from job
// to job. Starts at 0 (no header read yet: every delta then counts as 0).
struct Plpt2State {
  double resolution = 0.0;       // units per inch of the last plot header
};
extern Plpt2State plpt2;

// Entry of the pen resume table used by pen passes (pens 1 to 8).
struct PenResume {
  int state = 0;                 // 0 unseen, 1 place recorded, 2 done
  int block = 0;                 // reader block just after the first selection
  int index = 0;                 // reader byte index just after the selection
  int pen_down = 0;              // pen state then: 1 down, 0 up
  double x = 0.0, y = 0.0;       // position then, inches
};

// Interpreter state of one run of pq201 (one instance, set up at its start).
struct PlrdState {
  double x = 0.0, y = 0.0;       // current position, inches; starts (0, 0)
  int pen = 1;                   // current pen; starts 1
  int pen_down = 0;              // pen state: 1 down, 0 up; starts up
  int pass_pen = 0;              // pen of the current pass; 0 none chosen yet
  std::array<PenResume, 9> resume{};  // pen resume table, entries 1..8 used
  int frame_count = 1;           // 1 until the first end of frame; plot start only while 1
  int record_counter = 0;        // records since the last abort check, 0..49
  int level = 0;                 // optimisation level of this run: plpt0.level, 0 when outside 0..3
};
extern PlrdState plrd;

// plfrdq: the next byte of the plot file (0..255). Reads block plfd.block
// first when the index is 0. Past the end of the readable file (a block that
// cannot be read, or the missing tail of a short last block) the byte is -1
// and plrdblk.ended is set: a truncated file never yields stale buffer bytes.
void plfrdq(int& byte);
// The next byte for the record readers: as plfrdq, but 0 (the end-of-plot
// code) past the end, so a truncated file ends the plot like an end of plot.
[[nodiscard]] int PLOT__next_byte();
// Big-endian fields through PLOT__next_byte: unsigned 16 and 32 bits, and a
// vector delta of the given size (0 none, 2 signed 16-bit, 1 and 3 signed 8-bit).
[[nodiscard]] int PLOT__read_u16();
[[nodiscard]] std::uint32_t PLOT__read_u32();
[[nodiscard]] int PLOT__read_delta(int size);
// plfrsv: the current reader position. plfrmv: back to a position taken with
// plfrsv (the block is read again).
void plfrsv(int& block, int& index);
void plfrmv(const int& block, const int& index);
// Reset the reader to block 0, byte 0 with 512-byte blocks, keeping the channel.
void plfd_reset();

// pq201: interprets the whole plot file once. Status 0; -3 for a custom
// palette whose pen count is not 16; or the negative status of preparing the
// output file again after a restart (abort code 2).
void pq201(int& status);

// pq222: extent scan from the current reader position into maxmum (the
// reader position is restored afterwards). Always reports 1.
void pq222(int& passes);

// pqshpl: reads the shaded image record (after its code byte) and hands the
// image stream to the shaded image renderer; then reads the 2 closing bytes.
// The type letter is one of "sSrRbBuU". Status: the renderer's result (0 ok).
void pqshpl(const char& type, int& status);
// The type letter and resolution the queue's switches give a shaded image.
char PLOT__shaded_type_letter();
int PLOT__shaded_resolution();

// plot: pen motion to the driver in inches; code 2 down, 3 up, 999 end of the
// plot output ("grestore"); other codes do nothing.
void plot(const double& x, const double& y, const int& code);
// pq211: plot start (prolog, pen point reset, stroke sorter for levels 1, 3).
void pq211();
// pq212: pen selection (level 1 and 3: for the stroke sorter; else newpen).
void pq212(const int& pen);
// pq213: motion to the stroke sorter (levels 1, 3) or to plot; code 999
// flushes the stroke sorter (levels 1, 3) and otherwise does nothing.
void pq213(const double& x, const double& y, const int& code);
// pq214: no-operation record.
void pq214();
