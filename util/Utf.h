// Conversions between UTF-8 bytes and UTF-16 text. They convert exactly the given input, zero
// characters included, and never fail on content: a malformed UTF-8 sequence becomes U+FFFD
// (one per maximal subpart, as Unicode recommends) and so does an unpaired surrogate on the way
// to UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt {

// Replaces `out` with the UTF-16 text of `bytes`; keeps `out`'s capacity.
void Utf8ToUtf16(std::string_view bytes, std::u16string& out);
std::u16string Utf8ToUtf16(std::string_view bytes);

// Appends the UTF-8 bytes of `text` to `out`.
void AppendUtf16AsUtf8(std::u16string_view text, std::string& out);
std::string Utf16ToUtf8(std::u16string_view text);

// The number of UTF-8 bytes that `text` encodes to (unpaired surrogates count as U+FFFD).
std::size_t Utf8Length(std::u16string_view text);

}  // namespace vt
