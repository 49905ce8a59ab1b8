// The plot file reader: byte access to the plot file in 512-byte blocks and
// the pen motion routines between the interpreter and the driver.
#include <algorithm>
#include <cmath>

#include "plot/plotter/plfile.h"
#include "plot/plps/plps.h"
#include "plot/plps/plsort.h"
#include "syss/cfi.h"
#include "syss/error.h"

PlrdBlockState plrdblk;
Plpt2State plpt2;
PlrdState plrd;

namespace {

int block_size() { return std::clamp(plfd.size, 1, plrec::kBlockSize); }

// Reads block plfd.block into the buffer. What the read does not deliver
// (past the end of the file, or a failed read) is zero and marked unreadable.
void read_block() {
  int got = 0;
  if (plfd.channel >= 0) {
    int status = 0;
    fm1120(plfd.channel, plfd.block, block_size(), std::span<unsigned char>(plfd.buffer), status);
    got = std::clamp(status, 0, block_size());
  }
  std::fill(plfd.buffer.begin() + got, plfd.buffer.end(), static_cast<unsigned char>(0));
  plrdblk.valid = got;
}

}  // namespace

void plfrdq(int& byte) {
  if (plfd.index <= 0 || plfd.index >= block_size()) {
    plfd.index = 0;
    read_block();
  }
  if (plfd.index < plrdblk.valid) {
    byte = plfd.buffer[static_cast<std::size_t>(plfd.index)];
  } else {
    // Past the readable end: never stale bytes.
    byte = -1;
    plrdblk.ended = true;
  }
  if (++plfd.index >= block_size()) {
    ++plfd.block;
    plfd.index = 0;
  }
}

int PLOT__next_byte() {
  int b = 0;
  plfrdq(b);
  return b < 0 ? plrec::kEndOfPlot : (b & 0xFF);
}

int PLOT__read_u16() {
  const int hi = PLOT__next_byte();
  return hi << 8 | PLOT__next_byte();
}

std::uint32_t PLOT__read_u32() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint32_t>(PLOT__next_byte());
  return v;
}

int PLOT__read_delta(int size) {
  if (size == 0) return 0;
  if (size == 2) return static_cast<std::int16_t>(static_cast<std::uint16_t>(PLOT__read_u16()));
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(PLOT__next_byte()));
}

void plfrsv(int& block, int& index) {
  block = plfd.block;
  index = plfd.index;
}

void plfrmv(const int& block, const int& index) {
  plfd.block = block;
  read_block();
  plfd.index = std::clamp(index, 0, block_size() - 1);
  plrdblk.ended = false;
  // Index 0 reads the block again on the next byte; any other index uses the
  // buffer just read.
  if (plfd.index == 0) plrdblk.valid = 0;
}

void plfd_reset() {
  plfd.block = 0;
  plfd.index = 0;
  plfd.size = plrec::kBlockSize;
  plrdblk = PlrdBlockState{};
}

void plot(const double& x, const double& y, const int& code) {
  if (code == 999) {
    pe();
    return;
  }
  if (code != 2 && code != 3) return;
  if (code != plpt5.pen_state) {
    plpt5.pen_state = code;
    if (code == 2) pd(); else pu();
  }
  const double s = plpt4.step;
  double dx = (x - plpt5.pen_x) * s;
  double dy = (y - plpt5.pen_y) * s;
  if (x > plpt5.max_x) plpt5.max_x = x;
  dx = std::round(dx);
  dy = std::round(dy);
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    dx = SYS_fp_check(dx);
    dy = SYS_fp_check(dy);
  }
  // With 0 steps per inch every step is 0 and the pen point stays.
  if (s != 0.0) {
    plpt5.pen_x += dx / s;
    plpt5.pen_y += dy / s;
  }
  constexpr double kMaxStep = 32767.0;
  if (std::fabs(dx) > kMaxStep || std::fabs(dy) > kMaxStep) {
    double n = std::trunc(std::max(std::fabs(dx), std::fabs(dy)) / kMaxStep + 1.0);
    while (n > 1.0) {
      const double sx = std::trunc(dx / n);
      const double sy = std::trunc(dy / n);
      pv(sx, sy, code);
      dx -= sx;
      dy -= sy;
      n -= 1.0;
    }
  }
  pv(dx, dy, code);
}

void pq211() {
  plots();
  if (plrd.level == 1 || plrd.level == 3) pqsort_init();
}

void pq212(const int& pen) {
  if (plrd.level == 1 || plrd.level == 3) pqsort_pen(pen);
  else newpen(pen);
}

void pq213(const double& x, const double& y, const int& code) {
  const bool sorted = plrd.level == 1 || plrd.level == 3;
  if (code == 999) {
    if (sorted) pqsort_flush();
    return;
  }
  if (sorted) pq221(x, y, code);
  else plot(x, y, code);
}

void pq214() {}
