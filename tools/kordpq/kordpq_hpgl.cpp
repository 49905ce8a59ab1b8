// kordpq's HP-GL commands: convert an HP-GL/2 or HP-GL file into a generic
// plot file, and make the PostScript of one for a preview (through the
// despooler, as a queue would print it).
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "plot/hpgl/hpgl.h"
#include "plot/plotter/plkind.h"
#include "syss/os_file.h"
#include "syss/os_proc.h"
#include "syss/os_sys.h"
#include "tools/kordpq/kordpq_cli.h"
#include "tools/kordpq/kpq_preview.h"

namespace kordpq {

namespace {

// Probes only the first kPlotKindProbeBytes of the file. A shorter file makes read() fail, but
// gcount() still tells how many bytes arrived, so the span never covers the unfilled rest of head.
// A file that cannot be opened gives an empty span, not an error.
PlotDataKind kind_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, kPlotKindProbeBytes> head{};
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  return PLOT_data_kind(std::span<const unsigned char>(head.data(), static_cast<std::size_t>(in.gcount())));
}

// Converts in to out; warnings on standard error. 0 or 1 (reason written).
int convert(const std::string& in, const std::string& out, bool quiet) {
  // kind_of cannot report an unreadable file, so it is opened here first to give the real reason.
  std::ifstream probe(in, std::ios::binary);
  if (!probe) return fail("cannot read " + in);
  const PlotDataKind kind = kind_of(in);
  if (kind != PlotDataKind::kHpgl)
    return fail(in + " is " + std::string(PLOT_data_kind_name(kind)) + ", not HP-GL");
  hpgl::ConvertStats stats;
  const int status = hpgl::convert_file(
      in, out, [&](std::string_view w) { std::cerr << "kordpq: " << in << ": " << w << "\n"; }, stats);
  if (status != hpgl::kOk) return fail(in + ": " + stats.error);
  if (!quiet)
    std::printf("%s: %lld vectors on %d page%s\n", out.c_str(), stats.vectors, stats.pages,
                stats.pages == 1 ? "" : "s");
  return 0;
}

// Filled while the command line is parsed, after add_hpgl_commands has returned, so it lives in
// Cli::keep and not on the stack.
struct ConvertArgs {
  std::string input, output;
};

}  // namespace

// Also cleans up after a make() that failed halfway, since dir_ stays set on those returns. Only
// the folder's direct entries are removed, and errors are ignored.
HpglPreview::~HpglPreview() {
  if (dir_.empty()) return;
  std::vector<std::string> names;
  if (OS_list_directory(dir_, names) == 0)
    for (const std::string& n : names) (void)OS_remove_file(dir_ + "/" + n);
  (void)OS_remove_dir(dir_);
}

// For HP-GL, ps names a file inside the work folder, so the caller must keep this object until
// rendering is done.
int HpglPreview::make(const std::string& input, std::string& ps) {
  if (kind_of(input) != PlotDataKind::kHpgl) {
    ps = input;
    return 0;
  }
  dir_ = OS_temp_directory() + "/kordpq-preview." + std::to_string(OS_process_id());
  if (OS_make_dir(dir_, 0700) != 0) {
    // With dir_ empty the destructor leaves alone a folder this object did not make.
    dir_.clear();
    return fail("cannot make a work folder for the preview");
  }
  if (dir_.find_first_of(" \t") != std::string::npos)
    return fail("the work folder's path has a blank, which the despooler's console cannot take");
  const std::string plot = dir_ + "/preview.plt";
  // convert has already written the reason, so 1 is returned without a second message.
  if (convert(input, plot, true) != 0) return 1;
  // The despooler standalone, as a plain queue prints: 1440 steps per inch,
  // no optimisation, distance 0, file output; one job, then the end.
  QinfoRecord plain{};
  plain.stpsz = 1440;
  const std::string answers = dir_ + "/answers";
  {
    // The inner block closes the stream, so the answers are written out before the despooler reads
    // them.
    std::ofstream a(answers, std::ios::trunc);
    a << kpq::standalone_answers(plain, "1", "preview", plot, dir_);
    if (!a) return fail("cannot write in the preview's work folder");
  }
  const std::string despooler = kpq::default_despooler();
  OsSpawnIo io;
  // The prepared answers take the place of console input, and the despooler's messages go to a
  // file instead of the user's terminal.
  io.stdin_path = answers;
  io.output_path = dir_ + "/despooler.out";
  // These settings point the despooler at the work folder, which the destructor empties.
  io.env = {"KORD_PLOTQ_DIR=" + dir_, "KORD_PLOT_LOG=despooler.log", "TMPDIR=" + dir_};
  pid_t pid = 0;
  int wait_status = 0;
  if (OS_spawn_io({despooler, "-quartzfoxjumped"}, io, pid) != 0)
    return fail("the despooler (" + despooler + ") could not be started; KORD_PLOT_DIR names its folder");
  if (OS_wait_child(pid, wait_status) != 0 || OS_exit_code(wait_status) != 0)
    return fail("the despooler failed on " + input);
  // An exit status of 0 is not enough: an empty path means no output was found, and that is a
  // failure too.
  ps = kpq::standalone_output(dir_);
  if (ps.empty()) return fail("the despooler made no PostScript of " + input);
  return 0;
}

void add_hpgl_commands(CLI::App& app, Cli& cli) {
  auto& ca = cli.keep<ConvertArgs>();
  auto* conv = app.add_subcommand("convert", "convert an HP-GL/2 or HP-GL file into a generic plot file");
  conv->add_option("file", ca.input, "HP-GL file (with or without its PJL/PCL envelope)")->required();
  conv->add_option("-o,--output", ca.output, "plot file to write")->required();
  // The callback returns nothing, so the result reaches the program's exit status through cli.rc.
  // Both captures are references, so cli must outlive the parsing.
  conv->callback([&cli, &ca] { cli.rc = convert(ca.input, ca.output, false); });
}

}  // namespace kordpq
