// The UTF-8 transport packet: the writer for fields held as UTF-8 and the test for payloads that
// are already in the writer's form, both held against the message record's own way (the
// reference) on awkward messages and on mutations of their packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/FixedRecord.h"
#include "records/FixedRecordBuilder.h"
#include "records/PacketBytes.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {
namespace {

// Pieces that the packet text's rules turn on: quoting causes, doubled quotes, the markers,
// "=", blanks, control characters, a non-spacing mark, non-ASCII text and surrogate pairs.
const std::vector<std::string> kPieces = {"a",
                                          "Z",
                                          "0",
                                          "-",
                                          "7",
                                          " ",
                                          "\"",
                                          "\"\"",
                                          "|",
                                          "=",
                                          "\t",
                                          "\r\n",
                                          "\x01",
                                          "\x7F",
                                          "\xC3\xA9",
                                          "\xE3\x83\x87",
                                          ".",
                                          "<EOM>",
                                          "<BOM>",
                                          "\xCC\x81",
                                          "$",
                                          "x",
                                          "MsgType=",
                                          "\xF0\x9F\x98\x80",
                                          "  ",
                                          "TimeStamp",
                                          "CategoryColor=1"};

const std::vector<int32_t> kNumbers = {
    0,        1,         2,         3,         7,      12,       40,  4,        16,
    91,       999,       1000,      65536,     -1,     -5,       255, 16777215, 16777216,
    33554431, -16777216, INT32_MAX, INT32_MIN, 730001, 86400000, 100};

class Awkward {
 public:
  // `scale` multiplies the number of pieces in a text: long texts reach the scans' block paths.
  explicit Awkward(uint32_t seed, std::size_t scale = 1) : random_(seed), scale_(scale) {}

  std::string Text(std::size_t most) {
    std::string text;
    const std::size_t pieces = Below(most * scale_ + 1);
    for (std::size_t i = 0; i < pieces; ++i) text += kPieces[Below(kPieces.size())];
    return text;
  }
  int32_t Number() { return kNumbers[Below(kNumbers.size())]; }
  std::size_t Below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  TVantrelMessage Message() {
    TVantrelMessage m;
    m.SetMsgType(Number());
    if (Below(2) == 0) m.SetMsgContent(Number());
    m.SetDispatchID(Utf8ToUtf16(Text(Below(3) == 0 ? 3 : 0)));
    m.SetMsgText(Utf8ToUtf16(Text(6)));
    m.SetDetails(Utf8ToUtf16(Text(Below(2) == 0 ? 8 : 0)));
    m.SetTimeStamp({Number(), Number()});
    m.SetProcessID(static_cast<uint32_t>(Number()));
    m.SetThreadName(Utf8ToUtf16(Text(3)));
    m.SetAppName(Utf8ToUtf16(Text(3)));
    m.SetComputerName(Utf8ToUtf16(Text(3)));
    m.SetTypeName(Utf8ToUtf16(Text(2)));
    m.SetCategory(Utf8ToUtf16(Text(2)));
    if (Below(2) == 0) m.SetCategoryColor(Number());
    if (Below(2) == 0) m.SetCategoryFontColor(Number());
    return m;
  }

 private:
  std::mt19937 random_;
  std::size_t scale_;
};

// The message's fields as UTF-8, kept alive for the views of PacketFields.
struct Utf8Message {
  explicit Utf8Message(const TVantrelMessage& m)
      : texts{Utf16ToUtf8(m.DispatchID()), Utf16ToUtf8(m.MsgText()), Utf16ToUtf8(m.Details()),
              Utf16ToUtf8(m.ThreadName()), Utf16ToUtf8(m.AppName()), Utf16ToUtf8(m.ComputerName()),
              Utf16ToUtf8(m.TypeName()),   Utf16ToUtf8(m.Category())} {
    fields.msgType = m.MsgType();
    fields.msgContent = m.MsgContent();
    fields.dispatchId = texts[0];
    fields.msgText = texts[1];
    fields.details = texts[2];
    fields.timeStamp = m.TimeStamp();
    fields.processId = m.ProcessID();
    fields.threadName = texts[3];
    fields.appName = texts[4];
    fields.computerName = texts[5];
    fields.typeName = texts[6];
    fields.category = texts[7];
    fields.categoryColor = m.CategoryColor();
    fields.categoryFontColor = m.CategoryFontColor();
  }
  std::string texts[8];
  PacketFields fields;
};

std::string WrittenPacket(const TVantrelMessage& m) { return Utf16ToUtf8(m.AsTransportPacket()); }

// What the message record's way makes of a payload: read, then written again. Nothing when
// reading it raises a failure.
std::optional<std::string> Reference(std::string_view payload, int32_t* msgType) {
  TVantrelMessage m;
  try {
    m.SetAsTransportPacket(Utf8ToUtf16(payload));
  } catch (const EVantrelError&) {
    return std::nullopt;
  }
  *msgType = m.MsgType();
  return WrittenPacket(m);
}

// The checks run with the widest scans the processor allows, and with the narrower ones.
class PacketBytesScans : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { AllowWideScans(GetParam()); }
  void TearDown() override { AllowWideScans(true); }
};

TEST(PacketBytes, TheWriterWritesWhatTheMessageRecordWrites) {
  Awkward awkward(11);
  for (int i = 0; i < 5000; ++i) {
    const TVantrelMessage m = awkward.Message();
    const Utf8Message utf8(m);
    std::string out = "kept";
    AppendTransportPacket(utf8.fields, out);
    ASSERT_EQ(out, "kept" + WrittenPacket(m)) << i;
  }
}

TEST(PacketBytes, ATextWithAZeroByteIsQuotedByWhatComesBeforeTheZero) {
  for (const std::string& text : {std::string("a\0 b", 4), std::string(" \0b", 3)}) {
    TVantrelMessage m;
    m.SetMsgText(Utf8ToUtf16(text));
    std::string out;
    AppendTransportPacket(Utf8Message(m).fields, out);
    EXPECT_EQ(out, WrittenPacket(m));
  }
}

TEST_P(PacketBytesScans, EveryWrittenPacketIsInTheWritersForm) {
  Awkward awkward(12);
  for (int i = 0; i < 5000; ++i) {
    const TVantrelMessage m = awkward.Message();
    const std::string packet = WrittenPacket(m);
    int32_t msgType = -1;
    ASSERT_TRUE(IsWriterForm(packet, &msgType)) << packet;
    EXPECT_EQ(msgType, m.MsgType());
  }
}

TEST_P(PacketBytesScans, RefusesWhatReadingAndWritingWouldChange) {
  const std::string written =
      "<BOM>MsgType=1|MsgContent=7|MsgText=x|TimeStamp=738000.5|"
      "ProcessID=9|ThreadName=t|AppName=a|ComputerName=c<EOM>";
  int32_t msgType = 0;
  ASSERT_TRUE(IsWriterForm(written, &msgType));
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = written;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string cases[] = {
      replaced("MsgType=1", "MsgType=01"),
      replaced("MsgType=1", "MsgType=+1"),
      replaced("MsgType=1", "MsgType=$1"),
      replaced("MsgType=1", "MsgType=5"),  // a content kind moves to MsgContent
      replaced("MsgType=1", "MsgType=4"),
      replaced("MsgContent=7", "MsgContent=8"),       // neither a content kind nor from 1000
      replaced("MsgContent=7|", ""),                  // a required item missing
      replaced("MsgText=x", "msgtext=x"),             // a name in another letter case
      replaced("MsgText=x", "\"MsgText=x\""),         // quoted without a cause
      replaced("MsgText=x", "MsgText=x y"),           // a blank unquoted
      replaced("MsgText=x", "MsgText=x\"y"),          // a quotation mark unquoted
      replaced("MsgText=x", "\"MsgText=x\"y\""),      // a single quotation mark inside quotes
      replaced("MsgText=x", "\"MsgText=x y"),         // never closed
      replaced("MsgText=x|", "MsgText=x||"),          // an empty item
      replaced("MsgText=x|", "MsgText=x|Details=|"),  // an empty optional text
      replaced("MsgText=x|", "MsgText=x |"),
      replaced("|TimeStamp", "| TimeStamp"),
      replaced("|TimeStamp", "|\xCC\x81TimeStamp"),  // a mark after the delimiter is dropped
      replaced("TimeStamp=738000.5", "TimeStamp=738000.05"),
      replaced("TimeStamp=738000.5", "TimeStamp=738000"),
      replaced("ProcessID=9", "ProcessID=-1"),
      replaced("ProcessID=9", "ProcessID=4294967296"),
      replaced("ProcessID=9|ThreadName=t", "ThreadName=t|ProcessID=9"),  // out of order
      replaced("ComputerName=c", "ComputerName=c|CategoryColor=16777215"),
      replaced("ComputerName=c", "ComputerName=c|CategoryColor=-1"),
      replaced("ComputerName=c", "ComputerName=c|CategoryFontColor=0"),
      replaced("ComputerName=c", "ComputerName=c|CategoryFontColor=-16777216"),
      replaced("ComputerName=c", "ComputerName=c|Category=k|Category=k"),
      replaced("ComputerName=c", "ComputerName=c|Other=1"),
      replaced("ComputerName=c", "ComputerName=c|"),
      replaced("<EOM>", "<eom>"),
      replaced("<EOM>", ""),
      replaced("<BOM>", ""),
      replaced("<BOM>", " <BOM>"),
      replaced("MsgText=x", "MsgText=\xC3"),              // a broken sequence
      replaced("MsgText=x", "MsgText=\xC0\xAF"),          // an overlong form
      replaced("MsgText=x", "MsgText=\xED\xA0\x80"),      // an encoded surrogate
      replaced("MsgText=x", "MsgText=\xF4\x90\x80\x80"),  // above U+10FFFF
      replaced("MsgText=x", std::string("MsgText=x\0y", 11)),
  };
  for (const std::string& text : cases) {
    int32_t referenceType = 0;
    EXPECT_NE(Reference(text, &referenceType), std::optional<std::string>(text)) << text;
    EXPECT_FALSE(IsWriterForm(text, &msgType)) << text;
  }
}

// Mutates `payload` up to `most` times: pieces inserted, bytes deleted, replaced or doubled.
void Mutate(Awkward& awkward, std::string& payload, std::size_t most) {
  const std::size_t mutations = awkward.Below(most + 1);
  for (std::size_t k = 0; k < mutations; ++k) {
    const std::size_t at = awkward.Below(payload.size() + 1);
    switch (awkward.Below(4)) {
      case 0:
        payload.insert(at, kPieces[awkward.Below(kPieces.size())]);
        break;
      case 1:
        payload.erase(at, awkward.Below(4));
        break;
      case 2:
        if (at < payload.size()) payload[at] = static_cast<char>(awkward.Below(256));
        break;
      default:
        if (at < payload.size()) payload.insert(at, 1, payload[at]);
        break;
    }
  }
}

// Whatever a payload is, the test says yes exactly when the message record's way gives it back
// unchanged, and then tells the same message type. Short texts, and long ones that cross many
// scan blocks.
TEST_P(PacketBytesScans, AgreesWithTheMessageRecordOnMutatedPackets) {
  for (const auto& [scale, count] : {std::pair<std::size_t, int>{1, 40000}, {40, 3000}}) {
    Awkward awkward(13, scale);
    int accepted = 0;
    for (int i = 0; i < count; ++i) {
      std::string payload = WrittenPacket(awkward.Message());
      Mutate(awkward, payload, 2);
      int32_t referenceType = 0;
      const std::optional<std::string> reference = Reference(payload, &referenceType);
      const bool unchanged = reference.has_value() && *reference == payload;
      int32_t msgType = -1;
      ASSERT_EQ(IsWriterForm(payload, &msgType), unchanged) << payload;
      if (unchanged) {
        ++accepted;
        EXPECT_EQ(msgType, referenceType) << payload;
      }
    }
    // Most packets are left sound by no mutation or a harmless one.
    EXPECT_GT(accepted, count / 4) << scale;
  }
}

// Random bytes of ASCII, stray bytes and sequences with leads and continuation bytes at their
// ranges' edges.
std::string EdgeBytes(std::mt19937& random, std::size_t units) {
  const unsigned char stray[] = {0x00, 0x01, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF};
  const unsigned char leads[] = {0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xC1, 0xF5};
  const unsigned char continuations[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0x41};
  std::string bytes;
  for (std::size_t u = 0; u < units; ++u) {
    const auto roll = static_cast<unsigned>(random() % 8);
    if (roll < 4) {
      bytes += static_cast<char>('a' + roll);
    } else if (roll == 4) {
      bytes += static_cast<char>(stray[random() % std::size(stray)]);
    } else {
      bytes += static_cast<char>(leads[random() % std::size(leads)]);
      for (auto k = 1 + random() % 3; k > 0; --k) {
        bytes += static_cast<char>(continuations[random() % std::size(continuations)]);
      }
    }
  }
  return bytes;
}

// Clean means: given back unchanged by the conversion to UTF-16 and back, and no zero byte.
// Random texts at every length, and so at every place in a block.
TEST_P(PacketBytesScans, CleanUtf8IsExactlyWhatTheConversionGivesBack) {
  std::mt19937 random(15);
  int clean = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string bytes = EdgeBytes(random, random() % 60);
    const bool valid = Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes;
    const bool expected = valid && bytes.find('\0') == std::string::npos;
    ASSERT_EQ(IsCleanUtf8(bytes), expected) << testing::PrintToString(bytes);
    ASSERT_EQ(IsValidUtf8(bytes), valid) << testing::PrintToString(bytes);
    clean += expected ? 1 : 0;
  }
  EXPECT_GT(clean, 1000);
}

TEST(PacketBytes, CleanUtf8IsWhatTheConversionTakesWithoutAReplacement) {
  const std::string clean[] = {"", "plain ASCII text of some length, longer than a word",
                               "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
                               "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF \xEF\xBF\xBD"};
  const std::string unclean[] = {std::string("\0", 1),
                                 std::string("12345678\0", 9),
                                 "\x80",
                                 "\xC1\xBF",
                                 "\xE0\x9F\xBF",
                                 "\xED\xA0\x80",
                                 "\xF0\x8F\xBF\xBF",
                                 "\xF4\x90\x80\x80",
                                 "\xF5\x80\x80\x80",
                                 "\xFF",
                                 "abc\xE3\x83",
                                 "\xE3\x83x"};
  for (const std::string& bytes : clean) {
    EXPECT_TRUE(IsCleanUtf8(bytes)) << bytes;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);
  }
  for (const std::string& bytes : unclean) EXPECT_FALSE(IsCleanUtf8(bytes)) << bytes;
}

// Fixed-layout records written from their bytes give what the message record gives, whatever
// the fields hold: sequences cut by a field's width or by a zero byte, fields that start with a
// continuation byte, bytes after a text's zero.
TEST_P(PacketBytesScans, FixedRecordFieldsWriteWhatTheMessageRecordWrites) {
  Awkward awkward(14);
  std::mt19937 random(16);
  int written = 0;
  for (int i = 0; i < 20000; ++i) {
    test::FixedRecordBuilder builder;
    builder.msgType = static_cast<uint32_t>(awkward.Number());
    builder.processId = static_cast<uint32_t>(awkward.Number());
    builder.threadName = awkward.Text(4);
    builder.computerName = awkward.Text(4);
    builder.appName = awkward.Text(6);
    builder.category = awkward.Text(6);
    builder.typeName = awkward.Text(6);
    builder.categoryColor = awkward.Number();
    builder.categoryFontColor = awkward.Number();
    builder.msgText = awkward.Text(5);
    builder.details = awkward.Text(5);
    if (awkward.Below(4) == 0) builder.msgText += std::string("\0tail", 5);
    if (awkward.Below(4) == 0) builder.details.insert(0, "\xE3\x83");  // broken
    if (awkward.Below(2) == 0) {
      std::string* names[] = {&builder.threadName, &builder.computerName, &builder.appName,
                              &builder.category,   &builder.typeName,     &builder.msgText,
                              &builder.details};
      *names[awkward.Below(std::size(names))] = EdgeBytes(random, random() % 30);
    }
    const std::string body = builder.Body();
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    ASSERT_EQ(FixedRecordSize(bytes), static_cast<int64_t>(body.size()));

    TVantrelMessage reference;
    LoadFixedRecord(reference, bytes, body.size());
    TVantrelMessage typeHolder;
    PacketFields fields;
    // Refusing is always safe (the message record's way then writes the record); saying yes
    // must give the same bytes.
    if (!FixedRecordFields(bytes, body.size(), typeHolder, fields)) continue;
    ++written;
    std::string out;
    AppendTransportPacket(fields, out);
    ASSERT_EQ(out, WrittenPacket(reference)) << i;
  }
  EXPECT_GT(written, 8000);
}

// A character whose bytes run from one field into the next is two broken ones to the message
// record; so is one cut off by a zero byte, with the rest behind the zero.
TEST_P(PacketBytesScans, FixedRecordFieldsDoNotJoinSequencesAcrossFields) {
  struct Case {
    const char* name;
    void (*set)(test::FixedRecordBuilder&);
  } cases[] = {
      {"thread name into computer name",
       [](test::FixedRecordBuilder& b) {
         b.threadName = std::string(25, 't') + "\xE3";
         b.computerName = "\x83\x87pc";
       }},
      {"computer name into app name",
       [](test::FixedRecordBuilder& b) {
         b.computerName = std::string(15, 'c') + "\xE3";
         b.appName = "\x83\x87" "app";
       }},
      {"app name into category",
       [](test::FixedRecordBuilder& b) {
         b.appName = std::string(39, 'a') + "\xE3\x83";
         b.category = "\x87" "cat";
       }},
      {"message text into details",
       [](test::FixedRecordBuilder& b) {
         b.msgText = "text\xF0\x9F";
         b.details = "\x98\x80 details";
       }},
      {"cut by a zero byte",
       [](test::FixedRecordBuilder& b) { b.msgText = std::string("text\xE3\0\x83\x87", 8); }},
  };
  for (const Case& c : cases) {
    test::FixedRecordBuilder builder;
    c.set(builder);
    const std::string body = builder.Body();
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    TVantrelMessage reference;
    LoadFixedRecord(reference, bytes, body.size());
    TVantrelMessage typeHolder;
    PacketFields fields;
    if (!FixedRecordFields(bytes, body.size(), typeHolder, fields)) continue;
    std::string out;
    AppendTransportPacket(fields, out);
    EXPECT_EQ(out, WrittenPacket(reference)) << c.name;
  }
}

TEST(PacketBytes, FixedRecordSizeRefusesWhatTheReaderRefuses) {
  struct Case {
    const char* name;
    int32_t time;
    int32_t date;
    int64_t textLength;
    int64_t detailsLength;
  } cases[] = {
      {"date too early", 0, 730000, 1, 1},
      {"date too late", 0, 766500, 1, 1},
      {"time negative", -1, 738000, 1, 1},
      {"time past the day", 86400001, 738000, 1, 1},
      {"text length negative", 0, 738000, 0xFFFFFFFF, 1},
      {"details length negative", 0, 738000, 1, 0xFFFFFFFF},
      {"lengths too large together", 0, 738000, 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    test::FixedRecordBuilder builder;
    builder.time = c.time;
    builder.date = c.date;
    builder.textLength = c.textLength;
    builder.detailsLength = c.detailsLength;
    const std::string header = builder.Header();
    EXPECT_EQ(FixedRecordSize(reinterpret_cast<const unsigned char*>(header.data())), -1) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, PacketBytesScans, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "Widest" : "Narrow"; });

}  // namespace
}  // namespace vt
