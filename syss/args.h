// Argument module: the program's argument vector, its program name and the
// switch queries (-name, -name=value, -name:value, abbreviations allowed).
#pragma once

#include <string>
#include <vector>

// Status codes of the argument module (range 1045000, 5000 codes).
inline constexpr int ARG_SWITCH_NOT_FOUND = 1045000;
inline constexpr int ARG_BUFFER_TOO_SMALL = 1045001;
inline constexpr int ARG_ARGUMENT_NOT_FOUND = 1045002;

// Only the first this many characters of the raw command line decide how many
// tokens the rebuilt argument vector gets.
inline constexpr int ARG_COMMAND_SCAN = 255;

// Process-wide state of the argument module.
struct ArgState {
  bool initialized = false;          // ARG_init_module has run; false at start
  int argc = 0;                      // argument count as given; 0 at start
  const char* const* argv = nullptr; // argument texts as given (not copied); nullptr
  std::string program_name = "unknown";  // first argument after its last / or \; "unknown"
  bool command_built = false;        // ARG__wnt_get_command has run; false at start
  std::vector<std::string> command_args;   // tokens of the rebuilt command line; empty
  std::vector<const char*> command_argv;   // pointers into command_args; empty
};
extern ArgState arg_state;

// First call stores the vector (not copied), registers the code range and
// derives the program name; later calls do nothing.
void ARG_init_module(int argc, const char* const* argv);

// The program name ("unknown" before initialisation).
const char* ARG_get_program_name();

// Looks for the switch `name` among the arguments after the first: a hyphen,
// at least min_length characters of name (any letter case), then the end of
// the argument, '=' or ':'. The first matching argument decides.
// Returns the text after the separator and status 0 (possibly empty); nullptr
// and status 1 when the switch has no value; nullptr and 1045000 when absent.
const char* ARG_get_switch(const char* name, int min_length, int& status);

// Splits a command line into its tokens (runs of characters other than blank
// and tab): as many tokens as begin within the first 255 characters, each
// taken whole. No quoting.
std::vector<std::string> ARG__split_command(const std::string& line);

// Builds the argument vector from the process's own command line (its
// arguments joined with single blanks, then split by ARG__split_command) and
// passes it to ARG_init_module. Later calls do nothing.
void ARG__wnt_get_command();

// The by-reference entry of the despooler's start-up: ARG__wnt_get_command.
void arg_ftn_init_module();
