// HP-GL jobs in the despooler: a job whose data is HP-GL/2 or HP-GL is
// converted into a temporary generic plot file, which the reader then reads
// like any other, so every queue setting applies to it.
#pragma once

#include <string>

// The temporary plot file of an HP-GL job; removed when the holder goes.
struct HpglJobFile {
  HpglJobFile() = default;
  ~HpglJobFile();
  HpglJobFile(const HpglJobFile&) = delete;
  HpglJobFile& operator=(const HpglJobFile&) = delete;
  std::string path;  // empty when the job needed no conversion
};

// PLOT_open_job_data: when the job's plot file (despooler.current_file, open
// on the reader's channel) holds HP-GL, converts it into `converted` and puts
// that file on the reader's channel instead (the job's own file is closed).
// Each warning of the conversion goes out as a "****" message. Returns 0 when
// the channel is ready to read; -1 when the HP-GL cannot be printed: the
// reason is written as a message and the channel is closed.
[[nodiscard]] int PLOT_open_job_data(HpglJobFile& converted);
