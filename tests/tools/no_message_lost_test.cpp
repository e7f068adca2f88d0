// The built splitter on generated logs: no message is lost, changed or reordered, type 40 alone is
// dropped, and every part is a clean stream of packet records cut at the threshold.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/PartNames.h"
#include "platform/Env.h"
#include "records/LogRecord.h"
#include "tools/LogScan.h"
#include "tools/SampleLog.h"
#include "tools/ToolTestSupport.h"

namespace vt {
namespace {

using test::PartName;
using tools_test::MessagesOf;
using tools_test::Normalized;
using tools_test::ReadWholeFile;
using tools_test::RunTool;
using tools_test::SameMessages;
using tools_test::TempFolder;

constexpr int64_t kMiB = 1 << 20;

// partMiB is the splitter's first argument, the part threshold in MiB; logBytes is the size the
// generator aims at.
struct SplitCase {
  const char* name;
  RecordMix mix;
  MessageSize size;
  int64_t logBytes;
  int partMiB;

  friend void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }
};

class NoMessageLostTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NoMessageLostTest, PartsHoldEveryMessageButType40InOrder) {
  const SplitCase& c = GetParam();
  TempFolder folder;
  const std::string input = folder / "Sample.vtl";
  {
    // Written through the product's environment to a real file, which the built splitter then
    // reads.
    std::unique_ptr<File> file = DefaultEnv().CreatePart(input, nullptr, {});
    WriteSampleLog({.seed = 77, .targetBytes = c.logBytes, .mix = c.mix, .messageSize = c.size},
                   *file);
    ASSERT_EQ(file->Close(), 0);
  }
  // The bytes before the run, compared after it to show that the splitter left its input as it
  // was.
  const std::string inputBytes = ReadWholeFile(input);
  const LogContents source = ReadLogContents(input);
  ASSERT_TRUE(source.summary.Clean());

  const tools_test::ToolRun run =
      RunTool(VT_SPLITTER_PATH, {std::to_string(c.partMiB), "Sample.vtl"}, folder);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(ReadWholeFile(input), inputBytes) << "the input was changed";

  const int64_t threshold = c.partMiB * kMiB;
  std::vector<TVantrelMessage> fromParts;
  int parts = 0;
  // Parts are numbered from 1 and read until the first name that does not exist.
  while (std::filesystem::exists(folder / PartName(parts + 1))) {
    ++parts;
    SCOPED_TRACE(PartName(parts));
    const LogContents part = ReadLogContents(folder / PartName(parts));
    ASSERT_TRUE(part.summary.Clean()) << ProblemLine(part.summary.problems.front());
    for (const ScannedRecord& record : part.records) {
      ASSERT_EQ(record.formatId, kPacketFormatId) << "at offset " << record.offset;
      fromParts.push_back(record.message);
    }
    const int64_t size = part.summary.streamBytes;
    // Each part except the last reached the threshold with its last record and was below it before
    // that record. Example with partMiB 1: a part of 1,048,600 bytes whose last record is 500
    // bytes long passes. The last part ends below the threshold.
    if (std::filesystem::exists(folder / PartName(parts + 1))) {
      // Complete at the first record that brings it to the threshold.
      ASSERT_FALSE(part.records.empty());
      EXPECT_GE(size, threshold);
      EXPECT_LT(size - part.records.back().length, threshold);
    } else {
      EXPECT_LT(size, threshold);
    }
  }
  // Logs of 3 to 6 MiB with parts of 1 or 2 MiB must split.
  EXPECT_GE(parts, 2) << "the log should need more than one part";
  // One part line per part.
  std::size_t partLines = 0;
  // Each occurrence of "Part " in the output counts as one part line.
  for (std::size_t at = run.out.find("Part "); at != std::string::npos;
       at = run.out.find("Part ", at + 1)) {
    ++partLines;
  }
  EXPECT_EQ(partLines, static_cast<std::size_t>(parts)) << run.out;

  std::vector<TVantrelMessage> expected;
  for (const ScannedRecord& record : source.records) {
    // The expectation is the source messages without type 40, in their order.
    if (record.message.MsgType() != kDroppedMsgType) expected.push_back(record.message);
  }
  EXPECT_LT(expected.size(), source.records.size()) << "the log should hold type 40 messages";
  // Normalized on both sides, because fixed-layout and compressed source records are compared with
  // messages read back from packet records.
  EXPECT_TRUE(SameMessages(Normalized(expected), Normalized(fromParts)));
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, NoMessageLostTest,
    ::testing::Values(SplitCase{"PacketBy1", RecordMix::kPacket, MessageSize::kMixed, 3 * kMiB, 1},
                      SplitCase{"PacketBy2", RecordMix::kPacket, MessageSize::kSmall, 5 * kMiB, 2},
                      SplitCase{"FixedBy1", RecordMix::kFixed, MessageSize::kMixed, 3 * kMiB, 1},
                      SplitCase{"CompressedBy1", RecordMix::kCompressed, MessageSize::kMixed,
                                3 * kMiB, 1},
                      SplitCase{"AllTinyBy1", RecordMix::kAll, MessageSize::kTiny, 3 * kMiB, 1},
                      SplitCase{"AllLargeBy1", RecordMix::kAll, MessageSize::kLarge, 6 * kMiB, 1},
                      SplitCase{"AllMixedBy2", RecordMix::kAll, MessageSize::kMixed, 5 * kMiB, 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace vt
