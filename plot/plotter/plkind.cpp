// Telling the kind of a job's data from its first bytes (see plkind.h).
#include "plot/plotter/plkind.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "plot/plotter/plrecords.h"

namespace {

bool starts_with(std::span<const unsigned char> head, std::string_view prefix) {
  return head.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), head.begin(),
                    [](char p, unsigned char h) { return static_cast<unsigned char>(p) == h; });
}

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The HP-GL instructions a plotter file commonly starts with.
constexpr std::array<std::string_view, 28> kHpglOpeners = {
    "IN", "DF", "BP", "PS", "RO", "IP", "IR", "SC", "IW", "SP", "PU", "PD", "PA", "PR",
    "PG", "NP", "PC", "PW", "WU", "LT", "VS", "CO", "DT", "LB", "SI", "CI", "EC", "FS"};

bool hpgl_opener(unsigned char a, unsigned char b) {
  const char pair[2] = {static_cast<char>(a), static_cast<char>(b)};
  return std::find(kHpglOpeners.begin(), kHpglOpeners.end(), std::string_view(pair, 2)) != kHpglOpeners.end();
}

// HP-GL at the start: after blanks, line ends and semicolons, a known
// instruction whose parameters (digits, signs, points, commas, blanks) are
// ended by ";", by another such instruction or by the end of the data. A
// text that begins "IN the", "PS:" or "SCHEDULE" is not taken for it.
bool hpgl_start(std::span<const unsigned char> head) {
  std::size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n' ||
                             head[i] == ';'))
    ++i;
  if (i + 1 >= head.size() || !hpgl_opener(head[i], head[i + 1])) return false;
  i += 2;
  const std::size_t params_end = std::min(head.size(), i + 64);
  while (i < params_end && (digit(head[i]) || head[i] == '+' || head[i] == '-' || head[i] == '.' ||
                            head[i] == ',' || head[i] == ' '))
    ++i;
  if (i == head.size()) return true;
  if (head[i] == ';') return true;
  return i + 1 < head.size() && head[i - 1] != ' ' && hpgl_opener(head[i], head[i + 1]);
}

// Text: printable characters (any byte from 0x80 up, for UTF-8 and the Latin
// sets), tabs, form feeds and line ends, nothing else.
bool text(std::span<const unsigned char> head) {
  return std::all_of(head.begin(), head.end(), [](unsigned char c) {
    return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  });
}

// A byte that starts a record of the generic plot file.
bool plot_record(unsigned char c) {
  switch (c) {
    case plrec::kEndOfPlot: case plrec::kHeader: case plrec::kPenDown: case plrec::kPenUp:
    case plrec::kSelectPen: case plrec::kNoOp: case plrec::kEndOfFrame: case plrec::kArc:
    case plrec::kPalette: case plrec::kShadedImage: case plrec::kReservedBlock: case plrec::kBanner:
      return true;
    default:
      return c >= plrec::kVectorFirst && c <= plrec::kVectorLast;
  }
}

}  // namespace

PlotDataKind PLOT_data_kind(std::span<const unsigned char> head) {
  if (head.size() > kPlotKindProbeBytes) head = head.first(kPlotKindProbeBytes);
  if (head.empty()) return PlotDataKind::kEmpty;
  if (starts_with(head, "%PDF-")) return PlotDataKind::kPdf;
  if (starts_with(head, "%!") || starts_with(head, "\x04%!") || starts_with(head, "\xc5\xd0\xd3\xc6"))
    return PlotDataKind::kPostScript;
  // ESC opens the PJL universal exit and every PCL escape around HP-GL/2.
  if (head[0] == 0x1b || hpgl_start(head)) return PlotDataKind::kHpgl;
  if (text(head)) return PlotDataKind::kText;
  if (plot_record(head[0])) return PlotDataKind::kPlotFile;
  return PlotDataKind::kUnknown;
}

PlotDataKind PLOT_file_data_kind(const std::string& path, bool& readable) {
  std::ifstream in(path, std::ios::binary);
  readable = static_cast<bool>(in);
  if (!readable) return PlotDataKind::kEmpty;
  std::array<unsigned char, kPlotKindProbeBytes + 1 + plrec::kReservedBody> head{};
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::span<const unsigned char> data(head.data(), static_cast<std::size_t>(in.gcount()));
  if (!data.empty() && data[0] == plrec::kReservedBlock)
    data = data.subspan(std::min<std::size_t>(data.size(), 1 + plrec::kReservedBody));
  // A queued job's last block is padded with zero bytes: a short job's
  // padding is not part of what it holds.
  if (data.size() < kPlotKindProbeBytes)
    while (!data.empty() && data.back() == 0) data = data.first(data.size() - 1);
  return PLOT_data_kind(data);
}

std::string_view PLOT_data_kind_name(PlotDataKind kind) {
  switch (kind) {
    case PlotDataKind::kEmpty: return "empty";
    case PlotDataKind::kPlotFile: return "a generic plot file";
    case PlotDataKind::kHpgl: return "HP-GL";
    case PlotDataKind::kPostScript: return "PostScript";
    case PlotDataKind::kPdf: return "PDF";
    case PlotDataKind::kText: return "text";
    case PlotDataKind::kUnknown: break;
  }
  return "binary data";
}
