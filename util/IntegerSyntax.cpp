#include "util/IntegerSyntax.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vt {

namespace {

// Value of a hexadecimal digit, or -1. Works on code units, so a byte above 0x7F and any
// character outside ASCII are never digits.
template <typename Char>
int HexDigit(Char c) {
  const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A' + 10);
  if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a' + 10);
  return -1;
}

template <typename Char>
bool IsDecimalDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

using integer_syntax::EightDecimal;
using integer_syntax::FoldDigits;
using integer_syntax::kHighBits;
using integer_syntax::kOnes;
using integer_syntax::kZeroDigits;

// The bytes p[0, n), 1 <= n <= 8, as a little-endian word, the first byte lowest, with zeros
// above them. Reads no byte outside them: two loads that may overlap, or single bytes.
inline uint64_t LoadShort(const char* p, std::size_t n) {
  if (n >= 4) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (static_cast<uint64_t>(high) << (8 * (n - 4)));
  }
  const auto byte = [&](std::size_t i) {
    return static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// The n bytes at p (1 <= n <= 8) moved to the top of a word, so that they end where eight digits
// would, with "0" bytes in front of them: leading zeros that change no number.
inline uint64_t LoadDigits(const char* p, std::size_t n) {
  return (LoadShort(p, n) << (64 - 8 * n)) | (kZeroDigits >> (8 * n - 1) >> 1);
}

// Bit 7 of each byte of `word` (each below 0x80) set when the byte lies in [low, high].
constexpr uint64_t InRange(uint64_t word, unsigned char low, unsigned char high) {
  return (word + kOnes * (0x80 - low)) & ~(word + kOnes * (0x7F - high)) & kHighBits;
}

// Whether the eight bytes of `word` are all hexadecimal digits; `value` is then their number.
// The bytes are judged without their high bits, which must be clear, so that no carry crosses
// from one byte into the next.
inline bool EightHex(uint64_t word, uint64_t& value) {
  const uint64_t low = word & ~kHighBits;
  const uint64_t decimal = InRange(low, '0', '9');
  const uint64_t letter = InRange(low | (kOnes * 0x20), 'a', 'f');
  value = FoldDigits<16>((low & (kOnes * 0x0F)) + (letter >> 7) * 9);
  return (static_cast<int>((word & kHighBits) == 0) &
          static_cast<int>((decimal | letter) == kHighBits)) != 0;
}

// The digits of a number of 1 to 16 digits at p, as the two words of eight that end where it
// does (the first filled up with leading "0" bytes).
struct DigitWords {
  uint64_t high;
  uint64_t low;
};

inline DigitWords LoadDigitWords(const char* p, std::size_t n) {
  if (n <= 8) return {kZeroDigits, LoadDigits(p, n)};
  return {LoadDigits(p, n - 8), LoadShort(p + n - 8, 8)};
}

// The same for 1 to 16 digits that end at `end`, in a text with eight readable bytes before it:
// each word is loaded whole from where it ends, no earlier than eight bytes before the text, and
// its bytes in front of the digits are made "0".
// Most numbers have no more than eight digits: the branch on that spares them the high word's
// reading altogether.
inline DigitWords LoadEmbeddedDigitWords(const char* end, std::size_t n) {
  if (n <= 8) return {kZeroDigits, integer_syntax::LastDigits(end, n)};
  return {integer_syntax::LastDigits(end - 8, n - 8), integer_syntax::LastDigits(end, 8)};
}

// Decimal digits that can never leave the range of a width of `kBits`.
template <unsigned kBits>
constexpr std::size_t kSafeDigitsOf = kBits == 32 ? 9 : 18;

// `Unsigned` is the width's unsigned type; the result is its two's-complement reading. Kept out
// of line, so that the short path in front of it saves no registers it does not use.
template <typename Unsigned, typename Char>
__attribute__((noinline)) std::optional<std::make_signed_t<Unsigned>> ParseIntegerFully(
    std::basic_string_view<Char> text) {
  using Signed = std::make_signed_t<Unsigned>;
  constexpr unsigned kBits = std::numeric_limits<Unsigned>::digits;
  constexpr std::size_t kSafeDigits = kSafeDigitsOf<kBits>;
  constexpr bool kBytes = sizeof(Char) == 1;

  const std::size_t n = text.size();
  if (!kBytes && n != 0 && n <= kSafeDigits) {
    Unsigned value = 0;
    std::size_t k = 0;
    for (; k < n && IsDecimalDigit(text[k]); ++k) {
      value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(text[k] - Char('0')));
    }
    if (k == n) return static_cast<Signed>(value);
  }

  std::size_t i = 0;
  while (i < n && text[i] == Char(' ')) ++i;

  bool negative = false;
  if (i < n && (text[i] == Char('+') || text[i] == Char('-'))) {
    negative = text[i] == Char('-');
    ++i;
  }
  if (i >= n) return std::nullopt;

  bool hex = false;
  if (text[i] == Char('$') || text[i] == Char('x') || text[i] == Char('X')) {
    hex = true;
    ++i;
  } else if (text[i] == Char('0') && i + 1 < n &&
             (text[i + 1] == Char('x') || text[i + 1] == Char('X'))) {
    hex = true;
    i += 2;
  }
  if (i >= n) return std::nullopt;

  Unsigned magnitude = 0;
  if (hex) {
    unsigned significant = 0;
    for (; i < n; ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return std::nullopt;
      if (significant == 0 && digit == 0) continue;
      if (++significant > kBits / 4) return std::nullopt;
      magnitude = static_cast<Unsigned>((magnitude << 4) | static_cast<Unsigned>(digit));
    }
  } else {
    // The magnitude may reach one past the signed maximum, for the most negative value.
    constexpr Unsigned kLimit = static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + 1u;
    for (; i < n; ++i) {
      if (!IsDecimalDigit(text[i])) return std::nullopt;
      const auto digit = static_cast<Unsigned>(text[i] - Char('0'));
      if (magnitude > (kLimit - digit) / 10u) return std::nullopt;
      magnitude = static_cast<Unsigned>(magnitude * 10u + digit);
    }
    if (!negative && magnitude == kLimit) return std::nullopt;
  }

  if (negative) magnitude = static_cast<Unsigned>(Unsigned(0) - magnitude);
  return static_cast<Signed>(magnitude);
}

// What the first byte after the spaces and sign starts: a hexadecimal prefix of its own ("$",
// "x", "X"), one if an "x" or "X" follows ("0"), or neither. A table, as a test for each would be
// a branch that numbers take at random.
constexpr unsigned kShortPrefix = 1;
constexpr unsigned kLongPrefixStart = 2;
constexpr auto kLeadKinds = [] {
  std::array<uint8_t, 256> kinds{};
  kinds['$'] = kinds['x'] = kinds['X'] = kShortPrefix;
  kinds['0'] = kLongPrefixStart;
  return kinds;
}();

// The rule over bytes. A number of up to sixteen digits, as nearly every one is, is read a word
// at a time as decimal and as hexadecimal digits at once, and its sign and prefix are taken
// without a branch on which they are: the forms of numbers vary from one to the next, and a
// branch on them would be guessed wrong as often. Longer ones go the full way.
template <typename Unsigned, bool kEmbedded = false>
std::optional<std::make_signed_t<Unsigned>> ParseIntegerBytes(std::string_view text) {
  using Signed = std::make_signed_t<Unsigned>;
  constexpr unsigned kBits = std::numeric_limits<Unsigned>::digits;
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  if (i == n) return std::nullopt;

  const auto first = static_cast<unsigned char>(p[i]);
  const unsigned negative = first == '-' ? 1 : 0;
  i += negative | (first == '+' ? 1 : 0);
  // A text that ends here has no digit: its last byte stands in for the ones looked at.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(p[k < n ? k : n - 1]); };
  const unsigned char lead = at(i);
  // A "0" that ends the text stands in for the byte after it, and is no "x".
  const unsigned leadKind = kLeadKinds[lead];
  const unsigned shortPrefix = leadKind & kShortPrefix;
  const unsigned longPrefix = (leadKind >> 1) & ((at(i + 1) | 0x20) == 'x' ? 1 : 0);
  const bool hex = (shortPrefix | longPrefix) != 0;
  i += shortPrefix + 2 * longPrefix;
  const std::size_t digits = n - i;
  if (digits - 1 >= 16) {
    if (i >= n) return std::nullopt;
    return ParseIntegerFully<Unsigned>(text);
  }

  const DigitWords words =
      kEmbedded ? LoadEmbeddedDigitWords(p + n, digits) : LoadDigitWords(p + i, digits);
  uint64_t decimalHigh = 0;
  uint64_t decimalLow = 0;
  uint64_t hexHigh = 0;
  uint64_t hexLow = 0;
  // Both words either way: a branch on the first would only cost.
  const int decimal = static_cast<int>(EightDecimal(words.high, decimalHigh)) &
                      static_cast<int>(EightDecimal(words.low, decimalLow));
  const int hexDigits = static_cast<int>(EightHex(words.high, hexHigh)) &
                        static_cast<int>(EightHex(words.low, hexLow));
  // Sixteen decimal digits stay below 10^16; sixteen hexadecimal ones fill 64 bits, of which a
  // width of 32 takes the low half only when the high one is zero. A decimal magnitude may reach
  // one past the signed maximum, for the most negative value.
  const uint64_t decimalValue = decimalHigh * 100000000 + decimalLow;
  const uint64_t hexValue = (hexHigh << 32) | hexLow;
  constexpr uint64_t kLimit = uint64_t{std::numeric_limits<Signed>::max()};
  const int read = hex ? hexDigits & static_cast<int>(kBits == 64 || hexHigh == 0)
                       : decimal & static_cast<int>(decimalValue <= kLimit + negative);
  if (read == 0) return std::nullopt;
  auto magnitude = static_cast<Unsigned>(hex ? hexValue : decimalValue);
  if (negative != 0) magnitude = static_cast<Unsigned>(Unsigned(0) - magnitude);
  return static_cast<Signed>(magnitude);
}

template <typename Unsigned, typename Char>
std::optional<std::make_signed_t<Unsigned>> ParseInteger(std::basic_string_view<Char> text) {
  if constexpr (sizeof(Char) == 1) {
    return ParseIntegerBytes<Unsigned>(text);
  } else {
    return ParseIntegerFully<Unsigned>(text);
  }
}

}  // namespace

std::optional<int32_t> ParseInt32(std::u16string_view text) { return ParseInteger<uint32_t>(text); }

std::optional<int64_t> ParseInt64(std::u16string_view text) { return ParseInteger<uint64_t>(text); }

std::optional<int32_t> ParseInt32(std::string_view text) { return ParseInteger<uint32_t>(text); }

std::optional<int64_t> ParseInt64(std::string_view text) { return ParseInteger<uint64_t>(text); }

std::optional<int32_t> ParseEmbeddedInt32(std::string_view text) {
  return ParseIntegerBytes<uint32_t, true>(text);
}

std::optional<int64_t> ParseEmbeddedInt64(std::string_view text) {
  return ParseIntegerBytes<uint64_t, true>(text);
}

}  // namespace vt
