// Writer of generic plot files: appends records in the reader's byte layout.
#include "plot/plotfile/plotfile_writer.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "plot/plotter/plrecords.h"

namespace plotfile {

// Builds a plot file in memory: the record methods append a code byte and their operands to one
// growing buffer, and save writes that buffer out. Nearly all output passes through this method,
// which keeps the low 8 bits of its argument, so wider values are split by shifting first. Methods
// return the writer so that calls can be chained. No record order is checked, so the caller must
// write records in the sequence a reader expects.
Writer& Writer::byte(int value) {
  data_.push_back(static_cast<std::uint8_t>(value & 0xFF));
  return *this;
}

Writer& Writer::u16(int value) {
  byte(value >> 8);
  return byte(value);
}

// High byte first: 10000 (0x2710) goes out as 00 00 27 10.
Writer& Writer::u32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>(value >> shift));
  return *this;
}

// The span must not view this writer's own data(), since growing the vector can move the bytes
// being copied.
Writer& Writer::raw(std::span<const std::uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

Writer& Writer::header(int resolution, int byte2) {
  byte(plrec::kHeader);
  byte(0);
  byte(byte2);
  u16(resolution);
  // Starts at 4 because the zero, byte2 and the two resolution bytes already count towards the
  // body.
  for (int i = 4; i < plrec::kHeaderBody; ++i) byte(0);
  return *this;
}

Writer& Writer::pen_down() { return byte(plrec::kPenDown); }
Writer& Writer::pen_up() { return byte(plrec::kPenUp); }
Writer& Writer::select_pen(int pen) { return byte(plrec::kSelectPen).byte(pen); }
Writer& Writer::no_op() { return byte(plrec::kNoOp); }
Writer& Writer::end_of_frame() { return byte(plrec::kEndOfFrame); }
Writer& Writer::end_of_plot() { return byte(plrec::kEndOfPlot); }

Writer& Writer::vector_sized(int xsize, int ysize, int dx, int dy) {
  // Made in place and appended at once: long plots are mostly vectors.
  std::array<std::uint8_t, 5> rec{};
  // Bytes used in rec; the largest vector is the code and two 2-byte deltas, which fills all 5.
  std::size_t n = 0;
  rec[n++] = plrec::vector_code(xsize, ysize);
  auto put = [&](int size, int d) {
    if (size == 2) {
      rec[n++] = static_cast<std::uint8_t>((d >> 8) & 0xFF);
      rec[n++] = static_cast<std::uint8_t>(d & 0xFF);
    } else if (size != 0) {
      rec[n++] = static_cast<std::uint8_t>(d & 0xFF);
    }
  };
  // Only the low two bits select the width, and 3 falls into the one-byte branch. Sizes 2 and 1
  // with deltas 300 and -5 give the code, then 01 2C and FB.
  put(xsize & 3, dx);
  put(ysize & 3, dy);
  data_.insert(data_.end(), rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(n));
  return *this;
}

Writer& Writer::vector(int dx, int dy) {
  // Zero takes no delta bytes, so a purely horizontal or vertical move omits the other axis.
  auto size_of = [](int d) { return d == 0 ? 0 : (d >= -128 && d <= 127) ? 1 : 2; };
  // Long moves become several vectors that each fit 16 bits.
  while (dx != 0 || dy != 0) {
    // Each axis is clamped by itself: a move of (40000, 10) becomes (32767, 10) and then (7233,
    // 0). A move of (0, 0) never enters the loop and writes nothing.
    const int sx = std::clamp(dx, -32768, 32767);
    const int sy = std::clamp(dy, -32768, 32767);
    vector_sized(size_of(sx), size_of(sy), sx, sy);
    dx -= sx;
    dy -= sy;
  }
  return *this;
}

Writer& Writer::arc(std::uint32_t start_urad, std::uint32_t end_urad, std::int32_t radius,
                    std::int32_t segments) {
  byte(plrec::kArc);
  u32(start_urad);
  u32(end_urad);
  u32(static_cast<std::uint32_t>(radius));
  return u32(static_cast<std::uint32_t>(segments));
}

// The count and entry size are written as given, not taken from pens; each pen always takes 13
// bytes, so the caller keeps them in agreement.
Writer& Writer::palette_raw(int count, int unit, int entry_size, std::span<const PenSpec> pens) {
  byte(plrec::kPalette);
  byte(count);
  byte(unit);
  byte(entry_size);
  for (const PenSpec& p : pens) {
    u32(static_cast<std::uint32_t>(p.width));
    u32(static_cast<std::uint32_t>(p.second));
    byte(p.red);
    byte(p.green);
    byte(p.blue);
    byte(0);
    byte(0);
  }
  return *this;
}

Writer& Writer::palette(int unit, const std::array<PenSpec, 16>& pens) {
  return palette_raw(plrec::kPalettePens, unit, plrec::kPaletteEntry, pens);
}

Writer& Writer::reserved_block() {
  byte(plrec::kReservedBlock);
  for (int i = 0; i < plrec::kReservedBody; ++i) byte(0);
  return *this;
}

// Always appends exactly width bytes, which keeps later fields at fixed offsets; a text that fills
// the field gets no terminating NUL.
void Writer::text(std::string_view s, std::size_t width) {
  const std::size_t n = std::min(s.size(), width);
  for (std::size_t i = 0; i < width; ++i) byte(i < n ? static_cast<unsigned char>(s[i]) : 0);
}

Writer& Writer::banner(const BannerSpec& b) {
  namespace bo = plrec::banner;
  byte(plrec::kBanner);
  u16(plrec::kBannerBody);
  // Taken after the code and length, so the resize at the end measures the body alone and makes it
  // match the length already written.
  const std::size_t start = data_.size();
  u32(static_cast<std::uint32_t>(b.unit & 0xFF));
  u32(0);
  // Each one-byte item code is widened to a 4-byte field.
  for (std::uint8_t item : b.items) u32(item);
  u32(static_cast<std::uint32_t>(b.separator & 0xFF));
  u32(static_cast<std::uint32_t>(b.filler & 0xFF));
  text(b.part, bo::kLongText);
  text(b.user, bo::kShortText);
  text(b.node, bo::kShortText);
  text(b.job, bo::kLongText);
  text(b.drawing, bo::kLongText);
  text(b.view, bo::kLongText);
  text(b.date, bo::kStampText);
  text(b.time, bo::kStampText);
  u32(static_cast<std::uint32_t>(b.origin_x));
  u32(static_cast<std::uint32_t>(b.origin_y));
  u32(static_cast<std::uint32_t>(b.height));
  u32(static_cast<std::uint32_t>(b.rotation & 0xFF));
  u32(static_cast<std::uint32_t>(b.justify & 0xFF));
  text(b.message, bo::kLongText);
  u32(static_cast<std::uint32_t>(b.print & 0xFF));
  // The layout table and the field widths must add up to the body length.
  data_.resize(start + plrec::kBannerBody, 0);
  return *this;
}

int Writer::save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  out.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
  // Closing flushes buffered bytes, so a write that fails only then still shows in the stream
  // state tested next.
  out.close();
  return out ? 0 : -1;
}

}  // namespace plotfile
