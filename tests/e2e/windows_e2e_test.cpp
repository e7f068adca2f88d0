// The Windows build under Wine, in what only Windows has: its raw command line split by the tool's
// own rule, drive paths with backslashes, files held open without sharing, and the same part
// bytes as the Linux build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/RecordBytes.h"
#include "e2e/Runner.h"

namespace vt::e2e {
namespace {

using test::PacketRecordOfSize;

constexpr std::size_t kMiB = 1 << 20;

// The part line of part `n` (1 to 9) for a part shown as `shownPath`.
std::string PartLine(int n, const std::string& shownPath) {
  return "Part " + std::to_string(n) + ":      " + shownPath;
}

class WindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!target.windows) GTEST_SKIP() << "runs the Windows build only";
  }
  RunResult Split(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.folder = folder.Path();
    return e2e::Run(arguments, options);
  }
  // The splitter started with the command line "<splitter> " + `tail`, exactly as written.
  RunResult SplitCommandLine(const std::string& tail) {
    RunOptions options;
    options.folder = folder.Path();
    options.environment = {{"VT_COMMAND_LINE", "\"" + target.Shown(target.program) + "\" " + tail}};
    return RunCommand(target.Command(target.Helper("VTRunCommandLine.exe"), {}), options);
  }
  std::string Shown(const std::string& name) const { return target.Shown(folder / name); }
  // Holds `name` in the folder open without sharing (or as a run holds its part) until the
  // object goes.
  std::unique_ptr<Companion> Hold(const std::string& name, bool asPart = false) {
    std::vector<std::string> arguments{name, "120"};
    if (asPart) arguments.insert(arguments.begin(), "--as-part");
    auto holder = std::make_unique<Companion>(
        target.Command(target.Helper("VTHoldFile.exe"), arguments), folder.Path());
    const std::string said = holder->ReadLine();
    if (said != "held") {
      ADD_FAILURE() << "VTHoldFile did not hold " << name << ": " << said;
      return nullptr;
    }
    return holder;
  }

  const Target& target = CurrentTarget();
  TempFolder folder;
};

TEST_F(WindowsE2E, TheRawCommandLineIsSplitByTheToolsOwnRule) {
  const std::string notFound = Shown("Missing.vtl") + " File Not Found";
  const std::string inMyLogs = Shown("My Logs/Missing.vtl") + " File Not Found";
  struct Case {
    std::string tail;  // the command line after the program's name
    std::string message;
  } cases[] = {
      // Blanks inside quotes belong to the argument, relative or with a drive.
      {"20 \"My Logs\\Missing.vtl\"", inMyLogs},
      {"20 \"" + Shown("My Logs/Missing.vtl") + "\"", inMyLogs},
      {"20 \" \" Missing.vtl", "Invalid Number of Parameters"},
      // A quote inside a word joins the quoted text to it.
      {"20 My\" Logs\"\\Missing.vtl", inMyLogs},
      {"20 Mi\"ss\"ing.vtl", notFound},
      // Empty pairs of quotes before an argument are no arguments.
      {"\"\" \"\" 20 Missing.vtl", notFound},
      {"20 \"\"Missing.vtl", notFound},
      {"20 Missing.vtl \"\"", notFound},
      {"20 \"\"", "Invalid Number of Parameters"},
      // A lone quote at the end opens an empty argument, which ends the count.
      {"20 Missing.vtl \"", notFound},
      // Every control character separates, not only the blank.
      {"20\tMissing.vtl", notFound},
      // Blanks in front of the size are skipped by the integer syntax, one behind it is not.
      {"\"  20\" Missing.vtl", notFound},
      {"\"20 \" Missing.vtl", "Invalid Part Size"},
  };
  for (const Case& c : cases) {
    const RunResult result = SplitCommandLine(c.tail);
    EXPECT_EQ(result.exit_code, 1) << c.tail;
    EXPECT_EQ(result.out, Banner() + Lines({c.message, ""})) << c.tail;
    EXPECT_EQ(result.err, "") << c.tail;
  }
}

TEST_F(WindowsE2E, AQuotedNameWithBlanksIsSplitIntoItsFolder) {
  std::filesystem::create_directory(folder / "My Logs");
  const std::string record = PacketRecordOfSize(500);
  WriteFile(folder / "My Logs/Sample.vtl", record);
  const RunResult result = SplitCommandLine("20 \"My Logs\\Sample.vtl\"");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, Lines({PartLine(1, Shown("My Logs/Sample-0001.vtl"))}));
  EXPECT_EQ(ReadFile(folder / "My Logs/Sample-0001.vtl"), record);
}

TEST_F(WindowsE2E, NamesAreShownAsFullPathsWithBackslashesAndWildcardsFindNothing) {
  WriteFile(folder / "Sample.vtl", PacketRecordOfSize(500));
  std::filesystem::create_directory(folder / "sub");
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Sam*.vtl", "Sam*.vtl"},
      {"Sample.vt?", "Sample.vt?"},
      {"sub/../Missing.vtl", "Missing.vtl"},
      {"sub\\Missing.vtl", "sub/Missing.vtl"},
  };
  for (const Case& c : cases) {
    const RunResult result = Split({"20", c.name});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, Banner() + Lines({Shown(c.shown) + " File Not Found", ""})) << c.name;
  }
  EXPECT_FALSE(Exists(folder / "Sample-0001.vtl"));

  WriteFile(folder / "sub/Sample.vtl", PacketRecordOfSize(500));
  const RunResult result = Split({"20", "sub/Sample.vtl"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, Lines({PartLine(1, Shown("sub/Sample-0001.vtl"))}));
}

// Held without sharing, or as another run holds the part it writes: either way the part is
// neither emptied nor written, and the system's text says why.
TEST_F(WindowsE2E, APartHeldByAnotherProcessEndsTheRunAfterThePartsBefore) {
  std::string input;
  while (input.size() < kMiB + 2048) input += PacketRecordOfSize(1024);
  WriteFile(folder / "Sample.vtl", input);
  for (bool asPart : {false, true}) {
    SCOPED_TRACE(asPart ? "held as a run holds its part" : "held without sharing");
    WriteFile(folder / "Sample-0002.vtl", "held part");
    const auto holder = Hold("Sample-0002.vtl", asPart);
    ASSERT_NE(holder, nullptr);
    const RunResult result = Split({"1", "Sample.vtl"});
    EXPECT_EQ(holder->Finish(), 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, Lines({PartLine(1, Shown("Sample-0001.vtl"))}));
    ExpectReport(result, "EFCreateError",
                 "Cannot create file \"" + Shown("Sample-0002.vtl") + "\". " +
                     target.ErrorText(SystemError::kSharingViolation) + ".");
    EXPECT_EQ(ReadFile(folder / "Sample-0001.vtl"), input.substr(0, kMiB));
    EXPECT_EQ(ReadFile(folder / "Sample-0002.vtl"), "held part");
    EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
  }
}

TEST_F(WindowsE2E, AnInputHeldWithoutSharingIsReportedAndLeavesNoPart) {
  const std::string input = PacketRecordOfSize(500);
  WriteFile(folder / "Sample.vtl", input);
  const auto holder = Hold("Sample.vtl");
  ASSERT_NE(holder, nullptr);
  const RunResult result = Split({"20", "Sample.vtl"});
  EXPECT_EQ(holder->Finish(), 0);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  ExpectReport(result, "EFOpenError",
               "Cannot open file \"" + Shown("Sample.vtl") + "\". " +
                   target.ErrorText(SystemError::kSharingViolation) + ".");
  EXPECT_FALSE(Exists(folder / "Sample-0001.vtl"));
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

// The Windows build converts texts through the system's calls, the Linux build through its own
// code: a generated log of every record form must come out as the same part bytes from both.
TEST_F(WindowsE2E, PartsAreByteIdenticalToTheLinuxBuilds) {
  struct Case {
    const char* seed;
    const char* messageSize;
  } cases[] = {{"3", "mixed"}, {"4", "tiny"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("seed ") + c.seed + ", " + c.messageSize + " messages");
    TempFolder linuxFolder;
    TempFolder windowsFolder;
    const RunResult generated =
        RunCommand({VT_GENERATOR_PATH, "--seed", c.seed, "--size-mib", "3", "--mix", "all",
                    "--message-size", c.messageSize, linuxFolder / "Sample.vtl"},
                   {});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    const std::string input = ReadFile(linuxFolder / "Sample.vtl");
    WriteFile(windowsFolder / "Sample.vtl", input);

    RunOptions inLinux;
    inLinux.folder = linuxFolder.Path();
    const RunResult fromLinux = RunCommand({VT_NATIVE_SPLITTER_PATH, "1", "Sample.vtl"}, inLinux);
    RunOptions inWindows;
    inWindows.folder = windowsFolder.Path();
    const RunResult fromWindows = e2e::Run({"1", "Sample.vtl"}, inWindows);
    ASSERT_EQ(fromLinux.exit_code, 0) << fromLinux.out << fromLinux.err;
    EXPECT_EQ(fromWindows.exit_code, 0) << fromWindows.err;

    std::vector<std::string> linuxLines;
    std::vector<std::string> windowsLines;
    for (int n = 1; Exists(linuxFolder / ("Sample-000" + std::to_string(n) + ".vtl")); ++n) {
      const std::string name = "Sample-000" + std::to_string(n) + ".vtl";
      EXPECT_EQ(ReadFile(windowsFolder / name), ReadFile(linuxFolder / name)) << name;
      linuxLines.push_back(PartLine(n, linuxFolder / name));
      windowsLines.push_back(PartLine(n, target.Shown(windowsFolder / name)));
    }
    EXPECT_GE(linuxLines.size(), 3u);
    EXPECT_EQ(fromLinux.out, Lines(linuxLines));
    EXPECT_EQ(fromWindows.out, Lines(windowsLines));
    EXPECT_EQ(ReadFile(windowsFolder / "Sample.vtl"), input);
  }
}

}  // namespace
}  // namespace vt::e2e
