// Argument module: the argument vector, the program name and switch queries.
#include "syss/args.h"

#include <cctype>
#include <cstring>

#include "syss/error.h"
#include "syss/os_sys.h"

// Keeps one argument vector for the whole process and answers switch queries from it. The vector
// comes either from the caller through ARG_init_module or from the system through
// ARG__wnt_get_command, which ends in the same call; whichever initialises first wins. Queries
// return pointers into the stored texts, so these must outlive their use.
ArgState arg_state;

namespace {

const ErrorCodeText kArgTexts[] = {
    {ARG_SWITCH_NOT_FOUND, "Switch not found on command line"},
    {ARG_BUFFER_TOO_SMALL, "Fortran Buffer too Small for value"},
    {ARG_ARGUMENT_NOT_FOUND, "Argument not found on command line"},
    {0, nullptr},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ARG_init_module(int argc, const char* const* argv) {
  if (arg_state.initialized) return;
  // Set before the vector is looked at, so a null or empty one also uses up the single
  // initialisation.
  arg_state.initialized = true;
  arg_state.argc = (argv != nullptr && argc > 0) ? argc : 0;
  arg_state.argv = argv;
  ERROR_register_decoder_fn(ERROR_BASE_ARG, ERROR_RANGE_SIZE, ERROR_table_decoder, kArgTexts);
  if (arg_state.argc > 0 && argv[0] != nullptr) {
    const char* first = argv[0];
    const char* cut = first;
    for (const char* p = first; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') cut = p + 1;
    }
    arg_state.program_name = cut;
  }
}

const char* ARG_get_program_name() { return arg_state.program_name.c_str(); }

// Counts in k how many characters match. With name "queue" and min_length 2, "-que=lp1" gives k 3
// and returns "lp1"; "-q=lp1" is too short, and "-quit" stops at 'i' and is passed over. A
// min_length of 0 would let a bare hyphen match.
const char* ARG_get_switch(const char* name, int min_length, int& status) {
  status = ARG_SWITCH_NOT_FOUND;
  if (name == nullptr || !arg_state.initialized) return nullptr;
  for (int i = 1; i < arg_state.argc; ++i) {
    const char* arg = arg_state.argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    const char* rest = arg + 1;
    int k = 0;
    while (name[k] != '\0' && rest[k] != '\0' &&
           std::tolower(static_cast<unsigned char>(name[k])) ==
               std::tolower(static_cast<unsigned char>(rest[k]))) {
      ++k;
    }
    if (k < min_length) continue;
    char after = rest[k];
    if (after == '\0') {
      status = 1;
      return nullptr;
    }
    if (after == '=' || after == ':') {
      status = 0;
      return rest + k + 1;
    }
  }
  return nullptr;
}

std::vector<std::string> ARG__split_command(const std::string& line) {
  // Tokens that begin within the first ARG_COMMAND_SCAN characters count.
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    // Only the start counts: a token starting at index 254 is kept whole, one at 255 ends the
    // split.
    if (i >= line.size() || i >= static_cast<std::size_t>(ARG_COMMAND_SCAN)) break;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    tokens.emplace_back(line, start, i - start);
  }
  return tokens;
}

void ARG__wnt_get_command() {
  if (arg_state.command_built) return;
  arg_state.command_built = true;
  // There is no raw command line here: the process's arguments joined with
  // single blanks stand for it.
  std::vector<std::string> own;
  std::string line;
  if (OS_own_arguments(own) == 0) {
    for (const std::string& a : own) {
      if (!line.empty()) line += ' ';
      line += a;
    }
  }
  arg_state.command_args = ARG__split_command(line);
  arg_state.command_argv.clear();
  // Pointers are taken only once command_args is complete, since growing it could move the
  // strings.
  for (const std::string& a : arg_state.command_args) arg_state.command_argv.push_back(a.c_str());
  arg_state.command_argv.push_back(nullptr);
  // The count leaves out the closing nullptr. If the arguments could not be read it is 0, and the
  // program name stays "unknown".
  ARG_init_module(static_cast<int>(arg_state.command_args.size()), arg_state.command_argv.data());
}

void arg_ftn_init_module() { ARG__wnt_get_command(); }
