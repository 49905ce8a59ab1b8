// Shaded image frame: driver selection, the image stream header and row
// reader, scaling and buffers, the fixed pipeline, image memory and messages.
#include "plot/plshade/plshade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plot/plshade/plsh_io.h"
#include "plot/plshade/plsh_state.h"


namespace {

constexpr std::size_t kAllocStep = 500;

// Image memory grows with the device dots of a row (planes, threshold rows)
// and, with smoothing, with the dots of one pixel's band; beyond these the
// image is refused as too large for memory rather than left to exhaust it.
// Device rows cost no memory; their count only has to fit the counters.
constexpr double kMaxRowDots = 1 << 20;
constexpr double kMaxRows = 1 << 30;
constexpr double kMaxBandCells = 1 << 24;

// Reads one 16-bit word of the image stream in the image's byte order.
// Returns false when the stream ended before both bytes.
bool read_word(const PLSH_state& st, unsigned& value) {
  std::uint16_t w = 0;
  if (xnstr_rd(&w, 2, 1) != 2) return false;
  if (st.swap) w = static_cast<std::uint16_t>((w >> 8) | (w << 8));
  value = w;
  return true;
}

// A wide-run channel word as an 8-bit value (full intensity is 255 x 40).
std::uint8_t channel_value(unsigned v) {
  if (v > 10180) return 255;
  return static_cast<std::uint8_t>(std::trunc(v / 40.0 + 0.5));
}

// Reads the header of the image stream: optional job header block, optional
// 0xE2 block, compression, byte order, skipped words, height and width.
int read_header(PLSH_state& st) {
  std::uint8_t two[2] = {};
  if (xnstr_rd(two, 1, 2) != 2) return PLSH_ERR_TRUNCATED;
  if (two[0] == 0xF3) {
    // A job header block of 128 bytes stands in front of the image.
    xvsquandr(1, 126);
    if (xnstr_rd(two, 1, 2) != 2) return PLSH_ERR_TRUNCATED;
  }
  if (two[0] == 0xE2) xvsquandr(1, two[1] + 6);

  std::uint8_t comp[2] = {};
  if (xnstr_rd(comp, 1, 2) != 2) return PLSH_ERR_TRUNCATED;
  st.compact = comp[0] != 0;
  xvsquandr(1, 12);

  std::uint8_t order[14] = {};
  if (xnstr_rd(order, 1, 14) != 14) return PLSH_ERR_TRUNCATED;
  const int image_lsb_first = order[0] != 0;
  st.swap = image_lsb_first != st.machine_lsb_first;

  unsigned count = 0;
  if (!read_word(st, count)) return PLSH_ERR_TRUNCATED;
  // A count of 0 has no words behind it.
  if (count > 1) xvsquandr(2, static_cast<int>(count) - 1);

  unsigned words[5] = {};
  for (unsigned& w : words)
    if (!read_word(st, w)) return PLSH_ERR_TRUNCATED;
  st.height = static_cast<int>(words[3]);
  st.width = static_cast<int>(words[4]);
  if (PLSH_values().stream_end) return PLSH_ERR_TRUNCATED;
  return 0;
}

// Reads one run record: its length and colour. False when the stream ended.
bool read_run(PLSH_state& st, int& length, std::uint8_t rgb[3]) {
  if (!st.compact) {
    unsigned w[5] = {};
    for (unsigned& v : w)
      if (!read_word(st, v)) return false;
    length = static_cast<int>(w[0]);
    rgb[0] = channel_value(w[1]);
    rgb[1] = channel_value(w[2]);
    rgb[2] = channel_value(w[3]);
    return true;
  }
  const int c = PLSH_values().cmp_count;
  std::uint8_t rec[5] = {};
  if (c < 0xF0) {
    if (xnstr_rd(rec, 1, 4) != 4) return false;
    length = c;
    rgb[0] = rec[0];
    rgb[1] = rec[1];
    rgb[2] = rec[2];
    PLSH_values().cmp_count = rec[3];
  } else {
    if (xnstr_rd(rec, 1, 5) != 5) return false;
    length = (c ^ 0xF0) * 256 + rec[0];
    rgb[0] = rec[1];
    rgb[1] = rec[2];
    rgb[2] = rec[3];
    PLSH_values().cmp_count = rec[4];
  }
  return true;
}

// GCC turns a loop of stores of one value into a memset call per row, which
// costs more than it saves on the short runs of most images; this keeps the
// loops of the functions it marks as they are written. Other compilers leave
// such loops alone or take no such option.
#if defined(__GNUC__) && !defined(__clang__)
#define PLSH_PLAIN_STORE_LOOPS [[gnu::optimize("no-tree-loop-distribute-patterns")]]
#else
#define PLSH_PLAIN_STORE_LOOPS
#endif

// Pixels pos..end-1 of the three channel rows get the colour. Runs are
// mostly short: plain stores, not three calls of memset.
PLSH_PLAIN_STORE_LOOPS inline void fill_run(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, int pos, int end,
                                            std::uint8_t cr, std::uint8_t cg, std::uint8_t cb) {
  for (int i = pos; i < end; ++i) {
    r[i] = cr;
    g[i] = cg;
    b[i] = cb;
  }
}

// Compact run records straight from the plot input's window, as read_run
// reads them one by one: pixels from pos on, up to width, until the window
// holds no whole record. The new position; rgb is the last run's colour.
// The colour is held in locals until the end: a store into a row could
// otherwise change rgb or the window's bytes, as far as the compiler knows.
// (Compiled as fill_run is, so that fill_run is inlined here.)
PLSH_PLAIN_STORE_LOOPS int compact_runs_in_window(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, int pos,
                                                  int width, int room, std::uint8_t rgb[3]) {
  const std::span<const std::uint8_t> w = PLSH__window();
  const std::uint8_t* p = w.data();
  const std::uint8_t* const end = p + w.size();
  int c = PLSH_values().cmp_count;
  std::uint8_t cr = rgb[0], cg = rgb[1], cb = rgb[2];
  while (pos < width) {
    int length = 0;
    if (c < 0xF0) {
      if (end - p < 4) break;
      length = c;
      cr = p[0];
      cg = p[1];
      cb = p[2];
      c = p[3];
      p += 4;
    } else {
      if (end - p < 5) break;
      length = (c ^ 0xF0) * 256 + p[0];
      cr = p[1];
      cg = p[2];
      cb = p[3];
      c = p[4];
      p += 5;
    }
    fill_run(r, g, b, pos, std::min(pos + length, room), cr, cg, cb);
    pos += length;
  }
  rgb[0] = cr;
  rgb[1] = cg;
  rgb[2] = cb;
  PLSH_values().cmp_count = c;
  PLSH__advance(static_cast<std::size_t>(p - w.data()));
  return pos;
}

}  // namespace

// ---------------------------------------------------------------------------

int plshade(char type, int smoothing, double width_req, double height_req, int units,
            int monochrome, double extra, int resolution) {
  PLSH_user_args args;
  xpsLoad_user_args(args, type, smoothing, width_req, height_req, units, monochrome, extra,
                    resolution);
  return xiPLShade(args);
}

int plshade(PlotInput& in, const ShadedPageLimit& limit, char type, int smoothing, double width_req,
            double height_req, int units, int monochrome, double extra, int resolution) {
  ShadedState& sh = PLSH_shaded();
  sh.input = &in;
  sh.limit = limit;
  const int code = plshade(type, smoothing, width_req, height_req, units, monochrome, extra, resolution);
  sh.input = nullptr;
  sh.limit = ShadedPageLimit{};
  return code;
}

PLSH_user_args& xpsLoad_user_args(PLSH_user_args& rec, char type, int smoothing, double width_req,
                                  double height_req, int units, int monochrome, double extra,
                                  int resolution) {
  rec = PLSH_user_args{};
  rec.type = type;
  rec.smoothing = smoothing;
  rec.width_req = width_req;
  rec.height_req = height_req;
  rec.units = units;
  rec.monochrome = monochrome;
  rec.extra = extra;
  rec.resolution = static_cast<double>(resolution);
  return rec;
}

int xiPLShade(const PLSH_user_args& args) {
  PLSH_state& st = PLSH_shaded().image;
  st = PLSH_state{};
  const int one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  st.machine_lsb_first = first != 0;
  st.args = args;
  PLSH_values().cmp_count = 0;
  PLSH_values().stream_end = 0;

  int code = PLSH__register_setup_function(st);
  if (code == 0 && st.setup) code = st.setup(st);
  if (code == 0) {
    const double res = std::trunc(st.args.resolution);
    if (res != 0.0) PLSH_values().pl_res = static_cast<int>(res);
    code = xiDS_init(st);
  }
  if (code == 0) code = xiDS_convert_image(st);
  xvplsfreeall();
  return code;
}

int PLSH__register_setup_function(PLSH_state& st) {
  switch (st.args.type) {
    case 's': case 'S': case 'b': case 'B':
      st.setup = PLSH__setup_ps_dithered;
      return 0;
    case 'r': case 'R': case 'u': case 'U':
      st.setup = PLSH__setup_ps_rgb;
      return 0;
    default:
      return xiErxit(PLSH_ERR_PLOTTER_TYPE);
  }
}

int xiDS_init(PLSH_state& st) {
  // The driver's setup has filled the start, pass, end and dither slots.
  st.setup = nullptr;

  st.smoothing = st.args.smoothing >= 1;
  if (st.smoothing) st.smooth_factor = static_cast<double>(st.args.smoothing);

  st.monochrome = st.args.monochrome != 0;
  st.full_scale = (st.smoothing || st.monochrome) ? 255.0 : 1.0;
  st.ifull_scale = static_cast<int>(std::trunc(st.full_scale * 255));

  st.chan[PLSH_RED].brightness = PLSH_values().dr_brt;
  st.chan[PLSH_RED].contrast = PLSH_values().dr_con;
  st.chan[PLSH_GREEN].brightness = PLSH_values().dg_brt;
  st.chan[PLSH_GREEN].contrast = PLSH_values().dg_con;
  st.chan[PLSH_BLUE].brightness = PLSH_values().db_brt;
  st.chan[PLSH_BLUE].contrast = PLSH_values().db_con;
  st.chan[PLSH_GREY].brightness = PLSH_values().dd_brt;
  st.chan[PLSH_GREY].contrast = PLSH_values().dd_con;
  st.tone.brightness = PLSH_values().dd_brt;
  st.tone.contrast = PLSH_values().dd_con;
  st.tone.full_scale = st.full_scale;

  const double w = st.args.width_req, h = st.args.height_req;
  if (w < 0.0 || h < 0.0 || (w == 0.0 && h == 0.0)) return xiErxit(PLSH_ERR_DIMENSIONS);

  const int code = read_header(st);
  if (code != 0) return xiErxit(code);
  PLSH_values().width = st.width;
  PLSH_values().height = st.height;
  return 0;
}

int xiDS_set_scale(PLSH_state& st) {
  Shplcm& g = PLSH_values();
  g.width = st.width;
  g.height = st.height;

  // A zero size has no scale; the division is guarded and reported as the
  // platform's floating-point rule asks, and gives 0.
  if (g.h_size != 0.0) {
    if (g.width == 0) {
      PLSH__fp_divide_by_zero();
      g.h_scale = 0.0;
    } else {
      g.h_scale = g.pl_res * g.h_size / g.width;
    }
  }
  if (g.v_size != 0.0) {
    if (g.height == 0) {
      PLSH__fp_divide_by_zero();
      g.v_scale = 0.0;
    } else {
      g.v_scale = g.pl_res * g.v_size / g.height;
    }
  }
  if (g.h_size == 0.0 && g.h_scale == 0.0) g.h_scale = g.v_scale;
  if (g.v_size == 0.0 && g.v_scale == 0.0) g.v_scale = g.h_scale;

  if (g.h_scale < 1.0 || g.v_scale < 1.0 || g.width == 0 || g.height == 0)
    return xiErxit(PLSH_ERR_SCALE);

  const double dots_h = g.width * g.h_scale;
  const double dots_v = g.height * g.v_scale;
  if (dots_h > kMaxRowDots || dots_v > kMaxRows) return xiErxit(PLSH_ERR_NO_MEMORY);
  if (st.smoothing && (g.h_scale + 2) * (g.v_scale + 2) > kMaxBandCells) return xiErxit(PLSH_ERR_NO_MEMORY);
  // Output grows with the dots of the page: an image larger than the page
  // takes is refused here, before anything of it is written.
  const ShadedPageLimit& limit = PLSH_shaded().limit;
  const int max_h = limit.h_dots > 0 ? limit.h_dots : kShadedPageDotsDefault;
  const int max_v = limit.v_dots > 0 ? limit.v_dots : kShadedPageDotsDefault;
  if (std::trunc(dots_h) > max_h || std::trunc(dots_v) > max_v) {
    const std::string text = std::string("\n  ") + PLSH_error_text(PLSH_ERR_TOO_LARGE) + " " +
                             std::to_string(static_cast<long long>(dots_h)) + " x " +
                             std::to_string(static_cast<long long>(dots_v)) + " dots, at most " +
                             std::to_string(max_h) + " x " + std::to_string(max_v) + ".\n";
    xverxmit(text.c_str());
    return PLSH_ERR_TOO_LARGE;
  }

  st.tile_dots = static_cast<int>(std::trunc(g.width * g.h_scale + g.h_scale + 0.5));
  g.b_lmt = static_cast<int>(std::trunc(g.height * g.v_scale));
  g.r_lmt = static_cast<int>(std::trunc((g.width * g.h_scale - 1) / 8));
  st.size_h = g.width * g.h_scale / g.pl_res;
  st.size_v = g.height * g.v_scale / g.pl_res;

  g.plane_bytes = static_cast<int>(std::trunc(g.width * g.h_scale / 8 + 2));
  g.pl_b = static_cast<std::uint8_t*>(xpvplscalloc(g.plane_bytes, 1));
  g.pl_c = static_cast<std::uint8_t*>(xpvplscalloc(g.plane_bytes, 1));
  g.pl_m = static_cast<std::uint8_t*>(xpvplscalloc(g.plane_bytes, 1));
  g.pl_y = static_cast<std::uint8_t*>(xpvplscalloc(g.plane_bytes, 1));
  if (!g.pl_b || !g.pl_c || !g.pl_m || !g.pl_y) return xiErxit(PLSH_ERR_NO_MEMORY);

  const std::size_t row_bytes = static_cast<std::size_t>(g.width) + 2;
  for (int t = 0; t < (st.smoothing ? 2 : 1); ++t)
    for (auto& buf : st.triple[t]) {
      buf = static_cast<std::uint8_t*>(xpvplscalloc(row_bytes, 1));
      if (!buf) return xiErxit(PLSH_ERR_NO_MEMORY);
    }
  st.cur = st.triple[0];
  st.prev = st.triple[0];
  if (st.smoothing) {
    st.prev = st.triple[1];
    const int code = PLSH__build_smoothing(st);
    if (code != 0) return xiErxit(code);
  }
  return 0;
}

int xiDS_convert_image(PLSH_state& st) {
  int code = xiDS_set_scale(st);
  if (code == 0 && st.construct) code = st.construct(st);
  if (code == 0 && st.start) code = st.start(st);
  if (code == 0) {
    if (st.monochrome)
      for (int i = 0; i < 3; ++i) st.grey_w[i] = st.smoothing ? st.lum[i] : st.lum[i] * st.full_scale;
    if (st.compact) xvDS_start_cmp_rd();
    if (st.pass) code = st.pass(st);
  }
  if (code == 0 && st.end) code = st.end(st);
  // A stream that ran out was finished with blank pixels, so the page is
  // complete; the operator still learns that the image was cut short.
  if (code == 0 && st.stream_error != 0) code = xiErxit(st.stream_error);
  return code;
}

int xiDS_plot_pass(PLSH_state& st) {
  st.out_row = 0;
  for (int y = 0; y < st.height; ++y) {
    int code = xiDS_read_image_row(st, y);
    if (code == 0 && st.row_fn) code = st.row_fn(st, y);
    if (code != 0) return code;
  }
  return 0;
}

int xiDS_read_image_row(PLSH_state& st, int y) {
  if (st.smoothing) {
    // The triple read last becomes the previous row.
    const int c = (y % 2 == 0) ? 1 : 0;
    st.cur = st.triple[c];
    st.prev = st.triple[1 - c];
  }
  std::uint8_t* const r = st.cur[0];
  std::uint8_t* const g = st.cur[1];
  std::uint8_t* const b = st.cur[2];
  const int room = st.width + 2;  // pixels beyond index width + 1 are dropped
  int pos = 0;
  std::uint8_t rgb[3] = {0, 0, 0};
  while (pos < st.width) {
    if (st.compact && !PLSH_values().stream_end) {
      pos = compact_runs_in_window(r, g, b, pos, st.width, room, rgb);
      if (pos >= st.width) break;
    }
    int length = 0;
    if (PLSH_values().stream_end || !read_run(st, length, rgb)) {
      // The plot file ended inside the image: the rest of the image is
      // paper (white), and nothing more is read.
      st.stream_error = PLSH_ERR_TRUNCATED;
      for (int i = pos; i < room; ++i) r[i] = g[i] = b[i] = 255;
      return 0;
    }
    const int end = std::min(pos + length, room);
    fill_run(r, g, b, pos, end, rgb[0], rgb[1], rgb[2]);
    pos += length;
  }
  // The pixel right of the last one, for the resampling.
  if (pos < room) {
    r[pos] = rgb[0];
    g[pos] = rgb[1];
    b[pos] = rgb[2];
  }
  return 0;
}

int xnstr_rd(void* buf, int size, int count) {
  const long total = static_cast<long>(size) * count;
  Shplcm& g = PLSH_values();
  if (total <= 0 || g.stream_end) return 0;
  const int got = PLSH__read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(total)));
  if (got < total) g.stream_end = 1;
  return got;
}

void xvsquandr(int size, int count) {
  long left = static_cast<long>(size) * count;
  std::uint8_t skipped[256];
  while (left > 0 && !PLSH_values().stream_end) {
    const int n = static_cast<int>(std::min<long>(left, sizeof skipped));
    if (xnstr_rd(skipped, 1, n) != n) return;
    left -= n;
  }
}

void xvDS_start_cmp_rd() {
  std::uint8_t c = 0;
  if (xnstr_rd(&c, 1, 1) == 1) PLSH_values().cmp_count = c;
}

void* xpvplscalloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  std::size_t bytes = count * size;
  if (bytes == 0) bytes = 1;
  PLSH_memory& l = PLSH_shaded().memory;
  if (l.used == l.room) {
    auto* grown = static_cast<PLSH_alloc_entry*>(
        std::realloc(l.entries, (l.room + kAllocStep) * sizeof(PLSH_alloc_entry)));
    if (!grown) return nullptr;
    l.entries = grown;
    l.room += kAllocStep;
  }
  void* block = PLSH__calloc(bytes, 1);
  if (!block) return nullptr;
  l.entries[l.used++] = PLSH_alloc_entry{block, bytes};
  l.bytes_now += bytes;
  if (l.bytes_now > l.bytes_peak) l.bytes_peak = l.bytes_now;
  return block;
}

void xvplsfreeall() {
  PLSH_memory& l = PLSH_shaded().memory;
  while (l.used > 0) {
    --l.used;
    std::free(l.entries[l.used].block);
    l.bytes_now -= l.entries[l.used].bytes;
  }
  std::free(l.entries);
  l.entries = nullptr;
  l.room = 0;
  l.bytes_now = 0;
  // Nothing of the image may be reached after it has been released.
  PLSH_values().pl_b = PLSH_values().pl_c = PLSH_values().pl_m = PLSH_values().pl_y = nullptr;
  PLSH_values().sm_ul = PLSH_values().sm_ur = PLSH_values().sm_ll = PLSH_values().sm_lr = nullptr;
}

std::size_t PLSH_memory_in_use() { return PLSH_shaded().memory.bytes_now; }
std::size_t PLSH_memory_peak() { return PLSH_shaded().memory.bytes_peak; }
void PLSH_reset_peak() { PLSH_shaded().memory.bytes_peak = PLSH_shaded().memory.bytes_now; }

const char* PLSH_error_text(int code) {
  switch (code) {
    case 10: return "ERROR: Invalid Argument Count.";
    case 11: return "ERROR: Plot Scaling Dimensions Too Small.";
    case 12: return "ERROR: Too Few Command Line Arguments.";
    case 13: return "ERROR: Invalid Plot Rotation Given.";
    case 14: return "ERROR: Invalid X-Y Dimensions Given.";
    case 15: return "ERROR: Invalid Plotter Resolution Given.";
    case 20: return "ERROR: Unable To Open Input File.";
    case 21: return "ERROR: Unable To Open Output File.";
    case 30: return "ERROR: Undefined Plotter Type Detected.";
    case 31: return "ERROR: Unexpected Open Processing Error.";
    case PLSH_ERR_NO_MEMORY: return "ERROR: Not Enough Memory For Shaded Image.";
    case PLSH_ERR_TRUNCATED: return "ERROR: Shaded Image Data Ends Early.";
    case PLSH_ERR_TOO_LARGE: return "ERROR: Shaded Image Too Large For The Page.";
    default: return "FATAL RUNTIME ERROR: Undefined Origin.";
  }
}

int xiErxit(int code) {
  const std::string text = std::string("\n  ") + PLSH_error_text(code) + "\n";
  xverxmit(text.c_str());
  return code;
}

void xverxmit(const char* text) { PLSH__message(std::string_view(text, std::strlen(text))); }
