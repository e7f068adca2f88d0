#include "util/Utf.h"

#include <cstdint>
#include <cstring>

namespace vt {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kHighBits4x16 = 0xFF80FF80FF80FF80ull;

inline uint64_t Load8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline uint64_t Load4Units(const char16_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes `in[0, n)` into `out`, which has room for n units (a UTF-8 text never has more UTF-16
// units than bytes). Returns the number of units written. With kWtf8, encoded surrogates decode
// to their code units instead of U+FFFD.
template <bool kWtf8>
std::size_t DecodeUtf8(const unsigned char* in, std::size_t n, char16_t* out) {
  char16_t* const start = out;
  std::size_t i = 0;
  while (i < n) {
    // Logs are mostly ASCII: take sixteen bytes at a time while they are. The block is copied
    // to a local first, so that the widening cannot alias the output and is vectorised.
    while (i + 16 <= n) {
      unsigned char block[16];
      std::memcpy(block, in + i, sizeof block);
      uint64_t halves[2];
      std::memcpy(halves, block, sizeof halves);
      if (((halves[0] | halves[1]) & kHighBits8) != 0) break;
      for (int k = 0; k < 16; ++k) out[k] = block[k];
      out += 16;
      i += 16;
    }
    while (i + 8 <= n && (Load8(in + i) & kHighBits8) == 0) {
      for (int k = 0; k < 8; ++k) out[k] = in[i + k];
      out += 8;
      i += 8;
    }
    if (i >= n) break;

    const unsigned char lead = in[i];
    if (lead < 0x80) {
      *out++ = lead;
      ++i;
      continue;
    }

    // The range the first continuation byte must lie in narrows for some leads, which rules out
    // overlong forms, encoded surrogates and values above U+10FFFF; a sequence that breaks off
    // becomes one U+FFFD for the bytes read so far (its maximal subpart) and decoding resumes at
    // the offending byte.
    unsigned need;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      code = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED && !kWtf8) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      code = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      *out++ = kReplacement;
      ++i;
      continue;
    }

    std::size_t j = i + 1;
    unsigned got = 0;
    while (got < need && j < n) {
      const unsigned char b = in[j];
      if (got == 0 ? (b < low || b > high) : !IsContinuation(b)) break;
      code = (code << 6) | (b & 0x3Fu);
      ++got;
      ++j;
    }
    i = j;
    if (got < need) {
      *out++ = kReplacement;
    } else if (code < 0x10000) {
      *out++ = static_cast<char16_t>(code);
    } else {
      code -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  return static_cast<std::size_t>(out - start);
}

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes `in[0, n)` into `out`, which has room for the whole result. Returns the bytes written.
// With kWtf8, an unpaired surrogate is encoded as itself (three bytes) and `*lone` set.
template <bool kWtf8>
std::size_t EncodeUtf8(const char16_t* in, std::size_t n, char* out, bool* lone = nullptr) {
  char* const start = out;
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      char16_t block[8];
      std::memcpy(block, in + i, sizeof block);
      uint64_t halves[2];
      std::memcpy(halves, block, sizeof halves);
      if (((halves[0] | halves[1]) & kHighBits4x16) != 0) break;
      for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(block[k]);
      out += 8;
      i += 8;
    }
    while (i + 4 <= n && (Load4Units(in + i) & kHighBits4x16) == 0) {
      for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(in[i + k]);
      out += 4;
      i += 4;
    }
    if (i >= n) break;

    uint32_t c = in[i++];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (IsHighSurrogate(static_cast<char16_t>(c)) && i < n && IsLowSurrogate(in[i])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i++] - 0xDC00u);
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (kWtf8) {
        *lone = true;
      } else {
        c = kReplacement;
      }
    }
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return static_cast<std::size_t>(out - start);
}

// Below this many units the worst case (three bytes a unit) is reserved instead of counting
// first: the over-reservation is small and one pass is saved.
constexpr std::size_t kCountThreshold = 4096;

}  // namespace

std::size_t Utf8SequenceEnd(const unsigned char* in, std::size_t n, std::size_t i,
                            std::size_t* subpart) {
  const unsigned char lead = in[i];
  std::size_t need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *subpart = 1;
    return 0;
  }
  std::size_t j = i + 1;
  std::size_t got = 0;
  while (got < need && j < n) {
    const unsigned char b = in[j];
    if (got == 0 ? (b < low || b > high) : !IsContinuation(b)) break;
    ++got;
    ++j;
  }
  if (got == need) return j;
  *subpart = j - i;
  return 0;
}

void AppendUtf8Replacing(std::string_view bytes, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t run = 0;  // the start of the well-formed bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (in[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t subpart = 0;
    const std::size_t next = Utf8SequenceEnd(in, n, i, &subpart);
    if (next != 0) {
      i = next;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    out.append("\xEF\xBF\xBD");
    i += subpart;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}

void ReplaceEncodedSurrogates(char* bytes, std::size_t size) {
  auto* p = reinterpret_cast<unsigned char*>(bytes);
  for (std::size_t i = 0; i + 2 < size; ++i) {
    if (p[i] == 0xED && p[i + 1] >= 0xA0) {
      p[i] = 0xEF;
      p[i + 1] = 0xBF;
      p[i + 2] = 0xBD;
      i += 2;
    }
  }
}

bool AppendUtf16AsWtf8(std::u16string_view text, std::string& out) {
  const std::size_t old = out.size();
  const std::size_t room = text.size() <= kCountThreshold ? text.size() * 3 : Utf8Length(text);
  out.resize(old + room);
  bool lone = false;
  const std::size_t written = EncodeUtf8<true>(text.data(), text.size(), out.data() + old, &lone);
  out.resize(old + written);
  return lone;
}

void Wtf8ToUtf16(std::string_view bytes, std::u16string& out) {
  out.resize(bytes.size());
  const std::size_t written = DecodeUtf8<true>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size(), out.data());
  out.resize(written);
}

void Utf8ToUtf16(std::string_view bytes, std::u16string& out) {
  out.resize(bytes.size());
  const std::size_t written = DecodeUtf8<false>(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  out.resize(written);
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  Utf8ToUtf16(bytes, out);
  return out;
}

void AppendUtf16AsUtf8(std::u16string_view text, std::string& out) {
  const std::size_t old = out.size();
  const std::size_t room = text.size() <= kCountThreshold ? text.size() * 3 : Utf8Length(text);
  out.resize(old + room);
  const std::size_t written = EncodeUtf8<false>(text.data(), text.size(), out.data() + old);
  out.resize(old + written);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf16AsUtf8(text, out);
  return out;
}

std::size_t Utf8Length(std::u16string_view text) {
  const char16_t* in = text.data();
  const std::size_t n = text.size();
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < n) {
    while (i + 4 <= n && (Load4Units(in + i) & kHighBits4x16) == 0) {
      length += 4;
      i += 4;
    }
    if (i >= n) break;
    const char16_t c = in[i++];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (IsHighSurrogate(c) && i < n && IsLowSurrogate(in[i])) {
      ++i;
      length += 4;
    } else {
      length += 3;
    }
  }
  return length;
}

}  // namespace vt
