// Environment module: configuration variables from the process environment
// and from the environment file kord_env.dat (#if / #endif / #include,
// quoting, $NAME and ${NAME} references).
#pragma once

#include <list>
#include <optional>
#include <string>
#include <string_view>

// Status codes of the environment module (range 1035000, 5000 codes).
inline constexpr int ENV_NO_TRANSLATION = 1035000;
inline constexpr int ENV_BUFFER_TOO_SMALL = 1035001;
inline constexpr int ENV_IF_WITHOUT_ENDIF = 1035002;
inline constexpr int ENV_EXTRA_ENDIF = 1035003;
inline constexpr int ENV_INCLUDE_LOOP = 1035004;
inline constexpr int ENV_INCLUDE_MISSING = 1035005;
inline constexpr int ENV_NOT_INITIALIZED = 1035006;
inline constexpr int ENV_SET_FAILED = 1035007;
inline constexpr int ENV_FILE_MISSING = 1035008;
inline constexpr int ENV_NULL_POINTER = 1035009;
inline constexpr int ENV_ROOT_DIR_UNSET = 1035010;
inline constexpr int ENV_NO_CLOSE_BRACE = 1035011;
inline constexpr int ENV_NO_CLOSE_QUOTE = 1035012;

// Limits of the file format: a line is read into a 255-byte buffer (at most
// 254 characters at once, the line end included; the rest of a longer line is
// read as a line of its own), and at most 10 files are open in one chain of
// includes.
inline constexpr int ENV_LINE_BUFFER = 255;
inline constexpr int ENV_MAX_INCLUDE_DEPTH = 10;

// A value whose references lead back to itself would be rescanned for ever:
// one expansion performs at most this many substitutions, and its text may
// grow to at most ENV_MAX_EXPANDED characters; beyond either the expansion
// stops with a fatal error 1035000 that names the variable being substituted.
inline constexpr int ENV_MAX_SUBSTITUTIONS = 1000;
inline constexpr std::size_t ENV_MAX_EXPANDED = 1 << 20;

// Process-wide state of the environment module.
struct EnvState {
  bool initialized = false;          // ENV_init_module has run; false at start
  bool loaded = false;               // ENV_kv_init has run; false at start
  std::list<std::string> definitions;  // "NAME=value" entries, lookup order; empty at start.
                                       // A list, so returned values never move.
  std::list<std::string> pending;    // definitions of the load in progress, file order; empty
  int depth = 0;                     // files open in the current include chain; 0 at start
};
extern EnvState env_state;

// First call registers the module's code range and texts with the error
// decoder; later calls do nothing.
void ENV_init_module();

// Locates the environment file and loads the first candidate that opens:
// $KORD_ENV_FILE, ./kord_env.dat, $HOME/kord_env.dat, $KORD_ROOT_DIR/kord_env.dat
// (the three variables from the process environment only). No file is no
// error. Acts on its first call only.
void ENV_kv_init();

// Loads one environment file. Returns 0 when the file was read to its end and
// 1035008 when it cannot be opened for reading (nothing changes then). Every
// problem inside the file is a fatal error (ERROR_raise: logged, exit status 1).
int ENV_load_file(const char* path);

// The value of a variable: the process environment first, then the loaded
// definitions; nullptr when neither has it (or name is nullptr). The text
// stays valid for the life of the process and must not be changed. Asking for
// KORD_ROOT_DIR when it is defined nowhere is fatal (1035010).
const char* ENV_translate_variable(const char* name);

// Substitutes every $NAME and ${NAME} in text, rescanning substituted values.
// status becomes 0, or 1035000 when a referenced variable had no value (it
// then expands to nothing). Returns nullopt only when a braced reference has
// no closing brace. Self-referencing values are fatal (see the limits above).
std::optional<std::string> ENV_expand_name(std::string_view text, int& status);

// The platform name that #if lines are tested against ("x86_64lnx" on
// x86_64 Linux).
const char* ENV_platform_name();
