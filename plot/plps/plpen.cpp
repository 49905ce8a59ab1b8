// Pen palette and plot modes: the pen table letters of the queue, the custom
// palette record of a plot file, and big-endian integer assembly.
#include <cstring>

#include "plot/plps/plpen.h"
#include "plot/plps/ps_state.h"

namespace {
PlpalState& palette() { return ps_driver().palette; }
// The NUL test is needed because strchr also finds the set's own terminator.
bool one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
}  // namespace

// The two letters are taken together or not at all: "MN" is stored, while "MQ" leaves both at X.
// The switch counts as given in either case, which turns off the monochrome default in
// PLOT__detect_sp_switch.
void PLOT__init_sp_switch(const char* text) {
  palette().switch_given = 1;
  palette().colour_mode = 'X';
  palette().width_mode = 'X';
  if (text == nullptr) return;
  const char c = text[0];
  // Reads the second character only if the first is not the terminator, so an empty text is not
  // overrun.
  const char w = c != '\0' ? text[1] : '\0';
  if (one_of(c, "XMCH") && one_of(w, "XNWH")) {
    palette().colour_mode = c;
    palette().width_mode = w;
  }
}

void plot_ftn_init_sp_switch(const char* text) { PLOT__init_sp_switch(text); }

void PLOT__detect_sp_switch(const int& /*one*/, const int& mono, const int& plot_mode, char& colour,
                            char& width) {
  colour = palette().colour_mode;
  width = palette().width_mode;
  if (!palette().switch_given && mono) {
    colour = 'M';
    width = 'W';
  }
  // Without a custom palette there is nothing for X to refer to, so X N becomes M N.
  if (plot_mode != kPlotModeCustom) {
    if (colour == 'X') colour = 'M';
    if (width == 'X') width = 'W';
  }
}

// A negative result from the input counts as 0, so the fixed-length readers always run to their
// end.
int PLOT__body_byte(PlotInput& in) {
  const int b = in.byte();
  return b < 0 ? 0 : (b & 0xFF);
}

int PLOT__body_u16(PlotInput& in) {
  // Read in its own statement because the operands of | have no fixed order; 03 50 gives 848.
  const int hi = PLOT__body_byte(in);
  return hi << 8 | PLOT__body_byte(in);
}

int PLOT__read_custom_palette(PlotInput& in) {
  const auto next_byte = [&in] { return PLOT__body_byte(in); };
  const int count = next_byte();
  // Only the count byte has been consumed here, and the stored palette, unit and mode stay
  // unchanged.
  if (count != 16) return -3;
  const int unit = next_byte();
  (void)next_byte();  // entry size: the entries are always 13 bytes
  std::array<PalEntry, 16> entries{};
  for (PalEntry& e : entries) {
    int b[8];
    for (int& v : b) v = next_byte();
    e.width = PLOT__convert_4_bytes_int(b[0], b[1], b[2], b[3]) / 10000.0;
    e.second = PLOT__convert_4_bytes_int(b[4], b[5], b[6], b[7]) / 10000.0;
    e.red = next_byte();
    e.green = next_byte();
    e.blue = next_byte();
    e.spare1 = next_byte();
    e.spare2 = next_byte();
  }
  // State changes only after all entries are read. ps_begin_run resets the mode to standard, so
  // this must come after it and before ps() writes the pen tables.
  PLOT__set_unit(unit);
  PLOT__set_plot_mode(kPlotModeCustom);
  PLOT_set_custom_palette(entries.data(), 0, 16);
  return 0;
}

void plot_ftn_read_custom_palette(PlotInput& in, int& status) { status = PLOT__read_custom_palette(in); }

void PLOT_ask_custom_palette(std::array<PalEntry, 16>& entries) { entries = palette().palette; }

void PLOT_set_custom_palette(const PalEntry* entries, int first, int count) {
  if (entries == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const int k = first + i;
    // Pens outside 0..15 are skipped: first 14 with count 4 stores pens 14 and 15.
    if (k < 0 || k >= 16) continue;
    palette().palette[k] = entries[i];
  }
}

void PLOT__set_plot_mode(int mode) { palette().plot_mode = mode; }
void plot_ftn_set_plot_mode(const int& mode) { PLOT__set_plot_mode(mode); }
int PLOT__ask_plot_mode() { return palette().plot_mode; }
void PLOT__set_unit(int unit) { palette().unit = unit; }
int PLOT__ask_unit() { return palette().unit; }

std::int32_t PLOT__convert_4_bytes_int(int b1, int b2, int b3, int b4) {
  // Assembled unsigned so that a high byte from 0x80 up does not shift into a sign bit; FF FF FF
  // FE gives -2.
  const std::uint32_t u = (static_cast<std::uint32_t>(b1 & 0xFF) << 24) |
                          (static_cast<std::uint32_t>(b2 & 0xFF) << 16) |
                          (static_cast<std::uint32_t>(b3 & 0xFF) << 8) |
                          static_cast<std::uint32_t>(b4 & 0xFF);
  return static_cast<std::int32_t>(u);
}
