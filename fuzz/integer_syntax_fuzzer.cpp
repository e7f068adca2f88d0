// The integer syntax against the reference's, which follows the rule character by character, in
// both widths, over 8-bit text (also embedded behind other bytes) and over UTF-16 text that holds
// look-alike characters (other blanks, other digits, other signs).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "reference/ReferenceIntegerSyntax.h"
#include "util/IntegerSyntax.h"

namespace {

std::string Show(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "invalid";
}

template <typename Text>
void Compare(const Text& text, std::u16string_view asUtf16) {
  const std::optional<int64_t> ref32 = vt::reference::ReadInteger(asUtf16, 32);
  const std::optional<int64_t> ref64 = vt::reference::ReadInteger(asUtf16, 64);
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

  // The same bytes behind eight others, which the embedded reading may load but must not take.
  const std::string buffer = "9Ff0x$- " + std::string(bytes);
  const std::string_view embedded = std::string_view(buffer).substr(8);
  VT_FUZZ_CHECK(vt::ParseEmbeddedInt32(embedded) == vt::ParseInt32(bytes),
                "embedded text \"" + vt::fuzz::Escaped(widened) + "\" 32-bit");
  VT_FUZZ_CHECK(vt::ParseEmbeddedInt64(embedded) == vt::ParseInt64(bytes),
                "embedded text \"" + vt::fuzz::Escaped(widened) + "\" 64-bit");

  std::u16string text;
  for (unsigned char b : bytes) {
    text += b < 0x80 ? static_cast<char16_t>(b)
                     : kLookAlikes[(b - 0x80) % (sizeof kLookAlikes / sizeof kLookAlikes[0])];
  }
  Compare(std::u16string_view(text), text);
  return 0;
}
