// How a client reads the despooler's state from a queue's status words.
#include "shar/pq_protocol.h"

// Reduces a queue's status words to one despooler state and names it for listings. The order of
// the tests sets precedence: a kill in the stop word outranks busy, and busy outranks attached.
// The auto-run word counts only when neither of those is set.
PqDespoolerState pq_despooler_state(std::span<const std::int32_t, PQD_QUSTAT_WORDS> w) {
  if ((w[QU_STOP] & STOP_KIND_KILL) != 0) return PqDespoolerState::Terminating;
  if (w[QU_BUSY] != 0) return w[QU_IN_HAND] != 0 ? PqDespoolerState::Running : PqDespoolerState::Initializing;
  if (w[QU_ATTACHED] != 0) return w[QU_IN_HAND] != 0 ? PqDespoolerState::HeldMidJob : PqDespoolerState::Idle;
  // Tested before the died flag because both can be present: 0x13 masks to 3 and gives
  // DiedTooOften.
  if ((w[QU_AUTORUN] & QU_AUTORUN_MASK) == QU_AUTORUN_TOO_OFTEN) return PqDespoolerState::DiedTooOften;
  if ((w[QU_AUTORUN] & QU_DSP_DIED) != 0) return PqDespoolerState::Died;
  return PqDespoolerState::NotRunning;
}

const char* pq_despooler_state_name(PqDespoolerState s) {
  switch (s) {
    case PqDespoolerState::Idle: return "idle";
    case PqDespoolerState::HeldMidJob: return "held mid-job";
    case PqDespoolerState::Initializing: return "initializing";
    case PqDespoolerState::Running: return "running";
    case PqDespoolerState::Terminating: return "terminating";
    case PqDespoolerState::Died: return "died with a job in hand";
    case PqDespoolerState::DiedTooOften: return "stopped: died 5 times within a minute";
    // Leaves the switch for the final return, which also serves values outside the enumeration.
    case PqDespoolerState::NotRunning: break;
  }
  return "not running";
}
