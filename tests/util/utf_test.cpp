#include "util/Utf.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference/ReferenceUtf.h"

namespace vt {
namespace {

using namespace std::string_literals;

std::string Hex(std::u16string_view text) {
  std::string out;
  char buffer[8];
  for (char16_t c : text) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  std::u16string expected;
};

class Utf8ToUtf16Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToUtf16Test, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Hex(Utf8ToUtf16(c.bytes)), Hex(c.expected));
  EXPECT_EQ(Hex(reference::DecodeUtf8(c.bytes)), Hex(c.expected)) << "reference";
}

// One U+FFFD per maximal subpart: a lead byte with the continuation bytes that may follow it, up
// to the first byte that may not; bytes that can never begin a sequence stand alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    testing::Values(
        DecodeCase{"", u""}, DecodeCase{"plain", u"plain"}, DecodeCase{"a\0b"s, u"a\0b"s},
        DecodeCase{"\0\0\0\0\0\0\0\0\0"s, u"\0\0\0\0\0\0\0\0\0"s},
        DecodeCase{"\xC3\xA9", u"\u00E9"}, DecodeCase{"\xE2\x82\xAC", u"\u20AC"},
        DecodeCase{"\xEF\xBF\xBF", u"\uFFFF"}, DecodeCase{"\xEE\x80\x80", u"\uE000"},
        DecodeCase{"\xF0\x9F\x98\x80", u"\U0001F600"},
        DecodeCase{"\xF0\x90\x80\x80", u"\U00010000"},
        DecodeCase{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // Overlong forms.
        DecodeCase{"\xC0\x80", u"\uFFFD\uFFFD"}, DecodeCase{"\xC1\xBF", u"\uFFFD\uFFFD"},
        DecodeCase{"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Surrogates encoded in UTF-8, and values above U+10FFFF.
        DecodeCase{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"}, DecodeCase{"\xED\x9F\xBF", u"\uD7FF"},
        DecodeCase{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"\xFE\xFF", u"\uFFFD\uFFFD"},
        // Stray continuation bytes.
        DecodeCase{"\x80", u"\uFFFD"},
        DecodeCase{"a\x80\xBF"
                   "b",
                   u"a\uFFFD\uFFFDb"},
        // Truncated sequences: one U+FFFD for the part that was there.
        DecodeCase{"\xC3", u"\uFFFD"}, DecodeCase{"\xE2\x82", u"\uFFFD"},
        DecodeCase{"\xF0\x9F\x98", u"\uFFFD"},
        DecodeCase{"\xC3"
                   "A",
                   u"\uFFFDA"},
        DecodeCase{"\xE2\x82"
                   "A",
                   u"\uFFFDA"},
        DecodeCase{"\xF0\x9F\x98"
                   "A",
                   u"\uFFFDA"},
        DecodeCase{"\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"}, DecodeCase{"\xE2\0"s, u"\uFFFD\0"s},
        // The example of the Unicode Standard for maximal subparts.
        DecodeCase{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        // Runs of ASCII around the eight-byte steps.
        DecodeCase{"abcdefgh\xC3\xA9ijklmnopq", u"abcdefgh\u00E9ijklmnopq"},
        DecodeCase{"abcdefg\xC3\xA9hijklmnop\xFF", u"abcdefg\u00E9hijklmnop\uFFFD"},
        DecodeCase{"abcdefghijklmnop\xE2\x82", u"abcdefghijklmnop\uFFFD"}));

struct EncodeCase {
  std::u16string text;
  std::string expected;
};

class Utf16ToUtf8Test : public testing::TestWithParam<EncodeCase> {};

TEST_P(Utf16ToUtf8Test, EncodesAndCountsAlike) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Utf16ToUtf8(c.text), c.expected) << Hex(c.text);
  EXPECT_EQ(Utf8Length(c.text), c.expected.size()) << Hex(c.text);
  EXPECT_EQ(reference::EncodeUtf8(c.text), c.expected) << "reference " << Hex(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    testing::Values(EncodeCase{u"", ""}, EncodeCase{u"plain text", "plain text"},
                    EncodeCase{u"a\0b"s, "a\0b"s}, EncodeCase{u"\u007F\u0080", "\x7F\xC2\x80"},
                    EncodeCase{u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
                    EncodeCase{u"\uFFFF", "\xEF\xBF\xBF"},
                    EncodeCase{u"\U0001F600", "\xF0\x9F\x98\x80"},
                    EncodeCase{u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                    // Unpaired surrogates become U+FFFD.
                    EncodeCase{u"\xD800"s, "\xEF\xBF\xBD"}, EncodeCase{u"\xDC00"s, "\xEF\xBF\xBD"},
                    EncodeCase{u"\xD800"
                               "a"s,
                               "\xEF\xBF\xBD"
                               "a"},
                    EncodeCase{u"\xDC00\xD800"s, "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EncodeCase{u"\xD800\xD83D\xDE00"s, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                    EncodeCase{u"abcdefg\xD83D"s, "abcdefg\xEF\xBF\xBD"},
                    EncodeCase{u"abc\u00E9defgh\u20AC",
                               "abc\xC3\xA9"
                               "defgh\xE2\x82\xAC"}));

TEST(UtfTest, OutParametersReuseCapacityAndAppend) {
  std::u16string wide(1000, u'x');
  const auto* buffer = wide.data();
  Utf8ToUtf16("\xC3\xA9t\xC3\xA9", wide);
  EXPECT_EQ(wide, u"\u00E9t\u00E9");
  EXPECT_EQ(wide.data(), buffer);

  std::string bytes = "head:";
  AppendUtf16AsUtf8(u"\u00E9", bytes);
  EXPECT_EQ(bytes, "head:\xC3\xA9");
}

TEST(UtfTest, LongTextsConvertAcrossTheCountingThreshold) {
  // Long texts are counted before they are encoded; both ways must agree with the short path.
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += u"ab\u00E9\U0001F600\u20AC";
  const std::string bytes = Utf16ToUtf8(text);
  EXPECT_EQ(bytes.size(), Utf8Length(text));
  EXPECT_EQ(bytes.size(), 3000u * (2 + 2 + 4 + 3));
  EXPECT_EQ(Utf8ToUtf16(bytes), text);
}

// The ASCII fast paths take blocks of 8 and 16; a non-ASCII character must be seen at every
// offset within and after them.
TEST(UtfTest, NonAsciiIsFoundAtEveryPosition) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::u16string text(length, u'x');
      text[at] = u'\u00E9';
      std::string bytes(length + 1, 'x');
      bytes.replace(at, 2, "\xC3\xA9");
      ASSERT_EQ(Utf16ToUtf8(text), bytes) << length << " " << at;
      ASSERT_EQ(Utf8ToUtf16(bytes), text) << length << " " << at;
      bytes[at] = '\xFF';  // a byte that never begins a sequence, then a stray continuation
      text.replace(at, 1, u"\uFFFD\uFFFD");
      ASSERT_EQ(Hex(Utf8ToUtf16(bytes)), Hex(text)) << length << " " << at;
    }
  }
}

// Every text of one or two bytes, and of three and four bytes made of the bytes where the rules
// change, alone and behind a run of ASCII that takes the block-wise path: decoded as the
// reference decodes it. Every text of one UTF-16 unit, and of two and three made of the units
// where the rules change: encoded as the reference encodes it.
TEST(UtfTest, ShortTextsConvertAsTheReferenceConvertsThem) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  for (const unsigned char a : edges) {
    for (const unsigned char b : edges) {
      for (const unsigned char c : edges) {
        const std::string three = {static_cast<char>(a), static_cast<char>(b),
                                   static_cast<char>(c)};
        texts.push_back(three);
        for (const char d : {'\x80', '\x8F', '\xBF', '\xC3', 'A'}) {
          texts.push_back(three + d);
        }
      }
    }
  }
  const std::string ascii(19, 'a');
  for (const std::string& text : texts) {
    for (const std::string& bytes : {text, ascii + text, text + ascii}) {
      const std::u16string expected = reference::DecodeUtf8(bytes);
      const std::u16string got = Utf8ToUtf16(bytes);
      if (got != expected) FAIL() << testing::PrintToString(bytes) << Hex(got) << Hex(expected);
    }
  }

  const char16_t units[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF,
                            0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  std::vector<std::u16string> wide;
  for (int a = 0; a < 0x10000; ++a) wide.push_back(std::u16string(1, static_cast<char16_t>(a)));
  for (const char16_t a : units) {
    for (const char16_t b : units) {
      wide.push_back({a, b});
      for (const char16_t c : units) wide.push_back({a, b, c});
    }
  }
  const std::u16string asciiUnits(19, u'a');
  for (const std::u16string& text : wide) {
    for (const std::u16string& units16 : {text, asciiUnits + text, text + asciiUnits}) {
      const std::string expected = reference::EncodeUtf8(units16);
      if (Utf16ToUtf8(units16) != expected || Utf8Length(units16) != expected.size()) {
        FAIL() << Hex(units16);
      }
    }
  }
}

// Seeded: any valid UTF-16 text survives the trip through UTF-8, and decoding any bytes gives a
// text that encodes and decodes to itself.
TEST(UtfTest, RandomTextsRoundTrip) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      switch (random() % 5) {
        case 0:
          text.push_back(static_cast<char16_t>(random() % 0x80));
          break;
        case 1:
          text.push_back(static_cast<char16_t>(0x80 + random() % 0x780));
          break;
        case 2: {
          auto c = static_cast<char16_t>(0x800 + random() % 0xF800);
          if (c >= 0xD800 && c <= 0xDFFF) c = 0x3000;
          text.push_back(c);
          break;
        }
        default: {
          const uint32_t code = 0x10000 + random() % 0x100000;
          text.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
          text.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
      }
    }
    ASSERT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text) << Hex(text);

    std::string bytes;
    for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random()));
    const std::u16string decoded = Utf8ToUtf16(bytes);
    ASSERT_LE(decoded.size(), bytes.size());
    ASSERT_EQ(Utf8ToUtf16(Utf16ToUtf8(decoded)), decoded) << Hex(decoded);
  }
}

}  // namespace
}  // namespace vt
