// Writer of shaded images in generic plot files: the shaded image record and
// the image stream behind it (header, wide or compact run-coded rows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/plotfile/plotfile_writer.h"

namespace plotfile {

// The fields of the shaded image record. Sizes and the extra value are
// written as a 16-bit whole part and a 16-bit fraction in 1/30000.
struct ShadeRecordSpec {
  double h_size = 0.0;  // requested width (unit below); 0 = derive from the height
  double v_size = 0.0;  // requested height; 0 = derive from the width
  int smoothing = 0;    // >= 1 smoothing factor; written as a signed 16-bit value
  int unit = 2;         // 1 millimetres, otherwise inches
  double extra = 0.0;   // carried by the renderer, not interpreted
};

// The code byte 226 and the 19 bytes of the record.
std::vector<std::uint8_t> shade_record(const ShadeRecordSpec& spec);

// The header of an image stream.
struct ShadeHeaderSpec {
  int width = 0;             // pixels per row (16-bit)
  int height = 0;            // rows (16-bit)
  bool compact = true;       // compact runs (8-bit channels) or wide runs
  bool lsb_first = false;    // byte order of the 16-bit words
  bool job_header = false;   // a 128-byte job header block (0xF3 ...) in front
  int e2_block = -1;         // >= 0: an 0xE2 block whose second byte is this (skips it + 6)
  int word_count = 1;        // the word count N; 2 x (N - 1) bytes of words follow it
};

// Builds an image stream piece by piece, so that tests can write any run
// sequence (also ones that do not add up to the row width).
class ShadeStream {
 public:
  explicit ShadeStream(const ShadeHeaderSpec& header);
  // A wide run: length and the raw 16-bit channel words (255 x 40 is full).
  ShadeStream& wide_run(int length, int red16, int green16, int blue16);
  // A compact run of 0..4095 pixels with 8-bit channels.
  ShadeStream& compact_run(int length, int red, int green, int blue);
  // A run in the header's coding; long runs are split as the coding needs.
  ShadeStream& run(int length, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Ends the stream (compact runs: the count byte after the last run).
  const std::vector<std::uint8_t>& finish();
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return data_; }

 private:
  void word(int value);
  ShadeHeaderSpec header_;
  std::vector<std::uint8_t> data_;
  bool finished_ = false;
};

// The whole stream of an image of header.width x header.height pixels given
// as red, green, blue bytes per pixel, top row first, each row run-coded.
std::vector<std::uint8_t> shade_stream(const ShadeHeaderSpec& header,
                                       const std::vector<std::uint8_t>& rgb);

// Appends a shaded image to a plot file: the record, the stream and the two
// closing bytes.
Writer& shaded_image(Writer& w, const ShadeRecordSpec& record,
                     const std::vector<std::uint8_t>& stream);

// The sample shaded image plot files of examples/: file name and contents.
struct ShadeSample {
  const char* name;
  std::vector<std::uint8_t> bytes;
};
std::vector<ShadeSample> shade_samples();

}  // namespace plotfile
