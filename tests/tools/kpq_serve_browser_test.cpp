// The status pages in a real browser: headless Chromium opens the overview
// and job pages of a server in front of the real daemon, runs their script,
// and the DOM it ends with is checked for the queues and jobs. A screenshot
// of each page is kept in the build tree (test-artefacts/). Skipped when
// Chromium is not installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/tools/kpq_serve_fixture.h"

namespace {

namespace fs = std::filesystem;
using kord_test::ServeFixture;
using kord_test::read_file;

// The browser program on PATH; empty when there is none.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string p = dir + "/" + name;
      if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
  return {};
}

class BrowserTest : public ServeFixture {
 protected:
  void SetUp() override {
    ServeFixture::SetUp();
    chromium_ = find_chromium();
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    artefacts_ = fs::path(KORD_BIN_DIR).parent_path() / "test-artefacts";
    fs::create_directories(artefacts_);
  }

  // Runs the browser on a page of the server with a fresh profile, bounded;
  // its standard output (the DOM with dump set), or empty when it failed.
  std::string Browse(const std::string& page, const std::string& screenshot = {}) {
    const std::string profile = path("profile" + std::to_string(runs_++));
    std::vector<std::string> argv = {chromium_, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                                     // Runs the page's timers and fetches before the dump.
                                     "--virtual-time-budget=6000", "--window-size=1280,900"};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back(screenshot.empty() ? "--dump-dom" : "--screenshot=" + screenshot);
    argv.push_back("http://127.0.0.1:" + std::to_string(server_->port()) + page);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    const std::string out = path("browser.out"), err = path("browser.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A process group of its own, so its helpers end with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int sp = posix_spawn(&pid, av[0], &fa, &attr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (sp != 0) {
      ADD_FAILURE() << "cannot start " << chromium_;
      return {};
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > end) {
        kill(-pid, SIGKILL);
        waitpid(pid, &st, 0);
        ADD_FAILURE() << "the browser did not end in time on " << page;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(err);
    return read_file(out);
  }

  // The DOM of a page after its script ran, and a screenshot of it.
  std::string Open(const std::string& page, const std::string& shot) {
    const std::string dom = Browse(page);
    const fs::path png = artefacts_ / shot;
    fs::remove(png);
    Browse(page, png.string());
    EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0) << "no screenshot " << png;
    return dom;
  }

  std::string chromium_;
  fs::path artefacts_;
  int runs_ = 0;
};

TEST_F(BrowserTest, OverviewAndJobPagesShowTheQueuesAndJobs) {
  StartDaemonWithJobs();
  StartServer();
  // The preview first, so the job page shows it.
  const Reply made = WaitFor("/api/queues/HOLDQ/jobs/1", [](const Reply& x) {
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  ASSERT_EQ(made.status, 200);

  std::string dom = Open("/", "overview.png");
  EXPECT_NE(dom.find(R"(id="app" data-state="ready")"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<tr data-queue="PENQ">)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<tr data-queue="HOLDQ">)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(">running<"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(href="/queues/PENQ/jobs/0" data-job="0">0 inhand<)"), std::string::npos) << dom;

  dom = Open("/queues/HOLDQ", "queue.png");
  EXPECT_NE(dom.find(R"(data-state="ready")"), std::string::npos) << dom;
  for (const char* job : {"1", "2", "3", "4", "5"})
    EXPECT_NE(dom.find(std::string(R"(<tr data-job=")") + job + "\""), std::string::npos) << job;
  // The server in front of this test offers actions to its own user.
  EXPECT_NE(dom.find(R"(data-action="queue:hold")"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(data-action="queue:start")"), std::string::npos) << dom;
  // Markup in a job name stays text.
  EXPECT_NE(dom.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<b>x</b>"), std::string::npos) << dom;

  dom = Open("/queues/HOLDQ/jobs/1", "job.png");
  EXPECT_NE(dom.find(R"(data-queue="HOLDQ" data-job="1")"), std::string::npos) << dom;
  EXPECT_NE(dom.find(">held<"), std::string::npos) << dom;
  if (made.json["preview"]["state"] == "ready") {
    EXPECT_NE(dom.find(R"(data-preview="ready")"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<img src=\"/api/queues/HOLDQ/jobs/1/preview.png?v="), std::string::npos) << dom;
  }

  dom = Browse("/connections");
  EXPECT_NE(dom.find(R"(<tr data-kind="despooler">)"), std::string::npos) << dom;
}

}  // namespace
