#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference/ReferenceIntegerSyntax.h"
#include "util/IntegerSyntax.h"

namespace vt {
namespace {

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Int32Case {
  const char* text;
  std::optional<int32_t> expected;
};

class Int32SyntaxTest : public testing::TestWithParam<Int32Case> {};

TEST_P(Int32SyntaxTest, ReadsBothTextWidthsAlike) {
  const Int32Case& c = GetParam();
  EXPECT_EQ(ParseInt32(std::string_view(c.text)), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ParseInt32(Widen(c.text)), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(reference::ReadInt32(Widen(c.text)), c.expected) << "reference: \"" << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Int32SyntaxTest,
    testing::Values(
        // Decimal, signs, leading spaces and zeros.
        Int32Case{"0", 0}, Int32Case{"20", 20}, Int32Case{"+20", 20}, Int32Case{"-20", -20},
        Int32Case{"   7", 7}, Int32Case{"  -7", -7}, Int32Case{"007", 7}, Int32Case{"-0", 0},
        Int32Case{"000000000000000000002147483647", INT32_MAX},
        // The signed range.
        Int32Case{"2147483647", INT32_MAX}, Int32Case{"2147483648", std::nullopt},
        Int32Case{"-2147483648", INT32_MIN}, Int32Case{"-2147483649", std::nullopt},
        Int32Case{"99999999999999999999", std::nullopt},
        // Hexadecimal prefixes and digits.
        Int32Case{"$1E", 30}, Int32Case{"x1E", 30}, Int32Case{"X1e", 30}, Int32Case{"0x1E", 30},
        Int32Case{"0X1e", 30}, Int32Case{"$aBcDeF", 0xABCDEF}, Int32Case{"  -$10", -16},
        Int32Case{"+0x10", 16},
        // Hexadecimal numbers are two's-complement patterns of the width.
        Int32Case{"$FFFFFFFF", -1}, Int32Case{"$80000000", INT32_MIN},
        Int32Case{"$7FFFFFFF", INT32_MAX}, Int32Case{"-$80000000", INT32_MIN},
        Int32Case{"-$FFFFFFFF", 1}, Int32Case{"$0000000000FFFFFFFF", -1},
        Int32Case{"$100000000", std::nullopt},
        // Invalid texts.
        Int32Case{"", std::nullopt}, Int32Case{" ", std::nullopt}, Int32Case{"+", std::nullopt},
        Int32Case{"-", std::nullopt}, Int32Case{"$", std::nullopt}, Int32Case{"0x", std::nullopt},
        Int32Case{"x", std::nullopt}, Int32Case{"5 ", std::nullopt}, Int32Case{"\t5", std::nullopt},
        Int32Case{"+-5", std::nullopt}, Int32Case{"--5", std::nullopt},
        Int32Case{"- 5", std::nullopt}, Int32Case{"$ 5", std::nullopt},
        Int32Case{"$-5", std::nullopt}, Int32Case{"0$5", std::nullopt},
        Int32Case{"1E", std::nullopt}, Int32Case{"$1G", std::nullopt},
        Int32Case{"1.0", std::nullopt}, Int32Case{"1,000", std::nullopt},
        Int32Case{"0xx5", std::nullopt}, Int32Case{"5\xD9\xA0", std::nullopt},
        Int32Case{"\xB5", std::nullopt}));

struct Int64Case {
  const char* text;
  std::optional<int64_t> expected;
};

class Int64SyntaxTest : public testing::TestWithParam<Int64Case> {};

TEST_P(Int64SyntaxTest, ReadsBothTextWidthsAlike) {
  const Int64Case& c = GetParam();
  EXPECT_EQ(ParseInt64(std::string_view(c.text)), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ParseInt64(Widen(c.text)), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(reference::ReadInt64(Widen(c.text)), c.expected) << "reference: \"" << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Int64SyntaxTest,
    testing::Values(Int64Case{"4294967295", 4294967295LL}, Int64Case{"$FFFFFFFF", 4294967295LL},
                    Int64Case{"9223372036854775807", INT64_MAX},
                    Int64Case{"9223372036854775808", std::nullopt},
                    Int64Case{"-9223372036854775808", INT64_MIN},
                    Int64Case{"-9223372036854775809", std::nullopt},
                    Int64Case{"$FFFFFFFFFFFFFFFF", -1}, Int64Case{"$8000000000000000", INT64_MIN},
                    Int64Case{"-$8000000000000000", INT64_MIN},
                    Int64Case{"$00000FFFFFFFFFFFFFFFF", -1},
                    Int64Case{"$10000000000000000", std::nullopt}, Int64Case{"", std::nullopt}));

// Byte texts read runs of up to eight digits a word at a time, and up to sixteen as two words:
// the cases sit at the lengths where the reading changes, and put a bad byte at each end of a
// word. The UTF-16 reading digit by digit must agree.
struct DigitRunCase {
  const char* text;
  std::optional<int32_t> int32;
  std::optional<int64_t> int64;
};

class DigitRunTest : public testing::TestWithParam<DigitRunCase> {};

TEST_P(DigitRunTest, ReadsAsTheDigitByDigitReading) {
  const DigitRunCase& c = GetParam();
  EXPECT_EQ(ParseInt32(std::string_view(c.text)), c.int32) << '"' << c.text << '"';
  EXPECT_EQ(ParseInt32(Widen(c.text)), c.int32) << '"' << c.text << '"';
  EXPECT_EQ(ParseInt64(std::string_view(c.text)), c.int64) << '"' << c.text << '"';
  EXPECT_EQ(ParseInt64(Widen(c.text)), c.int64) << '"' << c.text << '"';
  EXPECT_EQ(reference::ReadInt32(Widen(c.text)), c.int32) << "reference: \"" << c.text << '"';
  EXPECT_EQ(reference::ReadInt64(Widen(c.text)), c.int64) << "reference: \"" << c.text << '"';
}

constexpr std::nullopt_t kNo = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, DigitRunTest,
    testing::Values(
        // Lengths 1 to 3 and 4 to 8 load differently; 8 is one whole word, 9 takes two.
        DigitRunCase{"7", 7, 7}, DigitRunCase{"12", 12, 12}, DigitRunCase{"123", 123, 123},
        DigitRunCase{"1234", 1234, 1234}, DigitRunCase{"1234567", 1234567, 1234567},
        DigitRunCase{"12345678", 12345678, 12345678}, DigitRunCase{"99999999", 99999999, 99999999},
        DigitRunCase{"123456789", 123456789, 123456789},
        DigitRunCase{"999999999", 999999999, 999999999},
        // Ten digits: beyond what the 32-bit width reads at once, so its limit is checked.
        DigitRunCase{"2147483647", INT32_MAX, INT32_MAX},
        DigitRunCase{"2147483648", kNo, 2147483648LL},
        DigitRunCase{"4294967295", kNo, 4294967295LL}, DigitRunCase{"0000000001", 1, 1},
        DigitRunCase{"0002147483647", INT32_MAX, INT32_MAX},
        // Sixteen digits are the most that the 64-bit width reads at once; 17 and more go digit
        // by digit up to its limit.
        DigitRunCase{"9999999999999999", kNo, 9999999999999999LL},
        DigitRunCase{"10000000000000000", kNo, 10000000000000000LL},
        DigitRunCase{"-9999999999999999", kNo, -9999999999999999LL},
        DigitRunCase{"0000000000000000000000000000007", 7, 7},
        // Signs and spaces in front of a short run, and leading zeros.
        DigitRunCase{"+00012345", 12345, 12345}, DigitRunCase{"-00000001", -1, -1},
        DigitRunCase{"  +7", 7, 7}, DigitRunCase{"-0000", 0, 0},
        // A byte that is no digit at the first, the last, and in the second word; bytes next
        // to the digits in the code table, and those that equal a digit in their low bits.
        DigitRunCase{"/2345678", kNo, kNo}, DigitRunCase{"1234567:", kNo, kNo},
        DigitRunCase{"123456789:", kNo, kNo}, DigitRunCase{"12345678 ", kNo, kNo},
        DigitRunCase{"1\x10"
                     "2",
                     kNo, kNo},
        DigitRunCase{"\xB1", kNo, kNo}, DigitRunCase{"12345\xF6", kNo, kNo},
        DigitRunCase{"\xFA"
                     "1234567",
                     kNo, kNo},
        DigitRunCase{"1 2", kNo, kNo}, DigitRunCase{"12-", kNo, kNo},
        // Hexadecimal runs of every load length, letters of both cases and their neighbours.
        DigitRunCase{"$F", 15, 15}, DigitRunCase{"x0aF", 0xAF, 0xAF},
        DigitRunCase{"0xAbCdEf12", static_cast<int32_t>(0xABCDEF12), 0xABCDEF12LL},
        DigitRunCase{"$FFFFFFFF", -1, 0xFFFFFFFFLL}, DigitRunCase{"$0FFFFFFFF", -1, 0xFFFFFFFFLL},
        DigitRunCase{"$00000000FFFFFFFF", -1, 0xFFFFFFFFLL},
        DigitRunCase{"$100000000", kNo, 0x100000000LL},
        DigitRunCase{"$123456789ABCDEF0", kNo, 0x123456789ABCDEF0LL},
        DigitRunCase{"$FFFFFFFFFFFFFFFF", kNo, -1}, DigitRunCase{"$0FFFFFFFFFFFFFFFF", kNo, -1},
        DigitRunCase{"$10000000000000000", kNo, kNo}, DigitRunCase{"-$1", -1, -1},
        DigitRunCase{"$G", kNo, kNo}, DigitRunCase{"$g1", kNo, kNo}, DigitRunCase{"$@", kNo, kNo},
        DigitRunCase{"$`", kNo, kNo}, DigitRunCase{"$1/", kNo, kNo}, DigitRunCase{"$1:", kNo, kNo},
        DigitRunCase{"$\x1A", kNo, kNo}, DigitRunCase{"$A\xC1", kNo, kNo},
        DigitRunCase{"$123456789ABCDEFG", kNo, kNo}));

// Every combination of spaces, signs, prefixes, digit runs of every length around the widths'
// limits and what may follow them, in both text widths and embedded in a buffer, read as the
// reference reads it.
TEST(IntegerSyntaxTest, EveryShapeOfNumberReadsAsTheReferenceReadsIt) {
  std::vector<std::string> runs = {"",
                                   "0",
                                   "2147483647",
                                   "2147483648",
                                   "4294967295",
                                   "4294967296",
                                   "9223372036854775807",
                                   "9223372036854775808",
                                   "18446744073709551615",
                                   "18446744073709551616",
                                   "7FFFFFFF",
                                   "80000000",
                                   "FFFFFFFF",
                                   "100000000",
                                   "7fffffffffffffff",
                                   "8000000000000000",
                                   "FfFfFfFfFfFfFfFf",
                                   "10000000000000000",
                                   "1e",
                                   "G"};
  for (std::size_t length = 1; length <= 21; ++length) {
    std::string ascending;
    for (std::size_t i = 0; i < length; ++i) ascending += static_cast<char>('1' + i % 9);
    runs.push_back(ascending);
    runs.push_back(std::string(length, '9'));
    runs.push_back(std::string(length - 1, '0') + "7");
  }
  for (const char* spaces : {"", " ", "   "}) {
    for (const char* sign : {"", "+", "-", "+-"}) {
      for (const char* prefix : {"", "$", "x", "X", "0x", "0X", "00"}) {
        for (const std::string& run : runs) {
          for (const char* tail : {"", " ", "x", "/"}) {
            const std::string text = std::string(spaces) + sign + prefix + run + tail;
            const std::u16string wide = Widen(text);
            const std::optional<int64_t> expected32 = reference::ReadInteger(wide, 32);
            const std::optional<int64_t> expected64 = reference::ReadInteger(wide, 64);
            for (const std::optional<int32_t> got : {ParseInt32(text), ParseInt32(wide)}) {
              ASSERT_EQ(got ? std::optional<int64_t>(*got) : std::nullopt, expected32) << text;
            }
            ASSERT_EQ(ParseInt64(text), expected64) << text;
            ASSERT_EQ(ParseInt64(wide), expected64) << text;
            // Behind eight bytes that would change the number if they were taken for its own.
            for (const char* lead : {"99999999", "Ff0x$-+ "}) {
              const std::string buffer = lead + text;
              const std::string_view embedded = std::string_view(buffer).substr(8);
              const std::optional<int32_t> got = ParseEmbeddedInt32(embedded);
              ASSERT_EQ(got ? std::optional<int64_t>(*got) : std::nullopt, expected32)
                  << lead << " " << text;
              ASSERT_EQ(ParseEmbeddedInt64(embedded), expected64) << lead << " " << text;
            }
          }
        }
      }
    }
  }
}

TEST(IntegerSyntaxTest, NonAsciiCharactersAreNeverDigitsOrSpaces) {
  // Fullwidth digit one, Arabic-Indic zero, no-break space, and a character whose low byte is '5'.
  for (const std::u16string text : {u"\uFF11", u"\u0660", u"\u00A05", u"\u0135", u"5\u0135"}) {
    EXPECT_EQ(ParseInt64(text), std::nullopt);
  }
  // A U+0000 is a character like any other: it is not where the text ends.
  EXPECT_EQ(ParseInt32(std::u16string_view(u"5\0", 2)), std::nullopt);
  EXPECT_EQ(ParseInt32(std::string_view("5\0", 2)), std::nullopt);
}

// The writer's decimal form, told apart plainly: an optional "-", then "0" alone or a digit from 1
// to 9 followed by digits, ten at most, and not "-0".
bool IsWrittenDecimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text == "0" ? !negative : text.front() != '0';
}

// Texts in the writer's decimal form are read by the integer syntax's value, and no other text is
// taken: every length up to twelve bytes, of digits, signs, spaces, letters and bytes beyond ASCII,
// behind bytes that are digits too.
TEST(IntegerSyntaxTest, TheWritersDecimalFormIsReadAndNothingElse) {
  std::vector<std::string> texts = {"0", "-0", "00", "-00", "7", "-7", "10", "-10", "07", "+7",
                                    " 7", "7 ", "2147483647", "-2147483648", "4294967295",
                                    "9999999999", "-9999999999", "10000000000", "12345678",
                                    "123456789", "012345678", "1234567890", "-1", "1-", "--1",
                                    "99999999", "00000000", "01234567", "-1234567", "-12345678",
                                    "-0000000", "1234567-", "1234 678", "-"};
  std::mt19937 random(23);
  const char pieces[] = "0123456789-+ x$\xC3";
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 13, '0');
    for (char& c : text) c = pieces[random() % (sizeof pieces - 1)];
    if (i % 2 == 0 && !text.empty() && text[0] == '0') text[0] = '5';
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::string buffer = "1234567890123456" + text;
    int64_t value = -42;
    const bool read =
        ReadCanonicalDecimal(buffer.data() + buffer.size(), text.size(), value);
    ASSERT_EQ(read, IsWrittenDecimal(text)) << '"' << text << '"';
    if (read) {
      ASSERT_EQ(std::optional<int64_t>(value), ParseInt64(text)) << text;
    }
  }
}

}  // namespace
}  // namespace vt
