// The built splitter, run in a temporary folder: exact console bytes, exit codes and part files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/DeflatedRun.h"
#include "common/PartNames.h"
#include "common/RecordBytes.h"
#include "e2e/Runner.h"
#include "util/Sanitizers.h"

namespace vt::e2e {
namespace {

using test::Fixed32;
using test::PacketRecordOfSize;
using test::PartName;

// One mebibyte, 1048576 bytes. The size argument counts in these units: "20" gives parts of at
// least 20 * kMiB, as the three-part case checks.
constexpr int64_t kMiB = 1 << 20;

// Each test gets a fresh TempFolder, and every run uses it as its current folder, so relative
// input and part names resolve inside it.
class SplitterE2E : public ::testing::Test {
 protected:
  RunResult Split(std::vector<std::string> arguments, RunOptions options = {}) {
    // This overrides any folder the caller set, so a run can never leave parts outside the test's
    // folder.
    options.folder = folder.Path();
    return e2e::Run(arguments, options);
  }
  // The console line for part n. It uses the path the target would print for that part's full
  // path, so the same expectation fits the Linux and Windows builds.
  std::string PartLine(int n, const std::string& base = "Sample") {
    return test::PartLine(n, Shown(PartName(n, base)));
  }
  std::string Shown(const std::string& name) { return target.Shown(folder / name); }
  std::string Part(int n) { return ReadFile(folder / PartName(n)); }
  // Writes records of `recordSize` bytes until `total` bytes; returns the bytes.
  std::string WriteLog(const std::string& name, int64_t total, std::size_t recordSize) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    for (int i = 0; static_cast<int64_t>(bytes.size()) < total; ++i) {
      // The letter argument cycles a to z with the record's index, so neighbouring records differ
      // and a misplaced record shows in a byte comparison.
      bytes += PacketRecordOfSize(recordSize, static_cast<char>('a' + i % 26));
    }
    WriteFile(folder / name, bytes);
    return bytes;
  }
  const Target& target = CurrentTarget();
  TempFolder folder;
};

TEST_F(SplitterE2E, NoArgumentsPrintTheBannerAlone) {
  const RunResult result = Split({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Banner());
  EXPECT_EQ(result.err, "");
}

// Sample.vtl exists but is empty, and Folder.vtl is a folder. This separates "file not found" from
// the checks on the arguments themselves.
TEST_F(SplitterE2E, ArgumentErrorsPrintBannerMessageAndEmptyLine) {
  WriteFile(folder / "Sample.vtl", "");
  ::mkdir((folder / "Folder.vtl").c_str(), 0700);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"20"}, "Invalid Number of Parameters"},
      {{"20", "Sample.vtl", "x"}, "Invalid Number of Parameters"},
      {{"0", "Sample.vtl"}, "Invalid Part Size"},
      {{"20 ", "Sample.vtl"}, "Invalid Part Size"},
      {{"20MB", "Missing.vtl"}, "Invalid Part Size"},
      {{"20", "Missing.vtl"}, Shown("Missing.vtl") + " File Not Found"},
      {{"20", "Folder.vtl"}, Shown("Folder.vtl") + " File Not Found"},
      {{"20", "./sub/../Missing.vtl"}, Shown("Missing.vtl") + " File Not Found"},
  };
  for (const Case& c : cases) {
    const RunResult result = Split(c.arguments);
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_EQ(result.out, Banner() + Lines({c.message, ""})) << c.message;
    EXPECT_EQ(result.err, "") << c.message;
  }
  // None of the refused argument lists creates a part.
  EXPECT_FALSE(Exists(folder / "Sample-0001.vtl"));
}

// Even with no records, part 1 is created and listed.
TEST_F(SplitterE2E, AnEmptyInputGivesOneEmptyPart) {
  WriteFile(folder / "Sample.vtl", "");
  const RunResult result = Split({"20", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Lines({PartLine(1)}));
  EXPECT_TRUE(Exists(folder / "Sample-0001.vtl"));
  EXPECT_EQ(Part(1), "");
}

TEST_F(SplitterE2E, A45MiBLogSplitBy20GivesThreeParts) {
  const std::string input = WriteLog("Sample.vtl", 45 * kMiB, 1000);
  const RunResult result = Split({"20", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, Lines({PartLine(1), PartLine(2), PartLine(3)}));
  const std::string one = Part(1), two = Part(2), three = Part(3);
  // Each full part closes at the first record that brings it to the threshold. Its size is
  // therefore at least 20 MiB and below 20 MiB plus one 1000-byte record.
  for (const std::string* part : {&one, &two}) {
    EXPECT_GE(static_cast<int64_t>(part->size()), 20 * kMiB);
    EXPECT_LT(static_cast<int64_t>(part->size()), 20 * kMiB + 1000);
  }
  // Concatenated in order, the parts reproduce the input byte for byte, and the input itself is
  // left unchanged.
  EXPECT_EQ(one + two + three, input);
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

// A 1 MiB log of 1024-byte records: the 1024th record makes part 1 exactly 1048576 bytes, which
// closes it. Part 2 is then opened and listed but stays empty, because no records remain.
TEST_F(SplitterE2E, ARecordEndingAtTheThresholdCompletesItsPart) {
  const std::string input = WriteLog("Sample.vtl", kMiB, 1024);
  const RunResult result = Split({"1", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Lines({PartLine(1), PartLine(2)}));
  EXPECT_EQ(Part(1), input);
  EXPECT_EQ(Part(2), "");
}

TEST_F(SplitterE2E, PartsAreNamedFromTheInputsStemAndAlwaysEndInVtl) {
  for (const std::string name : {"a.b.vtl", "Trace", "Trace.txt"}) {
    WriteFile(folder / name, PacketRecordOfSize(200));
    // Only the last extension is taken off, so "a.b.vtl" gives base "a.b". A name without an
    // extension, or with another extension, still gets parts ending in .vtl.
    const std::string base = name == "a.b.vtl" ? "a.b" : "Trace";
    const RunResult result = Split({"1", name});
    EXPECT_EQ(result.out, Lines({PartLine(1, base)})) << name;
    EXPECT_EQ(ReadFile(folder / (base + "-0001.vtl")), PacketRecordOfSize(200)) << name;
  }
}

// kMiB + 1024 bytes overwrites part 1 (1 MiB) and part 2 (1024 bytes). Parts 3 and 4 from the
// earlier run keep "old" untouched.
TEST_F(SplitterE2E, PartsFromAnEarlierRunAreReplacedOnlyAsFarAsTheNewRunGoes) {
  for (int n = 1; n <= 4; ++n) WriteFile(folder / PartName(n), "old");
  WriteLog("Sample.vtl", kMiB + 1024, 1024);
  const RunResult result = Split({"1", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Part(1).size(), static_cast<std::size_t>(kMiB));
  EXPECT_EQ(Part(2).size(), 1024u);
  EXPECT_EQ(Part(3), "old");
  EXPECT_EQ(Part(4), "old");
}

TEST_F(SplitterE2E, UnsupportedFormatsAreReportedAndTheRunGoesOn) {
  const std::string record = PacketRecordOfSize(300);
  // The two 4-byte words before the record are each reported in hex after a dollar sign and left
  // out of the part. The exit code stays 0.
  WriteFile(folder / "Sample.vtl", std::string("\x78\x56\x34\x12", 4) + Fixed32(0) + record);
  const RunResult result = Split({"20", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Lines({"Unsupported Message Format ($12345678)",
                               "Unsupported Message Format ($0)", PartLine(1)}));
  EXPECT_EQ(Part(1), record);
}

TEST_F(SplitterE2E, ARecordCutShortEndsTheRunWithExitCode1) {
  const std::string good = PacketRecordOfSize(300);
  // The second record is cut to 100 of its 300 bytes. The run reports this on standard output
  // only, and part 1 keeps just the whole record before it.
  const std::string input = good + PacketRecordOfSize(300).substr(0, 100);
  WriteFile(folder / "Sample.vtl", input);
  const RunResult result = Split({"20", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, Lines({"Error reading message from log file"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Part(1), good);
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

// Cases that hold gigabytes: CTest runs them one at a time.
using LargeMemoryE2E = SplitterE2E;

// A compressed record of a few megabytes whose text inflates past the longest that a packet can
// carry ends the run as a packet too long to write does, with a range error, but before the text
// is held whole: the run holds about that longest packet, not the text and a packet made of it.
// The parts before stay whole, the current part keeps its records.
TEST_F(LargeMemoryE2E, ACompressedRecordInflatesNoFurtherThanAPacketCouldHoldIt) {
  // Peak resident memory is compared below, and sanitizer shadow memory would inflate it.
  if (kAddressSanitizer || kThreadSanitizer) {
    GTEST_SKIP() << "a sanitizer's shadow memory would be measured with the run's";
  }
  // The run of 'A' is 1 << 31 = 2147483648 bytes, past what a packet can hold, while the deflated
  // payload stays small.
  const std::string payload =
      test::DeflatedRun("<BOM>MsgType=1|MsgContent=7|MsgText=", 'A', uint64_t{1} << 31, "<EOM>");
  // The record is laid out as a type word, then the payload length as a 32-bit field, then the
  // payload.
  const std::string bomb =
      Fixed32(0x7F000005) + Fixed32(static_cast<uint32_t>(payload.size())) + payload;
  std::string before;
  // Five records of 300000 bytes with a 1 MiB threshold: after three records the part holds 900000
  // bytes, after four 1200000. So part 1 closes with four records and part 2 holds the fifth when
  // the oversized record comes.
  for (int i = 0; i < 5; ++i) before += PacketRecordOfSize(300 * 1000, static_cast<char>('a' + i));
  const std::string input = before + bomb + PacketRecordOfSize(300);
  WriteFile(folder / "Sample.vtl", input);

  const RunResult result = Split({"1", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 1);
  // Part 2 is never completed, so only part 1 is listed, and no part 3 is made.
  EXPECT_EQ(result.out, Lines({PartLine(1)}));
  ExpectReport(result, "ERangeError", "Range check error.");
  EXPECT_EQ(Part(1), before.substr(0, 4 * (300 * 1000)));
  EXPECT_EQ(Part(2), before.substr(4 * (300 * 1000)));
  EXPECT_FALSE(Exists(folder / "Sample-0003.vtl"));
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
  // The bound is 2 GiB + 256 MiB = 2415919104 bytes. The text alone is over 2 GiB, so holding it
  // together with a packet built from it would exceed this.
  EXPECT_LT(result.peak_resident_bytes, (int64_t{2} << 30) + 256 * kMiB);
}

// Cases of what only POSIX has, registered for the native build alone: each still skips when it
// is run by hand against the Windows build.
using PosixE2E = SplitterE2E;

TEST_F(PosixE2E, AFullDiskAbortsWithWholeRecordsOnly) {
  if (target.windows) GTEST_SKIP() << "a file-size limit would bind the runner too";
  const std::string input = WriteLog("Sample.vtl", 3 * kMiB, 1000);
  RunOptions options;
  // 500500 bytes fit 500 records of 1000 bytes. The 501st would reach 501000, so its write fails
  // part-way, and the check below shows the part ends at the last whole record.
  options.file_size_limit = 500 * 1000 + 500;  // the 501st record no longer fits the first part
  const RunResult result = Split({"1", "Sample.vtl"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, Lines({"Incomplete message saved"}));
  ExpectReport(result, "EAbort", "Operation aborted.");
  EXPECT_EQ(Part(1), input.substr(0, 500 * 1000));
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

TEST_F(PosixE2E, AFailingStandardOutputIsAnIOErrorAndExitCode1) {
  // Writes to /dev/full fail with ENOSPC, which is errno 28 on Linux. Both the banner-only run and
  // a real split must turn this into the I/O error report.
  if (target.windows) GTEST_SKIP() << "/dev/full is a Linux device";
  WriteLog("Sample.vtl", 10 * 1000, 1000);
  RunOptions options;
  options.stdout_to_dev_full = true;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"20", "Sample.vtl"}}) {
    const RunResult result = Split(arguments, options);
    EXPECT_EQ(result.exit_code, 1);
    ExpectReport(result, "EInOutError", "I/O error 28.");
  }
}

TEST_F(PosixE2E, AnInputThatCannotBeOpenedIsReportedAndLeavesNoPart) {
  if (target.windows) GTEST_SKIP() << "UNIX sockets are a POSIX fault";
  const std::string path = folder / "Sample.vtl";
  // A bound UNIX socket makes the path exist while opening it fails with ENXIO. The socket is
  // closed only after the run, so the path stays bound throughout.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // This guards the strcpy into the fixed-size sun_path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const RunResult result = Split({"20", "Sample.vtl"});
  close(fd);
  EXPECT_EQ(result.exit_code, 1);
  // Nothing is written to standard output, not even the banner, and the report shows the path as
  // given.
  EXPECT_EQ(result.out, "");
  ExpectReport(result, "EFOpenError",
               "Cannot open file \"" + path + "\". No such device or address.");
  EXPECT_FALSE(Exists(folder / "Sample-0001.vtl"));
}

TEST_F(SplitterE2E, APartThatCannotBeCreatedEndsTheRunAfterThePartsBefore) {
  // Part 1 fills with exactly 1024 records. Part 2 would hold the remaining 2048 bytes, but its
  // name is a folder, so its creation fails after part 1 is complete.
  WriteLog("Sample.vtl", kMiB + 2048, 1024);
  ::mkdir((folder / "Sample-0002.vtl").c_str(), 0700);
  const RunResult result = Split({"1", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, Lines({PartLine(1)}));
  ExpectReport(result, "EFCreateError",
               "Cannot create file \"" + Shown("Sample-0002.vtl") + "\". " +
                   target.ErrorText(SystemError::kIsAFolder) + ".");
  EXPECT_EQ(Part(1).size(), static_cast<std::size_t>(kMiB));
}

TEST_F(PosixE2E, APartThatWouldBeTheInputItselfIsNeverCreated) {
  if (target.windows) GTEST_SKIP() << "symbolic links need privileges on Windows";
  const std::string input = WriteLog("Sample.vtl", 4096, 1024);
  // Creating Sample-0001.vtl through this link would truncate the input itself, so the run must
  // refuse before opening it for writing.
  ASSERT_EQ(symlink("Sample.vtl", (folder / "Sample-0001.vtl").c_str()), 0);
  const RunResult result = Split({"1", "Sample.vtl"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectReport(result, "EFCreateError",
               "Cannot create file \"" + Shown("Sample-0001.vtl") + "\". It is the input file.");
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

// A part name that leads, through a link made beforehand, to a part that this run has already
// written: that part is never emptied, and the run ends there.
TEST_F(SplitterE2E, APartIsNeverAnEarlierPartOfTheSameRun) {
  struct Case {
    const char* name;
    // The link's target is either a name relative to the folder or a full path. The hard-link case
    // resolves it against the folder.
    int linkedPart;  // Sample-000N.vtl is made a link to Sample-0001.vtl
    bool hard;
    std::string target;
  } cases[] = {
      {"a symbolic link", 2, false, "Sample-0001.vtl"},
      {"a hard link", 2, true, "Sample-0001.vtl"},
      {"a symbolic link by full path, two parts on", 3, false, folder / "Sample-0001.vtl"},
  };
  const std::string input = WriteLog("Sample.vtl", 3 * kMiB, 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parts left from the previous case are removed first. std::remove's failure on an absent file
    // is ignored.
    for (int n = 1; n <= 4; ++n)
      std::remove((folder / ("Sample-000" + std::to_string(n) + ".vtl")).c_str());
    // Part 1 exists, empty, before the run, so the link can be made. The run then fills it, and it
    // must not be emptied again when the linked name comes up.
    WriteFile(folder / "Sample-0001.vtl", "");
    const std::string link = folder / ("Sample-000" + std::to_string(c.linkedPart) + ".vtl");
    ASSERT_EQ(c.hard ? ::link((folder / c.target).c_str(), link.c_str())
                     : ::symlink(c.target.c_str(), link.c_str()),
              0);
    const RunResult result = Split({"1", "Sample.vtl"});
    EXPECT_EQ(result.exit_code, 1);
    std::vector<std::string> lines;
    // Only the parts before the linked one are completed and listed. In the third case part 2 is
    // written normally.
    for (int n = 1; n < c.linkedPart; ++n) lines.push_back(PartLine(n));
    EXPECT_EQ(result.out, Lines(lines));
    ExpectReport(result, "EFCreateError",
                 "Cannot create file \"" + Shown(link.substr(folder.Path().size() + 1)) +
                     "\". It is an earlier part of this run.");
    EXPECT_EQ(Part(1), input.substr(0, kMiB)) << "the first part was emptied";
    EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
  }
}

// The same failure gives the same report with any number of threads converting records: class,
// message and address, beside the same lines, exit code and parts. Records follow the damage, so
// that the threads have records in flight when it comes.
TEST_F(SplitterE2E, AFailureIsReportedTheSameWithAnyNumberOfThreads) {
  struct Case {
    const char* name;
    std::string damage;
    std::string className;
    int64_t fileSizeLimit = -1;
  } cases[] = {
      {"a payload that zlib refuses", Fixed32(0x7F000005) + Fixed32(17) + "not a zlib stream",
       "EZDecompressionError"},
      {"a packet length too large to hold", Fixed32(0x7F000004) + Fixed32(0x7FFFFFFF),
       "EIntOverflow"},
      {"a type that is no number", test::PacketRecord("<BOM>MsgType=abc<EOM>"),
       "EVariantTypeCastError"},
      {"a negative process ID", test::PacketRecord("<BOM>ProcessID=-1<EOM>"), "ERangeError"},
      {"a time stamp in another letter case", test::PacketRecord("<BOM>timestamp=1.2<EOM>"),
       "EPropertyConvertError"},
      {"a disk that fills", "", "EAbort", 700 * 1000 + 7},
  };
  // Record sizes run from 120 to 3119 bytes (120 plus i * 37 mod 3000), so parts close at uneven
  // offsets. The total passes 2 MiB + 300000 bytes, so the damage comes after at least two
  // complete 1 MiB parts.
  std::string sound;
  for (int i = 0; sound.size() < 2 * kMiB + 300 * 1000; ++i) {
    sound += PacketRecordOfSize(120 + static_cast<std::size_t>(i * 37 % 3000),
                                static_cast<char>('a' + i % 26));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On Windows the limit would bind the runner as well, so the full-disk case is skipped there.
    if (c.fileSizeLimit >= 0 && target.windows) continue;  // the limit would bind the runner too
    const std::string input = sound + c.damage + sound;
    WriteFile(folder / "Sample.vtl", input);
    struct Run {
      RunResult result;
      std::vector<std::string> parts;
    };
    // Stale parts are removed before each run. Parts are then collected from 1 up to the first
    // missing number, so a gap ends the list.
    const auto split = [&](const char* threads) {
      for (int n = 1; n <= 8; ++n)
        std::remove((folder / ("Sample-000" + std::to_string(n) + ".vtl")).c_str());
      RunOptions options;
      options.file_size_limit = c.fileSizeLimit;
      options.environment = {{"VT_THREADS", threads}};
      Run run{Split({"1", "Sample.vtl"}, options), {}};
      for (int n = 1; Exists(folder / ("Sample-000" + std::to_string(n) + ".vtl")); ++n)
        run.parts.push_back(Part(n));
      return run;
    };
    const Run one = split("1");
    EXPECT_EQ(one.result.exit_code, 1);
    // rfind at position 0 checks that standard error starts with the class name, which fixes the
    // single-thread run as the reference.
    EXPECT_EQ(one.result.err.rfind("Exception " + c.className + " in module ", 0), 0u)
        << one.result.err;
    EXPECT_FALSE(one.parts.empty());
    for (const char* threads : {"2", "4"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      const Run many = split(threads);
      EXPECT_EQ(many.result.exit_code, one.result.exit_code);
      EXPECT_EQ(many.result.out, one.result.out);
      EXPECT_EQ(many.result.err, one.result.err);
      // EXPECT_TRUE on the comparison avoids printing megabytes of part bytes when the parts
      // differ.
      EXPECT_TRUE(many.parts == one.parts) << "the parts differ";
    }
    // The input must survive every run of the case unchanged, whatever the thread count.
    EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
  }
}

}  // namespace
}  // namespace vt::e2e
