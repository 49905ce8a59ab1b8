// The HP-GL interpreter: the state of an HP-GL/2 device (scaling points,
// scale, window, rotation, pens, line and fill types, polygon buffer, label
// settings) and one handler per command, driven by a table of mnemonics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plot/hpgl/hpgl.h"
#include "plot/hpgl/hpgl_draw.h"
#include "plot/hpgl/hpgl_input.h"
#include "plot/hpgl/hpgl_out.h"

namespace hpgl {

class Interp {
 public:
  Interp(Input& in, PlotOut& out, const WarningSink& warn, ConvertStats& stats);
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Interprets the whole input.
  void run();

  using Handler = void (Interp::*)();

 private:
  // Envelope and dispatch.
  void hpgl_command(std::uint64_t at);
  void pcl_byte();
  void escape();
  void warn(std::string_view what, std::uint64_t at);
  void finish_command(std::string_view name, std::uint64_t at);

  // State set-up.
  void init_all();      // IN
  void set_defaults();  // DF
  void default_p1p2();
  void update_scale();
  void update_look();
  void update_line_type();
  [[nodiscard]] Point user_to_plu(double x, double y) const;
  [[nodiscard]] Point user_delta(double dx, double dy) const;
  [[nodiscard]] double diagonal() const;
  [[nodiscard]] Rgb default_colour(int pen) const;
  [[nodiscard]] int pen_index(int pen) const;

  // Motion.
  void go(Point to, bool down);
  void coordinate_pairs(bool relative);
  // Chords from pos_ around center by sweep degrees, each a go(.., down).
  void arc_path(Point center, double sweep_deg, double chord, bool down);
  // Chord angle in degrees from a chord parameter (NaN: not given).
  [[nodiscard]] double chord_angle(double chord_param, double radius) const;
  [[nodiscard]] double optional_number();
  void three_point_arc(Point mid, Point end, double chord);
  void bezier(Point c1, Point c2, Point end);

  // Shapes and fills.
  void fill(const Polygon& poly, bool even_odd);
  void rectangle(Point corner, bool filled);
  void wedge(double radius, double start, double sweep, double chord, bool filled);

  // Labels.
  void label_text(bool draw);
  void label_flush();
  void char_size(double& width, double& height) const;
  void draw_glyph(unsigned char c, Point origin);
  void symbol_at(Point p);
  [[nodiscard]] Point run_dir() const;
  [[nodiscard]] double advance() const;
  [[nodiscard]] double line_step() const;

  // Command handlers.
 public:
  void cmd_AA(); void cmd_AC(); void cmd_AR(); void cmd_AT(); void cmd_BP(); void cmd_BR();
  void cmd_BZ(); void cmd_CI(); void cmd_CO(); void cmd_CP(); void cmd_CR(); void cmd_CT();
  void rectangle_command(bool relative, bool filled);
  void cmd_DF(); void cmd_DI(); void cmd_DR(); void cmd_DT(); void cmd_EA(); void cmd_EP();
  void cmd_ER(); void cmd_ES(); void cmd_EW(); void cmd_FP(); void cmd_FT(); void cmd_IN();
  void cmd_IP(); void cmd_IR(); void cmd_IW(); void cmd_LA(); void cmd_LB(); void cmd_LO();
  void cmd_LT(); void cmd_MC(); void cmd_NP(); void cmd_PA(); void cmd_PC(); void cmd_PD();
  void cmd_PE(); void cmd_PG(); void cmd_PM(); void cmd_PR(); void cmd_PS(); void cmd_PU();
  void cmd_PW(); void cmd_RA(); void cmd_RO(); void cmd_RR(); void cmd_RT(); void cmd_SC();
  void cmd_SD(); void cmd_SI(); void cmd_SL(); void cmd_SM(); void cmd_SP(); void cmd_SR();
  void cmd_TR(); void cmd_UL(); void cmd_WD(); void cmd_WG(); void cmd_WU(); void cmd_ignore();
  void cmd_no_params();

 private:
  Input& in_;
  Params params_;
  PlotOut& out_;
  Draw draw_;
  const WarningSink& warn_;
  ConvertStats& stats_;
  bool hpgl_mode_ = true;     // HP-GL commands, else PCL bytes (skipped)
  bool command_bad_ = false;  // the current command's parameters are malformed
  bool seen_command_ = false; // an HP-GL command came since the start or the last reset

  // Sheet and coordinate system (plotter units).
  double sheet_w_ = 11176, sheet_h_ = 8636;  // unrotated hard-clip size
  int rotation_ = 0;
  Point p1_{}, p2_{};
  bool scaled_ = false;
  std::array<double, 4> sc_{};  // xmin, xmax (or factor), ymin, ymax (or factor)
  int sc_type_ = 0;             // 0 anisotropic, 1 isotropic, 2 point factor
  double sc_left_ = 50, sc_bottom_ = 50;
  double kx_ = 1, ky_ = 1, ox_ = 0, oy_ = 0;  // plotter = o + user * k
  bool window_ = false;
  Point window_lo_{}, window_hi_{};

  // Pen.
  Point pos_{};
  bool pen_down_ = false;
  bool relative_ = false;
  int pen_ = 1;
  int pen_count_ = 8;
  std::vector<Rgb> colours_;
  std::vector<double> widths_;   // millimetres (or percent of the diagonal with WU1)
  bool width_relative_ = false;
  std::array<double, 6> colour_range_{0, 255, 0, 255, 0, 255};
  bool transparent_ = true;
  PenLook look_{};

  // Line type.
  bool lt_solid_ = true;
  int lt_type_ = 0;
  double lt_length_ = 4;  // percent of the diagonal, or mm with mode 1
  int lt_mode_ = 0;
  bool lt_saved_solid_ = true;
  int lt_saved_type_ = 0;
  std::array<Dash, 9> user_dash_{};

  // Fill.
  int ft_type_ = 1;
  double ft_spacing_ = 0, ft_angle_ = 0;  // hatch spacing in plotter units (0 default)
  double shading_ = 100;                  // percent
  int pcl_pattern_ = 1;                   // FT21 cross-hatch pattern 1..6
  Point anchor_{};
  bool chord_distance_ = false;           // CT1: chord given as a deviation
  bool polygon_mode_ = false;
  Polygon poly_;

  // Labels.
  int terminator_ = 3;
  bool print_terminator_ = false;
  double char_w_ = 0, char_h_ = 0;  // plotter units; set from the size mode
  int size_mode_ = 0;                // 0 font (SD), 1 absolute (SI), 2 relative (SR)
  double si_w_ = 0, si_h_ = 0;       // SI in cm, SR in percent
  double font_height_ = 11.5, font_pitch_ = 9;
  bool font_proportional_ = false;
  double dir_x_ = 1, dir_y_ = 0;
  bool dir_relative_ = false;
  double slant_ = 0;
  int label_origin_ = 1;
  double extra_char_ = 0, extra_line_ = 0;
  Point cr_point_{};
  int symbol_ = 0;
  std::string line_;   // characters of the label line being set (drawn from pos_)
};

}  // namespace hpgl
