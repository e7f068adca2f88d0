// The one strict integer syntax, read character by character: any number of spaces (U+0020), at
// most one "+" or "-", then decimal digits or a hexadecimal prefix ("$", "x", "X", "0x", "0X")
// and hexadecimal digits, and nothing behind the last digit. A decimal number must lie in the
// signed range of the width; a hexadecimal one may have at most a quarter of the width's bits in
// significant digits and is read as a two's-complement pattern of the width. A "-" negates the
// number within the width.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::reference {

// The value of `text` in a width of `bits` (32 or 64), or nothing when the text is not valid.
std::optional<int64_t> ReadInteger(std::u16string_view text, int bits);

std::optional<int32_t> ReadInt32(std::u16string_view text);
std::optional<int64_t> ReadInt64(std::u16string_view text);

}  // namespace vt::reference
