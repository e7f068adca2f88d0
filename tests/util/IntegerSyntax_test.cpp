/*
 * Checks ParseInt32 and ParseInt64 against tables of texts and the value each must give, or
 * nullopt when the text is refused. Every case is read twice, once as bytes through
 * std::string_view and once as the UTF-16 copy Widen makes, and both readings must match the
 * table. The tables fix the syntax: leading spaces but no tabs or trailing spaces, one optional
 * sign, then decimal digits or hexadecimal after $, x, X, 0x or 0X, and nothing else.
 */
#include "util/IntegerSyntax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {
namespace {

// Copies byte by byte into one UTF-16 code unit each, so ASCII texts keep their characters in the
// wide form.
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
}

// Hexadecimal gives the width's bit pattern and a sign then negates it: "-$FFFFFFFF" is -(-1) = 1,
// and "-$80000000" stays INT32_MIN. Leading zeros never count toward the width, but "$100000000"
// needs 33 bits and is refused.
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
}

// At 64 bits the pattern $FFFFFFFF leaves the top bit clear, so it reads as 4294967295 rather than
// -1.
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

TEST(IntegerSyntaxTest, NonAsciiCharactersAreNeverDigitsOrSpaces) {
  // Fullwidth digit one, Arabic-Indic zero, no-break space, and a character whose low byte is '5'.
  for (const std::u16string text : {u"\uFF11", u"\u0660", u"\u00A05", u"\u0135", u"5\u0135"}) {
    // U+0135 has low byte 0x35, which is '5', so a reader that kept only the low byte would accept
    // it.
    EXPECT_EQ(ParseInt64(text), std::nullopt);
  }
  // A U+0000 is a character like any other: it is not where the text ends.
  EXPECT_EQ(ParseInt32(std::u16string_view(u"5\0", 2)), std::nullopt);
  // The explicit length keeps the NUL inside the view; built from the pointer alone the view would
  // end before it and read 5.
  EXPECT_EQ(ParseInt32(std::string_view("5\0", 2)), std::nullopt);
}

}  // namespace
}  // namespace vt
