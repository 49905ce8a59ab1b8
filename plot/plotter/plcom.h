// The despooler's command line: output mode, device name, spooler queue name
// and the switch text of the queue, read once at start-up.
#pragma once

#include <span>
#include <string_view>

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
extern PlswRecord plsw;

// plcom: reads output mode, device name or spooler queue name, and switches
// from the queue (pq001, console prompts when standalone) into shrdev, pltcmm,
// shrdvc and plsw. `comln` is the plotter com line read at start-up.
void plcom(std::span<const char> comln);

// pqgval: reads the value pair of a switch: pos is the index (from 0) of the
// character after the "="; the first value is read there, the second after
// the first upper-case "X" before the next blank, "/" or end of text (0 when
// none).
void pqgval(std::string_view text, const int& pos, double& first, double& second);

// The switch scan of the text alone (what plcom does after reading the field),
// for a given output mode: sets plsw and writes the mode 4 messages.
void plcom_scan(std::string_view switches, const int& mode);

// The output mode from the 1-character field: blank gives 1, a digit its
// value, any other character 0.
[[nodiscard]] int plcom_mode(char field);
