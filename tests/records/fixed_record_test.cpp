/*
 * Checks the reader of fixed-layout records against hand-built bodies and against the reference
 * reader. Each test builds a body with FixedRecordBuilder (a 201-byte header, a text area of the
 * two counted lengths, then one trailing byte), reads it from a MemoryStream or WatchedStream with
 * ReadFixedRecord or LoadFixedRecord, and compares the message's fields and the stream's position.
 * A refused record must leave a message filled by FullMessage unchanged and stop where
 * ReferenceRead says the reference stops on the same bytes. WatchedStream keeps the largest single
 * read request, so tests can bound what a damaged length asks for and can exercise a stream whose
 * Size is -1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/FullMessage.h"
#include "message/VantrelMessage.h"
#include "records/FixedRecord.h"
#include "records/FixedRecordBuilder.h"
#include "records/LogRecord.h"
#include "records/LogStream.h"
#include "reference/ReferenceRecords.h"
#include "util/Coding.h"

namespace vt {
namespace {

using test::FixedRecordBuilder;
using test::FullMessage;

// What the reference makes of a record body: whether it reads it, and where its reading stops.
std::pair<bool, std::size_t> ReferenceRead(const std::string& body) {
  reference::ByteInput input(body);
  reference::TVantrelMessage message;
  // Position is taken after the call, so a refusal reports how far the reference got: 201 for a
  // header it read and rejected, or the input's whole length when the header itself is short.
  const bool read = reference::ReadLogRecord(kFixedFormatId, input, message);
  return {read, input.Position()};
}

// Records the largest read request, and can hide its size as a pipe would.
class WatchedStream : public LogStream {
 public:
  explicit WatchedStream(std::string bytes, bool sizeKnown = true)
      : bytes_(std::move(bytes)), size_known_(sizeKnown) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Only the count asked for is kept, not the count returned, so a huge request shows even when
    // the stream holds a few bytes.
    largest_request = std::max(largest_request, count);
    return bytes_.Read(buffer, count);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // -1 stands for an unknown size, as a pipe gives, which forces the reader to grow its buffer as
  // bytes arrive instead of sizing it from Size.
  int64_t Size() override { return size_known_ ? bytes_.Size() : -1; }
  int64_t Position() override { return bytes_.Position(); }
  bool Truncate(int64_t) override { return false; }

  // Public so that tests read it directly after the call; it starts at 0 and only grows.
  int64_t largest_request = 0;

 private:
  MemoryStream bytes_;
  bool size_known_;
};

TEST(FixedRecordTest, CopiesEveryHeaderFieldAndBothTexts) {
  FixedRecordBuilder record;
  record.msgType = 93;
  record.time = 86400000;
  record.date = 766499;
  record.processId = 0xFFFFFFFF;
  record.categoryColor = -1;
  record.categoryFontColor = static_cast<int32_t>(0xFF00000F);
  record.threadName = "worker";
  record.computerName = "HOST";
  record.appName = "Application";
  record.category = "Network";
  record.typeName = "TMyClass";
  record.msgText = "message";
  record.details = "the details";
  MemoryStream input(record.Body() + "next");

  TVantrelMessage message;
  ASSERT_TRUE(ReadFixedRecord(input, message));

  TVantrelMessage expected;
  expected.SetMsgType(93);
  expected.SetTimeStamp({86400000, 766499});
  expected.SetProcessID(0xFFFFFFFF);
  expected.SetCategoryColor(-1);
  expected.SetCategoryFontColor(static_cast<int32_t>(0xFF00000F));
  expected.SetThreadName(u"worker");
  expected.SetComputerName(u"HOST");
  expected.SetAppName(u"Application");
  expected.SetCategory(u"Network");
  expected.SetTypeName(u"TMyClass");
  expected.SetMsgText(u"message");
  expected.SetDetails(u"the details");
  EXPECT_EQ(message, expected);
  // 201 header bytes plus the trailing byte make 202; "message" adds 7 and "the details" 11, so
  // "next" is left unread.
  EXPECT_EQ(input.Position(), 202 + 7 + 11);
}

TEST(FixedRecordTest, BothFormatIdsGiveTheSameMessage) {
  FixedRecordBuilder record;
  record.msgText = "same";
  TVantrelMessage first;
  TVantrelMessage second;
  for (auto [formatId, message] :
       {std::pair{kFixedFormatId, &first}, std::pair{kFixedFormatIdAlt, &second}}) {
    SCOPED_TRACE(formatId);
    // Record prefixes the body with the 4-byte format ID, which is read off here first, so
    // ReadLogRecord gets the stream positioned at the body just as the log reader would.
    MemoryStream input(record.Record(formatId));
    unsigned char idBytes[4];
    ASSERT_EQ(input.Read(idBytes, 4), 4);
    ASSERT_EQ(DecodeFixed32(idBytes), formatId);
    ASSERT_TRUE(IsHandledFormatId(formatId));
    ASSERT_TRUE(ReadLogRecord(formatId, input, *message));
    EXPECT_EQ(input.Position(), input.Size());
  }
  EXPECT_EQ(first.MsgText(), u"same");
  EXPECT_EQ(first, second);
}

TEST(FixedRecordTest, TimeStampBounds) {
  struct Case {
    int32_t time;
    int32_t date;
    bool valid;
  };
  // Dates 730001 to 766499 and times 0 to 86400000 are accepted, both bounds included; one step
  // outside either side, or both at INT32_MIN, is refused.
  const Case cases[] = {
      {0, 730000, false},       {0, 730001, true},         {0, 766499, true},
      {0, 766500, false},       {-1, 738000, false},       {0, 738000, true},
      {86400000, 738000, true}, {86400001, 738000, false}, {INT32_MIN, INT32_MIN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Time " << c.time << ", Date " << c.date);
    EXPECT_EQ(IsValidTimeStamp({c.time, c.date}), c.valid);

    FixedRecordBuilder record;
    record.time = c.time;
    record.date = c.date;
    MemoryStream input(record.Body());
    TVantrelMessage message = FullMessage();
    EXPECT_EQ(ReadFixedRecord(input, message), c.valid);
    // The reference must agree on the outcome and on where it stops: the body's whole size when it
    // reads, 201 (after the header) when it refuses.
    EXPECT_EQ(ReferenceRead(record.Body()),
              std::make_pair(c.valid, c.valid ? record.Body().size() : std::size_t{201}));
    if (c.valid) {
      EXPECT_EQ(message.TimeStamp(), (TTimeStamp{c.time, c.date}));
      EXPECT_EQ(input.Position(), input.Size());
    } else {
      EXPECT_EQ(message, FullMessage());
      // A refused time stamp is found in the header alone, so the text area and trailing byte stay
      // unread and the message is untouched.
      EXPECT_EQ(input.Position(), 201);
    }
  }
}

// Lengths that cannot be right are refused after the header, before anything behind it is read.
TEST(FixedRecordTest, ImplausibleLengthsAreRejectedAfterTheHeader) {
  struct Case {
    const char* name;
    int64_t textLength;
    int64_t detailsLength;
  };
  // 2147483445 plus the 202 other bytes of a record is INT32_MAX, so a sum of 2147483446 would
  // pass that limit; INT32_MIN and INT32_MAX each make the sum overflow 32 bits.
  const Case cases[] = {
      {"negative text length", -1, 3},
      {"negative details length", 3, -1},
      {"both at the lowest", INT32_MIN, INT32_MIN},
      {"sum one past the largest record", 2147483445, 1},
      {"both at the highest", INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRecordBuilder record;
    record.msgText = "abc";
    record.details = "xyz";
    record.textLength = static_cast<uint32_t>(c.textLength);
    record.detailsLength = static_cast<uint32_t>(c.detailsLength);
    WatchedStream input(record.Body());
    TVantrelMessage message = FullMessage();
    EXPECT_FALSE(ReadFixedRecord(input, message));
    EXPECT_EQ(message, FullMessage());
    EXPECT_EQ(input.Position(), 201);
    // Only the header was asked for, in one read of 201 bytes: the bad lengths are caught before
    // any buffer for the text area is requested.
    EXPECT_EQ(input.largest_request, 201);
    EXPECT_EQ(ReferenceRead(record.Body()), std::make_pair(false, std::size_t{201}));
  }
}

TEST(FixedRecordTest, CountedTextsAreCutAtTheirFirstZeroWithinTheirLengths) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string textArea;  // L1 bytes, then L2 bytes
    int64_t textLength;
    std::u16string msgText;
    std::u16string details;
  };
  // Each text ends at its first zero within its own length, and the details always start at byte
  // L1 of the area whatever the text holds; a character split by L1 gives a replacement character
  // on each side.
  const Case cases[] = {
      {"both empty", "", 0, u"", u""},
      {"zero inside the text, details start at L1", "ab\0cdxyz"s, 5, u"ab", u"xyz"},
      {"text without a zero gives all its bytes", "abcdexy"s, 5, u"abcde", u"xy"},
      {"zero inside the details", "abcx\0yz"s, 3, u"abc", u"x"},
      {"text of zeros only", "\0\0\0xyz"s, 3, u"", u"xyz"},
      {"two-byte character", "\xC3\xA9"s, 2, u"\u00E9", u""},
      {"character cut by the text length", "\xC3\xA9z"s, 1, u"\uFFFD", u"\uFFFDz"},
      {"invalid byte", "\xFF"s, 0, u"", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRecordBuilder record;
    record.msgText = c.textArea.substr(0, c.textLength);
    // The builder writes the counted lengths from these strings, so textLength decides where the
    // area is split.
    record.details = c.textArea.substr(c.textLength);
    MemoryStream input(record.Body() + "NEXT");
    TVantrelMessage message;
    ASSERT_TRUE(ReadFixedRecord(input, message));
    EXPECT_EQ(message.MsgText(), c.msgText);
    EXPECT_EQ(message.Details(), c.details);
    // The trailing byte is consumed and nothing more.
    EXPECT_EQ(input.Position(), 202 + static_cast<int64_t>(c.textArea.size()));
  }
}

TEST(FixedRecordTest, EmptyRecordIs202BytesAndTheNextFollowsItsTrailingByte) {
  FixedRecordBuilder first;
  first.msgText = "";
  first.details = "";
  first.trailingByte = '\x7F';  // read and not used
  FixedRecordBuilder second;
  second.msgText = "second";
  MemoryStream input(first.Body() + second.Body());

  TVantrelMessage message;
  ASSERT_TRUE(ReadFixedRecord(input, message));
  EXPECT_EQ(input.Position(), 202);
  EXPECT_EQ(message.MsgText(), u"");
  EXPECT_EQ(message.Details(), u"");

  message.Clear();
  ASSERT_TRUE(ReadFixedRecord(input, message));
  EXPECT_EQ(message.MsgText(), u"second");
  EXPECT_EQ(input.Position(), input.Size());
}

TEST(FixedRecordTest, CharacterFieldsAreCutAtTheirFirstZero) {
  using namespace std::string_literals;
  FixedRecordBuilder record;
  record.threadName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // all 26 bytes, no terminator
  record.computerName = "PC\0garbage!"s;
  record.appName = std::string(40, 'a') + "\xC3";  // last character cut by the field's end
  record.category = "caf\xC3\xA9";
  record.typeName = "\xFF";
  MemoryStream input(record.Body());

  TVantrelMessage message;
  ASSERT_TRUE(ReadFixedRecord(input, message));
  EXPECT_EQ(message.ThreadName(), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(message.ComputerName(), u"PC");
  // The field's width cuts the two-byte sequence after its lead byte, which becomes one
  // replacement character instead of being joined with what follows.
  EXPECT_EQ(message.AppName(), std::u16string(40, u'a') + u"\uFFFD");
  EXPECT_EQ(message.Category(), u"caf\u00E9");
  EXPECT_EQ(message.TypeName(), u"\uFFFD");
}

// Every field ends where the next begins: full-width fields must not run into their neighbours.
TEST(FixedRecordTest, FullWidthFieldsStayWithinTheirBounds) {
  FixedRecordBuilder record;
  record.threadName = std::string(26, 't');
  record.computerName = std::string(16, 'c');
  record.appName = std::string(41, 'a');
  record.category = std::string(41, 'g');
  record.typeName = std::string(41, 'y');
  // Repeated byte values in the colours would show up as extra letters if a name field read past
  // its width into them.
  record.categoryColor = 0x41414141;
  record.categoryFontColor = 0x42424242;
  record.msgText = "";
  record.details = "";
  record.trailingByte = 'z';
  MemoryStream input(record.Body());

  TVantrelMessage message;
  ASSERT_TRUE(ReadFixedRecord(input, message));
  EXPECT_EQ(message.ThreadName(), std::u16string(26, u't'));
  EXPECT_EQ(message.ComputerName(), std::u16string(16, u'c'));
  EXPECT_EQ(message.AppName(), std::u16string(41, u'a'));
  EXPECT_EQ(message.Category(), std::u16string(41, u'g'));
  EXPECT_EQ(message.TypeName(), std::u16string(41, u'y'));
  EXPECT_EQ(message.MsgText(), u"");
}

TEST(FixedRecordTest, ShortHeaderIsRejected) {
  // 0, 1 and 200 bytes cover nothing, a first byte only, and one short of the 201-byte header.
  for (std::size_t left : {0, 1, 200}) {
    SCOPED_TRACE(left);
    MemoryStream input(FixedRecordBuilder().Body().substr(0, left));
    TVantrelMessage message = FullMessage();
    EXPECT_FALSE(ReadFixedRecord(input, message));
    EXPECT_EQ(message, FullMessage());
    // A short header is not rewound: the position stays at the end of what was there, matching the
    // reference.
    EXPECT_EQ(input.Position(), static_cast<int64_t>(left));
    EXPECT_EQ(ReferenceRead(FixedRecordBuilder().Body().substr(0, left)),
              std::make_pair(false, left));
  }
}

// The last record of a log may be cut inside its text area: what is there is kept.
TEST(FixedRecordTest, TextAreaCutShortGivesShortenedTexts) {
  struct Case {
    std::size_t textAreaBytes;  // of "abcdef" + "uvwxyz" + trailing byte
    std::u16string msgText;
    std::u16string details;
  };
  const Case cases[] = {
      {0, u"", u""},
      {4, u"abcd", u""},
      {9, u"abcdef", u"uvw"},
      {12, u"abcdef", u"uvwxyz"},  // only the trailing byte missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textAreaBytes);
    FixedRecordBuilder record;
    record.msgText = "abcdef";
    record.details = "uvwxyz";
    // 201 is the header; c.textAreaBytes of the 13-byte area ("abcdef", "uvwxyz", trailing byte)
    // follow, so 9 cuts inside the details after "uvw".
    MemoryStream input(record.Body().substr(0, 201 + c.textAreaBytes));
    TVantrelMessage message;
    ASSERT_TRUE(ReadFixedRecord(input, message));
    EXPECT_EQ(message.MsgText(), c.msgText);
    EXPECT_EQ(message.Details(), c.details);
    EXPECT_EQ(message.ThreadName(), u"main");
    EXPECT_EQ(input.Position(), input.Size());
  }
}

// A damaged length in a small file must not cost memory for bytes that are not there.
TEST(FixedRecordTest, HugeLengthInSmallInputReadsOnlyWhatExists) {
  for (bool sizeKnown : {true, false}) {
    SCOPED_TRACE(sizeKnown ? "size known" : "size unknown");
    FixedRecordBuilder record;
    record.msgText = "short";
    record.details = "";
    record.textLength = 2000000000;
    record.detailsLength = 147483445;  // the largest sum that is accepted
    WatchedStream input(record.Body(), sizeKnown);
    TVantrelMessage message;
    ASSERT_TRUE(ReadFixedRecord(input, message));
    EXPECT_EQ(message.MsgText(), u"short");
    EXPECT_EQ(message.Details(), u"");
    // The lengths claim about 2.1 billion bytes, yet the read stops at the input's end: 201 header
    // bytes, "short" and the trailing byte.
    EXPECT_EQ(input.Position(), 201 + 6);
    // Requests stay at or below 1 MiB with or without a known size, so a damaged length costs at
    // most that much before the missing bytes show.
    EXPECT_LE(input.largest_request, 1 << 20);
  }
}

// A stream that cannot tell its size still delivers a long text in full.
TEST(FixedRecordTest, StreamWithoutSizeDeliversLongTexts) {
  FixedRecordBuilder record;
  record.msgText = std::string(300000, 'm');
  record.details = "tail";
  WatchedStream input(record.Body() + "NEXT", /*sizeKnown=*/false);
  TVantrelMessage message;
  ASSERT_TRUE(ReadFixedRecord(input, message));
  EXPECT_EQ(message.MsgText(), std::u16string(300000, u'm'));
  EXPECT_EQ(message.Details(), u"tail");
  // 202 for header and trailing byte, 300000 for the text and 4 for "tail"; the appended "NEXT" is
  // left for the next read.
  EXPECT_EQ(input.Position(), 202 + 300004);
}

TEST(FixedRecordTest, UnusedHeaderFieldDoesNotMatter) {
  FixedRecordBuilder base;
  MemoryStream baseInput(base.Body());
  TVantrelMessage expected;
  ASSERT_TRUE(ReadFixedRecord(baseInput, expected));
  for (int32_t unused : {1, -1, 0x12345678, INT32_MIN}) {
    SCOPED_TRACE(unused);
    FixedRecordBuilder record;
    record.unused = unused;
    MemoryStream input(record.Body());
    TVantrelMessage message;
    ASSERT_TRUE(ReadFixedRecord(input, message));
    EXPECT_EQ(message, expected);
  }
}

// MsgType goes through its setter; MsgContent and DispatchID are not part of the record.
TEST(FixedRecordTest, MsgTypeGoesThroughItsSetterAndOtherFieldsAreLeftAlone) {
  struct Case {
    uint32_t msgType;
    int32_t expectedType;
    int32_t expectedContent;  // starting from a cleared message
  };
  // A cleared message reads type 1 and content 7 here; types 5 and 44 come out as type 0 with the
  // content set to that number, while 15, 96 and values with the top bit set come out as type 0
  // with the content left at 7.
  const Case cases[] = {
      {1, 1, 7},  {93, 93, 7}, {5, 0, 5},          {44, 0, 44},
      {15, 0, 7}, {96, 0, 7},  {0xFFFFFFFF, 0, 7}, {0x80000001, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgType);
    FixedRecordBuilder record;
    record.msgType = c.msgType;
    MemoryStream input(record.Body());
    TVantrelMessage message;
    ASSERT_TRUE(ReadFixedRecord(input, message));
    EXPECT_EQ(message.MsgType(), c.expectedType);
    // The content is compared to show that the setter, not a plain store, decided both values.
    EXPECT_EQ(message.MsgContent(), c.expectedContent);
    EXPECT_EQ(message.DispatchID(), u"");
  }

  // Without a Clear before, what the record does not carry survives.
  FixedRecordBuilder record;
  record.msgType = 1;
  MemoryStream input(record.Body());
  const TVantrelMessage before = FullMessage();
  TVantrelMessage message = before;
  ASSERT_TRUE(ReadFixedRecord(input, message));
  EXPECT_EQ(message.MsgType(), 1);
  EXPECT_EQ(message.MsgContent(), before.MsgContent());
  EXPECT_EQ(message.DispatchID(), before.DispatchID());
  // The builder's own message text replaces FullMessage's, showing that fields the record carries
  // are overwritten while the others keep their earlier values.
  EXPECT_EQ(message.MsgText(), u"hello");
}

// Bytes beyond `size` count as zero, in the header as in the text area.
TEST(FixedRecordTest, LoadTreatsMissingBytesAsZero) {
  FixedRecordBuilder record;
  record.threadName = "thread";
  record.msgText = "abcdef";
  std::string bytes = record.Body();

  struct Case {
    std::size_t size;
    std::u16string threadName;
    std::u16string msgText;
    uint32_t processId;
  };
  // Thread name bytes start at offset 28, so a size of 31 keeps "thr"; at 24 the process ID is cut
  // short as well and reads as 0, while the builder's 4242 and colour 0x00112233 appear only when
  // their bytes lie within the size.
  const Case cases[] = {
      {201 + 3, u"thread", u"abc", 4242},
      {201, u"thread", u"", 4242},
      {28 + 3, u"thr", u"", 4242},
      {24, u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The buffer holds exactly the given bytes, so LoadFixedRecord must fill the rest with zeros
    // without reading past it.
    std::vector<unsigned char> buffer(bytes.begin(), bytes.begin() + c.size);
    TVantrelMessage message;
    LoadFixedRecord(message, buffer.data(), buffer.size());
    EXPECT_EQ(message.ThreadName(), c.threadName);
    EXPECT_EQ(message.MsgText(), c.msgText);
    EXPECT_EQ(message.ProcessID(), c.processId);
    EXPECT_EQ(message.CategoryColor(), c.size > 152 ? 0x00112233 : 0);
  }
}

}  // namespace
}  // namespace vt
