// What the subcommand files of kordpq share: the global options, the exit
// status the subcommands set, error reporting, and one registration routine
// per file (a new subcommand file adds its routine here and one line to
// kordpq_main.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tools/kordpq/kpq_client.h"

namespace kordpq {

// Exit statuses of the program, the only ones it uses (documented in kordpq(1)).
inline constexpr int kExitOk = 0;       // done
inline constexpr int kExitFailed = 1;   // failed; the reason is on standard error
inline constexpr int kExitUsage = 2;    // the command line is wrong
inline constexpr int kExitTimeout = 3;  // no answer of the daemon within --timeout

// Global options and the outcome of the subcommand that ran.
struct Cli {
  kpq::Options opt;     // --node, --timeout
  bool json = false;    // --json: machine-readable listings
  int rc = 0;           // exit status of the program

  // Keeps a subcommand's argument record alive until the program ends.
  template <class T>
  T& keep() {
    auto p = std::make_shared<T>();
    owned_.push_back(p);
    return *p;
  }

 private:
  std::vector<std::shared_ptr<void>> owned_;
};

// Writes "kordpq: what" to standard error and returns kExitFailed.
int fail(const std::string& what);

// An operator session that is logged on; false (error written) when not.
bool open_operator(kpq::Session& s);

// Registration of each file's subcommands, in the order --help lists them.
void add_submit_command(CLI::App& app, Cli& cli);   // kordpq_jobs.cpp
void add_listing_commands(CLI::App& app, Cli& cli); // kordpq_listings.cpp
void add_job_commands(CLI::App& app, Cli& cli);     // kordpq_jobs.cpp
void add_queue_commands(CLI::App& app, Cli& cli);   // kordpq_queues.cpp
void add_plotfile_commands(CLI::App& app, Cli& cli);// kordpq_plotfiles.cpp
void add_hpgl_commands(CLI::App& app, Cli& cli);    // kordpq_hpgl.cpp

// The PostScript a preview renders for a file: the file itself, or for
// HP-GL the despooler's output of it, made in a work folder that is removed
// with this object (kordpq_hpgl.cpp).
class HpglPreview {
 public:
  HpglPreview() = default;
  ~HpglPreview();
  HpglPreview(const HpglPreview&) = delete;
  HpglPreview& operator=(const HpglPreview&) = delete;
  // Sets ps to the file to render; 0, or 1 with the reason written.
  int make(const std::string& input, std::string& ps);

 private:
  std::string dir_;  // the work folder; empty when none was made
};

}  // namespace kordpq
