// The plot file reader: byte access to the plot file in 512-byte blocks, the
// plot file as a driver's input, and the entry that reads a whole stream.
#include <algorithm>
#include <cstring>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfile.h"
#include "syss/cfi.h"

namespace {

int block_size() { return std::clamp(despooler.reader.position.size, 1, plrec::kBlockSize); }

// The bytes of one block (at most `size`, from block * 512) into out through
// the read-ahead: a block outside what was read ahead reads kReadAheadBlocks
// blocks at once. The number of bytes delivered, 0 past the end or when the
// read fails.
int read_ahead(int channel, int block, int size, std::span<unsigned char> out) {
  PlrdReadAhead& a = despooler.reader.ahead;
  const int ahead_bytes = kReadAheadBlocks * PD_BLOCK_SIZE;
  const bool held = a.channel == channel && block >= a.first_block && block - a.first_block < kReadAheadBlocks;
  if (!held) {
    a.bytes.resize(static_cast<std::size_t>(ahead_bytes));
    int status = 0;
    fm1120(channel, block, ahead_bytes, std::span<unsigned char>(a.bytes), status);
    if (status < 0 && status != CFI_END_OF_FILE) {
      // A failed read of many blocks says nothing of this one: read it alone.
      a.channel = -1;
      fm1120(channel, block, size, out, status);
      return std::clamp(status, 0, size);
    }
    a.channel = channel;
    a.first_block = block;
    a.valid = std::clamp(status, 0, ahead_bytes);
  }
  const int offset = (block - a.first_block) * PD_BLOCK_SIZE;
  const int got = std::clamp(a.valid - offset, 0, size);
  std::memcpy(out.data(), a.bytes.data() + offset, static_cast<std::size_t>(got));
  return got;
}

// Reads the block of the position into the buffer. What the read does not
// deliver (past the end of the file, or a failed read) is zero and marked
// unreadable.
void read_block() {
  PlfdRecord& pos = despooler.reader.position;
  int got = 0;
  if (pos.channel >= 0) got = read_ahead(pos.channel, pos.block, block_size(), std::span<unsigned char>(pos.buffer));
  std::fill(pos.buffer.begin() + got, pos.buffer.end(), static_cast<unsigned char>(0));
  despooler.reader.block.valid = got;
}

// The plot file as the drivers read it.
class PlotFileInput final : public PlotInput {
 public:
  int byte() override {
    int b = -1;
    plfrdq(b);
    return b;
  }
  int read(std::span<std::uint8_t> out) override {
    PlfdRecord& pos = despooler.reader.position;
    std::size_t n = 0;
    while (n < out.size()) {
      // Whole stretches of the block already read; plfrdq for the rest
      // (a new block, the end of the file).
      const int avail = std::min(despooler.reader.block.valid, block_size() - 1) - pos.index;
      if (pos.index > 0 && avail > 0) {
        const std::size_t k = std::min(out.size() - n, static_cast<std::size_t>(avail));
        std::memcpy(out.data() + n, pos.buffer.data() + pos.index, k);
        pos.index += static_cast<int>(k);
        n += k;
        continue;
      }
      int b = -1;
      plfrdq(b);
      if (b < 0) break;
      out[n++] = static_cast<std::uint8_t>(b);
    }
    return static_cast<int>(n);
  }
  std::span<const std::uint8_t> window() override {
    PlfdRecord& pos = despooler.reader.position;
    // What read() copies from the block in hand in one piece.
    const int avail = std::min(despooler.reader.block.valid, block_size() - 1) - pos.index;
    if (pos.index <= 0 || avail <= 0) return {};
    return std::span<const std::uint8_t>(pos.buffer.data() + pos.index, static_cast<std::size_t>(avail));
  }
  void advance(std::size_t n) override {
    despooler.reader.position.index += static_cast<int>(std::min(n, window().size()));
  }
};

}  // namespace

void plfrdq(int& byte) {
  PlfdRecord& pos = despooler.reader.position;
  PlrdBlockState& blk = despooler.reader.block;
  // Inside the block already read: the byte and the next index.
  if (pos.index > 0 && pos.index + 1 < blk.valid && pos.index + 1 < block_size()) {
    byte = pos.buffer[static_cast<std::size_t>(pos.index++)];
    return;
  }
  if (pos.index <= 0 || pos.index >= block_size()) {
    pos.index = 0;
    read_block();
  }
  if (pos.index < blk.valid) {
    byte = pos.buffer[static_cast<std::size_t>(pos.index)];
  } else {
    // Past the readable end: never stale bytes.
    byte = -1;
    blk.ended = true;
  }
  if (++pos.index >= block_size()) {
    ++pos.block;
    pos.index = 0;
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
  block = despooler.reader.position.block;
  index = despooler.reader.position.index;
}

void plfrmv(const int& block, const int& index) {
  PlfdRecord& pos = despooler.reader.position;
  pos.block = block;
  read_block();
  pos.index = std::clamp(index, 0, block_size() - 1);
  despooler.reader.block.ended = false;
  // Index 0 reads the block again on the next byte; any other index uses the
  // buffer just read.
  if (pos.index == 0) despooler.reader.block.valid = 0;
}

void plfd_reset() {
  PlfdRecord& pos = despooler.reader.position;
  pos.block = 0;
  pos.index = 0;
  pos.size = plrec::kBlockSize;
  despooler.reader.block = PlrdBlockState{};
  // The channel may now be another file under the same number.
  despooler.reader.ahead.channel = -1;
}

PlotInput& plot_file_input() {
  static PlotFileInput input;  // no state of its own: it reads the reader's position
  return input;
}

void plot_read_stream(const int& channel, int& status) {
  despooler.reader.position.channel = channel;
  plfd_reset();
  pq201(status);
  if (status >= 0) pq217();
}
