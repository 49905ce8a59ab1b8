// Test helpers of the shaded image renderer: an in-memory plot file and
// output, and a decoder of the image data that reads it as the image
// program's procedures do.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plshade/plsh_io.h"
#include "plot/plshade/plshade.h"

namespace shadetest {

// Feeds the renderer from a byte vector and collects its output and messages.
struct ShadeIO {
  std::vector<std::uint8_t> input;
  std::size_t pos = 0;
  std::size_t reads = 0;  // reader calls, also those past the end
  std::string output;
  std::vector<std::string> pieces;  // each write call on its own
  std::vector<std::string> messages;

  void install() {
    despooler.shaded.io.read_byte = [this]() -> int {
      ++reads;
      if (pos >= input.size()) return -1;
      return input[pos++];
    };
    despooler.shaded.io.write = [this](const std::uint8_t* b, int n) {
      output.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
      pieces.emplace_back(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
    };
    despooler.shaded.io.message = [this](std::string_view t) { messages.emplace_back(t); };
    despooler.shaded.io.fp_divide_by_zero = [] {};
  }
  ~ShadeIO() { PLSH_reset_io(); }
};

// The program text up to and including its "cim" line, and the data after it.
inline std::string program_of(const std::string& out) {
  const std::string end = "BMX BMY cim\n";
  const auto p = out.find(end);
  return p == std::string::npos ? out : out.substr(0, p + end.size());
}
inline std::string data_of(const std::string& out) {
  const std::string end = "BMX BMY cim\n";
  const auto p = out.find(end);
  return p == std::string::npos ? std::string() : out.substr(p + end.size());
}

// Hexadecimal text to bytes, skipping white space as readhexstring does.
inline std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char ch : text) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::toupper(ch) - 'A' + 10);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// The result of decoding image data: rows of CNMX x CLRS bytes.
struct Decoded {
  std::vector<std::vector<std::uint8_t>> rows;
  bool ran_out = false;     // the data ended inside a row
  bool overrun = false;     // a command covered cells beyond CNMX
  std::size_t left = 0;     // bytes left after the last row
};

// Reads `rows` rows the way gcmyk does (DM starts at 128).
inline Decoded decode(const std::vector<std::uint8_t>& data, int clrs, bool mono, int cnmx, int rows) {
  Decoded d;
  std::size_t p = 0;
  int dm = 128;
  std::vector<std::uint8_t> ptbl(256 * static_cast<std::size_t>(clrs), 0);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(cnmx) * clrs, 0);
  const int cell = mono ? 1 : clrs;
  auto rv = [&](int& v) {
    if (p >= data.size()) return false;
    v = data[p++];
    return true;
  };
  auto put_cell = [&](int cnp, const std::uint8_t* src) {
    if (cnp >= cnmx) {
      d.overrun = true;
      return;
    }
    for (int k = 0; k < cell; ++k) row[static_cast<std::size_t>(cnp) * cell + k] = src[k];
  };
  for (int y = 0; y < rows && !d.ran_out; ++y) {
    int cnp = 0;
    while (cnp < cnmx) {
      int cmd;
      if (!rv(cmd)) {
        d.ran_out = true;
        break;
      }
      if (cmd < dm) {
        for (int i = 0; i <= cmd; ++i) {
          int v;
          if (!rv(v)) {
            d.ran_out = true;
            break;
          }
          const std::uint8_t b = static_cast<std::uint8_t>(v);
          put_cell(cnp + i, mono ? &b : &ptbl[static_cast<std::size_t>(v) * clrs]);
        }
        cnp += cmd + 1;
      } else if (cmd > dm) {
        const int rl = (cmd ^ 255) + 1;
        int v;
        if (!rv(v)) {
          d.ran_out = true;
          break;
        }
        const std::uint8_t b = static_cast<std::uint8_t>(v);
        for (int i = 0; i <= rl; ++i) put_cell(cnp + i, mono ? &b : &ptbl[static_cast<std::size_t>(v) * clrs]);
        cnp += rl + 1;
      } else {
        int ndm, nd0 = 0, nd1 = -1;
        if (!rv(ndm)) {
          d.ran_out = true;
          break;
        }
        dm = ndm;
        if (!mono) {
          if (!rv(nd0) || !rv(nd1)) {
            d.ran_out = true;
            break;
          }
          for (int i = nd0 * clrs; nd0 <= nd1 && i < (nd1 + 1) * clrs; ++i) {
            int v;
            if (!rv(v)) {
              d.ran_out = true;
              break;
            }
            ptbl[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
          }
        }
      }
      if (cnp > cnmx) d.overrun = true;
    }
    if (!d.ran_out) d.rows.push_back(row);
  }
  d.left = data.size() - p;
  return d;
}

// Dithered colour cells (four bytes of C M Y K nibbles per 8 dots) back to
// the cyan, magenta and yellow plane bytes (black alone stands for all three).
inline void cells_to_planes(const std::vector<std::uint8_t>& row, std::vector<std::uint8_t> planes[3]) {
  const std::size_t cells = row.size() / 4;
  for (int k = 0; k < 3; ++k) planes[k].assign(cells, 0);
  for (std::size_t c = 0; c < cells; ++c)
    for (int dot = 0; dot < 8; ++dot) {
      const std::uint8_t b = row[c * 4 + dot / 2];
      const int nib = (dot % 2 == 0) ? (b >> 4) : (b & 0xF);
      int cc = (nib >> 3) & 1, mm = (nib >> 2) & 1, yy = (nib >> 1) & 1;
      if (nib & 1) cc = mm = yy = 1;
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> dot);
      if (cc) planes[0][c] |= bit;
      if (mm) planes[1][c] |= bit;
      if (yy) planes[2][c] |= bit;
    }
}

// Runs the pipeline of one image (as plshade does) with a row writer that
// keeps every device row the dithering makes before the encoder gets it.
struct DitherRun {
  std::vector<std::vector<std::uint8_t>> rows[4];  // c, m, y, b plane bytes per device row
  int code = -1;
};
inline DitherRun* g_dither_run = nullptr;
inline int keep_row(PLSH_state& st) {
  const int n = despooler.shaded.values.r_lmt + 1;
  std::uint8_t* planes[4] = {despooler.shaded.values.pl_c, despooler.shaded.values.pl_m, despooler.shaded.values.pl_y, despooler.shaded.values.pl_b};
  for (int k = 0; k < 4; ++k) g_dither_run->rows[k].emplace_back(planes[k], planes[k] + n);
  return PLSH__collect_ps_row(st);
}
inline DitherRun run_dithered(char letter, int smoothing, double h_size, double v_size, int mono,
                              int res) {
  DitherRun run;
  g_dither_run = &run;
  PLSH_user_args args;
  xpsLoad_user_args(args, letter, smoothing, h_size, v_size, 2, mono, 0.0, res);
  PLSH_state& st = despooler.shaded.image;
  st = PLSH_state{};
  const int one = 1;
  st.machine_lsb_first = *reinterpret_cast<const char*>(&one) != 0;
  st.args = args;
  despooler.shaded.values.stream_end = 0;
  run.code = PLSH__register_setup_function(st);
  if (run.code == 0) run.code = st.setup(st);
  if (st.row_writer) st.row_writer = keep_row;
  if (res != 0) despooler.shaded.values.pl_res = res;
  if (run.code == 0) run.code = xiDS_init(st);
  if (run.code == 0) run.code = xiDS_convert_image(st);
  xvplsfreeall();
  g_dither_run = nullptr;
  return run;
}

}  // namespace shadetest
