// The despooler's main program: start-up, the job loop over the daemon's
// answers, the steps of one job and the end sequence.
#include "plot/plotter/plotter.h"

#include <cstring>
#include <string>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plcom.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/plfix.h"
#include "plot/plotter/plhpgl.h"
#include "plot/plotter/plkind.h"
#include "plot/plotter/plotlog.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "shar/pqi_d.h"
#include "syss/cfi.h"
#include "syss/kord_types.h"

namespace {

constexpr int kPlotFileType = 2034;  // plot files: default extension "plt"
constexpr int kReadAccess = 1;

// "**** ERROR PLOTTING JOB ID NUMBER      ****" with the job id over the four
// blanks that start at column 35 (a job id shorter than four digits shows
// blanks for its NULs).
void write_job_error() {
  std::string msg = "**** ERROR PLOTTING JOB ID NUMBER      ****";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = despooler.current_file.jobid[i];
    msg[34 + i] = c == '\0' ? ' ' : c;
  }
  pd_write_log(msg);
}

// pq204: opens the plot file for block reads; the channel goes to despooler.reader.position.
void pq204(int& status) {
  const std::size_t n = strnlen(despooler.current_file.fname.data(), despooler.current_file.fname.size());
  const CountedString spec = make_counted(std::string_view(despooler.current_file.fname.data(), n));
  fm1020(spec, kReadAccess, kPlotFileType, status);
  despooler.reader.position.channel = status >= 0 ? status : -1;
}

// The job in hand cannot be produced; the first reason given is kept.
void job_failed(std::string reason) {
  if (despooler.output.job_failure.empty()) despooler.output.job_failure = std::move(reason);
}

// The job file's path as text.
std::string job_path() {
  const auto& f = despooler.current_file.fname;
  return std::string(f.data(), strnlen(f.data(), f.size()));
}

// Tells the daemon what became of the job in hand: failed with its reason,
// or produced with where the output went. Nothing to say in standalone mode.
void report_outcome() {
  if (pd_stand_alone()) return;
  const auto& loop = despooler.output;
  if (!loop.job_failure.empty()) {
    pd_write_log("**** JOB FAILED: " + loop.job_failure);
    (void)PQD_report_outcome(PQ_OUTCOME_FAILED, loop.job_failure);
  } else if (!loop.job_output.empty()) {
    (void)PQD_report_outcome(PQ_OUTCOME_PRODUCED, loop.job_output);
  }
}

void close_device() {
  int st = 0;
  pltcn(2, st);
  despooler.job_loop.device = PdDevice::closed;
}

// The steps of one copy of a job (answers 3 and 4). False when the despooler
// must end.
[[nodiscard]] bool run_job() {
  despooler.job_loop.announced = PdAnnounced::none;
  despooler.reader.position = PlfdRecord{};

  int status = 0;
  pq204(status);
  if (status < 0) {
    write_job_error();
    job_failed("the job file " + job_path() + " cannot be read");
    pd_write_log("**** ERROR ****  CANNOT OPEN PLOT FILE");
    const std::size_t n = strnlen(despooler.current_file.fname.data(), 40);
    pd_write_log(std::string_view(despooler.current_file.fname.data(), n));
    // The output file prepared for this job would stay behind empty under its
    // building name: discard it.
    int st = 0;
    plf03(-1, st);
    return true;
  }
  // Data that is neither a plot file nor HP-GL (a text, a PDF or PostScript
  // sent as it is) would come out as empty pages: the job fails instead.
  bool readable = false;
  const PlotDataKind kind = PLOT_file_data_kind(job_path(), readable);
  if (kind != PlotDataKind::kPlotFile && kind != PlotDataKind::kHpgl) {
    write_job_error();
    job_failed(kind == PlotDataKind::kEmpty ? std::string("the job holds no plot data")
                                            : "the job is " + std::string(PLOT_data_kind_name(kind)) +
                                                  ", not a plot file or HP-GL");
    pd_write_log("**** ERROR ****  NOT A PLOT FILE: " + std::string(PLOT_data_kind_name(kind)));
    int st = 0;
    fm1400(despooler.reader.position.channel, 0, st);
    plf03(-1, st);
    return true;
  }
  // HP-GL is read through a generic plot file converted from it.
  HpglJobFile converted;
  if (PLOT_open_job_data(converted) < 0) {
    write_job_error();
    job_failed("the HP-GL data cannot be converted");
    int st = 0;
    plf03(-1, st);
    return true;
  }

  if (despooler.job_loop.device != PdDevice::open && despooler.output.state.mode != 3) {
    despooler.job_loop.device = PdDevice::open;
    int st = 0;
    pltcn(1, st);
    if (st < 0) {
      despooler.job_loop.device = PdDevice::failed;
      pd_write_log("**** %s COULD NOT OPEN PLOT DEVICE", true);
      int cst = 0;
      fm1400(despooler.reader.position.channel, 0, cst);
      return false;
    }
  }

  int pst = 0;
  plot_read_stream(despooler.reader.position.channel, pst);
  if (pst < 0) {
    pd_write_log("**** ERROR ****  INVALID PEN COUNT FOR CUSTOM PALETTE");
    // The output file is left as it is: with every line delivered so far.
    PLT_flush_output();
    return false;
  }

  int fst = 0;
  plf03(0, fst);
  if (fst < 0) write_job_error();

  int cst = 0;
  fm1400(despooler.reader.position.channel, 0, cst);

  if (despooler.queue.idxbet >= 255 && despooler.job_loop.device != PdDevice::closed) close_device();
  return true;
}

// Start-up steps 5 to 9: queue record, message com line, queue settings,
// command line, no-wait flag. False when the queue record cannot be had.
[[nodiscard]] bool read_queue(int& status) {
  const int zero = 0;
  pq000(zero, status);
  if (status < 0) {
    pd_write_log("**** ERROR ****  CANNOT OPEN PLOT QUEUE");
    return false;
  }
  int st = 0;
  plot_ftn_get_log(PD_COMLN_LEN, despooler.job_loop.plodev, zero, st);

  int step = 0, level = 0, dxbet = 0;
  pq001(zero, zero, PQF_STPSZ, 0, step, zero, zero, st);
  pq302(zero, zero, PQF_OPTLV, 0, level, zero, st);
  pq302(zero, zero, PQF_DXBET, 0, dxbet, zero, st);
  pq001(zero, zero, PQF_COMLN, PD_COMLN_LEN, std::span<char>(despooler.job_loop.comln), zero, zero, st);
  despooler.queue.step = aintr(static_cast<double>(step));
  despooler.queue.level = level;
  despooler.queue.idxbet = dxbet;
  despooler.queue.dxbet = static_cast<double>(dxbet);

  plcom(despooler.job_loop.comln);
  despooler.job_loop.nowait = (despooler.job_loop.comln[0] == 'M' || despooler.job_loop.comln[0] == 'm') || despooler.output.state.mode == 6 || despooler.output.state.mode == 7;
  return true;
}

}  // namespace

int pq200() {
  int status = 0;
  const int zero = 0;
  pdinit(zero, status);

  despooler.copies.ncopy = 1;
  despooler.copies.ndone = 1;
  despooler.job_loop.device = PdDevice::closed;
  despooler.job_loop.announced = PdAnnounced::none;

  pdlogn(despooler.job_loop.mes322, status);
  despooler.job_loop.mes322.back() = '\0';
  if (status < 0) {
    pd_write_log("**** ERROR ****  CANNOT LOG ON TO KORDPQD");
    pqexit();
    return 0;
  }

  bool running = read_queue(status);
  while (running) {
    despooler.attach.abort = 0;
    PdJobRequest job;
    int answer = 0;
    pdreq(despooler.copies.ndone, job, answer);
    if (answer < 0) {
      pd_write_log("**** %s PLOTTER-KORDPQD I", true);
      break;
    }
    if (answer < PQ_ANSWER_NOT_PRODUCED || answer > PQ_ANSWER_END) answer = PQ_ANSWER_NO_JOB;
    if (answer == PQ_ANSWER_NO_JOB && despooler.job_loop.nowait) answer = PQ_ANSWER_NO_FURTHER;

    switch (answer) {
      case PQ_ANSWER_NO_JOB:
        if (despooler.job_loop.announced != PdAnnounced::waiting) {
          despooler.job_loop.announced = PdAnnounced::waiting;
          pd_write_log("**** %s WAITING - NO JOBS ARE AVAILABLE", true);
        }
        if (despooler.job_loop.device != PdDevice::closed) close_device();
        break;
      case PQ_ANSWER_NOT_PRODUCED:
        pd_write_log("**** %s PAUSED", true);
        break;
      case PQ_ANSWER_NEW_JOB: {
        despooler.current_file.jobid = job.jobid;
        despooler.current_file.jobnam = job.jobnam;
        despooler.copies.ncopy = job.copies;
        despooler.copies.ndone = 1;
        despooler.copies.cpys = 1;
        despooler.current_file.fname = job.fname;
        despooler.current_file.fname.back() = '\0';
        despooler.output.job_failure.clear();
        despooler.output.job_output.clear();
        int st = 0;
        plf01(1, despooler.current_file.jobid, despooler.current_file.jobnam, st);
        // An output file that cannot be made fails this job (the messages
        // name it); the next job may go elsewhere.
        if (st >= 0) running = run_job();
        if (running) report_outcome();
        break;
      }
      case PQ_ANSWER_COPY:
        despooler.copies.ncopy = job.copies;
        despooler.copies.ndone = 1;
        ++despooler.copies.cpys;
        despooler.output.job_failure.clear();
        despooler.output.job_output.clear();
        if (despooler.output.state.mode == 6 || despooler.output.state.mode == 7) {
          // This copy's own output file.
          int st = 0;
          plf01(1, despooler.current_file.jobid, despooler.current_file.jobnam, st);
          if (st < 0) {
            report_outcome();
            break;
          }
        }
        running = run_job();
        if (running) report_outcome();
        break;
      case PQ_ANSWER_NO_FURTHER:
        despooler.copies.ndone = 0;
        if (despooler.job_loop.announced != PdAnnounced::stopped) {
          despooler.job_loop.announced = PdAnnounced::stopped;
          pd_write_log("**** %s HAS BEEN STOPPED", true);
        }
        if (despooler.job_loop.device != PdDevice::closed) close_device();
        break;
      case PQ_ANSWER_END:
        running = false;
        break;
    }
  }

  pd_write_log("**** %s TERMINATING", true);
  if (despooler.job_loop.device != PdDevice::closed) close_device();
  // An output file left as it is (a job ended by a bad palette) is closed
  // here, while the runtime library is still there to close it.
  PLT_flush_output();
  (void)despooler.output.file.fd.reset();
  pqexit();
  return 0;
}
