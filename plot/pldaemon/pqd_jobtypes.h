// Plain data of the daemon's job store: job file names, the 128-byte job
// header, the job description, queued jobs, queue status words and the stop
// word, and the per-connection file and listing fields. No logic lives here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <sys/types.h>
#include <string>
#include <vector>

#include "shar/pq_protocol.h"

// ---------------------------------------------------------------------------
// Job file names, in the queue directory.

// Build file: queue number (3 digits), "_", build counter (4 digits), ".bld".
// Queued job:  queue number (3 digits), "_", job number (4 digits), ".plt".
inline constexpr const char* PQD_JOB_NAME_FORMAT = "%03d_%04d%s";
inline constexpr const char* PQD_BUILD_SUFFIX = ".bld";
inline constexpr const char* PQD_JOB_SUFFIX = ".plt";
// Next job number: exactly 4 bytes, a little-endian signed 32-bit value.
inline constexpr const char* PQD_NEXTID_FILE = "plot.nextid";
// Pattern tail of a queue's job files ("003" + "_*.plt").
inline constexpr const char* PQD_JOB_PATTERN_TAIL = "_*.plt";

inline constexpr int PQD_LOWEST_JOB = 0;     // lowest job and build number
inline constexpr int PQD_HIGHEST_JOB = 9999; // highest; the next one wraps to 0

// Files are read and written in whole blocks of this size.
inline constexpr int PQD_BLOCK_SIZE = 512;
// File type of job files and plot.nextid: no type, no default extension.
inline constexpr int PQD_FILE_TYPE = 5000;

// ---------------------------------------------------------------------------
// Job header: the first 128 bytes of every job file.

inline constexpr std::uint8_t PQD_HEADER_MARKER = 0xF3;
inline constexpr std::uint8_t PQD_HEADER_VERSION = 2;
inline constexpr std::uint8_t PQD_HEADER_KIND_FULL = 0;   // queued job
inline constexpr std::uint8_t PQD_HEADER_KIND_ORIGIN = 1; // still being built
inline constexpr int PQD_HEADER_SIZE = 128;
inline constexpr int PQD_HEADER_TEXT_SIZE = 120;
// The header text is PQI_FMT_JOB_ORIGIN (node name) or PQI_FMT_JOB_HEADER
// (name, number, text, media, priority, copies, state, active flag).

struct JobHeader {
  std::uint8_t marker;                            // 0xF3
  std::array<std::uint8_t, 3> untouched;          // whatever the file held there
  std::uint8_t version;                           // 2
  std::uint8_t zero1;                             // 0
  std::uint8_t kind;                              // 1 origin, 0 full
  std::uint8_t zero2;                             // 0
  std::array<char, PQD_HEADER_TEXT_SIZE> text;    // stream text, zero-filled
};
static_assert(sizeof(JobHeader) == PQD_HEADER_SIZE, "job header is 128 bytes");

// Offsets of the header bytes, for code that works on a raw block.
inline constexpr int PQD_HDR_MARKER = 0;
inline constexpr int PQD_HDR_VERSION = 4;
inline constexpr int PQD_HDR_KIND = 6;
inline constexpr int PQD_HDR_TEXT = 8;

// ---------------------------------------------------------------------------
// Job description (216 bytes in memory; travels field by field).

inline constexpr int PQD_JOB_PATH_SIZE = 132;
inline constexpr int PQD_JOB_NAME_SIZE = 16;
inline constexpr int PQD_JOB_NUMBER_SIZE = 4;
inline constexpr int PQD_JOB_TEXT_SIZE = 44;

inline constexpr int PQD_JOB_STATE_NOT_WAITING = 0;
inline constexpr int PQD_JOB_STATE_WAITING = 1;
inline constexpr int PQD_JOB_STATE_HELD_TEXT = 2;   // asked for at submission
inline constexpr int PQD_JOB_STATE_NO_HEADER = -99; // file without 0xF3

struct JobInfo {
  std::array<char, PQD_JOB_PATH_SIZE> path;      // full path of the job file, zero-filled
  std::array<char, PQD_JOB_NAME_SIZE> name;      // job name, zero-filled
  std::array<char, PQD_JOB_NUMBER_SIZE> number;  // decimal digits, no leading zeros,
                                                 // zero-terminated when shorter than 4
  std::int32_t media;                            // compared with the queue's jobmedia
  std::int32_t priority;                         // higher is served first
  std::int32_t copies;                           // copies still to produce
  std::int32_t state;                            // 0 not waiting, else waiting; 2, -99
  std::int32_t active;                           // 1 while a despooler works on it
  std::array<char, PQD_JOB_TEXT_SIZE> text;      // free text given at submission
};
static_assert(sizeof(JobInfo) == 216, "job description is 216 bytes");

// ---------------------------------------------------------------------------
// A queued job.

struct PqdJob {
  int phase = PQ_PHASE_NONE;  // last instruction to the despooler (PQ_PHASE_*); start 0
  int eligible = 0;           // 1 when the queue's filter lets the job out; start 0
  JobInfo info{};             // the description; start zeroed
  // The owner of a job found at start-up is read from its owner record when
  // first needed (PQD__read_owner): a queue of thousands starts without
  // opening a second file for each job. Read them through PQD__read_owner.
  mutable uid_t owner = static_cast<uid_t>(-1);  // submitting user; -1 unknown (operators only may change it)
  mutable std::string owner_name;  // that user's name, or "@<address>" of a remote submitter; start ""
  mutable bool owner_unread = false;  // the owner record is still to be read; start false
  int number = 0;             // info.number as an integer, set when the job is queued; start 0
  std::uint64_t seq = 0;      // when it was queued in its list: higher is newer; start 0
  std::string failure;        // why its production failed (it then does not wait); start ""
  std::string output;         // where the despooler's output of it went, as it said; start ""
  int copies_done = 0;        // copies produced so far; start 0
};

// A queue's job list, newest first. A std::list keeps every job at one
// address for as long as it is queued, so connections and the sorted array
// can point at it.
using PqdJobList = std::list<PqdJob>;
// The sorted job array of a queue: every job, in service order.
using PqdJobArray = std::vector<PqdJob*>;

// ---------------------------------------------------------------------------
// Queue status words (layout: shar/pq_protocol.h), the dxbet rule, queue flags.

using PqdQustat = std::array<std::int32_t, PQD_QUSTAT_WORDS>;

inline constexpr int PQD_DXBET_STOP_EACH = 255;

// Queue flags (PqdQueue flags word).
inline constexpr int PQD_QF_OPERATOR_STOP = 1;
inline constexpr int PQD_QF_AUTORUN = 4;
inline constexpr int PQD_QF_RESTART_WANTED = 8;

// Starter connection values besides a slot.
inline constexpr int PQD_NO_STARTER = -1;
inline constexpr int PQD_AUTO_STARTER = -2;

// ---------------------------------------------------------------------------
// Per-connection fields of the job file a connection works on.

inline constexpr int PQD_WRITE_MODE_UNDECIDED = 0;
inline constexpr int PQD_WRITE_MODE_SHIFT = 1;  // the daemon places the header
inline constexpr int PQD_WRITE_MODE_OWN = 2;    // the data carries its own header block

struct PqdJobFile {
  int channel = -1;             // open file channel, -1 when none
  int build_in_progress = 0;    // set by create, reopen or a write of block 0
  int write_mode = PQD_WRITE_MODE_UNDECIDED; // 0, 1 or 2
  int access = 0;               // access code of the last open request (stored)
  int second = 0;               // the second number of that request (stored, unused)
  std::string build_path;       // full path of the build file, empty when none
  bool direct = false;          // build_path is a file the submitter named at log-on
  std::string final_name;       // name of the job file a submission creates
  std::string job_path;         // its full path; also a job opened with request 16
  std::vector<std::uint8_t> cache; // whole 512-byte blocks; its size is the capacity
  int cache_block = -1;         // first block the cache holds, -1 none
  int cache_blocks = 0;         // how many blocks from cache_block it holds
  int highest_block = -1;       // highest block written so far, -1 none
};

// Job filter of a connection's job listing (request 25, used by 26).
struct PqdJobFilter {
  std::array<char, PQD_JOB_NAME_SIZE> name{};     // empty: any name
  std::array<char, PQD_JOB_NUMBER_SIZE> number{}; // empty: any number
  std::int32_t media = 0;                         // 0: any media
  std::int32_t priority = 0;                      // 0: any priority, else the lowest listed
};

// Listing buffer of a report sent in chunks.
inline constexpr int PQD_CHUNK_SIZE = 3896;

struct PqdListing {
  std::string text;  // the report, empty when none
  std::size_t size = 0; // total size of the report
  std::size_t sent = 0; // bytes already sent
};
