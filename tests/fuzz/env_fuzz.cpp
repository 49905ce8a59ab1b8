// Fuzz target of the environment file reader: the input is the file
// kord_env.dat, loaded as the start-up sequence loads it, then every name it
// defined is translated. The file is held in memory, and the files the
// reader may open are those of the work directory
// (kord_fuzz::MemoryFile::Scope::work_dir_only).
//
// Every problem inside the file is designed to be a fatal error that ends the
// program. The target is linked with the error routine wrapped (see
// fuzz.cmake), so that such an end comes back here as an exception: the load
// unwinds with its files closed, the code is checked to be one of the
// environment module's own, and the next input runs in the same process.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "syss/env.h"
#include "syss/error.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct FatalError {
  int code;
};

}  // namespace

// Stands in for ERROR_raise (the linker option --wrap routes the calls of the
// runtime library here): writes the message as the original would format it,
// and throws instead of ending the process.
extern "C" [[noreturn]] void __wrap__Z11ERROR_raisePKciiS0_z(const char* source, int line, int code,
                                                             const char* format, ...) {
  char text[1024];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  (void)source;
  (void)line;
  throw FatalError{code};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kord_fuzz::MemoryFile file("kord_env.dat", kord_fuzz::MemoryFile::Scope::work_dir_only);
  static const std::string path = [] {
    // A name the file does not define is looked up in the process
    // environment, which differs from shell to shell: the fuzzer found that
    // "#include $_" reads the fuzzer's own program (megabytes) on
    // every input. The target runs in a fixed environment of its own.
    clearenv();
    setenv("HOME", kord_fuzz::work_dir().c_str(), 1);
    setenv("KORD_ROOT_DIR", kord_fuzz::work_dir().c_str(), 1);
    // Relative includes resolve in the private directory, where the file
    // itself is kord_env.dat, as in the daemon's working directory.
    ENV_init_module();
    return file.path();
  }();
  KORD_FUZZ_CHECK(file.set(data, size));

  env_state.definitions.clear();
  env_state.pending.clear();
  env_state.depth = 0;
  try {
    KORD_FUZZ_CHECK(ENV_load_file(path.c_str()) == 0);  // the file is there
    for (const std::string& def : env_state.definitions) {
      const std::string name = def.substr(0, def.find('='));
      KORD_FUZZ_CHECK(ENV_translate_variable(name.c_str()) != nullptr);  // it was defined
      int status = 0;
      (void)ENV_expand_name("$" + name + "/${" + name + "}", status);
    }
  } catch (const FatalError& e) {
    KORD_FUZZ_CHECK(e.code >= ERROR_BASE_ENV && e.code < ERROR_BASE_ENV + ERROR_RANGE_SIZE);
  }
  // Nothing of this input stays allocated (what does is a leak to libFuzzer).
  env_state.definitions.clear();
  env_state.pending.clear();
  return 0;
}
