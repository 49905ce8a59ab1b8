// Pen palette and plot modes: the pen table letters of the queue, the custom
// palette record of a plot file, and big-endian integer assembly.
#include <cstring>

#include "plot/plotter/plfile.h"
#include "plot/plps/plpen.h"

PlpalState plpal;

namespace {
bool one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
int next_byte() { return PLOT__next_byte(); }
}  // namespace

void PLOT__init_sp_switch(const char* text) {
  plpal.switch_given = 1;
  plpal.colour_mode = 'X';
  plpal.width_mode = 'X';
  if (text == nullptr) return;
  const char c = text[0];
  const char w = c != '\0' ? text[1] : '\0';
  if (one_of(c, "XMCH") && one_of(w, "XNWH")) {
    plpal.colour_mode = c;
    plpal.width_mode = w;
  }
}

void plot_ftn_init_sp_switch(const char* text) { PLOT__init_sp_switch(text); }

void PLOT__detect_sp_switch(const int& /*one*/, const int& mono, const int& plot_mode, char& colour,
                            char& width) {
  colour = plpal.colour_mode;
  width = plpal.width_mode;
  if (!plpal.switch_given && mono) {
    colour = 'M';
    width = 'W';
  }
  if (plot_mode != kPlotModeCustom) {
    if (colour == 'X') colour = 'M';
    if (width == 'X') width = 'W';
  }
}

int PLOT__read_custom_palette() {
  const int count = next_byte();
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
  PLOT__set_unit(unit);
  PLOT__set_plot_mode(kPlotModeCustom);
  PLOT_set_custom_palette(entries.data(), 0, 16);
  return 0;
}

void plot_ftn_read_custom_palette(int& status) { status = PLOT__read_custom_palette(); }

void PLOT_ask_custom_palette(std::array<PalEntry, 16>& entries) { entries = plpal.palette; }

void PLOT_set_custom_palette(const PalEntry* entries, int first, int count) {
  if (entries == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const int k = first + i;
    if (k < 0 || k >= 16) continue;
    plpal.palette[k] = entries[i];
  }
}

void PLOT__set_plot_mode(int mode) { plpal.plot_mode = mode; }
void plot_ftn_set_plot_mode(const int& mode) { PLOT__set_plot_mode(mode); }
int PLOT__ask_plot_mode() { return plpal.plot_mode; }
void PLOT__set_unit(int unit) { plpal.unit = unit; }
int PLOT__ask_unit() { return plpal.unit; }

std::int32_t PLOT__convert_4_bytes_int(int b1, int b2, int b3, int b4) {
  const std::uint32_t u = (static_cast<std::uint32_t>(b1 & 0xFF) << 24) |
                          (static_cast<std::uint32_t>(b2 & 0xFF) << 16) |
                          (static_cast<std::uint32_t>(b3 & 0xFF) << 8) |
                          static_cast<std::uint32_t>(b4 & 0xFF);
  return static_cast<std::int32_t>(u);
}
