// The HP-GL interpreter's main loop, the PJL/PCL envelope, the command table
// and the configuration, pen, line type and vector commands.
#include "plot/hpgl/hpgl_interp.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace hpgl {

namespace {

// NP clamps the pen count to this, so it also bounds the sizes of colours_ and widths_.
constexpr int kMaxPens = 256;
// The sides of a letter page in plotter units: the sheet of a PCL job.
constexpr double kLetterLong = 11176, kLetterShort = 8636;
constexpr double kDefaultWidthMm = 0.35;

// The name must be exactly two upper case letters, because lookup() turns them into a table index
// without a check. The order of the entries does not matter; if a mnemonic came twice, the later
// entry would win.
struct CommandDef {
  const char* name;
  Interp::Handler handler;
};

// Every mnemonic the reader knows. Commands that change nothing a page shows
// (device output, speed, buffering) are read and ignored without a warning.
constexpr CommandDef kCommands[] = {
    {"AA", &Interp::cmd_AA}, {"AC", &Interp::cmd_AC}, {"AD", &Interp::cmd_ignore},
    {"AR", &Interp::cmd_AR}, {"AS", &Interp::cmd_ignore}, {"AT", &Interp::cmd_AT},
    {"BL", &Interp::cmd_WD}, {"BP", &Interp::cmd_BP}, {"BR", &Interp::cmd_BR},
    {"BZ", &Interp::cmd_BZ}, {"CA", &Interp::cmd_ignore}, {"CC", &Interp::cmd_ignore},
    {"CF", &Interp::cmd_ignore}, {"CI", &Interp::cmd_CI}, {"CM", &Interp::cmd_ignore},
    {"CO", &Interp::cmd_CO}, {"CP", &Interp::cmd_CP}, {"CR", &Interp::cmd_CR},
    {"CS", &Interp::cmd_ignore}, {"CT", &Interp::cmd_CT}, {"CV", &Interp::cmd_ignore},
    {"DF", &Interp::cmd_DF}, {"DI", &Interp::cmd_DI}, {"DL", &Interp::cmd_ignore},
    {"DR", &Interp::cmd_DR}, {"DS", &Interp::cmd_ignore}, {"DT", &Interp::cmd_DT},
    {"DV", &Interp::cmd_ignore}, {"EA", &Interp::cmd_EA}, {"EC", &Interp::cmd_ignore},
    {"EP", &Interp::cmd_EP}, {"ER", &Interp::cmd_ER}, {"ES", &Interp::cmd_ES},
    {"EW", &Interp::cmd_EW}, {"FI", &Interp::cmd_ignore}, {"FN", &Interp::cmd_ignore},
    {"FP", &Interp::cmd_FP}, {"FR", &Interp::cmd_PG}, {"FS", &Interp::cmd_ignore},
    {"FT", &Interp::cmd_FT}, {"IM", &Interp::cmd_ignore}, {"IN", &Interp::cmd_IN},
    {"IP", &Interp::cmd_IP}, {"IR", &Interp::cmd_IR}, {"IV", &Interp::cmd_ignore},
    {"IW", &Interp::cmd_IW}, {"LA", &Interp::cmd_LA}, {"LB", &Interp::cmd_LB},
    {"LM", &Interp::cmd_ignore}, {"LO", &Interp::cmd_LO}, {"LT", &Interp::cmd_LT},
    {"MC", &Interp::cmd_MC}, {"MG", &Interp::cmd_ignore}, {"NP", &Interp::cmd_NP},
    {"NR", &Interp::cmd_ignore}, {"OA", &Interp::cmd_ignore}, {"OC", &Interp::cmd_ignore},
    {"OD", &Interp::cmd_ignore}, {"OE", &Interp::cmd_ignore}, {"OF", &Interp::cmd_ignore},
    {"OH", &Interp::cmd_ignore}, {"OI", &Interp::cmd_ignore}, {"OL", &Interp::cmd_ignore},
    {"OO", &Interp::cmd_ignore}, {"OP", &Interp::cmd_ignore}, {"OS", &Interp::cmd_ignore},
    {"OT", &Interp::cmd_ignore}, {"OW", &Interp::cmd_ignore}, {"PA", &Interp::cmd_PA},
    {"PB", &Interp::cmd_ignore}, {"PC", &Interp::cmd_PC}, {"PD", &Interp::cmd_PD},
    {"PE", &Interp::cmd_PE}, {"PG", &Interp::cmd_PG}, {"PM", &Interp::cmd_PM},
    {"PP", &Interp::cmd_ignore}, {"PR", &Interp::cmd_PR}, {"PS", &Interp::cmd_PS},
    {"PT", &Interp::cmd_ignore}, {"PU", &Interp::cmd_PU}, {"PW", &Interp::cmd_PW},
    {"QL", &Interp::cmd_ignore}, {"RA", &Interp::cmd_RA}, {"RF", &Interp::cmd_ignore},
    {"RO", &Interp::cmd_RO}, {"RP", &Interp::cmd_ignore}, {"RR", &Interp::cmd_RR},
    {"RT", &Interp::cmd_RT}, {"SA", &Interp::cmd_no_params}, {"SB", &Interp::cmd_ignore},
    {"SC", &Interp::cmd_SC}, {"SD", &Interp::cmd_SD}, {"SI", &Interp::cmd_SI},
    {"SL", &Interp::cmd_SL}, {"SM", &Interp::cmd_SM}, {"SP", &Interp::cmd_SP},
    {"SR", &Interp::cmd_SR}, {"SS", &Interp::cmd_no_params}, {"ST", &Interp::cmd_ignore},
    {"SV", &Interp::cmd_ignore}, {"TD", &Interp::cmd_ignore}, {"TL", &Interp::cmd_ignore},
    {"TR", &Interp::cmd_TR}, {"UC", &Interp::cmd_ignore}, {"UL", &Interp::cmd_UL},
    {"VS", &Interp::cmd_ignore}, {"WD", &Interp::cmd_WD}, {"WG", &Interp::cmd_WG},
    {"WU", &Interp::cmd_WU}, {"XT", &Interp::cmd_no_params}, {"YT", &Interp::cmd_no_params},
};

// The handler of a mnemonic (upper case letters), or nullptr.
Interp::Handler lookup(int a, int b) {
  // Built once, on the first call: one slot for every pair of letters, so "AA" is slot 0 and "PD"
  // is 15 * 26 + 3 = 393. Slots that no command fills stay nullptr, which hpgl_command() reports
  // as unknown. Both arguments must already be upper case letters, or the index leaves the table.
  static const auto table = [] {
    std::array<Interp::Handler, 26 * 26> t{};
    for (const CommandDef& c : kCommands) t[static_cast<std::size_t>((c.name[0] - 'A') * 26 + (c.name[1] - 'A'))] = c.handler;
    return t;
  }();
  return table[static_cast<std::size_t>((a - 'A') * 26 + (b - 'A'))];
}

// Anything but a lower case letter comes back unchanged, kEof included, so the range test in
// hpgl_command() also rejects the end of input.
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Entry 0 is the white of pen 0; default_colour() repeats entries 1 to 7 for the higher pens.
const Rgb kDefaultColours[8] = {{255, 255, 255}, {0, 0, 0},   {255, 0, 0},   {0, 255, 0},
                                {255, 255, 0},   {0, 0, 255}, {255, 0, 255}, {0, 255, 255}};

}  // namespace

// The sink, like the other arguments, is held by reference and must outlive the interpreter.
// init_all() already sends state to draw_ and out_, so it can only run once the members are
// constructed.
Interp::Interp(Input& in, PlotOut& out, const WarningSink& warn, ConvertStats& stats)
    : in_(in), params_(in), out_(out), draw_(out), warn_(warn), stats_(stats) {
  init_all();
}

void Interp::warn(std::string_view what, std::uint64_t at) {
  // Counted even when there is no sink, so the statistics hold the full number. The sink gets the
  // first kMaxWarnings texts, then one closing notice, then nothing more.
  ++stats_.warnings;
  if (!warn_) return;
  if (stats_.warnings <= kMaxWarnings) {
    std::string text = "HP-GL: ";
    text += what;
    text += " at byte ";
    text += std::to_string(at);
    warn_(text);
  } else if (stats_.warnings == kMaxWarnings + 1) {
    warn_("HP-GL: further warnings not shown");
  }
}

void Interp::run() {
  // A file that starts with a PJL line or a PCL command is in PCL mode until
  // it enters HP-GL/2; any other file (also one that opens with the device
  // control of a serial plotter) is HP-GL from its first byte.
  hpgl_mode_ = in_.peek() != '@';
  for (;;) {
    const int c = in_.peek();
    if (c == kEof) break;
    // Tested before the mode, because escapes are what switch between PCL and HP-GL and so must be
    // seen in both.
    if (c == kEsc) {
      escape();
      continue;
    }
    if (!hpgl_mode_) {
      pcl_byte();
      continue;
    }
    const std::uint64_t at = in_.offset();
    if (is_letter(c)) {
      hpgl_command(at);
    } else if (is_separator(c) || c == ';') {
      in_.get();
    } else {
      // Stray bytes between commands: one warning for the whole run.
      while (in_.peek() != kEof && in_.peek() != kEsc && !is_letter(in_.peek()) && in_.peek() != ';') in_.get();
      // The run goes on through blanks, commas and digits up to a letter, ';', escape or the end,
      // so "12,34;" gives one warning, at the offset of the '1'.
      warn("unexpected characters skipped", at);
    }
  }
  if (polygon_mode_) polygon_mode_ = false;
}

void Interp::escape() {
  const Escape e = read_escape(in_);
  switch (e) {
    case Escape::enter_hpgl: hpgl_mode_ = true; break;
    case Escape::enter_pcl: hpgl_mode_ = false; break;
    case Escape::reset:
    case Escape::job_end:
      // The page is ended before any state changes, so what was drawn so far is closed off under
      // the old settings.
      out_.page_end();
      // A new PCL job or reset: no page orientation, the plotter's sheet.
      sheet_w_ = kLetterLong;
      // Both sheet sides must be set before init_all(), which derives the rotation and P1/P2 from
      // them.
      sheet_h_ = kLetterShort;
      draw_.set_landscape(false, 0);
      init_all();
      // Bytes after a reset are PCL again until an escape or a PJL line enters HP-GL.
      hpgl_mode_ = false;
      seen_command_ = false;
      break;
    case Escape::portrait:
    case Escape::landscape: {
      // The PCL page sets the picture frame: the letter page in its
      // orientation, a landscape one turned onto the paper.
      const bool landscape = e == Escape::landscape;
      sheet_w_ = landscape ? kLetterLong : kLetterShort;
      sheet_h_ = landscape ? kLetterShort : kLetterLong;
      // The new sheet size goes to draw_ first, then P1/P2 move to its corners, then the scale
      // follows from P1/P2. Each step reads the result of the one before.
      draw_.set_landscape(landscape, sheet_h_);
      draw_.set_rotation(rotation_, sheet_w_, sheet_h_);
      default_p1p2();
      update_scale();
      // Before the first HP-GL command, a PCL sequence means the file is still in its envelope, so
      // the following bytes are not plot data. Once commands have been seen, such a sequence
      // leaves the mode alone.
      if (!seen_command_) hpgl_mode_ = false;
      break;
    }
    case Escape::pcl:
      if (!seen_command_) hpgl_mode_ = false;
      break;
    case Escape::skipped: break;
  }
}

void Interp::pcl_byte() {
  const int c = in_.get();
  // A form feed ends the page. Apart from that and '@' lines, bytes in PCL mode are dropped one at
  // a time.
  if (c == 0x0C) {
    out_.page_end();
  } else if (c == '@') {
    // A PJL line; ENTER LANGUAGE = HPGL2 switches to HP-GL.
    std::string line = read_line(in_);
    // Folded to upper case so that "@pjl enter language = hpgl2" matches too. The three words are
    // looked for separately, so the spacing between them does not matter.
    for (char& ch : line) ch = static_cast<char>(upper(static_cast<unsigned char>(ch)));
    if (line.find("ENTER") != std::string::npos && line.find("LANGUAGE") != std::string::npos &&
        line.find("HPGL") != std::string::npos)
      hpgl_mode_ = true;
  }
}

void Interp::hpgl_command(std::uint64_t at) {
  const int a = upper(in_.get());
  // Only peeked at: if it is not a letter it may be the ';' or escape that ends the broken
  // command, and finish() has to find it.
  const int b = upper(in_.peek());
  if (!(b >= 'A' && b <= 'Z')) {
    std::string what = "incomplete command \"";
    what += static_cast<char>(a);
    what += "\" skipped";
    warn(what, at);
    (void)params_.finish();
    return;
  }
  in_.get();
  const std::string name{static_cast<char>(a), static_cast<char>(b)};
  const Handler h = lookup(a, b);
  // Set for unknown mnemonics as well; from here on, PCL sequences in the data no longer switch
  // HP-GL mode off.
  seen_command_ = true;
  if (h == nullptr) {
    warn("unknown command \"" + name + "\" skipped", at);
    (void)params_.finish();
    return;
  }
  params_.reset();
  // Cleared before the handler runs, since handlers set it to report parameters they reject;
  // finish_command() reads it afterwards.
  command_bad_ = false;
  (this->*h)();
  finish_command(name, at);
}

void Interp::finish_command(std::string_view name, std::uint64_t at) {
  // finish() comes first in the condition because it must run for every command: it takes the ';'
  // or skips the unread rest. However many things were wrong, the command gives one warning.
  if (!params_.finish() || command_bad_) {
    std::string what = "malformed parameters of \"";
    what += name;
    what += "\" skipped";
    warn(what, at);
  }
}

// ---- state ----

void Interp::default_p1p2() {
  // At 90 or 270 degrees the sides change places: an 11176 x 8636 sheet gets P2 = (8636, 11176).
  const bool turned = rotation_ == 90 || rotation_ == 270;
  p1_ = {0, 0};
  p2_ = {turned ? sheet_h_ : sheet_w_, turned ? sheet_w_ : sheet_h_};
}

// The order matters. P1/P2, the position, the pen and the pen tables must be ready before
// set_defaults(), which copies pos_ and derives the line pattern and the pen look from the others.
// The page is not ended here.
void Interp::init_all() {
  rotation_ = 0;
  draw_.set_rotation(0, sheet_w_, sheet_h_);
  default_p1p2();
  pos_ = {0, 0};
  pen_down_ = false;
  relative_ = false;
  pen_ = 1;
  pen_count_ = 8;
  colours_.assign(static_cast<std::size_t>(pen_count_), Rgb{});
  for (int i = 0; i < pen_count_; ++i) colours_[static_cast<std::size_t>(i)] = default_colour(i);
  width_relative_ = false;
  widths_.assign(static_cast<std::size_t>(pen_count_), kDefaultWidthMm);
  colour_range_ = {0, 255, 0, 255, 0, 255};
  for (auto& d : user_dash_) d = Dash{};
  set_defaults();
}

// Resets less than init_all(): P1/P2, rotation, position, selected pen, colours and widths all
// stay. The two updates at the end must follow the assignments they read.
void Interp::set_defaults() {
  scaled_ = false;
  update_scale();
  window_ = false;
  draw_.clear_clip();
  lt_solid_ = true;
  lt_saved_solid_ = true;
  lt_type_ = 0;
  lt_length_ = 4;
  lt_mode_ = 0;
  ft_type_ = 1;
  ft_spacing_ = 0;
  ft_angle_ = 0;
  shading_ = 100;
  anchor_ = {0, 0};
  chord_distance_ = false;
  polygon_mode_ = false;
  poly_.clear();
  terminator_ = 3;
  print_terminator_ = false;
  size_mode_ = 0;
  font_height_ = 11.5;
  font_pitch_ = 9;
  font_proportional_ = false;
  dir_x_ = 1;
  dir_y_ = 0;
  dir_relative_ = false;
  slant_ = 0;
  label_origin_ = 1;
  extra_char_ = 0;
  extra_line_ = 0;
  symbol_ = 0;
  transparent_ = true;
  cr_point_ = pos_;
  update_line_type();
  update_look();
}

Rgb Interp::default_colour(int pen) const {
  if (pen <= 0) return kDefaultColours[0];
  // Pens above 7 repeat the seven colours without white: pen 7 takes entry 7, pen 8 entry 1 again.
  return kDefaultColours[1 + (pen - 1) % 7];
}

// The result is below pen_count_, which is also the size of colours_ and widths_, so it can index
// both. Numbers too high wrap over the pens from 1 up and do not reach pen 0: with 8 pens, pen 8
// becomes 1 and pen 10 becomes 3.
int Interp::pen_index(int pen) const {
  if (pen < 0) return 0;
  if (pen < pen_count_) return pen;
  return pen_count_ > 1 ? 1 + (pen - 1) % (pen_count_ - 1) : 0;
}

double Interp::diagonal() const { return std::hypot(p2_.x - p1_.x, p2_.y - p1_.y); }

void Interp::update_look() {
  const int i = pen_index(pen_);
  const Rgb colour = colours_[static_cast<std::size_t>(i)];
  double width = widths_[static_cast<std::size_t>(i)];
  // A relative width is a percentage of the distance from P1 to P2. On the default sheet that
  // distance is about 14124 units, so 0.1 percent is about 14.1 units, which are then converted to
  // millimetres.
  if (width_relative_) width = width / 100.0 * diagonal() / kPluPerMm;
  look_ = PenLook{colour, std::max(0.0, width)};
  const bool white = colour == Rgb{255, 255, 255};
  // With transparency on, a white pen leaves no mark; after TR0 it is drawn like any other colour.
  draw_.set_visible(!(white && transparent_));
  out_.set_look(look_);
}

void Interp::update_scale() {
  // Without scaling, user units are plotter units. These values stay in place when the function
  // returns early.
  kx_ = ky_ = 1;
  ox_ = oy_ = 0;
  if (!scaled_) return;
  const double w = p2_.x - p1_.x, h = p2_.y - p1_.y;
  // Point factor: sc_[1] and sc_[3] are plotter units per user unit, not range ends. The origin is
  // chosen so that the user point (sc_[0], sc_[2]) falls on P1.
  if (sc_type_ == 2) {
    kx_ = sc_[1];
    ky_ = sc_[3];
    ox_ = p1_.x - sc_[0] * kx_;
    oy_ = p1_.y - sc_[2] * ky_;
    return;
  }
  const double ux = sc_[1] - sc_[0], uy = sc_[3] - sc_[2];
  // cmd_SC() refuses ranges of zero length, so neither divisor is zero. With P1 at (0, 0), P2 at
  // (11176, 8636) and SC0,100,0,100, kx_ is 111.76 and ky_ is 86.36.
  kx_ = w / ux;
  ky_ = h / uy;
  ox_ = p1_.x - sc_[0] * kx_;
  oy_ = p1_.y - sc_[2] * ky_;
  if (sc_type_ == 1) {
    // Isotropic: the smaller factor both ways, the rest of the space split
    // by the left and bottom percentages.
    const double k = std::min(std::fabs(kx_), std::fabs(ky_));
    // The signs are kept so that mirrored axes stay mirrored. In the example above k is 86.36, the
    // x range takes 8636 of 11176 units, and 2540 are spare.
    const double sx = kx_ < 0 ? -k : k, sy = ky_ < 0 ? -k : k;
    const double spare_x = std::fabs(w) - std::fabs(ux * k), spare_y = std::fabs(h) - std::fabs(uy * k);
    kx_ = sx;
    ky_ = sy;
    // The min() terms find the lower edge of the scaled range, also for a mirrored axis, and put
    // it after the left share of the spare space. With 50 percent the example gives ox_ = 1270, so
    // user x runs from 1270 to 9906.
    ox_ = std::min(p1_.x, p2_.x) + spare_x * sc_left_ / 100.0 - std::min(sc_[0] * kx_, sc_[1] * kx_);
    oy_ = std::min(p1_.y, p2_.y) + spare_y * sc_bottom_ / 100.0 - std::min(sc_[2] * ky_, sc_[3] * ky_);
  }
}

Point Interp::user_to_plu(double x, double y) const { return {ox_ + x * kx_, oy_ + y * ky_}; }
// A distance takes the factors but not the origin; relative moves add it to pos_.
Point Interp::user_delta(double dx, double dy) const { return {dx * kx_, dy * ky_}; }

void Interp::update_line_type() {
  if (lt_solid_) {
    draw_.set_solid();
    return;
  }
  if (lt_type_ == 0) {
    draw_.set_dots();
    return;
  }
  // Types n and -n share one pattern; the sign only reaches draw_ as a flag. cmd_LT() holds types
  // to -8..8, which keeps n inside the nine entries of user_dash_. A UL pattern with at least one
  // part replaces the predefined one.
  const int n = std::abs(lt_type_);
  const Dash dash = user_dash_[static_cast<std::size_t>(n)].count > 0 ? user_dash_[static_cast<std::size_t>(n)]
                                                                       : predefined_dash(n);
  // In percent mode the length is fixed here from the current P1/P2: 4 percent on the default
  // sheet is about 565 units. RO, IP and IR therefore call this again after moving the points.
  const double length = lt_mode_ == 1 ? lt_length_ * kPluPerMm : lt_length_ / 100.0 * diagonal();
  draw_.set_pattern(dash, length, lt_type_ < 0);
}

// ---- configuration and status ----

void Interp::cmd_IN() {
  // The optional number is read only so that finish_command() does not find it left over and
  // report the command.
  double v = 0;
  (void)params_.number(v);
  init_all();
}

void Interp::cmd_DF() { set_defaults(); }

void Interp::cmd_BP() {
  // Begin plot: its name and options do not change the drawing; a new plot
  // starts on a new page.
  for (;;) {
    // Parameters come in pairs, a kind and then a string or a number. Each pass takes at least the
    // kind, so the loop ends with the parameters. Reading strings as strings keeps their letters
    // from being run as commands.
    double kind = 0;
    std::string text;
    if (!params_.number(kind)) break;
    if (!params_.quoted(text)) {
      double v = 0;
      (void)params_.number(v);
    }
  }
  out_.page_end();
}

void Interp::cmd_PG() {
  double v = 0;
  (void)params_.number(v);
  out_.page_end();
}

void Interp::cmd_PS() {
  double length = 0, width = 0;
  // A missing or non-positive length leaves both sides as they were, and a missing width keeps the
  // old sheet_h_. P1/P2 return to the sheet corners in every case.
  if (params_.number(length) && length > 0) {
    sheet_w_ = std::min(length, 1e7);
    if (params_.number(width) && width > 0) sheet_h_ = std::min(width, 1e7);
  }
  draw_.set_rotation(rotation_, sheet_w_, sheet_h_);
  default_p1p2();
  update_scale();
}

void Interp::cmd_RO() {
  double angle = 0;
  (void)params_.number(angle);
  // Rounded to the nearest degree first, so 89.6 counts as 90. The angle is absolute: a second
  // RO90 changes nothing, and RO without a number turns back to 0.
  const int a = static_cast<int>(std::lround(angle));
  if (a != 0 && a != 90 && a != 180 && a != 270) {
    command_bad_ = true;
    return;
  }
  rotation_ = a;
  draw_.set_rotation(rotation_, sheet_w_, sheet_h_);
  default_p1p2();
  update_scale();
  update_line_type();
}

void Interp::cmd_IP() {
  std::array<double, 4> v{};
  int n = 0;
  while (n < 4 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
  if (n == 0) {
    default_p1p2();
  } else if (n == 2) {
    // With P1 alone given, P2 moves along and the frame keeps its size: from the default frame,
    // IP1000,1000 puts P2 at (12176, 9636). One or three numbers are rejected with both points
    // unchanged.
    const Point d{p2_.x - p1_.x, p2_.y - p1_.y};
    p1_ = {v[0], v[1]};
    p2_ = {v[0] + d.x, v[1] + d.y};
  } else if (n == 4) {
    p1_ = {v[0], v[1]};
    p2_ = {v[2], v[3]};
  } else {
    command_bad_ = true;
    return;
  }
  update_scale();
  update_line_type();
}

void Interp::cmd_IR() {
  std::array<double, 4> v{};
  int n = 0;
  while (n < 4 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
  const bool turned = rotation_ == 90 || rotation_ == 270;
  // Percentages refer to the sheet as the rotation turns it. Unrotated on 11176 x 8636,
  // IR25,25,75,75 gives P1 = (2794, 2159) and P2 = (8382, 6477).
  const double fw = turned ? sheet_h_ : sheet_w_, fh = turned ? sheet_w_ : sheet_h_;
  if (n == 0) {
    default_p1p2();
  } else if (n == 2) {
    const Point d{p2_.x - p1_.x, p2_.y - p1_.y};
    p1_ = {v[0] / 100 * fw, v[1] / 100 * fh};
    p2_ = {p1_.x + d.x, p1_.y + d.y};
  } else if (n == 4) {
    p1_ = {v[0] / 100 * fw, v[1] / 100 * fh};
    p2_ = {v[2] / 100 * fw, v[3] / 100 * fh};
  } else {
    command_bad_ = true;
    return;
  }
  update_scale();
  update_line_type();
}

void Interp::cmd_SC() {
  std::array<double, 7> v{};
  int n = 0;
  while (n < 7 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
  if (n == 0) {
    scaled_ = false;
    update_scale();
    return;
  }
  if (n < 4) {
    command_bad_ = true;
    return;
  }
  const int type = n >= 5 ? static_cast<int>(v[4]) : 0;
  const bool point_factor = type == 2;
  // A range of zero length would make update_scale() divide by zero, and a zero factor would
  // collapse an axis. The check comes before any member is written, so a rejected SC leaves the
  // old scale in force.
  if ((!point_factor && (v[0] == v[1] || v[2] == v[3])) || (point_factor && (v[1] == 0 || v[3] == 0)) ||
      type < 0 || type > 2) {
    command_bad_ = true;
    return;
  }
  sc_ = {v[0], v[1], v[2], v[3]};
  sc_type_ = type;
  sc_left_ = n >= 6 ? std::clamp(v[5], 0.0, 100.0) : 50;
  sc_bottom_ = n >= 7 ? std::clamp(v[6], 0.0, 100.0) : 50;
  scaled_ = true;
  update_scale();
}

void Interp::cmd_IW() {
  std::array<double, 4> v{};
  int n = 0;
  while (n < 4 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
  if (n == 0) {
    window_ = false;
    draw_.clear_clip();
    return;
  }
  if (n != 4) {
    command_bad_ = true;
    return;
  }
  window_ = true;
  // The corners are converted with the scale in force now and kept in plotter units;
  // update_scale() does not recompute them when SC or IP changes the scale later.
  window_lo_ = user_to_plu(v[0], v[1]);
  window_hi_ = user_to_plu(v[2], v[3]);
  draw_.set_clip(window_lo_, window_hi_);
}

void Interp::cmd_CT() {
  double mode = 0;
  (void)params_.number(mode);
  chord_distance_ = mode == 1;
}

void Interp::cmd_CO() {
  // The text is discarded (limit 0) but must still be read as a string, or its letters would be
  // taken for mnemonics.
  std::string text;
  (void)params_.quoted(text, 0);
}

void Interp::cmd_ignore() {
  // Parameters of a command without effect on the page: numbers or strings.
  for (int n = 0; n < 1000; ++n) {
    double v = 0;
    std::string text;
    if (params_.number(v)) continue;
    if (params_.quoted(text, 0)) continue;
    break;
  }
}

// Unlike cmd_ignore(), this reads nothing, so any parameter is left for finish_command() to
// report.
void Interp::cmd_no_params() {}

// ---- pens ----

void Interp::cmd_SP() {
  double pen = 0;
  // SP without a number selects pen 0. The number is kept as asked for and wrapped by pen_index()
  // only on use, so a later NP can map it to another pen.
  pen_ = params_.number(pen) ? static_cast<int>(std::clamp(pen, 0.0, 1e6)) : 0;
  draw_.reset_residue();
  update_look();
}

void Interp::cmd_NP() {
  double n = 8;
  (void)params_.number(n);
  // At least two pens, so that there is one besides pen 0 for pen_index() to wrap to.
  pen_count_ = std::clamp(static_cast<int>(n), 2, kMaxPens);
  colours_.assign(static_cast<std::size_t>(pen_count_), Rgb{});
  for (int i = 0; i < pen_count_; ++i) colours_[static_cast<std::size_t>(i)] = default_colour(i);
  // Unlike the colours, widths of remaining pens are kept; added pens take the width of the last
  // old one.
  widths_.resize(static_cast<std::size_t>(pen_count_), widths_.empty() ? kDefaultWidthMm : widths_.back());
  update_look();
}

void Interp::cmd_CR() {
  std::array<double, 6> v{};
  int n = 0;
  while (n < 6 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
  // Each pair holds the values for no and full intensity of one colour channel. Equal ends are
  // refused because cmd_PC() divides by their difference; a reversed pair is accepted and inverts
  // the channel.
  if (n == 0) colour_range_ = {0, 255, 0, 255, 0, 255};
  else if (n == 6 && v[0] != v[1] && v[2] != v[3] && v[4] != v[5]) colour_range_ = v;
  else command_bad_ = true;
}

void Interp::cmd_PC() {
  std::array<double, 4> v{};
  int n = 0;
  while (n < 4 && params_.number(v[static_cast<std::size_t>(n)])) ++n;
  if (n == 0) {
    for (int i = 0; i < pen_count_; ++i) colours_[static_cast<std::size_t>(i)] = default_colour(i);
  } else {
    const int pen = pen_index(static_cast<int>(std::clamp(v[0], 0.0, 1e6)));
    if (n == 1) {
      colours_[static_cast<std::size_t>(pen)] = default_colour(pen);
    } else if (n == 4) {
      // Maps a value from the CR range to 0..255 and clamps what lies outside. With a range of 0
      // to 100, the value 50 becomes 127.5 and rounds to 128.
      auto level = [&](double value, int k) {
        const double lo = colour_range_[static_cast<std::size_t>(2 * k)];
        const double hi = colour_range_[static_cast<std::size_t>(2 * k + 1)];
        return static_cast<std::uint8_t>(std::lround(std::clamp((value - lo) / (hi - lo), 0.0, 1.0) * 255.0));
      };
      colours_[static_cast<std::size_t>(pen)] = Rgb{level(v[1], 0), level(v[2], 1), level(v[3], 2)};
    } else {
      command_bad_ = true;
    }
  }
  update_look();
}

void Interp::cmd_PW() {
  double width = 0, pen = 0;
  // The default depends on the unit WU chose: 0.1 percent or 0.35 mm. The width is stored in that
  // unit and converted in update_look(); without a pen number it goes to all pens.
  if (!params_.number(width)) width = width_relative_ ? 0.1 : kDefaultWidthMm;
  width = std::clamp(width, 0.0, 100.0);
  if (params_.number(pen)) widths_[static_cast<std::size_t>(pen_index(static_cast<int>(std::clamp(pen, 0.0, 1e6))))] = width;
  else std::fill(widths_.begin(), widths_.end(), width);
  draw_.reset_residue();
  update_look();
}

void Interp::cmd_WU() {
  double mode = 0;
  (void)params_.number(mode);
  width_relative_ = mode == 1;
  // The stored numbers change their unit here, so they are replaced: an old 0.35 mm would
  // otherwise be read as 0.35 percent.
  std::fill(widths_.begin(), widths_.end(), width_relative_ ? 0.1 : kDefaultWidthMm);
  update_look();
}

void Interp::cmd_TR() {
  double mode = 1;
  (void)params_.number(mode);
  transparent_ = mode != 0;
  update_look();
}

void Interp::cmd_MC() {
  // Merge control picks a raster operation; a vector page has none to make.
  double v = 0;
  while (params_.number(v)) {
  }
}

void Interp::cmd_LA() {
  // Line ends and joins are the driver's (round); the values are read only.
  double v = 0;
  while (params_.number(v)) {
  }
}

// ---- line types ----

void Interp::cmd_LT() {
  double type = 0, length = 0, mode = 0;
  if (!params_.number(type)) {
    // LT without a number remembers the current type and goes solid; LT99 brings it back. After
    // "LT2;LT;LT99;" type 2 is active again. Length and mode need no saving, as neither form
    // changes them.
    lt_saved_solid_ = lt_solid_;
    lt_saved_type_ = lt_type_;
    lt_solid_ = true;
    update_line_type();
    return;
  }
  const int t = static_cast<int>(type);
  if (t == 99) {
    lt_solid_ = lt_saved_solid_;
    lt_type_ = lt_saved_type_;
    update_line_type();
    return;
  }
  if (t < -8 || t > 8) {
    command_bad_ = true;
    return;
  }
  // An omitted length keeps the previous one, and the mode is looked for only after a length.
  if (params_.number(length)) {
    if (length > 0) lt_length_ = std::min(length, 1e6);
    else command_bad_ = true;
    if (params_.number(mode)) lt_mode_ = mode == 1 ? 1 : 0;
  }
  lt_solid_ = false;
  lt_type_ = t;
  update_line_type();
}

void Interp::cmd_UL() {
  double index = 0;
  if (!params_.number(index)) {
    // Without an index every user pattern is dropped, and update_line_type() falls back to the
    // predefined ones.
    for (auto& d : user_dash_) d = Dash{};
    update_line_type();
    return;
  }
  const int i = std::abs(static_cast<int>(index));
  if (i < 1 || i > 8) {
    command_bad_ = true;
    return;
  }
  Dash d;
  double gap = 0;
  while (params_.number(gap)) {
    // Parts beyond the capacity are still read, so that they do not count as malformed, but are
    // dropped; negative parts become 0. An index with no parts stores a count of 0, which restores
    // the predefined pattern.
    if (d.count < static_cast<int>(d.parts.size())) d.parts[static_cast<std::size_t>(d.count++)] = std::max(0.0, gap);
  }
  user_dash_[static_cast<std::size_t>(i)] = d;
  update_line_type();
}

// ---- vectors ----

void Interp::go(Point to, bool down) {
  // In polygon mode points are only collected, pen-up moves included, and nothing is drawn.
  // Otherwise a stroke runs from the old pos_, which is why pos_ changes only afterwards. A set
  // symbol is drawn at each end point, with the pen up or down.
  if (polygon_mode_) {
    poly_.add(to, down);
  } else if (down) {
    draw_.move_to(pos_);
    draw_.line_to(to);
  }
  pos_ = to;
  cr_point_ = to;
  if (symbol_ != 0 && !polygon_mode_) symbol_at(to);
}

void Interp::coordinate_pairs(bool relative) {
  double x = 0, y = 0;
  while (params_.number(x)) {
    if (!params_.number(y)) {
      command_bad_ = true;
      return;
    }
    // A relative pair starts from where go() left pos_, so steps add up: unscaled, PR10,0,10,0
    // ends 20 units to the right.
    const Point to = relative ? Point{pos_.x + user_delta(x, y).x, pos_.y + user_delta(x, y).y} : user_to_plu(x, y);
    go(to, pen_down_);
  }
}

void Interp::cmd_PU() {
  pen_down_ = false;
  coordinate_pairs(relative_);
}

void Interp::cmd_PD() {
  pen_down_ = true;
  coordinate_pairs(relative_);
}

void Interp::cmd_PA() {
  // Sets how later PU and PD read their coordinates; pairs given here move with the pen as it
  // already is.
  relative_ = false;
  coordinate_pairs(false);
}

void Interp::cmd_PR() {
  relative_ = true;
  coordinate_pairs(true);
}

namespace {

// Bytes that PE data may hold anywhere and that mean nothing.
bool pe_ignored(int c) { return c <= 32 || c == 127 || (c >= 128 && c <= 160) || c == 255; }

}  // namespace

void Interp::cmd_PE() {
  // PE reads in_ directly, because its digits include letters and Params would stop at them. The
  // settings declared here last for this command only.
  bool seven_bit = false;
  int fraction_bits = 0;
  bool next_up = false, next_absolute = false;

  // One encoded number, least significant digit first, the last digit from
  // the terminator range; the lowest bit of the result is the sign.
  auto number = [&](double& out) -> bool {
    std::uint64_t value = 0;
    int digits = 0;
    for (;;) {
      int c = in_.peek();
      // The ending byte is not taken, so the main loop sees it too and finish_command() can take
      // the ';'.
      if (c == kEof || c == ';' || c == kEsc) return false;
      in_.get();
      if (pe_ignored(c)) continue;
      if (seven_bit) c &= 0x7F;
      int digit = -1;
      bool last = false;
      if (seven_bit) {
        if (c >= 63 && c <= 94) digit = c - 63;
        else if (c >= 95 && c <= 126) digit = c - 95, last = true;
      } else {
        if (c >= 63 && c <= 126) digit = c - 63;
        else if (c >= 191 && c <= 254) digit = c - 191, last = true;
      }
      if (digit < 0) {
        command_bad_ = true;
        return false;
      }
      // Each digit adds 6 bits, or 5 in seven-bit mode, above the earlier ones; ten digits fill at
      // most 60 bits and cannot overflow the value. For +100 the coded value is 200 = 8 + 3 * 64:
      // byte 71 (digit 8), then the terminator 194 (digit 3). The final shift by one drops the
      // sign bit.
      if (digits < 10) value |= static_cast<std::uint64_t>(digit) << ((seven_bit ? 5 : 6) * digits);
      else command_bad_ = true;
      ++digits;
      if (last) break;
    }
    const double magnitude = static_cast<double>(value >> 1);
    out = (value & 1) ? -magnitude : magnitude;
    return true;
  };

  for (;;) {
    const int c = in_.peek();
    if (c == kEof || c == kEsc) break;
    if (c == ';') break;
    if (pe_ignored(c)) {
      in_.get();
      continue;
    }
    // The high bit is ignored for flags. All five flag characters lie below 63, where the digits
    // begin, so no digit is mistaken for one.
    const int flag = c & 0x7F;
    double v = 0;
    // Only a flag is taken here. Any other byte is already the first digit of x and must stay for
    // number().
    if (flag == ':' || flag == '<' || flag == '>' || flag == '=' || flag == '7') in_.get();
    if (flag == ':') {
      if (!number(v)) break;
      pen_ = static_cast<int>(std::clamp(v, 0.0, 1e6));
      draw_.reset_residue();
      update_look();
    } else if (flag == '<') {
      next_up = true;
    } else if (flag == '>') {
      if (!number(v)) break;
      // Stays in force for the coordinates that follow, until another '>'. With 4 fraction bits a
      // decoded 100 means 6.25; a negative count multiplies instead.
      fraction_bits = static_cast<int>(std::clamp(v, -26.0, 26.0));
    } else if (flag == '=') {
      next_absolute = true;
    } else if (flag == '7') {
      seven_bit = true;
    } else {
      double x = 0, y = 0;
      if (!number(x) || !number(y)) {
        command_bad_ = true;
        break;
      }
      const double scale = std::ldexp(1.0, -fraction_bits);
      x *= scale;
      y *= scale;
      const Point to = next_absolute ? user_to_plu(x, y)
                                     : Point{pos_.x + user_delta(x, y).x, pos_.y + user_delta(x, y).y};
      // Pairs are relative and pen down unless '<' or '=' came before, and each flag holds for one
      // pair. The pen state of the last pair outlives the command, so a following PA draws or
      // moves accordingly.
      pen_down_ = !next_up;
      go(to, pen_down_);
      next_up = false;
      next_absolute = false;
    }
  }
}

}  // namespace hpgl
