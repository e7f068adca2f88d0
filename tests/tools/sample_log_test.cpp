// The sample-log generator: deterministic, every record form read back exactly as generated, and
// its record writers lay out what the readers expect.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/Splitter.h"
#include "common/FakeEnv.h"
#include "common/FullMessage.h"
#include "records/LogRecord.h"
#include "tools/LogScan.h"
#include "tools/SampleLog.h"
#include "tools/ToolTestSupport.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {
namespace {

using test::FullMessage;
using tools_test::MessagesOf;
using tools_test::Normalized;
using tools_test::SameMessages;
using tools_test::SampleLogBytes;

constexpr int64_t kKiB = 1024;

TEST(SampleLogTest, SameSeedSameBytesOtherSeedOtherBytes) {
  // For each mix, the same seed must reproduce the bytes exactly and seed 6 must change them.
  for (RecordMix mix :
       {RecordMix::kPacket, RecordMix::kFixed, RecordMix::kCompressed, RecordMix::kAll}) {
    SampleLogOptions options{.seed = 5, .targetBytes = 200 * kKiB, .mix = mix};
    const std::string first = SampleLogBytes(options);
    EXPECT_EQ(first, SampleLogBytes(options));
    options.seed = 6;
    EXPECT_NE(first, SampleLogBytes(options));
  }
}

struct ReadBackCase {
  const char* name;
  RecordMix mix;
  MessageSize size;
  int64_t targetBytes;
  PacketForm form = PacketForm::kWriter;

  friend void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.name; }
};

class SampleLogReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

// What the generator says it wrote is exactly what the splitter's reader reads, so the
// no-message-lost comparison can be exact.
TEST_P(SampleLogReadBackTest, ReadsBackCleanAsGenerated) {
  const ReadBackCase& c = GetParam();
  std::vector<SampleLogRecord> written;
  // written receives each record as the generator made it, with its format ID and message.
  MemoryStream log(SampleLogBytes({.seed = 11,
                                   .targetBytes = c.targetBytes,
                                   .mix = c.mix,
                                   .messageSize = c.size,
                                   .packetForm = c.form},
                                  &written));
  const LogContents contents = ReadLogContents(log);

  ASSERT_TRUE(contents.summary.Clean()) << ProblemLine(contents.summary.problems.front());
  std::vector<TVantrelMessage> expected;
  for (const SampleLogRecord& record : written) expected.push_back(record.message);
  // Compared before the count, so a mismatch shows the first differing message and not just the
  // sizes.
  EXPECT_TRUE(SameMessages(Normalized(expected), Normalized(MessagesOf(contents.records))));
  ASSERT_EQ(contents.records.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(contents.records[i].formatId, written[i].formatId) << "record " << i;
  }

  // About the size asked for: reached, and passed by less than the last record.
  const int64_t size = log.Size();
  // The log reaches the target, and dropping its last record would bring it below the target.
  EXPECT_GE(size, c.targetBytes);
  EXPECT_LT(size - contents.records.back().length, c.targetBytes);
}

INSTANTIATE_TEST_SUITE_P(
    MixesAndSizes, SampleLogReadBackTest,
    ::testing::Values(
        ReadBackCase{"PacketMixed", RecordMix::kPacket, MessageSize::kMixed, 512 * kKiB},
        ReadBackCase{"FixedMixed", RecordMix::kFixed, MessageSize::kMixed, 512 * kKiB},
        ReadBackCase{"CompressedMixed", RecordMix::kCompressed, MessageSize::kMixed, 512 * kKiB},
        ReadBackCase{"AllTiny", RecordMix::kAll, MessageSize::kTiny, 256 * kKiB},
        ReadBackCase{"AllSmall", RecordMix::kAll, MessageSize::kSmall, 256 * kKiB},
        ReadBackCase{"AllLarge", RecordMix::kAll, MessageSize::kLarge, 3 * 1024 * kKiB},
        ReadBackCase{"PacketHuge", RecordMix::kPacket, MessageSize::kHuge, 3 * 1024 * kKiB},
        ReadBackCase{"PacketWhole", RecordMix::kPacket, MessageSize::kWhole, 2 * 1024 * kKiB},
        ReadBackCase{"PacketOtherForm", RecordMix::kPacket, MessageSize::kMixed, 512 * kKiB,
                     PacketForm::kOther},
        ReadBackCase{"AllOtherForm", RecordMix::kAll, MessageSize::kSmall, 256 * kKiB,
                     PacketForm::kOther}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The same messages in another writer's form are other bytes, and the split makes the same parts
// of them.
TEST(SampleLogTest, AnotherWritersFormSplitsIntoTheSameParts) {
  for (RecordMix mix : {RecordMix::kPacket, RecordMix::kCompressed, RecordMix::kAll}) {
    std::vector<SampleLogRecord> written;
    test::FakeEnv env;
    env.AddFile("/logs/writer.vtl",
                SampleLogBytes({.seed = 12, .targetBytes = 300 * kKiB, .mix = mix}, &written));
    // A seeded SampleRandom passed to the packet and compressed writers gives the other form.
    // Compressed records use level 6. Fixed-layout records are written with no random at all.
    SampleRandom random(13);
    MemoryStream other;
    for (const SampleLogRecord& record : written) {
      if (record.formatId == kPacketFormatId) {
        WritePacketRecord(record.message, other, &random);
      } else if (record.formatId == kCompressedFormatId) {
        WriteCompressedRecord(record.message, other, 6, &random);
      } else {
        WriteFixedRecord(record.message, other, record.formatId);
      }
    }
    env.AddFile("/logs/other.vtl", other.Bytes());
    // The two logs must differ as bytes, or the comparison of their parts would prove nothing.
    EXPECT_NE(env.Bytes("/logs/writer.vtl"), env.Bytes("/logs/other.vtl"));
    ASSERT_TRUE(SplitLogFile(env, "/logs/writer.vtl", 100 * kKiB));
    ASSERT_TRUE(SplitLogFile(env, "/logs/other.vtl", 100 * kKiB));
    // env.created lists the parts of the first split and then those of the second, so equal halves
    // mean the same part count.
    ASSERT_EQ(env.created.size() % 2, 0u);
    const std::size_t parts = env.created.size() / 2;
    EXPECT_GE(parts, 2u);
    for (std::size_t i = 0; i < parts; ++i) {
      // Part i of one split must match part i of the other byte for byte.
      EXPECT_EQ(env.Bytes(env.created[i]), env.Bytes(env.created[parts + i])) << env.created[i];
    }
  }
}

// A high surrogate marks a character outside the BMP; low surrogates are not checked.
bool HasCharacterOutsideBmp(const std::u16string& text) {
  for (char16_t unit : text) {
    if (unit >= 0xD800 && unit <= 0xDBFF) return true;
  }
  return false;
}

// A log of every form holds the cases that the splitter must carry through.
TEST(SampleLogTest, MixAllHoldsEveryFormAndTheAwkwardCases) {
  std::vector<SampleLogRecord> written;
  // A 1 MiB log with seed 3; the checks below require all four format IDs in it.
  SampleLogBytes({.seed = 3, .targetBytes = 1024 * kKiB}, &written);

  std::set<uint32_t> formatIds;
  bool dropped = false, contentAsType = false, bigContent = false, outsideBmp = false;
  bool multiLine = false, quote = false, bar = false, colorRule = false, fontColorRule = false;
  bool dispatch = false;
  for (const SampleLogRecord& record : written) {
    const TVantrelMessage& m = record.message;
    formatIds.insert(record.formatId);
    dropped |= m.MsgType() == kDroppedMsgType;
    // Type 0 with a content kind other than 7, the case the fixed-layout writer puts into the type
    // field.
    contentAsType |= m.MsgType() == 0 && m.MsgContent() != 7;
    bigContent |= m.MsgContent() >= 1000;
    outsideBmp |= HasCharacterOutsideBmp(m.MsgText()) || HasCharacterOutsideBmp(m.Details());
    multiLine |= m.Details().find(u"\r\n") != std::u16string::npos;
    const std::u16string texts = m.MsgText() + m.Details() + m.AppName() + m.Category();
    quote |= texts.find(u'"') != std::u16string::npos;
    bar |= texts.find(u'|') != std::u16string::npos;
    // Colours whose low 24 bits are all ones, or for the font colour all zeros, while a higher bit
    // is set.
    colorRule |= (m.CategoryColor() & 0xFFFFFF) == 0xFFFFFF && m.CategoryColor() != 0xFFFFFF;
    fontColorRule |= (m.CategoryFontColor() & 0xFFFFFF) == 0 && m.CategoryFontColor() != 0;
    dispatch |= !m.DispatchID().empty();
  }
  EXPECT_EQ(formatIds, (std::set<uint32_t>{kFixedFormatId, kFixedFormatIdAlt, kPacketFormatId,
                                           kCompressedFormatId}));
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(contentAsType);
  EXPECT_TRUE(bigContent);
  EXPECT_TRUE(outsideBmp);
  EXPECT_TRUE(multiLine);
  EXPECT_TRUE(quote);
  EXPECT_TRUE(bar);
  EXPECT_TRUE(colorRule);
  EXPECT_TRUE(fontColorRule);
  EXPECT_TRUE(dispatch);
}

TEST(SampleLogTest, TimeStampsArePlausibleForFixedLayoutRecords) {
  std::vector<SampleLogRecord> written;
  SampleLogBytes({.seed = 9, .targetBytes = 256 * kKiB, .messageSize = MessageSize::kTiny},
                 &written);
  for (const SampleLogRecord& record : written) {
    const TTimeStamp stamp = record.message.TimeStamp();
    // Date within 730001..766499 and Time from 0 to 86400000 inclusive.
    EXPECT_TRUE(stamp.Date >= 730001 && stamp.Date <= 766499) << stamp.Date;
    EXPECT_TRUE(stamp.Time >= 0 && stamp.Time <= 86400000) << stamp.Time;
  }
}

// The width counts UTF-8 bytes. The result is the longest prefix of whole characters that fits, so
// "aé" at width 2 keeps only "a".
TEST(Utf8CutToWidthTest, NeverSplitsACharacter) {
  struct Case {
    std::u16string text;
    std::size_t width;
    std::string expected;
  };
  const Case cases[] = {
      {u"abc", 3, "abc"},
      {u"abc", 2, "ab"},
      {u"a\u00e9", 2, "a"},  // é takes two bytes
      {u"a\u00e9", 3, "a\xC3\xA9"},
      {u"\u6771\u4EAC", 5, "\xE6\x9D\xB1"},  // 東京: three bytes each
      {u"\U0001F600x", 3, ""},               // a four-byte character does not fit
      {u"\U0001F600x", 4, "\xF0\x9F\x98\x80"},
      {u"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutToWidth(c.text, c.width), c.expected) << Utf16ToUtf8(c.text) << " " << c.width;
  }
}

TEST(WriteFixedRecordTest, LaysOutTheHeaderAndReadsBackAsFitted) {
  const TVantrelMessage message = FullMessage();
  MemoryStream stream;
  // The alternative format ID, and 0xDEADBEEF as the value the layout puts at offset 12.
  WriteFixedRecord(message, stream, kFixedFormatIdAlt, 0xDEADBEEF);
  const std::string& bytes = stream.Bytes();
  const std::string text = Utf16ToUtf8(message.MsgText());
  const std::string details = Utf16ToUtf8(message.Details());

  // 206 bytes are the 4-byte format ID, the 201-byte header and one closing zero. The two UTF-8
  // texts stand between the header and that zero, with nothing between them.
  ASSERT_EQ(bytes.size(), 206 + text.size() + details.size());
  // Offsets are counted from the end of the format ID.
  const auto at = [&](std::size_t offset) { return DecodeFixed32(bytes.data() + 4 + offset); };
  EXPECT_EQ(DecodeFixed32(bytes.data()), kFixedFormatIdAlt);
  EXPECT_EQ(at(0), 2u);
  EXPECT_EQ(at(4), 45000000u);
  EXPECT_EQ(at(8), 738000u);
  EXPECT_EQ(at(12), 0xDEADBEEFu);
  // L1 and L2 are the UTF-8 byte lengths of the message text and the details.
  EXPECT_EQ(at(16), text.size());
  EXPECT_EQ(at(20), details.size());
  EXPECT_EQ(at(24), 4294967295u);
  // A 26-byte field at offset 28 holds 25 characters and a zero. The fitted thread name below is
  // cut to the same 25.
  EXPECT_EQ(bytes.substr(4 + 28, 26), std::string("abcdefghijklmnopqrstuvwxy") + '\0');
  EXPECT_EQ(at(152), 0x00112233u);
  EXPECT_EQ(at(156), 0x00445566u);
  EXPECT_EQ(bytes.substr(4 + 160, 6), std::string("TForm") + '\0');
  EXPECT_EQ(bytes.substr(205), text + details + '\0');

  MemoryStream input(bytes);
  unsigned char id[4];
  // ReadLogRecord expects the input to stand just after the format ID, so the ID is read first.
  ASSERT_EQ(input.Read(id, 4), 4);
  TVantrelMessage read;
  ASSERT_TRUE(ReadLogRecord(DecodeFixed32(id), input, read));
  // The reader consumed the whole record, its closing zero included.
  EXPECT_EQ(input.Remaining(), 0);

  // FitToFixedLayout gives the message as the fixed layout can carry it. That, not the full
  // message, is what the reader returns.
  const TVantrelMessage fitted = FitToFixedLayout(message);
  EXPECT_TRUE(SameMessages({fitted}, {read}));
  // What the layout cannot carry is gone from the fitted message.
  EXPECT_EQ(fitted.DispatchID(), u"");
  EXPECT_EQ(fitted.MsgContent(), 7);
  EXPECT_EQ(fitted.ThreadName(), u"abcdefghijklmnopqrstuvwxy");
}

// A content kind in MsgContent with MsgType 0 is written into the type field, and the reader's
// setter moves it back.
TEST(WriteFixedRecordTest, CarriesAContentKindGivenAsType) {
  TVantrelMessage message = FullMessage();
  message.SetMsgType(0);
  message.SetMsgContent(5);
  MemoryStream stream;
  WriteFixedRecord(message, stream);
  // With type 0, the content kind 5 is what lands in the type field.
  EXPECT_EQ(DecodeFixed32(stream.Bytes().data() + 4), 5u);

  // substr(4) drops the format ID, which is passed to the reader directly.
  MemoryStream input(stream.Bytes().substr(4));
  TVantrelMessage read;
  ASSERT_TRUE(ReadLogRecord(kFixedFormatId, input, read));
  EXPECT_EQ(read.MsgType(), 0);
  EXPECT_EQ(read.MsgContent(), 5);
  EXPECT_TRUE(SameMessages({FitToFixedLayout(message)}, {read}));
}

// A compressed record and a packet record of one message read back the same, type 40 included
// (which the splitter's own writer would not write at all).
TEST(WriteCompressedRecordTest, ReadsBackLikeThePacketRecord) {
  // An ordinary type and the dropped type, each compressed at the fastest and the strongest level.
  for (int32_t type : {2, kDroppedMsgType}) {
    TVantrelMessage message = FullMessage();
    message.SetMsgType(type);
    for (int level : {1, 9}) {
      MemoryStream compressed;
      WriteCompressedRecord(message, compressed, level);
      MemoryStream packet;
      WritePacketRecord(message, packet);
      // The packet writer must emit a record for type 40 as well; otherwise the comparison would
      // have nothing to read.
      ASSERT_GT(packet.Size(), 0) << "type " << type;

      MemoryStream compressedInput(compressed.Bytes());
      MemoryStream packetInput(packet.Bytes());
      const LogContents fromCompressed = ReadLogContents(compressedInput);
      const LogContents fromPacket = ReadLogContents(packetInput);
      ASSERT_TRUE(fromCompressed.summary.Clean());
      ASSERT_TRUE(fromPacket.summary.Clean());
      EXPECT_EQ(fromCompressed.records.at(0).formatId, kCompressedFormatId);
      EXPECT_TRUE(SameMessages(MessagesOf(fromPacket.records), MessagesOf(fromCompressed.records)));
      // The packet record reads back as the original message without normalizing, as the read-back
      // below relies on.
      EXPECT_TRUE(SameMessages({message}, MessagesOf(fromPacket.records)));
    }
  }
}

// A write that comes back short leaves nothing of the record behind and is reported.
TEST(RecordWriterTest, ShortWriteLeavesNoPartialRecord) {
  const TVantrelMessage message = FullMessage();
  using Writer = void (*)(const TVantrelMessage&, MemoryStream&);
  // Lambdas without captures convert to the function pointer type and fill in each writer's
  // default arguments.
  const Writer writers[] = {
      [](const TVantrelMessage& m, MemoryStream& s) { WriteFixedRecord(m, s); },
      [](const TVantrelMessage& m, MemoryStream& s) { WriteCompressedRecord(m, s); },
      [](const TVantrelMessage& m, MemoryStream& s) { WritePacketRecord(m, s); },
  };
  for (Writer write : writers) {
    MemoryStream stream;
    write(message, stream);
    const std::string first = stream.Bytes();
    // The limit lets the second record's write start and then fail 10 bytes in.
    stream.SetWriteLimit(static_cast<int64_t>(first.size()) + 10);
    EXPECT_THROW(write(message, stream), EAbort);
    // After the failure the stream holds exactly the first record.
    EXPECT_EQ(stream.Bytes(), first);
  }
}

}  // namespace
}  // namespace vt
