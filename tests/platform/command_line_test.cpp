/*
 * Checks the tool's command-line handling on fixed inputs: splitting one line of UTF-16 text into
 * arguments, turning a C-style argument vector into strings, and trimming and fetching system
 * error text. Each test walks a table of cases, so a new rule needs only another row. Only the
 * functions' results are checked, not how they reach them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/common/OsText.h"

namespace vt {
namespace {

// One row of the split table; `name` also becomes the suffix of the generated test name.
struct SplitCase {
  const char* name;
  std::u16string_view line;
  std::vector<std::u16string> expected;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsByTheToolsRule) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected);
}

using namespace std::string_view_literals;

// In the control-code row the literal is split after each hex escape so that `\x01` and `\x1f` do
// not swallow the following `a` or `b` as further hex digits. The NUL row uses the `sv` suffix so
// the view keeps its length past the embedded NUL; a plain literal would stop there and the case
// would test nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Plain", u"prog 20 Sample.vtl", {u"prog", u"20", u"Sample.vtl"}},
        SplitCase{"EmptyLine", u"", {}}, SplitCase{"OnlyBlanks", u" \t ", {}},
        SplitCase{"BlanksAroundAndBetween", u"  prog   a  ", {u"prog", u"a"}},
        SplitCase{"ControlCodesAreBlanks",
                  u"prog\x01"
                  u"a\x1f"
                  u"b\tc\r\nd",
                  {u"prog", u"a", u"b", u"c", u"d"}},
        SplitCase{"QuotedBlanksBelongToTheArgument",
                  u"prog \"C:\\My Logs\\a.vtl\"",
                  {u"prog", u"C:\\My Logs\\a.vtl"}},
        SplitCase{"QuotedProgramName",
                  u"\"C:\\My Tools\\prog.exe\" 1",
                  {u"C:\\My Tools\\prog.exe", u"1"}},
        SplitCase{
            "QuoteInsideAWordJoinsTheQuotedText", u"prog ab\"c d\"e f", {u"prog", u"abc de", u"f"}},
        SplitCase{"BlankBehindTheNumberIsKept", u"prog \"20 \" x", {u"prog", u"20 ", u"x"}},
        SplitCase{"BlanksInFrontAreKept", u"prog \"  20\" x", {u"prog", u"  20", u"x"}},
        SplitCase{"EmptyPairsBeforeAnArgumentAreSkipped", u"prog \"\" \"\"\"\" x", {u"prog", u"x"}},
        SplitCase{"EmptyPairDirectlyBeforeAWord", u"prog \"\"x", {u"prog", u"x"}},
        SplitCase{"EmptyPairInsideAWordIsDropped", u"prog a\"\"b", {u"prog", u"ab"}},
        SplitCase{"TrailingEmptyPairGivesNothing", u"prog a \"\"", {u"prog", u"a"}},
        SplitCase{"LoneQuoteAtTheEndEndsTheCount", u"prog a \"\"\"", {u"prog", u"a"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", u"prog \"a b", {u"prog", u"a b"}},
        SplitCase{"QuotedBlankIsAnArgument", u"prog \" \" x", {u"prog", u" ", u"x"}},
        SplitCase{"CharactersAboveAsciiBelongToWords",
                  u"prog \u00e9t\u00e9 \U0001F600\u3000",
                  {u"prog", u"\u00e9t\u00e9", u"\U0001F600\u3000"}},
        SplitCase{"NulEndsTheLine", u"prog a\0b"sv, {u"prog", u"a"}}),
    [](const ::testing::TestParamInfo<SplitCase>& testCase) {
      // GoogleTest needs these names to be unique and made of letters, digits and underscores, so
      // new rows need CamelCase names.
      return std::string(testCase.param.name);
    });

TEST(ProcessArgumentsTest, DropsTheProgramAndEndsAtTheFirstEmptyArgument) {
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"prog"}, {}},
      {{"prog", "20", "a b.vtl"}, {"20", "a b.vtl"}},
      {{"prog", "20", "", "x"}, {"20"}},
      {{"prog", "", "20"}, {}},
      // Names are bytes: invalid UTF-8 passes through untouched.
      {{"prog", "\xff\xfe.vtl"}, {"\xff\xfe.vtl"}},
  };
  // Rebuilds each row as a real `main`-style vector: mutable `char*` entries, a trailing null
  // pointer, and a count that leaves that null out.
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    EXPECT_EQ(ProcessArguments(static_cast<int>(c.argv.size()), argv.data()), c.expected)
        << "first argument after the program: " << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

TEST(OsErrorTextTest, TrimsTrailingBlanksLineBreaksAndFullStops) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  using namespace std::string_view_literals;
  // The NUL row needs `sv` for the same reason as in the split table, so the NUL is part of the
  // input. The all-blank row expects trimming to reach the empty string.
  const Case cases[] = {
      {"Access is denied.\r\n", "Access is denied"},
      {"No such file or directory", "No such file or directory"},
      {"Trailing dots... \t. \n", "Trailing dots"},
      {"Inner. Stops. Stay", "Inner. Stops. Stay"},
      {"Nul at the end\0"sv, "Nul at the end"},
      {" . \r\n", ""},
      {"", ""},
      {"\xc3\xa9t\xc3\xa9.", "\xc3\xa9t\xc3\xa9"},
  };
  // Streaming the input labels a failure with the row that caused it.
  for (const Case& c : cases) EXPECT_EQ(TrimOsErrorText(c.text), c.expected) << c.text;
}

TEST(OsErrorTextTest, GivesTheSystemsTextWithoutFullStop) {
  EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(OsErrorText(EISDIR), "Is a directory");
  // Whatever text the system gives for this code, it must be non-empty and must not end in a full
  // stop.
  const std::string unknown = OsErrorText(987654);
  EXPECT_FALSE(unknown.empty());
  EXPECT_NE(unknown.back(), '.');
}

}  // namespace
}  // namespace vt
