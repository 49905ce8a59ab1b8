// Tests of the argument module: switch matching and values, the program
// name, and the argument vector rebuilt from the command line.
#include "syss/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syss/error.h"
#include "tests/syss/core_fixture.h"

namespace {

class ArgTest : public ::testing::Test {
 protected:
  void SetUp() override { core_test::reset_core(); }
  void TearDown() override { core_test::reset_core(); }

  void init(std::vector<std::string> args) {
    texts_ = std::move(args);
    ptrs_.clear();
    for (const std::string& a : texts_) ptrs_.push_back(a.c_str());
    ptrs_.push_back(nullptr);
    arg_state = ArgState{};
    ARG_init_module(static_cast<int>(texts_.size()), ptrs_.data());
  }

  std::vector<std::string> texts_;
  std::vector<const char*> ptrs_;
};

TEST_F(ArgTest, SwitchMatching) {
  struct Case {
    std::vector<std::string> args;  // after the program
    const char* name;
    int min;
    const char* value;  // nullptr: no value
    int status;
  } cases[] = {
      {{"-que"}, "queue", 3, nullptr, 1},
      {{"-QUEUE"}, "queue", 3, nullptr, 1},
      {{"-queue=x"}, "queue", 3, "x", 0},
      {{"-qu"}, "queue", 3, nullptr, ARG_SWITCH_NOT_FOUND},
      {{"-queues"}, "queue", 3, nullptr, ARG_SWITCH_NOT_FOUND},
      {{"-queue:=x"}, "queue", 3, "=x", 0},        // only the first separator ends the name
      {{"-n:a:b=c"}, "n", 1, "a:b=c", 0},
      {{"-queue="}, "queue", 3, "", 0},            // present with an empty value
      {{"queue=x"}, "queue", 3, nullptr, ARG_SWITCH_NOT_FOUND},  // no hyphen: not a switch
      {{"-queue=a", "-queue=b"}, "queue", 3, "a", 0},            // the first occurrence wins
      {{"-qux", "-Que:y"}, "queue", 3, "y", 0},
      {{"x", "-u:42", "-n:queue1"}, "u", 1, "42", 0},
      {{}, "queue", 3, nullptr, ARG_SWITCH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    init(all);
    int st = -99;
    const char* v = ARG_get_switch(c.name, c.min, st);
    std::string label = c.args.empty() ? "<none>" : c.args[0];
    EXPECT_EQ(st, c.status) << label;
    if (c.value == nullptr) {
      EXPECT_EQ(v, nullptr) << label;
    } else {
      ASSERT_NE(v, nullptr) << label;
      EXPECT_STREQ(v, c.value) << label;
    }
  }
}

TEST_F(ArgTest, TheProgramArgumentIsNeverASwitch) {
  init({"-queue=x"});
  int st = 0;
  EXPECT_EQ(ARG_get_switch("queue", 3, st), nullptr);
  EXPECT_EQ(st, ARG_SWITCH_NOT_FOUND);
}

TEST_F(ArgTest, ProgramName) {
  EXPECT_STREQ(ARG_get_program_name(), "unknown");
  int st = 0;
  EXPECT_EQ(ARG_get_switch("queue", 3, st), nullptr);  // before initialisation
  EXPECT_EQ(st, ARG_SWITCH_NOT_FOUND);
  struct Case {
    const char* first;
    const char* name;
  } cases[] = {
      {"/usr/lib/kord/kordps", "kordps"},
      {"C:\\kord\\bin\\kordps.exe", "kordps.exe"},
      {"kordpqd", "kordpqd"},
      {"./dir\\mixed/prog.x", "prog.x"},
  };
  for (const Case& c : cases) {
    init({c.first});
    EXPECT_STREQ(ARG_get_program_name(), c.name) << c.first;
  }
}

TEST_F(ArgTest, SecondInitialisationDoesNothing) {
  init({"first", "-a"});
  const char* other[] = {"second", "-b", nullptr};
  ARG_init_module(2, other);
  EXPECT_STREQ(ARG_get_program_name(), "first");
  int st = 0;
  (void)ARG_get_switch("b", 1, st);
  EXPECT_EQ(st, ARG_SWITCH_NOT_FOUND);
  EXPECT_STREQ(ERROR_decode(ARG_SWITCH_NOT_FOUND), "Switch not found on command line");
  EXPECT_STREQ(ERROR_decode(ARG_ARGUMENT_NOT_FOUND), "Argument not found on command line");
}

TEST_F(ArgTest, SplitCommand) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ARG__split_command("prog  -n:q1\t-u:3 "), (V{"prog", "-n:q1", "-u:3"}));
  EXPECT_EQ(ARG__split_command(""), V{});
  EXPECT_EQ(ARG__split_command("   \t "), V{});
  EXPECT_EQ(ARG__split_command("\"a b\""), (V{"\"a", "b\""}));  // quotes mean nothing

  // 300 characters: a token that begins by character 255 is taken whole,
  // one that begins after it is not seen.
  std::string head = "prog " + std::string(245, 'x');  // 250 characters
  std::string across = "-n:" + std::string(20, 'q');    // starts at index 251
  std::string line = head + " " + across + " " + "-late" + std::string(300 - 251 - 23 - 1 - 5, 'z');
  ASSERT_EQ(line.size(), 300u);
  V got = ARG__split_command(line);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], across);
  // A token that begins exactly at index 255 is not counted.
  std::string edge = std::string(254, 'a') + " b";
  EXPECT_EQ(ARG__split_command(edge).size(), 1u);
  std::string inside = std::string(253, 'a') + " b";
  EXPECT_EQ(ARG__split_command(inside).size(), 2u);
}

TEST_F(ArgTest, OwnCommandLineBuildsTheVector) {
  arg_ftn_init_module();
  EXPECT_STREQ(ARG_get_program_name(), "syss_args_test");
  EXPECT_GE(arg_state.argc, 1);
  ARG__wnt_get_command();  // later calls do nothing
  EXPECT_STREQ(ARG_get_program_name(), "syss_args_test");
}

}  // namespace
