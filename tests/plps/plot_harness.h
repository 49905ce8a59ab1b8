// Test harness of the vector path: resets the despooler's driver and reader
// state, captures the output lines, and runs the plot file interpreter on a
// plot file written into a private directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plcom.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/plotter.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "plot/plps/plpen.h"
#include "plot/plps/plps.h"
#include "plot/plps/plsort.h"
#include "syss/cfi.h"
#include "tests/plps/gs_check.h"
#include "tools/plotfile/plotfile_writer.h"

namespace plot_harness {

// The whole despooler back to its start, and the queue settings of a plain
// queue: 1440 steps per inch, level 0, distance 254; standalone, so the go-on
// check does nothing.
inline void reset_state() {
  despooler = DespoolerState{};
  despooler.queue.step = 1440.0;
  despooler.queue.dxbet = 254.0;
  despooler.queue.idxbet = 254;
  // What a run hands the driver, for tests that call the driver directly.
  despooler.driver.run.step = despooler.queue.step;
  despooler.attach.standalone = 1;
}

class Harness {
 public:
  Harness() {
    reset_state();
    int st = 0;
    fm1900(st);
    PLPS_set_line_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Harness() {
    PLPS_set_line_sink({});
    close();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Writes the bytes as a plot file and opens it on despooler.reader.position.channel.
  bool open(const std::vector<std::uint8_t>& bytes, const std::string& name = "job.plt") {
    close();
    const std::string path = dir.path() + "/" + name;
    if (!gs_check::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
      return false;
    return open_path(path);
  }
  // Opens the plot file of that name on despooler.reader.position.channel.
  bool open_path(const std::string& path) {
    close();
    const CountedString spec = make_counted(path);
    int ch = 0;
    fm1020(spec, 1, 2034, ch);
    if (ch < 0) return false;
    despooler.reader.position.channel = ch;
    despooler.reader.position.block = 0;
    despooler.reader.position.index = 0;
    despooler.reader.position.size = 512;
    return true;
  }
  void close() {
    if (despooler.reader.position.channel >= 0) {
      int st = 0;
      fm1400(despooler.reader.position.channel, 0, st);
      despooler.reader.position.channel = -1;
    }
  }

  // One pass of the main program: pq201, then the final flush. Returns the status.
  int run(const plotfile::Writer& w) { return run_bytes(w.data()); }
  int run_bytes(const std::vector<std::uint8_t>& bytes) {
    lines.clear();
    if (!open(bytes)) return -999;
    return run_open();
  }
  // The same pass on the plot file of that name (-999 when it cannot be opened).
  int run_path(const std::string& path) {
    lines.clear();
    if (!open_path(path)) return -999;
    return run_open();
  }
  int run_open() {
    int status = 0;
    pq201(status);
    pq217();
    close();
    return status;
  }

  // The output as delivered to a file: every line with a line feed.
  [[nodiscard]] std::string text() const {
    std::string s;
    for (const auto& l : lines) {
      s += l;
      s += '\n';
    }
    return s;
  }
  // How many output lines are exactly this text.
  [[nodiscard]] int count(std::string_view line) const {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
  // Lines from the first one after the prolog and pen tables ("  } bind def"
  // of the last pen procedure, or "ifelse").
  [[nodiscard]] std::vector<std::string> body() const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == "  } bind def" || lines[i] == "ifelse") start = i + 1;
    return {lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end()};
  }

  gs_check::TempDir dir;
  std::vector<std::string> lines;
};

}  // namespace plot_harness
