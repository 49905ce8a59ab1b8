// Shared inner routines of the file interface: specification resolution, the
// file-type table, error mapping, temporary names and channel bookkeeping.
#pragma once

#include <string>
#include <string_view>

#include "syss/cfi.h"

// Case folding set by KORD_OPTION.
inline constexpr int CFI_FOLD_NONE = 0;
inline constexpr int CFI_FOLD_UPPER = 1;   // every component upper case
inline constexpr int CFI_FOLD_LOWER = 2;   // every component lower case
inline constexpr int CFI_FOLD_HINAME = 3;  // the last component upper case
inline constexpr int CFI_FOLD_LONAME = 4;  // the last component lower case

// Classes of the file-type table.
inline constexpr int CFI_CLASS_BINARY = 0;
inline constexpr int CFI_CLASS_TEXT = 1;
inline constexpr int CFI_CLASS_DIRECTORY = 2;

// One row of the file-type table.
struct CfiTypeRow {
  const char* tag;        // four characters
  const char* extension;  // three characters, or "" for none
  int cls;                // CFI_CLASS_*
};

// The row of a type code (its value modulo 1000; 500 to 628 the row minus
// 500, keeping the letter case). keep_case is set for those.
[[nodiscard]] const CfiTypeRow& CFI__type_row(int type, bool& keep_case);
// The type code whose row has the final three-letter extension of name; 0.
[[nodiscard]] int CFI__type_from_name(std::string_view name);

// What a resolution is asked to do.
struct CfiResolve {
  bool absolute = true;       // complete to an absolute name with the prefixes
  bool extension = true;      // add the type's default extension
  bool pattern = false;       // allow * and ? in the last component
};

// Resolves a specification (algorithm of the interface): trailing blanks
// dropped, '\' taken as '/', the $ and ! prefixes, the character and length
// checks, "." and "..", case folding and the default extension. 0 and the
// name in out, or -5 / -6; out unchanged on failure.
[[nodiscard]] int CFI__resolve(std::string_view spec, int type, const CfiResolve& how,
                               std::string& out);

// The characters of a counted-string argument: 0, -37 when the length is
// negative, -172 when it is beyond 132 (the characters are then not read).
[[nodiscard]] int CFI__spec_arg(const CountedString& spec, std::string_view& text);

// Checks one name component: 0 or -5.
[[nodiscard]] int CFI__check_component(std::string_view comp, bool pattern);

// The status of an OS error number: the mapped ones, or -59 with a note.
[[nodiscard]] int CFI__map_errno(int err);

// Sets up the prefixes and options on the first use. 0 or -7.
[[nodiscard]] int CFI__ensure_prefixes();

// Next temporary file name (login prefix, process number, base-36 counter).
[[nodiscard]] std::string CFI__temp_name();

// Case-insensitive match of a name against a pattern with * and ?.
[[nodiscard]] bool CFI__match(std::string_view pattern, std::string_view name);

// Number of a free channel; when none is free, writes the list of open
// channels to the system log and returns -22.
[[nodiscard]] int CFI__free_channel();
// What every open does before it touches a file: a free channel (or -22 with
// the list of open channels in the log), then the prefixes set up (or -7).
// The channel number, or that status.
[[nodiscard]] int CFI__channel_for_open();
// Closes the channel's descriptor and returns it to free; no close actions.
void CFI__release(CfiChannel& ch);
// Valid channel number with an open channel, else nullptr.
[[nodiscard]] CfiChannel* CFI__channel(int channel);
