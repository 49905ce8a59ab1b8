// The despooler's main program and the records it keeps: copies, current
// plot file, queue settings read at start-up and the state of the job loop.
// They are parts of the despooler state (plot/plotter/despooler.h).
#pragma once

#include <array>
#include <cstdint>

#include "shar/pq_protocol.h"

// Answer codes of the next-job request: PQ_ANSWER_* of shar/pq_protocol.h.

// Widths of the fixed-length texts of the despooler.
inline constexpr int PD_QNAME_LEN = 132;   // queue name received at log-on
inline constexpr int PD_JOBID_LEN = 4;     // job id
inline constexpr int PD_JOBNAME_LEN = 16;  // job name
inline constexpr int PD_FNAME_LEN = 132;   // plot file name
inline constexpr int PD_COMLN_LEN = 65;    // plotter and message com lines
inline constexpr int PD_BLOCK_SIZE = 512;  // block size of the plot file reader

// Copies of the current job.
struct PlhwRecord {
  int ncopy = 1;  // copies requested for the current job (job request record); 1 at start
  int ndone = 1;  // copies completed, reported with the next request; 1 at start
  int cpys = 1;   // copy number: 1 for the first copy of a job, +1 for every further copy
};

// The current plot file.
struct PluseRecord {
  std::array<char, PD_FNAME_LEN> fname{};     // plot file name, NUL-padded; empty at start
  std::array<char, PD_JOBID_LEN> jobid{};     // job id (4 characters); NULs at start
  std::array<char, PD_JOBNAME_LEN> jobnam{};  // job name of the last new job; NULs at start
};

// Queue settings read at start-up.
struct QueueSettings {
  int level = 0;       // optimisation level (queue field 60): 0 none, 1 and 3 stroke sorting, 2 and 3 pen passes
  double step = 0.0;   // steps per inch (queue field 58, rounded to an integer); 0 at start
  double dxbet = 0.0;  // distance between plots in inches (queue field 91), as a real; 0 at start
  int idxbet = 0;      // the same distance as an integer; 0 at start
  int hmax = 0;        // largest shaded image width in device dots (queue field 54); 0 none set
  int vmax = 0;        // largest shaded image height in device dots (queue field 56); 0 none set
};

// Device state of the job loop.
enum class PdDevice { closed, open, failed };
// Last announced state of the job loop.
enum class PdAnnounced { none, waiting, stopped };

// State of the main program and the message channel.
struct PqmainRecord {
  std::array<char, PD_QNAME_LEN> mes322{};   // queue name from the log-on ("standalone" when standalone); NULs at start
  std::array<char, PD_COMLN_LEN> plodev{};   // message com line (queue field 98); NULs until read
  std::array<char, PD_COMLN_LEN> comln{};    // plotter com line (queue field 92); NULs until read
  PdDevice device = PdDevice::closed;        // device state; closed at start
  PdAnnounced announced = PdAnnounced::none; // last announced state; none at start
  bool nowait = false;                       // no-wait flag: answer 1 is handled as answer 5; clear at start
};

// pq200: the despooler's main program: start-up, the job loop and the end
// sequence. Returns the exit status of the process (0; 1 only when the network
// layer cannot start, which pdinit ends itself).
[[nodiscard]] int pq200();

// The text of the queue name up to its first NUL (for messages).
[[nodiscard]] const char* pd_queue_name();
