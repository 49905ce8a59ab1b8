// Previews of what a job will put out, for the status pages: the despooler
// (standalone, into a work folder) makes the job's plot file into PostScript,
// Ghostscript renders its first page to PNG, and the PNG is kept in the
// server's own cache folder. One background thread does the work, so asking
// for a preview never waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tools/kordpq/kpq_status.h"

namespace kpq {

// The despooler the daemon would start: in the plot directory
// (KORD_PLOT_DIR), else in the despooler folder of this install, else beside
// this program (a build tree), else from PATH.
std::string default_despooler();

// The console answers of a standalone despooler run: the queue's settings in
// file output mode, one job (its number, name and plot file), the folder the
// PostScript goes to, then the end of the jobs. The despooler reads one word
// per answer, so a text setting is cut at its first blank.
std::string standalone_answers(const QinfoRecord& def, std::string_view number, std::string_view name,
                               std::string_view plot, std::string_view out_dir);

// The PostScript file a standalone run left in dir; empty when there is none.
std::string standalone_output(const std::string& dir);

struct PreviewConfig {
  std::string cache_dir;                  // the cache folder (made 0700 when missing)
  std::string despooler = "kordps";       // despooler program (PATH lookup without '/')
  std::string ghostscript = "gs";         // Ghostscript program
  int dpi = 60;                           // resolution of the PNG
  std::chrono::seconds limit{60};         // longest run of either program
};

enum class PreviewState {
  kPending,  // queued or being made
  kReady,    // the PNG is in the cache
  kFailed,   // it could not be made (error tells why)
};

struct PreviewInfo {
  PreviewState state = PreviewState::kPending;
  std::string key;     // cache entry name (also a version for URLs): digits, letters, '-'
  std::string error;   // why it failed
};

class PreviewMaker {
 public:
  explicit PreviewMaker(PreviewConfig config) : config_(std::move(config)) {}
  ~PreviewMaker() { stop(); }
  PreviewMaker(const PreviewMaker&) = delete;
  PreviewMaker& operator=(const PreviewMaker&) = delete;

  // Makes the cache folder and starts the worker. Returns 0, or -1 with
  // error set when the folder cannot be made.
  [[nodiscard]] int start(std::string& error);
  // Ends the worker after the step it is on (a running program is ended).
  void stop();

  // The preview of a job as the daemon listed it: ready, failed, or pending
  // (then queued for the worker unless it already is). A job whose plot file
  // changed gets a new key, so a stale PNG is never shown.
  PreviewInfo request(const QueueStatus& q, const JobStatus& j);
  // Path of a ready cache entry of the given key; empty when the key is not
  // one this maker made ready.
  std::string ready_path(const std::string& key);

 private:
  struct Task {
    std::string key;
    QinfoRecord def{};
    JobStatus job;
  };
  void run();
  // Makes one preview; returns 0, or -1 with error set.
  int make(const Task& t, std::string& error);
  // Runs a program to its end within the limit; 0 when it exited with 0.
  int run_program(const std::vector<std::string>& argv, const std::string& in, const std::string& log,
                  std::string& error);

  PreviewConfig config_;
  std::mutex mutex_;                        // guards everything below
  std::condition_variable wake_;            // signalled on a new task or stop
  std::deque<Task> tasks_;                  // waiting for the worker
  std::map<std::string, PreviewInfo> known_;  // every key asked for since start
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kpq
