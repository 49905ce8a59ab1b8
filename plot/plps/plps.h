// The PostScript vector driver: the output line buffer every despooler line
// passes through, the prolog and pen procedures, page set-up, end of frame,
// pen selection, steps and arcs.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plot/plps/ps_driver.h"

// The driver's records live in the despooler state (plot/plps/ps_state.h).

// The bytes of the pending output line. They stand at the front of a store
// kept larger than they are, so that an item can be written in place behind
// them (PLPS__item_room) instead of being copied there.
class PendingLine {
 public:
  [[nodiscard]] std::string_view view() const { return {store_.data(), len_}; }
  operator std::string_view() const { return view(); }
  [[nodiscard]] std::size_t size() const { return len_; }
  [[nodiscard]] bool empty() const { return len_ == 0; }
  void clear() { len_ = 0; }
  void append(std::string_view text);
  void assign(const char* bytes, std::size_t n);
  // Room for n bytes behind the line; where they start. Valid up to the next
  // change of the line.
  [[nodiscard]] char* room(std::size_t n) {
    if (store_.size() - len_ < n) store_.resize(std::max(2 * store_.size(), len_ + n + kSpare));
    return store_.data() + len_;
  }
  // The first n bytes written at room() become part of the line.
  void extend(std::size_t n) { len_ += n; }
  // The line from byte `from` on becomes the whole line.
  void keep_from(std::size_t from);

 private:
  static constexpr std::size_t kSpare = 256;
  std::vector<char> store_;      // the line and room behind it; all of it in use as bytes
  std::size_t len_ = 0;          // bytes of the line
};

// Output line buffer. Items are appended; a full line goes to output delivery
// (pltwrt). Normal lines stay below 99 characters; an item longer than that
// (a long banner line) is held whole on a line of its own.
struct PlpsState {
  PendingLine text;              // the pending line, empty at start
  // Test seam: when set, finished lines go here instead of output delivery.
  std::function<void(std::string_view)> sink;
};

// Vector counter: steps written since the last stroke, and its limit.
struct PspntState {
  int count = 0;                 // steps since the last stroke ("S " or page start)
  int limit = 10;                // a stroke is forced after the step that passes it
};

// Page flags. Paper code, automatic scaling, page size and border come from
// the queue's switches (PlswRecord, plot/plps/ps_driver.h).
struct PostcmState {
  int page_open = 0;             // 1 between page set-up and end of frame; 0 at start
  int started = 0;               // 1 from the prolog of a plot to its "grestore"; 0 at start
};

// Page geometry of the page set-up in force, in points unless noted. Starts
// at 0 and keeps its values from job to job.
struct PscomState {
  double plot_width = 0.0;       // scaled plot width (automatic scaling)
  double plot_height = 0.0;      // scaled plot height
  double page_width = 0.0;       // page width
  double page_height = 0.0;      // page height
  double image_width = 0.0;      // imageable width
  double image_height = 0.0;     // imageable height
  double scale = 0.0;            // scale factor, 1.0 without automatic scaling
  int rotate = 0;                // 1 when the plot is turned by 90 degrees
};

// Driver pen state.
inline constexpr int kPenStateDown = 2;     // same values as the motion codes
inline constexpr int kPenStateUp = 3;
inline constexpr int kPenStateChanged = 4;  // a new pen was selected
struct Plpt5State {
  double pen_x = 0.0, pen_y = 0.0;  // pen point: last position output, inches
  double max_x = 0.0;            // largest x drawn or moved to, inches
  int pen = 0;                   // current pen on this page, 0 none selected
  int pen_state = kPenStateUp;   // kPenStateDown, kPenStateUp or kPenStateChanged
};

// paps: append an item. When the pending line and the item together would
// pass 98 characters, the line is written first (also when it is empty).
void paps(const char* text, const int& length);
void paps(std::string_view text);
// ptps: write the pending line (it may be empty) through output delivery.
void ptps();
// pqshout: append count * size raw bytes (shaded image output) as items of at
// most 100 bytes, each starting a fresh line (line feeds are not added while
// the shaded flag is set).
void pqshout(const void* bytes, const int& count, const int& size);
// PLPS__output_ps_command: each text as a line of its own (paps, then ptps).
void PLPS__output_ps_command(std::span<const std::string_view> lines);
void PLPS__output_ps_command(std::initializer_list<std::string_view> lines);

// Test seam: when set, finished lines go to this function instead of output
// delivery (the line has no line feed). Pass an empty function to clear.
void PLPS_set_line_sink(std::function<void(std::string_view)> sink);

// plots: plot start: ps, then pen point and maximum x 0, pen 1, pen up.
void plots();
// ps: the prolog and pen tables of one plot.
void ps();
// pc: write a pen selection (nothing before the prolog of the plot, where
// it would stand in front of the PostScript header).
void pc(const int& pen);
// pv: one relative step of (dx, dy) output steps; code 3 pen up, else down.
void pv(const double& dx, const double& dy, const int& code);
// pe: end of the plot output ("grestore"). pd, pu: pen down/up (nothing).
void pe();
void pd();
void pu();

// The pen number written for a plot file pen: pens above 15 (the tables hold
// pens 0 to 15) are folded into 1..15: ((pen - 1) mod 15) + 1.
int PLPS__table_pen(int pen);
// Format one number with the given decimals, never as "-0.00": the text of
// printf("%.*f"), cut at kPlpsNumberMax - 1 characters. PLPS__fmt_into
// writes it into out and returns its length (no NUL).
inline constexpr std::size_t kPlpsNumberMax = 64;
std::size_t PLPS__fmt_into(std::span<char, kPlpsNumberMax> out, double value, int decimals);
// The step item of pv as paps would take it: "x y C " (the numbers as
// PLPS__fmt_into writes them with two decimals, C the letter given), followed
// by "S " when `stroke`. Written in place behind the pending line.
void PLPS__step(PlpsState& line, double x, double y, char letter, bool stroke);
std::string PLPS__fmt(double value, int decimals);
// Truncation toward zero into an int for the "%d" items, with out-of-range
// values held at the limits and a value that is not finite taken as 0.
int PLPS__trunc_int(double value);
