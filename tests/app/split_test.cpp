// The split run and the command line, in process over files in memory.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/Splitter.h"
#include "app/VTFileSplitter.h"
#include "common/FakeEnv.h"
#include "common/RecordBytes.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"
#include "util/Errors.h"

namespace vt {
namespace {

using test::FakeEnv;
using test::Fixed32;
using test::PacketRecord;
using test::PacketRecordOfSize;

constexpr char kInput[] = "/logs/Sample.vtl";

// Builds `count` packet records of `size` bytes each, with the fill character cycling from 'a' to
// 'z' so that neighbouring records differ; record 27, for instance, gets 'b'.
std::string Records(int count, std::size_t size) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += PacketRecordOfSize(size, static_cast<char>('a' + i % 26));
  return bytes;
}

// The extension is dropped only when its dot comes after the last delimiter, so "/my.logs/Trace"
// stays whole. A name that is nothing but an extension leaves the directory with its delimiter.
// With "\\:" as delimiters, "C:.vtl" loses ".vtl" and keeps "C:".
TEST(PartNaming, BaseNameDropsTheLastExtensionOfTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* delimiters;
    const char* base;
  } cases[] = {
      {"/logs/Sample.vtl", "/", "/logs/Sample"},
      {"/logs/a.b.vtl", "/", "/logs/a.b"},
      {"/my.logs/Trace", "/", "/my.logs/Trace"},
      {"/logs/Trace.txt", "/", "/logs/Trace"},
      {"/logs/.vtl", "/", "/logs/"},
      {"C:\\Logs\\Sample.vtl", "\\:", "C:\\Logs\\Sample"},
      {"C:\\my.logs\\Trace", "\\:", "C:\\my.logs\\Trace"},
      {"C:Trace", "\\:", "C:Trace"},
      {"C:.vtl", "\\:", "C:"},
  };
  for (const Case& c : cases) EXPECT_EQ(PartBaseName(c.path, c.delimiters), c.base) << c.path;
}

// Numbers are padded with zeros to four digits, and a wider number is kept whole: 10000 gives
// "-10000".
TEST(PartNaming, PartNumbersHaveAtLeastFourDigits) {
  EXPECT_EQ(PartFileName("/l/S", 1), "/l/S-0001.vtl");
  EXPECT_EQ(PartFileName("/l/S", 12), "/l/S-0012.vtl");
  EXPECT_EQ(PartFileName("/l/S", 9999), "/l/S-9999.vtl");
  EXPECT_EQ(PartFileName("/l/S", 10000), "/l/S-10000.vtl");
}

// "Part N:" is padded with spaces to 13 characters before the path, and a longer prefix such as
// "Part 12345678:" gets no space. Format IDs are printed after '$' in uppercase hexadecimal
// without leading zeros, so 0 prints as "$0".
TEST(ConsoleLines, PartAndUnsupportedFormatLines) {
  EXPECT_EQ(PartLine(1, "/l/S-0001.vtl"), u"Part 1:      /l/S-0001.vtl");
  EXPECT_EQ(PartLine(12, "/l/S-0012.vtl"), u"Part 12:     /l/S-0012.vtl");
  EXPECT_EQ(PartLine(9999, "x"), u"Part 9999:   x");
  EXPECT_EQ(PartLine(12345678, "x"), u"Part 12345678:x");
  EXPECT_EQ(UnsupportedFormatLine(0x12345678), u"Unsupported Message Format ($12345678)");
  EXPECT_EQ(UnsupportedFormatLine(0), u"Unsupported Message Format ($0)");
  EXPECT_EQ(UnsupportedFormatLine(0x7F00000A), u"Unsupported Message Format ($7F00000A)");
}

class SplitRun : public ::testing::Test {
 protected:
  // Runs with the default thread count, on an input added under kInput, whose parts are then named
  // from "/logs/Sample".
  bool Split(std::string input, int64_t threshold) {
    env.AddFile(kInput, std::move(input));
    return SplitLogFile(env, kInput, threshold);
  }
  std::string Part(int n) { return env.Bytes(PartFileName("/logs/Sample", n)); }
  FakeEnv env;
};

TEST_F(SplitRun, PartsCloseAtTheFirstRecordThatReachesTheThreshold) {
  // 300-byte records, 1000-byte threshold: four records make a part (1200 bytes).
  const std::string input = Records(10, 300);
  // The running sizes are 300, 600, 900 and then 1200, which passes 1000 and closes the part. Ten
  // records leave two more records for part 3.
  ASSERT_TRUE(Split(input, 1000));
  EXPECT_EQ(env.console.lines, (std::vector<std::string>{"Part 1:      /logs/Sample-0001.vtl",
                                                         "Part 2:      /logs/Sample-0002.vtl",
                                                         "Part 3:      /logs/Sample-0003.vtl"}));
  EXPECT_EQ(Part(1), input.substr(0, 1200));
  EXPECT_EQ(Part(2), input.substr(1200, 1200));
  // Part 3 holds the last two records, 600 bytes, which stay below the threshold.
  EXPECT_EQ(Part(3), input.substr(2400));
}

// Two 500-byte records reach the threshold exactly, so part 1 closes and part 2 is opened and
// reported with nothing left to put in it.
TEST_F(SplitRun, ARecordEndingExactlyAtTheThresholdStartsAnEmptyPart) {
  ASSERT_TRUE(Split(Records(2, 500), 1000));
  EXPECT_EQ(env.console.lines.size(), 2u);
  EXPECT_EQ(Part(1).size(), 1000u);
  EXPECT_EQ(Part(2), "");
}

// Even an empty input creates and reports part 1.
TEST_F(SplitRun, AnEmptyInputGivesOneEmptyPart) {
  ASSERT_TRUE(Split("", 1000));
  EXPECT_EQ(env.console.lines, std::vector<std::string>{"Part 1:      /logs/Sample-0001.vtl"});
  EXPECT_EQ(Part(1), "");
}

TEST_F(SplitRun, UnsupportedFormatIdsAreReportedAndSkippedFourBytesAtATime) {
  const std::string record = PacketRecordOfSize(200);
  // Each unknown four bytes gets a line of its own and is skipped, and the record behind them
  // still lands in part 1, whose line follows theirs.
  ASSERT_TRUE(Split(Fixed32(0x12345678) + Fixed32(0x7F000002) + record, 1000));
  EXPECT_EQ(env.console.lines, (std::vector<std::string>{"Unsupported Message Format ($12345678)",
                                                         "Unsupported Message Format ($7F000002)",
                                                         "Part 1:      /logs/Sample-0001.vtl"}));
  EXPECT_EQ(Part(1), record);
}

// After one good record, each of these tails makes the run return false and print only the error
// line, with no part line, while part 1 keeps the good record. The three-byte tail is too short
// even for a format ID.
TEST_F(SplitRun, ARecordThatCannotBeReadEndsTheRunWithoutAPartLine) {
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"cut-short payload", PacketRecordOfSize(200).substr(0, 150)},
      {"zero length", Fixed32(0x7F000004) + Fixed32(0)},
      {"negative length", Fixed32(0x7F000004) + Fixed32(0xFFFFFFFF) + "abc"},
      {"tail of three bytes", std::string("\x04\x00\x00", 3)},
      {"length cut short", Fixed32(0x7F000004) + "\x05\x00"},
  };
  for (const Case& c : cases) {
    FakeEnv fresh;
    const std::string good = PacketRecordOfSize(200);
    fresh.AddFile(kInput, good + c.tail);
    EXPECT_FALSE(SplitLogFile(fresh, kInput, 1000)) << c.name;
    EXPECT_EQ(fresh.console.lines, std::vector<std::string>{"Error reading message from log file"})
        << c.name;
    EXPECT_EQ(fresh.Bytes("/logs/Sample-0001.vtl"), good) << c.name;
  }
}

// The budget lets part 1 be written whole (1200 bytes) and then 450 bytes into part 2. Only part
// 2's first record (300 bytes) is complete, so part 2 keeps just that record, the
// incomplete-message line is printed, and EAbort is raised.
TEST_F(SplitRun, AFailedWriteLeavesOnlyWholeRecordsAndAborts) {
  const std::string input = Records(6, 300);
  env.write_budget = 1200 + 450;  // part 1 whole, then part 2 fails inside its second record
  EXPECT_THROW(Split(input, 1000), EAbort);
  EXPECT_EQ(env.console.lines, (std::vector<std::string>{"Part 1:      /logs/Sample-0001.vtl",
                                                         "Incomplete message saved"}));
  EXPECT_EQ(Part(1), input.substr(0, 1200));
  EXPECT_EQ(Part(2), input.substr(1200, 300));
}

// Creating part 2 fails after part 1 was closed and reported whole at 1200 bytes, and the
// EFCreateError propagates out of the run.
TEST_F(SplitRun, APartThatCannotBeCreatedEndsTheRunAfterTheLineOfThePartBefore) {
  env.fail_create_of_part = 2;
  EXPECT_THROW(Split(Records(6, 300), 1000), EFCreateError);
  EXPECT_EQ(env.console.lines, std::vector<std::string>{"Part 1:      /logs/Sample-0001.vtl"});
  EXPECT_EQ(Part(1).size(), 1200u);
}

// An input that cannot be opened stops the run before any part file is created.
TEST_F(SplitRun, AnInputThatCannotBeOpenedLeavesNoPart) {
  EXPECT_THROW(SplitLogFile(env, "/logs/missing.vtl", 1000), EFOpenError);
  EXPECT_TRUE(env.created.empty());
}

// The hook grows the input the first time its size is asked for while it holds bytes. The run must
// read on to the new end, and the 1 MiB threshold keeps both records in part 1.
TEST_F(SplitRun, RecordsAppendedWhileTheRunGoesOnAreSplitToo) {
  const std::string late = PacketRecordOfSize(300, 'z');
  bool appended = false;
  env.on_input_size = [&](std::string& bytes) {
    if (!appended && bytes.size() > 0) {
      bytes += late;
      appended = true;
    }
  };
  const std::string early = PacketRecordOfSize(300, 'a');
  ASSERT_TRUE(Split(early, 1 << 20));
  EXPECT_EQ(Part(1), early + late);
}

// The console fails on its first line, which raises EInOutError, yet part 1 is already complete at
// 1200 bytes when its line fails.
TEST_F(SplitRun, AConsoleThatFailsEndsTheRunAsAFailure) {
  env.console.fail_after_lines = 0;
  EXPECT_THROW(Split(Records(6, 300), 1000), EInOutError);
  EXPECT_EQ(Part(1).size(), 1200u);
}

TEST_F(SplitRun, MessagesOfType40AreDropped) {
  const std::string kept = PacketRecordOfSize(200);
  // The type-40 message leaves no bytes behind, so part 1 holds only the record after it.
  ASSERT_TRUE(Split(PacketRecord("<BOM>MsgType=40|MsgText=gone<EOM>") + kept, 1000));
  EXPECT_EQ(Part(1), kept);
}

class CommandLine : public ::testing::Test {
 protected:
  // Returns the tool's exit code, with the console lines and files kept in `env`.
  int Run(std::vector<std::string> arguments) { return RunVTFileSplitter(env, arguments); }
  FakeEnv env;
};

TEST_F(CommandLine, NoArgumentsShowTheBannerAlone) {
  EXPECT_EQ(Run({}), 0);
  // The banner takes twelve lines, and its last one is empty.
  ASSERT_EQ(env.console.lines.size(), 12u);
  EXPECT_EQ(env.console.lines[0], "Vantrel File Splitter 5.4.5");
  EXPECT_EQ(env.console.lines[4], "  VTFileSplitter <part-size> filename.vtl");
  EXPECT_EQ(env.console.lines[11], "");
}

// Every case exits with 1, prints the twelve banner lines, then its message and a blank line, and
// creates no file. The part size is checked before the file, so "x" with a missing file reports
// the size.
TEST_F(CommandLine, ArgumentErrorsShowTheBannerAndTheirMessage) {
  env.AddFile(kInput, "");
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"20"}, "Invalid Number of Parameters"},
      {{"20", kInput, "x"}, "Invalid Number of Parameters"},
      {{"0", kInput}, "Invalid Part Size"},
      {{"-0", kInput}, "Invalid Part Size"},
      {{"$0", kInput}, "Invalid Part Size"},
      {{"20MB", kInput}, "Invalid Part Size"},
      {{"20.5", kInput}, "Invalid Part Size"},
      {{"20 ", kInput}, "Invalid Part Size"},
      {{"2147483648", kInput}, "Invalid Part Size"},
      {{"-20", kInput}, "Invalid Part Size"},
      {{"$FFFFFFFF", kInput}, "Invalid Part Size"},
      {{"x", "/logs/missing.vtl"}, "Invalid Part Size"},
      {{"20", "/logs/missing.vtl"}, "/logs/missing.vtl File Not Found"},
  };
  for (const Case& c : cases) {
    env.console.lines.clear();
    EXPECT_EQ(Run(c.arguments), 1) << c.message;
    ASSERT_EQ(env.console.lines.size(), 14u) << c.message;
    EXPECT_EQ(env.console.lines[12], c.message);
    EXPECT_EQ(env.console.lines[13], "");
  }
  EXPECT_TRUE(env.created.empty());
}

TEST_F(CommandLine, PartSizesInEveryIntegerFormAreMiB) {
  const std::string records = Records(3, 400 * 1024);  // 1.2 MiB in three records
  // Plus signs, leading zeros, leading spaces and the "$", "x" and "0x" hexadecimal prefixes all
  // mean 1 MiB. Two 400 KiB records come to 800 KiB, still below the threshold, and the third
  // passes 1 MiB, so part 1 holds all 1,228,800 bytes and an empty part 2 makes the second line.
  for (const char* size : {"1", "+1", "01", "$1", "x1", "0x1", "  1"}) {
    env.AddFile(kInput, records);
    env.console.lines.clear();
    EXPECT_EQ(Run({size, kInput}), 0) << size;
    EXPECT_EQ(env.console.lines.size(), 2u) << size;
    EXPECT_EQ(env.Bytes("/logs/Sample-0001.vtl").size(), 3u * 400 * 1024) << size;
  }
}

TEST_F(CommandLine, LargePartSizesKeepTheirTrueThreshold) {
  // 4096 MiB must not wrap around to a threshold of 0 (a part per record).
  env.AddFile(kInput, Records(3, 300));
  // 4096 MiB is 2^32 bytes. Kept at full width, that threshold is never reached by 900 bytes, so a
  // single part line is printed.
  EXPECT_EQ(Run({"4096", kInput}), 0);
  EXPECT_EQ(env.console.lines.size(), 1u);
}

TEST_F(CommandLine, ARecordThatCannotBeReadGivesExitCode1) {
  // A packet length of 0 cannot be read, so the run's false result becomes exit code 1.
  env.AddFile(kInput, Fixed32(0x7F000004) + Fixed32(0));
  EXPECT_EQ(Run({"20", kInput}), 1);
}

TEST(FailureReport, NamesClassModuleAddressAndMessage) {
  // The address is printed as eight uppercase hexadecimal digits, and a period is added unless the
  // message already ends in one. An empty message still leaves three CRLFs, and a report that
  // would run past 1024 characters is cut to 1024 and then ends in one CRLF.
  EXPECT_EQ(FormatFailureReport("EAbort", "VTFileSplitter", 0x1A2B, "Operation aborted"),
            "Exception EAbort in module VTFileSplitter at 00001A2B.\r\nOperation aborted.\r\n\r\n");
  EXPECT_EQ(FormatFailureReport("EZDecompressionError", "m", 0, "done."),
            "Exception EZDecompressionError in module m at 00000000.\r\ndone.\r\n\r\n");
  EXPECT_EQ(FormatFailureReport("E", "m", 0, ""),
            "Exception E in module m at 00000000.\r\n\r\n\r\n");
  const std::string longReport = FormatFailureReport("E", "m", 0, std::string(2000, 'x'));
  EXPECT_EQ(longReport.size(), 1026u);
  EXPECT_EQ(longReport.substr(1024), "\r\n");
}

// The entry point's way out for what is not one of the tool's failures: memory that the library
// could not have is the tool's own EOutOfMemory, reported as the tool's is; any other exception
// is reported under the class name "Exception" with its text; a stop is not reported at all.
TEST(RunToExit, AnyOtherExceptionIsReportedAndAStopIsNot) {
  // The out-of-memory report is expected at EOutOfMemory's own raise address, so std::bad_alloc
  // and std::length_error must be reported at that same address.
  const std::string outOfMemory = FormatFailureReport(
      "EOutOfMemory", "app_tests", ModuleOffset(EOutOfMemory().RaiseAddress()), "Out of memory");
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string err;
  } cases[] = {
      {"the tool's own EOutOfMemory", [] { throw EOutOfMemory(); }, outOfMemory},
      {"a std::bad_alloc", [] { throw std::bad_alloc(); }, outOfMemory},
      {"a std::length_error", [] { std::string().resize(std::string().max_size() + 1); },
       outOfMemory},
      {"a std::exception", [] { throw std::runtime_error("the disk is on fire"); },
       "Exception Exception in module app_tests at 00000000.\r\nthe disk is on fire.\r\n\r\n"},
      {"a stop", [] { throw RunStopped(); }, ""},
  };
  for (const Case& c : cases) {
    // Each case runs in a child process, whose exit code and output streams are compared.
    // OpenInput raises before any input is read, every case must exit with 1 and print nothing to
    // standard output, and a stop leaves the error stream empty.
    const testing::ChildResult child = testing::RunInChild([&] {
      struct RaisingEnv : FakeEnv {
        std::function<void()> raise;
        std::unique_ptr<File> OpenInput(const std::string&) override {
          raise();
          return nullptr;
        }
      } env;
      env.raise = c.raise;
      env.AddFile(kInput, "");
      return RunToExit(env, {"20", kInput});
    });
    EXPECT_EQ(child.exit_code, 1) << c.name;
    EXPECT_EQ(child.err, c.err) << c.name;
    EXPECT_EQ(child.out, "") << c.name;
  }
}

}  // namespace
}  // namespace vt
