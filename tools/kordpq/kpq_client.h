// The operator tool's side of the queue protocol: one logged-on session with
// the daemon, the requests the subcommands send, and the decoded replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shar/pqi.h"
#include "shar/pqi_records.h"

namespace kpq {

// Where to find the daemon and how long to wait for one answer.
struct Options {
  std::string node;        // "host", "host:port" or "token@host"; empty: KORD_PLOT_NODE, else this host
  int timeout = 60;        // seconds one request may wait for its reply (0: no limit)
  int retries = 2;         // connect retries, one second apart: a daemon just started gets
                           // the moment it needs to bind its port
};

// A queue as the queue information requests report it.
struct QueueInfo {
  QinfoRecord def{};       // the definition
  QustatRecord stat{};     // the seven status words
  int position = 0;        // position value of the reply (next position to ask for)
  int job_count = -1;      // jobs in the queue; -1 when not asked
};

// One job of a listing.
struct JobEntry {
  PqiJobEntry e{};
  std::string queue;       // queue it was listed from
  std::string owner;       // the submitting user (Session::job_owner); empty when unknown
  std::string reason;      // why it failed (Session::job_owner); empty when it has not
};

// One connection of the connection list.
struct ConnEntry {
  int kind = 0;
  std::string node;
  std::string status;
};

// The logged-on session. Log-on happens in open(); the destructor logs off.
class Session {
 public:
  explicit Session(const Options& opt) : opt_(opt) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and logs on as the given client kind (1 submitter, 2 operator).
  // Returns 0, or the negative log-on result (error() tells why).
  int open(int kind);

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  // Drops the connection without logging off: after a shutdown the daemon
  // has released this connection and is gone, so a log-off would only wait
  // out its retries.
  void drop();

  // Queue information by name (35), or walking the list (36, then 37).
  int queue_info(std::string_view name, QueueInfo& q);
  // The daemon's spelling of a queue name typed in any case: queue names
  // compare without regard to case ("fileq" is FILEQ). The name as given when
  // no queue matches or the queues cannot be listed (the request that follows
  // then reports it).
  std::string queue_name(std::string_view name);
  int all_queues(std::vector<QueueInfo>& list);
  // Jobs of a queue (25, then 26 from each returned position). Fills the job
  // count of q.
  int queue_jobs(QueueInfo& q, std::vector<JobEntry>& jobs);
  // The user who submitted a job (58): its name, "@address" for a remote
  // submitter, empty when none is recorded; and why the job failed, empty
  // when it has not (or the daemon does not say). Returns 0, or negative.
  int job_owner(std::string_view queue, std::string_view number, std::string& owner, std::string& reason);
  int connections(std::vector<ConnEntry>& list);
  // The last `lines` lines (0: all kept) of the history of a queue, or of
  // every queue when it is empty (60): the daemon's text, oldest line first.
  // Returns 0, or negative (error() names what; a daemon without a history
  // refuses the request).
  int history(std::string_view queue, int lines, std::string& text);

  // Writes plot data into a new build file of the queue and submits it.
  // Returns 0 and the job number, or negative (error() tells why).
  struct Submission {
    std::string name, text;
    int media = 0, priority = 0, copies = 1, state = 1;
  };
  // path names the data in messages (a file name, or "standard input").
  int submit(std::string_view queue, std::string_view path, std::span<const char> data, const Submission& s,
             int& job);

  // One request each. Every one returns 0 when the daemon answered with a
  // status of 0 or more (status() is that status), and negative when the
  // link failed or the daemon refused; error() then names what, and a
  // refusal also the queue the request names.
  int modify_job(std::string_view queue, std::string_view name, int job, int media, int copies, int state,
                 int priority);                                                   // 27
  int move_job(std::string_view from, std::string_view to, int job);            // 28
  int delete_job(std::string_view queue, int job);                              // 29
  int purge_queue(std::string_view queue);                                      // 30
  int add_queue(const QinfoRecord& def);                                        // 33
  int delete_queue(std::string_view queue);                                     // 34
  int modify_queue(std::string_view name, const QinfoRecord& def);              // 38
  // Job filter: an empty name or number, and 0 for media or priority, let
  // every job through.
  int set_filter(std::string_view queue, std::string_view name, std::string_view job, int media,
                 int priority);                                                   // 42
  int hold_queue(std::string_view queue, bool hold);                            // 43
  int set_outdir(std::string_view dir);                                         // 49 (status: queues set)
  int set_msgln(std::string_view text);                                         // 50 (status: queues set)
  int start_despooler(std::string_view queue);                                  // 9
  // stop_word: a stop kind of shar/pq_protocol.h (STOP_KIND_*) with a level.
  int stop_despooler(std::string_view queue, int stop_word);                    // 10
  int release(std::string_view queue);                                          // 11
  // how: PQ_PHASE_GO_ON, PQ_PHASE_FINISH or PQ_PHASE_ABORT. Status 0 when
  // nothing was held.
  int resume(std::string_view queue, int how);                                  // 12
  // Status: 0 when the daemon stops, else one more than the number of other
  // connections it still has.
  int shutdown();                                                               // 55

 private:
  void fail(std::string text) { error_ = std::move(text); }
  // Sends a request whose body is already encoded and waits for the reply.
  // Returns 0 when a reply came (status_ is its status), negative when the
  // link failed.
  int command(int code, std::string_view body);
  // Encodes the body with the request's format from the protocol table.
  template <class... A>
  int command_with(int code, const A&... args);
  // command_with, and a negative status is a failure naming what.
  template <class... A>
  int checked(int code, std::string_view what, const A&... args);
  // Sends a queue definition (33 or 38), naming the queue in a failure.
  int send_queue_def(int code, std::string_view name, const QinfoRecord& def);
  // A chunked report (39/40, 47/48 or 60/40) as one text; body is the first
  // request's.
  int report(int first_code, int more_code, std::string& text, std::string_view body = {});
  std::span<char> reply_body() { return reply_.body(); }
  Options opt_;
  bool open_ = false;
  int status_ = 0;
  std::string error_;
  PqiMessage request_{};
  PqiMessage reply_{};
};

// A request's status in words, for the error messages of the tool.
std::string status_text(int code, int status);

// Text of a fixed-width field up to its terminator.
template <std::size_t N>
std::string field(const char (&f)[N]) {
  std::size_t n = 0;
  while (n < N && f[n] != '\0') ++n;
  return std::string(f, n);
}

}  // namespace kpq
