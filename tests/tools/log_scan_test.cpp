// The log scan: every record of a sound log listed where it lies, and every kind of damage
// reported at the offset where it starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/LogRecord.h"
#include "tools/LogScan.h"
#include "tools/SampleLog.h"
#include "tools/ToolTestSupport.h"
#include "util/Coding.h"

namespace vt {
namespace {

using tools_test::SampleLogBytes;

constexpr int64_t kKiB = 1024;

// The seed is fixed, so every call with the same arguments gives the same bytes. A test can scan a
// sound copy and then damage another copy at the offsets that scan found.
std::string GeneratedLog(RecordMix mix = RecordMix::kAll, MessageSize size = MessageSize::kSmall,
                         std::vector<SampleLogRecord>* written = nullptr) {
  return SampleLogBytes({.seed = 21, .targetBytes = 256 * kKiB, .mix = mix, .messageSize = size},
                        written);
}

LogContents Scan(const std::string& bytes) {
  MemoryStream stream(bytes);
  return ReadLogContents(stream);
}

// The index of a record of `formatId` near the middle of the log.
std::size_t MiddleRecordOf(const LogContents& contents, uint32_t formatId) {
  for (std::size_t i = contents.records.size() / 2; i < contents.records.size(); ++i) {
    if (contents.records[i].formatId == formatId) return i;
  }
  ADD_FAILURE() << "no record of that form in the second half";
  return 0;
}

TEST(LogScanTest, ListsEveryRecordBackToBack) {
  std::vector<SampleLogRecord> written;
  const std::string log = GeneratedLog(RecordMix::kAll, MessageSize::kSmall, &written);
  const LogContents contents = Scan(log);

  ASSERT_TRUE(contents.summary.Clean());
  ASSERT_EQ(contents.records.size(), written.size());
  // The records must tile the log with no gaps: the first starts at 0, each starts where the one
  // before ended, and the last ends at the log's size.
  int64_t next = 0;
  for (const ScannedRecord& record : contents.records) {
    EXPECT_EQ(record.offset, next);
    // A record's first four bytes are the format ID the scan reports for it.
    EXPECT_EQ(DecodeFixed32(log.data() + record.offset), record.formatId);
    next = record.offset + record.length;
  }
  EXPECT_EQ(next, static_cast<int64_t>(log.size()));

  const ScanSummary& summary = contents.summary;
  EXPECT_EQ(summary.records, static_cast<int64_t>(written.size()));
  // A clean scan reads every byte of the stream.
  EXPECT_EQ(summary.bytesScanned, summary.streamBytes);
  int64_t perForm = 0;
  // Each record is counted under exactly one format ID.
  for (const auto& [formatId, count] : summary.recordsPerFormatId) perForm += count;
  EXPECT_EQ(perForm, summary.records);
  int64_t dropped = 0;
  // Type 40 messages are still counted per type, though the splitter drops them. The bool adds as
  // 0 or 1.
  for (const SampleLogRecord& record : written) dropped += record.message.MsgType() == 40;
  EXPECT_EQ(summary.messagesPerType.count(40) ? summary.messagesPerType.at(40) : 0, dropped);
}

TEST(LogScanTest, EmptyLogIsClean) {
  const LogContents contents = Scan("");
  EXPECT_TRUE(contents.summary.Clean());
  EXPECT_TRUE(contents.records.empty());
}

// name labels the test and its printout; lengthField is written over the four bytes after the
// format ID; reported must occur in the problem's description.
struct DamagedLengthCase {
  const char* name;
  uint32_t lengthField;
  const char* reported;

  friend void PrintTo(const DamagedLengthCase& c, std::ostream* out) { *out << c.name; }
};

class DamagedPacketLengthTest : public ::testing::TestWithParam<DamagedLengthCase> {};

// A damaged length in the middle ends the scan there, as it ends a split run: every record
// before it is listed and the problem carries the record's offset.
TEST_P(DamagedPacketLengthTest, IsReportedAtItsRecord) {
  std::string log = GeneratedLog(RecordMix::kPacket);
  const LogContents sound = Scan(log);
  const std::size_t damaged = MiddleRecordOf(sound, kPacketFormatId);
  const int64_t offset = sound.records[damaged].offset;
  // Overwrites the length field that follows the packet record's format ID.
  EncodeFixed32(log.data() + offset + 4, GetParam().lengthField);

  const LogContents contents = Scan(log);
  // Only the records before the damaged one are listed, since the scan stops there.
  EXPECT_EQ(contents.records.size(), damaged);
  ASSERT_EQ(contents.summary.problems.size(), 1u);
  EXPECT_EQ(contents.summary.problems[0].offset, offset);
  EXPECT_NE(contents.summary.problems[0].description.find(GetParam().reported), std::string::npos)
      << contents.summary.problems[0].description;
  EXPECT_LT(contents.summary.bytesScanned, contents.summary.streamBytes);
  EXPECT_FALSE(contents.summary.Clean());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DamagedPacketLengthTest,
    ::testing::Values(DamagedLengthCase{"Negative", 0xFFFFFFFF, "length -1 refused"},
                      DamagedLengthCase{"Zero", 0, "length 0 refused"},
                      DamagedLengthCase{"PastTheEnd", 0x10000000, "runs past the end"},
                      DamagedLengthCase{"Unrepresentable", 0x7FFFFFFF, "EIntOverflow"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Values that are no format ID are skipped four bytes at a time, as the splitter skips them, and
// a run of them is one problem.
TEST(LogScanTest, UnsupportedValuesAreSkippedAndReportedOnce) {
  const std::string log = GeneratedLog();
  const LogContents sound = Scan(log);
  const int64_t offset = sound.records[sound.records.size() / 2].offset;
  std::string damaged = log;
  // Twelve bytes are three 4-byte values: two written and one left zero. Inserted at a record's
  // start, they shift the records by 12 bytes but cost none of them. One problem counts all three
  // at the insertion point and shows the first value in hex.
  std::string junk(12, '\0');
  EncodeFixed32(junk.data(), 0x7F000002);
  EncodeFixed32(junk.data() + 4, 0x12345678);
  damaged.insert(static_cast<std::size_t>(offset), junk);

  const LogContents contents = Scan(damaged);
  EXPECT_EQ(contents.records.size(), sound.records.size());
  ASSERT_EQ(contents.summary.problems.size(), 1u);
  EXPECT_EQ(contents.summary.problems[0].offset, offset);
  EXPECT_NE(contents.summary.problems[0].description.find("3 unsupported 4-byte values"),
            std::string::npos)
      << contents.summary.problems[0].description;
  EXPECT_NE(contents.summary.problems[0].description.find("$7F000002"), std::string::npos);
  // The scan resumes after the junk, so every byte is still read.
  EXPECT_EQ(contents.summary.bytesScanned, static_cast<int64_t>(damaged.size()));
}

TEST(LogScanTest, DamagedCompressedPayloadIsReportedWithTheDecompressionFailure) {
  std::string log = GeneratedLog(RecordMix::kCompressed);
  const LogContents sound = Scan(log);
  const std::size_t damaged = MiddleRecordOf(sound, kCompressedFormatId);
  const ScannedRecord& record = sound.records[damaged];
  // The last byte of the Adler-32 checksum.
  log[static_cast<std::size_t>(record.offset + record.length - 1)] ^= 0x55;

  const LogContents contents = Scan(log);
  // The damaged record and all records after it are missing from the list.
  EXPECT_EQ(contents.records.size(), damaged);
  ASSERT_EQ(contents.summary.problems.size(), 1u);
  EXPECT_EQ(contents.summary.problems[0].offset, record.offset);
  EXPECT_NE(contents.summary.problems[0].description.find("EZDecompressionError: data error"),
            std::string::npos)
      << contents.summary.problems[0].description;
}

// The reader takes a fixed-layout record whose text area the file cuts short; the scan
// lists it and still calls the stream unclean.
TEST(LogScanTest, FixedRecordCutShortIsListedAndReported) {
  const std::string log = GeneratedLog(RecordMix::kFixed);
  const LogContents sound = Scan(log);
  const ScannedRecord& last = sound.records.back();
  // Longer than 210 bytes, so cutting 3 bytes from the end lands past the 4-byte format ID and the
  // 201-byte header, in the text area.
  ASSERT_GT(last.length, 210);
  const std::string cut = log.substr(0, log.size() - 3);

  const LogContents contents = Scan(cut);
  EXPECT_EQ(contents.records.size(), sound.records.size());
  ASSERT_EQ(contents.summary.problems.size(), 1u);
  EXPECT_EQ(contents.summary.problems[0].offset, last.offset);
  EXPECT_NE(contents.summary.problems[0].description.find("cut short"), std::string::npos);
}

TEST(LogScanTest, RefusedRecordsAndShortTailsAreExplained) {
  const std::string log = GeneratedLog(RecordMix::kFixed);
  const LogContents sound = Scan(log);
  // The second record is damaged, so the first one stays sound.
  const int64_t offset = sound.records[1].offset;
  struct Case {
    const char* name;
    std::string bytes;
    int64_t problemOffset;
    const char* reported;
  };
  std::string badStamp = log;
  // The Date field at offset 8 after the format ID. 766500 is just above the upper Date bound of
  // 766499 that the generator test checks.
  EncodeFixed32(badStamp.data() + offset + 4 + 8, 766500);  // Date
  std::string negativeLength = log;
  // The L1 field at offset 16 after the format ID, set to -1.
  EncodeFixed32(negativeLength.data() + offset + 4 + 16, 0xFFFFFFFF);  // L1
  const Case cases[] = {
      {"time stamp", badStamp, offset, "implausible time stamp (Date 766500"},
      {"length", negativeLength, offset, "L1 -1"},
      {"header", log.substr(0, static_cast<std::size_t>(offset) + 100), offset,
       "header cut short by the end of the file (96 of 201 bytes)"},
      {"tail", log + "ab", static_cast<int64_t>(log.size()), "2 bytes at the end"},
  };
  for (const Case& c : cases) {
    const ScanSummary summary = Scan(c.bytes).summary;
    ASSERT_EQ(summary.problems.size(), 1u) << c.name;
    EXPECT_EQ(summary.problems[0].offset, c.problemOffset) << c.name;
    EXPECT_NE(summary.problems[0].description.find(c.reported), std::string::npos)
        << c.name << ": " << summary.problems[0].description;
  }
}

TEST(LogScanTest, RecordLineKeepsOneRecordOnOneLine) {
  ScannedRecord record;
  record.offset = 1234;
  record.formatId = kPacketFormatId;
  record.length = 99;
  record.message.SetMsgType(1);
  // Holds CR, LF, backslash, tab and a non-ASCII letter, which RecordLine must escape or encode
  // without breaking the line.
  record.message.SetMsgText(u"a\r\nb\\c\tw\u00fcrde");
  const std::string line = RecordLine(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The offset is right-aligned in 12 columns, followed by the format's name and the length.
  EXPECT_NE(line.find("        1234  packet               99  MsgType=1"), std::string::npos)
      << line;
  // The escapes are written as backslash sequences; ü comes out as its UTF-8 bytes C3 BC.
  EXPECT_NE(line.find("\"MsgText=a\\r\\nb\\\\c\\tw\xC3\xBCrde\""), std::string::npos) << line;
}

}  // namespace
}  // namespace vt
