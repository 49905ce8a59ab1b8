// kordpq's job commands: submit (and wait for the jobs), modify, move,
// delete, purge.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plot/plotter/plkind.h"
#include "syss/os_file.h"
#include "tools/kordpq/kordpq_cli.h"

namespace kordpq {
namespace {

using kpq::field;

// Finds one job of a queue by number through the listing (which also makes it
// the connection's current job, as request 16 expects).
int find_job(kpq::Session& s, const std::string& queue, int number, PqiJobEntry& found) {
  kpq::QueueInfo q;
  // A failed request gives -1 with its reason in s.error(). A number missing from the listing
  // gives -2 instead, and the caller words that message itself.
  if (s.queue_info(s.queue_name(queue), q) < 0) return -1;
  std::vector<kpq::JobEntry> jobs;
  if (s.queue_jobs(q, jobs) < 0) return -1;
  // The job number is a text field, so it is compared as an integer: "0042" matches 42. found is
  // written on a match and otherwise keeps the caller's value.
  for (const auto& j : jobs)
    if (std::atoi(field(j.e.number).c_str()) == number) {
      found = j.e;
      return 0;
    }
  return -2;
}

struct SubmitArgs {
  std::string queue;
  std::vector<std::string> files;
  kpq::Session::Submission sub;
  bool hold = false;
  bool wait = false;
  bool raw = false;  // send the files as they are, whatever they look like
};

// Reads what a submission sends: the file, or standard input for "-". Refuses
// a folder, an empty file and, unless raw, anything that is not a plot file,
// naming what it looks like. Returns 0 with the bytes, or kExitFailed.
int read_submission(const std::string& file, bool raw, std::vector<char>& data) {
  data.clear();
  if (file == "-") {
    char buf[65536];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + got);
    // fread returns 0 both at the end of the input and on an error, so ferror has to tell them
    // apart.
    if (std::ferror(stdin)) return fail("cannot read standard input");
  } else {
    OsFileInfo info;
    if (OS_stat(file, info) != 0) return fail("cannot read plot file " + file);
    // These checks come before the open: a folder gets its own message, and opening a FIFO for
    // reading would block until something opens it for writing.
    if (info.is_dir) return fail(file + " is a folder, not a plot file");
    if (!info.is_regular) return fail(file + " is not a regular file");
    OsFd fd;
    if (OS_open(file, O_RDONLY, 0, fd) != 0) return fail("cannot read plot file " + file);
    // The buffer takes its size from the stat and is cut after the read to the count in done. If
    // the file shrank in between, say from 5000 to 3000 bytes, no 2000 zero bytes are sent after
    // the plot data.
    data.resize(static_cast<std::size_t>(info.size));
    std::size_t done = 0;
    if (OS_read(fd.get(), std::span<char>(data), done) != 0) return fail("cannot read plot file " + file);
    data.resize(done);
  }
  const std::string shown = file == "-" ? "standard input" : file;
  // Emptiness is tested before raw, so --raw does not let an empty job through either.
  if (data.empty()) return fail(shown + " is empty");
  if (raw) return kExitOk;
  const PlotDataKind kind = PLOT_data_kind(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  if (kind == PlotDataKind::kPlotFile) return kExitOk;
#ifdef KORDPQ_READS_HPGL
  if (kind == PlotDataKind::kHpgl) return kExitOk;
#endif
  std::string hint;
  if (kind == PlotDataKind::kText) hint = "; 'kordpq plot' makes a plot file of a drawing description";
  if (kind == PlotDataKind::kHpgl) hint = "; this version does not read HP-GL";
  return fail(shown + " is not a plot file: it looks like " + std::string(PLOT_data_kind_name(kind)) + hint +
              " (--raw sends it as it is)");
}

// Works in up to three phases: read all inputs, queue them over one submitter session, then with
// --wait poll the queue through operator sessions. With --wait, 0 means that the jobs left the
// queue without a failure.
int cmd_submit(Cli& cli, SubmitArgs& a) {
  a.sub.state = a.hold ? 0 : 1;
  // Everything is read and checked before the first job is queued, so a bad
  // file among several queues none of them.
  if (std::count(a.files.begin(), a.files.end(), "-") > 1) return fail("standard input ('-') can be sent once");
  std::vector<std::vector<char>> contents(a.files.size());
  for (std::size_t i = 0; i < a.files.size(); ++i)
    if (const int rc = read_submission(a.files[i], a.raw, contents[i]); rc != kExitOk) return rc;
  std::vector<int> numbers;
  {
    // The block ends the submitter session before the wait, which opens sessions of its own.
    kpq::Session s(cli.opt);
    if (s.open(PQI_KIND_SUBMITTER) < 0) return fail(s.error());
    // The resolved name replaces the typed one, because the wait loop and its messages use it
    // after this session is gone.
    a.queue = s.queue_name(a.queue);
    for (std::size_t i = 0; i < a.files.size(); ++i) {
      const std::string& f = a.files[i];
      // A fresh copy per file keeps a default name from carrying over: a.plt and b.plt give jobs
      // named a and b, while a name from --name goes to both.
      kpq::Session::Submission sub = a.sub;
      if (sub.name.empty()) {
        // The job name defaults to the file's name without folder and extension.
        std::string base = f == "-" ? "stdin" : f.substr(f.find_last_of('/') + 1);
        // With dot > 0 a name such as .plt stays whole instead of becoming empty.
        // plots/part.v2.plt loses its folder and last extension and gives part.v2.
        if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
        sub.name = base.substr(0, 16);
      }
      int job = 0;
      // A failure ends the command here without the wait. Jobs queued by earlier turns are not
      // taken back, and their numbers have been printed.
      if (s.submit(a.queue, f == "-" ? "standard input" : f, contents[i], sub, job) < 0) return fail(s.error());
      std::printf("%s: job %d queued on %s\n", f.c_str(), job, a.queue.c_str());
      numbers.push_back(job);
    }
  }
  // stdout is normally fully buffered when it is a pipe or a file, so without the flush a reader
  // might get the job numbers only after the wait.
  std::fflush(stdout);
  if (!a.wait) return 0;

  // Wait until every job has left the queue (its last copy produced) or
  // failed (it stays, not waiting, with its reason).
  const bool tty = isatty(2);
  std::vector<std::pair<int, std::string>> failed;
  for (int turn = 0;; ++turn) {
    kpq::Session s(cli.opt);
    if (!open_operator(s)) return 1;
    kpq::QueueInfo q;
    if (s.queue_info(a.queue, q) < 0) return fail(s.error());
    std::vector<kpq::JobEntry> jobs;
    if (s.queue_jobs(q, jobs) < 0) return fail(s.error());
    int left = 0;
    std::string active;
    // A failed job stays in the listing and is found again at the next turn, so the list is
    // rebuilt from nothing; otherwise it would hold the job once per turn.
    failed.clear();
    // A submitted number that is missing from the listing has left the queue and counts as done:
    // it adds to neither left nor failed.
    for (int n : numbers)
      for (const auto& j : jobs)
        if (std::atoi(field(j.e.number).c_str()) == n) {
          // The && order asks job_owner just for jobs in state 0 that are not active. A held job
          // without a reason counts as left, so with --hold the wait goes on until the job is
          // released and done, is removed, or the limit below is reached.
          std::string owner, reason;
          if (j.e.state == 0 && j.e.active == 0 &&
              s.job_owner(j.queue, field(j.e.number), owner, reason) == 0 && !reason.empty()) {
            failed.emplace_back(n, reason);
            continue;
          }
          ++left;
          if (j.e.active) active = field(j.e.number);
        }
    if (tty) {
      std::fprintf(stderr, "\rkordpq: %zu of %zu jobs done%s%s   ", numbers.size() - left, numbers.size(),
                   active.empty() ? "" : ", producing job ", active.c_str());
      std::fflush(stderr);
    }
    if (left == 0) break;
    // The limit is ten times --timeout, counted in sleeps of 0.2 s: 30 gives 300 s, passed at turn
    // 1501. The time the requests take comes on top, and 0 turns the limit off.
    if (cli.opt.timeout > 0 && turn * 0.2 > cli.opt.timeout * 10.0)
      return fail("jobs still queued after waiting; is the queue's despooler running?");
    usleep(200 * 1000);
  }
  if (tty) std::fprintf(stderr, "\n");
  if (!failed.empty()) {
    for (const auto& [n, reason] : failed)
      std::fprintf(stderr, "kordpq: job %d on %s failed: %s\n", n, a.queue.c_str(), reason.c_str());
    // Failed jobs do not keep the loop running, so they are subtracted here: 5 jobs with 2 failed
    // print as 3 of 5 done.
    std::printf("%zu of %zu jobs done, %zu failed\n", numbers.size() - failed.size(), numbers.size(),
                failed.size());
    return 1;
  }
  std::printf("all %zu jobs done\n", numbers.size());
  return 0;
}

struct ModifyArgs {
  std::string queue;
  int job = -1;
  std::string name;
  int media = 0, copies = 0, priority = 0;
  std::string state;  // "hold" or "release"
};

int cmd_modify(Cli& cli, ModifyArgs& a) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  a.queue = s.queue_name(a.queue);
  PqiJobEntry cur{};
  const int r = find_job(s, a.queue, a.job, cur);
  if (r == -1) return fail(s.error());
  if (r == -2) return fail("no job " + std::to_string(a.job) + " in queue " + a.queue);
  // The name is always replaced, so an unchanged one is sent back as it is;
  // the state is 1 (waiting) unless the job is to be held.
  const std::string name = a.name.empty() ? field(cur.name) : a.name;
  // Without --state the job keeps its state, a nonzero one being sent as 1. Changing just the name
  // of a held job thus sends 0 and leaves it held.
  int state = cur.state != 0 ? 1 : 0;
  if (a.state == "hold") state = 0;
  if (a.state == "release") state = 1;
  if (s.modify_job(a.queue, name, a.job, a.media, a.copies, state, a.priority) < 0) return fail(s.error());
  std::printf("job %d of %s modified\n", a.job, a.queue.c_str());
  return 0;
}

// Shared by move and delete; delete has no target option and leaves target empty.
struct JobRef {
  std::string queue;
  int job = -1;
  std::string target;
};

int cmd_move(Cli& cli, const JobRef& a) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  if (s.move_job(s.queue_name(a.queue), s.queue_name(a.target), a.job) < 0) return fail(s.error());
  std::printf("job %d moved from %s to %s\n", a.job, a.queue.c_str(), a.target.c_str());
  return 0;
}

int cmd_delete(Cli& cli, const JobRef& a) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  if (s.delete_job(s.queue_name(a.queue), a.job) < 0) return fail(s.error());
  std::printf("job %d of %s deleted\n", a.job, a.queue.c_str());
  return 0;
}

int cmd_purge(Cli& cli, const std::string& queue) {
  kpq::Session s(cli.opt);
  if (!open_operator(s)) return 1;
  if (s.purge_queue(s.queue_name(queue)) < 0) return fail(s.error());
  std::printf("queue %s purged\n", queue.c_str());
  return 0;
}

}  // namespace

void add_submit_command(CLI::App& app, Cli& cli) {
  // The callback captures this reference and runs during app.parse, after this function has
  // returned, so a local variable would be gone by then.
  auto& sa = cli.keep<SubmitArgs>();
  auto* submit = app.add_subcommand("submit", "submit plot files to a queue");
  submit->add_option("queue", sa.queue, "queue name")->required();
  submit->add_option("files", sa.files, "plot files ('-': standard input)")->required();
  submit->add_option("--name", sa.sub.name, "job name (16 characters; default: the file name)");
  submit->add_option("--text", sa.sub.text, "job text (44 characters); a job with a text waits for an operator");
  submit->add_option("--copies", sa.sub.copies, "copies to produce, 1 to 999")
      ->capture_default_str()
      ->check(CLI::Range(1, 999));
  submit->add_option("--priority", sa.sub.priority, "priority, 0 to 999 (higher first)")->check(CLI::Range(0, 999));
  submit->add_option("--media", sa.sub.media, "media number, 0 to 9999")->check(CLI::Range(0, 9999));
  submit->add_flag("--raw", sa.raw, "send files that do not look like plot files as they are");
  submit->add_flag("--hold", sa.hold, "queue the job held (not waiting)");
  submit->add_flag("--wait", sa.wait, "wait until the jobs have left the queue");
  submit->callback([&cli, &sa] { cli.rc = cmd_submit(cli, sa); });
}

void add_job_commands(CLI::App& app, Cli& cli) {
  auto& ma = cli.keep<ModifyArgs>();
  auto* modify = app.add_subcommand("modify", "change a queued job");
  modify->add_option("queue", ma.queue, "queue name")->required();
  modify->add_option("job", ma.job, "job number")->required();
  modify->add_option("--name", ma.name, "new job name");
  modify->add_option("--media", ma.media, "new media, 1 to 9999 (0 keeps it)")->check(CLI::Range(0, 9999));
  modify->add_option("--copies", ma.copies, "new copies, 1 to 999 (0 keeps them)")->check(CLI::Range(0, 999));
  modify->add_option("--priority", ma.priority, "new priority, 1 to 999 (0 keeps it)")->check(CLI::Range(0, 999));
  modify->add_option("--state", ma.state, "hold or release")->check(CLI::IsMember({"hold", "release"}));
  modify->callback([&cli, &ma] { cli.rc = cmd_modify(cli, ma); });

  auto& mv = cli.keep<JobRef>();
  auto* move = app.add_subcommand("move", "move a job to another queue");
  move->add_option("queue", mv.queue, "source queue")->required();
  move->add_option("job", mv.job, "job number")->required();
  move->add_option("target", mv.target, "target queue")->required();
  move->callback([&cli, &mv] { cli.rc = cmd_move(cli, mv); });

  auto& dl = cli.keep<JobRef>();
  auto* del = app.add_subcommand("delete", "delete a job");
  del->add_option("queue", dl.queue, "queue name")->required();
  del->add_option("job", dl.job, "job number")->required();
  del->callback([&cli, &dl] { cli.rc = cmd_delete(cli, dl); });

  auto& pq = cli.keep<std::string>();
  auto* purge = app.add_subcommand("purge", "delete every job of a queue");
  purge->add_option("queue", pq, "queue name")->required();
  purge->callback([&cli, &pq] { cli.rc = cmd_purge(cli, pq); });
}

}  // namespace kordpq
