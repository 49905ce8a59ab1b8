// Previews of PostScript output: one PNG per page, and a failure (with no
// file left) when nothing could be rendered.
#include "tools/kordpq/kpq_render.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_util.h"

namespace {

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed";
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // The names left in the folder, in order.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  kord_test_util::TempDir dir_{"kpq-preview."};
};

constexpr const char* kPage = "newpath 72 72 moveto 144 144 lineto stroke showpage\n";

TEST_F(Preview, OneFilePerPage) {
  struct Case {
    int pages;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {1, {"job.png", "job.ps"}},
      {3, {"job-1.png", "job-2.png", "job-3.png", "job.ps"}},
  };
  for (const Case& c : cases) {
    for (const auto& f : files()) std::filesystem::remove(path(f));
    std::string ps = "%!PS\n";
    for (int i = 0; i < c.pages; ++i) ps += kPage;
    kord_test_util::write_file(path("job.ps"), ps);
    std::vector<std::string> written;
    std::string error;
    ASSERT_EQ(kpq::render_preview(path("job.ps"), path("job.png"), 20, written, error), 0) << error;
    EXPECT_EQ(files(), c.expect) << c.pages;
    EXPECT_EQ(written.size(), static_cast<std::size_t>(c.pages));
    for (const auto& w : written) EXPECT_GT(std::filesystem::file_size(w), 0u) << w;
  }
}

// ---- errors ----

TEST_F(Preview, NothingRenderedIsAFailure) {
  struct Case {
    const char* ps;       // content of the input, nullptr: no input file
    const char* error;    // start of the reason
  };
  const Case cases[] = {
      {"%!PS\n% no page at all\n", "no page rendered from "},
      {"%!PS\n1 0 div\n", "Ghostscript could not render "},
      {nullptr, "cannot read "},
  };
  for (const Case& c : cases) {
    for (const auto& f : files()) std::filesystem::remove(path(f));
    if (c.ps != nullptr) kord_test_util::write_file(path("in.ps"), c.ps);
    std::vector<std::string> written;
    std::string error;
    EXPECT_EQ(kpq::render_preview(path("in.ps"), path("out.png"), 20, written, error), -1) << c.error;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_TRUE(written.empty());
    // Neither a PNG nor the private folder is left behind.
    EXPECT_EQ(files(), c.ps != nullptr ? std::vector<std::string>{"in.ps"} : std::vector<std::string>{});
  }
}

}  // namespace
