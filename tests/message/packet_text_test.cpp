// The packet text's one reader and one writer, on UTF-8 bytes, against the slow UTF-16 reference
// record: for every legal form of a packet (other item orders, names in other letter cases,
// leading zeros, hexadecimal numbers, needless quotes, repeated items), for mutated and malformed
// ones, the same failure (class and message), the same values and the same written bytes; once
// through the message record's UTF-8 edge and once the split run's way, from payload bytes
// through views straight to packet bytes. Every scan width takes its turn.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/AwkwardText.h"
#include "common/ReferenceBridge.h"
#include "common/ScanWidths.h"
#include "message/PacketText.h"
#include "message/VantrelMessage.h"
#include "reference/ReferenceMessage.h"
#include "util/Errors.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {
namespace {

using test::Awkward;

// What a way makes of a payload: the bytes written again, or the failure that reading raised.
struct Outcome {
  std::string written;
  std::string failure;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "[" << o.written << "] " << o.failure;
}

template <typename F>
std::string FailureOf(F f) {
  try {
    f();
  } catch (const EVantrelError& failure) {
    return std::string(failure.ClassName()) + ": " + failure.Message();
  }
  return {};
}

Outcome ReferenceWay(std::string_view payload) {
  reference::TVantrelMessage m;
  Outcome o;
  o.failure = FailureOf([&] { reference::ReadTransportPacketBytes(payload, m); });
  if (o.failure.empty()) o.written = reference::TransportPacketBytes(m);
  return o;
}

Outcome RecordWay(std::string_view payload) {
  TVantrelMessage m;
  Outcome o;
  o.failure = FailureOf([&] { m.SetAsTransportPacketUtf8(payload); });
  if (o.failure.empty()) m.AppendTransportPacketUtf8(o.written);
  return o;
}

// The split run's way: malformed UTF-8 replaced, the text read into views and written from them.
Outcome DirectWay(std::string_view payload) {
  std::string replaced;
  PacketFields fields;
  Outcome o;
  o.failure = FailureOf([&] { ReadPacketPayload(payload, replaced, fields); });
  if (!o.failure.empty()) return o;
  o.written.resize(TransportPacketBound(fields));
  o.written.resize(
      static_cast<std::size_t>(WritePacketText(fields, true, o.written.data()) - o.written.data()));
  return o;
}

// The split run's way with the proof: a payload proven to be in the writer's form goes out as it
// stands, and the fields read with the proof must write exactly it; any other goes the direct way.
Outcome ProvenWay(std::string_view payload, bool* proven = nullptr) {
  std::string replaced;
  PacketFields fields;
  Outcome o;
  bool held = false;
  o.failure = FailureOf([&] { held = ReadPacketPayload(payload, replaced, fields, true); });
  if (proven != nullptr) *proven = held;
  if (!o.failure.empty()) return o;
  o.written.resize(TransportPacketBound(fields));
  o.written.resize(
      static_cast<std::size_t>(WritePacketText(fields, true, o.written.data()) - o.written.data()));
  if (held && o.written != payload) o.failure = "proven, but the writer writes " + o.written;
  return o;
}

// The direct way for a payload with `behind` bytes of `filler` that may be read past its end:
// what is copied of them past a text's end must not reach the packet.
Outcome DirectWayWithBytesBehind(std::string_view payload, std::size_t behind, char filler) {
  // Memory of the exact size, so that a read past what may be read shows under the sanitizers.
  const auto memory = std::make_unique<char[]>(payload.size() + behind);
  std::memcpy(memory.get(), payload.data(), payload.size());
  std::memset(memory.get() + payload.size(), filler, behind);
  std::string replaced;
  PacketFields fields;
  Outcome o;
  o.failure = FailureOf([&] {
    ReadPacketPayload({memory.get(), payload.size()}, replaced, fields, false,
                      memory.get() + payload.size() + behind);
  });
  if (!o.failure.empty()) return o;
  o.written.resize(TransportPacketBound(fields));
  o.written.resize(
      static_cast<std::size_t>(WritePacketText(fields, true, o.written.data()) - o.written.data()));
  return o;
}

void ExpectAsReference(std::string_view payload, const std::string& what = {}) {
  const Outcome reference = ReferenceWay(payload);
  ASSERT_EQ(RecordWay(payload), reference) << what << " " << testing::PrintToString(payload);
  ASSERT_EQ(DirectWay(payload), reference) << what << " " << testing::PrintToString(payload);
  ASSERT_EQ(ProvenWay(payload), reference) << what << " " << testing::PrintToString(payload);
}

class PacketTextScans : public test::ScanWidthTest {};

TEST(PacketText, TheWriterWritesWhatTheReferenceWrites) {
  Awkward awkward(11);
  for (int i = 0; i < 5000; ++i) {
    const TVantrelMessage m = awkward.Message();
    const reference::TVantrelMessage slow = test::ToReference(m);
    std::string out = "kept";
    m.AppendTransportPacketUtf8(out);
    ASSERT_EQ(out, "kept" + reference::TransportPacketBytes(slow)) << i;
    ASSERT_EQ(m.AsString(), slow.AsString()) << i;
  }
}

// Numbers of every count of digits, signs and the extremes, in every number item: the numbers
// written together are converted two at a time, so each is paired with each; a message type and
// content both below 100 are converted on their own (93 is a message type, 44 a content kind).
TEST(PacketText, NumbersOfEveryLengthAreWrittenAsTheReferenceWrites) {
  const int64_t values[] = {
      0,    7,     9,        10,        44,         93,        99,         100,       1000,
      9999, 10000, 12345678, 99999999,  100000000,  999999999, 1000000000, INT32_MAX, -1,
      -99,  -100,  -10000,   -99999999, -100000000, INT32_MIN, UINT32_MAX};
  for (const int64_t a : values) {
    for (const int64_t b : values) {
      TVantrelMessage m;
      m.SetMsgType(static_cast<int32_t>(a));
      m.SetMsgContent(static_cast<int32_t>(b));
      m.SetTimeStamp({static_cast<int32_t>(b), static_cast<int32_t>(a)});
      m.SetProcessID(static_cast<uint32_t>(a));
      m.SetCategoryColor(static_cast<TColor>(b));
      m.SetCategoryFontColor(static_cast<TColor>(a));
      std::string out;
      m.AppendTransportPacketUtf8(out);
      ASSERT_EQ(out, reference::TransportPacketBytes(test::ToReference(m))) << a << ", " << b;
    }
  }
}

TEST(PacketText, ATextWithAZeroIsQuotedByWhatComesBeforeTheZero) {
  for (const std::u16string& text :
       {std::u16string(u"a\0 b", 4), std::u16string(u" \0b", 3), std::u16string(u"\"\0\"", 3)}) {
    TVantrelMessage m;
    m.SetMsgText(text);
    reference::TVantrelMessage slow;
    slow.SetMsgText(text);
    EXPECT_EQ(m.AsTransportPacket(), slow.AsTransportPacket());
    std::string bytes;
    m.AppendTransportPacketUtf8(bytes);
    EXPECT_EQ(bytes, reference::TransportPacketBytes(slow));
  }
}

// A lone surrogate set through a UTF-16 property stays in the record and its UTF-16 text forms,
// and becomes U+FFFD only in the bytes written to a file; reading a text clears that.
TEST(PacketText, ALoneSurrogateSurvivesUntilItIsWritten) {
  const std::u16string lone = u"a\xD800|b\xDC00";
  TVantrelMessage m;
  m.SetMsgText(lone);
  m.SetCategory(std::u16string(1, u'\xDBFF'));
  reference::TVantrelMessage slow = test::ToReference(m);
  EXPECT_EQ(m.MsgText(), lone);
  EXPECT_EQ(m.AsString(), slow.AsString());
  std::string bytes;
  m.AppendTransportPacketUtf8(bytes);
  EXPECT_EQ(bytes, reference::TransportPacketBytes(slow));
  EXPECT_NE(bytes.find("\xEF\xBF\xBD"), std::string::npos);

  TVantrelMessage read;
  read.SetAsString(m.AsString());
  EXPECT_EQ(read, m);
  read.SetAsTransportPacketUtf8(bytes);
  EXPECT_EQ(read.MsgText(), u"a\xFFFD|b\xFFFD");
}

// Every legal way to write the same message, and the nearly legal ones: read as the reference
// reads them, and written as the reference writes them.
TEST_P(PacketTextScans, EveryFormOfAPacketReadsAndWritesAsTheReference) {
  const std::string written =
      "<BOM>MsgType=1|MsgContent=7|MsgText=x|TimeStamp=738000.5|"
      "ProcessID=9|ThreadName=t|AppName=a|ComputerName=c<EOM>";
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = written;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string cases[] = {
      written,
      // Other writers' forms.
      "<BOM>ComputerName=c|AppName=a|ThreadName=t|ProcessID=9|TimeStamp=738000.5|MsgText=x|"
      "MsgContent=7|MsgType=1<EOM>",
      "<BOM>msgtype=1|MSGCONTENT=7|msgText=x|TimeStamp=738000.5|processid=9|THREADNAME=t|"
      "appname=a|computerName=c<EOM>",
      "<BOM>MsgType=001|MsgContent=$7|MsgText=x|TimeStamp=0738000.005|ProcessID=0x9|"
      "ThreadName=t|AppName=a|ComputerName=c|CategoryColor=X00FF|CategoryFontColor=-$1<EOM>",
      "<BOM>\"MsgType=1\"|\"MsgContent=7\"|\"MsgText=x\"|\"TimeStamp=738000.5\"|\"ProcessID=9\"|"
      "\"ThreadName=t\"|\"AppName=a\"|\"ComputerName=c\"|\"Category=\"<EOM>",
      "<BOM>MsgText=first|MsgType=2|MsgText=second|MsgType=1|MsgContent=5|MsgContent=7<EOM>",
      "<BOM>MsgType=5|MsgContent=1000|MsgType=5<EOM>",
      "<BOM>MsgType=+1 | MsgContent= 7|MsgText=x|ProcessID=  9|CategoryColor=1.5e3<EOM>",
      "<BOM>MsgType=true|MsgContent=FALSE|ProcessID=2.5|CategoryColor=-0.5<EOM>",
      "<BOM>\"MsgText=say \"\"hi\"\"\"|\"Details=a|b\"|\"Category=\"\"\"<EOM>",
      "<BOM>\"Msg\"\"Text=x\"|\"MsgText=\"\"\"\"\"\"|\"TypeName=open \"\" to the end",
      replaced("MsgType=1", "MsgType=5"),
      replaced("MsgType=1", "MsgType=4"),
      replaced("MsgContent=7", "MsgContent=8"),
      replaced("MsgContent=7|", ""),
      replaced("MsgText=x", "MsgText=x y"),
      replaced("MsgText=x", "MsgText=x\"y"),
      replaced("MsgText=x", "\"MsgText=x\"y\""),
      replaced("MsgText=x", "\"MsgText=x y"),
      replaced("MsgText=x|", "MsgText=x||"),
      replaced("MsgText=x|", "MsgText=x|Details=|"),
      replaced("MsgText=x|", "MsgText=x |"),
      replaced("|TimeStamp", "| TimeStamp"),
      // Single blanks around a delimiter, and what sends them the long way: a mark or a second
      // blank behind them, the text's end right behind them.
      replaced("|TimeStamp", " | TimeStamp"),
      replaced("|TimeStamp", "\t|\x01TimeStamp"),
      replaced("|TimeStamp", " | \xCC\x81TimeStamp"),
      replaced("|TimeStamp", " |  TimeStamp"),
      replaced("|TimeStamp", " | \"TimeStamp=1.5\" |TimeStamp"),
      replaced("<EOM>", " | <EOM>"),
      replaced("<EOM>", " | x<EOM>"),
      replaced("|TimeStamp", "|\xCC\x81\xCC\x81TimeStamp"),
      replaced("|TimeStamp", "| \xCC\x81 \xE2\x83\x9DTimeStamp"),
      replaced("|TimeStamp", "|\xF0\x9D\x85\xA5TimeStamp"),  // a mark outside the BMP stays
      replaced("|TimeStamp", "\"|\"\xCC\x81TimeStamp"),
      replaced("TimeStamp=738000.5", "TimeStamp=738000.05"),
      replaced("TimeStamp=738000.5", "TimeStamp=738000"),
      replaced("TimeStamp=738000.5", "TimeStamp=1.00000000000000000005"),
      replaced("TimeStamp=738000.5", "TimeStamp=1.0000000000000000000\xC3\xA9"),
      replaced("TimeStamp=738000.5", "TimeStamp=1.2.3"),
      replaced("TimeStamp=738000.5", "timestamp=1.2"),
      replaced("ProcessID=9", "ProcessID=-1"),
      replaced("ProcessID=9", "ProcessID=4294967296"),
      replaced("ProcessID=9", "ProcessID=$FFFFFFFF"),
      replaced("ProcessID=9", "ProcessID=abc"),
      replaced("ProcessID=9", "ProcessID=1e400"),
      replaced("ProcessID=9", "ProcessID=-0"),
      replaced("ProcessID=9", "ProcessID= -7"),
      replaced("ProcessID=9", "ProcessID=+0004294967295"),
      replaced("ProcessID=9", "ProcessID=+4294967296"),
      replaced("ProcessID=9", "ProcessID=000000000000000000000000009"),
      replaced("ProcessID=9", "ProcessID=-99999999999999999999"),
      replaced("ProcessID=9", "ProcessID=9 "),
      replaced("ProcessID=9", "ProcessID=1,234"),
      // Read as integers: which of them are hexadecimal is told by what precedes their digits.
      replaced("ProcessID=9", "ProcessID=0"),
      replaced("ProcessID=9", "ProcessID=+0"),
      replaced("ProcessID=9", "ProcessID=  0"),
      replaced("ProcessID=9", "ProcessID=0010"),
      replaced("ProcessID=9", "ProcessID=  +0x10"),
      replaced("ProcessID=9", "ProcessID=-0X1"),
      replaced("ProcessID=9", "ProcessID= $0"),
      replaced("ProcessID=9", "ProcessID=x00"),
      replaced("ProcessID=9", "ProcessID=9223372036854775807"),
      replaced("ProcessID=9", "ProcessID=9223372036854775808"),
      replaced("MsgType=1", "MsgType=abc"),
      replaced("MsgType=1", "MsgType=1e400"),
      replaced("MsgType=1", "MsgType=2147483648"),
      replaced("ComputerName=c", "ComputerName=c|CategoryColor=16777215"),
      replaced("ComputerName=c", "ComputerName=c|CategoryColor=-1"),
      replaced("ComputerName=c", "ComputerName=c|CategoryColor=$FFFFFFFF"),
      replaced("ComputerName=c", "ComputerName=c|CategoryFontColor=-16777216"),
      replaced("ComputerName=c", "ComputerName=c|Other=1|AsString=x|=y|z"),
      replaced("ComputerName=c", "ComputerName=c|"),
      replaced("<EOM>", "<eom>"),
      replaced("<EOM>", ""),
      replaced("<BOM>", ""),
      replaced("<BOM>", "<bom>"),
      replaced("<BOM>", " <BOM>"),
      replaced("MsgText=x", "MsgText=\xC3"),
      replaced("MsgText=x", "MsgText=\xC0\xAF"),
      replaced("MsgText=x", "MsgText=\xED\xA0\x80"),
      replaced("MsgText=x", "MsgText=\xF4\x90\x80\x80"),
      replaced("MsgText=x", "MsgText=\xE3\x83|\xCC"),
      replaced("MsgText=x", std::string("MsgText=x\0y|MsgType=3", 21)),
      replaced("MsgText=x", std::string("\"MsgText=x\0y\"", 13)),
      "",
      "<BOM>",
      "<BOM><EOM>",
      "<BOM>MsgType=1\xF0\x9F\x98\x80<EOM>",
  };
  for (const std::string& text : cases) ExpectAsReference(text);
}

// Numbers in every form that the integer syntax, the decimal syntax and the truth words turn on,
// and near misses: every value of up to three of these pieces, in each kind of numeric item.
// Bytes that may be read behind the payload let its texts be copied in one piece: texts around
// that piece's size ending at the payload's end or just before it, an empty one written from the
// payload's very end, quoted or not, given twice,
// malformed (read from replaced bytes), cut by a zero byte, with as many bytes behind as the
// piece needs, one fewer, or none; the bytes behind would change the packet if they reached it.
TEST_P(PacketTextScans, TextsCopiedIntoTheBytesBehindThePayload) {
  const std::size_t sizes[] = {0, 1, 2, 62, 63, 64, 65, 130};
  const std::size_t behinds[] = {0, 1, 63, 64, 65, 200};
  for (const std::size_t size : sizes) {
    const std::string text(size, 't');
    const std::string spaced = size > 2 ? text.substr(0, size - 2) + " t" : text;
    const std::string payloads[] = {
        "<BOM>MsgType=1|TimeStamp=1.5|MsgText=" + text + "<EOM>",
        "<BOM>MsgType=1|AppName=a|\"MsgText=" + spaced + "\"<EOM>",
        "MsgText=" + text + "|Details=" + text,
        "Details=" + text + "|MsgText=",
        "MsgText=" + text + "|AppName=" + text + "|MsgText=x",
        "ThreadName=" + text + "|MsgText=\xE3\x83" + text,
        "Category=" + text + std::string("\0|MsgText=", 11) + text,
    };
    for (const std::string& payload : payloads) {
      const Outcome reference = ReferenceWay(payload);
      for (const std::size_t behind : behinds) {
        for (const char filler : {'\0', '"', '|', 'x'}) {
          ASSERT_EQ(DirectWayWithBytesBehind(payload, behind, filler), reference)
              << testing::PrintToString(payload) << ", " << behind << " of " << int{filler};
        }
      }
    }
  }
}

TEST(PacketText, EveryFormOfANumberReadsAsTheReference) {
  const std::string pieces[] = {
      "",      " ",    "+",  "-",    "0",     "7",          "1",          "000",
      ",",     ",000", ".",  "e",    "E",     "$",          "x",          "0x",
      "F",     "5e-1", ".5", "True", "fAlSe", "2147483648", "4294967296", "9223372036854775808",
      "1e400", "\""};
  // A colour keeps whatever number it reads (MsgType and MsgContent read theirs alike, and set
  // them through their setters); the process ID's number is read its own way; a time stamp's parts
  // by the integer syntax alone.
  const std::string items[] = {"CategoryFontColor=", "ProcessID=", "\"ProcessID=", "TimeStamp=1."};
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      for (const std::string& c : pieces) {
        for (const std::string& item : items) {
          ExpectAsReference("<BOM>" + item + a + b + c + "<EOM>", item + a + b + c);
        }
      }
    }
  }
}

// A time's "." is looked for among its first 16 bytes at once where they can be read, and byte by
// byte otherwise: a "." at every place around the 16th byte, times of every length around it, a
// second "." behind the first, times at the text's end as well as far from it, and "." bytes
// right behind a time, which are not its own.
TEST(PacketText, ATimesDotIsFoundWhereverItStands) {
  std::vector<std::string> times;
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t dot = 0; dot <= length; ++dot) {
      // Leading zeros keep both parts numbers whatever their length.
      std::string time(length, '0');
      time[length - 1] = '3';
      if (dot > 0) time[dot - 1] = '7';
      if (dot < length) time[dot] = '.';
      times.push_back(time);
      if (dot + 2 < length) {
        time[dot + 2] = '.';
        times.push_back(time);
      }
    }
  }
  for (const std::string& time : times) {
    ExpectAsReference("<BOM>TimeStamp=" + time + "|AppName=" + std::string(40, 'a') + "<EOM>",
                      time);
    ExpectAsReference("<BOM>TimeStamp=" + time + "<EOM>", time);
    ExpectAsReference("<BOM>TimeStamp=" + time + "|MsgText=." + std::string(40, '.') + "<EOM>",
                      time);
    ExpectAsReference("AppName=a|TimeStamp=" + time, time);
  }
}

// A property's name is found in place, a block of bytes at a time, when enough bytes follow the
// item's start, and byte by byte near the text's end: each name, and the near misses, read as the
// reference reads them in both places.
TEST_P(PacketTextScans, PropertyNamesAreFoundAsTheReferenceFindsThem) {
  std::vector<std::string> items;
  for (const char* name : {"MsgType", "MsgContent", "DispatchID", "MsgText", "Details", "TimeStamp",
                           "ProcessID", "ThreadName", "AppName", "ComputerName", "TypeName",
                           "Category", "CategoryColor", "CategoryFontColor"}) {
    std::string lower = name;
    std::string upper = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& spelled : {std::string(name), lower, upper}) {
      items.push_back(spelled + "=12");
      items.push_back("\"" + spelled + "=1 2\"");
    }
  }
  for (const char* item : {
           // One byte short, one byte long, a letter changed at either end, a name beyond ASCII.
           "MsgTyp=3",
           "MsgTypes=3",
           "CategoryFontColo=1",
           "CategoryFontColorX=1",
           "CategoryFontColour=1",
           "XsgType=3",
           "MsgTypX=3",
           "MsgTyp\xC3\xA9=3",
           // The start of a property's name that the lookup's hash puts in that property's slot.
           "MsgC=3",
           "MsgCon=3",
           "Comput=x",
           "CategoryF=1",
           // A property's length and fourth to seventh letters with other letters around them,
           // and short names whose bytes from the fourth on run into the "=" and the value.
           "XyzType=3",
           "\"msgtypX=1 2\"",
           "Zzzegory=x",
           "ZzzegoryColor=1",
           "ZzzegoryFontColor=1",
           "CategoryFontColoZ=1",
           "M=sgType",
           "Msg=Type",
           "MsgTy=pe",
           // Names of 7, 15 and 16 bytes that the hash puts in CategoryFontColor's slot: the
           // first two are told apart within the first 16 bytes, the last one needs the next 16.
           "Xyzaaar=1",
           "Xyzaaavqqqqqqqq=1",
           "Xyzaaacqqqqqqqqq=1",
           // No "=" within the name's reach, or one too early.
           "=3",
           "Msg=3",
           "MsgType",
           "MsgType 3",
           "AppNameAppNameAppNameAppName=x",
           // A byte that setting bit 5 turns into "=", in a quoted name: after a whole name, in
           // place of its last letter, and first.
           "\"MsgType\x1D=3\"",
           "\"Details\x1D=3\"",
           "\"MsgTyp\x1D=3\"",
           "\"\x1DsgType=3\"",
           "\"\x1D\x1D\x1D\x1D=3\"",
       }) {
    items.push_back(item);
  }
  const std::string tail = "|AppName=" + std::string(40, 'a');
  for (const std::string& item : items) {
    // Far from the end; "=" in the next item within the block; close to the end and at it.
    ExpectAsReference("<BOM>" + item + tail + "<EOM>", item);
    ExpectAsReference("<BOM>" + item + "|MsgText=" + tail + "<EOM>", item);
    ExpectAsReference("<BOM>AppName=a|" + item + "<EOM>", item);
    ExpectAsReference("AppName=a|" + item, item);
    // At the end, with bytes behind the payload that may be read, holding "=" or letters that
    // would make a name if they were the item's.
    const std::string payload = "AppName=a|" + item;
    const Outcome reference = ReferenceWay(payload);
    for (const std::size_t behind : {1, 31, 32, 64}) {
      for (const char filler : {'=', 'e'}) {
        ASSERT_EQ(DirectWayWithBytesBehind(payload, behind, filler), reference)
            << testing::PrintToString(payload) << ", " << behind << " of " << filler;
      }
    }
  }
}

// Whatever a mutated packet holds, both ways read and write it as the reference does. Short
// texts, long ones that cross many scan blocks, and texts of many kilobytes, whose marks are
// made a window at a time.
TEST_P(PacketTextScans, MutatedPacketsReadAndWriteAsTheReference) {
  for (const auto& [scale, count] :
       {std::pair<std::size_t, int>{1, 20000}, {40, 1500}, {3000, 30}}) {
    Awkward awkward(13, scale);
    for (int i = 0; i < count; ++i) {
      std::string payload;
      awkward.Message().AppendTransportPacketUtf8(payload);
      awkward.Mutate(payload, 3);
      ExpectAsReference(payload, std::to_string(i));
    }
  }
}

// A quoted item ends at the last mark of its first run of an odd number of quotation marks.
// Runs of every length up to seven, starting at every place around the end of a 64-byte word and
// of the 16 KiB whose marks are made at once, behind an even run or not, within the text or at
// its very end.
TEST_P(PacketTextScans, RunsOfQuotationMarksEndAQuotedItemAsTheReferenceReadsThem) {
  const std::string head = "MsgType=1|\"MsgText=";  // the text's first bytes, markers stripped
  for (const std::size_t boundary : {std::size_t{64}, std::size_t{128}, std::size_t{16384}}) {
    for (std::size_t start = boundary - 5; start <= boundary + 3; ++start) {
      for (std::size_t run = 1; run <= 7; ++run) {
        for (const std::string before : {"", "\"\"", "\"\"\"\" "}) {
          const std::size_t fill = start - head.size() - before.size();
          const std::string body = head + std::string(fill, 'a') + before + std::string(run, '"');
          const std::string what =
              std::to_string(run) + " at " + std::to_string(start) + " behind " + before;
          ExpectAsReference("<BOM>" + body + "b|Details=d\"|AppName=a<EOM>", what);
          ExpectAsReference("<BOM>" + body + "|AppName=a<EOM>", what + ", then a delimiter");
          ExpectAsReference("<BOM>" + body, what + ", at the end");
        }
      }
    }
  }
}

// A zero byte ends the text: the quotation marks, delimiters and items behind it count for
// nothing, wherever it stands in a 64-byte word, in texts that are marked at once and in texts
// marked a window at a time.
TEST_P(PacketTextScans, AZeroByteEndsTheTextAsTheReferenceEndsIt) {
  for (const std::size_t zero :
       {std::size_t{0}, std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{65},
        std::size_t{128}, std::size_t{16382}, std::size_t{16383}, std::size_t{16384}}) {
    for (const std::string head : {"\"MsgText=", "MsgText=", "MsgType=1|\"Details=\"\""}) {
      if (zero < head.size()) continue;
      for (const std::string after : {"", "\"", "\"|MsgType=3|\"", "\"\"b|AppName=a"}) {
        const std::string text =
            head + std::string(zero - head.size(), 'a') + std::string(1, '\0') + after;
        ExpectAsReference(text, head + " zero at " + std::to_string(zero) + " then " + after);
        ExpectAsReference("<BOM>" + text + "<EOM>", "markers, zero at " + std::to_string(zero));
      }
    }
  }
}

TEST_P(PacketTextScans, MalformedUtf8IsReadAsTheReferenceReadsIt) {
  std::mt19937 random(17);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = test::EdgeBytes(random, random() % 40);
    ExpectAsReference("<BOM>MsgText=" + text + "|Category=" + text + "<EOM>", std::to_string(i));
    ExpectAsReference("\"MsgText=" + text, std::to_string(i));
  }
}

// What the writer writes is proven to be in its form, short packets and packets of many kilobytes
// alike (the proof then marks them a window at a time), but for time stamps too long for the
// proof's quick look (more than 16 bytes, such as -2147483648.5), which the reader reads instead.
TEST_P(PacketTextScans, WhatTheWriterWritesIsProvenToBeInItsForm) {
  for (const auto& [scale, count] : {std::pair<std::size_t, int>{1, 20000}, {3000, 20}}) {
    Awkward awkward(19, scale);
    int proofs = 0;
    for (int i = 0; i < count; ++i) {
      const TVantrelMessage m = awkward.Message();
      std::string payload;
      m.AppendTransportPacketUtf8(payload);
      const TTimeStamp stamp = m.TimeStamp();
      const std::size_t stampSize =
          std::to_string(stamp.Date).size() + 1 + std::to_string(stamp.Time).size();
      bool proven = false;
      ASSERT_EQ(ProvenWay(payload, &proven), ReferenceWay(payload)) << i;
      ASSERT_EQ(proven, stampSize <= 16) << testing::PrintToString(payload);
      proofs += proven ? 1 : 0;
    }
    EXPECT_GT(proofs, count / 2);
  }
}

// A packet that differs from the writer's form in any one way is not proven, and is read and
// written as the reference reads and writes it.
TEST_P(PacketTextScans, APacketThatTheWriterWouldWriteOtherwiseIsNotProven) {
  const std::string written =
      "<BOM>MsgType=1|MsgContent=7|\"MsgText=x y\"|TimeStamp=738000.5|ProcessID=9|"
      "ThreadName=t|AppName=a|ComputerName=c|CategoryColor=255<EOM>";
  bool proven = false;
  ASSERT_EQ(ProvenWay(written, &proven), ReferenceWay(written));
  ASSERT_TRUE(proven);
  const std::pair<std::string_view, std::string_view> changes[] = {
      {"MsgType=1", "MsgType=01"},
      {"MsgType=1", "MsgType=+1"},
      {"MsgType=1", "MsgType=5"},
      {"MsgType=1", "msgType=1"},
      {"MsgType=1", "\"MsgType=1\""},
      {"MsgContent=7", "MsgContent=8"},
      {"MsgContent=7|", ""},
      {"\"MsgText=x y\"", "\"MsgText=xy\""},
      {"\"MsgText=x y\"", "MsgText=x y"},
      {"\"MsgText=x y\"", "\"MsgText=x y"},
      {"y\"|", "y\"\"|"},
      {"y\"|", "y\" |"},
      {"|TimeStamp", "|DispatchID=|TimeStamp"},
      {"|TimeStamp", "|Details=|TimeStamp"},
      {"|TimeStamp", "||TimeStamp"},
      {"|TimeStamp", "| TimeStamp"},
      {"738000.5", "738000"},
      {"738000.5", "738000.05"},
      {"738000.5", "738000.5.1"},
      {"738000.5", "-0.5"},
      {"738000.5", "2147483648.5"},
      {"ProcessID=9", "ProcessID=4294967296"},
      {"ProcessID=9", "ProcessID=-9"},
      {"ProcessID=9|", "ProcessID=9|ProcessID=9|"},
      {"ID=9", "ID=00000009"},
      {"738000.5", "00738000.5"},
      {"738000.5", "738000.-05"},
      {".5|", ".99999999 |"},
      {"ThreadName=t|", ""},
      {"AppName=a|ComputerName=c", "ComputerName=c|AppName=a"},
      {"CategoryColor=255", "CategoryColor=16777215"},
      {"CategoryColor=255", "CategoryColor=-1"},
      {"CategoryColor=255", "CategoryFontColor=0"},
      {"CategoryColor=255", "CategoryColor=255|"},
      {"CategoryColor=255", "CategoryColor=255|Other=1"},
      {"CategoryColor=255", "CategoryColor=2147483648"},
      {"<EOM>", "<eom>"},
      {"<EOM>", ""},
      {"<BOM>", ""},
      {"ComputerName=c", std::string_view("Computer\0ame=c", 14)},
  };
  for (const auto& [from, to] : changes) {
    std::string text = written;
    text.replace(text.find(from), from.size(), to);
    ASSERT_EQ(ProvenWay(text, &proven), ReferenceWay(text)) << text;
    EXPECT_FALSE(proven) << testing::PrintToString(text);
  }
}

// A text is proven exactly when the reference writes it back byte for byte: items quoted with and
// without need, quotation marks doubled at a value's start and end or standing alone, delimiters
// and blanks inside and outside quotation marks, optional items present, empty or absent, a text
// that ends inside quotation marks; each value grown a byte at a time so that its marks and its end
// stand at every place around the ends of the 64-byte words, and the text ends at one (128 bytes).
TEST_P(PacketTextScans, ATextIsProvenExactlyWhenTheReferenceWritesItBack) {
  // An item of a packet as it stands, `fill` standing for a value's plain bytes.
  const std::string_view items[] = {
      "MsgText=fill",
      "\"MsgText=fill b\"",
      "\"MsgText=\"\"fill\"",
      "\"MsgText=fill\"\"\"",
      "\"MsgText=fill\"",
      "MsgText=fill\"x",
      "\"MsgText=fill|x\"",
      "\"MsgText=\"\"\"\"fill\"",
      "\"MsgText=fill\"\"\"\"\"",
      "\"MsgText=f\"\"ill\"",
      "\"MsgText=fill\"\"b\"c",
      "\"MsgText=fill\" ",
      "MsgText=fill b",
      "\"MsgText=fill\"\"|b",
      "MsgText=",
      "\"MsgText=fill\"|\"Details=\"\"\"",
      "MsgText=fill|Details=",
      "MsgText=fill|Details=d",
      "MsgText=fill|\"Details=x y\"",
      "MsgText=\"\"",
  };
  // The rest of the packet around it: the item in the middle, or last of all.
  const std::string_view heads[] = {"MsgType=1|MsgContent=7|",
                                    "MsgType=1|MsgContent=7|DispatchID=q|"};
  const std::string middle =
      "|TimeStamp=738000.5|ProcessID=9|ThreadName=t|AppName=a|ComputerName=c";
  int proofs = 0;
  for (const std::string_view head : heads) {
    for (const std::string_view item : items) {
      for (std::size_t fill = 0; fill <= 140; ++fill) {
        std::string value(item);
        if (const std::size_t at = value.find("fill"); at != std::string::npos) {
          value.replace(at, 4, std::string(fill, 'a'));
        }
        for (const bool last : {false, true}) {
          std::string text = std::string(head) + value + middle;
          if (last) {
            text = std::string(head) + "MsgText=m" + middle + "|" + value;
            text.replace(text.rfind("MsgText="), 8, "Category=");
          }
          const std::string payload = "<BOM>" + text + "<EOM>";
          const Outcome reference = ReferenceWay(payload);
          bool proven = false;
          ASSERT_EQ(ProvenWay(payload, &proven), reference) << payload;
          ASSERT_EQ(proven, reference.failure.empty() && reference.written == payload) << payload;
          proofs += proven ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(proofs, 1000);
}

// The proof at the text's end, in memory of the payload's exact size or with bytes behind it that
// spell what a cut name lacks: a last item whose name the end cuts, with or without its quotation
// mark, a text that ends right after a name's "=" or after a delimiter, items that the writer may
// leave out standing last. Nothing past what may be read is read (the sanitizers tell), and a
// text is proven exactly when the reference writes it back.
TEST_P(PacketTextScans, TheProofAtTheTextsEndTakesOnlyWhatStandsInIt) {
  const std::string head =
      "MsgType=1|MsgContent=7|MsgText=m|TimeStamp=738000.5|ProcessID=9|ThreadName=t|AppName=a|"
      "ComputerName=c";
  const std::string_view tails[] = {
      "",
      "|",
      "|C",
      "|Categ",
      "|Category",
      "|Category=",
      "|\"Category=",
      "|\"Category=\"",
      "|Category=k",
      "|Category=k|",
      "|Category=k|CategoryColor",
      "|Category=k|CategoryColor=",
      "|Category=k|CategoryColor=5",
      "|Category=k|CategoryColor=5|CategoryFontColo",
      "|Category=k|CategoryColor=5|CategoryFontColor",
      "|Category=k|CategoryColor=5|CategoryFontColor=",
      "|Category=k|CategoryColor=5|CategoryFontColor=6",
      "|Category=k|CategoryColor=5|\"CategoryFontColor=",
      "|CategoryFontColor=6",
      "|TypeName=",
      "|TypeNam",
  };
  const std::string_view behinds[] = {"", "=", "r=6", "Color=5|CategoryFontColor=6",
                                      "\"Category=k\""};
  for (const std::string_view tail : tails) {
    const std::string payload = "<BOM>" + head + std::string(tail) + "<EOM>";
    const Outcome reference = ReferenceWay(payload);
    for (const std::string_view behind : behinds) {
      const std::size_t size = payload.size() + behind.size();
      const auto memory = std::make_unique<char[]>(size);
      std::memcpy(memory.get(), payload.data(), payload.size());
      std::memcpy(memory.get() + payload.size(), behind.data(), behind.size());
      std::string replaced;
      PacketFields fields;
      Outcome o;
      bool proven = false;
      o.failure = FailureOf([&] {
        proven = ReadPacketPayload({memory.get(), payload.size()}, replaced, fields, true,
                                   behind.empty() ? nullptr : memory.get() + size);
      });
      if (o.failure.empty()) {
        o.written.resize(TransportPacketBound(fields));
        o.written.resize(static_cast<std::size_t>(
            WritePacketText(fields, true, o.written.data()) - o.written.data()));
      }
      ASSERT_EQ(o, reference) << payload << " + " << behind;
      ASSERT_EQ(proven, reference.failure.empty() && reference.written == payload)
          << payload << " + " << behind;
    }
  }
}

VT_INSTANTIATE_FOR_EVERY_SCAN_WIDTH(PacketTextScans);

}  // namespace
}  // namespace vt
