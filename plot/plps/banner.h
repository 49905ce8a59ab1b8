// Banner page: reads the banner record of a plot file and prints its up to
// three lines of job identification on the current page.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "plot/plps/ps_driver.h"

// The banner record body, as read from the plot file.
struct BannerRecord {
  int length = 0;                // the 2-byte length before the body (848)
  int unit = 0;                  // 1 millimetres, else inches
  std::array<int, 15> items{};   // item codes: line 1 pos 1..5, line 2, line 3
  int separator = 0;             // blanks between two items of a line
  int filler = 0;                // blanks of item code 7
  std::string part, user, node, job, drawing, view, date, time, message;
  int origin_x = 0;              // ten-thousandths of the unit
  int origin_y = 0;              // ten-thousandths of the unit
  int height = 0;                // text height, ten-thousandths of the unit
  int rotation = 0;              // 0, 1 = 90, 2 = 180, else 270 degrees
  int justify = 0;               // 1 centred, 2 right-aligned, else left
  int print = 0;                 // 0 prints nothing
};

// banner (plot/plps/ps_driver.h) reads the record and prints it when asked to.
void banner_read_record(PlotInput& in, BannerRecord& rec);
void pltban(const BannerRecord& rec);
void PLOT_ask_banner_origin(const int& unit, const int& x, const int& y, int& out_x, int& out_y);
int PLOT_ask_banner_rotation(const int& code);
// One banner line (line 0..2) from its five item codes.
void PLOT_build_banner_command(std::string& line, const BannerRecord& rec, const int& line_no,
                               std::string_view separator, std::string_view filler);
void pltban_line(std::string_view text);
// The text as the inside of a PostScript string: "\", "(" and ")" escaped.
std::string PLOT__ps_string(std::string_view text);
