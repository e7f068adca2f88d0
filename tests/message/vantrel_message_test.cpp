/*
 * Checks the message record TVantrelMessage and the record in namespace reference against the same
 * tables of cases. The cases cover construction and Clear, the two code sets, the MsgType and
 * MsgContent setters and colour packing. They also cover writing the '|'-separated packet text and
 * its <BOM>…<EOM> transport form, reading such text back, and the exception class and message that
 * each bad item raises. Expected packets are built from kCleared with Packet, Edit, WithStamp and
 * WithTextItem, and texts are compared through Show. Reading and failure cases start from
 * FullMessage, so a field that SetAsString failed to clear would show in the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/FullMessage.h"
#include "common/ReferenceBridge.h"
#include "message/VantrelMessage.h"
#include "reference/ReferenceMessage.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test::FullMessage;

// Packet text of a cleared record: type 0, content 7, and only the eight items that every expected
// packet here holds. No optional text items and no colour items appear, because a cleared record's
// colours are the defaults that the writer leaves out.
constexpr std::u16string_view kCleared =
    u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=0|ThreadName=|AppName=|"
    u"ComputerName=";

// Turns UTF-16 text into a UTF-8 std::string, the form the failure messages below stream with <<,
// so mismatches print as readable text.
std::string Show(std::u16string_view text) { return Utf16ToUtf8(text); }

// The packet text of a record that only the given message type, content kind and text set.
std::u16string Packet(int type, int content, std::u16string_view text = u"") {
  // Numbers go through std::to_string and text is inserted as is, without quoting. Cases whose
  // text needs quotation marks use WithTextItem instead.
  return u"MsgType=" + Utf8ToUtf16(std::to_string(type)) + u"|MsgContent=" +
         Utf8ToUtf16(std::to_string(content)) + u"|MsgText=" + std::u16string(text) +
         u"|TimeStamp=0.0|ProcessID=0|ThreadName=|AppName=|ComputerName=";
}

// `text` with its first `from` replaced by `to`.
std::u16string Edit(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
  std::u16string out(text);
  // `from` must occur in `text`: otherwise find gives npos and std::u16string::replace throws
  // std::out_of_range.
  out.replace(out.find(from), from.size(), to);
  return out;
}

// The cleared packet with another time stamp value, or another MsgText item.
std::u16string WithStamp(std::u16string_view stamp) {
  // For example, WithStamp(u"1.5") gives the cleared packet with "TimeStamp=1.5" in place of
  // "TimeStamp=0.0".
  return Edit(kCleared, u"TimeStamp=0.0", u"TimeStamp=" + std::u16string(stamp));
}
// Replaces "MsgText=" with a whole item, so the item can carry its own quotation marks, e.g.
// "\"MsgText=a|b\"".
std::u16string WithTextItem(std::u16string_view item) { return Edit(kCleared, u"MsgText=", item); }

// Every table below holds the reference record (tests/reference/) to the same cases as the
// product's, so that neither can drift from them while the two agree elsewhere.

// ---------------------------------------------------------------------------------------------
// Fields, setters, Assign

TEST(VantrelMessageTest, CreateAndClearGiveTheClearedPacket) {
  TVantrelMessage fresh;
  EXPECT_EQ(fresh.AsString(), kCleared);
  EXPECT_EQ(fresh.AsTransportPacket(), u"<BOM>" + std::u16string(kCleared) + u"<EOM>");
  // 16777215 is 0xFFFFFF. This default colour and the font colour 0 are both left out by the
  // writer, which is why kCleared has no colour items.
  EXPECT_EQ(fresh.CategoryColor(), 16777215);
  EXPECT_EQ(fresh.CategoryFontColor(), 0);

  // FullMessage sets every field, so Clear is checked with operator== against a fresh record, not
  // only through the text, which would hide defaulted colours.
  TVantrelMessage m = FullMessage();
  m.Clear();
  EXPECT_EQ(m, fresh);
  EXPECT_EQ(m.AsString(), kCleared);
}

TEST(VantrelMessageTest, CodeSetsHoldExactlyTheirMembers) {
  // The accepted message types. They share no value with the content kinds below, and 15 and 46 to
  // 90 are in neither set.
  const std::initializer_list<int> types = {0,  1,  2,  3,  8,  9,  10, 11, 12, 13, 14, 23, 24, 25,
                                            26, 27, 28, 29, 30, 37, 39, 40, 42, 43, 45, 91, 92, 93};
  const std::initializer_list<int> kinds = {4,  5,  6,  7,  16, 17, 18, 19, 20, 21,
                                            22, 31, 32, 33, 34, 35, 36, 38, 41, 44};
  auto in = [](std::initializer_list<int> set, int v) {
    for (int member : set) {
      if (member == v) return true;
    }
    return false;
  };
  // The sweep crosses negatives, the gaps between members and both ends of each set; the loop
  // below adds the int32 extremes and 1000.
  for (int v = -300; v <= 300; ++v) {
    EXPECT_EQ(IsMessageType(v), in(types, v)) << v;
    EXPECT_EQ(IsContentKind(v), in(kinds, v)) << v;
    EXPECT_EQ(reference::IsMessageType(v), in(types, v)) << v;
    EXPECT_EQ(reference::IsContentKind(v), in(kinds, v)) << v;
  }
  for (int32_t v : {INT32_MIN, INT32_MAX, 1000}) {
    EXPECT_FALSE(IsMessageType(v));
    EXPECT_FALSE(IsContentKind(v));
    EXPECT_FALSE(reference::IsMessageType(v));
    EXPECT_FALSE(reference::IsContentKind(v));
  }
}

// One setter call: the value passed in, then the MsgType and MsgContent expected afterwards.
struct SetterCase {
  int32_t value;
  int32_t type;
  int32_t content;
};

// MsgContent starts at 1000, so a value that leaves it alone shows.
class MsgTypeSetterTest : public testing::TestWithParam<SetterCase> {};

// A type is stored and content left alone. A content kind such as 5 or 44 sets type 0 and becomes
// the content. Anything in neither set, like 15, 46 or -1, sets type 0 and leaves content at 1000.
TEST_P(MsgTypeSetterTest, StoresTypesMovesKindsAndZeroesTheRest) {
  TVantrelMessage m;
  m.SetMsgContent(1000);
  m.SetMsgType(GetParam().value);
  EXPECT_EQ(m.MsgType(), GetParam().type);
  EXPECT_EQ(m.MsgContent(), GetParam().content);

  // The same sequence on the reference record must give the same two fields.
  reference::TVantrelMessage r;
  r.SetMsgContent(1000);
  r.SetMsgType(GetParam().value);
  EXPECT_EQ(r.MsgType(), GetParam().type);
  EXPECT_EQ(r.MsgContent(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgTypeSetterTest,
                         testing::Values(SetterCase{93, 93, 1000}, SetterCase{0, 0, 1000},
                                         SetterCase{45, 45, 1000}, SetterCase{5, 0, 5},
                                         SetterCase{44, 0, 44}, SetterCase{15, 0, 1000},
                                         SetterCase{46, 0, 1000}, SetterCase{96, 0, 1000},
                                         SetterCase{-1, 0, 1000}, SetterCase{1000, 0, 1000},
                                         SetterCase{INT32_MIN, 0, 1000}));

// Type is preset to 30 to show that SetMsgContent never touches it.
class MsgContentSetterTest : public testing::TestWithParam<SetterCase> {};

// Kinds and any value from 1000 up are stored; everything else becomes 7. So 999 gives 7 and 1000
// gives 1000.
TEST_P(MsgContentSetterTest, StoresKindsAndOpenCodesElseSeven) {
  TVantrelMessage m;
  m.SetMsgType(30);
  m.SetMsgContent(GetParam().value);
  EXPECT_EQ(m.MsgType(), 30);
  EXPECT_EQ(m.MsgContent(), GetParam().content);

  reference::TVantrelMessage r;
  r.SetMsgType(30);
  r.SetMsgContent(GetParam().value);
  EXPECT_EQ(r.MsgType(), 30);
  EXPECT_EQ(r.MsgContent(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgContentSetterTest,
                         testing::Values(SetterCase{1000, 30, 1000},
                                         SetterCase{2147483647, 30, 2147483647},
                                         SetterCase{44, 30, 44}, SetterCase{4, 30, 4},
                                         SetterCase{999, 30, 7}, SetterCase{15, 30, 7},
                                         SetterCase{3, 30, 7}, SetterCase{0, 30, 7},
                                         SetterCase{-1, 30, 7}, SetterCase{INT32_MIN, 30, 7}));

TEST(VantrelMessageTest, AssignAndCopyCopyEveryField) {
  const TVantrelMessage source = FullMessage();
  TVantrelMessage target;
  // These fields differ from FullMessage, so Assign must overwrite them, not only fill fields left
  // empty.
  target.SetMsgType(1);
  target.SetMsgContent(5);
  target.SetCategory(u"old");
  target.Assign(source);
  EXPECT_EQ(target, source);

  const TVantrelMessage copy(source);
  EXPECT_EQ(copy, source);
  TVantrelMessage assigned;
  assigned = source;
  EXPECT_EQ(assigned, source);
  // Self-assignment through a const reference must leave every field intact.
  assigned = std::as_const(assigned);
  EXPECT_EQ(assigned, source);
}

TEST(VantrelMessageTest, AlphaColorsDropAlphaAndSwapRedAndBlue) {
  TVantrelMessage m;
  // Alpha is dropped and red and blue swap: 0xFF112233 keeps 0x112233, which reverses to 0x332211.
  // 0x80FFFFFF gives 0xFFFFFF.
  m.SetCategoryAlphaColors(0xFF112233u, 0x80FFFFFFu);
  EXPECT_EQ(m.CategoryColor(), 0x00332211);
  EXPECT_EQ(m.CategoryFontColor(), 0x00FFFFFF);
  // Alpha is dropped even when it is zero: 0x00FF0000 becomes 0x0000FF, and 0xFF0000FF becomes
  // 0xFF0000.
  m.SetCategoryAlphaColors(0x00FF0000u, 0xFF0000FFu);
  EXPECT_EQ(m.CategoryColor(), 0x000000FF);
  EXPECT_EQ(m.CategoryFontColor(), 0x00FF0000);
}

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteCase {
  // Used as the test name suffix by the naming lambda of the instantiation.
  const char* name;
  std::function<void(TVantrelMessage&)> fill;
  // Packet text without the transport markers.
  std::u16string expected;
};

class PacketWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(PacketWriteTest, WritesTheItemsInOrder) {
  TVantrelMessage m;
  GetParam().fill(m);
  // AsString must match exactly, and AsTransportPacket must be that same text wrapped in "<BOM>"
  // and "<EOM>".
  EXPECT_EQ(Show(m.AsString()), Show(GetParam().expected));
  EXPECT_EQ(m.AsTransportPacket(), u"<BOM>" + GetParam().expected + u"<EOM>");

  // The reference record gets the same fields and must write the identical text.
  const reference::TVantrelMessage r = test::ToReference(m);
  EXPECT_EQ(Show(r.AsString()), Show(GetParam().expected)) << "reference";
  EXPECT_EQ(r.AsTransportPacket(), u"<BOM>" + GetParam().expected + u"<EOM>") << "reference";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketWriteTest,
    testing::Values(
        WriteCase{"HelloWorld",
                  [](TVantrelMessage& m) {
                    // The space in the text makes the whole MsgText item quoted.
                    m.SetMsgText(u"Hello world");
                    // 255 is not the white default, so a CategoryColor item is appended at the
                    // end.
                    m.SetCategoryColor(255);
                  },
                  u"MsgType=0|MsgContent=7|\"MsgText=Hello world\"|TimeStamp=0.0|ProcessID=0|"
                  u"ThreadName=|AppName=|ComputerName=|CategoryColor=255"},
        WriteCase{"EveryItem",
                  [](TVantrelMessage& m) {
                    m = FullMessage();
                    // As 32 bits this is 0xFF00000F. Its low 24 bits, 0x00000F, are not white, so
                    // the item is written as the full signed decimal.
                    m.SetCategoryColor(-16777201);
                  },
                  u"MsgType=2|MsgContent=1234|\"DispatchID=queue|high\"|"
                  u"\"MsgText=Rechnung \"\"42\"\" | erstellt \U0001F680\"|"
                  u"\"Details=line one\r\n\tline two\"|TimeStamp=738000.45000000|"
                  u"ProcessID=4294967295|ThreadName=abcdefghijklmnopqrstuvwxy\u00e9|AppName=App|"
                  u"ComputerName=PC|TypeName=TForm|Category=Cat|CategoryColor=-16777201|"
                  u"CategoryFontColor=4478310"},
        WriteCase{"NumberForms",
                  [](TVantrelMessage& m) {
                    // ProcessID is written unsigned, up to 4294967295.
                    m.SetProcessID(4294967295u);
                    // The second braced value is written before the "." and the first after it,
                    // giving "-1.5".
                    m.SetTimeStamp({5, -1});
                  },
                  u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=-1.5|ProcessID=4294967295|"
                  u"ThreadName=|AppName=|ComputerName="},
        WriteCase{"ExtremeNumbers",
                  [](TVantrelMessage& m) {
                    // INT32_MAX is kept as an open content code.
                    m.SetMsgContent(INT32_MAX);
                    m.SetTimeStamp({INT32_MIN, INT32_MAX});
                    // INT32_MIN + 1 is 0x80000001. Its low 24 bits are 1, not 0, so the font
                    // colour item is written.
                    m.SetCategoryFontColor(INT32_MIN + 1);
                  },
                  u"MsgType=0|MsgContent=2147483647|MsgText=|TimeStamp=2147483647.-2147483648|"
                  u"ProcessID=0|ThreadName=|AppName=|ComputerName=|"
                  u"CategoryFontColor=-2147483647"},
        // The colour tests look at the low 24 bits only.
        WriteCase{"WhiteWithHighByteIsLeftOut",
                  [](TVantrelMessage& m) {
                    // The low 24 bits are 0xFFFFFF, so the colour counts as white and is left out.
                    m.SetCategoryColor(0x1FFFFFFF);
                    // The low 24 bits are 0, so the font colour counts as black and is left out.
                    m.SetCategoryFontColor(0x01000000);
                  },
                  std::u16string(kCleared)},
        WriteCase{"MinusOneIsWhite", [](TVantrelMessage& m) { m.SetCategoryColor(-1); },
                  std::u16string(kCleared)},
        WriteCase{"FontColorMinusOne", [](TVantrelMessage& m) { m.SetCategoryFontColor(-1); },
                  std::u16string(kCleared) + u"|CategoryFontColor=-1"},
        // Quoting.
        WriteCase{"QuotesDoubled", [](TVantrelMessage& m) { m.SetMsgText(u"say \"hi\""); },
                  WithTextItem(u"\"MsgText=say \"\"hi\"\"\"")},
        WriteCase{"QuoteAloneQuotes", [](TVantrelMessage& m) { m.SetAppName(u"\""); },
                  u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=0|ThreadName=|"
                  u"\"AppName=\"\"\"|ComputerName="},
        WriteCase{"DelimiterQuotes", [](TVantrelMessage& m) { m.SetThreadName(u"a|b"); },
                  u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=0|"
                  u"\"ThreadName=a|b\"|AppName=|ComputerName="},
        WriteCase{"ControlsQuote",
                  [](TVantrelMessage& m) {
                    // A tab, U+0001 and CR LF each quote their item. The optional Details,
                    // TypeName and Category items appear only when they are not empty, each in its
                    // fixed place.
                    m.SetDetails(u"\t");
                    m.SetTypeName(u"\x01");
                    m.SetCategory(u"a\r\nb");
                  },
                  u"MsgType=0|MsgContent=7|MsgText=|\"Details=\t\"|TimeStamp=0.0|ProcessID=0|"
                  u"ThreadName=|AppName=|ComputerName=|\"TypeName=\x01\"|\"Category=a\r\nb\""},
        WriteCase{"OtherCharactersDoNotQuote",
                  [](TVantrelMessage& m) {
                    // '=', '<', '>', DEL, no-break space, U+0100, the euro sign, an emoji, the
                    // apostrophe and the backslash all stay unquoted.
                    m.SetMsgText(u"a=b<c>\u007F\u00A0\u0100\u20AC\U0001F600'\\");
                  },
                  Packet(0, 7, u"a=b<c>\u007F\u00A0\u0100\u20AC\U0001F600'\\")},
        // Only what comes before the first U+0000 decides; a quoted item is written whole.
        WriteCase{"ZeroBeforeSpaceDoesNotQuote",
                  [](TVantrelMessage& m) { m.SetMsgText(u"a\0 b"s); }, Packet(0, 7, u"a\0 b"s)},
        WriteCase{"ZeroInsideQuotedItem", [](TVantrelMessage& m) { m.SetMsgText(u"a b\0c\"d"s); },
                  u"MsgType=0|MsgContent=7|\"MsgText=a b\0c\"\"d\"|TimeStamp=0.0|ProcessID=0|"
                  u"ThreadName=|AppName=|ComputerName="s}),
    [](const testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.name); });

TEST(VantrelMessageTest, GetFormsReplaceTheBufferAndKeepItsRoom) {
  TVantrelMessage m;
  // Capacity for 4096 characters, far more than either form needs.
  std::u16string buffer(4096, u'x');
  const char16_t* room = buffer.data();
  // The Get forms replace the whole content of the buffer; none of the 'x' characters may remain.
  m.GetAsString(buffer);
  EXPECT_EQ(buffer, kCleared);
  m.GetAsTransportPacket(buffer);
  EXPECT_EQ(buffer, u"<BOM>" + std::u16string(kCleared) + u"<EOM>");
  // The storage pointer is unchanged, so the Get forms wrote into the given string rather than
  // handing it a new buffer.
  EXPECT_EQ(buffer.data(), room);
}

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
  std::u16string input;
  // Written with AsString after the read, so defaults that the writer omits don't show.
  std::u16string expected;  // the packet text of the record afterwards
};

class PacketReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(PacketReadTest, ClearsThenAppliesTheItems) {
  // Starting from FullMessage, any field SetAsString failed to clear would appear in the expected
  // text.
  TVantrelMessage m = FullMessage();
  m.SetAsString(GetParam().input);
  EXPECT_EQ(Show(m.AsString()), Show(GetParam().expected)) << "input: " << Show(GetParam().input);

  reference::TVantrelMessage r = test::ToReference(FullMessage());
  r.SetAsString(GetParam().input);
  EXPECT_EQ(Show(r.AsString()), Show(GetParam().expected))
      << "reference, input: " << Show(GetParam().input);
}

// Items pass through the setters in order. "MsgType=5" moves kind 5 into the content. A later
// MsgContent=7 wins, but an earlier one is undone by MsgType=5. 46 is in neither set, so it only
// zeroes the type. The last duplicate item wins.
INSTANTIATE_TEST_SUITE_P(Setters, PacketReadTest,
                         testing::Values(ReadCase{u"MsgType=5", Packet(0, 5)},
                                         ReadCase{u"MsgType=5|MsgContent=7", Packet(0, 7)},
                                         ReadCase{u"MsgContent=7|MsgType=5", Packet(0, 5)},
                                         ReadCase{u"MsgType=46", Packet(0, 7)},
                                         ReadCase{u"MsgContent=999", Packet(0, 7)},
                                         ReadCase{u"MsgType=1|MsgType=2", Packet(2, 7)}));

// Hex may start with "$", "0x", "x" or "X". Decimal allows a sign, leading zeros, blanks around
// the number, thousands groups of three, fractions and exponents. Halves round to the even
// neighbour: 1500.5 gives 1500, 1501.5 gives 1502, and 0.5 and -0.5 give 0. Truth words in any
// case give 1 or 0. 1e-400 reads as 0, which SetMsgContent turns into 7. A 64-bit hex value that
// wraps to -2 is a valid colour.
INSTANTIATE_TEST_SUITE_P(
    NumberForms, PacketReadTest,
    testing::Values(
        ReadCase{u"MsgType=$1E", Packet(30, 7)}, ReadCase{u"MsgType=0x1E", Packet(30, 7)},
        ReadCase{u"MsgType=x1E", Packet(30, 7)}, ReadCase{u"MsgType=X1e", Packet(30, 7)},
        ReadCase{u"MsgType=+30", Packet(30, 7)}, ReadCase{u"MsgType=030", Packet(30, 7)},
        ReadCase{u"\"MsgType=  30\"", Packet(30, 7)},
        // The decimal number syntax: trailing blanks, groups, fractions, exponents.
        ReadCase{u"\"MsgType= 30 \"", Packet(30, 7)},
        ReadCase{u"MsgContent=1,234", Packet(0, 1234)},
        ReadCase{u"MsgContent=1,234,567", Packet(0, 1234567)},
        ReadCase{u"MsgType=2.5e1", Packet(25, 7)}, ReadCase{u"MsgType=30.", Packet(30, 7)},
        ReadCase{u"MsgContent=1500.5", Packet(0, 1500)},
        ReadCase{u"MsgContent=1501.5", Packet(0, 1502)},
        ReadCase{u"MsgContent=1501.49", Packet(0, 1501)},
        ReadCase{u"MsgContent=.5e4", Packet(0, 5000)},
        ReadCase{u"MsgContent=5000e-0", Packet(0, 5000)},
        ReadCase{u"MsgContent=1e-400", Packet(0, 7)}, ReadCase{u"MsgType=0.5", Packet(0, 7)},
        ReadCase{u"MsgType=1.5", Packet(2, 7)}, ReadCase{u"MsgType=-0.5", Packet(0, 7)},
        // Truth words.
        ReadCase{u"MsgType=True", Packet(1, 7)}, ReadCase{u"MsgType=tRUE", Packet(1, 7)},
        ReadCase{u"MsgType=1|MsgType=FALSE", Packet(0, 7)},
        // ProcessID.
        ReadCase{u"ProcessID=4294967295",
                 u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=4294967295|"
                 u"ThreadName=|AppName=|ComputerName="},
        ReadCase{u"ProcessID=4294967294.5",
                 u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=4294967294|"
                 u"ThreadName=|AppName=|ComputerName="},
        ReadCase{u"ProcessID=+05|ProcessID=-0", std::u16string(kCleared)},
        ReadCase{u"ProcessID=1,000",
                 u"MsgType=0|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=1000|ThreadName=|"
                 u"AppName=|ComputerName="},
        // Colours.
        ReadCase{u"CategoryColor=255|CategoryFontColor=$FF",
                 std::u16string(kCleared) + u"|CategoryColor=255|CategoryFontColor=255"},
        ReadCase{u"CategoryColor=$FFFFFFFFFFFFFFFE|CategoryFontColor=-2147483648",
                 std::u16string(kCleared) + u"|CategoryColor=-2"}));

// Only a value containing "." sets the stamp. Each side reads as its own number, and a side that
// does not parse, like "x" or "2.3", or overflows int32, like 2147483648, becomes 0. Both sides
// take "$" hex, so "$10.x10" gives 16.16. The part after "." is cut to 20 characters: 19 zeros and
// a 5 read as 5, while 20 zeros leave 0.
INSTANTIATE_TEST_SUITE_P(
    TimeStamps, PacketReadTest,
    testing::Values(ReadCase{u"TimeStamp=738000.45000000", WithStamp(u"738000.45000000")},
                    ReadCase{u"TimeStamp=738000", std::u16string(kCleared)},
                    ReadCase{u"TimeStamp=1.x", WithStamp(u"1.0")},
                    ReadCase{u"TimeStamp=1.2.3", WithStamp(u"1.0")},
                    ReadCase{u"TimeStamp=-5.-7", WithStamp(u"-5.-7")},
                    ReadCase{u"TimeStamp=.5", WithStamp(u"0.5")},
                    ReadCase{u"TimeStamp=$10.x10", WithStamp(u"16.16")},
                    ReadCase{u"TimeStamp=1.2147483648", WithStamp(u"1.0")},
                    // Only the first 20 characters of the time are read.
                    ReadCase{u"TimeStamp=1." + std::u16string(19, u'0') + u"5xyz",
                             WithStamp(u"1.5")},
                    ReadCase{u"TimeStamp=1." + std::u16string(20, u'0') + u"5", WithStamp(u"1.0")},
                    // A value without "." leaves the earlier time stamp alone.
                    ReadCase{u"TimeStamp=5.1|TimeStamp=7", WithStamp(u"5.1")}));

// Names fold only ASCII case, so U+017F and U+0130 don't match. Unknown names, a bare name with no
// "=", and AsString or AsTransportPacket are ignored. An unquoted item ends at a blank, so
// "MsgText=a b" keeps "a". Blanks, CR LF and empty items between delimiters are skipped. Optional
// texts read as empty are not written back.
INSTANTIATE_TEST_SUITE_P(
    NamesAndItems, PacketReadTest,
    testing::Values(ReadCase{u"msgtext=abc", Packet(0, 7, u"abc")},
                    ReadCase{u"MSGTYPE=1|msgcontent=4", Packet(1, 4)},
                    ReadCase{u"MsgText=a=b", Packet(0, 7, u"a=b")},
                    ReadCase{u"MsgText|=x|Foo=1|AsString=x|AsTransportPacket=x|MsgTextX=1",
                             std::u16string(kCleared)},
                    // Case is folded for ASCII letters only.
                    ReadCase{u"M\u017FgText=x|MSGTEXT\u0130=y", std::u16string(kCleared)},
                    ReadCase{u"MsgType=1 | MsgContent=4", Packet(1, 4)},
                    ReadCase{u"MsgText=a b", Packet(0, 7, u"a")},
                    ReadCase{u"  \t MsgType=1\r\n|\r\nMsgContent=4  ", Packet(1, 4)},
                    ReadCase{u"MsgType=1|", Packet(1, 7)},
                    ReadCase{u"MsgType=1||MsgContent=4", Packet(1, 4)},
                    ReadCase{u"|MsgType=1", Packet(1, 7)},
                    ReadCase{u"MsgText=a\"b", WithTextItem(u"\"MsgText=a\"\"b\"")},
                    ReadCase{u"MsgText=   ", Packet(0, 7)},
                    ReadCase{u"AppName=x|AppName=", std::u16string(kCleared)},
                    // Empty items of the optional texts are not written again.
                    ReadCase{u"DispatchID=|Details=|TypeName=|Category=",
                             std::u16string(kCleared)}));

// Inside quotation marks a doubled mark stands for one, and '|' and blanks belong to the value. An
// unclosed item runs to the end of the text. Text right after the closing mark starts a new item,
// and an empty quoted item is ignored.
INSTANTIATE_TEST_SUITE_P(
    Quoting, PacketReadTest,
    testing::Values(ReadCase{u"\"MsgText=a \"\"b\"\"|c\"",
                             WithTextItem(u"\"MsgText=a \"\"b\"\"|c\"")},
                    ReadCase{u"\"MsgText=abc\"", Packet(0, 7, u"abc")},
                    ReadCase{u"\"MsgText=\"", Packet(0, 7)},
                    // Without a closing quotation mark the item runs to the end.
                    ReadCase{u"\"MsgText=a|b", WithTextItem(u"\"MsgText=a|b\"")},
                    ReadCase{u"\"MsgText=a\"\"", WithTextItem(u"\"MsgText=a\"\"\"")},
                    // Text right after a closing quotation mark is an item of its own.
                    ReadCase{u"\"MsgText=a\"MsgType=1", Packet(1, 7, u"a")},
                    ReadCase{u"\"MsgText=a\" |MsgType=1", Packet(1, 7, u"a")},
                    ReadCase{u"MsgType=1|\"\"|MsgContent=4", Packet(1, 4)}));

// "<BOM>" is stripped only in upper case. A trailing "<EOM>", matched in any case, is stripped
// only after it, and only once. Without "<BOM>" the whole text is items, so "<bom>MsgType=1" is
// one unknown name. Empty, blank or marker-only text leaves the cleared record.
INSTANTIATE_TEST_SUITE_P(Markers, PacketReadTest,
                         testing::Values(ReadCase{u"<BOM>MsgType=1<EOM>", Packet(1, 7)},
                                         ReadCase{u"<BOM>MsgType=1<eOm>", Packet(1, 7)},
                                         ReadCase{u"<BOM>MsgType=1", Packet(1, 7)},
                                         ReadCase{u"<bom>MsgType=1<EOM>", std::u16string(kCleared)},
                                         ReadCase{u"<bom>MsgType=1", std::u16string(kCleared)},
                                         ReadCase{u"<BOM>MsgText=x<EOM><EOM>",
                                                  Packet(0, 7, u"x<EOM>")},
                                         ReadCase{u"", std::u16string(kCleared)},
                                         ReadCase{u"   ", std::u16string(kCleared)},
                                         ReadCase{u"<BOM>", std::u16string(kCleared)},
                                         ReadCase{u"<BOM><EOM>", std::u16string(kCleared)},
                                         ReadCase{u"<BOM>EOM>", std::u16string(kCleared)}));

// The text ends at its first U+0000.
INSTANTIATE_TEST_SUITE_P(
    Zero, PacketReadTest,
    testing::Values(ReadCase{u"MsgType=1|\0|MsgContent=4"s, Packet(1, 7)},
                    ReadCase{u"MsgText=ab\0cd|MsgType=1"s, Packet(0, 7, u"ab")},
                    ReadCase{u"\"MsgText=a b\0c\"|MsgType=1"s, WithTextItem(u"\"MsgText=a b\"")},
                    ReadCase{u"\0MsgType=1"s, std::u16string(kCleared)}));

// Low surrogates and non-spacing marks right after a delimiter or a skipped blank are dropped;
// anywhere else they are kept.
INSTANTIATE_TEST_SUITE_P(
    Marks, PacketReadTest,
    testing::Values(
        ReadCase{u"MsgType=1|\u0301MsgText=x", Packet(1, 7, u"x")},
        ReadCase{u"MsgType=1|\u0301\u0302\uFE0FMsgText=x", Packet(1, 7, u"x")},
        ReadCase{u"MsgType=1 \u0301MsgText=x", Packet(1, 7, u"x")},
        ReadCase{u"MsgType=1| \u0301MsgText=x", Packet(1, 7, u"x")},
        ReadCase{u" \u0301MsgText=x", Packet(0, 7, u"x")},
        ReadCase{u"MsgType=1|\xDC00MsgText=x"s, Packet(1, 7, u"x")},
        // Not after a delimiter or a blank: part of the item.
        ReadCase{u"\u0301MsgText=x", std::u16string(kCleared)},
        ReadCase{u"MsgText=a\u0301b|MsgType=1", Packet(1, 7, u"a\u0301b")},
        ReadCase{u"MsgText=\u0301", Packet(0, 7, u"\u0301")},
        // A spacing mark or other letter is not dropped.
        ReadCase{u"MsgType=1|\u0903MsgText=x", Packet(1, 7)},
        // A mark outside the Basic Multilingual Plane begins with a high surrogate: kept.
        ReadCase{u"MsgType=1|\U0001D167MsgText=x", Packet(1, 7)},
        // Behind a quotation mark, closing or opening, a mark is kept.
        ReadCase{u"\"MsgText=a\"\u0301MsgType=1", Packet(0, 7, u"a")},
        ReadCase{u"MsgType=1|\"\u0301MsgText=a\"", Packet(1, 7)}));

// Reading stores colours unmasked. Both values below still count as the defaults when written,
// because only their low 24 bits are tested.
TEST(VantrelMessageTest, ReadsColoursAsStored) {
  TVantrelMessage m;
  m.SetAsString(u"CategoryColor=-1|CategoryFontColor=16777216");
  EXPECT_EQ(m.CategoryColor(), -1);
  EXPECT_EQ(m.CategoryFontColor(), 16777216);
  EXPECT_EQ(m.AsString(), kCleared);
  // Reading the cleared text back gives no colour items, so both colours return to their defaults.
  m.SetAsString(m.AsString());
  EXPECT_EQ(m.CategoryColor(), 16777215);
  EXPECT_EQ(m.CategoryFontColor(), 0);
}

TEST(VantrelMessageTest, ReadsATextThatIsOneOfItsOwnStrings) {
  TVantrelMessage m;
  // The text is itself a packet whose quoted MsgText item holds a '|'.
  m.SetMsgText(u"MsgType=1|\"MsgText=a long text that the clear would have emptied\"");
  // The argument comes from the same record that SetAsString clears before applying items, so the
  // read must not depend on that field surviving the clear.
  m.SetAsString(m.MsgText());
  EXPECT_EQ(m.MsgType(), 1);
  // The inner quotation marks are gone and the '|' stays in the value.
  EXPECT_EQ(m.MsgText(), u"a long text that the clear would have emptied");
}

TEST(VantrelMessageTest, TransportPacketEndingOutsideTheBmpReadsBack) {
  TVantrelMessage m;
  // ComputerName is the last item before "<EOM>", so the surrogate pair sits right against the end
  // marker.
  m.SetComputerName(u"host\U0001F600");
  TVantrelMessage read;
  read.SetAsTransportPacket(m.AsTransportPacket());
  EXPECT_EQ(read.ComputerName(), u"host\U0001F600");
  // Every field must survive the round trip, not only the name.
  EXPECT_EQ(read, m);
}

// ---------------------------------------------------------------------------------------------
// Failures

struct FailureCase {
  // Placed between an applied item and an unapplied one by the test below.
  std::u16string item;
  // Compared with EVantrelError::ClassName().
  const char* class_name;
  const char* message;
};

// MsgType, MsgContent and both colour items convert as Int64; ProcessID converts as Double.
constexpr const char* kCastInt64 =
    "Could not convert variant of type (UnicodeString) into type (Int64)";
constexpr const char* kCastDouble =
    "Could not convert variant of type (UnicodeString) into type (Double)";
constexpr const char* kOverflowInt64 =
    "Overflow while converting variant of type (UnicodeString) into type (Int64)";
constexpr const char* kOverflowDouble =
    "Overflow while converting variant of type (UnicodeString) into type (Double)";

class PacketFailureTest : public testing::TestWithParam<FailureCase> {};

// The failing item sits between one that is applied and one that is not.
TEST_P(PacketFailureTest, RaisesAndKeepsTheEarlierItems) {
  const FailureCase& c = GetParam();
  const std::u16string text = u"MsgText=before|" + c.item + u"|ComputerName=after";
  // Generic over the record type, so the one lambda checks both the product and the reference
  // record, each of which must throw something caught as EVantrelError.
  const auto expect = [&](auto& m, const char* which) {
    try {
      m.SetAsString(text);
      // Reached only when SetAsString returned without throwing.
      ADD_FAILURE() << which << ": no failure for " << Show(text);
    } catch (const EVantrelError& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name) << which << ": " << Show(text);
      EXPECT_EQ(e.Message(), c.message) << which << ": " << Show(text);
    }
    // Whether or not it threw, the record must hold the cleared fields plus "before". The failing
    // item and everything after it, including ComputerName=after, is not applied.
    EXPECT_EQ(Show(m.AsString()), Show(Packet(0, 7, u"before"))) << which;
  };
  TVantrelMessage m = FullMessage();
  expect(m, "product");
  reference::TVantrelMessage r = test::ToReference(FullMessage());
  expect(r, "reference");
}

// Empty values, malformed groups, a dangling "e", "." or "$", truth words with extra letters or a
// leading blank, full-width digits and a trailing no-break space all fail. An "<EOM>" that was not
// stripped also fails. ProcessID rejects hex and truth words outright.
INSTANTIATE_TEST_SUITE_P(
    NotANumber, PacketFailureTest,
    testing::Values(FailureCase{u"MsgType=abc", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgContent=1<EOM>", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=1,2", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=1234,567", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=1e", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=.", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=$", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"MsgType=Truee", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"\"MsgType= True\"", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"CategoryColor=\uFF11", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"CategoryFontColor=1\u00A0", "EVariantTypeCastError", kCastInt64},
                    FailureCase{u"ProcessID=abc", "EVariantTypeCastError", kCastDouble},
                    FailureCase{u"ProcessID=", "EVariantTypeCastError", kCastDouble},
                    FailureCase{u"ProcessID=$5", "EVariantTypeCastError", kCastDouble},
                    FailureCase{u"ProcessID=0x5", "EVariantTypeCastError", kCastDouble},
                    FailureCase{u"ProcessID=True", "EVariantTypeCastError", kCastDouble}));

// Values outside int32, or for ProcessID outside 0 to 4294967295 after rounding, raise
// ERangeError. This covers 2147483647.5, which rounds up, and $FFFFFFFF, which as Int64 is
// 4294967295. ProcessID=-0.4 fails here although -0 passes.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, PacketFailureTest,
    testing::Values(FailureCase{u"MsgType=2147483648", "ERangeError", "Range check error"},
                    FailureCase{u"MsgType=-2147483649", "ERangeError", "Range check error"},
                    FailureCase{u"MsgContent=2147483647.5", "ERangeError", "Range check error"},
                    FailureCase{u"CategoryColor=$FFFFFFFF", "ERangeError", "Range check error"},
                    FailureCase{u"CategoryFontColor=9223372036854775807", "ERangeError",
                                "Range check error"},
                    FailureCase{u"MsgType=1e30", "ERangeError", "Range check error"},
                    FailureCase{u"MsgType=-1e300", "ERangeError", "Range check error"},
                    FailureCase{u"ProcessID=4294967296", "ERangeError", "Range check error"},
                    FailureCase{u"ProcessID=4294967295.5", "ERangeError", "Range check error"},
                    FailureCase{u"ProcessID=-1", "ERangeError", "Range check error"},
                    FailureCase{u"ProcessID=-0.4", "ERangeError", "Range check error"}));

// Values beyond the double range fail as overflow rather than range, including
// 0.00000000000000000001e330, which is 1e310.
INSTANTIATE_TEST_SUITE_P(
    Overflow, PacketFailureTest,
    testing::Values(FailureCase{u"MsgType=1e400", "EVariantOverflowError", kOverflowInt64},
                    FailureCase{u"MsgContent=-1e99999999999999999999", "EVariantOverflowError",
                                kOverflowInt64},
                    FailureCase{u"CategoryColor=0.00000000000000000001e330",
                                "EVariantOverflowError", kOverflowInt64},
                    FailureCase{u"ProcessID=1e400", "EVariantOverflowError", kOverflowDouble},
                    FailureCase{u"ProcessID=-1e400", "EVariantOverflowError", kOverflowDouble}));

// Only the exact spelling "TimeStamp" reaches the time stamp reader; any other case form raises
// EPropertyConvertError instead of being folded.
INSTANTIATE_TEST_SUITE_P(TimeStampCase, PacketFailureTest,
                         testing::Values(FailureCase{u"timestamp=1.2", "EPropertyConvertError",
                                                     "Invalid property type: TTimeStamp"},
                                         FailureCase{u"TIMESTAMP=", "EPropertyConvertError",
                                                     "Invalid property type: TTimeStamp"}));

TEST(VantrelMessageTest, FailureClassesCanBeCaughtByType) {
  TVantrelMessage m;
  EXPECT_THROW(m.SetAsString(u"MsgType=abc"), EVariantTypeCastError);
  // Without "<BOM>" the trailing "<EOM>" is not stripped, so it stays part of the number.
  EXPECT_THROW(m.SetAsString(u"MsgType=1<EOM>"), EVariantTypeCastError);
  EXPECT_THROW(m.SetAsString(u"MsgType=1e400"), EVariantOverflowError);
  EXPECT_THROW(m.SetAsString(u"MsgType=1e30"), ERangeError);
  EXPECT_THROW(m.SetAsString(u"timeStamp=1.2"), EPropertyConvertError);
}

}  // namespace
}  // namespace vt
