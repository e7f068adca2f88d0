// The one strict rule by which a text is read as an integer: any number of spaces (U+0020 only),
// at most one "+" or "-", then decimal digits or a hexadecimal prefix ("$", "x", "X", "0x",
// "0X") with hexadecimal digits, and nothing after the last digit. Decimal numbers must lie in
// the signed range of the width; hexadecimal ones may have at most 8 or 16 significant digits
// and are read as two's-complement patterns of the width. A "-" negates the number (in the
// width's two's complement).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt {

std::optional<int32_t> ParseInt32(std::u16string_view text);
std::optional<int64_t> ParseInt64(std::u16string_view text);

// The same rule over 8-bit text (command-line arguments); bytes above 0x7F are never valid.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace vt
