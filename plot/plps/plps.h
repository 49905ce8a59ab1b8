// The PostScript vector driver: the output line buffer every despooler line
// passes through, the prolog and pen procedures, page set-up, end of frame,
// pen selection, steps and arcs.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "plot/plps/ps_driver.h"

// The driver's records live in the despooler state (plot/plps/ps_state.h).

// Output line buffer. Items are appended; a full line goes to output delivery
// (pltwrt). Normal lines stay below 99 characters; an item longer than that
// (a long banner line) is held whole on a line of its own.
struct PlpsState {
  std::string text;              // the pending line, empty at start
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
std::string PLPS__fmt(double value, int decimals);
// Truncation toward zero into an int for the "%d" items, with out-of-range
// values held at the limits and a value that is not finite taken as 0.
int PLPS__trunc_int(double value);
