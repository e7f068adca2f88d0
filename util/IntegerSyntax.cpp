#include "util/IntegerSyntax.h"

#include <cstddef>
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

// `Unsigned` is the width's unsigned type; the result is its two's-complement reading.
template <typename Unsigned, typename Char>
std::optional<std::make_signed_t<Unsigned>> ParseInteger(std::basic_string_view<Char> text) {
  using Signed = std::make_signed_t<Unsigned>;
  constexpr unsigned kBits = std::numeric_limits<Unsigned>::digits;

  const std::size_t n = text.size();
  // Most numbers are a few decimal digits and nothing else, which can never leave the range.
  constexpr std::size_t kSafeDigits = kBits == 32 ? 9 : 18;
  if (n != 0 && n <= kSafeDigits) {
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

}  // namespace

std::optional<int32_t> ParseInt32(std::u16string_view text) { return ParseInteger<uint32_t>(text); }

std::optional<int64_t> ParseInt64(std::u16string_view text) { return ParseInteger<uint64_t>(text); }

std::optional<int32_t> ParseInt32(std::string_view text) { return ParseInteger<uint32_t>(text); }

std::optional<int64_t> ParseInt64(std::string_view text) { return ParseInteger<uint64_t>(text); }

}  // namespace vt
