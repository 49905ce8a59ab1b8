// Tests of the environment module: file syntax, directives, expansion,
// translation order, and every fatal path (run in a child process).
#include "syss/env.h"

#include <gtest/gtest.h>

#include <string>

#include "syss/mach.h"
#include "tests/syss/core_fixture.h"

using core_test::ChildResult;
using core_test::read_file;
using core_test::run_in_child;
using core_test::ScopedEnv;
using core_test::TempDir;
using core_test::write_file;

namespace {

// Loads small environment files from a temporary directory and checks the variables, definition
// order, return codes and messages that result. Where the load is expected to return,
// ENV_load_file runs in the test process and the outcome is read through value() or env_state.
// Where a fatal error is expected, the load runs in a child, and its exit status and stderr go to
// expect_fatal. The module keeps its state in globals, so the fixture resets the core around the
// test body and initialises the module again before it. A name keeps its first definition, so
// reusing names within one test needs a further reset.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that ENV_init_module starts without definitions left by an earlier
    // test in the same process.
    core_test::reset_core();
    ENV_init_module();
  }
  void TearDown() override { core_test::reset_core(); }

  // Writes name in the temporary directory and returns its path.
  std::string put(const std::string& name, const std::string& text) {
    std::string p = dir.file(name);
    write_file(p, text);
    return p;
  }

  // Loads the file in a child and returns what happened there.
  static ChildResult load_in_child(const std::string& path) {
    // A fatal error ends the process, so the load cannot run in the test itself. The error module
    // is initialised without a log file first, which puts the message on stderr, where the parent
    // can read it. The load's return code is dropped: a load that merely returns a nonzero code
    // still gives status 0.
    return run_in_child([&] {
      ERROR_init_module_no_log_file();
      (void)ENV_load_file(path.c_str());
    });
  }

  // Turns null into the text "<null>", because a std::string must not be built from a null pointer
  // and because a test has to tell an undefined name from one defined as empty.
  static std::string value(const char* name) {
    const char* v = ENV_translate_variable(name);
    return v != nullptr ? v : "<null>";
  }

  TempDir dir;
};

// Expects a fatal error: exit status 1, the code and the message on stderr.
void expect_fatal(const ChildResult& r, int code, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r.err;
  // The match stops before the line number, which is a position in the module's source and would
  // change with edits there.
  EXPECT_NE(r.err.find("*** ERROR code " + std::to_string(code) + " in line "), std::string::npos)
      << r.err;
  // Only the start of the message is compared, directly after its "+++ " mark; text may follow it
  // on stderr.
  EXPECT_NE(r.err.find("+++ " + message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Failed to handle error condition correctly - exiting"), std::string::npos);
}

TEST_F(EnvTest, DefinitionsQuotingAndReferences) {
  // Quoting works by parts: 'it''s' is the part "it" joined to the part "s", not an escaped quote,
  // and single quotes inside double quotes are plain text. An unbraced name ends at the first
  // character that cannot belong to it, so $KT_A/c stops at the slash and $KT_UNDEFINED_NAME.tail
  // leaves ".tail".
  std::string path = put("a.dat",
                         "KT_A = \"x y\" z\n"
                         "KT_A = second\n"
                         "KT_B=$KT_A/c\n"
                         "KT_C=a\"b c\"d\n"
                         "KT_D=\n"
                         "KT_E=${KT_UNDEFINED_NAME}\n"
                         "KT_F='it''s'\n"
                         "KT_G=${KT_A}-$KT_C\n"
                         "KT_H=pre$\n"
                         "   KT_I=indented\t# trailing text ignored\n"
                         "KT_J\t=\ttab\n"
                         "9KT=starts with a digit\n"
                         "KT_K value without equals\n"
                         "KT_L=$KT_UNDEFINED_NAME.tail\n"
                         "KT_M=\"'single' inside\"\n");
  // ASSERT rather than EXPECT: after a failed load the table below would only add a mismatch for
  // nearly all names.
  ASSERT_EQ(ENV_load_file(path.c_str()), 0);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"KT_A", "x y"},            // quoted part with a blank; the rest of the line ignored
      {"KT_B", "x y/c"},          // references use earlier definitions of the same load
      {"KT_C", "ab cd"},          // quoted and unquoted parts join
      {"KT_D", ""},               // an empty value is a value, not null
      {"KT_E", ""},               // a braced reference to an undefined name: nothing
      {"KT_F", "its"},
      {"KT_G", "x y-ab cd"},
      {"KT_H", "pre"},            // a lone dollar sign is removed
      {"KT_I", "indented"},
      {"KT_J", "tab"},
      {"9KT", "<null>"},
      {"KT_K", "<null>"},
      {"KT_L", ".tail"},
      {"KT_M", "'single' inside"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.name), c.expected) << c.name;
}

TEST_F(EnvTest, FirstDefinitionWinsAcrossIncludesAndIncludedEntriesTakeTheirPlace) {
  // KT_X is already 1 when the include is reached, so the value here loses. KT_Y is first defined
  // here, so the later KT_Y=3 in the top file loses, and KT_Z picks up 2.
  put("inc.dat", "KT_X=from include\nKT_Y=2\n");
  std::string top = put("top.dat",
                        "KT_DIR=" + dir.path() + "\n"
                        "KT_X=1\n"
                        "#include $KT_DIR/inc.dat\n"
                        "KT_X=3\n"
                        "KT_Y=3\n"
                        "KT_Z=$KT_Y\n");
  ASSERT_EQ(ENV_load_file(top.c_str()), 0);
  EXPECT_EQ(value("KT_X"), "1");
  EXPECT_EQ(value("KT_Y"), "2");
  EXPECT_EQ(value("KT_Z"), "2");
  // Definition list order: the included file's entries stand at the include.
  std::vector<std::string> names;
  // An entry is stored as name=value, so cutting at the first '=' leaves the name. The expected
  // list holds KT_X and KT_Y once, which shows that a losing definition is dropped and not stored
  // behind the winner.
  for (const std::string& e : env_state.definitions) names.push_back(e.substr(0, e.find('=')));
  EXPECT_EQ(names, (std::vector<std::string>{"KT_DIR", "KT_X", "KT_Y", "KT_Z"}));
}

TEST_F(EnvTest, IncludeSpelledInAnotherLetterCaseIsFound) {
  std::filesystem::create_directory(dir.file("conf"));
  core_test::write_file(dir.file("conf/plot.dat"), "KT_CASE=found\n");
  // Only the part below the temporary directory is in the wrong case; on disk it is conf/plot.dat.
  std::string top = put("top.dat", "#include " + dir.path() + "/CONF/PLOT.DAT\n");
  ASSERT_EQ(ENV_load_file(top.c_str()), 0);
  EXPECT_EQ(value("KT_CASE"), "found");
}

TEST_F(EnvTest, ProcessEnvironmentWinsOverTheFile) {
  // The process variable must exist before the load, because KT_USE takes its value while the file
  // is read. The '!' ends the name KT_PROC.
  ScopedEnv e("KT_PROC", "from process");
  std::string path = put("p.dat", "KT_PROC=from file\nKT_USE=$KT_PROC!\n");
  ASSERT_EQ(ENV_load_file(path.c_str()), 0);
  EXPECT_EQ(value("KT_PROC"), "from process");
  EXPECT_EQ(value("KT_USE"), "from process!");
}

TEST_F(EnvTest, TranslateBasics) {
  EXPECT_EQ(ENV_translate_variable(nullptr), nullptr);
  EXPECT_EQ(ENV_translate_variable("KT_NOT_DEFINED_ANYWHERE"), nullptr);
  ScopedEnv root("KORD_ROOT_DIR", "/opt/kord");
  EXPECT_EQ(value("KORD_ROOT_DIR"), "/opt/kord");
  // Values stay where they are while further loads add definitions.
  std::string a = put("a.dat", "KT_KEEP=short\n");
  ASSERT_EQ(ENV_load_file(a.c_str()), 0);
  // Callers may hold on to the returned pointer, so it has to survive later loads. A short value
  // is the strict case: a std::string may keep such text inside the object itself, and a container
  // that relocates its elements would then move it.
  const char* kept = ENV_translate_variable("KT_KEEP");
  std::string many;
  for (int i = 0; i < 200; ++i) many += "KT_MANY" + std::to_string(i) + "=v\n";
  std::string b = put("b.dat", many);
  ASSERT_EQ(ENV_load_file(b.c_str()), 0);
  // Both sides are const char*, so this compares addresses; the line after it compares the text.
  EXPECT_EQ(kept, ENV_translate_variable("KT_KEEP"));
  EXPECT_STREQ(kept, "short");
}

TEST_F(EnvTest, IfMatchesThePlatformNameInAnyCase) {
  std::string plat = ENV_platform_name();
  ASSERT_EQ(plat, MACH_short_name());
  std::string upper = plat;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string line;
    bool holds;
  } cases[] = {
      {"#if " + upper, true},
      {"#if " + plat, true},
      {"#if\t  " + plat + "   trailing words", true},
      {"#if" + plat, true},                              // no blank needed after "if"
      {"   #if " + plat, true},                          // indented directive
      {"#if " + plat.substr(0, plat.size() - 1), false}, // last letter missing
      {"#if " + plat + "x", false},                      // a character too many
      {"#if ix86wnt", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Without a reset in each round, KT_IN from the first case that holds would stay defined and
    // the later false cases would see "yes".
    core_test::reset_core();
    ENV_init_module();
    std::string path = put("if" + std::to_string(i++) + ".dat",
                           c.line + "\nKT_IN=yes\n#endif\nKT_AFTER=after\n");
    ASSERT_EQ(ENV_load_file(path.c_str()), 0) << c.line;
    EXPECT_EQ(value("KT_IN"), c.holds ? "yes" : "<null>") << c.line;
    // KT_AFTER follows the #endif, so it must be defined whether the block was held or skipped.
    EXPECT_EQ(value("KT_AFTER"), "after") << c.line;
  }
}

TEST_F(EnvTest, SkippedBlocksEndAtTheFirstEndifInColumnOne) {
  // An indented #endif closes a held block but does not end a skipped one.
  std::string plat = ENV_platform_name();
  // Traced: the first block is skipped, its indented #endif is passed over with the rest, and the
  // #endif in column one ends it. The platform block is held, so there the indented #endif does
  // close it. The last block is skipped up to "#endifs", where the first letters are enough. Were
  // the first indented #endif to count, KT_HIDDEN would be defined and the next #endif would have
  // no #if left.
  std::string path = put("skip.dat",
                         "#if nothing\n"
                         "  #endif\n"
                         "KT_HIDDEN=1\n"
                         "#endif\n"
                         "#if " + plat + "\n"
                         "KT_SHOWN=1\n"
                         "  #endif\n"
                         "#comment line\n"
                         "#if nothing\n"
                         "KT_HIDDEN2=1\n"
                         "#endifs ends a skipped block too\n"
                         "KT_LAST=1\n");
  ASSERT_EQ(ENV_load_file(path.c_str()), 0);
  EXPECT_EQ(value("KT_HIDDEN"), "<null>");
  EXPECT_EQ(value("KT_HIDDEN2"), "<null>");
  EXPECT_EQ(value("KT_SHOWN"), "1");
  EXPECT_EQ(value("KT_LAST"), "1");
}

TEST_F(EnvTest, LongLinesAreReadInPiecesOf254) {
  // 253 characters and the line end: one line.
  std::string whole = "KT_WHOLE=" + std::string(253 - 9, 'a');
  // 300 characters: the first 254 form a line, the rest is a line of its own.
  std::string first = "KT_FIRST=" + std::string(254 - 9, 'b');
  // The second piece holds 300 - 254 = 46 characters: 14 for "KT_SECOND=tail" and 32 letters. It
  // has to start exactly at the cut, or KT_SECOND would be read as part of KT_FIRST's value.
  std::string second = "KT_SECOND=tail" + std::string(300 - 254 - 14, 'c');
  ASSERT_EQ(first.size() + second.size(), 300u);
  std::string path = put("long.dat", whole + "\n" + first + second + "\n");
  ASSERT_EQ(ENV_load_file(path.c_str()), 0);
  EXPECT_EQ(value("KT_WHOLE"), std::string(244, 'a'));
  EXPECT_EQ(value("KT_FIRST"), std::string(245, 'b'));
  EXPECT_EQ(value("KT_SECOND"), "tail" + std::string(32, 'c'));
}

TEST_F(EnvTest, TheRestOfALongLineIsCountedAsALine) {
  // Line 1 is 300 characters (two lines), so the bad quote is on line 3.
  std::string path = put("count.dat", "KT_P=" + std::string(295, 'p') + "\nKT_Q=\"open\n");
  expect_fatal(load_in_child(path), ENV_NO_CLOSE_QUOTE,
               "Line 3 of file " + path + " is missing an ending \"");
}

TEST_F(EnvTest, MissingFileReturns1035008AndChangesNothing) {
  std::string path = dir.file("absent.dat");
  EXPECT_EQ(ENV_load_file(path.c_str()), ENV_FILE_MISSING);
  EXPECT_EQ(ENV_load_file(nullptr), ENV_FILE_MISSING);
  EXPECT_EQ(ENV_load_file(dir.path().c_str()), ENV_FILE_MISSING);  // a directory is no file
  // A file that cannot be opened must not leave the include depth raised, or later loads would
  // reach the nesting limit too early.
  EXPECT_EQ(env_state.depth, 0);
  EXPECT_TRUE(env_state.definitions.empty());
}

TEST_F(EnvTest, IncludeChainOfTenLoads) {
  // File i includes file i + 1, and the tenth includes nothing, so ten files are open at the
  // deepest point. This is the largest depth that loads; FatalIncludeErrors adds one more level.
  for (int i = 1; i <= 10; ++i) {
    std::string text = "KT_LEVEL" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    if (i < 10) text += "#include " + dir.file("chain" + std::to_string(i + 1) + ".dat") + "\n";
    put("chain" + std::to_string(i) + ".dat", text);
  }
  ASSERT_EQ(ENV_load_file(dir.file("chain1.dat").c_str()), 0);
  // Only the tenth file defines KT_LEVEL10, so this proves the chain was read to its end.
  EXPECT_EQ(value("KT_LEVEL10"), "10");
  EXPECT_EQ(env_state.depth, 0);
}

TEST_F(EnvTest, DecoderKnowsTheModuleTexts) {
  EXPECT_STREQ(ERROR_decode(ENV_INCLUDE_LOOP),
               "A recursive #include loop was found in the environment file");
  EXPECT_STREQ(ERROR_decode(ENV_NO_CLOSE_QUOTE), "No matching close quote found in environment file");
  EXPECT_STREQ(ERROR_decode(ENV_BUFFER_TOO_SMALL), "Fortran Buffer to Small for Translation");
  // A code without a text of its own gives null, not a general message.
  EXPECT_EQ(ERROR_decode(1035013), nullptr);
}

TEST_F(EnvTest, ExpandName) {
  ScopedEnv a("KT_EXP_A", "alpha");
  ScopedEnv b("KT_EXP_B", "<$KT_EXP_A>");
  struct Case {
    const char* text;
    const char* expected;  // nullptr: no result
    int status;
  } cases[] = {
      {"plain", "plain", 0},
      {"$KT_EXP_A/x", "alpha/x", 0},
      {"${KT_EXP_A}x", "alphax", 0},
      {"$KT_EXP_B", "<alpha>", 0},            // substituted values are expanded again
      {"a$KT_EXP_UNSET.b", "a.b", ENV_NO_TRANSLATION},
      {"${KT_EXP_UNSET}", "", ENV_NO_TRANSLATION},
      {"cost $", "cost ", ENV_NO_TRANSLATION},
      {"${KT_EXP_A", nullptr, 0},
  };
  for (const Case& c : cases) {
    // A start value that no case expects, so a status of 0 can only come from ENV_expand_name
    // having written it.
    int st = -7;
    std::optional<std::string> r = ENV_expand_name(c.text, st);
    // Without a result the status is not compared, so the 0 in that table row carries no meaning.
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.text;
    } else {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, c.expected) << c.text;
      EXPECT_EQ(st, c.status) << c.text;
    }
  }
}

TEST_F(EnvTest, KvInitTakesTheFirstCandidateThatOpens) {
  // KORD_ENV_FILE names a missing file: ./kord_env.dat is used instead.
  put("kord_env.dat", "KT_WHERE=cwd\n");
  std::string home = dir.file("home");
  std::filesystem::create_directory(home);
  write_file(home + "/kord_env.dat", "KT_WHERE=home\nKT_HOME_ONLY=1\n");
  // A child keeps the changed working directory, environment and loaded definitions away from the
  // test process. Its exit status tells which check failed: 3 for chdir, 4 for a wrong KT_WHERE, 5
  // for a home file that was read as well.
  ChildResult r = run_in_child([&] {
    ScopedEnv f("KORD_ENV_FILE", dir.file("missing.dat").c_str());
    ScopedEnv h("HOME", home.c_str());
    if (chdir(dir.path().c_str()) != 0) std::exit(3);
    ENV_kv_init();
    const char* w = ENV_translate_variable("KT_WHERE");
    if (w == nullptr || std::string(w) != "cwd") std::exit(4);
    // KT_HOME_ONLY stands only in the home file. If it is defined, the search went on after
    // ./kord_env.dat had opened.
    if (ENV_translate_variable("KT_HOME_ONLY") != nullptr) std::exit(5);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // No file in the working directory: $HOME/kord_env.dat.
  r = run_in_child([&] {
    ScopedEnv f("KORD_ENV_FILE", nullptr);
    ScopedEnv h("HOME", home.c_str());
    // The root directory serves as a working directory without kord_env.dat; a file of that name
    // there would be found before the one in HOME.
    if (chdir("/") != 0) std::exit(3);
    ENV_kv_init();
    const char* w = ENV_translate_variable("KT_WHERE");
    if (w == nullptr || std::string(w) != "home") std::exit(4);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // KORD_ENV_FILE wins when it opens.
  std::string named = put("named.dat", "KT_WHERE=named\n");
  r = run_in_child([&] {
    ScopedEnv f("KORD_ENV_FILE", named.c_str());
    // The temporary directory still holds kord_env.dat with "cwd", so "named" shows that
    // KORD_ENV_FILE is tried before it.
    if (chdir(dir.path().c_str()) != 0) std::exit(3);
    ENV_kv_init();
    const char* w = ENV_translate_variable("KT_WHERE");
    if (w == nullptr || std::string(w) != "named") std::exit(4);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Fatal paths: each ends the program with status 1 and its message. ----

TEST_F(EnvTest, FatalDirectiveErrors) {
  std::string plat = ENV_platform_name();
  std::string nested = put("nested.dat",
                           "#if nothing\n"
                           "#if nothing either\n"
                           "KT_N=1\n"
                           "#endif\n"
                           "#endif\n");
  expect_fatal(load_in_child(nested), ENV_EXTRA_ENDIF,
               "The #endif on line 5 of file " + nested + " has no #if");

  std::string extra = put("extra.dat", "KT_A=1\n#endif\n");
  expect_fatal(load_in_child(extra), ENV_EXTRA_ENDIF,
               "The #endif on line 2 of file " + extra + " has no #if");

  // The file ends while a block is being skipped, and the message can name the line of its #if.
  std::string skipped = put("skipped.dat", "KT_A=1\n#if nothing\nKT_B=1\n");
  expect_fatal(load_in_child(skipped), ENV_IF_WITHOUT_ENDIF,
               "A #if on line 2 of file " + skipped + " has no #endif");

  // The platform name on the last line without a line end does not hold.
  std::string last = put("last.dat", "KT_A=1\n#if " + plat);
  expect_fatal(load_in_child(last), ENV_IF_WITHOUT_ENDIF,
               "A #if on line 2 of file " + last + " has no #endif");

  // The platform matches, so the lines are read normally and the open #if is noticed only at the
  // end of the file. The message names the file alone.
  std::string held = put("held.dat", "#if " + plat + "\nKT_A=1\n");
  expect_fatal(load_in_child(held), ENV_IF_WITHOUT_ENDIF, "A #if in file " + held + " has no #endif");
}

TEST_F(EnvTest, FatalIncludeErrors) {
  // The undefined name expands to nothing, so the file looked for is /none.dat. The message shows
  // the name as written in the file, before expansion.
  std::string missing = put("missing.dat", "#include $KT_NO_DIR/none.dat\n");
  expect_fatal(load_in_child(missing), ENV_INCLUDE_MISSING,
               "The include file $KT_NO_DIR/none.dat included in file " + missing +
                   " does not exist");

  // An unclosed brace makes the expansion yield no result, which is reported with a different
  // message from that of a file that does not exist.
  std::string brace = put("brace.dat", "#include ${KT_DIR/x.dat\n");
  expect_fatal(load_in_child(brace), ENV_INCLUDE_MISSING,
               "The #include on line 1 of file " + brace +
                   " could not be expanded\n ${KT_DIR/x.dat expanded to NULL");

  // Eleven files, one more than the depth that loads. The error names deep11.dat, the file that
  // would be the eleventh level.
  for (int i = 1; i <= 11; ++i) {
    std::string text = "KT_L" + std::to_string(i) + "=1\n";
    if (i < 11) text += "#include " + dir.file("deep" + std::to_string(i + 1) + ".dat") + "\n";
    put("deep" + std::to_string(i) + ".dat", text);
  }
  expect_fatal(load_in_child(dir.file("deep1.dat")), ENV_INCLUDE_LOOP,
               "A recursive #include was found in the environment file " + dir.file("deep11.dat") +
                   " ");

  // A file that includes itself gets the same code and message. The blank at the end of the
  // expected text marks the end of the path, so a longer file name would not match.
  std::string self = put("self.dat", "#include " + dir.file("self.dat") + "\n");
  expect_fatal(load_in_child(self), ENV_INCLUDE_LOOP,
               "A recursive #include was found in the environment file " + self + " ");
}

TEST_F(EnvTest, FatalValueErrors) {
  std::string single = put("single.dat", "KT_A=ok\nKT_B='open\n");
  expect_fatal(load_in_child(single), ENV_NO_CLOSE_QUOTE,
               "Line 2 of file " + single + " is missing an ending '");

  std::string brace = put("vbrace.dat", "KT_B=a${KT_A\n");
  expect_fatal(load_in_child(brace), ENV_NO_TRANSLATION,
               "Line 1 of file " + brace + " did not expand correctly\n a${KT_A expanded to NULL");

  // This needs its own child, since load_in_child has no way to unset KORD_ROOT_DIR before the
  // load. The definition inside the file does not satisfy the module: the variable has to come
  // from the process environment.
  ChildResult root = run_in_child([&] {
    ScopedEnv r("KORD_ROOT_DIR", nullptr);
    ERROR_init_module_no_log_file();
    std::string p = dir.file("root.dat");
    write_file(p, "KORD_ROOT_DIR=/opt\nKT_LIB=$KORD_ROOT_DIR/lib\n");
    (void)ENV_load_file(p.c_str());
  });
  expect_fatal(root, ENV_ROOT_DIR_UNSET, "You must set the value of KORD_ROOT_DIR prior to running");
}

TEST_F(EnvTest, SelfReferencingValuesStopWithTheirName) {
  ChildResult direct = run_in_child([&] {
    // Substituted text is expanded again, so each round turns $KT_SELF into x$KT_SELF: the text
    // grows by an x and the reference never goes away. Only the limit of 1000 substitutions ends
    // it.
    ScopedEnv s("KT_SELF", "x$KT_SELF");
    ERROR_init_module_no_log_file();
    std::string p = dir.file("loop.dat");
    write_file(p, "KT_USE=$KT_SELF\n");
    (void)ENV_load_file(p.c_str());
  });
  expect_fatal(direct, ENV_NO_TRANSLATION,
               "The value of KT_SELF refers to itself: expansion stopped after 1000 substitutions");

  ChildResult cycle = run_in_child([&] {
    // Neither variable refers to itself directly; the loop is A to B and back to A. Which of the
    // two names the message gives is left open, so only "refers to itself" is checked below.
    ScopedEnv a("KT_CYC_A", "$KT_CYC_B");
    ScopedEnv b("KT_CYC_B", "$KT_CYC_A");
    ERROR_init_module_no_log_file();
    int st = 0;
    (void)ENV_expand_name("$KT_CYC_A", st);
  });
  EXPECT_EQ(cycle.status, 1);
  EXPECT_NE(cycle.err.find("refers to itself"), std::string::npos) << cycle.err;
}

TEST_F(EnvTest, HostileFilesEndInALoadOrAFatalErrorNeverACrash) {
  // The first entry needs its length of 20, because a string built from the literal alone would
  // end at the zero byte. Others go past the 254 character piece, with runs of dollar signs,
  // quotes, braces and plain letters.
  std::vector<std::string> files = {
      std::string("KT_A=\0hidden\nKT_B=1\n", 20),
      "#include\n",
      "#\n#if\n#endif\n",
      "KT_A=" + std::string(5000, '$') + "\n",
      "KT_A=" + std::string(3000, '"') + "\n",
      "KT_A=${" + std::string(600, '{') + "\n",
      std::string(10000, 'x'),
      "KT_A='" + std::string(400, 'q') + "'\n",
      "=value\n_=underscore\n",
  };
  // A fixed seed gives the same twelve files in every run, so a failure can be repeated. The
  // arithmetic is unsigned, where overflow wraps by definition.
  unsigned seed = 12345;
  for (int f = 0; f < 12; ++f) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Mostly the characters that mean something to the parser.
      static const char kAlphabet[] = "#if endinclude=$${}\"' \t\nAZ_az09";
      // Takes bits 16 to 23, a value from 0 to 255, since the low bits of such a generator repeat
      // after short periods.
      unsigned r = (seed >> 16) & 0xff;
      // Values below 200 select from the alphabet; the "- 1" leaves out the literal's closing zero
      // byte, so the index runs over 31 characters. For example, 199 % 31 = 13 selects an 'e'.
      // Values from 200 to 255 are added as raw bytes outside ASCII.
      bytes += r < 200 ? kAlphabet[r % (sizeof kAlphabet - 1)] : static_cast<char>(r);
    }
    files.push_back(bytes);
  }
  int i = 0;
  for (const std::string& text : files) {
    std::string path = put("hostile" + std::to_string(i++) + ".dat", text);
    ChildResult r = load_in_child(path);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << path << " status " << r.status << "\n" << r.err;
    if (r.status == 1) {
      // Status 1 alone does not rule out a crash, because the error module traps signals such as
      // SIGSEGV and also ends with 1. That record would read "ERROR code 11"; the prefix 10350
      // accepts only codes in the range of this module.
      EXPECT_NE(r.err.find("*** ERROR code 10350"), std::string::npos) << path << "\n" << r.err;
    }
  }
}

}  // namespace
