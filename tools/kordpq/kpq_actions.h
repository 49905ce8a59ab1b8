// What an operator can do from the status pages: hold and release a queue,
// start and stop its despooler, hold, release, delete and move a job. Each
// action is one request to the daemon, which decides whether the caller may.
#pragma once

#include <string>
#include <string_view>

#include "tools/kordpq/kpq_client.h"
#include "tools/kordpq/kpq_status.h"

namespace kpq {

enum class ActionKind {
  kHoldQueue,      // hold the queue (request 43)
  kReleaseQueue,   // clear the queue's hold (request 43)
  kStart,          // start the queue's despooler (request 9)
  kStop,           // stop the queue's despooler (request 10)
  kHoldJob,        // hold a job (request 27, state 0)
  kReleaseJob,     // let a held job wait again (request 27, state 1)
  kDeleteJob,      // delete a job (request 29)
  kMoveJob,        // move a job to another queue (request 28)
};

// One action, its names taken from the daemon's answers.
struct Action {
  ActionKind kind = ActionKind::kHoldQueue;
  std::string queue;    // queue name as the daemon gives it
  JobStatus job;        // the job, for job actions
  std::string target;   // target queue name, for a move
};

// The action of a word of the API ("hold", "release", "start", "stop" for a
// queue; "hold", "release", "delete", "move" for a job). Returns false for a
// word that is none.
[[nodiscard]] bool queue_action(std::string_view word, ActionKind& kind);
[[nodiscard]] bool job_action(std::string_view word, ActionKind& kind);

// The words the API offers, as "queue:hold", ..., "job:move".
const char* const* action_words();

// Carries the action out on the session. Returns 0, or the daemon's
// negative status or link failure (error names what; refused is set when the
// daemon refused it for want of rights).
[[nodiscard]] int run_action(Session& s, const Action& a, std::string& error, bool& refused);

}  // namespace kpq
