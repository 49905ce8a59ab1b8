// The shipped systemd unit: it must start the built daemon in the foreground
// as a notify service and pass the service manager's own check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/pldaemon/daemon_fixture.h"

namespace {

using kord_test::make_temp_dir;
using kord_test::read_file;
using kord_test::write_file;

void replace_line(std::string& text, const std::string& key, const std::string& value) {
  const auto at = text.find("\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key;
  const auto end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, key + "=" + value);
}

TEST(ServiceUnit, IsANotifyServiceThatVerifies) {
  std::string unit = read_file(KORD_SOURCE_DIR "/packaging/kordpqd.service");
  ASSERT_FALSE(unit.empty());
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/kordpqd\n"), std::string::npos);

  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
  const std::string dir = make_temp_dir("kordunit");
  ASSERT_FALSE(dir.empty());
  replace_line(unit, "ExecStart", KORD_BIN_DIR "/kordpqd");
  replace_line(unit, "WorkingDirectory", dir);
  write_file(dir + "/kordpqd.service", unit);
  const std::string cmd = "systemd-analyze verify " + dir + "/kordpqd.service >" + dir + "/out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir + "/out");
  // Settings it does not understand are only warned about.
  const std::string out = read_file(dir + "/out");
  EXPECT_EQ(out.find("ignoring"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unknown"), std::string::npos) << out;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
