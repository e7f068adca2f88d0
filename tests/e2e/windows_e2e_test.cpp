// The Windows build under Wine, in what only Windows has: its raw command line split by the tool's
// own rule, drive paths with backslashes, files held open without sharing, the same part bytes as
// the Linux build, and Ctrl+C and Ctrl+Break sent as console events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/PartNames.h"
#include "common/RecordBytes.h"
#include "e2e/Runner.h"

namespace vt::e2e {
namespace {

using test::PacketRecordOfSize;
using test::PartLine;
using test::PartName;

constexpr std::size_t kMiB = 1 << 20;

// How many parts of Sample.vtl `folder` holds, counted up to the first missing one.
int PartCount(const TempFolder& folder) {
  int count = 0;
  while (Exists(folder / PartName(count + 1))) ++count;
  return count;
}

// The parts of Sample.vtl in `folder`, in order.
std::vector<std::string> PartsIn(const TempFolder& folder) {
  std::vector<std::string> parts;
  for (int n = 1; n <= PartCount(folder); ++n) parts.push_back(ReadFile(folder / PartName(n)));
  return parts;
}

// Whether `condition` comes true within 60 seconds.
bool WaitFor(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The same bytes; where they differ, how, rather than both.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
      actual.begin());
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " are expected, the first difference at " << at;
}

// Whole records only, by the splitter's own reader.
::testing::AssertionResult ScansClean(const std::string& path) {
  const RunResult scan = RunCommand({VT_SCANNER_PATH, "--check", path}, {});
  if (scan.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << ": " << scan.out << scan.err;
}

// A named pipe in the place of a log, fed from a thread of the test. Its write end stays open
// until Close, so that a run that has read what was written waits for more.
class FeedingPipe {
 public:
  FeedingPipe(const std::string& path, std::string bytes) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Opened for reading too, which never waits for the other end.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the pipe");
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      std::string_view rest = bytes;
      while (!rest.empty() && !closing_) {
        pollfd room{fd_, POLLOUT, 0};
        if (poll(&room, 1, 100) <= 0) continue;
        const ssize_t n = write(fd_, rest.data(), rest.size());
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
      }
      written_ = rest.empty();
    });
  }
  ~FeedingPipe() { Close(); }
  FeedingPipe(const FeedingPipe&) = delete;
  FeedingPipe& operator=(const FeedingPipe&) = delete;

  // Whether everything has been written and read from the pipe.
  bool Drained() {
    int unread = 0;
    return written_ && ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
  }

  // Ends the log: what was not written yet never is.
  void Close() {
    closing_ = true;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> closing_{false};
  std::atomic<bool> written_{false};
  std::thread writer_;
};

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

  // VTStopRun sending `event` once `when` is there (see VTStopRun.cpp) to the splitter started
  // with `arguments` on a console of its own, in the folder.
  std::unique_ptr<Started> StartToStop(const std::string& event, const std::string& when,
                                       const std::vector<std::string>& arguments) {
    std::vector<std::string> words{event, when, target.Shown(target.program)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.folder = folder.Path();
    return std::make_unique<Started>(target.Command(target.Helper("VTStopRun.exe"), words),
                                     options);
  }

  // Waits until the run has read all that `pipe` brought and its parts stay as they are: it then
  // waits for the pipe's writer.
  void WaitUntilItWaitsFor(FeedingPipe& pipe) {
    ASSERT_TRUE(WaitFor([&] { return pipe.Drained(); }));
    std::vector<std::string> parts = PartsIn(folder);
    ASSERT_TRUE(WaitFor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::vector<std::string> now = PartsIn(folder);
      const bool settled = now == parts;
      parts = std::move(now);
      return settled;
    }));
  }

  const Target& target = CurrentTarget();
  TempFolder folder;
};

// VTStopRun's exit code when the system refuses to send the event.
constexpr int kEventRefused = 3;
// What VTStopRun writes of a run that the system's own Ctrl+C handling would have ended: its exit
// code STATUS_CONTROL_C_EXIT, and nothing from the run.
const std::string kStoppedAsByCtrlC = "exit code C000013A\r\n";

// Ctrl+C and Ctrl+Break, each as a console sends it to a run: Ctrl+Break to the run's own process
// group, Ctrl+C to the console's (a new group starts with Ctrl+C ignored).
class StopEvent : public WindowsE2E, public ::testing::WithParamInterface<std::string> {
 protected:
  // Why the case cannot run here: Wine (8.0) sends Ctrl+C alone; its console server refuses
  // CTRL_BREAK_EVENT as not implemented, and GenerateConsoleCtrlEvent fails with error 6.
  std::string Refused(const RunResult& result) const {
    return "the system cannot send " + GetParam() + " here (" +
           result.err.substr(0, result.err.find('\r')) + ")" +
           (target.prefix.empty() ? "" : ": Wine's console server sends Ctrl+C alone");
  }
};

std::string EventName(const ::testing::TestParamInfo<std::string>& event) {
  return event.param == "ctrl-c" ? "CtrlC" : "CtrlBreak";
}

INSTANTIATE_TEST_SUITE_P(Windows, StopEvent, ::testing::Values("ctrl-c", "ctrl-break"), EventName);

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
    for (int n = 1; Exists(linuxFolder / PartName(n)); ++n) {
      const std::string name = PartName(n);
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

// The run meets the event in a log that takes it a second or more: at a record boundary it stops,
// with whole records in the part it writes, the parts before it those of a run that nothing
// disturbed, no line more, and the exit code of a process that Ctrl+C ends.
TEST_P(StopEvent, EndsTheRunAtARecordBoundary) {
  const RunResult generated =
      RunCommand({VT_GENERATOR_PATH, "--seed", "21", "--size-mib", "64", "--mix", "all",
                  "--message-size", "small", folder / "Sample.vtl"},
                 {});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const RunResult result = StartToStop(GetParam(), PartName(2), {"1", "Sample.vtl"})->Wait();
  if (result.exit_code == kEventRefused) GTEST_SKIP() << Refused(result);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, kStoppedAsByCtrlC);

  TempFolder undisturbed;
  std::filesystem::create_hard_link(folder / "Sample.vtl", undisturbed / "Sample.vtl");
  RunOptions inUndisturbed;
  inUndisturbed.folder = undisturbed.Path();
  ASSERT_EQ(RunCommand({VT_NATIVE_SPLITTER_PATH, "1", "Sample.vtl"}, inUndisturbed).exit_code, 0);
  const std::vector<std::string> parts = PartsIn(folder);
  ASSERT_GE(parts.size(), 2u);
  ASSERT_LT(static_cast<int>(parts.size()), PartCount(undisturbed)) << "the run went on to the end";
  const int complete = static_cast<int>(parts.size()) - 1;
  std::vector<std::string> lines;
  for (int n = 1; n <= complete; ++n) {
    EXPECT_TRUE(SameBytes(parts[n - 1], ReadFile(undisturbed / PartName(n)))) << "part " << n;
    lines.push_back(PartLine(n, Shown(PartName(n))));
  }
  EXPECT_EQ(result.out, Lines(lines)) << "no line after the stop";
  const std::string& stopped = parts.back();
  EXPECT_TRUE(
      SameBytes(stopped, ReadFile(undisturbed / PartName(complete + 1)).substr(0, stopped.size())));
  EXPECT_TRUE(ScansClean(folder / PartName(complete + 1)));
}

// A run that waits for a pipe's writer, every record that came written, ends at the event as it
// does at a stop signal elsewhere, with those records in its parts.
TEST_P(StopEvent, EndsAWaitForAStalledPipe) {
  std::string input;
  while (input.size() < 5 * kMiB / 2) input += PacketRecordOfSize(1024);
  FeedingPipe pipe(folder / "Sample.vtl", input);
  const auto run = StartToStop(GetParam(), "stop", {"1", "Sample.vtl"});
  WaitUntilItWaitsFor(pipe);
  WriteFile(folder / "stop", "");
  const RunResult result = run->Wait();
  pipe.Close();
  if (result.exit_code == kEventRefused) GTEST_SKIP() << Refused(result);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, kStoppedAsByCtrlC);
  EXPECT_EQ(result.out, Lines({PartLine(1, Shown(PartName(1))), PartLine(2, Shown(PartName(2)))}));
  const std::vector<std::string> parts = PartsIn(folder);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(SameBytes(parts[0], input.substr(0, kMiB)));
  EXPECT_TRUE(SameBytes(parts[1], input.substr(kMiB, kMiB)));
  // Records that came in a read still filling the reader's block when the pipe fell silent may
  // not be written yet.
  EXPECT_TRUE(SameBytes(parts[2], input.substr(2 * kMiB, parts[2].size())));
  EXPECT_EQ(parts[2].size() % 1024, 0u) << "the stopped part ends in a broken record";
}

// A run started in a process group of its own starts with Ctrl+C ignored, as a run started with a
// stop signal ignored elsewhere, and keeps it so: it goes on to the end of its log.
TEST_F(WindowsE2E, CtrlCIsIgnoredByARunStartedWithCtrlCIgnored) {
  std::string input;
  while (input.size() < 5 * kMiB / 2) input += PacketRecordOfSize(1024);
  FeedingPipe pipe(folder / "Sample.vtl", input);
  const auto run = StartToStop("ctrl-c-new-group", "stop", {"1", "Sample.vtl"});
  WaitUntilItWaitsFor(pipe);
  WriteFile(folder / "stop", "");
  // A run that took the event would end within a moment.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(run->Running()) << "the run took the event";
  pipe.Close();
  const RunResult result = run->Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "exit code 00000000\r\n");
  EXPECT_EQ(result.out, Lines({PartLine(1, Shown(PartName(1))), PartLine(2, Shown(PartName(2))),
                               PartLine(3, Shown(PartName(3)))}));
  const std::vector<std::string> parts = PartsIn(folder);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(SameBytes(parts[2], input.substr(2 * kMiB)));
}

}  // namespace
}  // namespace vt::e2e
