// Environment module: loading kord_env.dat, expanding $NAME / ${NAME}
// references, and translating variables (process environment first).
#include "syss/env.h"

#include <cctype>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "syss/error.h"
#include "syss/mach.h"
#include "syss/os_file.h"
#include "syss/os_sys.h"

EnvState env_state;

namespace {

const ErrorCodeText kEnvTexts[] = {
    {ENV_NO_TRANSLATION, "No Translation exists for environment variable"},
    {ENV_BUFFER_TOO_SMALL, "Fortran Buffer to Small for Translation"},
    {ENV_IF_WITHOUT_ENDIF, "A #if in the environment file has no #endif"},
    {ENV_EXTRA_ENDIF, "An extra #endif was found in the environment file"},
    {ENV_INCLUDE_LOOP, "A recursive #include loop was found in the environment file"},
    {ENV_INCLUDE_MISSING, "A #include specified a non-existent file"},
    {ENV_NOT_INITIALIZED, "The ENV module has not been initialized"},
    {ENV_SET_FAILED, "Unable to set variable due to system error"},
    {ENV_FILE_MISSING, "Environment file does not exist"},
    {ENV_NULL_POINTER, "Null pointer passed to ENV_set_variable"},
    {ENV_ROOT_DIR_UNSET, "KORD_ROOT_DIR variable must be set"},
    {ENV_NO_CLOSE_BRACE, "No matching close brace found in environment file"},
    {ENV_NO_CLOSE_QUOTE, "No matching close quote found in environment file"},
    {0, nullptr},
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

const char* skip_space(const char* p) {
  while (*p != '\0' && is_space(*p)) ++p;
  return p;
}

// The value of a "NAME=value" entry of `list` with that name, or nullptr.
const char* find_in(const std::list<std::string>& list, std::string_view name) {
  for (const std::string& entry : list) {
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        std::string_view(entry).substr(0, name.size()) == name) {
      return entry.c_str() + name.size() + 1;
    }
  }
  return nullptr;
}

// A fatal error inside a file: the load is abandoned before it is raised.
void abandon_load() {
  env_state.pending.clear();
  env_state.depth = 0;
}

// Reads one line of at most ENV_LINE_BUFFER - 1 characters (the rest of a
// longer line comes with the next call). False at the end of the file.
bool read_line(std::FILE* f, std::array<char, ENV_LINE_BUFFER>& buf) {
  return std::fgets(buf.data(), static_cast<int>(buf.size()), f) != nullptr;
}

// True when the operand of an #if names this platform (any letter case)
// and white space (the line end included) follows the name.
bool platform_matches(const char* p) {
  const char* plat = ENV_platform_name();
  std::size_t n = std::strlen(plat);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\0' || std::tolower(static_cast<unsigned char>(p[i])) !=
                            std::tolower(static_cast<unsigned char>(plat[i]))) {
      return false;
    }
  }
  return is_space(p[n]);
}

}  // namespace

void ENV_init_module() {
  if (env_state.initialized) return;
  env_state.initialized = true;
  ERROR_register_decoder_fn(ERROR_BASE_ENV, ERROR_RANGE_SIZE, ERROR_table_decoder, kEnvTexts);
}

const char* ENV_platform_name() { return MACH_short_name(); }

void ENV_kv_init() {
  if (env_state.loaded) return;
  env_state.loaded = true;
  ENV_init_module();
  std::vector<std::string> candidates;
  if (const char* f = OS_getenv("KORD_ENV_FILE")) candidates.emplace_back(f);
  candidates.emplace_back("kord_env.dat");
  if (const char* home = OS_getenv("HOME")) candidates.push_back(std::string(home) + "/kord_env.dat");
  if (const char* root = OS_getenv("KORD_ROOT_DIR")) {
    candidates.push_back(std::string(root) + "/kord_env.dat");
  }
  for (const std::string& path : candidates) {
    if (ENV_load_file(path.c_str()) == 0) return;
  }
}

int ENV_load_file(const char* path) {
  if (path == nullptr) return ENV_FILE_MISSING;
  if (env_state.depth == 0) env_state.pending.clear();
  if (++env_state.depth > ENV_MAX_INCLUDE_DEPTH) {
    abandon_load();
    ERROR_RAISE(ENV_INCLUDE_LOOP, "A recursive #include was found in the environment file %s \n",
                path);
  }
  // Definitions written for a case-blind file system may spell a name in
  // another letter case than the file has: OS_open resolves it.
  File file;
  if (OsFd fd; OS_open(path, O_RDONLY, 0, fd) == 0) {
    file.reset(fdopen(fd.get(), "r"));
    if (file) (void)fd.release();  // the stream owns it now
  }
  // A directory opens for reading here but holds no definitions: it counts
  // as a file that cannot be opened, so the search goes on (or an #include
  // of it is reported) instead of loading nothing.
  OsFileInfo info;
  if (file && OS_fstat(fileno(file.get()), info) == 0 && info.is_dir) file.reset();
  if (!file) {
    --env_state.depth;
    return ENV_FILE_MISSING;
  }

  std::array<char, ENV_LINE_BUFFER> buf{};
  int line = 0;
  int open_blocks = 0;  // #if blocks of this file that held and are not closed
  while (read_line(file.get(), buf)) {
    ++line;
    const char* p = skip_space(buf.data());
    if (*p == '#') {
      const char* word = p + 1;
      if (std::strncmp(word, "if", 2) == 0) {
        if (platform_matches(skip_space(word + 2))) {
          ++open_blocks;
          continue;
        }
        // Skip to the first line that starts with #endif in column 1; inner
        // #if lines are not counted.
        int if_line = line;
        bool closed = false;
        while (read_line(file.get(), buf)) {
          ++line;
          if (std::strncmp(buf.data(), "#endif", 6) == 0) {
            closed = true;
            break;
          }
        }
        if (!closed) {
          abandon_load();
          ERROR_RAISE(ENV_IF_WITHOUT_ENDIF, "A #if on line %d of file %s has no #endif\n", if_line,
                      path);
        }
      } else if (std::strncmp(word, "endif", 5) == 0) {
        if (open_blocks == 0) {
          abandon_load();
          ERROR_RAISE(ENV_EXTRA_ENDIF, "The #endif on line %d of file %s has no #if\n", line, path);
        }
        --open_blocks;
      } else if (std::strncmp(word, "include", 7) == 0) {
        const char* op = skip_space(word + 7);
        const char* end = op;
        while (*end != '\0' && !is_space(*end)) ++end;
        std::string operand(op, end);
        int st = 0;
        std::optional<std::string> expanded = ENV_expand_name(operand, st);
        if (!expanded) {
          abandon_load();
          ERROR_RAISE(ENV_INCLUDE_MISSING,
                      "The #include on line %d of file %s could not be expanded\n %s expanded to "
                      "NULL\n",
                      line, path, operand.c_str());
        }
        if (ENV_load_file(expanded->c_str()) == ENV_FILE_MISSING) {
          abandon_load();
          ERROR_RAISE(ENV_INCLUDE_MISSING, "The include file %s included in file %s does not exist\n",
                      operand.c_str(), path);
        }
      }
      // Any other word: a comment.
      continue;
    }
    if (!is_name_start(*p)) continue;

    const char* name_start = p;
    while (is_name_char(*p)) ++p;
    std::string name(name_start, p);
    p = skip_space(p);
    if (*p != '=') continue;
    p = skip_space(p + 1);
    std::string value;
    while (*p != '\0') {
      char c = *p;
      if (c == '"' || c == '\'') {
        const char* close = std::strchr(p + 1, c);
        if (close == nullptr) {
          abandon_load();
          if (c == '\'') {
            ERROR_RAISE(ENV_NO_CLOSE_QUOTE, "Line %d of file %s is missing an ending '\n", line, path);
          }
          ERROR_RAISE(ENV_NO_CLOSE_QUOTE, "Line %d of file %s is missing an ending \"\n", line, path);
        }
        value.append(p + 1, close);
        p = close + 1;
        continue;
      }
      if (std::iscntrl(static_cast<unsigned char>(c)) || is_space(c)) break;
      value += c;
      ++p;
    }
    int st = 0;
    std::optional<std::string> expanded = ENV_expand_name(value, st);
    if (!expanded) {
      abandon_load();
      ERROR_RAISE(ENV_NO_TRANSLATION,
                  "Line %d of file %s did not expand correctly\n %s expanded to NULL\n", line, path,
                  value.c_str());
    }
    if (find_in(env_state.pending, name) != nullptr) continue;  // the first definition wins
    env_state.pending.push_back(name + "=" + *expanded);
  }
  file.reset();
  --env_state.depth;
  if (open_blocks > 0) {
    abandon_load();
    ERROR_RAISE(ENV_IF_WITHOUT_ENDIF, "A #if in file %s has no #endif\n", path);
  }
  if (env_state.depth == 0) {
    env_state.definitions.splice(env_state.definitions.begin(), env_state.pending);
  }
  return 0;
}

const char* ENV_translate_variable(const char* name) {
  if (name == nullptr) return nullptr;
  if (const char* v = OS_getenv(name)) return v;
  if (const char* v = find_in(env_state.definitions, name)) return v;
  if (std::strcmp(name, "KORD_ROOT_DIR") == 0) {
    ERROR_RAISE(ENV_ROOT_DIR_UNSET, "You must set the value of KORD_ROOT_DIR prior to running\n");
  }
  return nullptr;
}

std::optional<std::string> ENV_expand_name(std::string_view text, int& status) {
  status = 0;
  std::string cur(text);
  int substitutions = 0;
  std::size_t dollar;
  while ((dollar = cur.find('$')) != std::string::npos) {
    std::string name;
    std::size_t after;  // first character after the reference
    if (dollar + 1 < cur.size() && cur[dollar + 1] == '{') {
      std::size_t close = cur.find('}', dollar + 2);
      if (close == std::string::npos) return std::nullopt;
      name = cur.substr(dollar + 2, close - dollar - 2);
      after = close + 1;
    } else {
      std::size_t e = dollar + 1;
      while (e < cur.size() && is_name_char(cur[e])) ++e;
      name = cur.substr(dollar + 1, e - dollar - 1);
      after = e;
    }
    const char* value = ENV_translate_variable(name.c_str());
    if (value == nullptr) value = find_in(env_state.pending, name);
    if (value == nullptr) status = ENV_NO_TRANSLATION;
    std::string_view v = value != nullptr ? std::string_view(value) : std::string_view();
    if (!v.empty()) {
      // Only substitutions that bring text back can recur without end.
      if (++substitutions > ENV_MAX_SUBSTITUTIONS ||
          cur.size() - (after - dollar) + v.size() > ENV_MAX_EXPANDED) {
        abandon_load();
        ERROR_RAISE(ENV_NO_TRANSLATION,
                    "The value of %s refers to itself: expansion stopped after %d substitutions\n",
                    name.c_str(), substitutions - 1);
      }
    }
    cur = cur.substr(0, dollar) + std::string(v) + cur.substr(after);
  }
  return cur;
}
