// The plot file reader: byte access to the open plot file, the interpreter
// that drives the drivers from the records (through plot/plps/ps_driver.h
// only), pen passes, the end of plot motion, the extent scan and the
// hand-over of a shaded image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "plot/plotter/plotter.h"
#include "plot/plotter/plrecords.h"
#include "plot/plps/ps_driver.h"

// Plot file reader position (the reader advances it; the main program resets
// it and stores the channel of the plot file before every pass).
struct PlfdRecord {
  int block = 0;                  // block number, first block 0
  int index = 0;                  // byte index in the block, 0..511
  int size = PD_BLOCK_SIZE;       // block size, 512
  int channel = -1;               // file-interface channel of the open plot file; -1 none
  std::array<unsigned char, PD_BLOCK_SIZE> buffer{};  // the current block; zero at start
};

// The state of the current block.
struct PlrdBlockState {
  int valid = 0;                 // bytes of the buffer the last block read delivered (0..512)
  bool ended = false;            // a byte past the readable end of the file was asked for
};

// Blocks read ahead of the reader in one read of the plot file: the reader
// takes its blocks from here while they last.
inline constexpr int kReadAheadBlocks = 128;
struct PlrdReadAhead {
  std::vector<unsigned char> bytes;  // the bytes read from first_block on; empty at start
  int first_block = 0;               // block number of bytes[0]
  int valid = 0;                     // bytes that read delivered (fewer than asked: the file ends there)
  int channel = -1;                  // channel they were read from; -1 nothing held
};

// Entry of the pen resume table used by pen passes (pens 1 to 8).
struct PenResume {
  int state = 0;                 // 0 unseen, 1 place recorded, 2 done
  int block = 0;                 // reader block just after the first selection
  int index = 0;                 // reader byte index just after the selection
  int pen_down = 0;              // pen state then: 1 down, 0 up
  double x = 0.0, y = 0.0;       // position then, inches
};

// Interpreter state of one run of pq201, set up at its start.
struct PlrdState {
  double x = 0.0, y = 0.0;       // current position, inches; starts (0, 0)
  int pen = 1;                   // current pen; starts 1
  int pen_down = 0;              // pen state: 1 down, 0 up; starts up
  int pass_pen = 0;              // pen of the current pass; 0 none chosen yet
  std::array<PenResume, 9> resume{};  // pen resume table, entries 1..8 used
  int frame_count = 1;           // 1 until the first end of frame; plot start only while 1
  int record_counter = 0;        // records since the last abort check, 0..49
  int level = 0;                 // optimisation level of this run: the queue's, 0 when outside 0..3
};

// The reader's part of the despooler state.
struct ReaderState {
  PlfdRecord position;           // block, byte index, channel and the current block
  PlrdBlockState block;          // bytes of the current block and the end flag
  PlrdReadAhead ahead;           // blocks read ahead (dropped by plfd_reset)
  PlrdState run;                 // interpreter state of the current run
  // Plot resolution (units per inch), set by every plot header; kept from job
  // to job. Starts at 0 (no header read yet: every delta then counts as 0).
  double resolution = 0.0;
  PlotExtent extent;             // what the last extent scan found
};

// plfrdq: the next byte of the plot file (0..255). Reads the block of the
// position first when the index is 0. Past the end of the readable file (a
// block that cannot be read, or the missing tail of a short last block) the
// byte is -1 and the end flag is set: a truncated file never yields stale
// buffer bytes.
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

// The plot file open on the reader as a driver's input (bytes from the
// current position on, as plfrdq delivers them).
[[nodiscard]] PlotInput& plot_file_input();

// plot_read_stream: interprets the plot stream open on file-interface channel
// `channel` from its first byte (block 0, byte 0, 512-byte blocks): pq201,
// then the pending line. The channel stays open. Status as pq201.
void plot_read_stream(const int& channel, int& status);

// pq201: interprets the whole plot file once. Status 0; -3 for a custom
// palette whose pen count is not 16; or the negative status of preparing the
// output file again after a restart (abort code 2).
void pq201(int& status);

// pq222: extent scan from the current reader position into the reader's
// extent (the reader position is restored afterwards). Always reports 1.
void pq222(int& passes);

// pqshpl: reads the shaded image record (after its code byte) and hands the
// image stream to the shaded image renderer; then reads the 2 closing bytes.
// The type letter is one of "sSrRbBuU". Status: the renderer's result (0 ok).
void pqshpl(const char& type, int& status);
// The type letter and resolution the queue's switches give a shaded image.
char PLOT__shaded_type_letter();
int PLOT__shaded_resolution();
