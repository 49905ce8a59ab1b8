// The daemon's and the despooler's command lines as processes: --help,
// --version and mistakes answered without starting anything, --port, one
// daemon per queue directory, and a taken port said at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/pldaemon/daemon_fixture.h"

namespace {

using kord_test::DaemonFixture;
using kord_test::RawClient;
using kord_test::read_file;

// A program run with the daemon's environment on the fixture's queue
// directory, its output in files.
class Program {
 public:
  // The name picks both the executable and the output files, so two objects with the same
  // directory and name write to the same files.
  Program(const std::string& dir, const std::string& name) : dir_(dir), name_(name) {}
  ~Program() { Stop(); }

  // Builds the argument and environment lists completely before taking pointers into them, then
  // spawns. The arguments come by value, so putting the program path in front does not touch the
  // caller's list.
  bool Start(std::vector<std::string> args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string s(*e);
      // rfind with position 0 matches only at the start of the entry. Inherited KORD_ settings
      // would otherwise override or join the ones set below, and a NOTIFY_SOCKET would connect the
      // child to the service manager that runs the tests.
      if (s.rfind("KORD_", 0) != 0 && s.rfind("NOTIFY_SOCKET=", 0) != 0) env.push_back(s);
    }
    for (const char* v : {"KORD_PLOTQ_DIR=", "KORD_TMP_DIR="}) env.push_back(v + dir_);
    env.push_back("KORD_ENV_FILE=" + dir_ + "/no_env_file.dat");
    env.push_back("KORD_PLOT_DIR=" KORD_BIN_DIR);
    env.push_back("KORD_PLOT_LISTEN=127.0.0.1");
    env.push_back("KORD_PLOT_SOCKET=");
    args.insert(args.begin(), std::string(KORD_BIN_DIR "/") + name_);
    std::vector<char*> av, ev;
    // These pointers refer to the strings' own buffers. From here until the spawn, neither args
    // nor env may grow or change, or the child would be given dangling pointers.
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Truncation matters because the table tests run the same program in the same directory again
    // and again: text left by an earlier case could otherwise satisfy a later one.
    posix_spawn_file_actions_addopen(&fa, 1, out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int r = posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    // After a failed spawn the content of pid_ is unspecified. Setting it to -1 keeps Stop, and so
    // the destructor, from signalling some other process.
    if (r != 0) pid_ = -1;
    return r == 0;
  }
  // Its exit status within timeout_ms, else -1000 (it is then killed).
  int Wait(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int st = 0;
      // WNOHANG keeps the wait bounded by the deadline. Once the child is reaped its number may be
      // reused, so pid_ is cleared before returning.
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal is reported as 128 plus its number, so SIGTERM gives 143. Neither form
        // can be mistaken for the -1000 of a timeout.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return -1000;
  }
  bool Running() {
    int st = 0;
    return pid_ > 0 && waitpid(pid_, &st, WNOHANG) == 0;
  }
  // The tests expect 0 from this: a daemon that simply died of the SIGTERM would give 143, so 0
  // shows that it handled the signal and exited normally.
  int Terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return Wait(10000);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st = 0;
    // SIGKILL cannot be caught, so this blocking wait ends soon. It also reaps the child, leaving
    // no zombie behind.
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  // Polls standard error until it holds the text (bounded).
  bool ErrSays(const std::string& text, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The text is searched before the clock is checked, so even a timeout of 0 gets one look. The
    // file is read anew each round because the child is still writing to it.
    do {
      if (read_file(err()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  std::string out() const { return dir_ + "/" + name_ + ".out"; }
  std::string err() const { return dir_ + "/" + name_ + ".err"; }

 private:
  std::string dir_, name_;
  pid_t pid_ = -1;
};

// Tells only that something accepts on the port, not who. A caller has to make sure that no other
// listener of its own is still there.
bool accepting(std::uint16_t port, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    RawClient c;
    if (c.Connect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

using CommandLineTest = DaemonFixture;

TEST_F(CommandLineTest, HelpVersionAndMistakesAnswerAtOnce) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* out;  // in standard output
    const char* err;  // in standard error
  };
  // The bad ports sit at the edges: 0, 65536 as one more than 16 bits hold, and 9x, which starts
  // as a number but does not end as one. Both spellings, with a blank and with an equals sign, are
  // covered. Mistakes end with 2, and --version also answers after another option.
  const Case cases[] = {
      {"kordpqd", {"--help"}, 0, "usage: kordpqd [-s:TOKEN | --port PORT]", ""},
      {"kordpqd", {"--version"}, 0, "kordpqd 0.", ""},
      {"kordpqd", {"--bogus"}, 2, "", "kordpqd: unknown argument '--bogus'"},
      {"kordpqd", {"stray"}, 2, "", "kordpqd: unknown argument 'stray'"},
      {"kordpqd", {"--port"}, 2, "", "kordpqd: --port needs a port number"},
      {"kordpqd", {"--port", "0"}, 2, "", "kordpqd: --port: '0' is not a port number"},
      {"kordpqd", {"--port=65536"}, 2, "", "kordpqd: --port: '65536' is not a port number"},
      {"kordpqd", {"--port", "9x"}, 2, "", "kordpqd: --port: '9x' is not a port number"},
      {"kordpqd", {"-s:15625", "--port", "9100"}, 2, "", "kordpqd: give -s: or --port once"},
      {"kordps", {"--help"}, 0, "usage: kordps -n:QUEUE -u:NUMBER", ""},
      {"kordps", {"-n:PENQ", "--version"}, 0, "kordps 0.", ""},
      {"kordps", {"--bogus"}, 2, "", "kordps: unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args.back()));
    Program p(dir(), c.program);
    ASSERT_TRUE(p.Start(c.args));
    // A program that started serving instead of answering would still run after 10 seconds and
    // yield -1000, which no case expects.
    EXPECT_EQ(p.Wait(10000), c.status);
    // The expected texts are matched as substrings, so the version after "kordpqd 0." and the rest
    // of the usage text may change freely.
    EXPECT_NE(read_file(p.out()).find(c.out), std::string::npos) << read_file(p.out());
    EXPECT_NE(read_file(p.err()).find(c.err), std::string::npos) << read_file(p.err());
  }
}

TEST_F(CommandLineTest, PortOptionListensThere) {
  const std::uint16_t port = kord_test::free_port();
  Program d(dir(), "kordpqd");
  ASSERT_TRUE(d.Start({"--port", std::to_string(port)}));
  EXPECT_TRUE(accepting(port, 20000)) << read_file(d.err());
  EXPECT_EQ(d.Terminate(), 0);
}

TEST_F(CommandLineTest, SecondDaemonOnAQueueDirectoryEndsAtOnce) {
  ASSERT_TRUE(StartDaemon());
  // The refusal has to name the process id of the fixture's daemon, which proves that it found the
  // actual holder.
  const std::string holder = "(process " + std::to_string(pid()) + ")";
  // On another port and on the first one's own port: it does not wait for
  // that port to become free.
  for (const std::string& token : {plt_port_token(kord_test::free_port()), token()}) {
    SCOPED_TRACE(token);
    Program second(dir(), "kordpqd");
    ASSERT_TRUE(second.Start({"-s:" + token}));
    // Status 1 marks a start that failed, as opposed to 2 for a mistake on the command line.
    EXPECT_EQ(second.Wait(10000), 1);
    // The fixture's own daemon is spawned without redirection, so this file holds only what the
    // second one wrote.
    const std::string err = read_file(second.err());
    EXPECT_NE(err.find("kordpqd: another daemon " + holder + " already serves the queue directory " + dir()),
              std::string::npos)
        << err;
  }
  EXPECT_TRUE(Running()) << "the first daemon ended";
  // Once the first one has ended, a new one starts on the directory.
  ASSERT_EQ(StopDaemon(), 0);
  EXPECT_TRUE(StartDaemon());
}

TEST_F(CommandLineTest, TakenPortIsSaidAtOnceAndRetried) {
  // A listener of the test's own holds the port.
  const std::uint16_t port = kord_test::free_port();
  // SOCK_CLOEXEC is essential: a daemon that inherited this descriptor would keep the port taken
  // itself, even after the close below.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // While this socket listens, Linux refuses another bind to the same address and port,
  // SO_REUSEADDR or not, so the daemon's attempts fail until the close.
  ASSERT_EQ(listen(fd, 4), 0);

  Program d(dir(), "kordpqd");
  ASSERT_TRUE(d.Start({"--port", std::to_string(port)}));
  // Waiting for the message first makes sure that the daemon has already met the taken port when
  // Running is asked.
  EXPECT_TRUE(d.ErrSays("kordpqd: cannot listen on port " + std::to_string(port))) << read_file(d.err());
  EXPECT_TRUE(d.Running()) << "it gave up instead of retrying";
  // Must come before accepting(): the kernel completes connections to a listening socket by
  // itself, so the test's own listener would answer the probe.
  close(fd);
  EXPECT_TRUE(accepting(port, 20000)) << "the retries did not bind the freed port\n" << read_file(d.err());
  EXPECT_EQ(d.Terminate(), 0);
}

TEST_F(CommandLineTest, ABadRecordIsSaidAtStartAndTheOthersServed) {
  WriteQueues(kord_test::queue_record("GOODQ", "0001") +
              "PLRID=FILEQ\nINTEGRITY_ID=0002\nDSPNM=kordps\nPLTVEN=KORD\nOUTMOD=3\noutdirr=/tmp\n"
              "-----------------------------------\n");
  const std::uint16_t port = kord_test::free_port();
  Program d(dir(), "kordpqd");
  ASSERT_TRUE(d.Start({"--port", std::to_string(port)}));
  EXPECT_TRUE(d.ErrSays("kordpqd: plot.queues:13: outdirr: unknown field\n")) << read_file(d.err());
  EXPECT_TRUE(d.ErrSays("kordpqd: plot.queues:8: queue FILEQ skipped\n")) << read_file(d.err());
  EXPECT_TRUE(d.ErrSays("kordpqd: plot.queues: 1 record skipped, 1 queue loaded\n")) << read_file(d.err());
  // One good record is enough for the daemon to go on and serve.
  EXPECT_TRUE(accepting(port, 20000)) << read_file(d.err());
  EXPECT_EQ(d.Terminate(), 0);
  // The file as read stays beside the rewritten one.
  EXPECT_NE(read_file(path("plot.queues_rejected")).find("outdirr=/tmp"), std::string::npos);
}

// --check reads the definitions as the start-up does, says every problem
// and exits; it starts nothing and changes no file.
TEST_F(CommandLineTest, CheckReportsTheProblemsAndStartsNothing) {
  const std::string good = kord_test::queue_record("GOODQ", "0001");
  const std::string bad = good + "PLRID=goodq\nINTEGRITY_ID=0002\nDSPNM=kordps\nPLTVEN=KORD\nOUTMOD=3\n"
                                 "outdirr=/tmp\nNPENS=many\n-----------------------------------\n";
  // The faulty text goes into a second file while plot.queues stays good, so the case that names
  // this file can fail only if the argument is really used.
  kord_test::write_file(path("other.queues"), bad);
  struct Case {
    const char* what;
    std::string queues;  // plot.queues of the queue directory
    std::vector<std::string> args;
    int status;
    std::string out, err;  // expected in standard output / standard error
  };
  // Problems in the definitions or an unreadable file give 1, a wrong argument count gives 2. In
  // the "problems" case the total of 2 covers the two bad fields; the clash of goodq with GOODQ is
  // not counted on top. With sound fields, as in "a name taken", that clash is the reported
  // problem.
  const Case cases[] = {
      {"clean", good, {"--check"}, 0, dir() + "/plot.queues: 1 queue, no problems\n", ""},
      {"empty", "", {"--check"}, 0, "0 queues, no problems", ""},
      {"problems",
       bad,
       {"--check"},
       1,
       "",
       "plot.queues:13: outdirr: unknown field\n"
       "plot.queues:14: npens: 'many' is not a whole number\n"
       "kordpqd: " + dir() + "/plot.queues: 2 problems, 1 of 2 queues usable\n"},
      {"a name taken", good + kord_test::queue_record("goodq", "0002"), {"--check"}, 1, "",
       "plot.queues:8: plrid: queue goodq is already defined at line 1\n"},
      {"a file named", good, {"--check", path("other.queues")}, 1, "",
       path("other.queues") + ":13: outdirr: unknown field\n"},
      {"no file", good, {"--check", path("none.queues")}, 1, "",
       "kordpqd: --check: cannot read " + path("none.queues") + ": No such file or directory\n"},
      {"two files", good, {"--check", "a", "b"}, 2, "", "kordpqd: --check takes one file at most\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, so that none depends on the one before it.
    WriteQueues(c.queues);
    Program p(dir(), "kordpqd");
    ASSERT_TRUE(p.Start(c.args));
    EXPECT_EQ(p.Wait(10000), c.status);
    EXPECT_NE(read_file(p.out()).find(c.out), std::string::npos) << read_file(p.out());
    EXPECT_NE(read_file(p.err()).find(c.err), std::string::npos) << read_file(p.err());
    // A normal start rewrites the file when it skips a record, so the check is held to leaving
    // even a faulty one as it was.
    EXPECT_EQ(Queues(), c.queues) << "plot.queues was changed";
  }
  // All cases share one directory and nothing removes files between them, so looking once after
  // the loop covers every run.
  EXPECT_FALSE(std::filesystem::exists(path("plot.queues_rejected")));
  EXPECT_FALSE(std::filesystem::exists(path("kordpqd.lock")));
}

}  // namespace
