// The one-second pauses between retries, replaceable by tests.
#include "shar/pqt_pause.h"

#include <atomic>

#include "syss/mach.h"

namespace {
std::atomic<void (*)(int)> pause_hook{nullptr};
}

void PQT_pause(int seconds) {
  if (auto hook = pause_hook.load()) {
    hook(seconds);
    return;
  }
  MACH_sleep(seconds);
}

void PQT_set_sleep_hook(void (*hook)(int seconds)) { pause_hook.store(hook); }
