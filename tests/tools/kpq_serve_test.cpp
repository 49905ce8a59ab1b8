// The status server's JSON API and pages against the real daemon: queues,
// jobs in several states, connections, previews, names that the daemon does
// not know, foreign Host headers, and a daemon that goes away.
#include <filesystem>

#include "tests/tools/kpq_serve_fixture.h"

namespace {

using kord_test::ServeFixture;
using kord_test::write_file;
using nlohmann::json;

const json* find_by(const json& array, const char* key, const std::string& value) {
  for (const json& e : array)
    if (e.contains(key) && e[key] == value) return &e;
  return nullptr;
}

class ServeTest : public ServeFixture {};

TEST_F(ServeTest, ApiShowsQueuesJobsAndDespoolers) {
  StartDaemonWithJobs();
  StartServer();

  Reply r = Get("/api/queues");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.type, "application/json");
  EXPECT_TRUE(r.json["daemon"]["ok"].get<bool>());
  const json& queues = r.json["queues"];
  ASSERT_EQ(queues.size(), 2u) << r.body;
  const json* pen = find_by(queues, "name", "PENQ");
  const json* hold = find_by(queues, "name", "HOLDQ");
  ASSERT_TRUE(pen && hold) << r.body;
  EXPECT_EQ((*pen)["number"], 3);
  EXPECT_EQ((*pen)["despooler"], "running");
  EXPECT_EQ((*pen)["in_hand"], (json{{"job", "0"}, {"name", "inhand"}, {"copies", 2}}));
  EXPECT_EQ((*pen)["waiting"], 0);
  EXPECT_EQ((*hold)["despooler"], "not running");
  EXPECT_EQ((*hold)["jobs"], 5);
  EXPECT_EQ((*hold)["waiting"], 3);  // two are held
  EXPECT_TRUE((*hold)["in_hand"].is_null());

  // The queue page's data: every job with its state in words, best ranked
  // first; owners, reasons and history stay empty while the daemon has none.
  r = Get("/api/queues/HOLDQ");
  ASSERT_EQ(r.status, 200) << r.body;
  const json& jobs = r.json["jobs"];
  ASSERT_EQ(jobs.size(), 5u) << r.body;
  EXPECT_EQ(jobs[0]["name"], kMarkupName);
  struct Want {
    const char* job;
    const char* state;
    const char* text;
  };
  for (const Want& w : {Want{"1", "held", ""}, Want{"2", "waiting", ""}, Want{"3", "waiting", ""},
                        Want{"4", "waiting", "call me"}, Want{"5", "held", ""}}) {
    SCOPED_TRACE(w.job);
    const json* j = find_by(jobs, "job", w.job);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ((*j)["state_text"], w.state);
    EXPECT_EQ((*j)["text"], w.text);
    EXPECT_EQ((*j)["queue"], "HOLDQ");
    EXPECT_EQ((*j)["owner"], "");
    EXPECT_EQ((*j)["reason"], "");
  }
  EXPECT_EQ(r.json["history"], json::array());
  EXPECT_EQ(r.json["definition"]["stpsz"], 1440);
  EXPECT_EQ(r.json["definition"]["plrid"], "HOLDQ");

  // Names are matched as the daemon matches them, and answered as it names them.
  r = Get("/api/queues/penq");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["queue"]["name"], "PENQ");
  ASSERT_EQ(r.json["jobs"].size(), 1u);
  EXPECT_EQ(r.json["jobs"][0]["state_text"], "printing");
  EXPECT_EQ(r.json["jobs"][0]["active"], 1);

  r = Get("/api/queues/HOLDQ/jobs/2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["job"]["name"], "waiting");
  EXPECT_EQ(r.json["queue"]["name"], "HOLDQ");
  EXPECT_TRUE(r.json["preview"].contains("state"));

  r = Get("/api/connections");
  ASSERT_EQ(r.status, 200) << r.body;
  bool despooler = false, self = false;
  for (const json& c : r.json["connections"]) {
    despooler = despooler || c["kind_text"] == "despooler";
    self = self || (c["kind_text"] == "operator" && c["status"] == "kordpq operator tool.");
  }
  EXPECT_TRUE(despooler) << r.body;
  EXPECT_TRUE(self) << r.body;

  r = Get("/api/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["read_only"], true);

  // The despooler finishes its copy and goes on: the pages follow.
  Go("go");
  r = WaitFor("/api/queues/PENQ", [](const Reply& x) {
    return x.status == 200 && !x.json["jobs"].empty() && x.json["jobs"][0]["copies"] == 1;
  });
  EXPECT_EQ(r.json["jobs"][0]["copies"], 1) << r.body;
}

TEST_F(ServeTest, NamesTheDaemonDoesNotKnowAreNotFound) {
  StartDaemonWithJobs();
  StartServer();
  struct Case {
    const char* target;
    int status;
    bool json;
  };
  const Case cases[] = {
      {"/api/queues/NOPE", 404, true},
      {"/api/queues/HOLDQ/jobs/99", 404, true},
      {"/api/queues/NOPE/jobs/1", 404, true},
      {"/api/queues/HOLDQ/jobs/0", 404, true},  // job 0 is on PENQ
      {"/api/queues/HOLDQ/jobs/12345", 404, true},
      {"/api/queues/HOLDQ/jobs/-1", 404, true},
      {"/api/queues/..%2F..%2Fetc%2Fpasswd", 404, true},
      {"/api/queues/HOLDQ/jobs/99/preview.png", 404, true},
      {"/api/nothing", 404, true},
      {"/queues/NOPE", 404, false},
      {"/queues/HOLDQ/jobs/77", 404, false},
      {"/static/..%2Fkpq_serve.cpp", 404, false},
      {"/static/missing.css", 404, false},
      {"/queues/HOLDQ", 200, false},
      {"/queues/HOLDQ/jobs/3", 200, false},
      {"/connections", 200, false},
      {"/", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.json) {
      EXPECT_EQ(r.type, "application/json");
      EXPECT_TRUE(r.json.contains("error")) << r.body;
      // The unknown name is not echoed back.
      EXPECT_EQ(r.body.find("NOPE"), std::string::npos);
    } else {
      EXPECT_EQ(r.type.rfind("text/html", 0), 0u) << r.type;
    }
  }
}

TEST_F(ServeTest, DaemonTextIsEscapedAndPagesAreStatic) {
  StartDaemonWithJobs();
  StartServer();
  const Reply r = Get("/api/queues/HOLDQ/jobs/3");
  ASSERT_EQ(r.status, 200) << r.body;
  // JSON carries the name as a string; no markup reaches a page except
  // through the script, which sets it as text.
  EXPECT_EQ(r.json["job"]["name"], kMarkupName);
  EXPECT_NE(r.body.find(R"("name":"<b>x</b>&\"'")"), std::string::npos) << r.body;
  const Reply page = Get("/queues/HOLDQ/jobs/3");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  EXPECT_EQ(page.body, Get("/").body);
  // Scripts and styles only from this server; the pages cannot be framed.
  httplib::Client c("127.0.0.1", server_->port());
  const auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(Get("/static/app.js").body.find("textContent"), std::string::npos);
}

TEST_F(ServeTest, OnlyItsOwnHostNamesAreAnswered) {
  StartDaemonWithJobs();
  StartServer();
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"attacker.example:" + port, 421},
      {"127.0.0.1", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Get("/api/queues", {{"Host", c.host}}).status, c.status);
  }
}

TEST_F(ServeTest, PreviewsAreMadeInTheBackgroundAndCached) {
  if (std::system("gs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  StartDaemonWithJobs();
  StartServer();
  const Reply first = Get("/api/queues/HOLDQ/jobs/1");
  ASSERT_EQ(first.status, 200) << first.body;
  // Asked once, made meanwhile: the page never waited for it.
  Reply r = WaitFor("/api/queues/HOLDQ/jobs/1", [](const Reply& x) {
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  ASSERT_EQ(r.json["preview"]["state"], "ready") << r.body;
  const std::string url = r.json["preview"]["url"];
  EXPECT_EQ(url.rfind("/api/queues/HOLDQ/jobs/1/preview.png?v=", 0), 0u) << url;
  const Reply png = Get(url);
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.type, "image/png");
  EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The file is the server's own, in its cache folder.
  int pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(cache_)) pngs += e.path().extension() == ".png";
  EXPECT_EQ(pngs, 1);

  // Data that is no plot file: the preview fails with a reason, once.
  r = WaitFor("/api/queues/HOLDQ/jobs/5", [](const Reply& x) {
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  EXPECT_EQ(r.json["preview"]["state"], "failed") << r.body;
  EXPECT_FALSE(r.json["preview"]["error"].get<std::string>().empty());
  EXPECT_TRUE(r.json["preview"]["url"].is_null());
  EXPECT_EQ(Get("/api/queues/HOLDQ/jobs/5/preview.png").status, 404);
}

TEST_F(ServeTest, OnlyOldPreviewsOfItsOwnAreRemovedAtStart) {
  namespace fs = std::filesystem;
  fs::create_directories(path("cache"));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  struct Case {
    const char* name;
    bool old;
    bool kept;
  };
  const Case cases[] = {{"q3-j1-0123456789abcdef.png", true, false},
                        {"q3-j2-0123456789abcdef.png", false, true},
                        {"notes.png", true, true},
                        {"q3-j1-0123456789abcdef.png.keep", true, true},
                        {"q3-j1-0123456789ABCDEF.png", true, true}};
  for (const Case& c : cases) {
    write_file(path("cache/") + c.name, "x");
    if (c.old) fs::last_write_time(path("cache/") + c.name, old);
  }
  StartServer("gs", plt_port_token(kord_test::free_port()) + "@127.0.0.1");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(path("cache/") + c.name), c.kept) << c.name;
}

TEST_F(ServeTest, MissingGhostscriptFailsThePreviewNotThePage) {
  StartDaemonWithJobs();
  StartServer(path("no-such-gs"));
  const Reply r = WaitFor("/api/queues/HOLDQ/jobs/1", [](const Reply& x) {
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  EXPECT_EQ(r.json["preview"]["state"], "failed") << r.body;
  EXPECT_NE(r.json["preview"]["error"].get<std::string>().find("could not be started"), std::string::npos)
      << r.body;
}

TEST_F(ServeTest, ADaemonThatGoesAwayIsShownWithTheLastData) {
  StartDaemonWithJobs();
  StartServer();
  ASSERT_EQ(Get("/api/queues").status, 200);
  Go("go");
  StopDaemon();
  const Reply r = WaitFor("/api/queues", [](const Reply& x) {
    return x.status == 200 && x.json["daemon"]["ok"] == false;
  });
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["daemon"]["ok"], false) << r.body;
  EXPECT_FALSE(r.json["daemon"]["error"].get<std::string>().empty());
  EXPECT_EQ(r.json["queues"].size(), 2u);
}

TEST_F(ServeTest, NoDaemonAtAll) {
  // Nothing listens on the port: the API says so instead of inventing data.
  StartServer("gs", plt_port_token(kord_test::free_port()) + "@127.0.0.1");
  const Reply r = Get("/api/queues");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.json["error"].get<std::string>().find("has not answered"), std::string::npos) << r.body;
  EXPECT_EQ(Get("/").status, 200);
}

TEST_F(ServeTest, ListenAddressErrors) {
  struct Case {
    const char* listen;
    const char* error;
  };
  const Case cases[] = {{"8631", "ADDRESS:PORT"}, {"127.0.0.1:", "ADDRESS:PORT"}, {"127.0.0.1:99999", "ADDRESS:PORT"},
                        {"127.0.0.1:x", "ADDRESS:PORT"}, {"192.0.2.1:8631", "cannot listen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    kpq::ServeOptions opt;
    opt.listen = c.listen;
    opt.cache_dir = path("cache");
    kpq::StatusServer s(kpq::Options{}, opt);
    std::string error;
    EXPECT_EQ(s.start(error), -1);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
