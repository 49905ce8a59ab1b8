// The status pages' actions as requests to the daemon.
#include "tools/kordpq/kpq_actions.h"

#include <charconv>

#include "shar/pq_protocol.h"
#include "shar/pqd_rights.h"

namespace kpq {
namespace {

// Turns an operator's word, such as "hold", into an ActionKind and carries an Action out as a
// request on a Session. Queue and job words sit in separate tables because "hold" and "release"
// stand for different actions in each. The lookups only yield the kind; run_action then parses the
// job number, picks the Session call and reports whether the daemon refused it.
struct Word {
  const char* word;
  ActionKind kind;
};
constexpr Word kQueueWords[] = {{"hold", ActionKind::kHoldQueue},
                                {"release", ActionKind::kReleaseQueue},
                                {"start", ActionKind::kStart},
                                {"stop", ActionKind::kStop}};
constexpr Word kJobWords[] = {{"hold", ActionKind::kHoldJob},
                              {"release", ActionKind::kReleaseJob},
                              {"delete", ActionKind::kDeleteJob},
                              {"move", ActionKind::kMoveJob}};

// Matches the whole word, case included, and leaves kind untouched on a miss, so the result must
// be checked before kind is used.
template <std::size_t N>
bool find_word(const Word (&words)[N], std::string_view word, ActionKind& kind) {
  for (const Word& w : words)
    if (word == w.word) {
      kind = w.kind;
      return true;
    }
  return false;
}

// Job state words of request 27.
constexpr int kJobHeld = 0;
constexpr int kJobWaiting = 1;

}  // namespace

bool queue_action(std::string_view word, ActionKind& kind) { return find_word(kQueueWords, word, kind); }
bool job_action(std::string_view word, ActionKind& kind) { return find_word(kJobWords, word, kind); }

const char* const* action_words() {
  // Kept in step with the two tables by hand; the closing nullptr marks the end for whoever walks
  // the list.
  static const char* const words[] = {"queue:hold", "queue:release", "queue:start", "queue:stop", "job:hold",
                                      "job:release", "job:delete",   "job:move",    nullptr};
  return words;
}

int run_action(Session& s, const Action& a, std::string& error, bool& refused) {
  // Stays -1 when the text does not begin with a number, since from_chars writes nothing on
  // failure; the queue actions do not use it.
  int number = -1;
  const std::string& text = a.job.number;
  std::from_chars(text.data(), text.data() + text.size(), number);
  int r = 0;
  switch (a.kind) {
    case ActionKind::kHoldQueue: r = s.hold_queue(a.queue, true); break;
    case ActionKind::kReleaseQueue: r = s.hold_queue(a.queue, false); break;
    case ActionKind::kStart: r = s.start_despooler(a.queue); break;
    case ActionKind::kStop: r = s.stop_despooler(a.queue, STOP_KIND_STOP | 1); break;
    // The name is always replaced, so the job's own goes back; 0 keeps
    // media, copies and priority.
    case ActionKind::kHoldJob: r = s.modify_job(a.queue, a.job.name, number, 0, 0, kJobHeld, 0); break;
    case ActionKind::kReleaseJob: r = s.modify_job(a.queue, a.job.name, number, 0, 0, kJobWaiting, 0); break;
    case ActionKind::kDeleteJob: r = s.delete_job(a.queue, number); break;
    case ActionKind::kMoveJob: r = s.move_job(a.queue, a.target, number); break;
  }
  // The Session calls above fold a negative status into -1, so the reason for a refusal has to be
  // read back from the session.
  refused = r < 0 && s.status() == PQD_NOT_ALLOWED;
  if (r < 0) error = s.error();
  return r;
}

}  // namespace kpq
