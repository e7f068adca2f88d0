// The integer syntax against a slow reference that follows the rule word by word, in both widths,
// over 8-bit text and over UTF-16 text that holds look-alike characters (other blanks, other
// digits, other signs).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "util/IntegerSyntax.h"

namespace {

bool IsDecimal(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Spaces, at most one sign, then decimal digits or a hexadecimal prefix with hexadecimal digits,
// and nothing behind. Decimal: the signed number must lie in the width's range. Hexadecimal: at
// most bits/4 significant digits, read as a two's-complement pattern, then negated by a "-".
std::optional<int64_t> Reference(std::u16string_view t, int bits) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == u' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';

  bool hex = false;
  if (i < t.size() && (t[i] == u'$' || t[i] == u'x' || t[i] == u'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  const std::u16string_view digits = t.substr(i);
  if (digits.empty()) return std::nullopt;
  for (char16_t c : digits) {
    if (hex ? HexValue(c) < 0 : !IsDecimal(c)) return std::nullopt;
  }
  const std::size_t first = digits.find_first_not_of(u'0');
  const std::u16string_view significant =
      first == std::u16string_view::npos ? std::u16string_view() : digits.substr(first);

  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (bits - 1);
  if (hex) {
    if (significant.size() > static_cast<std::size_t>(bits / 4)) return std::nullopt;
    unsigned __int128 pattern = 0;
    for (char16_t c : significant) pattern = pattern * 16 + static_cast<unsigned>(HexValue(c));
    const unsigned __int128 modulus = half * 2;
    if (negative) pattern = (modulus - pattern) % modulus;
    // The pattern's two's-complement reading in the width.
    return pattern >= half ? -static_cast<int64_t>(modulus - pattern - 1) - 1
                           : static_cast<int64_t>(pattern);
  }
  if (significant.size() > 20) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (char16_t c : significant) magnitude = magnitude * 10 + static_cast<unsigned>(c - u'0');
  if (negative ? magnitude > half : magnitude >= half) return std::nullopt;
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == half ? -static_cast<int64_t>(half - 1) - 1 : -static_cast<int64_t>(magnitude);
}

std::string Show(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "invalid";
}

template <typename Text>
void Compare(const Text& text, std::u16string_view asUtf16) {
  const std::optional<int64_t> ref32 = Reference(asUtf16, 32);
  const std::optional<int64_t> ref64 = Reference(asUtf16, 64);
  const std::optional<int32_t> got32 = vt::ParseInt32(text);
  const std::optional<int64_t> got64 = vt::ParseInt64(text);
  const std::optional<int64_t> got32Wide =
      got32 ? std::optional<int64_t>(*got32) : std::optional<int64_t>();
  VT_FUZZ_CHECK(got32Wide == ref32, "text \"" + vt::fuzz::Escaped(asUtf16) + "\" 32-bit: got " +
                                        Show(got32Wide) + ", expected " + Show(ref32));
  VT_FUZZ_CHECK(got64 == ref64, "text \"" + vt::fuzz::Escaped(asUtf16) + "\" 64-bit: got " +
                                    Show(got64) + ", expected " + Show(ref64));
}

// Bytes above 0x7F stand for characters that resemble parts of a number but are none.
constexpr char16_t kLookAlikes[] = {
    0x00A0, 0x2007,        0x3000,        0x0009,        0xFF10,        0xFF11, 0x0660, 0x0669,
    0x06F0, 0x0966,        0xFF21,        0xFF41,        0x2212,        0xFE63, 0xFF0B, 0xFF0D,
    0xFF04, 0x0024,        0x0178,        0x0130,        0x0131,        0xD800, 0xDC00, 0xFFFD,
    0x0000, 0x0100 + u'0', 0x0100 + u'x', 0x0100 + u'$', 0x1000 + u'1',
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // 8-bit text: a byte above 0x7F is a code unit of its own, never a digit or a sign.
  std::u16string widened;
  for (unsigned char b : bytes) widened += static_cast<char16_t>(b);
  Compare(bytes, widened);

  std::u16string text;
  for (unsigned char b : bytes) {
    text += b < 0x80 ? static_cast<char16_t>(b)
                     : kLookAlikes[(b - 0x80) % (sizeof kLookAlikes / sizeof kLookAlikes[0])];
  }
  Compare(std::u16string_view(text), text);
  return 0;
}
