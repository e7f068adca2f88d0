// The two companion programs as a user runs them: arguments, output and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Version.h"
#include "tools/SampleLog.h"
#include "tools/ToolTestSupport.h"
#include "util/Coding.h"

namespace vt {
namespace {

using tools_test::Capture;
using tools_test::ReadWholeFile;
using tools_test::RunTool;
using tools_test::SampleLogBytes;
using tools_test::TempFolder;
using tools_test::WriteWholeFile;

// Three runs share every option except the seed value and the output name; the first two use 42,
// the third a hexadecimal spelling.
TEST(VTLogGeneratorTest, WritesTheSameLogForTheSameSeed) {
  TempFolder folder;
  const std::vector<std::string> options = {"--seed", "42",  "--size-bytes",   "300000",
                                            "--mix",  "all", "--message-size", "small"};
  std::vector<std::string> first = options, second = options, other = options;
  first.push_back("a.vtl");
  second.push_back("b.vtl");
  // "0x2B" is 43, so c.vtl must differ from a.vtl; the run must also accept a hexadecimal seed,
  // since a non-zero exit fails the assertion.
  other[1] = "0x2B";
  other.push_back("c.vtl");
  ASSERT_EQ(RunTool(VT_GENERATOR_PATH, first, folder).exitCode, 0);
  ASSERT_EQ(RunTool(VT_GENERATOR_PATH, second, folder).exitCode, 0);
  ASSERT_EQ(RunTool(VT_GENERATOR_PATH, other, folder).exitCode, 0);

  const std::string bytes = ReadWholeFile(folder / "a.vtl");
  EXPECT_EQ(bytes, ReadWholeFile(folder / "b.vtl"));
  EXPECT_NE(bytes, ReadWholeFile(folder / "c.vtl"));
  // The file must equal what SampleLogBytes builds in process from the same seed, size, mix and
  // message size, so the program adds nothing of its own to the bytes.
  EXPECT_EQ(bytes, SampleLogBytes({.seed = 42,
                                   .targetBytes = 300000,
                                   .mix = RecordMix::kAll,
                                   .messageSize = MessageSize::kSmall}));
}

TEST(VTLogGeneratorTest, RefusesBadArguments) {
  TempFolder folder;
  // In order: no output name, an unknown mix, an unknown message size, a negative seed, both size
  // options at once, a size option followed only by the file name, and two output names.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--mix", "zip", "x.vtl"},
      {"--message-size", "enormous", "x.vtl"},
      {"--seed", "-1", "x.vtl"},
      {"--size-mib", "1", "--size-bytes", "5", "x.vtl"},
      {"--size-mib", "x.vtl"},
      {"a.vtl", "b.vtl"},
  };
  for (const auto& arguments : cases) {
    const tools_test::ToolRun run = RunTool(VT_GENERATOR_PATH, arguments, folder);
    // Each usage error exits with 2 and prints the usage text; on failure the output is streamed
    // to show what the program said.
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
  }
  // A valid command whose file cannot be created in a missing folder exits with 1, not 2, which
  // keeps failures to write apart from bad arguments.
  EXPECT_EQ(RunTool(VT_GENERATOR_PATH, {"no-such-folder/x.vtl"}, folder).exitCode, 1);
}

TEST(VTLogScannerTest, ListsRecordsAndChecksTheStream) {
  TempFolder folder;
  std::vector<SampleLogRecord> written;
  const std::string log = SampleLogBytes(
      {.seed = 8, .targetBytes = 64 * 1024, .messageSize = MessageSize::kTiny}, &written);
  WriteWholeFile(folder / "clean.vtl", log);
  // One byte appended after the last complete record makes the stream end in a fragment at offset
  // log.size().
  std::string damaged = log + "\x04";
  WriteWholeFile(folder / "damaged.vtl", damaged);

  const tools_test::ToolRun listing = RunTool(VT_SCANNER_PATH, {"clean.vtl"}, folder);
  EXPECT_EQ(listing.exitCode, 0);
  // rfind with position 0 tests for a prefix: the listing starts with the first record at offset
  // 0, right-aligned in a fixed-width column.
  EXPECT_EQ(listing.out.rfind("           0  ", 0), 0u) << listing.out.substr(0, 200);
  EXPECT_NE(listing.out.find("Records: " + std::to_string(written.size()) + " in " +
                             std::to_string(log.size()) + " bytes\n"),
            std::string::npos);
  EXPECT_NE(listing.out.find("Stream: clean\n"), std::string::npos);

  const tools_test::ToolRun clean = RunTool(VT_SCANNER_PATH, {"--check", "clean.vtl"}, folder);
  EXPECT_EQ(clean.exitCode, 0);
  // --check keeps the summary and drops the per-record lines, so the output starts with the count.
  EXPECT_EQ(clean.out.rfind("Records: ", 0), 0u) << "no record lines with --check";

  const tools_test::ToolRun check = RunTool(VT_SCANNER_PATH, {"--check", "damaged.vtl"}, folder);
  EXPECT_EQ(check.exitCode, 1);
  // The trailing byte is reported at the length of the clean log as one byte, too few for a format
  // ID, and the damaged stream exits with 1.
  EXPECT_EQ(check.out.rfind("Problem at offset " + std::to_string(log.size()) +
                                ": 1 bytes at the end, too few for a format ID\n",
                            0),
            0u)
      << check.out;
}

TEST(VTLogScannerTest, UsageAndOpenErrorsExitWith2) {
  TempFolder folder;
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                    {"--check"},
                                                    {"--bogus", "x.vtl"},
                                                    {"a.vtl", "b.vtl"},
                                                    {"missing.vtl"},
                                                    {"."}}) {
    // A missing file and a directory exit with 2 like usage mistakes, unlike the generator, whose
    // failure to create its output exits with 1.
    EXPECT_EQ(RunTool(VT_SCANNER_PATH, arguments, folder).exitCode, 2);
  }
}

// Asked for, the usage and the version are answers on standard output with exit code 0, also
// after other arguments.
TEST(ToolBinariesTest, HelpAndVersionAnswerWithExitCode0) {
  TempFolder folder;
  for (const auto& [program, name] :
       {std::pair<std::string, std::string>{VT_GENERATOR_PATH, "VTLogGenerator"},
        {VT_SCANNER_PATH, "VTLogScanner"}}) {
    SCOPED_TRACE(name);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"x.vtl", "--help"}}) {
      // Capture::kOutputOnly reads standard output alone, so help has to be written there; "x.vtl
      // --help" shows that help is still answered after an output name.
      const tools_test::ToolRun help = RunTool(program, arguments, folder, Capture::kOutputOnly);
      EXPECT_EQ(help.exitCode, 0);
      EXPECT_EQ(help.out.rfind(name + " " VT_VERSION " ", 0), 0u) << help.out;
      EXPECT_NE(help.out.find("\nUsage: " + name + " "), std::string::npos) << help.out;
    }
    const tools_test::ToolRun version =
        RunTool(program, {"--version"}, folder, Capture::kOutputOnly);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, name + " " VT_VERSION "\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "x.vtl"));
  }
  // The splitter has no options: "--help" is one argument of the two it needs.
  const tools_test::ToolRun splitter = RunTool(VT_SPLITTER_PATH, {"--help"}, folder);
  // A wrong argument count exits with 1 and names the problem on a line of its own.
  EXPECT_EQ(splitter.exitCode, 1);
  EXPECT_NE(splitter.out.find("\nInvalid Number of Parameters\n"), std::string::npos)
      << splitter.out;
}

}  // namespace
}  // namespace vt
