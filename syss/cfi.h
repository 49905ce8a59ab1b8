// The file interface: numbered routines over 20 channels, with checked and
// completed file specifications and negative statuses (text of status -n is
// error code 1020000 + n).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "syss/kord_types.h"

// Error code base: the text of status -n is ERROR_decode(CFI_ERROR_BASE + n).
inline constexpr int CFI_ERROR_BASE = 1020000;
inline constexpr int CFI_CHANNELS = 20;          // channels 0 to 19
inline constexpr int CFI_NAME_MAX = 30;          // longest last component
inline constexpr int CFI_SPEC_MAX = 132;         // longest specification
inline constexpr int CFI_BLOCK_SIZE = 512;       // block of fm1120/fm1220
inline constexpr int CFI_BUFFER_SIZE = 4096;     // buffer of binary channels
inline constexpr int CFI_TEXT_RECORD = 132;      // record length of text channels

// Statuses that callers test by name.
inline constexpr int CFI_FILE_NOT_FOUND = -1;
inline constexpr int CFI_FILE_EXISTS = -4;
inline constexpr int CFI_INVALID_NAME = -5;
inline constexpr int CFI_NOT_OPEN = -14;
inline constexpr int CFI_TOO_MANY_FILES = -22;
inline constexpr int CFI_END_OF_FILE = -23;
inline constexpr int CFI_INVALID_LENGTH = -37;
inline constexpr int CFI_DIR_NOT_FOUND = -42;
inline constexpr int CFI_SYSTEM_ERROR = -59;
inline constexpr int CFI_BAD_PARAMETER = -121;
inline constexpr int CFI_INVALID_REQUEST = -123;
inline constexpr int CFI_PARAM_TOO_BIG = -143;
inline constexpr int CFI_OPERATION_FAILED = -181;
inline constexpr int CFI_NAME_TOO_LONG = -171;
inline constexpr int CFI_SPEC_TOO_LONG = -172;
inline constexpr int CFI_INVALID_MODE = -174;

// Channel kinds (fm1440 item 3).
inline constexpr int CFI_KIND_FREE = 0;
inline constexpr int CFI_KIND_BINARY = 1;
inline constexpr int CFI_KIND_TEXT = 2;
inline constexpr int CFI_KIND_BLOCK = 3;
inline constexpr int CFI_KIND_RECORD = 4;
inline constexpr int CFI_KIND_DIRECTORY = 5;

// Open modes of fm1000, fm1010 and fm1020.
enum class CfiMode : int {
  read = 1,     // an existing file, read only
  create = 2,   // a new file; fails when one of the name exists
  replace = 3,  // a new version that takes the old one's place at close
  append = 4,   // an existing file, written at its end (text: created)
  update = 5,   // an existing file, read and written in place
  print = 6,    // a temporary file given to the spooler at close (text)
  scratch = 7,  // a file that is gone when it is closed
};

// File type codes: the row of the file-type table (type modulo 1000) gives
// the default extension and the class; the thousands say nothing more here.
enum class CfiType : int {
  any = 0,          // no default extension, binary
  directory = 100,  // a directory
  plot = 2034,      // plot file, extension ".PLT" (text class)
  log = 47,         // log file, extension ".LOG" (text class)
  plain = 5000,     // no default extension: names are used as given
};

// What fm1400 does with a file at close.
enum class CfiDisposition : int {
  keep = 0,     // keep (a replacement takes the old file's place, print spools)
  discard = 1,  // drop what this open created; a replacement leaves the old file
};

// fm1060 options.
inline constexpr int CFI_DIR_PATTERN = 2048;     // a pattern is given
inline constexpr int CFI_DIR_NAMES_ONLY = 8192;  // names only, no file information

// One entry of a directory listing (fm1160).
struct CfiDirEntry {
  std::int32_t name_len = 0;        // length of the name
  char name[32] = {};               // the name, zero after it
  std::int32_t type = 0;            // file type code (0 in names-only mode)
  std::int32_t record_size = 0;     // 0 (files have no records here)
  std::int64_t size = 0;            // size in bytes
  std::int32_t protection = 0;      // permission word of fmModProt
  std::int64_t modified = 0;        // last change, seconds since 1970
  std::int32_t is_directory = 0;    // 1 for a directory
};

// One channel of the table. It owns its descriptor, so it moves but is
// never copied.
struct CfiChannel {
  CfiChannel() = default;
  CfiChannel(const CfiChannel&) = delete;
  CfiChannel& operator=(const CfiChannel&) = delete;
  CfiChannel(CfiChannel&&) = default;
  CfiChannel& operator=(CfiChannel&&) = default;

  int kind = CFI_KIND_FREE;         // CFI_KIND_*; free at start
  CfiMode mode = CfiMode::read;     // open mode
  int type = 0;                     // file type code given at open
  int record_length = 0;            // text 132, block and binary 512
  int record_size = 0;              // record size given at open
  std::int64_t size = 0;            // file size in bytes, kept by binary writes
  int sticky = 0;                   // first failure, returned by later operations
  int fd = -1;                      // descriptor; -1 none
  bool owns_fd = false;             // false for the standard streams
  bool created = false;             // created by this open (discard deletes it)
  std::string name;                 // full name (fm1440 item 10): the file as found on disk
  std::string os_path;              // path used for the OS calls (letter case resolved)
  std::string temp_path;            // modes 3, 6: the temporary file written
  std::string printer;              // mode 6: printer name, "" for the default
  std::vector<char> buffer;         // kinds 1 and 2: I/O buffer
  std::int64_t buf_offset = 0;      // file offset of buffer[0]
  std::size_t buf_pos = 0;          // current position in the buffer
  std::size_t buf_len = 0;          // valid bytes in the buffer (reading)
  bool buf_dirty = false;           // buffer holds bytes not yet written
  bool writing = false;             // the buffer is used for writing
  std::vector<std::string> entries; // kind 5: matching names, in order
  std::size_t next_entry = 0;       // kind 5: index of the next name
  int dir_options = 0;              // kind 5: fm1060 options
};

// State of the file interface; one per process.
struct CfiState {
  bool initialized = false;                    // fm1900 has run; false at start
  bool prefixes_ready = false;                 // directory prefixes set up; false
  std::array<CfiChannel, CFI_CHANNELS> channels{};  // all free at start
  std::string cwd;                             // current directory prefix; ""
  std::string lib1;                            // directory of KORD_LIB1 ("$"); ""
  std::string lib2;                            // directory of KORD_LIB2 ("!"); ""
  std::string util;                            // KORD_UTIL; ""
  std::string printer;                         // KORD_PRINTER, "" when undefined
  int fold = 0;                                // 0 none, 1 UPPER, 2 LOWER, 3 HINAME, 4 LONAME
  char prefix1 = '$';                          // prefix of the KORD_LIB1 directory
  char prefix2 = '!';                          // prefix of the KORD_LIB2 directory
  unsigned temp_number = 0;                    // fixed per process, 4 hex digits of temp names
  unsigned temp_counter = 0;                   // last base-36 counter used; 0
  bool decoder_registered = false;             // status texts registered; false
};
extern CfiState cfi;

// Text of status -n ("CFI error: -n" for those without a name); nullptr for n
// outside 1..183. Registered with the error decoder at initialisation.
[[nodiscard]] const char* CFI_status_text(int status);
// Registers the status texts with the error decoder (once).
void CFI__init_error_decoder();

// fm1900: initialise (options, prefixes, free channels, status texts). 0, or
// -7 when the current directory is not accessible; later calls do nothing.
void fm1900(int& status);

// Opens: channel number 0..19 in status, or a negative status. Modes 1 read,
// 2 create new, 3 replace, 4 append, 5 update, 6 print (text only), 7 scratch.
// fm1000: binary stream channel; fm1010: text channel; fm1020: block channel.
void fm1000(const CountedString& spec, const int& mode, const int& type, int& status);
void fm1010(const CountedString& spec, const int& mode, const int& type, int& status);
void fm1020(const CountedString& spec, const int& mode, const int& type, int& status);

// fm1060: open a listing of a directory (empty: the current one). options
// CFI_DIR_PATTERN, CFI_DIR_NAMES_ONLY; type ignored; pattern with * and ?
// (case ignored). The channel, or -42 (no such directory), -21 (not a
// directory), -171 (pattern over 30), -172, -5, -22.
void fm1060(const CountedString& dir, const int& options, const int& type,
            const CountedString& pattern, int& status);

// fm1101 / fm1201: read / write word_count 4-byte words (least significant
// byte first) on a binary channel. -143 when the buffer is too small for the
// count, -121 for a negative count; -23 at end of file.
void fm1101(const int& channel, const int& word_count, std::span<std::int32_t> buffer, int& status);
void fm1201(const int& channel, const int& word_count, std::span<const std::int32_t> buffer, int& status);

// fm1110: read the next line of a text channel into buffer (at most the record
// length and the buffer size; a zero follows when there is room); length gets
// the stored count (0 and -23 at end of file).
void fm1110(const int& channel, int& length, std::span<char> buffer, int& status);
// fm1210: write length characters of text and a line end; length -1 writes a
// form feed and a line end. -37 for a length below -1 or beyond text.
void fm1210(const int& channel, const int& length, std::string_view text, int& status);

// fm1120 / fm1220: read / write byte_count bytes at block * 512 of a block
// channel; status the bytes transferred, -23 for a read at or after the end,
// -143 when the buffer is smaller than the count.
void fm1120(const int& channel, const int& block, const int& byte_count, std::span<char> buffer, int& status);
void fm1120(const int& channel, const int& block, const int& byte_count, std::span<unsigned char> buffer, int& status);
void fm1220(const int& channel, const int& block, const int& byte_count, std::span<const char> data, int& status);
void fm1220(const int& channel, const int& block, const int& byte_count, std::span<const unsigned char> data, int& status);

// fm1160: next directory entry: 0 and the entry, 2 when none is left.
void fm1160(const int& channel, CfiDirEntry& entry, int& status);

// fm1320: rewind a binary or text channel (clears end of file); -123 others.
void fm1320(const int& channel, int& status);

// fm1400: close; disposition 0 keep (a replacement takes the old file's
// place, a print file goes to the spooler), 1 discard (a file created by
// mode 2 or 3 is deleted, a replacement is dropped and the old file stays).
// Sets channel to -1. A channel with a sticky error, or whose buffers cannot
// be written, is discarded and the error returned. A print command that fails
// gives -181 and leaves the print file in place (noted in the log).
void fm1400(int& channel, const int& disposition, int& status);

// fm1440: inquire. Items 3 kind, 5 sticky status, 6 size, 7 record size,
// 8 record length into an int; item 10 the full name into a counted string.
// -121 for any other item (or an item of the other form), -14 not open.
void fm1440(const int& channel, const int& item, int& value, int& status);
void fm1440(const int& channel, const int& item, CountedString& value, int& status);

// fm1500: 0 exists, 1 missing in an existing directory, -42 directory missing.
void fm1500(const CountedString& spec, const int& type, int& status);
// fm1510: delete a file or an empty directory (-59 with a note for one that
// is not empty); retried without the default extension when that fails.
void fm1510(const CountedString& spec, const int& type, int& status);
// fm1520: rename a file to new_name (-171 when its name is longer than 30
// characters; a name without directory stays in the old directory, one with
// a directory is resolved by itself); retried without the default extension.
void fm1520(const CountedString& spec, const int& type, const CountedString& new_name, int& status);
// fm1860: join a directory and a name (default extension added; an empty
// directory gives the name alone; relative stays relative). -172 directory or
// result over 132, -171 name over 30, -5 bad name or one of 27+ needing the
// extension. spec is unchanged on failure.
void fm1860(const CountedString& dir, const int& type, const CountedString& name,
            CountedString& spec, int& status);
// fm1861: split a specification into directory (no trailing '/', except
// the root) and name (default extension added as by fm1860).
void fm1861(const CountedString& spec, const int& type, CountedString& dir,
            CountedString& name, int& status);
// fmModProt: permission word becomes (current + set) - clear.
void fmModProt(const CountedString& spec, const int& type, const int& bits_set,
               const int& bits_clear, int& status);

// The same routines with named modes, types and dispositions.
inline void fm1000(const CountedString& spec, CfiMode mode, CfiType type, int& status) {
  fm1000(spec, static_cast<int>(mode), static_cast<int>(type), status);
}
inline void fm1010(const CountedString& spec, CfiMode mode, CfiType type, int& status) {
  fm1010(spec, static_cast<int>(mode), static_cast<int>(type), status);
}
inline void fm1020(const CountedString& spec, CfiMode mode, CfiType type, int& status) {
  fm1020(spec, static_cast<int>(mode), static_cast<int>(type), status);
}
inline void fm1400(int& channel, CfiDisposition disposition, int& status) {
  fm1400(channel, static_cast<int>(disposition), status);
}

// Closes every channel without the close-time actions (as the end of the
// program would) and forgets the initialisation; for tests that start afresh.
void CFI__reset();
