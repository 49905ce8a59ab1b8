// The despooler's command line: output mode, device name, spooler queue name
// and the switch text of the queue, read once at start-up.
#pragma once

#include <span>
#include <string_view>

#include "plot/plps/ps_driver.h"

// The switch record (PlswRecord) is handed to the drivers: plot/plps/ps_driver.h.
// It lives in the despooler state as despooler.driver.switches.

// plcom: reads output mode, device name or spooler queue name, and switches
// from the queue (pq001, console prompts when standalone) into the output
// state, device and names and the switches. `comln` is the plotter com line
// read at start-up.
void plcom(std::span<const char> comln);

// pqgval: reads the value pair of a switch: pos is the index (from 0) of the
// character after the "="; the first value is read there, the second after
// the first "X" (in either case) before the next blank, "/" or end of text (0 when
// none).
void pqgval(std::string_view text, const int& pos, double& first, double& second);

// The switch scan of the text alone (what plcom does after reading the field),
// for a given output mode: sets the switches and writes the mode 4 messages.
void plcom_scan(std::string_view switches, const int& mode);

// The output mode from the 1-character field: blank gives 1, a digit its
// value, any other character 0.
[[nodiscard]] int plcom_mode(char field);
