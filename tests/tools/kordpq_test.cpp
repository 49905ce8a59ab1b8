// The operator tool against the real daemon and despooler: every subcommand's
// effect, its listings, and clear errors with a non-zero exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/pldaemon/daemon_fixture.h"
#include "tests/plotter/cups_fixture.h"

namespace {

using kord_test::read_file;
using kord_test::write_file;

// The initial -1 stays when the process could not be spawned. A process ended by a signal gives
// 128 plus the signal number, so an abort (signal 6) reads as 134 and cannot be taken for one of
// the tool's own exit codes.
struct KpqRun {
  int status = -1;   // exit status; -1000 when it had to be killed
  std::string out;   // standard output
  std::string err;   // standard error
};

// Drives the built tool as a separate process against a daemon that each test starts itself. The
// helpers rest on Kpq: PlotFile draws its input with it, and the two polling helpers run it again
// and again until a listing shows the wanted state. Whatever the daemon must find when it starts,
// such as job files, a history or environment variables, has to be in place before StartWithQueues
// or StartDaemon.
class KordpqTest : public kord_test::DaemonFixture {
 protected:
  // Runs kordpq with the arguments, the daemon's node first; bounded wait.
  KpqRun Kpq(std::vector<std::string> args, bool with_node = true, int timeout_ms = 60000,
             const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> argv = {KORD_BIN_DIR "/kordpq", "--timeout", "20"};
    if (with_node) {
      argv.push_back("--node");
      argv.push_back(node());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // Built only after the last insertion into argv: growing that vector moves its strings, which
    // would leave pointers taken earlier dangling.
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    // Every run truncates and reuses these two files, so two runs must not overlap. Their text is
    // copied into the result before the method returns, which keeps earlier results valid.
    const std::string out = path("kpq.out"), err = path("kpq.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    KpqRun r;
    const int sp = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ);
    // Released before the result of the spawn is looked at, so the failure path needs no cleanup
    // of its own.
    posix_spawn_file_actions_destroy(&fa);
    if (sp != 0) {
      ADD_FAILURE() << "cannot start kordpq";
      return r;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int st = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it is reaped, so
    // leaving the loop this way means that st is filled in.
    while (waitpid(pid, &st, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie is left behind. The -1000 set next keeps the
        // line after the loop from reporting this kill as 128 + 9 = 137.
        waitpid(pid, &st, 0);
        r.status = -1000;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r.status != -1000) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  // A small plot file written by the tool itself.
  std::string PlotFile(const std::string& name) {
    // The name is a stem that later shows in job and output names: "square" gives square.plt, and
    // job 1 made from it comes out as square_1.ps. Calling this twice with one stem overwrites the
    // first file.
    const std::string desc = path(name + ".txt"), plt = path(name + ".plt");
    write_file(desc, "pen 1\nmove 1 1\ndraw 2 1\ndraw 2 2\n");
    const KpqRun r = Kpq({"plot", desc, "-o", plt}, false);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a method that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return plt;
  }

  // Polls the JSON listing until it holds the text (bounded): the last run.
  KpqRun WaitForListing(const std::vector<std::string>& listing, const std::string& text) {
    KpqRun r;
    // 200 tries with 25 ms between them make 5 seconds of sleep, plus the time the runs of the
    // tool take.
    for (int i = 0; i < 200; ++i) {
      r = Kpq(listing);
      if (r.out.find(text) != std::string::npos) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Records the failure but does not end the test; the caller goes on with the last listing.
    ADD_FAILURE() << "never listed: " << text << "\n" << r.out;
    return r;
  }

  // Polls until the queue holds the given number of jobs (bounded).
  int WaitForJobCount(const std::string& queue, int count) {
    // Starts at a value no count can have, so the listing is read at least once even when the
    // caller waits for 0 jobs.
    int left = -1;
    for (int i = 0; i < 200 && left != count; ++i) {
      const KpqRun j = Kpq({"--json", "jobs", queue});
      // Each job is one JSON object, so the opening braces are the number of jobs: two jobs give
      // 2, an empty queue gives 0. A nested object in the listing, or a brace in a job's name,
      // would upset the count.
      left = static_cast<int>(std::count(j.out.begin(), j.out.end(), '{'));
      if (left != count) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // On a timeout this is the last count seen, with no failure recorded here, so a caller that
    // relies on the count has to compare it.
    return left;
  }

  // Two queues serve most tests: PENQ, number 3, writes into out_dir, and OTHERQ, number 12, has
  // no output directory. The numbers show in the job files, as 003_0000.plt for job 0 of PENQ. No
  // despooler is started, so jobs stay put until a test runs "start". A failed assertion in here
  // leaves only this helper, not the test that called it.
  void StartWithQueues(const std::string& out_dir) {
    std::filesystem::create_directories(out_dir);
    WriteQueues(kord_test::queue_record("PENQ", "0003", "OUTDIR=" + out_dir + "\nSTPSZ=1440\nNPENS=8\nDXBET=0\n") +
                kord_test::queue_record("OTHERQ", "0012", "STPSZ=1440\nNPENS=8\nDXBET=0\n"));
    ASSERT_TRUE(StartDaemon());
  }
};

// The text checks include the padding between label and value: a label is filled up to 14
// characters, so "dspnm" is followed by 9 spaces. A changed column width fails here although the
// values are right.
TEST_F(KordpqTest, ListingsShowTheQueuesAndTheirFields) {
  StartWithQueues(path("out"));
  KpqRun r = Kpq({"queues"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PENQ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OTHERQ"), std::string::npos) << r.out;

  r = Kpq({"--json", "queues"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The record's "0003" comes back as the plain number 3. Name and number are matched in one
  // piece, which ties the number to the right queue.
  EXPECT_NE(r.out.find("{\"name\":\"PENQ\",\"number\":3,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"jobs\":0"), std::string::npos) << r.out;

  r = Kpq({"queue", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("dspnm         KORDPS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stpsz         1440"), std::string::npos) << r.out;

  // No other client is connected at this point, so the entry found is the connection of the very
  // run that asks for the listing.
  r = Kpq({"--json", "connections"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"status\":\"kordpq operator tool.\""), std::string::npos) << r.out;
}

TEST_F(KordpqTest, AQueueWhoseJobsDidNotLoadSaysWhy) {
  // Queue 12's directory lists a job file that cannot be opened.
  std::filesystem::create_symlink(path("gone"), path("012_0007.plt"));
  // The daemon starts only after the link exists, so it meets the link while loading. A link to
  // nothing shows up in the directory but fails to open for root too, which a file without read
  // permission would not.
  StartWithQueues(path("out"));
  const std::string why = "jobs not loaded: plot.queues or a job file cannot be opened (status 23)";
  KpqRun r = Kpq({"queues"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The newlines on both sides demand a line of its own holding just the queue and the reason.
  EXPECT_NE(r.out.find("\nOTHERQ: " + why + "\n"), std::string::npos) << r.out;
  // The colon matters: PENQ still has its row in the table, and only a reason line would read
  // "PENQ:".
  EXPECT_EQ(r.out.find("PENQ:"), std::string::npos) << r.out;

  r = Kpq({"queue", "OTHERQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\njobs          not loaded: plot.queues"), std::string::npos) << r.out;
  r = Kpq({"queue", "PENQ"});
  EXPECT_NE(r.out.find("\njobs          loaded\n"), std::string::npos) << r.out;

  r = Kpq({"--json", "queues"});
  EXPECT_NE(r.out.find("\"job_load_status\":23,\"job_load_text\":\"not loaded: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"job_load_status\":0,\"job_load_text\":\"loaded\""), std::string::npos) << r.out;
}

TEST_F(KordpqTest, SubmitWaitsForAFreeBuildWhileOthersHoldThemAll) {
  // Other clients hold every build the daemon takes at once; one of them
  // gives its build up a moment later, and the submission goes through then.
  StartWithQueues(path("out"));
  const std::string plt = PlotFile("wait");
  std::vector<kord_test::RawClient> holders;
  // Each build is opened on a connection of its own, and the connections stay in the vector so
  // that the builds remain open while the tool submits.
  for (int i = 0; i < 16; ++i) {
    holders.push_back(Operator());
    // Preset to a negative value, so a status that was not filled in fails the check below.
    int st = -1000;
    ASSERT_TRUE(holders.back().Command(PQD_RQ_CREATE_JOB, kord_test::request(PQD_RQ_CREATE_JOB, "PENQ", 2, 0), st));
    ASSERT_GE(st, 0) << i;
  }
  // Runs on a second thread because the submission below blocks this one until a build is free.
  std::thread release([&holders] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int st = 0;
    (void)holders[0].Command(PQD_RQ_CLOSE_JOB, kord_test::request(PQD_RQ_CLOSE_JOB, 1), st);
  });
  const KpqRun r = Kpq({"submit", "PENQ", plt});
  // Joined before any check can leave the test: destroying a thread that is still joinable ends
  // the whole program, and the thread also uses holders.
  release.join();
  EXPECT_EQ(r.status, 0) << r.err;
  // Exactly one job is counted although fifteen builds are still open, so an unfinished build does
  // not appear as a job.
  EXPECT_EQ(WaitForJobCount("PENQ", 1), 1);
}

// Follows two held jobs through the listing and the job files in the daemon's directory. A job
// file is named by the queue's number in three digits and the job's in four, so each change of
// queue or removal can be checked on disk.
TEST_F(KordpqTest, JobsAreModifiedMovedDeletedAndPurged) {
  StartWithQueues(path("out"));
  const std::string plt = PlotFile("square");
  // Held jobs stay in the queue whatever despooler there is.
  KpqRun r = Kpq({"submit", "PENQ", plt, plt, "--hold", "--name", "bracket-2", "--priority", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Naming the same file twice makes two independent jobs, numbered 0 and 1, with one set of
  // options applied to both.
  EXPECT_NE(r.out.find("job 0 queued on PENQ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("job 1 queued on PENQ"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(path("003_0000.plt")));

  // The listing options may stand before or after the subcommand.
  r = Kpq({"jobs", "PENQ", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\":\"bracket-2\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"priority\":3"), std::string::npos) << r.out;

  r = Kpq({"modify", "PENQ", "1", "--priority", "7", "--copies", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kpq({"--json", "jobs", "PENQ"});
  // One string spans several neighbouring fields, so the check also fixes their order in the JSON.
  // It shows that the modification kept the name while priority and copies changed.
  EXPECT_NE(r.out.find("\"job\":\"1\",\"name\":\"bracket-2\",\"text\":\"\",\"media\":0,\"priority\":7,\"copies\":2"),
            std::string::npos)
      << r.out;

  r = Kpq({"move", "PENQ", "1", "OTHERQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A move keeps the job number and changes only the queue part of the file name: 003_0001.plt
  // becomes 012_0001.plt.
  EXPECT_TRUE(std::filesystem::exists(path("012_0001.plt")));
  EXPECT_FALSE(std::filesystem::exists(path("003_0001.plt")));

  r = Kpq({"delete", "OTHERQ", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("012_0001.plt")));

  r = Kpq({"purge", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("003_0000.plt")));
  // Without a queue name the listing covers all queues, so this catches a job left on either one.
  r = Kpq({"jobs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("bracket-2"), std::string::npos) << r.out;
}

// Shows that the hold belongs to the queue and not to the despooler: it must outlast a stop and a
// new start, and end only through release or hold --off.
TEST_F(KordpqTest, HeldQueueStartsNoJobUntilReleased) {
  StartWithQueues(path("out"));
  ASSERT_EQ(Kpq({"start", "PENQ"}).status, 0);
  KpqRun r = Kpq({"hold", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string plt = PlotFile("square");
  ASSERT_EQ(Kpq({"submit", "PENQ", plt, plt}).status, 0);
  // The count is already 2, so the wait below would return at once. The pause gives a despooler
  // that ignores the hold time to take a job and lower the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(WaitForJobCount("PENQ", 2), 2) << "a held queue started a job";
  r = Kpq({"queues"});
  const std::size_t at = r.out.find("PENQ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cuts out the row from the queue's name to the end of its line, so that a " yes " in another
  // queue's row cannot satisfy the check.
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find(" yes "), std::string::npos) << "listing does not say held: " << line;

  // A new despooler finds the queue still held.
  ASSERT_EQ(Kpq({"stop", "PENQ"}).status, 0);
  // The old despooler has to be gone first: a start is refused while one is still running for the
  // queue.
  WaitForListing({"--json", "queues"}, "\"name\":\"PENQ\",\"number\":3,\"despooler\":\"not running\"");
  ASSERT_EQ(Kpq({"start", "PENQ"}).status, 0);
  // As above, the pause comes first because a count of 2 would be accepted at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(WaitForJobCount("PENQ", 2), 2) << "the hold ended with the despooler";

  r = Kpq({"release", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WaitForJobCount("PENQ", 0), 0);
  // The second job carries number 1 and takes its name from square.plt, hence square_1.ps.
  EXPECT_TRUE(std::filesystem::exists(path("out") + "/square_1.ps"));
  WaitForListing({"--json", "queues"}, "\"name\":\"PENQ\",\"number\":3,\"despooler\":");
  EXPECT_NE(Kpq({"--json", "queues"}).out.find("\"hold\":0"), std::string::npos);

  // hold --off ends a hold as well.
  ASSERT_EQ(Kpq({"hold", "PENQ"}).status, 0);
  ASSERT_EQ(Kpq({"submit", "PENQ", plt}).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(WaitForJobCount("PENQ", 1), 1);
  ASSERT_EQ(Kpq({"hold", "PENQ", "--off"}).status, 0);
  EXPECT_EQ(WaitForJobCount("PENQ", 0), 0);
}

// Takes one definition through adding, changing, holding and deleting, and looks at the queue file
// after the steps that alter its text, so that a change made only in the daemon's memory does not
// pass.
TEST_F(KordpqTest, QueueDefinitionsChangeOnDisk) {
  StartWithQueues(path("out"));
  KpqRun r = Kpq({"add-queue", "plrid=NEWQ", "dspnm=kordps", "pltven=ACME", "outmod=3", "outdir=/tmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Queues().find("PLRID=NEWQ"), std::string::npos) << Queues();

  r = Kpq({"modify-queue", "NEWQ", "stpsz=720"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Queues().find("STPSZ=720"), std::string::npos) << Queues();

  // No despooler was started for NEWQ, so the hold is accepted and listed without one.
  r = Kpq({"hold", "NEWQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kpq({"--json", "queues"});
  EXPECT_NE(r.out.find("\"name\":\"NEWQ\",\"number\":0,\"despooler\":\"not running\",\"hold\":1"), std::string::npos)
      << r.out;

  r = Kpq({"set-outdir", path("elsewhere")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The three are PENQ, OTHERQ and NEWQ, so this step has to come before NEWQ is deleted.
  EXPECT_NE(r.out.find("output directory of 3 queues set"), std::string::npos) << r.out;

  r = Kpq({"delete-queue", "NEWQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Queues().find("PLRID=NEWQ"), std::string::npos) << Queues();

  r = Kpq({"add-queue", "plrid=BADQ", "colour=red"});
  EXPECT_NE(r.status, 0);
  // The message gives both the field and the whole argument it came from, so that the mistake can
  // be found in a long command line.
  EXPECT_NE(r.err.find("kordpq: colour: unknown field (in 'colour=red')"), std::string::npos) << r.err;
}

TEST_F(KordpqTest, ASubmittedJobComesOutAsPostScript) {
  const std::string out = path("out");
  StartWithQueues(out);
  KpqRun r = Kpq({"start", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Once logged on, the despooler initialises, asks for work and waits.
  WaitForListing({"--json", "queues"}, "\"name\":\"PENQ\",\"number\":3,\"despooler\":\"idle\"");

  const std::string plt = PlotFile("square");
  r = Kpq({"submit", "PENQ", plt, "--name", "bracket-2", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("all 1 jobs done"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(path("003_0000.plt")));
  // The hyphen of bracket-2 is left out of the file name and the job number is appended: job 0
  // becomes bracket2_0.ps.
  const std::string ps = out + "/bracket2_0.ps";
  ASSERT_TRUE(std::filesystem::exists(ps)) << "no output in " << out;
  EXPECT_NE(read_file(ps).find("showpage"), std::string::npos);

  // The preview is checked only where Ghostscript is installed at this path; elsewhere the rest of
  // the test still counts.
  if (access("/usr/bin/gs", X_OK) == 0) {
    r = Kpq({"preview", ps, "-o", path("page.png")}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("page.png")));
  }

  // A second start is refused while the first despooler runs; stop ends it.
  r = Kpq({"start", "PENQ"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("a despooler is already running for this queue"), std::string::npos) << r.err;
  r = Kpq({"stop", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Stopping takes effect a little later than the command returns. Without this wait the kill
  // below could still find the despooler connected.
  WaitForListing({"--json", "queues"}, "\"name\":\"PENQ\",\"number\":3,\"despooler\":\"not running\"");
  r = Kpq({"kill", "PENQ"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no despooler is connected for this queue"), std::string::npos) << r.err;
}

TEST_F(KordpqTest, KillReleaseFilterAndMessageLine) {
  const std::string out = path("out");
  std::filesystem::create_directories(out);
  // DXBET=255 stops the despooler after every job until a release.
  WriteQueues(kord_test::queue_record("PENQ", "0003", "OUTDIR=" + out + "\nSTPSZ=1440\nNPENS=8\nDXBET=255\n"));
  ASSERT_TRUE(StartDaemon());
  ASSERT_EQ(Kpq({"start", "PENQ"}).status, 0);
  // Both jobs below come from this one file, so they are square_0 and square_1 and only the job
  // number tells their outputs apart.
  const std::string plt = PlotFile("square");
  KpqRun r = Kpq({"submit", "PENQ", plt, plt});
  ASSERT_EQ(r.status, 0) << r.err;

  // The first job is produced; the second waits for the release.
  ASSERT_EQ(WaitForJobCount("PENQ", 1), 1);
  // One job left is the right count at this moment in any case, as it would be on the way from 2
  // to 0. Only the second look after a pause shows that the despooler stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(WaitForJobCount("PENQ", 1), 1) << "the stop word after the job did not hold the second one";
  // The pending stop shows in the plain listing too.
  r = Kpq({"queues"});
  EXPECT_NE(r.out.find(" after job "), std::string::npos) << r.out;
  r = Kpq({"release", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WaitForJobCount("PENQ", 0), 0);
  EXPECT_TRUE(std::filesystem::exists(out + "/square_1.ps"));

  // Nothing is held mid-job, so a resume changes nothing.
  r = Kpq({"resume", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("nothing was held on PENQ"), std::string::npos) << r.out;

  // A kill ends the despooler process; the queue then has none.
  r = Kpq({"kill", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  // This test defines a single queue, so the text needs no queue name to be about the right one.
  WaitForListing({"--json", "queues"}, "\"despooler\":\"not running\"");

  r = Kpq({"filter", "PENQ", "--name", "bracket", "--priority", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kpq({"set-msgln", "STDERR"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Filter and message line were set after the kill, with no despooler connected, and must still
  // be read back from the queue.
  r = Kpq({"--json", "queue", "PENQ"});
  EXPECT_NE(r.out.find("\"jobnam\":\"bracket\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"msgln\":\"STDERR\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"priority\":4"), std::string::npos) << r.out;
}

TEST_F(KordpqTest, ShutdownIsRefusedWhileOthersAreConnected) {
  StartWithQueues(path("out"));
  {
    // Lives only until the end of this block, so the daemon has one foreign connection during the
    // refused shutdown and loses it before the next attempt.
    kord_test::RawClient other = Operator();
    const KpqRun r = Kpq({"shutdown"});
    EXPECT_NE(r.status, 0);
    // The count is 1 although the tool is connected as well: the connection that asks is not
    // counted among the others.
    EXPECT_NE(r.err.find("the daemon has 1 other connections; not stopped"), std::string::npos) << r.err;
    EXPECT_TRUE(Running());
  }
  KpqRun r;
  // The daemon may not have noticed at once that the other client left, so a refusal is tolerated
  // for up to 100 tries.
  for (int i = 0; i < 100; ++i) {
    r = Kpq({"shutdown"});
    if (r.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(r.status, 0) << r.err;
  // The tool's success is not enough; the daemon process itself must end with status 0 within ten
  // seconds.
  EXPECT_EQ(WaitExit(10000), 0);
}

TEST_F(KordpqTest, AddressesListingWordsAndNamesInAnyCase) {
  StartWithQueues(path("out"));
  // host:port names the port itself; the token form still works.
  for (const std::string& node : {"127.0.0.1:" + std::to_string(port()), node()}) {
    // The address is passed by hand, so Kpq must not add its own. Inside the loop node is the
    // loop's string, which hides the fixture's method of that name.
    const KpqRun r = Kpq({"--node", node, "queues"}, false);
    EXPECT_EQ(r.status, 0) << node << ": " << r.err;
  }
  // A queue name in any case finds the queue.
  const std::string plt = PlotFile("square");
  KpqRun r = Kpq({"submit", "penq", plt, "--hold"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kpq({"jobs", "penq"});
  ASSERT_EQ(r.status, 0) << r.err;
  // States in words: a job queued held.
  EXPECT_NE(r.out.find(" held "), std::string::npos) << r.out;
  r = Kpq({"--json", "jobs", "PenQ"});
  EXPECT_NE(r.out.find("\"state_text\":\"held\""), std::string::npos) << r.out;
  r = Kpq({"queues"});
  EXPECT_NE(r.out.find("STOP"), std::string::npos) << r.out;
}

TEST_F(KordpqTest, SubmitReadsStandardInputAndSendsRawOnRequest) {
  StartWithQueues(path("out"));
  const std::string plt = PlotFile("square");
  // The last argument opens the plot file as descriptor 0 and "-" makes the tool read it. There is
  // no file name to take a job name from, so the job is called stdin.
  KpqRun r = Kpq({"submit", "PENQ", "-", "--hold"}, true, 60000, plt);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kpq({"--json", "jobs", "PENQ"});
  EXPECT_NE(r.out.find("\"name\":\"stdin\""), std::string::npos) << r.out;
  // The job file holds the bytes after its header (its last block padded).
  EXPECT_EQ(read_file(path("003_0000.plt")).substr(128, read_file(plt).size()), read_file(plt));

  // The same kind of text is refused without --raw, so the success below is due to that option.
  write_file(path("notes.txt"), "not a drawing\n");
  r = Kpq({"submit", "PENQ", path("notes.txt"), "--raw", "--hold"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WaitForJobCount("PENQ", 2), 2);
}

TEST_F(KordpqTest, AddQueueFillsDefaultsAndChecksTheDaemonKeepsIt) {
  StartWithQueues(path("out"));
  // npens and stpsz are left out on purpose; the listing below must show 8 and 1440 for them.
  KpqRun r = Kpq({"add-queue", "plrid=NEWQ", "dspnm=kordps", "pltven=KORD", "outmod=3", "outdir=" + path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("queue NEWQ added as number 0"), std::string::npos) << r.out;
  r = Kpq({"--json", "queue", "NEWQ"});
  EXPECT_NE(r.out.find("\"npens\":8,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"stpsz\":1440,"), std::string::npos) << r.out;
  // A drawing through it comes out at true size, not as an empty page.
  ASSERT_EQ(Kpq({"start", "NEWQ"}).status, 0);
  // --wait returns once the job is finished, so the output file can be read straight away without
  // polling.
  r = Kpq({"submit", "NEWQ", PlotFile("square"), "--name", "newq", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(path("out") + "/newq_0.ps").find("1440.00"), std::string::npos);
}
// ---- errors ----
// A definition the daemon took but could not write to plot.queues is an
// error in words, not "added".
TEST_F(KordpqTest, AddQueueSaysADefinitionThatWasNotSaved) {
  StartWithQueues(path("out"));
  ASSERT_EQ(Kpq({"queues"}).status, 0);  // the loaded file is rewritten in the daemon's own form
  ASSERT_EQ(StopDaemon(), 0);
  // Taken after the daemon has rewritten the file in its own form. A copy of the text as the test
  // wrote it would differ at the end for that reason alone.
  const std::string before = Queues();
  program_ = KORD_BIN_DIR "/faultyd";
  // The variable has to be set before the daemon starts, since a process gets its environment at
  // the start. From then on writes to plot.queues fail with ENOSPC.
  AddEnv("KORD_TEST_FAULTS=fail:write:1:ENOSPC:plot.queues:sticky");
  ASSERT_TRUE(StartDaemon());
  const KpqRun r =
      Kpq({"add-queue", "plrid=NEWQ", "dspnm=kordps", "pltven=KORD", "outmod=3", "outdir=" + path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kordpq: queue NEWQ not saved: the daemon could not write plot.queues (see its log); it is lost if "
            "the daemon stops before a later change is saved\n");
  EXPECT_EQ(r.out.find("added"), std::string::npos) << r.out;
  // The failed save must leave the previous definitions in place byte for byte, neither emptied
  // nor cut short.
  EXPECT_EQ(Queues(), before);
}

// Each case has a single mistake, so the message shows which check refused it. The first one uses
// "penq" against the existing PENQ, which makes names that differ only in case duplicates.
TEST_F(KordpqTest, AddQueueRefusesWhatTheDaemonWouldDrop) {
  StartWithQueues(path("out"));
  struct Case {
    std::vector<std::string> fields;
    const char* error;
  };
  const Case cases[] = {
      {{"plrid=penq", "dspnm=kordps", "pltven=KORD", "outmod=3", "outdir=/tmp"},
       "queue penq not added: plrid: a queue of this name exists"},
      {{"plrid=NEWQ", "dspnm=kordps", "outmod=3", "outdir=/tmp"}, "queue NEWQ not added: pltven: missing"},
      {{"dspnm=kordps", "pltven=KORD", "outmod=3", "outdir=/tmp"}, "queue not added: plrid: missing"},
      {{"plrid=NEWQ", "dspnm=kordps", "pltven=KORD", "outmod=9", "outdir=/tmp"},
       "queue NEWQ not added: outmod: '9' is not an output mode (1 to 7)"},
      {{"plrid=NEWQ", "dspnm=kordps", "pltven=KORD", "outmod=3"},
       "queue NEWQ not added: outdir: missing; output mode 3 needs the output directory"},
      {{"plrid=NEWQ", "dspnm=kordps", "pltven=KORD", "outmod=2"},
       "queue NEWQ not added: quenam: missing; output mode 2 needs the spooler queue"},
      {{"plrid=NEWQ", "dspnm=kordps", "pltven=KORD", "comln=/dev/null", "stpsz=0"},
       "queue NEWQ not added: stpsz: must be above 0"},
  };

  for (const Case& c : cases) {
    std::vector<std::string> args = {"add-queue"};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const KpqRun r = Kpq(args);
    EXPECT_EQ(r.status, 1) << c.error;
    // rfind at position 0 succeeds only when the text begins with the expected words; whatever
    // follows them is left open.
    EXPECT_EQ(r.err.rfind(std::string("kordpq: ") + c.error, 0), 0u) << r.err;
  }
  // Looked at once after all cases, so a definition that was refused in words but written to the
  // file would still be found.
  EXPECT_EQ(Queues().find("NEWQ"), std::string::npos) << Queues();
}

TEST_F(KordpqTest, SubmitRefusesWhatIsNotAPlotFile) {
  StartWithQueues(path("out"));
  std::filesystem::create_directories(path("folder"));
  write_file(path("empty.plt"), "");
  struct Case {
    const char* name;
    std::string content;  // written to the file unless the name is a folder
    const char* error;
  };
  const Case cases[] = {
      {"notes.txt", "meeting at ten\n", "notes.txt is not a plot file: it looks like text"},
      {"drawing.pdf", "%PDF-1.7\n", "drawing.pdf is not a plot file: it looks like PDF"},
      {"page.ps", "%!PS-Adobe-3.0\n", "page.ps is not a plot file: it looks like PostScript"},
      {"folder", "", "folder is a folder, not a plot file"},
      {"empty.plt", "", "empty.plt is empty"},
  };
  const std::string plt = PlotFile("square");
  for (const Case& c : cases) {
    // The folder and the empty file were made above and have no content here: a folder cannot be
    // written to, and the empty file has to stay empty.
    if (!c.content.empty()) write_file(path(c.name), c.content);
    // A good file before the bad one is not queued either.
    const KpqRun r = Kpq({"submit", "PENQ", plt, path(c.name)});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("kordpq: ", 0), 0u) << r.err;
  }
  // HP-GL is sent once this build reads it, and named otherwise.
  write_file(path("plot.hpgl"), "IN;SP1;PU0,0;PD1000,1000;");
  const KpqRun r = Kpq({"submit", "PENQ", path("plot.hpgl"), "--hold"});
  if (r.status != 0) {
    EXPECT_NE(r.err.find("it looks like HP-GL"), std::string::npos) << r.err;
  }
  // Either outcome for HP-GL is accepted, but the count has to agree with it: 1 if it was taken, 0
  // if not. It also proves that the good file submitted along with each of the five bad ones was
  // never queued.
  EXPECT_EQ(WaitForJobCount("PENQ", r.status == 0 ? 1 : 0), r.status == 0 ? 1 : 0);
}

// A job the despooler cannot produce stays in its queue as failed, with its
// reason: submit --wait fails naming the job and the reason, the listings
// show both, the state outlives a restart of the daemon, and the job can be
// released again or deleted.
TEST_F(KordpqTest, JobsThatCannotBeProducedFailWithTheirReason) {
  const std::string out = path("out"), missing = path("missing");
  std::filesystem::create_directories(out);
  const std::string opts = "STPSZ=1440\nNPENS=8\nDXBET=0\n";
  // The directory of NODIRQ does not exist yet, which is what makes its job fail. It is created
  // further down, when the job is to succeed.
  WriteQueues(kord_test::queue_record("FILEQ", "0003", "OUTDIR=" + out + "\n" + opts) +
              kord_test::queue_record("NODIRQ", "0004", "OUTDIR=" + missing + "\n" + opts));
  ASSERT_TRUE(StartDaemon());
  for (const char* q : {"FILEQ", "NODIRQ"}) ASSERT_EQ(Kpq({"start", q}).status, 0);
  write_file(path("notes.txt"), "meeting at ten\n");
  const std::string plt = PlotFile("square");

  struct Case {
    const char* queue;
    std::string file;
    bool raw;
    std::string reason;  // the start of the reason
  };
  const Case cases[] = {
      {"FILEQ", path("notes.txt"), true, "the job is text, not a plot file or HP-GL"},
      {"NODIRQ", plt, false, "cannot write the output file " + missing + "/square_1.PSBLD: No such file or directory"},
  };
  // Paths in reasons are compared without regard to case: the queue file
  // reader may fold the output directory's.
  const auto has = [](std::string text, std::string part) {
    // Both strings were passed by value, so they are lowered in place without touching the
    // caller's. The cast to unsigned char is needed because tolower is undefined for negative
    // values other than EOF.
    for (std::string* x : {&text, &part})
      for (char& ch : *x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text.find(part) != std::string::npos;
  };
  // Job numbers run on across queues: FILEQ gets job 0 and NODIRQ job 1. The second reason names
  // square_1.PSBLD, so the cases must keep this order and no job may be submitted before them.
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    std::vector<std::string> args = {"submit", c.queue, c.file, "--wait"};
    if (c.raw) args.push_back("--raw");
    KpqRun r = Kpq(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string said = "kordpq: job " + std::to_string(job) + " on " + c.queue + " failed: " + c.reason;
    EXPECT_TRUE(has(r.err, said)) << r.err;
    EXPECT_NE(r.out.find("0 of 1 jobs done, 1 failed"), std::string::npos) << r.out;
    r = Kpq({"jobs", c.queue});
    EXPECT_NE(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out, "failed: " + c.reason)) << r.out;
    r = Kpq({"--json", "jobs", c.queue});
    EXPECT_TRUE(has(r.out, "\"reason\":\"" + c.reason)) << r.out;
    EXPECT_NE(r.out.find("\"state_text\":\"failed\""), std::string::npos) << r.out;
    ++job;
  }
  // The despoolers went on: both wait for work again.
  WaitForListing({"--json", "queues"}, "\"name\":\"NODIRQ\",\"number\":4,\"despooler\":\"idle\"");

  // A restart keeps the failed jobs as they were, not waiting.
  StopDaemon();
  // The new daemon knows the failed jobs only from what is on disk. Its queues have no despooler
  // yet, which is why NODIRQ is started again below.
  ASSERT_TRUE(StartDaemon());
  KpqRun r = Kpq({"--json", "jobs", "NODIRQ"});
  EXPECT_TRUE(has(r.out, "\"reason\":\"" + cases[1].reason)) << r.out;

  // Once the folder is there the job released again is produced; the text
  // job is deleted as any other.
  std::filesystem::create_directories(missing);
  ASSERT_EQ(Kpq({"start", "NODIRQ"}).status, 0);
  r = Kpq({"modify", "NODIRQ", "1", "--state", "release"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WaitForJobCount("NODIRQ", 0), 0);
  EXPECT_TRUE(std::filesystem::exists(missing + "/square_1.ps"));
  // The failed copy of job 1 on queue 4 must go as well, or the job could come back as failed at
  // the next start.
  EXPECT_FALSE(std::filesystem::exists(path("004_0001.plt.failed")));
  r = Kpq({"delete", "FILEQ", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WaitForJobCount("FILEQ", 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path("003_0000.plt.failed")));
}

// Every finished, failed or deleted job leaves a line in the history, which
// turns into plot.history.1 when it is full and is listed newest last.
TEST_F(KordpqTest, HistoryKeepsFinishedFailedAndDeletedJobs) {
  // A history just short of its limit: the first new line turns it over.
  const std::string filler = "2026-01-01T00:00:00Z\tOLDQ\t7\t-\tfiller\tdone\t1\t10\t-\t-\n";
  // A filler line has 51 bytes, so the division gives 20560 lines and 1048560 bytes, 16 short of 1
  // MiB. The time stamp of a new line alone takes 20, so the first one no longer fits.
  const std::size_t old_lines = 1024 * 1024 / filler.size();
  std::string full;
  for (std::size_t i = 0; i < old_lines; ++i) full += filler;
  // Written before the daemon starts, so the daemon finds an almost full history.
  write_file(path("plot.history"), full);
  const std::string out = path("out");
  StartWithQueues(out);
  ASSERT_EQ(Kpq({"start", "PENQ"}).status, 0);
  const std::string plt = PlotFile("square");
  ASSERT_EQ(Kpq({"submit", "PENQ", plt, "--wait"}).status, 0);
  write_file(path("notes.txt"), "meeting at ten\n");
  // --raw lets the text past the tool's own check, so the job fails in the despooler and leaves a
  // "failed" line.
  EXPECT_EQ(Kpq({"submit", "PENQ", path("notes.txt"), "--raw", "--wait"}).status, 1);
  // Held, so that the despooler still running on this queue cannot produce the job before it is
  // deleted.
  ASSERT_EQ(Kpq({"submit", "PENQ", plt, "--hold"}).status, 0);
  ASSERT_EQ(Kpq({"delete", "PENQ", "2"}).status, 0);

  KpqRun r = Kpq({"--json", "history", "PENQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The positions of the three jobs in one listing are compared below to show that the oldest
  // comes first.
  const auto done = r.out.find("\"job\":\"0\""), failed = r.out.find("\"job\":\"1\""),
             deleted = r.out.find("\"job\":\"2\"");
  ASSERT_NE(done, std::string::npos) << r.out;
  ASSERT_NE(failed, std::string::npos) << r.out;
  ASSERT_NE(deleted, std::string::npos) << r.out;
  EXPECT_LT(done, failed);
  EXPECT_LT(failed, deleted);
  EXPECT_EQ(r.out.find("OLDQ"), std::string::npos) << "another queue's lines";
  for (const std::string& want :
       {std::string("\"result\":\"done\""), "\"output\":\"file " + out + "/square_0.ps\"",
        std::string("\"result\":\"failed\""), std::string("\"reason\":\"the job is text, not a plot file or HP-GL\""),
        std::string("\"result\":\"deleted\""), std::string("\"owner\":\"")})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;

  // Every queue: the last line only, or every line kept (the old file too).
  r = Kpq({"history", "-n", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("deleted"), std::string::npos) << r.out;
  // The newest line is the deletion of job 2, so "done" may not occur anywhere in the output,
  // headings included.
  EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
  r = Kpq({"history", "-n", "0"});
  // A count of 0 lifts the limit. The total is the 20560 old lines, three for the new jobs and one
  // line besides, 20564 in all.
  EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), old_lines + 3 + 1);
  // The old file is kept byte for byte: the line that no longer fitted went into the new file, not
  // onto the end of this one.
  EXPECT_EQ(read_file(path("plot.history.1")), full);
  EXPECT_LT(read_file(path("plot.history")).size(), 2000u);

  r = Kpq({"history", "NOSUCHQ"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no such queue: NOSUCHQ"), std::string::npos) << r.err;
}

// --copies N gives N copies: N identical files on a file queue (one pass in
// mode 3, a pass per copy in mode 6), and lp asked for N copies on a CUPS
// queue, which the private spooler writes out.
TEST_F(KordpqTest, CopiesAreMadeOnFileAndCupsQueues) {
  dsptest::PrivateCups cups;
  const std::string out = path("out"), spool = path("spool");
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(spool);
  // Both variables are set before the daemon starts, so that it and the despoolers it starts can
  // inherit them.
  if (cups.ok()) AddEnv("CUPS_SERVER=" + cups.server());
  AddEnv("KORD_OSQDIR=" + spool);
  const std::string opts = "STPSZ=1440\nNPENS=8\nDXBET=0\n";
  // Modes 2 and 6 need other fields than the file queue, so their records are written out in full;
  // the dashed line ends each record.
  WriteQueues(kord_test::queue_record("FILEQ", "0003", "OUTDIR=" + out + "\n" + opts) +
              "PLRID=CUPSQ\nINTEGRITY_ID=0005\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=2\nQUENAM=plotq\n" + opts +
              "-----------------------------------\n" +
              "PLRID=SIXQ\nINTEGRITY_ID=0006\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=6\nCOMLN=/dev/null\nOUTDIR=" + out + "/six\n" +
              opts + "-----------------------------------\n");
  std::filesystem::create_directories(out + "/six");
  ASSERT_TRUE(StartDaemon());
  const std::string plt = PlotFile("square");

  ASSERT_EQ(Kpq({"start", "FILEQ"}).status, 0);
  KpqRun r = Kpq({"submit", "FILEQ", plt, "--copies", "3", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = read_file(out + "/square_0.ps");
  ASSERT_NE(first.find("showpage"), std::string::npos);
  // The first copy has the plain name and the others add their number, so three copies end at
  // square_0-3.ps. The check for a fourth file catches one copy too many.
  for (const char* copy : {"/square_0-2.ps", "/square_0-3.ps"}) EXPECT_EQ(read_file(out + copy), first) << copy;
  EXPECT_FALSE(std::filesystem::exists(out + "/square_0-4.ps"));
  r = Kpq({"--json", "history", "FILEQ"});
  EXPECT_NE(r.out.find("\"copies\":3"), std::string::npos) << r.out;
  // Mode 6 draws each copy into a file of its own.
  ASSERT_EQ(Kpq({"start", "SIXQ"}).status, 0);
  r = Kpq({"submit", "SIXQ", plt, "--copies", "2", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Numbers run on across the queues, so this is job 1. Being equal to the output of FILEQ also
  // means that the PostScript holds nothing that depends on queue, job or mode.
  EXPECT_EQ(read_file(out + "/six/square_1.ps"), first);
  EXPECT_EQ(read_file(out + "/six/square_1-2.ps"), first);

  // Skipped only here, so the copies on file queues are tested on machines without a spooler too.
  if (!cups.ok()) GTEST_SKIP() << "no CUPS spooler for the CUPS queue";
  ASSERT_EQ(Kpq({"start", "CUPSQ"}).status, 0);
  r = Kpq({"submit", "CUPSQ", plt, "--copies", "2", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The spooler has the job with the copies asked for.
  ASSERT_TRUE(cups.wait_output(first.size()));
  std::string log;
  // The page log may be written later than the output itself, so it is read again for up to 5
  // seconds of sleep.
  for (int i = 0; i < 200 && log.find("copies=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    log = cups.page_log();
  }
  EXPECT_NE(log.find("square_2.ps copies=2"), std::string::npos) << log;
  r = Kpq({"--json", "history", "CUPSQ"});
  EXPECT_NE(r.out.find("\"copies\":2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"output\":\"printer plotq: request id is plotq-"), std::string::npos) << r.out;
}

// HP-GL goes through the queue as it is: the despooler tells it past the
// job file's header and converts it.
TEST_F(KordpqTest, QueuedHpglComesOutAsPostScript) {
  const std::string out = path("out");
  StartWithQueues(out);
  ASSERT_EQ(Kpq({"start", "PENQ"}).status, 0);
  // Contains pen-down moves on purpose: a page without strokes would still have "showpage" and
  // would pass the first check below.
  write_file(path("plot.hpgl"), "IN;SP1;PU0,0;PD1000,0,1000,1000;PU;");
  const KpqRun r = Kpq({"submit", "PENQ", path("plot.hpgl"), "--wait"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string ps = read_file(out + "/plot_0.ps");
  EXPECT_NE(ps.find("showpage"), std::string::npos);
  EXPECT_NE(ps.find(" D "), std::string::npos) << "nothing drawn:\n" << ps;  // the strokes
}

// A CUPS printer that does not exist: lp's error becomes the job's reason
// and the PostScript it refused stays in the spool folder, named there.
TEST_F(KordpqTest, ASpoolerThatRefusesFailsTheJobWithItsError) {
  dsptest::PrivateCups cups;
  if (!cups.ok()) GTEST_SKIP() << "no CUPS spooler";
  const std::string spool = path("spool");
  std::filesystem::create_directories(spool);
  AddEnv("CUPS_SERVER=" + cups.server());
  AddEnv("KORD_OSQDIR=" + spool);
  // The record is complete except that no such printer exists, so the job is converted as usual
  // and fails only when it is handed to lp.
  WriteQueues("PLRID=CUPSQ\nINTEGRITY_ID=0005\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=2\nQUENAM=nosuchprinter\n"
              "STPSZ=1440\nNPENS=8\nDXBET=0\n-----------------------------------\n");
  ASSERT_TRUE(StartDaemon());
  ASSERT_EQ(Kpq({"start", "CUPSQ"}).status, 0);
  const KpqRun r = Kpq({"submit", "CUPSQ", PlotFile("square"), "--wait"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The comparison stops after "lp: ", because what follows is the wording of lp itself and may
  // differ between systems.
  EXPECT_NE(r.err.find("kordpq: job 0 on CUPSQ failed: lp -d nosuchprinter failed (exit status 1): lp: "),
            std::string::npos)
      << r.err;
  const std::string kept = spool + "/square_0.ps";
  EXPECT_NE(r.err.find("; the PostScript is kept in " + kept), std::string::npos) << r.err;
  // The kept file must be the finished PostScript, since "showpage" stands at the end of a page
  // and would be missing from a file cut short.
  EXPECT_NE(read_file(kept).find("showpage"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(kept + ".lp"));
}

TEST_F(KordpqTest, CommandLineMistakesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // start of standard error
  };
  const Case cases[] = {
      {{}, "kordpq: A subcommand is required"},
      {{"frobnicate"}, "kordpq: unknown subcommand 'frobnicate'"},
      {{"submit", "Q", "x.plt", "--copies", "100000"}, "kordpq: --copies: Value 100000 not in range 1 to 999"},
      {{"submit", "Q", "x.plt", "--bogus"}, "kordpq: "},
      {{"--node", "host:70000", "queues"}, "kordpq: --node: 'host:70000': the port must be a number from 1 to 65535"},
      {{"preview", "a.ps", "-o", "a.png", "--dpi", "5"}, "kordpq: --dpi: Value 5 not in range 10 to 1200"},
  };
  for (const Case& c : cases) {
    // No node is added, so the cases see only their own arguments after --timeout 20. Even the
    // empty case has that option, which is why the complaint is about the subcommand.
    const KpqRun r = Kpq(c.args, false);
    // Status 2 is for mistakes in the command line, as opposed to 1 for work that was refused or
    // failed.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
  }
  KpqRun r = Kpq({"--version"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("kordpq ", 0), 0u) << r.out;
  r = Kpq({"--help"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;

  // Every subcommand that --help lists is completed by the bash completion.
  std::string completion = read_file(KORD_SOURCE_DIR "/tools/kordpq/kordpq.bash");
  // Quotes and line ends become spaces, so that each word has a space on both sides. The search
  // for " queue " then finds the word at the edge of a list but does not take "queues" for it.
  std::replace_if(completion.begin(), completion.end(), [](char c) { return c == '"' || c == '\n'; }, ' ');
  // A help text without this heading makes substr throw, which fails the test instead of checking
  // an empty list.
  std::istringstream help(r.out.substr(r.out.find("Subcommands:")));
  std::string line;
  std::getline(help, line);
  // The subcommands are the lines indented by two spaces; the first line without that indent ends
  // the list.
  while (std::getline(help, line) && line.rfind("  ", 0) == 0) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    EXPECT_NE(completion.find(" " + name + " "), std::string::npos) << "not completed: " << name;
  }
}


TEST_F(KordpqTest, ErrorsAreClearAndFail) {
  // No daemon at all.
  const kord_test::RefusingPort nobody;
  // Uses the token form of the address, with the port encoded before the @, for a port where
  // connections are refused.
  KpqRun r = Kpq({"--node", plt_port_token(nobody.port()) + "@127.0.0.1", "queues"}, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot reach the queue daemon"), std::string::npos) << r.err;

  StartWithQueues(path("out"));
  r = Kpq({"queue", "NOSUCHQ"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no such queue: NOSUCHQ"), std::string::npos) << r.err;

  r = Kpq({"submit", "PENQ", path("missing.plt")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot read plot file"), std::string::npos) << r.err;

  r = Kpq({"submit", "NOSUCHQ", PlotFile("p")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no such queue"), std::string::npos) << r.err;
  // The refused submission leaves no build file behind.
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    EXPECT_NE(e.path().extension(), ".bld") << e.path();

  // All submissions above were refused, so the queue is empty and no number can match.
  r = Kpq({"delete", "PENQ", "77"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no such job"), std::string::npos) << r.err;

  r = Kpq({"frobnicate"});
  EXPECT_NE(r.status, 0);

  // Given without a node: the name of the sample is checked by the tool alone.
  r = Kpq({"plot", "--example", "no-such-sample", "-o", path("x.plt")}, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no example plot file 'no-such-sample'"), std::string::npos) << r.err;
}

TEST_F(KordpqTest, PlotCopiesASampleByItsName) {
  const KpqRun r = Kpq({"plot", "--example", "simple", "-o", path("simple.plt")}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string copy = read_file(path("simple.plt"));
  // Checked first because two empty texts would also compare equal below.
  EXPECT_FALSE(copy.empty());
  EXPECT_EQ(copy, read_file(KORD_SOURCE_DIR "/examples/simple.plt"));
}

}  // namespace
