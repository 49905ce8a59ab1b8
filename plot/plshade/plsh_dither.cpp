// Ordered dithering of shaded images: threshold matrices with their tone
// curves and tiling, smoothing weights, and the row loop that turns source
// rows into 1-bit device rows of the ink planes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "plot/plshade/plsh_state.h"

// Turns source rows into 1-bit ink planes by ordered dithering. xiDS_construct_dithers builds a
// Bayer threshold matrix for grey, or one each for red, green and blue, and lays it out as tiled
// rows in st.chan. PLSH__build_smoothing fills the four corner weight tables that smoothing needs.
// These must be ready before PLSH__dither_rows, which inks a dot where the tone is below its
// threshold and hands each finished device row to row_writer. st.out_row carries the progress from
// call to call, while the planes and column counters sit in the shared Shplcm record.
int PLSH__bayer_index(int x, int y, int order) {
  int a = 0;
  for (int i = 0; i < order; ++i) {
    const int bx = (x >> i) & 1;
    const int by = (y >> i) & 1;
    // Each pair (bx, by) gives one base-4 digit: (0,0) 0, (1,0) 3, (0,1) 2, (1,1) 1. The lowest
    // coordinate bits make the highest digit, so neighbouring dots get ranks far apart: at order
    // 2, x=1, y=0 gives 12.
    a = 4 * a + 2 * (by ^ bx) + bx;
  }
  return a;
}

// The rank becomes a level t strictly between 0 and 256, reshaped by the tone curve and then by
// the channel's curve. Higher ranks give lower thresholds: with both contrasts 1, full_scale 1, no
// raise and s=16, rank 0 gives 255 and rank 255 gives 1. Results stay within 0..INT_MAX, so the
// row loop can compare them as unsigned.
int PLSH__threshold(int a, int s, const PLSH_tone& tone, double brightness, double contrast,
                    double full_scale, double grey_raise) {
  const double b = tone.brightness, c = tone.contrast;
  const double t = (a + 1) * 256.0 / (static_cast<double>(s) * s + 1);
  const double v =
      256 - (std::pow(b + 255, c) - std::pow(b + 255 - t, c)) / std::pow(2 * b + 255, c - 1);
  const double x = std::pow(brightness + 255, contrast) - v * std::pow(2 * brightness + 255, contrast - 1);
  double l = ((brightness + 255) - std::pow(std::max(x, 0.0), 1 / contrast) + 0.5) * full_scale;
  l += grey_raise;
  // Tone values outside what the curves are defined for give no threshold
  // rather than an undefined conversion.
  if (!std::isfinite(l) || l < 0) return 0;
  if (l > INT_MAX) return INT_MAX;
  return static_cast<int>(std::trunc(l));
}

int PLSH__construct_channel(PLSH_state& st, int channel) {
  PLSH_dither_channel& ch = st.chan[channel];
  // Order 8 is the ceiling because it makes h 128, the number of entries in blocks.
  const int n = std::clamp(st.dither_order, 1, 8);
  const int s = 1 << n;
  const int h = s / 2;
  ch.order = n;
  ch.size = s;
  ch.half = h;
  ch.row_count = 2 * s;
  ch.row_length = 4 * s + st.tile_dots;

  double raise = 0.0;
  if (channel == PLSH_GREY) raise = (st.lum[0] + st.lum[1] + st.lum[2] - 1) * st.ifull_scale;

  int* matrix = static_cast<int*>(xpvplscalloc(static_cast<std::size_t>(s) * s, sizeof(int)));
  ch.rows = static_cast<int**>(xpvplscalloc(ch.row_count, sizeof(int*)));
  if (!matrix || !ch.rows) return xiErxit(PLSH_ERR_NO_MEMORY);
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x)
      matrix[y * s + x] = PLSH__threshold(PLSH__bayer_index(x, y, n), s, st.tone, ch.brightness,
                                          ch.contrast, st.full_scale, raise);

  // Block r holds matrix rows r and r + h, repeated with period 2s to the
  // end of the block, so any device row reads one contiguous sequence.
  int* blocks[128] = {};
  for (int r = 0; r < h; ++r) {
    int* blk = static_cast<int*>(xpvplscalloc(ch.row_length, sizeof(int)));
    if (!blk) return xiErxit(PLSH_ERR_NO_MEMORY);
    for (int x = 0; x < s; ++x) {
      blk[x] = matrix[r * s + x];
      blk[s + x] = matrix[(r + h) * s + x];
    }
    for (int i = 2 * s; i < ch.row_length; ++i) blk[i] = blk[i - 2 * s];
    blocks[r] = blk;
  }
  // Staggers the tiles by giving each group of h rows its own offset into the blocks. With s=16,
  // rows 0-7 start at 0, rows 8-15 at 24, rows 16-23 at 8 and rows 24-31 at 16, so device row 8
  // begins with matrix row 8 at column 8.
  for (int y = 0; y < 2 * s; ++y) {
    if (y < h)
      ch.rows[y] = blocks[y];
    else if (y < s)
      ch.rows[y] = blocks[y - h] + 3 * h;
    else if (y < s + h)
      ch.rows[y] = blocks[y - s] + h;
    else
      ch.rows[y] = blocks[y - s - h] + s;
  }
  return 0;
}

int xiDS_construct_dithers(PLSH_state& st) {
  if (st.monochrome) return PLSH__construct_channel(st, PLSH_GREY);
  for (int c : {PLSH_RED, PLSH_GREEN, PLSH_BLUE}) {
    const int code = PLSH__construct_channel(st, c);
    if (code != 0) return code;
  }
  return 0;
}

int PLSH__build_smoothing(PLSH_state& st) {
  Shplcm& g = PLSH_values();
  const double hs = g.h_scale, vs = g.v_scale;
  const int th = static_cast<int>(std::trunc(hs));
  const int tv = static_cast<int>(std::trunc(vs));
  g.sm_rows = static_cast<int>(std::trunc(vs + 2));
  g.sm_cols = static_cast<int>(std::trunc(hs + 2));
  const std::size_t cells = static_cast<std::size_t>(g.sm_rows) * g.sm_cols;
  g.sm_ul = static_cast<int*>(xpvplscalloc(cells, sizeof(int)));
  g.sm_ur = static_cast<int*>(xpvplscalloc(cells, sizeof(int)));
  g.sm_ll = static_cast<int*>(xpvplscalloc(cells, sizeof(int)));
  g.sm_lr = static_cast<int*>(xpvplscalloc(cells, sizeof(int)));
  if (!g.sm_ul || !g.sm_ur || !g.sm_ll || !g.sm_lr) return PLSH_ERR_NO_MEMORY;
  const int cols = g.sm_cols;
  auto at = [cols](int* t, int r, int c) -> int& { return t[r * cols + c]; };

  const double d_band = std::trunc(std::sqrt((2 * vs) * (2 * vs) + (2 * hs) * (2 * hs)) * st.smooth_factor);
  const int hh = static_cast<int>(std::trunc(hs - 1));
  const int uu = static_cast<int>(std::trunc(vs - 1));
  // Weights are kept well inside int so that the four of a cell add up
  // without overflow even for extreme smoothing factors.
  constexpr double kMaxWeight = INT_MAX / 4;
  for (int r = 0; r < tv; ++r)
    for (int c = 0; c < th; ++c) {
      // The weight falls with the distance from the cell's corner to the dot's centre, counted in
      // half dots. At scale 4 by 4 and smooth_factor 100, d_band is 1131 and the corner dot gets
      // 252342. The other three tables are mirror images.
      double w = std::trunc((d_band - 100 * std::sqrt((2.0 * c + 1) * (2.0 * c + 1) +
                                                      (2.0 * r + 1) * (2.0 * r + 1))) * 255);
      if (!(w > 0)) w = 0;
      const int wi = static_cast<int>(std::min(w, kMaxWeight));
      at(g.sm_ul, r, c) = wi;
      at(g.sm_ur, r, hh - c) = wi;
      at(g.sm_ll, uu - r, c) = wi;
      at(g.sm_lr, uu - r, hh - c) = wi;
    }
  for (int* t : {g.sm_ul, g.sm_ur, g.sm_ll, g.sm_lr}) {
    // A fractional scale makes some cells one dot larger than th or tv, so the last column and row
    // are repeated. The column goes first, because the row copy also takes the new corner.
    for (int r = 0; r < tv; ++r) at(t, r, th) = at(t, r, hh);
    for (int c = 0; c <= th; ++c) at(t, tv, c) = at(t, uu, c);
  }
  for (int r = 0; r <= tv; ++r)
    for (int c = 0; c <= th; ++c) {
      const long long sum = static_cast<long long>(at(g.sm_ul, r, c)) + at(g.sm_ur, r, c) +
                            at(g.sm_ll, r, c) + at(g.sm_lr, r, c);
      const long long d = static_cast<long long>(std::trunc(sum / 255.0));
      // A cell whose weights add up to less than 255 keeps them as they
      // are (they would otherwise be divided by zero).
      if (d < 1) continue;
      // Scales the four weights to a sum of about 255. In the 4 by 4 example the first dot has
      // 252342, 108092, 108092 and 35967, d is 1978, and the weights become 127, 54, 54 and 18.
      for (int* t : {g.sm_ul, g.sm_ur, g.sm_ll, g.sm_lr}) at(t, r, c) = static_cast<int>(at(t, r, c) / d);
    }
  return 0;
}

int PLSH__dither_rows(PLSH_state& st, int y) {
  Shplcm& g = PLSH_values();
  // Rounding the running product keeps fractions from piling up: at v_scale 2.5, y=1 ends at row 3
  // and y=2 at row 5. A scale below 1 can leave a call with no rows to make.
  int end = static_cast<int>(std::trunc(y * g.v_scale + 0.5));
  if (end > g.b_lmt) end = g.b_lmt + 1;
  const std::uint8_t raw = g.plraw;
  const int last_byte = g.plane_bytes - 1;
  int j = 0;
  for (int row = st.out_row; row < end; ++row) {
    g.pxcol = 0;
    const int* ul = nullptr;
    const int* ur = nullptr;
    const int* ll = nullptr;
    const int* lr = nullptr;
    if (st.smoothing) {
      const int jr = std::min(j, g.sm_rows - 1);
      ul = g.sm_ul + jr * g.sm_cols;
      ur = g.sm_ur + jr * g.sm_cols;
      ll = g.sm_ll + jr * g.sm_cols;
      lr = g.sm_lr + jr * g.sm_cols;
      ++j;
    }
    const int* tr = nullptr;
    const int* tg = nullptr;
    const int* tb = nullptr;
    const int* tk = nullptr;
    if (st.monochrome) {
      const PLSH_dither_channel& k = st.chan[PLSH_GREY];
      // Indexing by the absolute device row keeps the pattern unbroken from one call to the next.
      tk = k.rows[row % k.row_count];
    } else {
      const PLSH_dither_channel& cr = st.chan[PLSH_RED];
      tr = cr.rows[row % cr.row_count];
      tg = st.chan[PLSH_GREEN].rows[row % cr.row_count];
      tb = st.chan[PLSH_BLUE].rows[row % cr.row_count];
    }
    int bi = 0;
    // Bytes start at plraw and ink flips bits against it, so the same loop sets bits when plraw is
    // 0 and clears them when it is 0xFF.
    g.pl_c[0] = g.pl_m[0] = g.pl_y[0] = g.pl_b[0] = raw;
    std::uint8_t mask = 0x80;
    const std::uint8_t* const* cur = st.cur;
    const std::uint8_t* const* prev = st.prev;
    unsigned r = 0, gr = 0, b = 0, grey = 0;
    for (g.imcol = st.smoothing ? 1 : 0; g.imcol <= st.width; ++g.imcol) {
      const int ic = g.imcol;
      if (!st.smoothing) {
        r = cur[0][ic];
        gr = cur[1][ic];
        b = cur[2][ic];
        if (st.monochrome)
          grey = static_cast<unsigned>(std::trunc(r * st.grey_w[0] + gr * st.grey_w[1] + b * st.grey_w[2]));
      } else {
        // The weight column counts from the first dot of this cell.
        g.smleft = g.pxcol;
      }
      const int limit = static_cast<int>(std::trunc(ic * g.h_scale + 0.5));
      while (g.pxcol < limit) {
        if (st.smoothing) {
          g.smcol = std::min(g.pxcol - g.smleft, g.sm_cols - 1);
          const int c = g.smcol;
          auto mix = [&](int ch) {
            return static_cast<unsigned>(cur[ch][ic - 1] * ll[c] + prev[ch][ic - 1] * ul[c] +
                                         cur[ch][ic] * lr[c] + prev[ch][ic] * ur[c]);
          };
          r = mix(0);
          gr = mix(1);
          b = mix(2);
          if (st.monochrome)
            grey = static_cast<unsigned>(std::trunc(r * st.lum[0] + gr * st.lum[1] + b * st.lum[2]));
        }
        const int px = g.pxcol;
        if (st.monochrome) {
          if (grey < static_cast<unsigned>(tk[px])) g.pl_y[bi] ^= mask;
          g.pl_m[bi] = g.pl_c[bi] = g.pl_b[bi] = g.pl_y[bi];
        } else {
          // A lack of red prints cyan, of green magenta and of blue yellow. The black plane stays
          // at plraw here.
          if (r < static_cast<unsigned>(tr[px])) g.pl_c[bi] ^= mask;
          if (gr < static_cast<unsigned>(tg[px])) g.pl_m[bi] ^= mask;
          if (b < static_cast<unsigned>(tb[px])) g.pl_y[bi] ^= mask;
        }
        mask >>= 1;
        if (mask == 0) {
          mask = 0x80;
          if (bi < last_byte) ++bi;
          g.pl_c[bi] = g.pl_m[bi] = g.pl_y[bi] = g.pl_b[bi] = raw;
        }
        ++g.pxcol;
      }
    }
    if (st.row_writer) st.row_writer(st);
  }
  // out_row never moves back, so no device row is made twice.
  if (end > st.out_row) st.out_row = end;
  return 0;
}
