// Fixed-layout records written from their bytes (the split run's way, texts as views, malformed
// ones replaced) against the slow way: the record read field by field into the UTF-16 reference
// record and written from it. Sequences cut by a field's width or by a zero byte, fields that
// start with a continuation byte, bytes after a text's zero, at every scan width.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "common/AwkwardText.h"
#include "common/ScanWidths.h"
#include "message/PacketText.h"
#include "records/FixedRecord.h"
#include "records/FixedRecordBuilder.h"
#include "reference/ReferenceRecords.h"
#include "util/TextScan.h"

namespace vt {
namespace {

std::string ReferencePacket(const std::string& body) {
  reference::ByteInput input(body);
  reference::TVantrelMessage m;
  EXPECT_TRUE(reference::ReadLogRecord(kFixedFormatId, input, m));
  EXPECT_EQ(input.Position(), body.size());
  return reference::TransportPacketBytes(m);
}

// `behind` bytes of `filler` follow the record and may be read: what is copied of them past a
// text's end must not reach the packet.
// With `reused`, the values are read into those, which hold what another record left in them.
std::string WrittenFromFields(const std::string& body, std::size_t behind = 0, char filler = 0,
                              PacketFields* reused = nullptr) {
  // Memory of the exact size, so that a read past what may be read shows under the sanitizers.
  const auto memory = std::make_unique<unsigned char[]>(body.size() + behind);
  std::memcpy(memory.get(), body.data(), body.size());
  std::memset(memory.get() + body.size(), filler, behind);
  const unsigned char* const bytes = memory.get();
  EXPECT_EQ(FixedRecordSize(bytes), static_cast<int64_t>(body.size()));
  std::string replaced;
  PacketFields cleared;
  PacketFields& fields = reused != nullptr ? *reused : cleared;
  FixedRecordFields(bytes, body.size(), body.size() + behind, replaced, fields);
  std::string out(TransportPacketBound(fields), '\0');
  out.resize(static_cast<std::size_t>(WritePacketText(fields, true, out.data()) - out.data()));

  TVantrelMessage loaded;  // the record's own loading gives the same
  LoadFixedRecord(loaded, bytes, body.size());
  std::string fromMessage;
  loaded.AppendTransportPacketUtf8(fromMessage);
  EXPECT_EQ(fromMessage, out);
  return out;
}

class FixedFieldsScans : public test::ScanWidthTest {};

TEST_P(FixedFieldsScans, AwkwardRecordsAreWrittenAsTheReferenceWritesThem) {
  test::Awkward awkward(14);
  std::mt19937 random(16);
  for (int i = 0; i < 10000; ++i) {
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
    // Now and then a text area of more than 4 KiB, whose texts are not indexed beforehand.
    if (i % 500 == 0) builder.details = std::string(4100, 'd') + awkward.Text(5);
    if (awkward.Below(2) == 0) {
      std::string* texts[] = {&builder.threadName, &builder.computerName, &builder.appName,
                              &builder.category,   &builder.typeName,     &builder.msgText,
                              &builder.details};
      *texts[awkward.Below(std::size(texts))] = test::EdgeBytes(random, random() % 30);
    }
    const std::string body = builder.Body();
    ASSERT_EQ(WrittenFromFields(body), ReferencePacket(body)) << i;
  }
}

// Values read into those that earlier records were read into: nothing that one record set stays
// for the next, the message content set by some types of message and a dispatch ID (which no
// fixed record has) included.
TEST_P(FixedFieldsScans, NothingThatAnEarlierRecordSetStays) {
  test::Awkward awkward(15);
  PacketFields fields;
  fields.Text(Item::kDispatchID) = {"stale", TextForm::kPlain};
  fields.msgContent = 12345;
  fields.backed = 0xFF;
  for (int i = 0; i < 2000; ++i) {
    test::FixedRecordBuilder builder;
    builder.msgType = static_cast<uint32_t>(awkward.Number());
    builder.threadName = awkward.Text(4);
    builder.typeName = awkward.Text(6);
    builder.msgText = awkward.Text(5);
    builder.details = awkward.Text(5);
    if (awkward.Below(4) == 0) builder.details.insert(0, "\xE3\x83");  // broken
    const std::string body = builder.Body();
    ASSERT_EQ(WrittenFromFields(body, 0, 0, &fields), ReferencePacket(body)) << i;
  }
}

// A character whose bytes run from one field into the next is two broken ones; so is one cut off
// by a zero byte, with the rest behind the zero.
TEST_P(FixedFieldsScans, SequencesAreNotJoinedAcrossFields) {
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
         b.appName =
             "\x83\x87"
             "app";
       }},
      {"app name into category",
       [](test::FixedRecordBuilder& b) {
         b.appName = std::string(39, 'a') + "\xE3\x83";
         b.category =
             "\x87"
             "cat";
       }},
      {"every name after the first and the message text starting inside a character",
       [](test::FixedRecordBuilder& b) {
         for (std::string* text :
              {&b.computerName, &b.appName, &b.category, &b.typeName, &b.msgText}) {
           *text = "\x83\x87" + *text;
         }
       }},
      {"type name into message text",
       [](test::FixedRecordBuilder& b) {
         b.typeName = std::string(40, 'y') + "\xE3";
         b.msgText = "\x83\x87 text";
       }},
      {"type name into details, no message text",
       [](test::FixedRecordBuilder& b) {
         b.typeName = std::string(39, 'y') + "\xF0\x9F";
         b.details = "\x98\x80 details";
       }},
      {"type name ending in a lead, no texts",
       [](test::FixedRecordBuilder& b) {
         b.typeName = std::string(40, 'y') + "\xC3";
         b.msgText.clear();
         b.details.clear();
         b.trailingByte = '\x83';
       }},
      {"message text starting with a continuation",
       [](test::FixedRecordBuilder& b) { b.msgText = "\xA9 text"; }},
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
    EXPECT_EQ(WrittenFromFields(body), ReferencePacket(body)) << c.name;
  }
}

// Each name field ends at its first zero byte or at its width, whichever comes first, and is
// quoted for what lies before that end only; the app name's field crosses a word of the index.
TEST_P(FixedFieldsScans, NameFieldsEndAtTheirFirstZeroOrTheirWidth) {
  const std::string fills[] = {
      "",
      std::string("\0 \"", 3),       // zero first: empty, the causes behind it ignored
      std::string(40, 'n') + '"',    // a quotation mark in the last byte of the widest
      std::string(40, 'n') + ' ',    // a blank there
      std::string(50, 'n') + " \"",  // causes past every width: cut off, so plain
      std::string(15, 'n') + ' ' + std::string(25, 'n'),  // a blank at 15: past the narrowest
      std::string("ab\0\"\"", 5) + std::string(40, ' '),
      std::string(25, 'n') + std::string("\0 ", 2),
      std::string("ab\0\xE3\x83", 5),  // a broken character behind the zero: none of the name's
      std::string("\0\x80", 2),
      std::string(16, '|'),
  };
  std::string test::FixedRecordBuilder::*const names[] = {
      &test::FixedRecordBuilder::threadName, &test::FixedRecordBuilder::computerName,
      &test::FixedRecordBuilder::appName, &test::FixedRecordBuilder::category,
      &test::FixedRecordBuilder::typeName};
  for (const std::string& fill : fills) {
    for (std::size_t field = 0; field < std::size(names); ++field) {
      test::FixedRecordBuilder builder;
      builder.*names[field] = fill;
      const std::string body = builder.Body();
      EXPECT_EQ(WrittenFromFields(body), ReferencePacket(body)) << field << ": " << fill;
    }
  }
}

// Each name is judged by its own bytes wherever it stands among the others: a thread name of
// every length moves the names behind it across the places where the marks go from one word of
// 64 bytes to the next, each name with a byte that asks for quoting, or a quotation mark, at its
// first or its last byte, and the byte next to it plain.
TEST_P(FixedFieldsScans, NamesAreJudgedByTheirOwnBytesWhereverTheyStand) {
  const auto name = [](std::size_t width, char first, char last) {
    std::string text(width, 'n');
    text.front() = first;
    text.back() = last;
    return text;
  };
  for (std::size_t threadLength = 1; threadLength <= 26; ++threadLength) {
    for (const bool atFirst : {false, true}) {
      test::FixedRecordBuilder builder;
      builder.threadName = std::string(threadLength, 't');
      builder.computerName = atFirst ? name(16, '"', 'c') : name(16, 'c', ' ');
      builder.appName = atFirst ? name(41, ' ', 'a') : name(41, 'a', '"');
      builder.category = atFirst ? name(41, '|', 'g') : name(41, 'g', '|');
      builder.typeName = atFirst ? name(30, '"', 'y') : name(30, 'y', '\t');
      builder.msgText = "t";
      const std::string body = builder.Body();
      EXPECT_EQ(WrittenFromFields(body), ReferencePacket(body)) << threadLength << ", " << atFirst;
    }
  }
}

// Short texts are copied in one piece of a fixed size when the record goes on that far behind
// their start: texts around that size, with the record ending right behind them or not, quoted or
// not, each name up to its whole width.
TEST_P(FixedFieldsScans, TextsAroundTheSizeCopiedInOnePiece) {
  const std::size_t sizes[] = {0, 1, 7, 16, 22, 23, 24, 31, 32, 33, 41, 63, 64, 65};
  for (const std::size_t textSize : sizes) {
    for (const std::size_t detailsSize : sizes) {
      test::FixedRecordBuilder builder;
      builder.msgText = std::string(textSize, 't');
      builder.details = std::string(detailsSize, 'd');
      if (detailsSize > 2) builder.details[detailsSize / 2] = ' ';
      builder.threadName = std::string(textSize, 'n');
      builder.appName = std::string(detailsSize, 'a');
      builder.typeName = std::string(textSize, '"');
      builder.category = std::string(detailsSize, ' ');
      const std::string body = builder.Body();
      EXPECT_EQ(WrittenFromFields(body), ReferencePacket(body)) << textSize << ", " << detailsSize;
    }
  }
}

// Bytes that may be read behind the record let its last texts be copied in one piece too: texts
// ending at the record's end or near it, with as many bytes behind it as that piece needs, one
// fewer, or none; the bytes behind are ones that would change the packet if they reached it.
TEST_P(FixedFieldsScans, TextsCopiedIntoTheBytesBehindTheRecord) {
  const std::size_t sizes[] = {0, 1, 2, 31, 62, 63, 64, 65};
  const std::size_t behinds[] = {0, 1, 2, 62, 63, 64, 65, 200};
  for (const std::size_t textSize : sizes) {
    for (const std::size_t detailsSize : sizes) {
      test::FixedRecordBuilder builder;
      builder.msgText = std::string(textSize, 't');
      builder.details = std::string(detailsSize, 'd');
      builder.typeName = "type";
      const std::string body = builder.Body();
      const std::string expected = ReferencePacket(body);
      for (const std::size_t behind : behinds) {
        for (const char filler : {'\0', '"', '|', 'x'}) {
          EXPECT_EQ(WrittenFromFields(body, behind, filler), expected)
              << textSize << ", " << detailsSize << ", " << behind << " of " << int{filler};
        }
      }
    }
  }
}

// The names and the texts are copied together, the texts in pieces where the record or the bytes
// behind it go on far enough, before they are judged: text areas whose end falls around the
// pieces' and the index's word boundaries, and around the largest area judged that way; each with a
// cause at its first byte, and at its last a cause or a character that the area's end cuts off.
TEST_P(FixedFieldsScans, TextAreasAroundTheCopysPieces) {
  const std::size_t sizes[] = {1,   2,   19,  20,  82,  83,  84,   147,  148, 210,
                               211, 212, 339, 340, 467, 468, 4095, 4096, 4097};
  for (const std::size_t areaSize : sizes) {
    for (const bool cut : {false, true}) {
      test::FixedRecordBuilder builder;
      std::string area(areaSize, 'x');
      area.front() = ' ';
      area.back() = cut ? '\xC3' : '"';
      builder.msgText = area.substr(0, areaSize / 3);
      builder.details = area.substr(areaSize / 3);
      builder.trailingByte = '|';
      const std::string body = builder.Body();
      const std::string expected = ReferencePacket(body);
      for (const std::size_t behind : {0, 64}) {
        EXPECT_EQ(WrittenFromFields(body, behind, '"'), expected)
            << areaSize << ", " << cut << ", " << behind;
      }
    }
  }
}

// Quotation marks are doubled wherever they stand in a text, whether the text is copied in one
// piece (the record, or the bytes behind it, go on far enough) or not: at its first and last byte,
// in runs, every byte one, in texts around the piece's size.
TEST_P(FixedFieldsScans, QuotationMarksAreDoubledWhereverTheyStand) {
  const std::size_t sizes[] = {1, 2, 15, 16, 17, 40, 41, 63, 64, 65};
  const auto marked = [](std::size_t size, int pattern) {
    std::string text(size, 'q');
    for (std::size_t i = 0; i < size; ++i) {
      const bool mark[] = {i == 0, i + 1 == size, i >= size / 2 && i < size / 2 + 3, true,
                           i % 7 == 3};
      if (mark[pattern]) text[i] = '"';
    }
    return text;
  };
  for (const std::size_t size : sizes) {
    for (int pattern = 0; pattern < 5; ++pattern) {
      test::FixedRecordBuilder builder;
      builder.msgText = marked(size, pattern);
      builder.details = marked(size / 2 + 1, pattern);
      builder.typeName = marked(size, 4 - pattern);
      builder.appName = marked(size, pattern);
      const std::string body = builder.Body();
      const std::string expected = ReferencePacket(body);
      for (const std::size_t behind : {0, 64}) {
        EXPECT_EQ(WrittenFromFields(body, behind, '"'), expected)
            << size << ", " << pattern << ", " << behind;
      }
    }
  }
}

VT_INSTANTIATE_FOR_EVERY_SCAN_WIDTH(FixedFieldsScans);

TEST(FixedFields, FixedRecordSizeRefusesWhatTheReaderRefuses) {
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

}  // namespace
}  // namespace vt
