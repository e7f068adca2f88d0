// Packet records: the reader's packet branch and the writer.
#include <gtest/gtest.h>

#include <new>

#include "common/FakeEnv.h"
#include "common/RecordBytes.h"
#include "records/LogRecord.h"
#include "reference/ReferenceRecords.h"
#include "util/Errors.h"

namespace vt {
namespace {

using test::Fixed32;
using test::PacketRecord;

// Reads one record's body behind its format ID.
bool ReadOne(MemoryStream& stream, TVantrelMessage& message) {
  // Reads the 4-byte format ID first and gives false when fewer than 4 bytes remain. Otherwise it
  // hands the decoded ID to ReadLogRecord, which reads the body from where the ID ended.
  unsigned char id[4];
  if (stream.Read(id, 4) != 4) return false;
  return ReadLogRecord(DecodeFixed32(id), stream, message);
}

// The second record has no markers. Ending at the stream's size shows that each read takes exactly
// its framed length and no more.
TEST(PacketReader, ReadsFromTheFirstByteAndStopsAtTheNextRecord) {
  MemoryStream stream(PacketRecord("<BOM>MsgType=1|MsgText=one<EOM>") +
                      PacketRecord("MsgText=two"));
  TVantrelMessage message;
  ASSERT_TRUE(ReadOne(stream, message));
  EXPECT_EQ(message.MsgType(), 1);
  EXPECT_EQ(message.MsgText(), u"one");
  // Without the clear, a field the second record does not set could still hold the first record's
  // value.
  message.Clear();
  ASSERT_TRUE(ReadOne(stream, message));
  EXPECT_EQ(message.MsgText(), u"two");
  EXPECT_EQ(stream.Position(), stream.Size());
}

// position_after is how far each failure got: 4 bytes once a whole length is read, 2 for a cut
// length, 0 for an empty body. In every case the message still holds its text.
TEST(PacketReader, RejectsBadFramingAndLeavesTheMessageUntouched) {
  struct Case {
    const char* name;
    std::string body;
    int64_t position_after;
  } cases[] = {
      {"zero length", Fixed32(0), 4},
      {"negative length, nothing more read", Fixed32(0xFFFFFFFF) + "MsgText=x", 4},
      {"length cut short", std::string("\x05\x00", 2), 2},
      {"length beyond the file", Fixed32(100) + "MsgText=x", 4},
      {"no length at all", "", 0},
  };
  for (const Case& c : cases) {
    MemoryStream stream(c.body);
    TVantrelMessage message;
    message.SetMsgText(u"before");
    EXPECT_FALSE(ReadLogRecord(kPacketFormatId, stream, message)) << c.name;
    EXPECT_EQ(message.MsgText(), u"before") << c.name;
    EXPECT_EQ(stream.Position(), c.position_after) << c.name;

    // The reference reader is held to the same result, the same kept text and the same position.
    reference::ByteInput input(c.body);
    reference::TVantrelMessage slow;
    slow.SetMsgText(u"before");
    EXPECT_FALSE(reference::ReadLogRecord(kPacketFormatId, input, slow)) << c.name;
    EXPECT_EQ(slow.MsgText(), u"before") << c.name;
    EXPECT_EQ(static_cast<int64_t>(input.Position()), c.position_after) << c.name;
  }
}

// Both lengths raise EIntOverflow in each reader. This differs from the length of 100 above, which
// is merely beyond the file and gives false.
TEST(PacketReader, LengthsTooLargeToRepresentAreAnIntegerOverflow) {
  for (uint32_t length : {0x7FFFFFFFu, 2147483634u}) {
    MemoryStream stream(Fixed32(length) + "MsgText=x");
    TVantrelMessage message;
    EXPECT_THROW(ReadLogRecord(kPacketFormatId, stream, message), EIntOverflow) << length;

    const std::string body = Fixed32(length) + "MsgText=x";
    reference::ByteInput input(body);
    reference::TVantrelMessage slow;
    EXPECT_THROW(reference::ReadLogRecord(kPacketFormatId, input, slow), EIntOverflow) << length;
  }
}

TEST(PacketReader, DecodesThePayloadAsUtf8KeepingZeroCharacters) {
  struct Case {
    std::string payload;
    std::u16string text;
  } cases[] = {
      {"MsgText=\xC3\xA9", u"\u00E9"},
      {"MsgText=\xC3(", u"\uFFFD("},
      {"MsgText=a\xF0\x9F\x98\x80", u"a\U0001F600"},
  };
  // A broken sequence becomes U+FFFD, and the byte after it is still read. A four-byte sequence
  // becomes a surrogate pair.
  for (const Case& c : cases) {
    MemoryStream stream(Fixed32(static_cast<uint32_t>(c.payload.size())) + c.payload);
    TVantrelMessage message;
    ASSERT_TRUE(ReadLogRecord(kPacketFormatId, stream, message));
    EXPECT_EQ(message.MsgText(), c.text);
  }
  // The zero byte reaches the packet text, which ends there: the items behind it are lost.
  const std::string withZero("MsgType=1|\0|MsgContent=4", 24);
  // The payload is 24 bytes: "MsgType=1|" is 10 bytes, then the zero, then 13 bytes of
  // "|MsgContent=4". The 4 behind the zero is never read, so MsgContent stays 7, the value a fresh
  // message writes in FramesTheTransportPacketInUtf8.
  MemoryStream stream(Fixed32(24) + withZero);
  TVantrelMessage message;
  ASSERT_TRUE(ReadLogRecord(kPacketFormatId, stream, message));
  EXPECT_EQ(message.MsgType(), 1);
  EXPECT_EQ(message.MsgContent(), 7);
}

// console gathers the lines the writer reports, and part is the stream it writes records to.
class PacketWriter : public ::testing::Test {
 protected:
  test::FakeConsole console;
  MemoryStream part;
};

TEST_F(PacketWriter, FramesTheTransportPacketInUtf8) {
  TVantrelMessage message;
  message.SetMsgText(u"\u00E9\U0001F600");
  // A lone high surrogate is written as EF BF BD, the UTF-8 of U+FFFD.
  message.SetDetails(std::u16string(1, char16_t{0xD800}));
  WriteLogRecord(message, part, console);
  const std::string payload =
      "<BOM>MsgType=0|MsgContent=7|MsgText=\xC3\xA9\xF0\x9F\x98\x80|Details=\xEF\xBF\xBD|"
      "TimeStamp=0.0|ProcessID=0|ThreadName=|AppName=|ComputerName=<EOM>";
  EXPECT_EQ(part.Bytes(), PacketRecord(payload));
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(PacketWriter, A300BytePayloadHasItsLengthInTheFrame) {
  TVantrelMessage message;
  // The text's length is 300 less the packet of an empty text, which makes the payload exactly 300
  // bytes. After the 4 ID bytes, the length field holds 0x012C little-endian, so the record is 308
  // bytes.
  message.SetMsgText(std::u16string(300 - test::WrittenPacketOf("").size(), u'x'));
  WriteLogRecord(message, part, console);
  EXPECT_EQ(part.Bytes().substr(0, 8), std::string("\x04\x00\x00\x7F\x2C\x01\x00\x00", 8));
  EXPECT_EQ(part.Bytes().size(), 308u);
}

// Type 40 leaves the part empty and reports nothing.
TEST_F(PacketWriter, DropsMessagesOfType40) {
  TVantrelMessage message;
  message.SetMsgType(40);
  WriteLogRecord(message, part, console);
  EXPECT_EQ(part.Bytes(), "");
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(PacketWriter, AShortWriteCutsThePartBackAndAborts) {
  TVantrelMessage message;
  message.SetMsgText(u"first");
  WriteLogRecord(message, part, console);
  const std::string whole = part.Bytes();
  // One record is already in the stream, and each room lets the second one write only that far.
  // Room 0 writes nothing, 3 cuts inside the ID, 4 stops after it, 7 cuts inside the length, 8
  // stops after the frame header, and 20 cuts inside the payload. Every case must leave exactly
  // the first record, one line and an EAbort.
  for (int64_t room : {0, 3, 4, 7, 8, 20}) {
    MemoryStream failing(whole);
    failing.Truncate(static_cast<int64_t>(whole.size()));
    failing.SetWriteLimit(static_cast<int64_t>(whole.size()) + room);
    console.lines.clear();
    EXPECT_THROW(WriteLogRecord(message, failing, console), EAbort) << room;
    EXPECT_EQ(console.lines, std::vector<std::string>{"Incomplete message saved"}) << room;
    EXPECT_EQ(failing.Bytes(), whole) << room;
  }
}

// A stream that raises instead of counting (memory running out while a buffer grows) gets its
// own line, and the part is cut back all the same.
TEST_F(PacketWriter, AWriteThatRaisesCutsThePartBackAndAborts) {
  // Half of each write lands before bad_alloc is raised, so the part really grows before the
  // failure. It still has to be cut back to whole.
  class RaisingStream : public MemoryStream {
   public:
    using MemoryStream::MemoryStream;
    int64_t Write(const void* buffer, int64_t count) override {
      MemoryStream::Write(buffer, count / 2);
      throw std::bad_alloc();
    }
  };
  TVantrelMessage message;
  message.SetMsgText(u"first");
  WriteLogRecord(message, part, console);
  const std::string whole = part.Bytes();
  RaisingStream raising(whole);
  raising.Truncate(static_cast<int64_t>(whole.size()));
  EXPECT_THROW(WriteLogRecord(message, raising, console), EAbort);
  // This differs from the short write above, which reports "Incomplete message saved".
  EXPECT_EQ(console.lines, std::vector<std::string>{"Error saving record"});
  EXPECT_EQ(raising.Bytes(), whole);
}

TEST(PacketFraming, PayloadsOver2GiBCannotBeFramed) {
  // 2147483647 is the largest length a frame takes, and one more raises ERangeError.
  EXPECT_EQ(PacketLengthField(2147483647u), 2147483647);
  EXPECT_THROW(PacketLengthField(2147483648u), ERangeError);
}

TEST(PacketRoundTrip, WrittenRecordsReadBackToTheSameMessage) {
  TVantrelMessage original;
  // The values cover a content number of 1000, quotes, a delimiter, CRLF, non-ASCII text and the
  // largest ProcessID. All of them must read back into an equal message.
  original.SetMsgType(3);
  original.SetMsgContent(1000);
  original.SetMsgText(u"a \"quoted\" | text\r\n\u00E9");
  original.SetTimeStamp({45000000, 738000});
  original.SetProcessID(4294967295u);
  original.SetCategoryColor(255);
  MemoryStream stream;
  test::FakeConsole console;
  WriteLogRecord(original, stream, console);
  stream.Truncate(stream.Size());
  MemoryStream reread(stream.Bytes());
  TVantrelMessage copy;
  ASSERT_TRUE(ReadOne(reread, copy));
  EXPECT_EQ(copy, original);
}

}  // namespace
}  // namespace vt
