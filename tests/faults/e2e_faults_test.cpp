// Faults the operating system makes, on the built splitter: a disk that fills (a file-size limit)
// at many points of a run, standard output closed by its reader part way, a first part that
// cannot be created, and damaged records of every kind. Each run must end with the right lines,
// report and exit code, leave whole packet records only in its parts, and leave the input as it
// was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/PartNames.h"
#include "common/RecordBytes.h"
#include "e2e/Runner.h"
#include "faults/PartCheck.h"
#include "records/FixedRecordBuilder.h"
#include "records/LogFormat.h"
#include "util/Sanitizers.h"

namespace vt::faults {
namespace {

using e2e::CurrentTarget;
using e2e::Exists;
using e2e::ExpectReport;
using e2e::Lines;
using e2e::ReadFile;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempFolder;
using e2e::WriteFile;
using test::Fixed32;
using test::PacketRecord;
using test::PacketRecordOfSize;
using test::PartName;

constexpr std::size_t kMiB = 1 << 20;

class FaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CurrentTarget().windows) GTEST_SKIP() << "these faults are made by POSIX means";
  }
  // The splitter run in the test's folder on Sample.vtl, cut into parts of `partSize` MiB, its
  // files bound by `fileSizeLimit` and its standard output closed after `closeOutAfter` bytes
  // (when not -1).
  RunResult Split(const char* partSize, int64_t fileSizeLimit = -1,
                  int64_t closeOutAfter = -1) const {
    RunOptions options;
    options.folder = folder.Path();
    options.file_size_limit = fileSizeLimit;
    options.close_stdout_after = closeOutAfter;
    return e2e::Run({partSize, "Sample.vtl"}, options);
  }
  std::string Path(const std::string& name) const { return folder / name; }
  std::string PartLine(int n) const { return test::PartLine(n, Path(PartName(n))); }
  // The parts on disk, in order, each checked to hold whole packet records only.
  std::vector<std::string> Parts() const {
    std::vector<std::string> parts;
    for (int n = 1; Exists(Path(PartName(n))); ++n) {
      parts.push_back(ReadFile(Path(PartName(n))));
      EXPECT_TRUE(PacketRecordEnds(parts.back())) << PartName(n) << " holds a broken record";
    }
    return parts;
  }

  TempFolder folder;
};

// Records in the writer's own form, of uneven sizes, so that each passes into a part byte for
// byte and the parts can be foretold.
std::vector<std::string> UnevenRecords(std::size_t total) {
  static const std::size_t sizes[] = {200, 1500, 333, 4000, 777, 12345, 150};
  std::vector<std::string> records;
  std::size_t bytes = 0;
  for (int i = 0; bytes < total; ++i) {
    records.push_back(PacketRecordOfSize(sizes[i % 7], static_cast<char>('a' + i % 26)));
    bytes += records.back().size();
  }
  return records;
}

// The parts that a 1 MiB split of `records` makes.
std::vector<std::string> ExpectedParts(const std::vector<std::string>& records) {
  std::vector<std::string> parts(1);
  for (const std::string& record : records) {
    parts.back() += record;
    if (parts.back().size() >= kMiB) parts.emplace_back();
  }
  return parts;
}

TEST_F(FaultsE2E, AFullDiskAtAnyPointKeepsWholeRecordsAndAborts) {
  const std::vector<std::string> records = UnevenRecords(2 * kMiB + 300000);
  std::string input;
  for (const std::string& record : records) input += record;
  WriteFile(Path("Sample.vtl"), input);
  const std::vector<std::string> parts = ExpectedParts(records);
  ASSERT_EQ(parts.size(), 3u);
  const std::size_t r0 = records[0].size(), r1 = records[1].size();

  // A part's first byte, inside a format ID, inside a length, inside a payload, at and around
  // record boundaries, just short of and at each part's size (the later parts fail then).
  const std::size_t limits[] = {0,
                                1,
                                3,
                                4,
                                6,
                                8,
                                9,
                                r0 - 1,
                                r0,
                                r0 + 1,
                                r0 + 5,
                                r0 + 8,
                                r0 + r1 - 1,
                                r0 + r1,
                                500000,
                                kMiB - 1,
                                parts[0].size() - 1,
                                parts[0].size(),
                                parts[1].size() - 1,
                                parts[1].size(),
                                parts[1].size() + 1,
                                std::max(parts[0].size(), parts[1].size())};
  for (std::size_t limit : limits) {
    SCOPED_TRACE("file-size limit " + std::to_string(limit));
    for (int n = 1; n <= 3; ++n) unlink(Path(PartName(n)).c_str());
    const RunResult run = Split("1", static_cast<int64_t>(limit));

    std::vector<std::string> lines;
    std::size_t failing = 0;
    while (failing < parts.size() && parts[failing].size() <= limit) {
      lines.push_back(PartLine(static_cast<int>(++failing)));
    }
    const std::vector<std::string> got = Parts();
    if (failing == parts.size()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out, Lines(lines));
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(got, parts);
    } else {
      lines.push_back("Incomplete message saved");
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, Lines(lines));
      ExpectReport(run, "EAbort", "Operation aborted.");
      ASSERT_EQ(got.size(), failing + 1);
      for (std::size_t i = 0; i < failing; ++i) EXPECT_EQ(got[i], parts[i]);
      EXPECT_EQ(got[failing], WholeRecordsWithin(parts[failing], limit));
    }
    EXPECT_EQ(ReadFile(Path("Sample.vtl")), input);
  }
}

TEST_F(FaultsE2E, StandardOutputClosedByItsReaderIsAnIOError32) {
  // Records between runs of unsupported format IDs: far more lines than a pipe holds, so the
  // tool is still writing when its reader goes.
  std::string input;
  std::vector<std::string> lines;
  std::vector<std::string> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(PacketRecordOfSize(300, static_cast<char>('a' + i % 26)));
    input += records.back();
    for (int k = 0; k < 500; ++k) {
      input += Fixed32(0xDEADBEEF);
      lines.push_back("Unsupported Message Format ($DEADBEEF)");
    }
  }
  WriteFile(Path("Sample.vtl"), input);
  const RunResult run = Split("20", -1, 1000);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, Lines(lines).substr(0, 1000));
  ExpectReport(run, "EInOutError", "I/O error 32.");
  // The part keeps the records read before the failure, whole.
  const std::vector<std::string> parts = Parts();
  ASSERT_EQ(parts.size(), 1u);
  std::string written;
  for (const std::string& record : records) {
    if (parts[0].compare(written.size(), record.size(), record) != 0) break;
    written += record;
  }
  EXPECT_EQ(parts[0], written);
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(ReadFile(Path("Sample.vtl")), input);
}

TEST_F(FaultsE2E, AFirstPartThatCannotBeCreatedLeavesNothingBehind) {
  const std::string input = PacketRecordOfSize(300);
  WriteFile(Path("Sample.vtl"), input);
  ASSERT_EQ(mkdir(Path(PartName(1)).c_str(), 0700), 0);
  const RunResult run = Split("20");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  ExpectReport(run, "EFCreateError",
               "Cannot create file \"" + Path(PartName(1)) + "\". Is a directory.");
  EXPECT_FALSE(Exists(Path(PartName(2))));
  EXPECT_EQ(ReadFile(Path("Sample.vtl")), input);
}

std::string Zlib(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           text.size());
  out.resize(size);
  return out;
}

std::string CompressedRecord(const std::string& payload) {
  return Fixed32(0x7F000005) + Fixed32(static_cast<uint32_t>(payload.size())) + payload;
}

// A damaged record after a complete part and a few records of the next: the run stops at it, with
// a line or a failure report and exit code 1, and the parts keep what came before it.
TEST_F(FaultsE2E, ADamagedRecordEndsTheRunAndKeepsEverythingBeforeIt) {
  const std::string packet = test::WrittenPacketOf("damaged");
  const std::string zlib = Zlib(packet);
  test::FixedRecordBuilder badDate;
  badDate.date = 730000;
  test::FixedRecordBuilder negativeLength;
  negativeLength.textLength = 0xFFFFFFFF;
  const std::string readError = "Error reading message from log file";
  struct Case {
    const char* name;
    std::string record;
    bool atEnd;             // the damage reaches the end of the input
    std::string line;       // the line that ends the output, if any
    std::string className;  // the failure reported, if any
    std::string message;
  } cases[] = {
      {"zero length", Fixed32(0x7F000004) + Fixed32(0), false, readError, "", ""},
      {"negative length", Fixed32(0x7F000004) + Fixed32(0xFFFFFFFE), false, readError, "", ""},
      {"length beyond the end", Fixed32(0x7F000004) + Fixed32(5000) + packet, true, readError, "",
       ""},
      {"length of 2 GiB", Fixed32(0x7F000004) + Fixed32(0x7FFFFFFF), false, "", "EIntOverflow",
       "Integer overflow."},
      {"cut inside the length", Fixed32(0x7F000004) + "\x05", true, readError, "", ""},
      {"two bytes of a format ID", std::string("\x04\x00", 2), true, readError, "", ""},
      {"cut inside a payload", PacketRecord(packet).substr(0, 40), true, readError, "", ""},
      {"zlib checksum damaged", CompressedRecord(zlib.substr(0, zlib.size() - 1) + "\x01"), false,
       "", "EZDecompressionError", "data error."},
      {"raw deflate without zlib header", CompressedRecord(zlib.substr(2)), false, "",
       "EZDecompressionError", "data error."},
      {"zlib stream cut short", CompressedRecord(zlib.substr(0, zlib.size() / 2)), false, "",
       "EZDecompressionError", "buffer error."},
      {"compressed length of 2 GiB", Fixed32(0x7F000005) + Fixed32(0x7FFFFFF8), false, "",
       "ERangeError", "Range check error."},
      {"compressed payload cut short", CompressedRecord(zlib).substr(0, 20), true, readError, "",
       ""},
      {"MsgType=abc", PacketRecord("<BOM>MsgType=abc<EOM>"), false, "", "EVariantTypeCastError",
       "Could not convert variant of type (UnicodeString) into type (Int64)."},
      {"ProcessID=-1", PacketRecord("<BOM>ProcessID=-1<EOM>"), false, "", "ERangeError",
       "Range check error."},
      {"timestamp=1.2", PacketRecord("<BOM>timestamp=1.2<EOM>"), false, "", "EPropertyConvertError",
       "Invalid property type: TTimeStamp."},
      {"fixed-layout date out of range", badDate.Record(), false, readError, "", ""},
      {"fixed-layout negative length", negativeLength.Record(), false, readError, "", ""},
      {"fixed-layout header cut short", test::FixedRecordBuilder().Record().substr(0, 150), true,
       readError, "", ""},
  };

  const std::vector<std::string> records = UnevenRecords(kMiB + 20000);
  std::string before;
  for (const std::string& record : records) before += record;
  const std::vector<std::string> parts = ExpectedParts(records);
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_FALSE(parts[1].empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 1; n <= 3; ++n) unlink(Path(PartName(n)).c_str());
    const std::string input = before + c.record + (c.atEnd ? "" : PacketRecordOfSize(300));
    WriteFile(Path("Sample.vtl"), input);
    const RunResult run = Split("1");
    EXPECT_EQ(run.exit_code, 1);
    std::vector<std::string> lines{PartLine(1)};
    if (!c.line.empty()) lines.push_back(c.line);
    EXPECT_EQ(run.out, Lines(lines));
    if (c.className.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      ExpectReport(run, c.className, c.message);
    }
    EXPECT_EQ(Parts(), parts);
    EXPECT_EQ(ReadFile(Path("Sample.vtl")), input);
  }
}

// The zlib checksum of a file's bytes, read a piece at a time: parts of hundreds of MiB are
// compared without holding them.
uint32_t FileChecksum(const std::string& path) {
  uLong sum = crc32(0, nullptr, 0);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::vector<unsigned char> piece(1 << 20);
  for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), file)) > 0;) {
    sum = crc32(sum, piece.data(), static_cast<uInt>(n));
  }
  std::fclose(file);
  return static_cast<uint32_t>(sum);
}

// Memory limits (`ulimit -v`) within which one thread splits a log: more threads split it within
// them too, into the same parts with the same lines. Compressed records that inflate a
// thousandfold would hold a batch's worth of texts, and threads the system's default stacks,
// beyond what one thread needs; with too little room for threads, one converts.
TEST_F(FaultsE2E, AMemoryLimitThatOneThreadSplitsWithinMoreThreadsSplitWithin) {
  if (kAddressSanitizer || kThreadSanitizer) {
    GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
  }
  std::string inflating;
  const std::string record = [] {
    const std::string payload =
        Zlib("<BOM>MsgType=0|MsgContent=7|MsgText=" + std::string(1 << 20, 'A') +
             "|TimeStamp=738708.5<EOM>");
    return Fixed32(kCompressedFormatId) + Fixed32(static_cast<uint32_t>(payload.size())) + payload;
  }();
  for (int i = 0; i < 200; ++i) inflating += record;
  const RunResult generated = e2e::RunCommand({VT_GENERATOR_PATH, "--seed", "10", "--size-mib", "8",
                                               "--message-size", "mixed", Path("mixed.vtl")},
                                              {});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const std::string mixed = ReadFile(Path("mixed.vtl"));
  constexpr int64_t kMB = 1000 * 1000;
  struct Case {
    const char* name;
    const std::string& log;
    const char* partSize;
    int64_t limit;
    const char* threads;
  } cases[] = {
      {"records inflating a thousandfold, 4 threads", inflating, "64", 256 * kMB, "4"},
      {"records of every size, 64 threads", mixed, "1", 300 * kMB, "64"},
      {"records of every size, 64 threads, room for one", mixed, "1", 40 * kMB, "64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("Sample.vtl"), c.log);
    RunOptions options;
    options.folder = folder.Path();
    options.address_space_limit = c.limit;
    std::vector<std::pair<int64_t, uint32_t>> oneThread;  // each part's size and checksum
    std::string oneThreadLines;
    for (const char* threads : {"1", c.threads}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      for (int n = 1; Exists(Path(PartName(n))); ++n) unlink(Path(PartName(n)).c_str());
      options.environment = {{"VT_THREADS", threads}};
      const RunResult run = e2e::Run({c.partSize, "Sample.vtl"}, options);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      std::vector<std::pair<int64_t, uint32_t>> parts;
      for (int n = 1; Exists(Path(PartName(n))); ++n) {
        struct stat info {};
        stat(Path(PartName(n)).c_str(), &info);
        parts.emplace_back(info.st_size, FileChecksum(Path(PartName(n))));
      }
      if (oneThread.empty()) {
        oneThread = parts;
        oneThreadLines = run.out;
        ASSERT_GE(parts.size(), 2u);
      } else {
        EXPECT_EQ(run.out, oneThreadLines);
        EXPECT_TRUE(parts == oneThread) << "the parts differ from those of one thread";
      }
    }
  }
}

}  // namespace
}  // namespace vt::faults
