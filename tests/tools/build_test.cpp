// The programs of the build exist where the black-box tests look for them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>

TEST(Build, ProgramsAreBuilt) {
  for (const char* name : {"kordpqd", "kordps"}) {
    std::string path = std::string(KORD_BIN_DIR) + "/" + name;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
  }
}
