// Output delivery of the despooler: device, output file (name, buffering,
// finishing), spooler submission and line delivery.
#include "plot/plotter/pltout.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plotlog.h"
#include "plot/plotter/pqattach.h"
#include "plot/plotter/plfix.h"
#include "syss/env.h"
#include "syss/os_file.h"
#include "syss/os_proc.h"


namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

[[nodiscard]] bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Text of a fixed field up to its first NUL.
[[nodiscard]] std::string_view field_text(std::string_view s) {
  const auto nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// The current output path as a string.
[[nodiscard]] std::string out_path() {
  return std::string(despooler.output.names.path.data(), static_cast<std::size_t>(despooler.output.state.path_len));
}

// Writes the pending bytes; 0 or -1.
[[nodiscard]] int flush_pending() {
  if (despooler.output.file.pending.empty()) return 0;
  const int err = OS_write(despooler.output.file.fd.get(), despooler.output.file.pending);
  despooler.output.file.pending.clear();
  if (err != 0) {
    if (despooler.output.file.error == 0) despooler.output.file.error = err;
    return -1;
  }
  return 0;
}

void print_errno(const char* what, int err) {
  std::printf("%s", what);
  std::printf("%s\n", std::strerror(err));
  std::fflush(stdout);
}

// The job in hand could not be produced: the first reason given is kept and
// told to the daemon with the job's outcome.
void job_failed(std::string reason) {
  if (despooler.output.job_failure.empty()) despooler.output.job_failure = std::move(reason);
}

// A program's output as one line: line ends and tabs become blanks,
// surrounding blanks go.
std::string one_line(std::string_view text) {
  std::string s;
  for (char c : text) s.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  s.erase(0, b);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Output mode 3 keeps one file per copy: the copies after the first are
// byte-for-byte copies of the finished file, named with "-2" to "-N" before
// the extension (a "-" never occurs in a job's part of a name, so no other
// job's file is met). The names made go to job_output.
void keep_file_copies(const std::string& final_path) {
  const int n = despooler.copies.ncopy;
  if (n <= 1) return;
  std::string data;
  if (const int err = OS_read_file(final_path, data); err != 0) {
    job_failed("the copies of " + final_path + " cannot be made: " + std::strerror(err));
    return;
  }
  const auto dot = final_path.rfind('.');
  const std::string base = dot == std::string::npos ? final_path : final_path.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : final_path.substr(dot);
  for (int k = 2; k <= n; ++k) {
    const std::string copy = base + "-" + std::to_string(k) + ext;
    if (const int err = OS_replace_file(copy, std::span<const char>(data.data(), data.size()), 0644); err != 0) {
      job_failed("copy " + std::to_string(k) + " of " + final_path + " cannot be written to " + copy + ": " +
                 std::strerror(err));
      return;
    }
  }
  despooler.output.job_output += " and " + std::to_string(n - 1) + " copies beside it (-2 to -" + std::to_string(n) + ")";
}

// The messages of an output file that could not be completed: what failed
// (a full disk said as such) and the name the file is kept under.
void report_incomplete_file() {
  const int err = despooler.output.close_error;
  if (err == 0) return;
  const bool full = err == ENOSPC || err == EDQUOT;
  pd_write_log(std::string(full ? "**** OUTPUT FILE INCOMPLETE - DISK FULL: " : "**** OUTPUT FILE INCOMPLETE: ") +
               std::strerror(err));
  pd_write_log("**** KEPT AS " + out_path());
}

}  // namespace

void pltcn(const int& mode, int& status) {
  status = 1;
  if (despooler.output.state.mode != 1 && despooler.output.state.mode != 4) return;
  if (mode == 1) {
    std::string name(despooler.output.device.name.data(), 64);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    if (name.empty()) {
      status = -1;
      return;
    }
    // A device is opened as it is: never created, never truncated.
    OsFd fd;
    if (OS_open(name, O_RDWR, 0, fd) != 0) {
      status = -1;
      return;
    }
    if (despooler.output.device.fd >= 0) OsFd{despooler.output.device.fd}.reset();  // a device left open is closed first
    despooler.output.device.fd = fd.release();
  } else if (mode == 2) {
    if (despooler.output.device.fd < 0) {
      status = -1;
      return;
    }
    OsFd fd(despooler.output.device.fd);
    despooler.output.device.fd = -1;
    if (fd.reset() != 0) status = -1;
  }
}

void pltwrt(const int& length, const char* line) {
  OutputState& out = despooler.output;
  const std::string_view text =
      length > 0 && line != nullptr ? std::string_view(line, static_cast<std::size_t>(length)) : std::string_view{};
  const bool line_feed = !out.state.shaded;
  if (out.state.mode > 1 && out.state.file_open) {
    // As plf02 with the line feed: straight into the pending bytes.
    int st = 0;
    if (!out.file.fd.valid()) {
      st = -1;
    } else {
      out.file.pending.append(text);
      if (line_feed) out.file.pending.push_back('\n');
      if (out.file.pending.size() >= kFlushAt) st = flush_pending();
    }
    if (st < 0) {
      std::printf("Error from file write\n");
      std::fflush(stdout);
    }
  }
  if ((out.state.mode == 1 || out.state.mode == 4) && out.device.fd >= 0) {
    std::string bytes(text);
    if (line_feed) bytes.push_back('\n');
    if (const int err = OS_write(out.device.fd, bytes); err != 0) print_errno("Error from write:\n", err);
  }
}

void plf02(const int& length, const char* line, int& status) {
  status = 0;
  if (!despooler.output.file.fd.valid()) {
    status = -1;
    return;
  }
  if (length > 0 && line != nullptr) despooler.output.file.pending.append(line, static_cast<std::size_t>(length));
  if (despooler.output.file.pending.size() >= kFlushAt) status = flush_pending();
}

void plf07(std::string_view outdir, std::string_view jobid, std::string_view jobnam,
           std::string_view extension) {
  std::string path;
  for (char c : field_text(outdir)) path.push_back(c == '\\' ? '/' : c);
  // No separator after an empty directory: the file then goes into the working
  // directory, never into the root.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  std::string name;
  for (char c : field_text(jobnam.substr(0, PD_JOBNAME_LEN)))
    if (is_name_char(c)) name.push_back(c);
  path += name;
  if (!name.empty()) path.push_back('_');
  for (char c : field_text(jobid.substr(0, PD_JOBID_LEN)))
    if (c >= '0' && c <= '9') path.push_back(c);
  path += extension;
  despooler.output.names.path.fill('\0');
  if (path.size() > static_cast<std::size_t>(PLT_PATH_MAX)) {
    // No room: an empty path, which then fails to open with the usual messages.
    despooler.output.state.path_len = 0;
    return;
  }
  std::memcpy(despooler.output.names.path.data(), path.data(), path.size());
  despooler.output.state.path_len = static_cast<int>(path.size());
}

void plf0a(const int& operation, int& status) {
  status = 0;
  const std::string path = out_path();
  if (operation == 1) {
    despooler.output.file = OutFile{};
    // An existing file of the same name is emptied, so no stale bytes remain.
    const int err = path.empty() ? ENOENT : OS_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, despooler.output.file.fd);
    if (err != 0) {
      print_errno("File open failed:\n", err);
      job_failed("cannot write the output file " + (path.empty() ? std::string("(no room for its name)") : path) +
                 ": " + std::strerror(err));
      status = -1;
      return;
    }
    status = despooler.output.file.fd.get();
  } else if (operation == 2) {
    if (!despooler.output.file.fd.valid()) {
      status = -1;
      return;
    }
    const int fst = flush_pending();
    const int cerr = despooler.output.file.fd.reset();
    status = (fst < 0 || despooler.output.file.error != 0 || cerr != 0) ? -1 : 0;
    despooler.output.close_error = despooler.output.file.error != 0 ? despooler.output.file.error : cerr;
    despooler.output.file = OutFile{};
  } else if (operation == 3) {
    if (const int err = OS_remove_file(path); err != 0) {
      print_errno("Error deleting file:\n", err);
      status = -1;
    }
  }
}

void plferr() {
  pd_write_dev(despooler.output.state.mode == 2 ? "**** UNABLE TO OPEN FILE FOR QUEUED OUTPUT:"
                                : "**** UNABLE TO OPEN OPERATING SYSTEM FILE:");
  const std::string path = out_path();
  for (std::size_t i = 0; i < path.size(); i += 60) pd_write_dev(path.substr(i, 60));
}

void plf01(const int& mode, const std::array<char, PD_JOBID_LEN>& jobid,
           const std::array<char, PD_JOBNAME_LEN>& jobnam, int& status) {
  status = 1;
  // Modes 6 and 7 put every copy into a file of its own (a pass per copy);
  // the other file modes make one file per job.
  const bool file_per_copy = despooler.output.state.mode == 6 || despooler.output.state.mode == 7;
  if (despooler.output.state.mode == 1 || (despooler.copies.cpys > 1 && !file_per_copy)) {
    despooler.output.state.file_open = false;
    return;
  }
  if (mode == 1) {
    std::array<char, 132> outdir{};
    const int zero = 0;
    int st = 0;
    pq001(zero, zero, PQF_OUTDIR, static_cast<int>(outdir.size()), std::span<char>(outdir), zero, zero, st);
    std::string dir;
    if (despooler.output.state.mode == 2) {
      const char* v = ENV_translate_variable("KORD_OSQDIR");
      if (v == nullptr || *v == '\0') v = ENV_translate_variable("KORD_PLOTQ_DIR");
      if (v != nullptr) dir = v;
    } else {
      // The first word of the output directory.
      std::string_view od = field_text(std::string_view(outdir.data(), outdir.size()));
      std::size_t b = od.find_first_not_of(" \t");
      if (b != std::string_view::npos) {
        od = od.substr(b);
        dir = std::string(od.substr(0, od.find_first_of(" \t")));
      }
    }
    // Copies after the first are named as mode 3 names its copies: "-2" to
    // "-N" before the extension.
    const std::string extension =
        despooler.copies.cpys > 1 ? "-" + std::to_string(despooler.copies.cpys) + ".PSBLD" : ".PSBLD";
    plf07(dir, std::string_view(jobid.data(), jobid.size()),
          std::string_view(jobnam.data(), jobnam.size()), extension);
  }
  despooler.output.state.file_open = true;
  int st = 0;
  plf0a(1, st);
  if (st < 0) {
    plferr();
    despooler.output.state.file_open = false;
    status = -1;
  }
}

void pqrps(const std::string& path, int& status) {
  status = 0;
  // The old path may have at most 132 characters and the new file name 30.
  const std::string old = out_path();
  const auto slash = path.rfind('/');
  const std::size_t name_len = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  if (old.size() > 132 || path.size() > 132 || name_len > 30) {
    status = -1;
    return;
  }
  if (OS_rename(old, path) != 0) status = -1;
}

void plf04() {
  const std::string path = out_path();
  const char* cmd = ENV_translate_variable("KORD_PRINT_COMMAND");
  const std::string printer(
      field_text(std::string_view(despooler.output.names.queue.data(), despooler.output.names.queue.size())));
  std::vector<std::string> argv = {cmd != nullptr && *cmd != '\0' ? cmd : "lp", "-d", printer};
  // One file serves every copy: the spooler makes them.
  if (despooler.copies.ncopy > 1) argv.insert(argv.end(), {"-n", std::to_string(despooler.copies.ncopy)});
  argv.insert(argv.end(), {"--", path});
  // The spooler's answer (its request id, or why it refused) is caught beside
  // the file it is given, so it goes with the job's outcome as well as to the
  // standard output.
  OsSpawnIo io;
  io.output_path = path + ".lp";
  pid_t pid = 0;
  int wait_status = 0;
  if (const int err = OS_spawn_io(argv, io, pid); err != 0) {
    print_errno("Error submitting plot file to spooler\n", err);
    job_failed(argv[0] + " cannot be run: " + std::strerror(err) + "; the PostScript is kept in " + path);
    return;  // the file stays: nothing was handed to the spooler
  }
  const int werr = OS_wait_child(pid, wait_status);
  OS_forget_child(pid);
  std::string said;
  (void)OS_read_file(io.output_path, said);
  (void)OS_remove_file(io.output_path);
  const auto echo = [&said] {
    if (said.empty()) return;
    std::fwrite(said.data(), 1, said.size(), stdout);
    std::fflush(stdout);
  };
  if (werr != 0 || OS_exit_code(wait_status) != 0) {
    const int code = werr != 0 ? -1 : OS_exit_code(wait_status);
    std::printf("Error submitting plot file to spooler\n");
    std::printf("%s exited with status %d\n", argv[0].c_str(), code);
    echo();
    said = one_line(said);
    job_failed(argv[0] + " -d " + printer + " failed (exit status " + std::to_string(code) + ")" +
               (said.empty() ? std::string() : ": " + said) + "; the PostScript is kept in " + path);
    return;  // the spooler refused it: the file stays for the operator
  }
  echo();
  said = one_line(said);
  despooler.output.job_output = "printer " + printer + (said.empty() ? std::string() : ": " + said);
  if (despooler.output.state.mode == 2) {
    delay(despooler.output.spool_delete_delay_ms);
    if (OS_remove_file(path) != 0) {
      std::printf("Error unlinking plot file\n");
      std::fflush(stdout);
    }
  } else {
    despooler.output.job_output += "; file " + path;
  }
}

void plf03(const int& reason, int& status) {
  status = 1;
  if (despooler.output.state.mode == 1 || !despooler.output.state.file_open) return;
  int st = 0;
  plf0a(2, st);
  if (st < 0) {
    pd_write_dev("***  OPERATING SYSTEM FILE CLOSE ERROR ");
    report_incomplete_file();
    const int err = despooler.output.close_error;
    job_failed("the output file " + out_path() + " could not be written" +
               (err == ENOSPC || err == EDQUOT ? std::string(": the disk is full")
                : err != 0                     ? std::string(": ") + std::strerror(err)
                                               : std::string()) +
               "; what was written is kept there");
    // The descriptor is gone either way; the file stays under its building name.
    despooler.output.state.file_open = false;
    status = -1;
    return;
  }
  despooler.output.state.file_open = false;
  if (reason == 0 || reason == 1) {
    std::string path = out_path();
    const auto dot = path.rfind('.');
    std::string final_path = (dot == std::string::npos ? path : path.substr(0, dot)) +
                             (despooler.output.state.shaded ? ".psshd" : ".ps");
    int rst = 0;
    pqrps(final_path, rst);
    if (rst < 0) {
      pd_write_dev("**** COULD NOT RENAME PLOT FILE ****");
      job_failed("the output file " + path + " cannot be renamed to " + final_path);
    } else {
      despooler.output.names.path.fill('\0');
      std::memcpy(despooler.output.names.path.data(), final_path.data(), final_path.size());
      despooler.output.state.path_len = static_cast<int>(final_path.size());
    }
    if (reason == 0 && despooler.output.job_failure.empty()) despooler.output.job_output = "file " + out_path();
    if (reason == 0 && rst >= 0 && despooler.output.state.mode == 3) keep_file_copies(final_path);
    if (despooler.output.state.mode == 2 || despooler.output.state.mode == 5) plf04();
    if (despooler.output.state.mode == 2 || despooler.output.state.mode == 3 || despooler.output.state.mode == 5) despooler.copies.ndone = despooler.copies.ncopy;
  } else {
    int dst = 0;
    plf0a(3, dst);
  }
}

int PLT_get_outfd() { return despooler.output.file.fd.valid() ? despooler.output.file.fd.get() : -1; }

void PLT_flush_output() {
  if (despooler.output.file.fd.valid()) (void)flush_pending();
}
