// The queue definition record `qinfo`, its field tables, and the reader of
// plot.queues (pqread, pqget_qnam). The writer (pqwrt) shares the tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shar/pqi_records.h"

// The queue definition record: one layout for the daemon, the despooler and
// the protocol (shar/pqi_records.h). Text fields are blank-free, terminated
// inside their width and zero after the terminator; a value that fills a short
// field (outmod, msgint, jobid, jobnam) has no terminator, so every reader
// takes at most the width. Start values: qinfo_defaults().
using qinfo = QinfoRecord;

inline constexpr int QINFO_TEXT_FIELDS = 17;
inline constexpr int QINFO_NUM_FIELDS = 9;
inline constexpr std::int32_t QINFO_UNSET = -999;  // a depend number not given

// qinfo status codes.
inline constexpr int QI_OK = 0;
inline constexpr int QI_BAD_LINE = 2;      // line without value, empty name or empty value
inline constexpr int QI_UNKNOWN_NAME = 3;  // unknown field name
inline constexpr int QI_BAD_VALUE = 4;     // a value its field cannot take (not a number, too long)
inline constexpr int QI_NOT_FOUND = 11;    // queue name not in plot.queues
inline constexpr int QI_BEYOND = 12;       // position beyond the last record
inline constexpr int QI_DUPLICATE = 13;    // the queue name or number of an earlier record
inline constexpr int QI_NO_OPEN = 20;      // plot.queues could not be opened for reading
inline constexpr int QI_EMPTY = 21;        // plot.queues is empty
inline constexpr int QI_DIR_SEARCH = 22;   // the job directory search failed
inline constexpr int QI_OPEN_FAIL = 23;    // a file could not be opened
inline constexpr int QI_NO_PATH = 24;      // the path of plot.queues could not be formed
inline constexpr int QI_WRITE_FAIL = 25;   // writing a record failed
inline constexpr int QI_CLOSE_FAIL = 26;   // closing the file failed
inline constexpr int QI_NO_NUMBER = 30;    // the record has no queue number
inline constexpr int QI_REQUIRED = 100;    // a required field is empty or the output mode is incomplete

// A qinfo status in words, for logs and the operator tool ("status N" for a
// code not listed above).
std::string qinfo_status_text(int status);

enum class QiClass { require, dflt, depend };

// One row of the field table, in record order. Text rows give the width and
// offset of their field; numeric rows give width 0.
struct QiField {
  const char* name;       // lower-case name as read
  const char* upper;      // upper-case name as written
  QiClass cls;            // require, default or depend
  const char* text_dflt;  // default of a text field
  std::int32_t num_dflt;  // default of a numeric field
  std::size_t width;      // text width; 0 for a number
  std::size_t offset;     // offset of the field in qinfo
};

// The 26 rows: 17 text fields, then 9 numbers.
std::span<const QiField> qinfo_fields();
// Field by 0-based number in table order (text 0..16, numbers 17..25).
std::span<char> qinfo_text(qinfo& q, int field);
std::span<const char> qinfo_text(const qinfo& q, int field);
std::int32_t& qinfo_number(qinfo& q, int field);
std::int32_t qinfo_number(const qinfo& q, int field);
// Text of a field up to its terminator or its width.
std::string_view qinfo_view(const qinfo& q, int field);
// Store a value into a text field: cut to what fits (the full width for the
// four short fields, width - 1 for the others), the rest zero-filled.
void qinfo_set_text(qinfo& q, int field, std::string_view value);
// A record with every field at its start value (numbers at their defaults,
// depend numbers unset, texts empty).
qinfo qinfo_defaults();
// Queue number: the integer of the first four characters of integrity_id
// (leading blanks skipped, digits only; 0 when none).
int qinfo_queue_number(const qinfo& q);

// One listed record of plot.queues (pqget_qnam).
struct PqNameEntry {
  std::string name;    // PLRID value, at most 32 characters; "  " when missing
  std::string number;  // INTEGRITY_ID value, at most 34 characters; "  " when missing
  int optlv = 0;       // OPTLV value, 0 when missing
};

// State of the queue-file module: where plot.queues lives.
struct PqFileState {
  std::string qdir;  // queue directory (KORD_PLOTQ_DIR), start ""
};
extern PqFileState pqfile;

// Re-read the queue directory into the queue-file module (KORD_PLOTQ_DIR).
void pq_get_env();
// Full path of a file of the queue directory; false when it cannot be formed.
bool pq_queue_path(std::string_view name, std::string& path);

// Value of a fixed-width text field: up to its terminator or its width.
template <std::size_t N>
std::string_view qi_view(const char (&f)[N]) {
  std::size_t n = 0;
  while (n < N && f[n] != '\0') ++n;
  return std::string_view(f, n);
}
// Store a value into a fixed-width text field, cut to what fits: the full
// width for the short fields (N <= 16), N - 1 for the others; the rest zero.
template <std::size_t N>
void qi_set(char (&f)[N], std::string_view v) {
  const std::size_t cap = N <= 16 ? N : N - 1;
  const std::size_t n = v.size() < cap ? v.size() : cap;
  for (std::size_t i = 0; i < N; ++i) f[i] = i < n ? v[i] : '\0';
}

// Whether two queue names are the same: without regard to case, as the
// daemon, the reader and kordpq compare them.
bool pq_same_name(std::string_view a, std::string_view b);

// Parse one line of a record into the working record. Returns QI_OK (also for
// a comment or a blank line, which leave field empty), QI_BAD_LINE (no "=" or
// no name; field "-"), QI_UNKNOWN_NAME or QI_BAD_VALUE (a number field that
// is not a whole number, a value longer than its field, which is stored cut).
// field gets the line's field name in lower case, problem what is wrong.
// Field names compare without case; values keep the case they are written
// in; an empty value empties a text field.
int pq_parse_field(std::string_view line, qinfo& work, std::string& field, std::string& problem);
// The same, the result in work.status.
void pq_parse_line(std::string_view line, qinfo& work);

// One problem of a queue file: the line it is on (1-based), the field at
// fault ("-" when the line names none), what is wrong, and its qinfo status.
struct PqProblem {
  int line = 0;
  std::string field;
  std::string what;
  int status = QI_OK;
};
// "FILE:LINE: FIELD: what is wrong".
std::string pq_problem_text(const PqProblem& p, std::string_view file = "plot.queues");

// One record of a queue file, completed (pq_complete). q.status is QI_OK when
// the daemon can use it, else the status of its first problem.
struct PqRecord {
  qinfo q{};
  int line = 0;  // line of its first setting
};
// A whole queue file as read: its records in file order (a run of lines with
// no setting is none) and every problem, in line order. A record with a
// problem, or whose name (without case) or number an earlier usable record
// has, is not usable; settings after the last hyphen line are a problem too.
struct PqQueuesText {
  std::vector<PqRecord> records;
  std::vector<PqProblem> problems;
};
// Parse the text of a queue file, in one pass.
void pq_parse_queues(std::string_view text, PqQueuesText& out);
// Read and parse the queue file at path. Returns QI_OK, QI_NO_OPEN (it cannot
// be read) or QI_EMPTY.
int pq_read_queues(const std::string& path, PqQueuesText& out);

// pqread: read one queue definition, by name when position <= 0 (the name is
// trimmed in place and compared without case), else by 1-based position.
// Fills q and sets q.status (0, 2, 3, 4, 11, 12, 13, 20, 21, 24, 100).
void pqread(std::string& name, const int& position, qinfo& q);

// pq_complete: the checks and defaults that make a parsed record a usable
// definition: every required field given, a queue number of up to four
// digits, the dependent numbers npens and dxbet defaulted, an output mode 1
// to 7 and the fields of the output mode present. Returns QI_OK (work.status
// unchanged, both texts empty), or QI_REQUIRED or QI_BAD_VALUE (also set in
// work.status) with the field's lower-case name and what is wrong with it.
int pq_complete(qinfo& work, std::string& field, std::string& problem);

// pqget_qnam: list the records of an open queue file from its current
// position; the list ends with an entry whose name is empty.
void pqget_qnam(const int& channel, std::vector<PqNameEntry>& list, int& status);
