// Text helpers of the queue protocol: fixed-width comparison and cleaning.
#include "shar/pqi_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(StrCmp, CaseAndNonGraphicCharacters) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int expected;
  };
  for (const Case& c : {Case{"Queue", "QUEUE", 5, 0},
                        Case{"abc", "abd", 3, -1},
                        Case{"abd", "ABC", 3, 1},
                        Case{"ab \t", "ab\0\0", 4, 0},   // blanks, tabs and zero bytes are alike
                        Case{"ab", "ab!", 3, -1},          // the end is below every graphic character
                        Case{"abX", "abY", 2, 0},          // only n characters count
                        Case{"a", "a", 40, 0}}) {          // a terminator stops the reading
    EXPECT_EQ(sign(xiPQD__StrCmp(c.a, c.b, c.n)), c.expected) << c.a << " / " << c.b;
  }
}

TEST(StrClean, GraphicRunNulFillAndTrim) {
  char field[8];
  std::memcpy(field, "AB C\0xy", 8);
  xpcPQD__StrGCln(nullptr, field, 8, 0);
  EXPECT_EQ(std::string(field, 8), std::string("AB\0\0\0\0\0\0", 8));

  std::memcpy(field, "AB C\0xy", 8);
  xpcPQD__StrNCln(nullptr, field, 8, '*');
  EXPECT_EQ(std::string(field, 8), "AB C****");

  char out[8];
  std::memset(out, 'q', sizeof out);
  EXPECT_EQ(xpcPQD__StrGCln(out, "xyz\tw", 6, ' '), out);
  EXPECT_EQ(std::string(out, 8), "xyz   qq");  // nothing beyond n bytes

  std::memcpy(field, "ABCD EF", 8);
  EXPECT_STREQ(xpcPQD__StrTrm(nullptr, field, 8), "ABCD");
  // A text without a break is terminated at its n-th character, never after.
  char full[4] = {'W', 'X', 'Y', 'Z'};
  xpcPQD__StrTrm(nullptr, full, 4);
  EXPECT_EQ(std::string(full, 4), std::string("WXY\0", 4));
}

TEST(AssembleFspec, JoinsDirectoryAndName) {
  char spec[200];
  ASSERT_EQ(PQD__assemble_fspec_xi("/var/q", "003_0042.plt", spec), 0);
  EXPECT_STREQ(spec, "/var/q/003_0042.plt");
  char tiny[4];
  EXPECT_LT(PQD__assemble_fspec_xi("/var/q", "003_0042.plt", tiny), 0);
  EXPECT_LT(PQD__assemble_fspec_xi("/var/q", "a-name-that-is-longer-than-thirty-characters", spec), 0);
}

}  // namespace
