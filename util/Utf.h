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

// The message record keeps its strings as WTF-8: UTF-8 in which an unpaired surrogate that a
// UTF-16 text carried is encoded as itself (ED A0..BF xx), so that it survives until the text is
// written to a file, where it becomes U+FFFD.
// Appends `text` as WTF-8; returns whether it held an unpaired surrogate.
bool AppendUtf16AsWtf8(std::u16string_view text, std::string& out);
// Replaces `out` with the UTF-16 text of WTF-8 `bytes` (malformed bytes become U+FFFD).
void Wtf8ToUtf16(std::string_view bytes, std::u16string& out);
// Overwrites every encoded surrogate in WTF-8 `bytes` with U+FFFD (the same three bytes long).
void ReplaceEncodedSurrogates(char* bytes, std::size_t size);

// Appends `bytes` with every malformed sequence replaced by U+FFFD, one per maximal subpart:
// what decoding to UTF-16 and encoding again gives.
void AppendUtf8Replacing(std::string_view bytes, std::string& out);

// Where the multi-byte sequence that starts at `in[i]` (a byte of 0x80 or above) ends when it is
// well-formed (the range of the first continuation byte rules out overlong forms, encoded
// surrogates and values above U+10FFFF), or 0 when it is not; `*subpart` is then the length of
// its maximal subpart (at least one byte).
std::size_t Utf8SequenceEnd(const unsigned char* in, std::size_t n, std::size_t i,
                            std::size_t* subpart);

// The number of UTF-8 bytes that `text` encodes to (unpaired surrogates count as U+FFFD).
std::size_t Utf8Length(std::u16string_view text);

}  // namespace vt
