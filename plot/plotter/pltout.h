// Output delivery of the despooler: the plot device, the output file of the
// file and spooler modes, its name, its finishing (rename, spooler submission,
// deletion) and the delivery of every output line.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "plot/plotter/plotter.h"
#include "syss/os_file.h"

// Output mode and output-file state.
struct ShrdevRecord {
  int mode = 1;         // output mode 1..7 (queue field 130); 1 at start
  bool file_open = false; // output-file-open flag; clear at start
  int path_len = 0;     // length of the output path; 0 at start
  bool shaded = false;  // the job is a shaded image: no line feeds, final extension ".psshd";
                        // set by the plot file reader at a shaded image record, cleared at every run
};

inline constexpr int PLT_PATH_MAX = 146;  // room of the output path
inline constexpr int PLT_SPOOL_LEN = 64;  // spooler queue name

// Output path and spooler queue name.
struct ShrdvcRecord {
  std::array<char, PLT_PATH_MAX + 1> path{};   // output path, NUL-terminated; empty at start
  std::array<char, PLT_SPOOL_LEN + 1> queue{}; // spooler queue name, lower case, no trailing blanks; empty
};

// The plot device.
struct PltcmmRecord {
  int fd = -1;                   // descriptor of the open device; -1 none
  std::array<char, 68> name{};   // device name: the first 64 used (plotter com line); NULs at start
};

// pltcn: device, output modes 1 and 4 only (status 1 and nothing else in the
// others). Mode 1 opens the device read-write (never created or truncated),
// mode 2 closes it. Status 1 on success, -1 when the open or close fails.
void pltcn(const int& mode, int& status);

// pltwrt: delivers one output line (a line feed is added unless the job is a
// shaded image): to the output file when one is open, to the device in modes 1
// and 4. Write errors are reported on standard output and do not stop the job.
void pltwrt(const int& length, const char* line);

// plf01: prepares the output file: mode 1 builds a new name from the queue's
// output directory, job id and job name, mode 2 reuses the last name. Nothing
// in output mode 1 and for copies after the first. Status 1, or -1 after the
// messages of a failed open.
void plf01(const int& mode, const std::array<char, PD_JOBID_LEN>& jobid,
           const std::array<char, PD_JOBNAME_LEN>& jobnam, int& status);

// plf03: finishes the output file. Reason 0 or 1: close, rename to ".ps" or
// ".psshd", submit in modes 2 and 5 (deleting it 1 second later in mode 2),
// and in modes 2, 3 and 5 count all copies as done. Any other reason: close
// and delete. Status 1, or -1 when the file cannot be closed or a write to it
// failed: the file then keeps its building name and the messages name the
// error (a full disk as such).
void plf03(const int& reason, int& status);

// plf07: builds the output path: directory, "/" (unless it ends in one or is
// empty), the job name's letters, digits and underscores (first 16 characters),
// "_" when any remained, the digits of the job id, and the extension.
void plf07(std::string_view outdir, std::string_view jobid, std::string_view jobnam,
           std::string_view extension);

// plf0a: 1 opens the output path for writing (created, truncated, 0644),
// 2 closes it, 3 deletes it. Status: 0 or the descriptor on success, -1 on
// failure (the error is printed on standard output).
void plf0a(const int& operation, int& status);

// plf02: writes the line to the output file; status 0, -1 on a write error.
void plf02(const int& length, const char* line, int& status);

// plf04: submits the output file to the spooler (lp -d <queue> -- <file>),
// waits for it and, in mode 2, deletes the file 1 second later.
void plf04();

// pqrps: renames the output file to the path given (its final name) within its
// directory; status 0, negative when the rename failed.
void pqrps(const std::string& path, int& status);

// plferr: the messages of a failed output file open.
void plferr();

// The descriptor of the open output file, -1 when none.
[[nodiscard]] int PLT_get_outfd();

// Writes the output lines collected so far to the open output file, which
// stays open (for a file left as it is when the despooler ends mid-job).
void PLT_flush_output();

// The open output file and the bytes not yet written to it. Output lines are
// collected here so that the file gets few large writes; what reaches the file
// is exactly the lines in the order delivered.
struct OutFile {
  OsFd fd;             // the output file; invalid when none is open
  std::string pending; // delivered bytes not yet written
  int error = 0;       // errno of the first failed write since the open; 0 none
};

// Output delivery's part of the despooler state.
struct OutputState {
  ShrdevRecord state;            // output mode and output-file flags
  ShrdvcRecord names;            // output path and spooler queue name
  PltcmmRecord device;           // the plot device
  OutFile file;                  // the output file and its pending bytes
  int close_error = 0;           // errno that failed the last close of the output file
                                 // (a failed write before it, or the close); 0 none
  int spool_delete_delay_ms = 1000;  // pause before a spooled file is deleted (tests shorten it)
  std::string job_failure;       // why the job in hand was not produced; empty while it was
  std::string job_output;        // where its output went (file, spooler request); empty if unknown
};
