// The despooler's main program: start-up, the job loop over the daemon's
// answers, the steps of one job and the end sequence.
#include "plot/plotter/plotter.h"

#include <cstring>
#include <string>

#include "plot/plotter/plcom.h"
#include "plot/plotter/plfile.h"
#include "plot/plotter/plfix.h"
#include "plot/plotter/plotlog.h"
#include "plot/plotter/pltout.h"
#include "plot/plotter/pqattach.h"
#include "plot/plps/plps.h"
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
    const char c = pluse.jobid[i];
    msg[34 + i] = c == '\0' ? ' ' : c;
  }
  pd_write_log(msg);
}

// pq204: opens the plot file for block reads; the channel goes to plfd.
void pq204(int& status) {
  const std::size_t n = strnlen(pluse.fname.data(), pluse.fname.size());
  const CountedString spec = make_counted(std::string_view(pluse.fname.data(), n));
  fm1020(spec, kReadAccess, kPlotFileType, status);
  plfd.channel = status >= 0 ? status : -1;
}

void close_device() {
  int st = 0;
  pltcn(2, st);
  pqmain.device = PdDevice::closed;
}

// The steps of one copy of a job (answers 3 and 4). False when the despooler
// must end.
[[nodiscard]] bool run_job() {
  pqmain.announced = PdAnnounced::none;
  plfd = PlfdRecord{};

  int status = 0;
  pq204(status);
  if (status < 0) {
    write_job_error();
    pd_write_log("**** ERROR ****  CANNOT OPEN PLOT FILE");
    const std::size_t n = strnlen(pluse.fname.data(), 40);
    pd_write_log(std::string_view(pluse.fname.data(), n));
    // The output file prepared for this job would stay behind empty under its
    // building name: discard it.
    int st = 0;
    plf03(-1, st);
    return true;
  }

  if (pqmain.device != PdDevice::open && shrdev.mode != 3) {
    pqmain.device = PdDevice::open;
    int st = 0;
    pltcn(1, st);
    if (st < 0) {
      pqmain.device = PdDevice::failed;
      pd_write_log("**** %s COULD NOT OPEN PLOT DEVICE", true);
      int cst = 0;
      fm1400(plfd.channel, 0, cst);
      return false;
    }
  }

  plfd_reset();  // block 0, byte 0, 512-byte blocks; the channel stays
  int pst = 0;
  pq201(pst);
  if (pst < 0) {
    pd_write_log("**** ERROR ****  INVALID PEN COUNT FOR CUSTOM PALETTE");
    // The output file is left as it is: with every line delivered so far.
    PLT_flush_output();
    return false;
  }
  pq217();

  int fst = 0;
  plf03(0, fst);
  if (fst < 0) write_job_error();

  int cst = 0;
  fm1400(plfd.channel, 0, cst);

  if (plpt4.idxbet >= 255 && pqmain.device != PdDevice::closed) close_device();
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
  plot_ftn_get_log(PD_COMLN_LEN, pqmain.plodev, zero, st);

  int step = 0, level = 0, dxbet = 0;
  pq001(zero, zero, PQF_STPSZ, 0, step, zero, zero, st);
  pq302(zero, zero, PQF_OPTLV, 0, level, zero, st);
  pq302(zero, zero, PQF_DXBET, 0, dxbet, zero, st);
  pq001(zero, zero, PQF_COMLN, PD_COMLN_LEN, std::span<char>(pqmain.comln), zero, zero, st);
  plpt4.step = aintr(static_cast<double>(step));
  plpt0.level = level;
  plpt4.idxbet = dxbet;
  plpt4.dxbet = static_cast<double>(dxbet);

  plcom(pqmain.comln);
  pqmain.nowait = pqmain.comln[0] == 'M' || shrdev.mode == 6 || shrdev.mode == 7;
  return true;
}

}  // namespace

int pq200() {
  int status = 0;
  const int zero = 0;
  pdinit(zero, status);

  plhw.ncopy = 1;
  plhw.ndone = 1;
  pqmain.device = PdDevice::closed;
  pqmain.announced = PdAnnounced::none;

  pdlogn(pqmain.mes322, status);
  pqmain.mes322.back() = '\0';
  if (status < 0) {
    pd_write_log("**** ERROR ****  CANNOT LOG ON TO KORDPQD");
    pqexit();
    return 0;
  }

  bool running = read_queue(status);
  while (running) {
    pltq.abort = 0;
    PdJobRequest job;
    int answer = 0;
    pdreq(plhw.ndone, job, answer);
    if (answer < 0) {
      pd_write_log("**** %s PLOTTER-KORDPQD I", true);
      break;
    }
    if (answer < PD_ANSWER_PAUSED || answer > PD_ANSWER_TERMINATE) answer = PD_ANSWER_NO_JOB;
    if (answer == PD_ANSWER_NO_JOB && pqmain.nowait) answer = PD_ANSWER_STOPPED;

    switch (answer) {
      case PD_ANSWER_NO_JOB:
        if (pqmain.announced != PdAnnounced::waiting) {
          pqmain.announced = PdAnnounced::waiting;
          pd_write_log("**** %s WAITING - NO JOBS ARE AVAILABLE", true);
        }
        if (pqmain.device != PdDevice::closed) close_device();
        break;
      case PD_ANSWER_PAUSED:
        pd_write_log("**** %s PAUSED", true);
        break;
      case PD_ANSWER_NEW_JOB: {
        pluse.jobid = job.jobid;
        pluse.jobnam = job.jobnam;
        plhw.ncopy = job.copies;
        plhw.ndone = 1;
        plhw.cpys = 1;
        pluse.fname = job.fname;
        pluse.fname.back() = '\0';
        int st = 0;
        plf01(1, pluse.jobid, pluse.jobnam, st);
        if (st < 0) {
          running = false;
          break;
        }
        running = run_job();
        break;
      }
      case PD_ANSWER_COPY:
        plhw.ncopy = job.copies;
        plhw.ndone = 1;
        ++plhw.cpys;
        running = run_job();
        break;
      case PD_ANSWER_STOPPED:
        plhw.ndone = 0;
        if (pqmain.announced != PdAnnounced::stopped) {
          pqmain.announced = PdAnnounced::stopped;
          pd_write_log("**** %s HAS BEEN STOPPED", true);
        }
        if (pqmain.device != PdDevice::closed) close_device();
        break;
      case PD_ANSWER_TERMINATE:
        running = false;
        break;
    }
  }

  pd_write_log("**** %s TERMINATING", true);
  if (pqmain.device != PdDevice::closed) close_device();
  pqexit();
  return 0;
}
