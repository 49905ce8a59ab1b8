// Record codes and body layouts of the generic plot file: one place for the
// reader (plfile), the driver's banner and palette readers, the plot file
// writer (tools/plotfile) and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plrec {

// The file is read in blocks of this many bytes; block n starts at n * 512.
inline constexpr int kBlockSize = 512;

// Record codes (the byte that starts every record). Multi-byte integers in
// every body are big-endian. Any code not listed here ends the plot.
inline constexpr std::uint8_t kEndOfPlot = 0;    // no body
inline constexpr std::uint8_t kHeader = 1;       // kHeaderBody bytes
inline constexpr std::uint8_t kPenDown = 2;      // no body
inline constexpr std::uint8_t kPenUp = 3;        // no body
inline constexpr std::uint8_t kSelectPen = 4;    // 1 byte: pen (0 means 1)
inline constexpr std::uint8_t kNoOp = 5;         // no body
inline constexpr std::uint8_t kEndOfFrame = 15;  // no body
inline constexpr std::uint8_t kVectorFirst = 16; // relative vector 16..31
inline constexpr std::uint8_t kVectorLast = 31;
inline constexpr std::uint8_t kArc = 32;         // kArcBody bytes
inline constexpr std::uint8_t kPalette = 48;     // 3 bytes, then n entries
inline constexpr std::uint8_t kShadedImage = 226;  // kShadedBody bytes, image stream
inline constexpr std::uint8_t kReservedBlock = 243; // kReservedBody bytes, skipped
inline constexpr std::uint8_t kBanner = 244;     // 2-byte length, kBannerBody bytes

// Plot header body: byte 1 ignored, byte 2 passed to the plot start,
// bytes 3-4 plot resolution (unsigned 16-bit, units per inch), 5-12 ignored.
inline constexpr int kHeaderBody = 12;
inline constexpr int kHeaderResolutionOffset = 2;  // from the first body byte

// Relative vector code: X size (c / 4) mod 4, Y size c mod 4; size 0 = no
// byte (delta 0), 1 or 3 = signed 8-bit, 2 = signed 16-bit. X comes first.
constexpr int vector_x_size(int code) { return (code / 4) % 4; }
constexpr int vector_y_size(int code) { return code % 4; }
constexpr int vector_bytes(int size) { return size == 2 ? 2 : (size == 0 ? 0 : 1); }
constexpr std::uint8_t vector_code(int xsize, int ysize) {
  return static_cast<std::uint8_t>(kVectorFirst + (xsize & 3) * 4 + (ysize & 3));
}

// Arc body: start angle, end angle (unsigned 32-bit, microradians), radius
// (signed 32-bit, plot units), segment count (signed 32-bit, extent scan only).
inline constexpr int kArcBody = 16;

// Custom palette: pen count (must be 16), unit (1 = mm, else inches), entry
// size (13, read but not used); then entries: width, second value (signed
// 32-bit, ten-thousandths of the unit), red, green, blue, two spare bytes.
inline constexpr int kPaletteHead = 3;
inline constexpr int kPalettePens = 16;
inline constexpr int kPaletteEntry = 13;
inline constexpr int kPaletteUnitMm = 1;

// Shaded image record: 19 bytes after the code byte, then the image stream,
// then 2 closing bytes.
//   0      1 ignored
//   1..4   horizontal size: unsigned 16-bit whole part, unsigned 16-bit 1/30000
//   5..8   vertical size, same form
//   9..10  smoothing value (signed 16-bit, passed through)
//   11..12 unit code (1 = millimetres)
//   13..14 ignored
//   15..18 extra value: 16-bit whole part, 16-bit fraction in 1/30000
inline constexpr int kShadedBody = 19;
inline constexpr int kShadedClosing = 2;
inline constexpr double kShadedFraction = 30000.0;
inline constexpr int kShadedUnitMm = 1;

// Reserved block body, skipped whole.
inline constexpr int kReservedBody = 127;

// Banner: 2-byte length of the rest (848), then the body below. "Low byte"
// fields are 4 bytes of which only the last is used.
inline constexpr int kBannerBody = 848;
namespace banner {
inline constexpr int kUnit = 0;          // low byte: 1 = mm, else inches
inline constexpr int kSpare = 4;         // 4 bytes, not interpreted
inline constexpr int kItems = 8;         // 15 item codes, low byte each
inline constexpr int kItemCount = 15;
inline constexpr int kSeparator = 68;    // low byte: blanks between items
inline constexpr int kFiller = 72;       // low byte: blanks of item code 7
inline constexpr int kPart = 76;         // 132 text
inline constexpr int kUser = 208;        // 32 text
inline constexpr int kNode = 240;        // 32 text
inline constexpr int kJob = 272;         // 132 text
inline constexpr int kDrawing = 404;     // 132 text
inline constexpr int kView = 536;        // 132 text
inline constexpr int kDate = 668;        // 12 text
inline constexpr int kTime = 680;        // 12 text
inline constexpr int kOriginX = 692;     // signed 32-bit, 1/10000 unit
inline constexpr int kOriginY = 696;     // signed 32-bit, 1/10000 unit
inline constexpr int kHeight = 700;      // signed 32-bit, 1/10000 unit
inline constexpr int kRotation = 704;    // low byte: 0, 1 = 90, 2 = 180, else 270
inline constexpr int kJustify = 708;     // low byte: 1 centred, 2 right, else left
inline constexpr int kMessage = 712;     // 132 text
inline constexpr int kPrint = 844;       // low byte: 0 prints nothing
inline constexpr int kShortText = 32;    // width of user and node
inline constexpr int kLongText = 132;    // width of part, job, drawing, view, message
inline constexpr int kStampText = 12;    // width of date and time
}  // namespace banner

}  // namespace plrec
