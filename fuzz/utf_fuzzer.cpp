// The UTF-8/UTF-16 conversions against the reference's, written from the Unicode rules: every
// input converts (malformed UTF-8 as one U+FFFD per maximal subpart, lone surrogates as U+FFFD),
// valid UTF-8 survives UTF-8 -> UTF-16 -> UTF-8, and UTF-16 without lone surrogates survives
// UTF-16 -> UTF-8 -> UTF-16; every UTF-16 text survives the message record's WTF-8. The
// replacement of malformed UTF-8 in place gives what decoding and encoding give, and the
// block-wise scans of every width agree with the reference decoder and the plain rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "reference/ReferenceUtf.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace {

std::string Hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

void CheckUtf8Input(std::string_view bytes) {
  bool wellFormed = false;
  const std::u16string expected = vt::reference::DecodeUtf8(bytes, &wellFormed);
  const std::u16string text = vt::Utf8ToUtf16(bytes);
  VT_FUZZ_CHECK(text == expected, "bytes " + Hex(bytes) + "\ngot      " + vt::fuzz::Escaped(text) +
                                      "\nexpected " + vt::fuzz::Escaped(expected));

  // The reusing form replaces whatever `out` held.
  std::u16string reused = u"left over";
  vt::Utf8ToUtf16(bytes, reused);
  VT_FUZZ_CHECK(reused == text);

  VT_FUZZ_CHECK(!vt::fuzz::HasLoneSurrogate(text));
  const std::string back = vt::Utf16ToUtf8(text);
  VT_FUZZ_CHECK(vt::Utf8Length(text) == back.size());
  if (wellFormed) VT_FUZZ_CHECK(back == bytes, "bytes " + Hex(bytes) + "\nback  " + Hex(back));

  std::string replaced = "prefix";
  vt::AppendUtf8Replacing(bytes, replaced);
  VT_FUZZ_CHECK(replaced == "prefix" + back, "bytes " + Hex(bytes));

  // Every scan from every start, against the plain rules.
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  for (const vt::TextScans* scans : vt::RunnableTextScans()) {
    VT_FUZZ_CHECK(scans->isValidUtf8(begin, end) == wellFormed, "bytes " + Hex(bytes));
    const std::size_t n = bytes.size();
    // The index, made whole and in windows of one and two words, with zero marks and without.
    for (const std::size_t window : {n + 64, std::size_t{64}, std::size_t{128}}) {
      for (const bool zeroMarks : {true, false}) {
        const auto index = zeroMarks ? scans->indexText : scans->indexTextWithoutZeroMarks;
        std::vector<vt::TextMarks> marks((n + 63) / 64);
        unsigned found = 0;
        for (std::size_t at = 0; at < n; at += window) {
          found |= index(begin, n, at, std::min(n, at + window), marks.data() + at / 64);
        }
        VT_FUZZ_CHECK(((found & vt::kIndexZero) != 0) == (bytes.find('\0') != std::string::npos),
                      "bytes " + Hex(bytes));
        VT_FUZZ_CHECK(((found & vt::kIndexMalformed) == 0) == wellFormed, "bytes " + Hex(bytes));
        for (std::size_t i = 0; i < n; ++i) {
          const auto byte = static_cast<unsigned char>(bytes[i]);
          const vt::TextMarks& word = marks[i / 64];
          VT_FUZZ_CHECK(((word.causes >> (i % 64) & 1) != 0) == vt::IsQuoteCause(byte),
                        "bytes " + Hex(bytes));
          VT_FUZZ_CHECK(((word.quotes >> (i % 64) & 1) != 0) == (byte == '"'),
                        "bytes " + Hex(bytes));
          VT_FUZZ_CHECK(((word.zeros >> (i % 64) & 1) != 0) == (zeroMarks && byte == 0),
                        "bytes " + Hex(bytes));
        }
      }
    }
    for (std::size_t from = 0; from <= bytes.size() && from < 40; ++from) {
      const char* itemEnd = begin + from;
      while (itemEnd != end && !vt::IsItemEnd(static_cast<unsigned char>(*itemEnd))) ++itemEnd;
      const char* cause = begin + from;
      while (cause != end && !vt::IsQuoteCause(static_cast<unsigned char>(*cause))) ++cause;
      VT_FUZZ_CHECK(scans->findItemEnd(begin + from, end) == itemEnd, "bytes " + Hex(bytes));
      VT_FUZZ_CHECK(scans->findQuoteCause(begin + from, end) == cause, "bytes " + Hex(bytes));
    }
  }
}

void CheckUtf16Input(std::u16string_view text) {
  const std::string bytes = vt::Utf16ToUtf8(text);
  VT_FUZZ_CHECK(bytes == vt::reference::EncodeUtf8(text), "text " + vt::fuzz::Escaped(text));
  VT_FUZZ_CHECK(vt::Utf8Length(text) == bytes.size());

  // The appending form keeps what `out` held.
  std::string appended = "prefix";
  vt::AppendUtf16AsUtf8(text, appended);
  VT_FUZZ_CHECK(appended == "prefix" + bytes);

  bool wellFormed = false;
  vt::reference::DecodeUtf8(bytes, &wellFormed);
  VT_FUZZ_CHECK(wellFormed, "text " + vt::fuzz::Escaped(text) + "\nbytes " + Hex(bytes));
  const std::u16string back = vt::Utf8ToUtf16(bytes);
  if (!vt::fuzz::HasLoneSurrogate(text)) {
    VT_FUZZ_CHECK(back == text, "text " + vt::fuzz::Escaped(text));
  }

  // WTF-8 keeps every unit, and turns into the UTF-8 bytes once its surrogates are replaced.
  std::string wtf8;
  const bool lone = vt::AppendUtf16AsWtf8(text, wtf8);
  VT_FUZZ_CHECK(lone == vt::fuzz::HasLoneSurrogate(text));
  std::u16string units;
  vt::Wtf8ToUtf16(wtf8, units);
  VT_FUZZ_CHECK(units == text, "text " + vt::fuzz::Escaped(text));
  vt::ReplaceEncodedSurrogates(wtf8.data(), wtf8.size());
  VT_FUZZ_CHECK(wtf8 == bytes, "text " + vt::fuzz::Escaped(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckUtf8Input(std::string_view(reinterpret_cast<const char*>(data), size));

  // The same bytes as UTF-16LE code units (a trailing odd byte is dropped).
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  CheckUtf16Input(units);
  return 0;
}
