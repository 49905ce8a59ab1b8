// Shaded image renderer: reads the raster image that follows a shaded-image
// record of a plot file, dithers it (or keeps its RGB pixels) and writes it as
// a self-contained PostScript page with run-coded image data.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes of plshade and of the pipeline routines (0 = success).
inline constexpr int PLSH_ERR_ARG_COUNT = 10;      // "ERROR: Invalid Argument Count."
inline constexpr int PLSH_ERR_SCALE = 11;          // "ERROR: Plot Scaling Dimensions Too Small."
inline constexpr int PLSH_ERR_FEW_ARGS = 12;       // "ERROR: Too Few Command Line Arguments."
inline constexpr int PLSH_ERR_ROTATION = 13;       // "ERROR: Invalid Plot Rotation Given."
inline constexpr int PLSH_ERR_DIMENSIONS = 14;     // "ERROR: Invalid X-Y Dimensions Given."
inline constexpr int PLSH_ERR_RESOLUTION = 15;     // "ERROR: Invalid Plotter Resolution Given."
inline constexpr int PLSH_ERR_OPEN_INPUT = 20;     // "ERROR: Unable To Open Input File."
inline constexpr int PLSH_ERR_OPEN_OUTPUT = 21;    // "ERROR: Unable To Open Output File."
inline constexpr int PLSH_ERR_PLOTTER_TYPE = 30;   // "ERROR: Undefined Plotter Type Detected."
inline constexpr int PLSH_ERR_OPEN = 31;           // "ERROR: Unexpected Open Processing Error."
inline constexpr int PLSH_ERR_NO_MEMORY = 40;      // "ERROR: Not Enough Memory For Shaded Image."
inline constexpr int PLSH_ERR_TRUNCATED = 41;      // "ERROR: Shaded Image Data Ends Early."
inline constexpr int PLSH_ERR_TOO_LARGE = 42;      // "ERROR: Shaded Image Too Large For The Page."

// Renders the shaded image whose stream starts at the current plot file
// position (the byte after the shaded-image record). type is one of
// "sSbBrRuU" (lower case: hexadecimal data; s/S/b/B dithered, r/R/u/U RGB);
// smoothing >= 1 turns smoothing on with that factor; width_req/height_req
// in inches (0 = derive from the other); units and extra are carried only;
// monochrome non-zero renders in grey; resolution non-zero overrides the
// driver's 300 dots per inch. Returns 0, or one of the codes above after
// writing its message. On return the plot file stands after the last byte
// read; all memory of the image has been released.
int plshade(char type, int smoothing, double width_req, double height_req, int units,
            int monochrome, double extra, int resolution);

// ---------------------------------------------------------------------------
// The caller's arguments, zeroed and filled by xpsLoad_user_args.
struct PLSH_user_args {
  char type = 0;             // type letter (driver selection, hex or binary); 0 at start
  int smoothing = 0;         // >= 1: smoothing on with this factor; 0 at start
  double width_req = 0.0;    // requested width in inches, becomes h_size; 0.0 at start
  double height_req = 0.0;   // requested height in inches, becomes v_size; 0.0 at start
  int units = 0;             // units code, carried only; 0 at start
  int monochrome = 0;        // non-zero: render in grey; 0 at start
  double extra = 0.0;        // extra value, carried only; 0.0 at start
  double resolution = 0.0;   // non-zero overrides pl_res; 0.0 at start
};

struct PLSH_state;
using PLSH_stage_fn = int (*)(PLSH_state&);         // setup, start, pass, end, dither constructor
using PLSH_row_fn = int (*)(PLSH_state&, int y);    // row function, called per source row
using PLSH_writer_fn = int (*)(PLSH_state&);        // row writer, called per device row

// One dither channel (red, green, blue or grey): tone values and its tiled
// threshold rows.
struct PLSH_dither_channel {
  double brightness = 0.0;  // channel brightness (d?_brt); 0.0 at start
  double contrast = 0.0;    // channel contrast (d?_con); 0.0 at start
  int order = 0;            // dither order n; 0 at start
  int size = 0;             // s = 2^n, the matrix is s x s; 0 at start
  int half = 0;             // s / 2; 0 at start
  int row_count = 0;        // 2s: threshold rows repeat every 2s device rows; 0 at start
  int row_length = 0;       // 4s + dots per row for tiling, in ints; 0 at start
  int** rows = nullptr;     // 2s references into the storage blocks; null at start
};

// Common tone curve values of the dithers.
struct PLSH_tone {
  double brightness = 0.0;  // b = dd_brt; 0.0 at start
  double contrast = 0.0;    // c = dd_con; 0.0 at start
  double full_scale = 0.0;  // 1.0 or 255.0; 0.0 at start
};

// The PostScript encoder context: program values and the run coder's state.
struct PLSH_ps_context {
  double image_height = 0.0;               // IMH in inches; 0.0 at start
  double image_width = 0.0;                // IMW in inches; 0.0 at start
  const std::uint8_t* src[3] = {};         // cell sources: pl_c/pl_m/pl_y or the r/g/b row; null at start
  const std::uint8_t* src_grey = nullptr;  // grey cell source (pl_b), none for RGB; null at start
  int n = 0;                               // encoder size; 0 at start
  std::uint8_t* out = nullptr;             // output buffer, out_size bytes; null at start
  int out_size = 0;                        // (4n + 4) + 16; 0 at start
  int out_len = 0;                         // bytes held in out; 0 at start
  char* hex = nullptr;                     // hexadecimal text buffer, hex_size bytes; null at start
  int hex_size = 0;                        // room for the largest piece as text; 0 at start
  std::uint8_t* piece = nullptr;           // escape block being built, piece_size bytes; null at start
  int piece_size = 0;                      // 4 + 256 entries of up to 4 bytes; 0 at start
  int* items = nullptr;                    // pending items, item_room entries; null at start
  int item_room = 0;                       // n + 2; 0 at start
  int cells_per_row = 0;                   // cells taken from each row; 0 at start
  int item_limit = 0;                      // n - 1: this item index forces a flush; 0 at start
  int flush_size = 0;                      // 4n + 4 bytes; 0 at start
  int rgb = 0;                             // non-zero for the RGB variant; 0 at start
  int clrs = 0;                            // bytes per palette entry (CLRS): 4, 1 or 3; 0 at start
  int column = 0;                          // output column on the current program line; 0 at start
  int palette[256] = {};                   // 0xRRGGBB or 0xCCMMYY values; all 0 at start
  int cnmx = 0;                            // CNMX, cells per row written in the program; 0 at start
  int pxh = 0;                             // PXH, rows written in the program; 0 at start
  int longest = 0;                         // longest literal stretch since the last flush; 0 at start
  int current = 0;                         // current literal stretch; 0 at start
  int last_item = -1;                      // index of the last pending item, -1 none; -1 at start
  int palette_count = 0;                   // palette entries in use; 0 at start
  // Where each palette entry in use is found: open addressing over its
  // colour, sixteen slots per entry so that a search seldom goes past its
  // first slot (a step past it is a branch no processor foretells), small
  // enough to stay in the nearest cache. A slot holds the generation it was
  // filled in (bits 24 up) and the colour (bits 0 to 23); it counts only
  // when it carries the current generation.
  static constexpr int kPaletteSlots = 4096;
  std::uint32_t slot[kPaletteSlots] = {};
  std::uint8_t slot_index[kPaletteSlots] = {};  // the palette index of the slot's entry
  unsigned palette_gen = 1;                // current generation, 1..255; a palette restart moves it on
  int palette_sent = 0;                    // palette entries already sent; 0 at start
  int dm = 128;                            // current literal/run boundary DM; 128 at start
  int rows_sent = 0;                       // device rows handed to the data (dithered); 0 at start
};

// The per-image state (PLSH_shaded().image), zeroed for every image.
struct PLSH_state {
  PLSH_user_args args;                  // the caller's arguments in use
  PLSH_stage_fn setup = nullptr;        // driver setup, registered by letter; null at start
  PLSH_stage_fn start = nullptr;        // writes the program; null at start
  PLSH_stage_fn pass = nullptr;         // loop over the source rows; null at start
  PLSH_stage_fn end = nullptr;          // flushes pending image data; null at start
  PLSH_row_fn row_fn = nullptr;         // called once per source row; null at start
  PLSH_writer_fn row_writer = nullptr;  // called once per device row by the dithering; null at start
  PLSH_stage_fn construct = nullptr;    // dither constructor; null at start
  int monochrome = 0;                   // render in grey; 0 at start
  int smoothing = 0;                    // smoothing on; 0 at start
  double smooth_factor = 0.0;           // smoothing factor f; 0.0 at start
  double full_scale = 0.0;              // 255.0 with smoothing or monochrome, else 1.0; 0.0 at start
  int ifull_scale = 0;                  // trunc(full scale x 255); 0 at start
  int machine_lsb_first = 0;            // this machine stores the low byte first; 0 at start
  int swap = 0;                         // the image's byte order differs from the machine's; 0 at start
  int compact = 0;                      // rows are compact runs; 0 at start
  int width = 0;                        // image width in pixels (header); 0 at start
  int height = 0;                       // image height in rows (header); 0 at start
  double size_h = 0.0;                  // image width on the device, inches; 0.0 at start
  double size_v = 0.0;                  // image height on the device, inches; 0.0 at start
  int tile_dots = 0;                    // device dots per row for dither tiling; 0 at start
  std::uint8_t* triple[2][3] = {};      // two row-buffer triples (r, g, b), width + 2 bytes; null at start
  std::uint8_t** prev = nullptr;        // the previous-row triple (smoothing); null at start
  std::uint8_t** cur = nullptr;         // the current-row triple; null at start
  int out_row = 0;                      // next device row to produce; 0 at start
  double lum[3] = {};                   // luminance weights red, green, blue; 0.0 at start
  double grey_w[3] = {};                // grey weights used by the dithering; 0.0 at start
  int dither_order = 0;                 // dither order; 0 at start
  PLSH_dither_channel chan[4];          // red, green, blue, grey dither channels
  PLSH_tone tone;                       // common tone values
  PLSH_ps_context ps;                   // the PostScript encoder context
  int stream_error = 0;                 // PLSH_ERR_TRUNCATED once the image stream ended early; 0 at start
};

inline constexpr int PLSH_RED = 0, PLSH_GREEN = 1, PLSH_BLUE = 2, PLSH_GREY = 3;


// Global values of the image (PLSH_values()), set afresh for every image.
struct Shplcm {
  int pl_res = 0;                 // device resolution, dots per inch; 0 at start
  char cmp_mod = 0;               // '1': data as hexadecimal text, 0: binary; 0 at start
  double h_size = 0.0;            // requested width in inches (0 = derive); 0.0 at start
  double v_size = 0.0;            // requested height in inches (0 = derive); 0.0 at start
  double h_scale = 0.0;           // device dots per image pixel, horizontally; 0.0 at start
  double v_scale = 0.0;           // device dots per image pixel, vertically; 0.0 at start
  int width = 0;                  // image width in pixels; 0 at start
  int height = 0;                 // image height in pixels; 0 at start
  int b_lmt = 0;                  // device rows of the image; 0 at start
  int r_lmt = 0;                  // index of the last byte of a plane row; 0 at start
  std::uint8_t* pl_c = nullptr;   // cyan plane row, 1 bit per dot, MSB first; null at start
  std::uint8_t* pl_m = nullptr;   // magenta plane row; null at start
  std::uint8_t* pl_y = nullptr;   // yellow plane row; null at start
  std::uint8_t* pl_b = nullptr;   // black plane row; null at start
  int plane_bytes = 0;            // bytes of each plane buffer; 0 at start
  std::uint8_t plraw = 0;         // value a plane byte starts with; 0 at start
  int imcol = 0;                  // source column of the resampling loop; 0 at start
  int pxcol = 0;                  // device dot of the resampling loop; 0 at start
  int smleft = 0;                 // first dot of the current column band; 0 at start
  int smcol = 0;                  // dot within the current column band; 0 at start
  int* sm_ul = nullptr;           // smoothing weights upper-left, sm_rows x sm_cols; null at start
  int* sm_ur = nullptr;           // upper-right; null at start
  int* sm_ll = nullptr;           // lower-left; null at start
  int* sm_lr = nullptr;           // lower-right; null at start
  int sm_rows = 0;                // rows of each smoothing table; 0 at start
  int sm_cols = 0;                // ints per row of each smoothing table; 0 at start
  double dr_brt = 0.0, dr_con = 0.0;  // red dither brightness and contrast; 0.0 at start
  double dg_brt = 0.0, dg_con = 0.0;  // green; 0.0 at start
  double db_brt = 0.0, db_con = 0.0;  // blue; 0.0 at start
  double dd_brt = 0.0, dd_con = 0.0;  // grey (and the common tone); 0.0 at start
  int cmp_count = 0;              // count byte held by the compact run reader; 0 at start
  int stream_end = 0;             // the plot file ran out inside the image; 0 at start
};


// ---------------------------------------------------------------------------
// Frame.
PLSH_user_args& xpsLoad_user_args(PLSH_user_args& rec, char type, int smoothing, double width_req,
                                  double height_req, int units, int monochrome, double extra,
                                  int resolution);
int xiPLShade(const PLSH_user_args& args);
int PLSH__register_setup_function(PLSH_state& st);
int xiDS_init(PLSH_state& st);
int xiDS_set_scale(PLSH_state& st);
int xiDS_convert_image(PLSH_state& st);
int xiDS_plot_pass(PLSH_state& st);
int xiDS_read_image_row(PLSH_state& st, int y);
// Reads size x count bytes into buf (one reader call per byte); returns the
// number read, fewer when the plot file ends (stream_end is then set).
int xnstr_rd(void* buf, int size, int count);
void xvsquandr(int size, int count);
void xvDS_start_cmp_rd();
// Zero-filled block of count x size bytes, recorded for xvplsfreeall; null
// when memory runs out (or the size does not fit).
void* xpvplscalloc(std::size_t count, std::size_t size);
void xvplsfreeall();
int xiErxit(int code);
void xverxmit(const char* text);
// The message text of a result code, as xiErxit writes it (without the line feeds).
const char* PLSH_error_text(int code);

// Bytes of image memory held now and the most held at once since the last
// PLSH_reset_peak (all image memory goes through xpvplscalloc).
std::size_t PLSH_memory_in_use();
std::size_t PLSH_memory_peak();
void PLSH_reset_peak();

// ---------------------------------------------------------------------------
// Dithering.
int xiDS_construct_dithers(PLSH_state& st);
// Builds one channel's tiled threshold rows (order from st.dither_order).
int PLSH__construct_channel(PLSH_state& st, int channel);
// Threshold of Bayer index a for matrix size s, as stored.
int PLSH__threshold(int a, int s, const PLSH_tone& tone, double brightness, double contrast,
                    double full_scale, double grey_raise);
// Bayer index of cell (x, y) for order n.
int PLSH__bayer_index(int x, int y, int order);
// Fills the four smoothing tables (sm_*) for the current scales.
int PLSH__build_smoothing(PLSH_state& st);
int PLSH__dither_rows(PLSH_state& st, int y);

// ---------------------------------------------------------------------------
// PostScript image output.
int PLSH__setup_ps_dithered(PLSH_state& st);
int PLSH__setup_ps_rgb(PLSH_state& st);
int PLSH__ps_defaults(PLSH_state& st);
int PLSH__start_ps_dithered(PLSH_state& st);
int PLSH__start_ps_rgb(PLSH_state& st);
int PLSH__write_ps_prolog(PLSH_state& st);
// Writes the fragments (ending at a null or empty one) with line breaking.
void PLSH__put_ps_strings(PLSH_ps_context& ctx, const char* const* fragments);
int PLSH__collect_ps_row(PLSH_state& st);
int PLSH__ps_rgb_row(PLSH_state& st, int y);
int PLSH__flush_ps_image(PLSH_state& st);
int PLSH__put_ps_bytes(char* hexbuf, const std::uint8_t* bytes, int length);
int PLSH__hex_encode(const std::uint8_t* bytes, int length, char* text, const char* separator,
                     int bytes_per_line);
int PLSH__end_ps(PLSH_state& st);
