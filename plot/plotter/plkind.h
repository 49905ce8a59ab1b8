// What kind of data a job holds, told from its first bytes: a generic plot
// file, HP-GL (with or without its PJL/PCL envelope), or something a plot
// queue cannot read (PostScript, PDF, text). Used by the despooler and by the
// tools that submit jobs, so both tell the kinds apart the same way.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

enum class PlotDataKind {
  kEmpty,       // no bytes at all
  kPlotFile,    // starts with a generic plot file record, not text
  kHpgl,        // PJL/PCL escapes or HP-GL commands at the start
  kPostScript,  // "%!" (or the DOS EPS binary header)
  kPdf,         // "%PDF-"
  kText,        // printable characters and line ends only
  kUnknown,     // binary data that starts no plot file record
};

// How many leading bytes PLOT_data_kind looks at; callers need pass no more.
inline constexpr std::size_t kPlotKindProbeBytes = 4096;

// PLOT_data_kind: the kind of the data whose first bytes are head (the whole
// data when it is shorter than kPlotKindProbeBytes). Signatures are tested
// first, so a text that happens to start with a record code ("0", " ") is
// still text.
[[nodiscard]] PlotDataKind PLOT_data_kind(std::span<const unsigned char> head);

// PLOT_file_data_kind: the kind of the data in the file at path, past the
// job header a queued job file starts with (a reserved block that the plot
// file reader skips too). readable is false when the file cannot be opened.
[[nodiscard]] PlotDataKind PLOT_file_data_kind(const std::string& path, bool& readable);

// PLOT_data_kind_name: the kind in words for messages ("text", "PDF",
// "PostScript", "HP-GL", "a generic plot file", "empty", "binary data").
[[nodiscard]] std::string_view PLOT_data_kind_name(PlotDataKind kind);
