#include "reference/ReferenceIntegerSyntax.h"

#include <cstddef>

namespace vt::reference {

namespace {

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value of a hexadecimal digit, or -1.
int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// `pattern`'s low `bits` bits as a two's-complement number.
int64_t AsSigned(uint64_t pattern, int bits) {
  if (bits == 32) return static_cast<int32_t>(static_cast<uint32_t>(pattern));
  return static_cast<int64_t>(pattern);
}

}  // namespace

std::optional<int64_t> ReadInteger(std::u16string_view text, int bits) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == u' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  bool hexadecimal = false;
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hexadecimal = true;
    i += 1;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hexadecimal = true;
    i += 2;
  }

  // At least one digit, and nothing but digits up to the end.
  if (i == n) return std::nullopt;
  for (std::size_t k = i; k < n; ++k) {
    if (hexadecimal ? HexDigitValue(text[k]) < 0 : !IsDecimalDigit(text[k])) return std::nullopt;
  }

  if (hexadecimal) {
    while (i < n && text[i] == u'0') ++i;
    if (n - i > static_cast<std::size_t>(bits / 4)) return std::nullopt;
    uint64_t pattern = 0;
    for (; i < n; ++i) pattern = pattern * 16 + static_cast<uint64_t>(HexDigitValue(text[i]));
    // Negating a two's-complement pattern: its complement plus one, within the width.
    if (negative) pattern = ~pattern + 1;
    return AsSigned(pattern, bits);
  }

  // The largest magnitude the width holds with this sign.
  const uint64_t most = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - u'0');
    if (magnitude > (most - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return AsSigned(~magnitude + 1, 64);
}

std::optional<int32_t> ReadInt32(std::u16string_view text) {
  const std::optional<int64_t> value = ReadInteger(text, 32);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<int64_t> ReadInt64(std::u16string_view text) { return ReadInteger(text, 64); }

}  // namespace vt::reference
