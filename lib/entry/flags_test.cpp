/*
 * Tests FlagSet::Parse and the two text parsers through table cases. Each parse case builds a
 * fresh TestFlags, whose four options write into a Parsed record, and parses with a string stream
 * as the usage sink. It then compares the result, the positional rest and every field. The help
 * test checks that the usage text is printed in full while the parse still fails. The value tests
 * cover the accepted and refused spellings of Booleans and base-prefixed integers, including the
 * int64 limits.
 */
#include "lib/entry/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/matchers.h"

namespace entry {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;

// The initial values equal the defaults TestFlags passes to FlagSet, so a case's expected Parsed
// names only the fields it changes. Every other field must come out at its default, e.g. n stays 7
// unless an -n option is parsed.
struct Parsed {
  bool b = false;
  bool d = true;
  int64_t n = 7;
  std::string s = "def";
};

// One option of each kind, bound to `got`.
struct TestFlags {
  TestFlags() {
    set.Bool("b", &got.b, false, "a switch");
    set.Bool("d", &got.d, true, "on by default");
    set.Int64("n", &got.n, 7, "a number");
    set.String("s", &got.s, "def", "a text");
  }
  // Copying is deleted because the set holds pointers into this object's got. got is declared
  // before set, so it exists when the constructor binds the options.
  TestFlags(const TestFlags&) = delete;
  Parsed got;
  FlagSet set{"tool"};
};

TEST(FlagSetTest, ParseRules) {
  struct Case {
    std::vector<std::string> args;
    Parsed want;
    std::vector<std::string> rest;
    std::string error;  // empty: parses
  };
  // Each row gives the arguments, the expected fields, the expected positional arguments and the
  // error text. The cases show that a Boolean never consumes the next argument, that a string
  // option takes its next argument even when it starts with a dash, and that unknown names are
  // matched case-sensitively.
  const Case cases[] = {
      {{}, {}, {}, ""},
      {{"-b"}, {.b = true}, {}, ""},
      {{"--b"}, {.b = true}, {}, ""},
      {{"-b=true"}, {.b = true}, {}, ""},
      {{"--d=false"}, {.d = false}, {}, ""},
      {{"-d=0"}, {.d = false}, {}, ""},
      {{"-b", "-b=false"}, {}, {}, ""},
      // A Boolean never takes the next argument.
      {{"-d", "false"}, {}, {"false"}, ""},
      {{"-b=yes"}, {}, {}, "invalid Boolean value \"yes\" for option -b"},
      {{"-b="}, {}, {}, "invalid Boolean value \"\" for option -b"},
      {{"-s=x"}, {.s = "x"}, {}, ""},
      {{"-s", "x"}, {.s = "x"}, {}, ""},
      {{"--s", "x"}, {.s = "x"}, {}, ""},
      {{"--s=x=y"}, {.s = "x=y"}, {}, ""},
      {{"-s="}, {.s = ""}, {}, ""},
      {{"-s", ""}, {.s = ""}, {}, ""},
      {{"-s", "-b"}, {.s = "-b"}, {}, ""},  // the value is taken as it stands
      {{"-s", "a", "--s", "b"}, {.s = "b"}, {}, ""},
      {{"-s"}, {}, {}, "option needs a value: -s"},
      {{"-b", "--n"}, {}, {}, "option needs a value: -n"},
      {{"-n", "-1"}, {.n = -1}, {}, ""},
      {{"-n=0x10"}, {.n = 16}, {}, ""},
      {{"--n", "1_000"}, {.n = 1000}, {}, ""},
      {{"-n", "abc"}, {}, {}, "invalid integer value \"abc\" for option -n: invalid syntax"},
      {{"-n=9223372036854775808"},
       {},
       {},
       "invalid integer value \"9223372036854775808\" for option -n: value out of range"},
      {{"-x"}, {}, {}, "unknown option: -x"},
      {{"--x=1"}, {}, {}, "unknown option: -x"},
      {{"-B"}, {}, {}, "unknown option: -B"},
      {{"---b"}, {}, {}, "bad option syntax: ---b"},
      {{"-=b"}, {}, {}, "bad option syntax: -=b"},
      {{"--=b"}, {}, {}, "bad option syntax: --=b"},
      // The end of the options.
      {{"--", "-b"}, {}, {"-b"}, ""},
      {{"-b", "--", "--"}, {.b = true}, {"--"}, ""},
      {{"-", "-b"}, {}, {"-", "-b"}, ""},
      {{"", "-b"}, {}, {"", "-b"}, ""},
      {{"pos", "-b"}, {}, {"pos", "-b"}, ""},
      {{"-s", "v", "pos", "-n", "1"}, {.s = "v"}, {"pos", "-n", "1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TestFlags f;
    std::ostringstream usage;
    auto rest = f.set.Parse(c.args, usage);
    // Failing cases compare only the message; the fields and the usage sink are not checked for
    // them.
    if (!c.error.empty()) {
      EXPECT_THAT(rest, FailsWith(c.error));
      continue;
    }
    EXPECT_THAT(rest, HasValue(c.rest));
    EXPECT_EQ(f.got.b, c.want.b);
    EXPECT_EQ(f.got.d, c.want.d);
    EXPECT_EQ(f.got.n, c.want.n);
    EXPECT_EQ(f.got.s, c.want.s);
    // No case here asks for help, so nothing may be written to the usage stream.
    EXPECT_EQ(usage.str(), "");
  }
}

TEST(FlagSetTest, HelpPrintsUsageAndFails) {
  // Options are listed sorted by name. Non-Boolean options show a value word ("integer", "text")
  // after the name, and a string default is quoted.
  const char kUsage[] =
      "Usage of tool:\n"
      "  -b\n"
      "      a switch (default false)\n"
      "  -d\n"
      "      on by default (default true)\n"
      "  -n integer\n"
      "      a number (default 7)\n"
      "  -s text\n"
      "      a text (default \"def\")\n";
  // "-b" before the help option and "-n 1" after it show that help is honoured in the middle of
  // the list and ends the parse with kErrHelp. "--h" and "-help=1" count as help too.
  for (const char* arg : {"-h", "-help", "--help", "--h", "-help=1"}) {
    SCOPED_TRACE(arg);
    TestFlags f;
    std::ostringstream usage;
    std::vector<std::string> args = {"-b", arg, "-n", "1"};
    auto rest = f.set.Parse(args, usage);
    EXPECT_THAT(rest, FailsWith(kErrHelp));
    EXPECT_EQ(usage.str(), kUsage);
  }
}

TEST(FlagValueTest, ParseBoolText) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool v = false;
    EXPECT_TRUE(ParseBoolText(t, &v)) << t;
    EXPECT_TRUE(v) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool v = true;
    EXPECT_TRUE(ParseBoolText(f, &v)) << f;
    EXPECT_FALSE(v) << f;
  }
  // Spelling is exact: mixed case other than the listed forms is refused, and so are surrounding
  // spaces.
  for (const char* bad : {"", "yes", "no", "tRUE", "TrUe", "on", "2", " true", "true "}) {
    bool v = false;
    EXPECT_FALSE(ParseBoolText(bad, &v)) << bad;
  }
}

TEST(FlagValueTest, ParseInt64Text) {
  struct Case {
    std::string text;
    int64_t want;
    std::string error;
  };
  // The want value is read only for cases without an error. "017" is octal by its leading zero, so
  // "08" is a syntax error. An underscore may follow a base prefix ("0x_1f") but may not begin,
  // end or double. A too-long number is a range error rather than a syntax error, and the negative
  // limit is accepted although its magnitude exceeds INT64_MAX.
  const Case cases[] = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"+5", 5, ""},
      {"4242", 4242, ""},
      {"-1", -1, ""},
      {"017", 15, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"0x1F", 31, ""},
      {"-0X1f", -31, ""},
      {"0b101", 5, ""},
      {"1_000", 1000, ""},
      {"0x_1f", 31, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"0x7fffffffffffffff", INT64_MAX, ""},
      {"9223372036854775808", 0, kErrIntRange},
      {"-9223372036854775809", 0, kErrIntRange},
      {"99999999999999999999999", 0, kErrIntRange},
      {"", 0, kErrIntSyntax},
      {"-", 0, kErrIntSyntax},
      {"1__0", 0, kErrIntSyntax},
      {"_1", 0, kErrIntSyntax},
      {"1_", 0, kErrIntSyntax},
      {"08", 0, kErrIntSyntax},
      {"0x", 0, kErrIntSyntax},
      {"0b2", 0, kErrIntSyntax},
      {"1.0", 0, kErrIntSyntax},
      {" 1", 0, kErrIntSyntax},
      {"1e3", 0, kErrIntSyntax},
      {"--1", 0, kErrIntSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseInt64Text(c.text);
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      EXPECT_THAT(got, FailsWith(c.error));
    }
  }
}

}  // namespace
}  // namespace entry
