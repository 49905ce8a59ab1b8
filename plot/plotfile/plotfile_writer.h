// Writer of generic plot files: every record kind the despooler reads, in
// the byte layout of plot/plotter/plrecords.h. Used by the tests, the sample
// generator, the operator tool and the HP-GL reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plotfile {

// One pen of a custom palette: width and second value in ten-thousandths of
// the palette unit, colour 0..255.
struct PenSpec {
  std::int32_t width = 0;
  std::int32_t second = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
};

// The fields of a banner record (texts are cut to their field width).
struct BannerSpec {
  int unit = 2;                       // 1 millimetres, else inches
  std::array<std::uint8_t, 15> items{0, 1, 2, 99, 99, 3, 4, 5, 99, 99, 6, 8, 99, 99, 99};
  int separator = 2;                  // blanks between items
  int filler = 4;                     // blanks of item code 7
  std::string part, user, node, job, drawing, view, date, time, message;
  std::int32_t origin_x = 10000;      // ten-thousandths of the unit
  std::int32_t origin_y = 10000;
  std::int32_t height = 2000;
  int rotation = 0;                   // 0, 1 = 90, 2 = 180, else 270
  int justify = 0;                    // 1 centred, 2 right, else left
  int print = 1;                      // 0 prints nothing
};

class Writer {
 public:
  // Records. Values are written big-endian, as the reader expects.
  Writer& header(int resolution, int byte2 = 0);
  Writer& pen_down();
  Writer& pen_up();
  Writer& select_pen(int pen);
  Writer& no_op();
  Writer& end_of_frame();
  Writer& end_of_plot();
  // A relative move in plot units with the smallest byte sizes; a delta that
  // does not fit 16 bits is split into several vectors.
  Writer& vector(int dx, int dy);
  // A vector with given sizes (0 none, 1 or 3 one byte, 2 two bytes); the
  // deltas are written truncated to that size.
  Writer& vector_sized(int xsize, int ysize, int dx, int dy);
  // Arc: angles in microradians, radius in plot units.
  Writer& arc(std::uint32_t start_urad, std::uint32_t end_urad, std::int32_t radius,
              std::int32_t segments);
  // Custom palette of 16 pens (pen 0 first); unit 1 = millimetres.
  Writer& palette(int unit, const std::array<PenSpec, 16>& pens);
  // Palette with any pen count (the reader refuses counts other than 16).
  Writer& palette_raw(int count, int unit, int entry_size, std::span<const PenSpec> pens);
  Writer& reserved_block();
  Writer& banner(const BannerSpec& spec);

  // Plain bytes (for records written elsewhere, such as the shaded image).
  Writer& byte(int value);
  Writer& u16(int value);
  Writer& u32(std::uint32_t value);
  Writer& raw(std::span<const std::uint8_t> bytes);

  [[nodiscard]] const std::vector<std::uint8_t>& data() const { return data_; }
  // Forgets the bytes written so far: a writer that streams a long file out
  // hands data() on and clears it, so its memory stays bounded.
  void clear() { data_.clear(); }
  // Writes the file (replacing it). 0 on success, -1 when it cannot be written.
  [[nodiscard]] int save(const std::string& path) const;

 private:
  void text(std::string_view s, std::size_t width);
  std::vector<std::uint8_t> data_;
};

}  // namespace plotfile
