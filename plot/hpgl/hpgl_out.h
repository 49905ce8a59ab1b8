// Output side of the HP-GL reader: absolute pen motions in plotter units
// become generic plot file records; pen colours and widths become the slots
// of the custom pen palette at the start of the file.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "plot/plotfile/plotfile_writer.h"

namespace hpgl {

// Plotter units per inch: one plotter unit is 0.025 mm. The generic plot
// file is written in these units.
inline constexpr int kPluPerInch = 1016;
inline constexpr double kPluPerMm = 40.0;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One drawing pen as the palette holds it: colour and width.
struct PenLook {
  Rgb colour;
  double width_mm = 0.35;
  friend bool operator==(const PenLook&, const PenLook&) = default;
};

class PlotOut {
 public:
  // Writes to `out`, which must be seekable; a placeholder palette is
  // written at once and filled in by finish().
  explicit PlotOut(std::ostream& out);
  PlotOut(const PlotOut&) = delete;
  PlotOut& operator=(const PlotOut&) = delete;

  // The look of the following drawing. Each distinct look takes one of the
  // 15 palette slots; past 15 the nearest slot is used and `overflowed` is set.
  void set_look(const PenLook& look);
  // Pen up to (x, y), device plotter units. Written only when a draw follows.
  void move(double x, double y);
  // Pen down from the current point to (x, y).
  void draw(double x, double y);
  // A dot at (x, y): a pen-down step of one unit.
  void dot(double x, double y);
  // Ends the page when something was drawn on it (the next drawing opens a
  // new one).
  void page_end();
  // Ends the plot and writes the palette. kOk, or kCannotWrite.
  [[nodiscard]] int finish();

  [[nodiscard]] long long vectors() const { return vectors_; }
  [[nodiscard]] int pages() const { return pages_; }
  [[nodiscard]] bool overflowed() const { return overflowed_; }
  // Current point of the output (device plotter units).
  [[nodiscard]] double x() const { return target_x_; }
  [[nodiscard]] double y() const { return target_y_; }

 private:
  void open_page();
  void step_to(long long x, long long y, bool down);
  void flush_bytes();
  int slot_of(const PenLook& look);

  std::ostream& out_;
  plotfile::Writer w_;
  std::array<PenLook, 16> slots_{};  // slot 0 unused (the despooler's pen 0)
  int slot_count_ = 0;               // slots 1..slot_count_ in use
  PenLook look_{};                   // the look set last
  bool look_pending_ = true;         // look_ has no slot chosen yet
  int look_slot_ = 0;                // slot of the look drawn last; 0 none yet
  int pen_written_ = 0;              // slot selected in the file on this page
  bool page_open_ = false;
  bool pen_down_ = false;            // pen state written in the file
  long long at_x_ = 0, at_y_ = 0;    // position written in the file
  double target_x_ = 0, target_y_ = 0;
  long long vectors_ = 0;
  int pages_ = 0;
  bool overflowed_ = false;
  bool write_failed_ = false;
};

}  // namespace hpgl
