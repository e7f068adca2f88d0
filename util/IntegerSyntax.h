// The one strict rule by which a text is read as an integer: any number of spaces (U+0020 only),
// at most one "+" or "-", then decimal digits or a hexadecimal prefix ("$", "x", "X", "0x",
// "0X") with hexadecimal digits, and nothing after the last digit. Decimal numbers must lie in
// the signed range of the width; hexadecimal ones may have at most 8 or 16 significant digits
// and are read as two's-complement patterns of the width. A "-" negates the number (in the
// width's two's complement).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vt {

std::optional<int32_t> ParseInt32(std::u16string_view text);
std::optional<int64_t> ParseInt64(std::u16string_view text);

// The same rule over 8-bit text (command-line arguments); bytes above 0x7F are never valid.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<int64_t> ParseInt64(std::string_view text);

// The same rule over 8-bit text that stands in a buffer with at least eight bytes before it, all
// readable, as a value behind its property's name does: its digits are loaded from where they end,
// without a branch on how many there are.
std::optional<int32_t> ParseEmbeddedInt32(std::string_view text);
std::optional<int64_t> ParseEmbeddedInt64(std::string_view text);

namespace integer_syntax {

// Decimal digits a word at a time: a loop that ends at a different length for every number costs
// more in branches than its digits do.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kZeroDigits = kOnes * '0';
constexpr uint64_t kHighBits = kOnes * 0x80;

// Folds eight digit values (one a byte, the most significant lowest) of base `kBase` into their
// number: neighbours into pairs, pairs into fours, fours into eight.
// Inlined wherever they are used: a call costs more than their few instructions.
#define VT_DIGITS_INLINE inline __attribute__((always_inline))

template <uint64_t kBase>
VT_DIGITS_INLINE uint64_t FoldDigits(uint64_t digits) {
  digits = (digits * kBase + (digits >> 8)) & 0x00FF00FF00FF00FFull;
  digits = (digits * (kBase * kBase) + (digits >> 16)) & 0x0000FFFF0000FFFFull;
  return (digits * (kBase * kBase * kBase * kBase) + (digits >> 32)) & 0xFFFFFFFFull;
}

// Whether the eight bytes of `word` are all decimal digits; `value` is then their number. A byte
// is one when its high nibble is 3 and adding 6 leaves it 3 (a carry that this lets into the next
// byte comes from a byte that has failed already).
VT_DIGITS_INLINE bool EightDecimal(uint64_t word, uint64_t& value) {
  constexpr uint64_t kHighNibbles = kOnes * 0xF0;
  const uint64_t nibbles = (word & kHighNibbles) | (((word + kOnes * 6) & kHighNibbles) >> 4);
  value = FoldDigits<10>(word - kZeroDigits);
  return nibbles == kOnes * 0x33;
}

// For each count of digits up to eight, the bytes of a word that a number of that many digits
// ending with the word keeps, and "0" bytes in the others. A table rather than a shift: a count of
// none, which would shift by the whole word, needs no test of its own.
struct DigitMask {
  uint64_t kept;
  uint64_t zeros;
};
inline constexpr auto kDigitMasks = [] {
  std::array<DigitMask, 9> masks{};
  for (std::size_t count = 0; count <= 8; ++count) {
    const uint64_t kept = count == 0 ? 0 : ~uint64_t{0} << (8 * (8 - count));
    masks[count] = {kept, kZeroDigits & ~kept};
  }
  return masks;
}();

// The eight bytes before `end`, the first of them lowest, with those before the last `count`
// (at most 8) made "0": leading zeros that change no number.
VT_DIGITS_INLINE uint64_t LastDigits(const char* end, std::size_t count) {
  uint64_t word;
  std::memcpy(&word, end - 8, 8);
  const DigitMask& mask = kDigitMasks[count];
  return (word & mask.kept) | mask.zeros;
}

}  // namespace integer_syntax

// Reads the `size` bytes before `end` when they are a number in the one decimal form that the
// writer writes: an optional "-", then one to ten digits, the first of them not "0" unless it is
// the only one, and not "-0"; false for any other text. Reads the eight bytes before `end` and
// those of the number: they must be readable. A few instructions: a branch on the length and on
// whether one word holds the digits, none on the digits' values; the integer syntax reads every
// such text alike.
VT_DIGITS_INLINE bool ReadCanonicalDecimal(const char* end, std::size_t size, int64_t& value) {
  using namespace integer_syntax;
  if (size - 1 < 8) {
    // Up to eight digits and no sign, as most numbers are: one word. A "-" is no digit, so a
    // negative number goes the long way below.
    // A first digit "0" leaves the number below the least of its length; a lone "0" is not.
    static constexpr uint32_t kLeast[9] = {0, 0, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    uint64_t last;
    if (EightDecimal(LastDigits(end, size), last)) {
      value = static_cast<int64_t>(last);
      return last >= kLeast[size];
    }
  }
  if (size - 1 >= 11) return false;
  const auto at = [end](std::size_t back) {
    return static_cast<unsigned char>(end[-static_cast<std::ptrdiff_t>(back)]);
  };
  const bool negative = at(size) == '-';
  const std::size_t digits = size - (negative ? 1 : 0);
  // The last eight digits a word at a time, the two before them (if any) one at a time.
  uint64_t last;
  bool decimal = EightDecimal(LastDigits(end, digits < 8 ? digits : 8), last);
  // Bytes are read only within the number (its last byte standing in for those it lacks), so
  // that no read depends on a branch.
  const unsigned ninth = digits >= 9 ? at(digits >= 9 ? 9 : 1) - '0' : 0;
  const unsigned tenth = digits >= 10 ? at(digits >= 10 ? 10 : 1) - '0' : 0;
  decimal &= (ninth <= 9) & (tenth <= 9) & (digits - 1 < 10);
  const auto magnitude = static_cast<int64_t>((tenth * 10 + ninth) * uint64_t{100000000} + last);
  const bool leadingZero = (digits > 1) & (at(digits > 1 ? digits : 1) == '0');
  value = negative ? -magnitude : magnitude;
  return decimal & !leadingZero & !(negative & (magnitude == 0));
}

#undef VT_DIGITS_INLINE

}  // namespace vt
