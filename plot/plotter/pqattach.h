// The despooler's side of its dialogue with the queue daemon (log-on, queue
// record, queue fields by number, next job, go-on check) and the console
// replacement of that dialogue in standalone mode.
#pragma once

#include <array>
#include <span>
#include <string>

#include "plot/plotter/plotter.h"
#include "shar/pqi_records.h"

// Queue fields that the despooler reads, by field number.
inline constexpr int PQF_SWITCHES = 4;    // "switches", text 132
inline constexpr int PQF_MODEL = 20;      // "model", text read as 16
inline constexpr int PQF_HMAX = 54;       // "horizontal max", integer
inline constexpr int PQF_VMAX = 56;       // "vertical max", integer
inline constexpr int PQF_STPSZ = 58;      // "steps per inch", integer
inline constexpr int PQF_OPTLV = 60;      // "optimization level", integer
inline constexpr int PQF_DXBET = 91;      // "distance between plots", integer
inline constexpr int PQF_COMLN = 92;      // "plotter com line", text read as 65
inline constexpr int PQF_MSGLN = 98;      // "message com line", text read as 65
inline constexpr int PQF_OUTMOD = 130;    // "output mode", text read as 1
inline constexpr int PQF_QUENAM = 134;    // "queue name" (spooler queue), text read as 64
inline constexpr int PQF_OUTDIR = 198;    // "output directory", text read as 132

// Job request record: what the despooler receives for a job (answers 3 and 4).
struct PdJobRequest {
  std::array<char, PD_JOBID_LEN> jobid{};     // job number as four digits (or digits and NULs)
  std::array<char, PD_JOBNAME_LEN> jobnam{};  // name given at submission
  int copies = 0;                             // number of copies requested
  int fnlen = 0;                              // length of fname up to its first NUL
  std::array<char, PD_FNAME_LEN> fname{};     // path of the job's plot file, NUL-terminated
};

// State of the queue attachment.
struct PqattRecord {
  int standalone = -1;  // standalone flag: -1 not yet decided, 0 no, 1 yes
  int last_answer = 0;  // answer code of the previous next-job request; 0 before the first
  int abort = 0;        // answer of the last go-on check during plotting; set to 0 before every request
  // The queue's definition record and status words, received once at
  // start-up (pq000); zero until then.
  QinfoRecord qinfo{};
  QustatRecord qustat{};
  // Test seam: when set, pq322 takes its answer from this routine instead of
  // the daemon (also in standalone mode). Null in the program.
  int (*test_answer)() = nullptr;
};

// pd_stand_alone: true when the hidden standalone switch was given (decided on
// the first call and kept).
[[nodiscard]] bool pd_stand_alone();

// pdinit: starts the network layer; on failure writes "Unable to initialize
// TCP/IP\n" on standard error and ends the process with status 1. Standalone:
// announces itself on standard output. The status is always 0.
void pdinit(const int& ignored, int& status);

// pdlogn: logs on to the daemon and fills the queue name ("standalone" when
// standalone). Status 0, -1 (the attach failed) or -2 (no value for switch u).
void pdlogn(std::array<char, PD_QNAME_LEN>& queue_name, int& status);

// pqexit / pdloff: log off (standalone: the closing line on standard output).
void pqexit();
void pdloff();

// pq000: fetches the queue definition record. Status: the reply status, -3 when
// the exchange fails. Standalone: nothing, the status keeps its value.
void pq000(const int& ignored, int& status);

// pq001: reads the queue field `field` (numbers above). A text field copies
// `length` characters starting at `offset` of dest and NUL-fills after the
// field's text; an integer field copies the integer. Standalone: a console
// prompt. The status is not touched. Unknown field numbers change nothing.
void pq001(const int& ignored1, const int& ignored2, const int& field, const int& length,
           std::span<char> dest, const int& offset, const int& direction, int& status);
void pq001(const int& ignored1, const int& ignored2, const int& field, const int& length,
           int& dest, const int& offset, const int& direction, int& status);

// pq302: the integer fields 60 and 91 (as pq001).
void pq302(const int& ignored1, const int& ignored2, const int& field, const int& length,
           int& dest, const int& direction, int& status);

// plot_ftn_get_log: the message com line (field 98) into dest; status 0.
void plot_ftn_get_log(const int& length, std::span<char> dest, const int& ignored, int& status);

// pdreq: reports copies_done and asks for the next job. The answer code is the
// reply status (negative: the exchange failed); for answers 3 and 4 the job
// request record is filled. Standalone: console prompts.
void pdreq(const int& copies_done, PdJobRequest& job, int& answer);

// pq322: the go-on check made before every 50th plot file record; the answer
// (4 when the exchange fails) goes to the attachment's abort code; above 1 the
// interruption message is written. Standalone: nothing. Status 0.
void pq322(int& status);

// pq303: writes "**** <queue name> HAS BEEN INTERRUPTED" to the message device.
void pq303();

// Standalone console: the label left-aligned in 25 columns and ":" on standard
// output, then one line of standard input; returns its first word (empty for
// an empty line or the end of input).
[[nodiscard]] std::string pd_prompt(const char* label);
