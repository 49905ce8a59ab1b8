// PostScript image output of shaded images: the drivers' set-up, the image
// program with its procedures, and the palette and run coder of the image
// data (hexadecimal text or binary bytes).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "plot/plshade/plsh_io.h"
#include "plot/plshade/plsh_state.h"

namespace {

// An empty palette: no entry in use, none sent, every slot free.
void palette_restart(PLSH_ps_context& ps) {
  ps.palette_count = 0;
  ps.palette_sent = 0;
  if (++ps.palette_gen == 256) {
    std::fill(std::begin(ps.slot), std::end(ps.slot), std::uint32_t{0});
    ps.palette_gen = 1;
  }
}

// The slot where the search for a colour starts. Colours have 24 bits.
inline int palette_slot(int colour) {
  constexpr int kBits = std::countr_zero(static_cast<unsigned>(PLSH_ps_context::kPaletteSlots));
  return static_cast<int>((static_cast<unsigned>(colour) * 2654435761u) >> (32 - kBits));
}

void put_text(const char* text) {
  PLSH__write(reinterpret_cast<const std::uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

// Sizes the encoder's buffers for encoder size n; false when memory runs out.
bool alloc_encoder(PLSH_ps_context& ps) {
  ps.item_limit = ps.n - 1;
  ps.item_room = ps.n + 2;
  ps.flush_size = 4 * ps.n + 4;
  // Room for the flush size plus the slack of one run chunk or literal; the
  // items pending at a flush can never make a literal longer than 2n cells.
  ps.out_size = ps.flush_size + 16 + 2 * ps.item_room;
  // An escape carries up to 256 palette entries in one piece.
  ps.piece_size = 4 + 256 * std::max(ps.clrs, 1);
  const int largest = std::max(ps.out_size, ps.piece_size);
  ps.hex_size = 2 * largest + largest / 36 + 4;
  ps.out = static_cast<std::uint8_t*>(xpvplscalloc(ps.out_size, 1));
  ps.piece = static_cast<std::uint8_t*>(xpvplscalloc(ps.piece_size, 1));
  ps.hex = static_cast<char*>(xpvplscalloc(ps.hex_size, 1));
  ps.items = static_cast<int*>(xpvplscalloc(ps.item_room, sizeof(int)));
  ps.out_len = 0;
  return ps.out && ps.piece && ps.hex && ps.items;
}

// The bytes of one palette entry as the program's PTBL holds them.
[[gnu::always_inline]] inline int palette_entry_bytes(bool rgb, int value, std::uint8_t* out) {
  if (rgb) {
    out[0] = static_cast<std::uint8_t>(value >> 16);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value);
    return 3;
  }
  // Eight dots of cyan, magenta and yellow, two dots per byte, each nibble
  // C M Y K from the top; all three inks together print as black alone.
  const unsigned cc = (value >> 16) & 0xFF, mm = (value >> 8) & 0xFF, yy = value & 0xFF;
  for (int byte = 0; byte < 4; ++byte) {
    unsigned v = 0;
    for (int half = 0; half < 2; ++half) {
      const int bit = 7 - (2 * byte + half);
      const unsigned c = (cc >> bit) & 1, m = (mm >> bit) & 1, y = (yy >> bit) & 1;
      unsigned nib = (c << 3) | (m << 2) | (y << 1);
      if (c && m && y) nib = 1;
      v = (v << 4) | nib;
    }
    out[byte] = static_cast<std::uint8_t>(v ^ PLSH_values().plraw);
  }
  return 4;
}

// One byte into a buffer of `size` bytes holding `len`; none past its end.
inline void put_byte(std::uint8_t* out, int& len, int size, int v) {
  if (len < size) out[len++] = static_cast<std::uint8_t>(v);
}

void out_byte(PLSH_ps_context& ps, int v) { put_byte(ps.out, ps.out_len, ps.out_size, v); }

// One literal of the flush (step 4) from items[i] on, items[i] a single
// cell: its count byte, then the cells of the items after it while they are
// cells once or twice over and the literal stays below dm cells. With
// kChecked each byte is checked against the buffer's size; without, the
// caller has seen room for dm + 1 bytes. The index of the item after the
// literal. The buffer and the items in locals: a byte stored into the buffer
// could otherwise change any field of the context, as far as the compiler
// knows.
template <bool kChecked>
int code_literal(const int* items, int i, int last, int dm, std::uint8_t* out, int& out_len, int size) {
  int len = out_len;
  const auto put = [&](int v) {
    if constexpr (kChecked)
      put_byte(out, len, size, v);
    else
      out[len++] = static_cast<std::uint8_t>(v);
  };
  const int count_at = len;
  put(0);
  put(items[i]);
  int taken = 1;
  ++i;
  for (;;) {
    // Single cells, the usual case, while the literal stays below dm cells.
    const int stop = std::min(last + 1, i + dm - taken);
    const int from = i;
    for (; i < stop && static_cast<unsigned>(items[i]) < 256u; ++i) put(items[i]);
    taken += i - from;
    if (i > last) break;
    const int next = items[i];
    if (next == -1) break;
    const int k = next >> 8;
    if (k > 1 || k + taken >= dm) break;
    put(next & 0xFF);  // a cell twice over
    put(next & 0xFF);
    taken += 2;
    ++i;
  }
  if (!kChecked || count_at < size) out[count_at] = static_cast<std::uint8_t>(taken - 1);
  out_len = len;
  return i;
}

void write_out(PLSH_ps_context& ps) {
  PLSH__put_ps_bytes(ps.hex, ps.out, ps.out_len);
  ps.out_len = 0;
}

// The item coder (step 3) over the cells of one row. Its running state is
// held here rather than in the context, so that the compiler keeps it in
// registers (a store to an item cannot change it); it goes back into the
// context for a flush, which reads and resets it there.
class RowCoder {
 public:
  explicit RowCoder(PLSH_state& st)
      : st_(st), items_(st.ps.items), limit_(st.ps.item_limit), last_(st.ps.last_item),
        current_(st.ps.current), longest_(st.ps.longest) {}
  RowCoder(const RowCoder&) = delete;
  RowCoder& operator=(const RowCoder&) = delete;
  ~RowCoder() { put_back(); }

  // Appends `count` cells of one value, as many appends of one cell would:
  // a cell of the last item's value repeats it; else it starts an item.
  // Codes of flushes (the first that fails).
  int add(int value, int count) {
    int code = 0;
    while (count > 0) {
      if (last_ >= 0 && items_[last_] != -1 && (items_[last_] & 0xFF) == value) {
        items_[last_] += 256 * count;  // repeats never flush
        return code;
      }
      if (last_ >= 0 && items_[last_] != -1) {
        const int k = items_[last_] >> 8;
        if ((k > 1 && current_ == 0) || (k > 2 && current_ != 0)) {
          current_ = 0;
        } else {
          current_ += k + 1;
          if (current_ > longest_) longest_ = current_;
        }
      }
      items_[++last_] = value;
      --count;
      if (last_ == limit_) {
        const int r = flush();
        if (r != 0 && code == 0) code = r;
      }
    }
    return code;
  }

  // The end of a row's cells: a row mark after them, if any are pending.
  int end_row() {
    if (last_ < 0) return 0;
    current_ = 0;
    items_[++last_] = -1;
    return last_ == limit_ ? flush() : 0;
  }

  // Sends everything pending (PLSH__flush_ps_image).
  int flush() {
    put_back();
    const int r = PLSH__flush_ps_image(st_);
    last_ = st_.ps.last_item;
    current_ = st_.ps.current;
    longest_ = st_.ps.longest;
    return r;
  }

 private:
  void put_back() {
    st_.ps.last_item = last_;
    st_.ps.current = current_;
    st_.ps.longest = longest_;
  }
  PLSH_state& st_;
  int* const items_;
  const int limit_;
  int last_, current_, longest_;
};

const char* const kGroupA_colour[] = {"/SPXL 8 def ", "/BPC 1 def ", nullptr};
const char* const kGroupA_rgb[] = {"/SPXL 1 def ", "/BPC 8 def ", nullptr};
const char* const kGroupA_mono[] = {"/SPXL 8 def ", "/BPC 1 def ", nullptr};
const char* const kGroupB[] = {
    "/AROT 1 def ", "/ROT 0 def ", "/POSX 0 def ", "/POSY 0 def ", "/MDW 8.5 def ",
    "/MDH 11.0 def ", "/BDX 0 def ", "/BDY 0 def ", "/BMX 0 def ", "/BMY 0 def\n",
    "IMW 17 gt IMH 17 gt or ", "{", "/MDW IMW 1 add def ", "/MDH IMH 1 add def", "}{",
    "IMW IMH lt ", "{", "/IMN IMW def ", "/IMX IMH def", "}{", "/IMN IMH def ", "/IMX IMW def",
    "}ifelse ", "IMN MDW gt IMX 14 gt or ", "{", "/MDW 11 def ", "/MDH 17 def", "}{",
    "IMX MDH gt ", "{", "/MDH 14 def", "}if", "}ifelse ", "}ifelse ", nullptr};
const char* const kGroupC_colour[] = {"/PMX 256 def ", "/PTBL CLRS PMX mul string def ",
                                      "/CMYB CLRS CNMX mul string def ", nullptr};
const char* const kGroupC_mono[] = {"/CMYB CNMX string def ", nullptr};
const char* const kGroupD[] = {"/PXW CNMX SPXL mul def ", "/S1 1 string def\n", nullptr};

const char* const kRdc_colour[] = {"/rdc ", "{", "/CMYP CNP CLRS mul def ", "/CMD rv def",
                                   "}bind def\n", nullptr};
const char* const kRdc_mono[] = {"/rdc ", "{", "/CMD rv def", "}bind def\n", nullptr};
const char* const kRdu_colour[] = {"/rdu ", "{", "CMYP CLRS dup CMD mul CMYP add ", "{",
                                   "CMYB exch ", "PTBL rv CLRS mul CLRS getinterval ",
                                   "putinterval", "}for", "}bind def\n", nullptr};
const char* const kRdu_mono[] = {"/rdu ", "{", "currentfile ", "CMYB CNP CMD 1 add getinterval ",
                                 "rds ", "{pop}{pop exit}ifelse", "}bind def\n", nullptr};
const char* const kRdm_colour[] = {"/rdm ", "{", "PTBL rv CLRS mul CLRS getinterval ",
                                   "CMYP CLRS dup RL mul CMYP add ", "{",
                                   "CMYB exch 2 index putinterval", "}for pop", "}bind def\n",
                                   nullptr};
const char* const kRdm_mono[] = {"/rdm ", "{", "/RI rv def ", "CNP 1 CNP RL add ", "{",
                                 "CMYB exch RI put", "}for", "}bind def\n", nullptr};
const char* const kRdf_colour[] = {
    "/rdf ", "{", "/DM rv def ", "/ND0 rv def ", "/ND1 rv def ", "ND0 ND1 le ", "{",
    "currentfile ", "PTBL CLRS ND0 mul CLRS dup ND1 mul add 1 index sub getinterval ", "rds ",
    "{pop}{pop exit}ifelse", "}if", "}bind def\n", nullptr};
const char* const kRdf_mono[] = {"/rdf ", "{", "/DM rv def", "}bind def\n", nullptr};
const char* const kImc_colour[] = {"/imc ", "{", "TPXW TPXH BPC [ TPXW 0 0 TPXH neg 0 TPXH ] ",
                                   "{gcmyk} false CLRS colorimage", "}bind def\n", nullptr};
const char* const kImc_mono[] = {"/imc ", "{",
                                 "TPXW TPXH BPC [ TPXW 0 0 TPXH neg 0 TPXH ] {gcmyk} image",
                                 "}bind def\n", nullptr};
const char* const kGcmyk[] = {
    "/gcmyk ", "{", "/CNP 0 def ", "{", "CNP CNMX lt ", "{", "rdc ", "CMD DM lt ", "{", "rdu ",
    "/CNP CNP CMD add 1 add def", "}{", "CMD DM gt ", "{", "/RL CMD 255 xor 1 add def ", "rdm ",
    "/CNP CNP RL add 1 add def", "}{", "rdf", "}ifelse", "}ifelse", "}{exit}ifelse", "}loop ",
    "CMYB", "}bind def\n", nullptr};
const char* const kCim[] = {
    "/cim ", "{", "/TBMY exch 72 mul def ", "/TBMX exch 72 mul def ", "/OFY exch 72 mul def ",
    "/OFX exch 72 mul def ", "/TMDH exch def ", "/TMDW exch def ", "/MZY TMDH 72 mul def ",
    "/MZX TMDW 72 mul def ", "/TIMH exch def ", "/TIMW exch def ", "/SCY TIMH 72 mul def ",
    "/SCX TIMW 72 mul def ", "/SZY SCY def ", "/SZX SCX def ", "/TPOSY exch def ",
    "/TPOSX exch def ", "dup /TROT exch def ", "0 eq ", "{", "dup /TAROT exch def ", "0 ne ", "{",
    "TMDW TMDH sub TIMW TIMH sub mul 0 lt ", "{", "TAROT 0 lt ", "{", "/TROT -90 def", "}{",
    "/TROT 90 def", "}ifelse", "/SZX SZY /SZY SZX def def", "}if", "}if", "}{pop}ifelse ",
    "/DIFX MZX SZX sub def ", "/DIFY MZY SZY sub def ", "TPOSX 0 ge ", "{", "TPOSX 0 gt ", "{",
    "/POFX DIFX def", "}{", "/POFX DIFX 2 div def", "}ifelse", "}{", "/POFX 0 def", "}ifelse ",
    "TPOSY 0 ge ", "{", "TPOSY 0 gt ", "{", "/POFY DIFY def", "}{", "/POFY DIFY 2 div def",
    "}ifelse", "}{", "/POFY 0 def", "}ifelse ", "TROT 180 gt{/TROT TROT 360 sub def}if ",
    "TROT 180 eq ", "{", "/ROFX MZX DIFX sub POFX add OFX sub def ",
    "/ROFY MZY DIFY sub POFY add OFY sub def", "}{", "TROT 90 ge ", "{",
    "/ROFX MZX DIFX sub POFX add OFY sub def ", "/ROFY POFY OFX add def", "}{", "TROT -90 le ",
    "{", "/ROFX POFX OFY add def ", "/ROFY MZY DIFY sub POFY add OFX sub def", "}{",
    "/ROFX POFX OFX add def ", "/ROFY POFY OFY add def", "}ifelse", "}ifelse", "}ifelse",
    "/TPXH exch def ", "/TPXW exch def ", "gsave ", "ROFX TBMX add ROFY TBMY add translate ",
    "TROT rotate ", "SCX SCY scale ", "imc ", "grestore ", "showpage", "}bind def\n", nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Drivers.

int PLSH__ps_defaults(PLSH_state& st) {
  Shplcm& g = PLSH_values();
  g.pl_res = 300;
  const char t = st.args.type;
  g.cmp_mod = (t >= 'a' && t <= 'z') ? '1' : 0;
  st.dither_order = 4;
  st.smooth_factor = 0.0;
  st.lum[0] = 0.30;
  st.lum[1] = 0.59;
  st.lum[2] = 0.11;
  g.dr_brt = g.dg_brt = g.db_brt = g.dd_brt = 2.0;
  g.dr_con = g.dg_con = g.db_con = g.dd_con = 1.5;
  g.h_size = st.args.width_req;
  g.v_size = st.args.height_req;
  if (g.h_size == 0.0 || g.v_size == 0.0) g.h_scale = g.v_scale = 0.0;
  st.pass = xiDS_plot_pass;
  st.end = PLSH__end_ps;
  st.construct = xiDS_construct_dithers;
  return 0;
}

int PLSH__setup_ps_dithered(PLSH_state& st) {
  PLSH__ps_defaults(st);
  st.start = PLSH__start_ps_dithered;
  st.row_fn = PLSH__dither_rows;
  st.row_writer = PLSH__collect_ps_row;
  return 0;
}

int PLSH__setup_ps_rgb(PLSH_state& st) {
  if (st.args.monochrome) {
    // Grey images are always dithered, and travel as hexadecimal text.
    st.args.type = 's';
    return PLSH__setup_ps_dithered(st);
  }
  PLSH__ps_defaults(st);
  st.start = PLSH__start_ps_rgb;
  st.row_fn = PLSH__ps_rgb_row;
  st.row_writer = nullptr;
  return 0;
}

int PLSH__start_ps_dithered(PLSH_state& st) {
  Shplcm& g = PLSH_values();
  PLSH_ps_context& ps = st.ps;
  ps.n = std::max(1, static_cast<int>(std::trunc(g.width * g.h_scale / 8)));
  ps.clrs = st.monochrome ? 1 : 4;
  ps.cells_per_row = g.r_lmt + 1;
  ps.cnmx = g.r_lmt + 1;
  ps.pxh = g.b_lmt - 1;
  ps.image_width = ps.cnmx * 8.0 / g.pl_res;
  ps.image_height = static_cast<double>(ps.pxh) / g.pl_res;
  ps.rgb = 0;
  ps.src[0] = g.pl_c;
  ps.src[1] = g.pl_m;
  ps.src[2] = g.pl_y;
  ps.src_grey = g.pl_b;
  if (!alloc_encoder(ps)) return xiErxit(PLSH_ERR_NO_MEMORY);
  return PLSH__write_ps_prolog(st);
}

int PLSH__start_ps_rgb(PLSH_state& st) {
  PLSH_ps_context& ps = st.ps;
  ps.n = std::max(1, st.width);
  ps.clrs = 3;
  ps.cells_per_row = st.width;
  ps.cnmx = st.width;
  ps.pxh = st.height;
  ps.image_width = st.size_h;
  ps.image_height = st.size_v;
  ps.rgb = 1;
  ps.src[0] = st.cur[0];
  ps.src[1] = st.cur[1];
  ps.src[2] = st.cur[2];
  ps.src_grey = nullptr;
  if (!alloc_encoder(ps)) return xiErxit(PLSH_ERR_NO_MEMORY);
  return PLSH__write_ps_prolog(st);
}

// ---------------------------------------------------------------------------
// The program.

int PLSH__write_ps_prolog(PLSH_state& st) {
  PLSH_ps_context& ps = st.ps;
  const bool mono = st.monochrome && !ps.rgb;
  PLSH_values().plraw = mono ? 0xFF : 0;
  palette_restart(ps);
  ps.column = 0;
  ps.longest = 0;
  ps.current = 0;
  ps.dm = 128;
  ps.last_item = -1;
  ps.rows_sent = 0;

  put_text("%!PS - QRM Korvane.\n");
  put_text(ps.rgb ? "% Color Shaded Image - RGB.\n"
                  : (mono ? "% Monochrome Shaded Image.\n" : "% Color Shaded Image - Dithered.\n"));
  char line[96];
  const int clrs = ps.rgb ? 3 : (mono ? 1 : 4);
  const std::pair<const char*, int> values[] = {
      {"/CLRS", clrs}, {"/CNMX", ps.cnmx}, {"/DM", 128}, {"/PXH", ps.pxh}};
  for (const auto& [name, v] : values) {
    std::snprintf(line, sizeof line, "%s %d def\n", name, v);
    put_text(line);
  }
  std::snprintf(line, sizeof line, "/IMW %.6g def\n", ps.image_width);
  put_text(line);
  std::snprintf(line, sizeof line, "/IMH %.6g def\n", ps.image_height);
  put_text(line);

  PLSH__put_ps_strings(ps, ps.rgb ? kGroupA_rgb : (mono ? kGroupA_mono : kGroupA_colour));
  PLSH__put_ps_strings(ps, kGroupB);
  PLSH__put_ps_strings(ps, mono ? kGroupC_mono : kGroupC_colour);
  PLSH__put_ps_strings(ps, kGroupD);

  if (PLSH_values().cmp_mod == '1') {
    put_text("/rv {currentfile S1 readhexstring {0 get}{pop exit}ifelse}bind def\n");
    put_text("/rds {readhexstring}bind def\n");
  } else {
    put_text("/rv {currentfile read not {exit}if}bind def\n");
    put_text("/rds {readstring}bind def\n");
  }

  for (const char* const* proc : {mono ? kRdc_mono : kRdc_colour, mono ? kRdu_mono : kRdu_colour,
                                  mono ? kRdm_mono : kRdm_colour, mono ? kRdf_mono : kRdf_colour,
                                  mono ? kImc_mono : kImc_colour, kGcmyk, kCim})
    PLSH__put_ps_strings(ps, proc);

  put_text("PXW PXH AROT ROT POSX POSY IMW IMH MDW MDH BDX BDY BMX BMY cim\n");
  return 0;
}

void PLSH__put_ps_strings(PLSH_ps_context& ctx, const char* const* fragments) {
  std::string buf;
  auto ends_with = [&buf](char c) { return !buf.empty() && buf.back() == c; };
  auto write = [&buf]() {
    PLSH__write(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<int>(buf.size()));
  };
  for (const char* const* f = fragments; *f != nullptr && **f != '\0'; ++f) {
    const int len = static_cast<int>(std::strlen(*f));
    if (len + ctx.column + static_cast<int>(buf.size()) >= 72 || ends_with('\n')) {
      if (ends_with(' ')) buf.back() = '\n';
      if (!ends_with('\n')) buf.push_back('\n');
      write();
      buf.assign(*f);
      ctx.column = 0;
    } else {
      buf.append(*f);
    }
  }
  write();
  if (ends_with('\n'))
    ctx.column = 0;
  else
    ctx.column += static_cast<int>(buf.size());
}

// ---------------------------------------------------------------------------
// The image data.

namespace {

// The colour cells of one row (RGB or dithered colour): each stretch of one
// colour takes its palette index once, and the indices go to the items as
// RowCoder would put them. The palette search and the items' running state
// are held in locals, the last item's value among them: a byte or word stored
// into the palette or the items could otherwise change any field of the
// context, as far as the compiler knows, and each cell would reload them.
int collect_colour_cells(PLSH_state& st) {
  PLSH_ps_context& ps = st.ps;
  constexpr unsigned kMask = PLSH_ps_context::kPaletteSlots - 1;
  const std::uint8_t* const s0 = ps.src[0];
  const std::uint8_t* const s1 = ps.src[1];
  const std::uint8_t* const s2 = ps.src[2];
  const int cells = ps.cells_per_row;
  int* const items = ps.items;
  const int limit = ps.item_limit;
  int last = ps.last_item, current = ps.current, longest = ps.longest;
  int tail = last >= 0 ? items[last] : -1;  // items[last]; -1 (a row mark) when none
  int count = ps.palette_count;
  std::uint32_t gen = ps.palette_gen << 24;
  int code = 0;
  // Sends everything pending; the items start over (and the palette with
  // them when the caller restarts it).
  const auto flush = [&] {
    ps.last_item = last;
    ps.current = current;
    ps.longest = longest;
    ps.palette_count = count;
    const int r = PLSH__flush_ps_image(st);
    if (r != 0 && code == 0) code = r;
    last = ps.last_item;
    current = ps.current;
    longest = ps.longest;
    tail = -1;
  };
  for (int c = 0; c < cells;) {
    const std::uint8_t a = s0[c], b = s1[c], d = s2[c];
    int end = c + 1;
    while (end < cells && s0[end] == a && s1[end] == b && s2[end] == d) ++end;
    const std::uint32_t colour = static_cast<std::uint32_t>(a) << 16 | static_cast<std::uint32_t>(b) << 8 | d;
    // The palette index of the colour, entered when new; a full palette
    // starts over after a flush. Every entry is added once, so the slot found
    // is the entry a search of the palette would find.
    std::uint32_t key = gen | colour;
    unsigned h = static_cast<unsigned>(palette_slot(static_cast<int>(colour)));
    int value = -1;
    for (;;) {
      const std::uint32_t v = ps.slot[h];
      if (v == key) {
        value = ps.slot_index[h];
        break;
      }
      if ((v & 0xFF000000u) != gen) break;
      h = (h + 1) & kMask;
    }
    if (value < 0) {
      if (count == 256) [[unlikely]] {
        flush();
        palette_restart(ps);
        count = 0;
        gen = ps.palette_gen << 24;
        key = gen | colour;
        h = static_cast<unsigned>(palette_slot(static_cast<int>(colour)));
      }
      ps.slot[h] = key;
      ps.slot_index[h] = static_cast<std::uint8_t>(count);
      ps.palette[count] = static_cast<int>(colour);
      value = count++;
    }
    // The stretch's cells (RowCoder::add).
    int left = end - c;
    c = end;
    for (;;) {
      if (last >= 0 && tail != -1) {
        if ((tail & 0xFF) == value) {
          tail += 256 * left;  // repeats never flush
          items[last] = tail;
          break;
        }
        const int k = tail >> 8;
        if ((k > 1 && current == 0) || (k > 2 && current != 0)) {
          current = 0;
        } else {
          current += k + 1;
          if (current > longest) longest = current;
        }
      }
      tail = value;
      items[++last] = value;
      --left;
      if (last == limit) [[unlikely]] {
        flush();
        if (left == 0) break;
        continue;
      }
      if (left > 0) {
        tail += 256 * left;
        items[last] = tail;
      }
      break;
    }
  }
  // The end of the row (RowCoder::end_row).
  if (last >= 0) {
    current = 0;
    items[++last] = -1;
    if (last == limit) flush();
  }
  ps.last_item = last;
  ps.current = current;
  ps.longest = longest;
  ps.palette_count = count;
  return code;
}

}  // namespace

int PLSH__collect_ps_row(PLSH_state& st) {
  PLSH_ps_context& ps = st.ps;
  if (!ps.rgb) {
    // The program reads exactly PXH rows; rows beyond them are not sent.
    if (ps.rows_sent >= ps.pxh) return 0;
    ++ps.rows_sent;
  }
  if (!(st.monochrome && !ps.rgb)) return collect_colour_cells(st);
  int code = 0;
  const std::uint8_t* const grey = ps.src_grey;
  const int cells = ps.cells_per_row;
  RowCoder coder(st);
  const auto keep = [&code](int r) {
    if (r != 0 && code == 0) code = r;
  };
  for (int c = 0; c < cells;) {
    // A stretch of cells of one value takes the value once.
    int end = c + 1;
    const int value = grey[c];
    while (end < cells && grey[end] == value) ++end;
    keep(coder.add(value, end - c));
    c = end;
  }
  keep(coder.end_row());
  return code;
}

int PLSH__ps_rgb_row(PLSH_state& st, int /*y*/) {
  st.ps.src[0] = st.cur[0];
  st.ps.src[1] = st.cur[1];
  st.ps.src[2] = st.cur[2];
  return PLSH__collect_ps_row(st);
}

int PLSH__flush_ps_image(PLSH_state& st) {
  PLSH_ps_context& ps = st.ps;
  const bool colour = !(st.monochrome && !ps.rgb);
  if (ps.longest == ps.current) ++ps.longest;
  const int new_dm = ps.longest < 192 ? ps.longest : 128;

  if (ps.palette_sent < ps.palette_count) {
    int len = 0;
    ps.piece[len++] = static_cast<std::uint8_t>(ps.dm);
    ps.piece[len++] = static_cast<std::uint8_t>(new_dm);
    ps.piece[len++] = static_cast<std::uint8_t>(ps.palette_sent);
    ps.piece[len++] = static_cast<std::uint8_t>(ps.palette_count - 1);
    // From locals: a byte stored into the piece could otherwise change any
    // field of the context, as far as the compiler knows.
    // One loop for each kind of entry, so that no entry asks which it is.
    std::uint8_t* const piece = ps.piece;
    const int* const palette = ps.palette;
    const int from = ps.palette_sent, end = ps.palette_count;
    if (ps.rgb != 0) {
      for (int i = from; i < end; ++i) len += palette_entry_bytes(true, palette[i], piece + len);
    } else {
      for (int i = from; i < end; ++i) len += palette_entry_bytes(false, palette[i], piece + len);
    }
    PLSH__put_ps_bytes(ps.hex, ps.piece, len);
    ps.dm = new_dm;
    ps.palette_sent = ps.palette_count;
  } else if (new_dm > ps.dm || (new_dm != ps.dm && (new_dm + 16 < ps.dm || ps.dm > 192))) {
    int len = 0;
    ps.piece[len++] = static_cast<std::uint8_t>(ps.dm);
    ps.piece[len++] = static_cast<std::uint8_t>(new_dm);
    if (colour) {
      ps.piece[len++] = 0xFF;
      ps.piece[len++] = 0x00;
    }
    PLSH__put_ps_bytes(ps.hex, ps.piece, len);
    ps.dm = new_dm;
  }

  const int dm = ps.dm;
  int i = 0;
  while (i <= ps.last_item) {
    const int item = ps.items[i];
    if (item == -1) {
      ++i;
      continue;
    }
    if (item < 256) {
      if (dm + ps.out_len >= ps.flush_size) write_out(ps);
      // A literal takes dm + 1 bytes at most: with that room every store is
      // known to be inside the buffer (the buffer always has it).
      const int room = ps.out_size - ps.out_len;
      i = room > dm ? code_literal<false>(ps.items, i, ps.last_item, dm, ps.out, ps.out_len, ps.out_size)
                    : code_literal<true>(ps.items, i, ps.last_item, dm, ps.out, ps.out_len, ps.out_size);
      continue;
    }
    // A run of repeat + 1 cells, cut so that no chunk of one cell remains.
    int total = (item >> 8) + 1;
    const int value = item & 0xFF;
    while (total > 0) {
      int chunk = total;
      if (total > 256 - dm) chunk = (total == 257 - dm) ? 255 - dm : 256 - dm;
      out_byte(ps, 257 - chunk);
      out_byte(ps, value);
      if (ps.out_len >= ps.flush_size) write_out(ps);
      total -= chunk;
    }
    ++i;
  }
  ps.last_item = -1;
  ps.longest = 0;
  ps.current = 0;
  write_out(ps);
  return 0;
}

#if defined(__GNUC__)
namespace {

// Sixteen bytes as 32 hexadecimal digits (upper case), all at once in vector
// registers: each nibble n becomes '0' + n, and 7 more from 10 up.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

inline void hex_digits16(const std::uint8_t* bytes, char* text) {
  Bytes16 v;
  std::memcpy(&v, bytes, sizeof v);
  const Bytes16 high = v >> 4, low = v & 0xF;
  const Bytes16 h = high + '0' + (reinterpret_cast<Bytes16>(high > 9) & 7);
  const Bytes16 l = low + '0' + (reinterpret_cast<Bytes16>(low > 9) & 7);
  const Bytes16 first = __builtin_shufflevector(h, l, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const Bytes16 second = __builtin_shufflevector(h, l, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  std::memcpy(text, &first, sizeof first);
  std::memcpy(text + 16, &second, sizeof second);
}

}  // namespace
#endif

int PLSH__hex_encode(const std::uint8_t* bytes, int length, char* text, const char* separator,
                     int bytes_per_line) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::size_t sep_len = separator ? std::strlen(separator) : 0;
  int n = 0;
  if (sep_len == 0) {
    // The image data: whole lines of digit pairs from a table.
    static constexpr auto kPairs = [] {
      std::array<char, 512> t{};
      for (int b = 0; b < 256; ++b) {
        t[static_cast<std::size_t>(2 * b)] = "0123456789ABCDEF"[b >> 4];
        t[static_cast<std::size_t>(2 * b + 1)] = "0123456789ABCDEF"[b & 0xF];
      }
      return t;
    }();
    // Four bytes' digits as one word of eight characters.
    static constexpr auto kPairWords = [] {
      std::array<std::uint16_t, 256> t{};
      for (int b = 0; b < 256; ++b)
        t[static_cast<std::size_t>(b)] = std::bit_cast<std::uint16_t>(std::array<char, 2>{
            kPairs[static_cast<std::size_t>(2 * b)], kPairs[static_cast<std::size_t>(2 * b + 1)]});
      return t;
    }();
    for (int i = 0; i < length;) {
      if (i > 0) text[n++] = '\n';  // only at the start of a line after the first
      const int end = bytes_per_line > 0 ? std::min(length, i + bytes_per_line) : length;
#if defined(__GNUC__)
      for (; i + 16 <= end; i += 16, n += 32) hex_digits16(bytes + i, text + n);
#endif
      if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= end; i += 4, n += 8) {
          const std::uint64_t w = std::uint64_t{kPairWords[bytes[i]]} | std::uint64_t{kPairWords[bytes[i + 1]]} << 16 |
                                  std::uint64_t{kPairWords[bytes[i + 2]]} << 32 |
                                  std::uint64_t{kPairWords[bytes[i + 3]]} << 48;
          std::memcpy(text + n, &w, 8);
        }
      }
      for (; i < end; ++i, n += 2) std::memcpy(text + n, &kPairs[static_cast<std::size_t>(2 * bytes[i])], 2);
    }
    text[n] = '\0';
    return n;
  }
  for (int i = 0; i < length; ++i) {
    if (i > 0) {
      if (bytes_per_line > 0 && i % bytes_per_line == 0) {
        text[n++] = '\n';
      } else {
        std::memcpy(text + n, separator, sep_len);
        n += static_cast<int>(sep_len);
      }
    }
    text[n++] = kDigits[bytes[i] >> 4];
    text[n++] = kDigits[bytes[i] & 0xF];
  }
  text[n] = '\0';
  return n;
}

int PLSH__put_ps_bytes(char* hexbuf, const std::uint8_t* bytes, int length) {
  if (PLSH_values().cmp_mod == '1') {
    int n = PLSH__hex_encode(bytes, length, hexbuf, "", 36);
    hexbuf[n++] = '\n';
    PLSH__write(reinterpret_cast<const std::uint8_t*>(hexbuf), n);
  } else {
    PLSH__write(bytes, length);
  }
  return 0;
}

int PLSH__end_ps(PLSH_state& st) {
  PLSH_ps_context& ps = st.ps;
  if (!ps.rgb && ps.rows_sent < ps.pxh) {
    // The program reads PXH rows: send the last device row again until it
    // has them all, or blank rows when the image made none.
    if (ps.rows_sent == 0) {
      Shplcm& g = PLSH_values();
      std::memset(g.pl_c, g.plraw, g.plane_bytes);
      std::memset(g.pl_m, g.plraw, g.plane_bytes);
      std::memset(g.pl_y, g.plraw, g.plane_bytes);
      std::memset(g.pl_b, g.plraw, g.plane_bytes);
    }
    while (ps.rows_sent < ps.pxh) PLSH__collect_ps_row(st);
  }
  if (ps.last_item >= 0) return PLSH__flush_ps_image(st);
  return 0;
}
