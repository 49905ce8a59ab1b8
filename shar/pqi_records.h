// Records that travel in queue protocol messages, their stream formats, and
// the encoders and decoders that both the daemon and its clients use.
#pragma once

#include <cstdint>
#include <span>

#include "shar/pq_protocol.h"

// Widths of the text fields.
inline constexpr int PQI_TEXT_WIDTH = 132;   // most text fields and file paths
inline constexpr int PQI_SHORT_WIDTH = 4;    // outmod, msgint, jobid, job numbers
inline constexpr int PQI_JOBNAME_WIDTH = 16; // job names
inline constexpr int PQI_JOBTEXT_WIDTH = 44; // job text of a job header

// The queue definition record (qinfo): text fields blank-free and terminated
// inside their width, the rest of the width zero; a 4- or 16-character field
// that fills its width has no terminator. Same layout in the daemon and the
// despooler. A value-initialised record is all zero; the defaults of a new
// definition are the queue file reader's business.
struct QinfoRecord {
  char plrid[PQI_TEXT_WIDTH];         // queue name
  char integrity_id[PQI_TEXT_WIDTH];  // queue number as text (first four characters)
  char dspnm[PQI_TEXT_WIDTH];         // despooler program name
  char pltven[PQI_TEXT_WIDTH];        // plotter vendor
  char type[PQI_TEXT_WIDTH];          // plotter type
  char cntlr[PQI_TEXT_WIDTH];         // controller (device) name
  char model[PQI_TEXT_WIDTH];         // plotter model
  char switches[PQI_TEXT_WIDTH];      // despooler switches
  char media[PQI_TEXT_WIDTH];         // media
  char outmod[PQI_SHORT_WIDTH];       // output mode 1 to 7
  char comln[PQI_TEXT_WIDTH];         // plotter command line
  char quenam[PQI_TEXT_WIDTH];        // spooler queue name
  char outdir[PQI_TEXT_WIDTH];        // output directory
  char msgint[PQI_SHORT_WIDTH];       // message interval
  char msgln[PQI_TEXT_WIDTH];         // message command line
  char jobnam[PQI_JOBNAME_WIDTH];     // job filter: name
  char jobid[PQI_SHORT_WIDTH];        // job filter: job number
  std::int32_t npens;     // number of pens
  std::int32_t dxbet;     // distance between plots
  std::int32_t idens;     // density
  std::int32_t hmax;      // horizontal maximum
  std::int32_t vmax;      // vertical maximum
  std::int32_t stpsz;     // steps per inch
  std::int32_t optlv;     // optimisation level
  std::int32_t jobmedia;  // job filter: media
  std::int32_t priority;  // job filter: priority
  std::int32_t status;    // outcome of the last read or write of the record
};

// The seven queue status words the daemon keeps per queue and sends with
// queue information; all 0 at start.
struct QustatRecord {
  std::int32_t w[7];
};

// What a despooler receives for a job (answers 3 and 4 of its next-job
// request).
struct JobRequestRecord {
  char job_id[PQI_SHORT_WIDTH];        // job number, up to four characters
  char job_name[PQI_JOBNAME_WIDTH];    // name given at submission
  std::int32_t copies;                 // copies requested
  std::int32_t file_name_length;       // length of file_name up to its first zero byte
  char file_name[PQI_TEXT_WIDTH];      // path of the job's plot file, zero-filled
};

// One job of a job listing (replies of the first- and next-job requests).
struct PqiJobEntry {
  char path[PQI_TEXT_WIDTH];           // job file path, cut at its first blank
  char name[PQI_JOBNAME_WIDTH];        // job name
  char number[PQI_SHORT_WIDTH];        // job number, four characters
  char text[PQI_JOBTEXT_WIDTH];        // job text
  std::int32_t media;                  // media
  std::int32_t priority;               // priority
  std::int32_t copies;                 // copies left
  std::int32_t state;                  // job state
  std::int32_t active;                 // 1 while a despooler works on it
  std::int32_t job_count;              // number of jobs in the queue
  std::int32_t eligible;               // 1 when the job may be handed out
  std::int32_t next_position;          // list position after this job
};

// A log-on request as the daemon decodes it.
struct PqiLogonRequest {
  std::int32_t level;                  // protocol level
  std::int32_t kind;                   // client kind: 1 submitter, 2 operator tool, 3 despooler
  char version[256];                   // version tag, terminated
  char node[256];                      // client's node name, terminated
  char user[256];                      // user text, terminated
  std::int32_t block_length;           // length of block
  char block[1024];                    // kind-dependent block, zero-filled after its length
};

// Each encoder returns the number of characters written into out, or -1 when
// they do not fit. Each decoder returns the number of items decoded, or -1
// when the body does not fit the record (nothing is changed then).

// Queue information: cleans the text fields of q in place first (the fields
// that must be plain text are cut at their first character that is not a
// letter, digit or punctuation mark, the others zero-filled after their
// terminator), then writes the 17 blocks, the 10 numbers of q, the position
// and the 7 status words.
int pqi_encode_queue_info(std::span<char> out, QinfoRecord& q, int position, const QustatRecord& s);
int pqi_decode_queue_info(std::span<char> in, QinfoRecord& q, int& position, QustatRecord& s);

// Queue definition: the 17 blocks (jobnam before jobid) and npens..priority;
// the decoder leaves q.status as it was.
int pqi_encode_queue_def(std::span<char> out, const QinfoRecord& q);
int pqi_decode_queue_def(std::span<char> in, QinfoRecord& q);

// One job of a listing.
int pqi_encode_job_entry(std::span<char> out, const PqiJobEntry& e);
int pqi_decode_job_entry(std::span<char> in, PqiJobEntry& e);

// Job hand-out: the path travels as a 132-byte block cut at its first blank
// (or zero byte) and zero-filled; then name (16), number (4) and copies. The
// decoder sets file_name_length to the length of the path text.
int pqi_encode_job_handout(std::span<char> out, std::span<const char> path, std::span<const char> name,
                           std::span<const char> number, int copies);
int pqi_decode_job_handout(std::span<char> in, JobRequestRecord& r);

// Log-on request: level, kind, version tag, node, user text, block.
int pqi_encode_logon(std::span<char> out, int level, int kind, const char* version, const char* node,
                     const char* user, std::span<const char> block);
int pqi_decode_logon(std::span<char> in, PqiLogonRequest& r);

// Cleans the text fields of a queue information record as described above.
void pqi_clean_qinfo(QinfoRecord& q);
