// Pen palette and plot modes: the colour and width mode letters of the pen
// tables, the custom palette of a plot file, big-endian integer assembly.
#pragma once

#include <array>
#include <cstdint>

#include "plot/plps/ps_driver.h"

// One custom palette entry.
struct PalEntry {
  double width = 0.0;            // pen width in palette units (stored / 10000)
  double second = 0.0;           // second value / 10000, not used by the driver
  int red = 0, green = 0, blue = 0;  // 0..255
  int spare1 = 0, spare2 = 0;    // 0..255, not used
};

// Pen table configuration and custom palette.
struct PlpalState {
  char colour_mode = 'X';        // configured: X custom, C standard, M black, H none
  char width_mode = 'X';         // configured: X custom, W standard, N fixed, H none
  int switch_given = 0;          // 1 when the queue's switches hold "SP="
  int plot_mode = 0;             // 0 standard pens, 2 custom palette read in this run
  int unit = 0;                  // palette unit: 1 millimetres, else inches
  std::array<PalEntry, 16> palette{};  // pens 0..15, zero at start
};

inline constexpr int kPlotModeStandard = 0;
inline constexpr int kPlotModeCustom = 2;

// The "SP=" switch with the two characters after it.
void PLOT__init_sp_switch(const char* text);
void plot_ftn_init_sp_switch(const char* text);
// The two letters of one plot from the configuration, monochrome switch and plot mode.
void PLOT__detect_sp_switch(const int& one, const int& mono, const int& plot_mode,
                            char& colour, char& width);
// The palette record reader is PLOT__read_custom_palette (plot/plps/ps_driver.h).
void plot_ftn_read_custom_palette(PlotInput& in, int& status);
void PLOT_ask_custom_palette(std::array<PalEntry, 16>& entries);
void PLOT_set_custom_palette(const PalEntry* entries, int first, int count);
void PLOT__set_plot_mode(int mode);
void plot_ftn_set_plot_mode(const int& mode);
int PLOT__ask_plot_mode();
void PLOT__set_unit(int unit);
int PLOT__ask_unit();
// b1 * 2^24 + b2 * 2^16 + b3 * 2^8 + b4 as a signed 32-bit integer.
std::int32_t PLOT__convert_4_bytes_int(int b1, int b2, int b3, int b4);
