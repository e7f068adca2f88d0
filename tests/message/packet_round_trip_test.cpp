// Writing a record's packet text and reading it back gives the same record, apart from the
// colours whose written form is left out and texts cut at a U+0000.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "message/VantrelMessage.h"
#include "util/Utf.h"

namespace vt {
namespace {

using namespace std::string_literals;

class MessageGenerator {
 public:
  explicit MessageGenerator(uint32_t seed) : random_(seed) {}

  // `lone_surrogates` tells whether a text holds a surrogate without its partner.
  TVantrelMessage Next(bool& lone_surrogates) {
    lone_surrogates = false;
    TVantrelMessage m;
    m.SetMsgType(Pick(kTypes));
    m.SetMsgContent(Chance(2) ? Pick(kKinds) : static_cast<int32_t>(1000 + Below(2147482648u)));
    m.SetDispatchID(Text(lone_surrogates));
    m.SetMsgText(Text(lone_surrogates));
    m.SetDetails(Text(lone_surrogates));
    m.SetTimeStamp({static_cast<int32_t>(random_()), static_cast<int32_t>(random_())});
    m.SetProcessID(static_cast<uint32_t>(random_()));
    m.SetThreadName(Text(lone_surrogates));
    m.SetAppName(Text(lone_surrogates));
    m.SetComputerName(Text(lone_surrogates));
    m.SetTypeName(Text(lone_surrogates));
    m.SetCategory(Text(lone_surrogates));
    m.SetCategoryColor(Color());
    m.SetCategoryFontColor(Color());
    return m;
  }

 private:
  static constexpr int32_t kTypes[] = {0,  1,  2,  3,  8,  9,  10, 11, 12, 13, 14, 23, 24, 25,
                                       26, 27, 28, 29, 30, 37, 39, 40, 42, 43, 45, 91, 92, 93};
  static constexpr int32_t kKinds[] = {4,  5,  6,  7,  16, 17, 18, 19, 20, 21,
                                       22, 31, 32, 33, 34, 35, 36, 38, 41, 44};

  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }
  bool Chance(uint32_t one_in) { return Below(one_in) == 0; }
  template <std::size_t N>
  int32_t Pick(const int32_t (&values)[N]) {
    return values[Below(N)];
  }

  // Colours often have their low 24 bits all ones or all zeros, whatever the high byte.
  TColor Color() {
    const uint32_t high = static_cast<uint32_t>(random_()) & 0xFF000000u;
    switch (Below(3)) {
      case 0:
        return static_cast<TColor>(high | 0x00FFFFFFu);
      case 1:
        return static_cast<TColor>(high);
      default:
        return static_cast<TColor>(random_());
    }
  }

  // Texts made of what the writer must quote, what the reader treats specially (markers, "=",
  // marks and low surrogates) and ordinary characters of every UTF-16 length.
  std::u16string Text(bool& lone_surrogates) {
    static const std::u16string_view kPieces[] = {
        u"a",          u"Z",         u"7",      u"\"",     u"|",      u" ",      u"\t",
        u"\r\n",       u"\x01",      u"=",      u"<EOM>",  u"<BOM>",  u"<eom>",  u"\u007F",
        u"\u00A0",     u"\u00E9",    u"\u0301", u"\uFE0F", u"\u20AC", u"\uFFFF", u"\U0001F600",
        u"\U0001D167", u"MsgType=5", u"\"\"",   u"||",     u"True"};
    static const std::u16string kLone[] = {u"\xD800"s, u"\xDC00"s, u"\xDBFF"s};
    std::u16string text;
    if (Chance(4)) return text;
    const uint32_t length = 1 + Below(10);
    for (uint32_t i = 0; i < length; ++i) {
      if (Chance(40)) {
        text += kLone[Below(3)];
        lone_surrogates = true;
      } else {
        text += kPieces[Below(std::size(kPieces))];
      }
    }
    return text;
  }

  std::mt19937 random_;
};

// What reading the written packet text gives: colours that the writer leaves out come back as
// the cleared ones.
TVantrelMessage ReadBackForm(const TVantrelMessage& m) {
  TVantrelMessage expected(m);
  if ((static_cast<uint32_t>(m.CategoryColor()) & 0xFFFFFFu) == 0xFFFFFFu) {
    expected.SetCategoryColor(16777215);
  }
  if ((static_cast<uint32_t>(m.CategoryFontColor()) & 0xFFFFFFu) == 0) {
    expected.SetCategoryFontColor(0);
  }
  return expected;
}

TEST(PacketRoundTripTest, GeneratedMessagesReadBack) {
  MessageGenerator generator(0x5EED2024u);
  TVantrelMessage read;
  std::u16string packet;
  for (int round = 0; round < 3000; ++round) {
    bool lone_surrogates = false;
    const TVantrelMessage m = generator.Next(lone_surrogates);
    const TVantrelMessage expected = ReadBackForm(m);

    m.GetAsString(packet);
    read.SetAsString(packet);
    ASSERT_EQ(read, expected) << "round " << round << ": " << Utf16ToUtf8(packet);
    // And the reading is stable: its packet text is the same text.
    ASSERT_EQ(read.AsString(), packet) << "round " << round;

    m.GetAsTransportPacket(packet);
    read.SetAsTransportPacket(packet);
    ASSERT_EQ(read, expected) << "round " << round << ": " << Utf16ToUtf8(packet);

    // As a packet record carries it: UTF-8, which has no room for a lone surrogate.
    if (!lone_surrogates) {
      read.SetAsTransportPacket(Utf8ToUtf16(Utf16ToUtf8(packet)));
      ASSERT_EQ(read, expected) << "round " << round << ": " << Utf16ToUtf8(packet);
    }
  }
}

// The reader and writer scan texts several units at a time; a special character must be found
// wherever it stands, and units that merely share a byte with one must not be taken for it.
TEST(PacketRoundTripTest, EveryCharacterIsFoundAtEveryPosition) {
  struct Probe {
    char16_t unit;
    bool quotes;
  };
  const Probe probes[] = {{u' ', true},       {u'|', true},       {u'"', true},
                          {u'\t', true},      {u'\x01', true},    {u'\x8020', false},
                          {u'\x227C', false}, {u'\x2022', false}, {u'\xFFFF', false},
                          {u'\x0100', false}, {u'=', false}};
  for (const Probe& probe : probes) {
    for (std::size_t length = 1; length <= 19; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::u16string text(length, u'a');
        text[at] = probe.unit;
        TVantrelMessage m;
        m.SetMsgText(text);
        m.SetAppName(text);
        const std::u16string packet = m.AsString();
        const bool quoted = packet.find(u"|\"MsgText=") != std::u16string::npos;
        ASSERT_EQ(quoted, probe.quotes) << Utf16ToUtf8(packet);
        TVantrelMessage read;
        read.SetAsString(packet);
        ASSERT_EQ(read, m) << Utf16ToUtf8(packet);
      }
    }
  }
}

struct ZeroCase {
  const char* name;
  std::function<void(TVantrelMessage&)> put_zero;  // stores a text that holds U+0000
  std::function<void(TVantrelMessage&)> expected;  // turns the cleared record into the result
};

class PacketZeroTest : public testing::TestWithParam<ZeroCase> {};

// A text cut at U+0000 loses the rest of itself and every item after it.
TEST_P(PacketZeroTest, TextIsCutAndLaterItemsAreLost) {
  TVantrelMessage m;
  m.SetMsgType(30);
  m.SetMsgContent(1000);
  m.SetDispatchID(u"dispatch");
  m.SetTimeStamp({45000000, 738000});
  m.SetProcessID(77);
  m.SetAppName(u"app");
  m.SetCategory(u"cat");
  m.SetCategoryColor(255);
  GetParam().put_zero(m);

  TVantrelMessage expected;
  GetParam().expected(expected);
  for (const std::u16string& packet : {m.AsString(), m.AsTransportPacket()}) {
    TVantrelMessage read;
    read.SetAsString(packet);
    EXPECT_EQ(read, expected) << Utf16ToUtf8(packet);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketZeroTest,
    testing::Values(ZeroCase{"Unquoted", [](TVantrelMessage& m) { m.SetMsgText(u"ab\0c d"s); },
                             [](TVantrelMessage& m) {
                               m.SetMsgType(30);
                               m.SetMsgContent(1000);
                               m.SetDispatchID(u"dispatch");
                               m.SetMsgText(u"ab");
                             }},
                    ZeroCase{"Quoted", [](TVantrelMessage& m) { m.SetMsgText(u"a b\0\"c|"s); },
                             [](TVantrelMessage& m) {
                               m.SetMsgType(30);
                               m.SetMsgContent(1000);
                               m.SetDispatchID(u"dispatch");
                               m.SetMsgText(u"a b");
                             }},
                    ZeroCase{"Leading", [](TVantrelMessage& m) { m.SetCategory(u"\0x"s); },
                             [](TVantrelMessage& m) {
                               m.SetMsgType(30);
                               m.SetMsgContent(1000);
                               m.SetDispatchID(u"dispatch");
                               m.SetTimeStamp({45000000, 738000});
                               m.SetProcessID(77);
                               m.SetAppName(u"app");
                             }}),
    [](const testing::TestParamInfo<ZeroCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vt
