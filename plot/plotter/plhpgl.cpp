// HP-GL jobs in the despooler: recognised by their first bytes, converted
// into a temporary generic plot file that replaces the job's file on the
// reader's channel (see plhpgl.h).
#include "plot/plotter/plhpgl.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plot/hpgl/hpgl.h"
#include "plot/plotter/despooler.h"
#include "plot/plotter/plkind.h"
#include "plot/plotter/plotlog.h"
#include "syss/cfi.h"
#include "syss/kord_types.h"
#include "syss/os_sys.h"

namespace {

// A file that cannot be opened is reported as kEmpty, so it gives false here and
// PLOT_open_job_data leaves the reader's channel as it was.
bool is_hpgl(const std::string& path) {
  bool readable = false;
  return PLOT_file_data_kind(path, readable) == PlotDataKind::kHpgl;
}

void close_channel() {
  int st = 0;
  fm1400(despooler.reader.position.channel, static_cast<int>(CfiDisposition::keep), st);
  despooler.reader.position.channel = -1;
}

}  // namespace

// An empty path means there is nothing to delete; a failed removal is ignored through ec, so the
// destructor does not throw.
HpglJobFile::~HpglJobFile() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

int PLOT_open_job_data(HpglJobFile& converted) {
  const auto& name = despooler.current_file.fname;
  // fname is NUL-padded and may fill its whole width without a NUL, so the length is bounded by
  // the array size.
  const std::string job_path(name.data(), strnlen(name.data(), name.size()));
  if (!is_hpgl(job_path)) return 0;

  std::string id;
  // Keeps only the digits, which drops the NUL padding: "12" followed by two NULs gives "12".
  for (char c : despooler.current_file.jobid)
    if (c >= '0' && c <= '9') id += c;
  converted.path = OS_temp_directory() + "/kordps_" + std::to_string(OS_process_id()) + "_" + id + ".plt";

  hpgl::ConvertStats stats;
  const int status = hpgl::convert_file(
      job_path, converted.path, [](std::string_view w) { pd_write_log("**** " + std::string(w)); }, stats);
  if (status != hpgl::kOk) {
    converted.path.clear();  // convert_file leaves no file behind
    close_channel();
    pd_write_log(status == hpgl::kNothingDrawn ? std::string("**** ERROR ****  HP-GL FILE HAS NO DRAWABLE CONTENT")
                                               : "**** ERROR ****  CANNOT CONVERT HP-GL FILE: " + stats.error);
    // pd_write_log cuts its message at 132 characters; job_failure holds the reason in full.
    despooler.output.job_failure = status == hpgl::kNothingDrawn
                                         ? std::string("the HP-GL data has nothing to draw")
                                         : "the HP-GL data cannot be converted: " + stats.error;
    return -1;
  }
  // The converter was given the job file by name, so its channel is closed only now; it stays -1
  // if the open below fails.
  close_channel();
  int channel = 0;
  fm1020(make_counted(converted.path), static_cast<int>(CfiMode::read), static_cast<int>(CfiType::plain), channel);
  if (channel < 0) {
    pd_write_log("**** ERROR ****  CANNOT OPEN CONVERTED HP-GL FILE");
    return -1;
  }
  despooler.reader.position.channel = channel;
  return 0;
}
