// UTF-8 and UTF-16, one sequence at a time, from the Unicode standard's table of well-formed
// UTF-8 byte sequences.
#pragma once

#include <string>
#include <string_view>

namespace vt::reference {

// The UTF-16 text of `bytes`, every byte of them, U+0000 included. A malformed sequence becomes
// U+FFFD, one for each maximal subpart. `wellFormed`, when given, tells whether there was none.
std::u16string DecodeUtf8(std::string_view bytes, bool* wellFormed = nullptr);

// The UTF-8 bytes of `text`; a surrogate that is not half of a pair becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

}  // namespace vt::reference
