/*
 * Converts between UTF-8 bytes and UTF-16 text, one sequence at a time. DecodeUtf8 handles each
 * non-ASCII byte by asking LeadOf for the sequence length and the range of the byte after it. It
 * then counts the bytes that still fit and either builds the code point and hands it to
 * AppendCodePoint, or emits one U+FFFD for the lead and the fitting bytes. EncodeUtf8 joins
 * surrogate pairs into code points, turns lone surrogates into U+FFFD and writes each result
 * through AppendUtf8. No state is kept between calls.
 */
#include "reference/ReferenceUtf.h"

#include <cstddef>
#include <cstdint>

namespace vt::reference {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Expects a code point no higher than U+10FFFF. Example: U+1F600 less 0x10000 is 0xF600, so the
// high half is 0xD800 + 0x3D = 0xD83D and the low half is 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(uint32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
    return;
  }
  code -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
}

// What a lead byte allows: the sequence's length (0 for a byte that starts none), and the range
// of the byte after it, which rules out overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  // Zero for bytes 0x80 to 0xC1 and 0xF5 to 0xFF, which never start a sequence.
  std::size_t length;
  // Only the first byte after the lead is held to low..high; the decoder allows 0x80..0xBF for any
  // later byte.
  unsigned char low;
  unsigned char high;
};

Lead LeadOf(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  // 0xE0 starts its second byte at 0xA0 to rule out overlong three-byte forms, 0xED stops at 0x9F
  // to rule out U+D800..U+DFFF, 0xF0 starts at 0x90 to rule out overlong four-byte forms, and 0xF4
  // stops at 0x8F so nothing passes U+10FFFF.
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Picks 1 to 4 bytes by the size of the code point and does no check of its own. The encoder
// passes U+FFFD in place of lone surrogates. Example: U+00E9 gives 0xC0|0x03 = 0xC3, then
// 0x80|0x29 = 0xA9.
void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes, bool* wellFormed) {
  std::u16string text;
  bool clean = true;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // ASCII bytes, 0x00 among them, are copied as they are.
    if (lead < 0x80) {
      text.push_back(lead);
      ++i;
      continue;
    }
    const Lead rule = LeadOf(lead);
    // The bytes after the lead that still fit a well-formed sequence: the maximal subpart is the
    // lead and those.
    std::size_t fitting = 0;
    // Stops after length-1 continuation bytes, at the first byte out of range, or at the end of
    // the input. A truncated sequence therefore also yields a replacement.
    while (rule.length > 0 && fitting + 1 < rule.length && i + fitting + 1 < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + fitting + 1]);
      // The lead-specific range applies to the first continuation byte only.
      const unsigned char low = fitting == 0 ? rule.low : 0x80;
      const unsigned char high = fitting == 0 ? rule.high : 0xBF;
      if (next < low || next > high) break;
      ++fitting;
    }
    // Every byte the lead needs was present and in range.
    if (rule.length > 0 && fitting + 1 == rule.length) {
      // Keeps the payload bits of the lead (5, 4 or 3 of them) before the 6 bits of each
      // continuation byte are shifted in.
      uint32_t code = lead & (rule.length == 2 ? 0x1F : rule.length == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < rule.length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
      }
      AppendCodePoint(code, text);
      i += rule.length;
    } else {
      // One U+FFFD covers the lead and its fitting bytes. The byte that broke the sequence is read
      // again as a possible lead. Example: F0 9F 41 gives fitting 1, so i moves by 2 and 'A'
      // follows the replacement. A byte that starts no sequence moves i by 1.
      text.push_back(kReplacement);
      clean = false;
      i += 1 + fitting;
    }
  }
  // Reported only when the caller asked; the text is returned either way.
  if (wellFormed != nullptr) *wellFormed = clean;
  return text;
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
      // bytes.
      AppendUtf8(0x10000 + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u), bytes);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUtf8(kReplacement, bytes);
    } else {
      AppendUtf8(c, bytes);
    }
  }
  return bytes;
}

}  // namespace vt::reference
