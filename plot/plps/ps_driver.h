// The drivers as the plot file reader sees them: the one interface through
// which the reader hands records to the PostScript vector driver, the banner
// and palette readers and the shaded image renderer. The drivers never reach
// back into the reader: what they need of it (the queue's switches, the
// optimisation level and steps of the run, the extent of the plot, the bytes
// of a record body) is handed to them here.
#pragma once

#include <cstdint>
#include <span>

// Settings made by the queue's switch text (every field starts as listed and
// is set back to it before the switches are read).
struct PlswRecord {
  int paper = 0;            // paper code: 0 none, 1 letter ("11"), 2 legal ("14"), 3 ledger ("17"), 4 A4, 5 A3
  bool autoscale = false;   // automatic scaling ("AS"); off
  bool page_set = false;    // page size given ("PG="); unset
  double page_w = 0.0;      // page width in inches; 0
  double page_h = 0.0;      // page height in inches; 0
  bool border_set = false;  // border given ("BS="); unset
  double border_h = 0.0;    // horizontal border in inches; 0
  double border_v = 0.0;    // vertical border in inches; 0
  int resolution = -1;      // shaded image resolution: >= 10 dpi, 0..9 table index, negative default (300)
  bool sp_given = false;    // "SP=" given: pen table letters in sp
  char sp[2] = {'X', 'X'};  // colour and width mode letters that followed "SP="; X and X
  bool mono = false;        // monochrome ("MO"); off
  bool rgb = false;         // RGB shaded image ("RG"); off
  bool binary = false;      // binary shaded image ("BI"); off
  bool uncompressed = false;// uncompressed shaded image ("UN"); off
  bool xflag = false;       // X flag ("X"); off
  bool hflag = false;       // H flag ("H"); off
  bool two = false;         // switch "2" seen (no effect but for the mode 4 check); off
};

// Plot extents found by the reader's extent scan, inches. The start values
// stay when the scan meets no vector and no arc.
struct PlotExtent {
  double max_x = -1000000.0;     // largest x reached
  double max_y = -1000000.0;     // largest y reached
  double min_x = 1000000.0;      // smallest x reached
  double min_y = 1000000.0;      // smallest y reached
};

// The bytes of a record body that a driver reads itself (banner, palette,
// shaded image), delivered by the plot file reader.
class PlotInput {
 public:
  // The next byte, 0..255; -1 past the readable end of the plot file.
  virtual int byte() = 0;
  // Up to out.size() bytes into out; the number delivered, fewer only at the
  // readable end of the plot file.
  virtual int read(std::span<std::uint8_t> out) = 0;
  // The bytes that follow in what was read of the plot file already (read
  // gives them without reading the file), possibly none; advance(n) takes
  // the first n of them. For readers of many small records.
  virtual std::span<const std::uint8_t> window() { return {}; }
  virtual void advance(std::size_t n) { (void)n; }

 protected:
  PlotInput() = default;
  PlotInput(const PlotInput&) = default;
  PlotInput& operator=(const PlotInput&) = default;
  ~PlotInput() = default;
};

// Body fields through a PlotInput as the record readers take them: past the
// end every byte reads as 0 (the end-of-plot code). Big-endian.
[[nodiscard]] int PLOT__body_byte(PlotInput& in);
[[nodiscard]] int PLOT__body_u16(PlotInput& in);

// ---- the run ----------------------------------------------------------------
// ps_begin_run: the start of one run of the reader over a plot file: the
// optimisation level (0..3) and steps per inch of the run, no prolog and no
// page yet, pen up, largest x 0, standard pens.
void ps_begin_run(int level, double step);
// True from the prolog of a plot to its closing "grestore".
[[nodiscard]] bool ps_started();
// The largest x drawn or moved to in this run, inches; ps_widen_x raises it.
[[nodiscard]] double ps_max_x();
void ps_widen_x(double x);

// ---- records ----------------------------------------------------------------
// pq211: plot start (prolog, pen point reset, stroke sorter for levels 1, 3).
void pq211();
// pq401: page set-up at every plot header; the extent is used with automatic
// scaling only.
void pq401(const PlotExtent& extent = PlotExtent{});
// pq402: end of frame.
void pq402();
// pq212: pen selection (level 1 and 3: for the stroke sorter; else newpen).
void pq212(const int& pen);
// newpen: select a pen when it is not current.
void newpen(const int& pen);
// pq213: motion to the stroke sorter (levels 1, 3) or to plot; code 999
// flushes the stroke sorter (levels 1, 3) and otherwise does nothing.
void pq213(const double& x, const double& y, const int& code);
// plot: pen motion to the driver in inches; code 2 down, 3 up, 999 end of the
// plot output ("grestore"); other codes do nothing.
void plot(const double& x, const double& y, const int& code);
// ps_move_to: the start of a pen's strokes after vectors of other pens that
// were not drawn (pen passes): a pen-up move to (x, y) inches, through the
// stroke sorter at levels 1 and 3. Nothing when the pen already stands there.
void ps_move_to(double x, double y);
// pq214: no-operation record.
void pq214();
// pq215: arc around the current point; radius in plot units of the given
// resolution (units per inch), angles radians.
void pq215(const double& x, const double& y, const double& radius, const double& resolution,
           const int& segments, const double& start, const double& end);
// pq217: write the pending line (after each pass of the main program).
void pq217();

// banner: reads the banner record (after its code byte) and prints it when
// asked to. The body is always consumed in full. Status always 0.
void banner(PlotInput& in, int& status);
// Reads a custom palette record after its code byte: 0, or -3 when the pen
// count is not 16 (then only the count byte is read and nothing changes).
int PLOT__read_custom_palette(PlotInput& in);

// The largest shaded image a page takes, in device dots; 0 takes the
// default of 20000.
struct ShadedPageLimit {
  int h_dots = 0;
  int v_dots = 0;
};
inline constexpr int kShadedPageDotsDefault = 20000;

// plshade: renders the shaded image whose stream follows a shaded-image
// record, read from `in` (see plot/plshade/plshade.h). An image larger than
// the limit is refused before anything is written. Returns 0 or the
// renderer's error code after its message.
int plshade(PlotInput& in, const ShadedPageLimit& limit, char type, int smoothing, double width_req,
            double height_req, int units, int monochrome, double extra, int resolution);
