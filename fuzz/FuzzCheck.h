// What the fuzz targets share: a check that stops the run with a readable reason (libFuzzer then
// saves the input), and message helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "message/VantrelMessage.h"
#include "reference/ReferenceUtf.h"

namespace vt::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

#define VT_FUZZ_CHECK(condition, ...) \
  ((condition) ? void(0) : ::vt::fuzz::Fail(#condition __VA_OPT__(, ) __VA_ARGS__))

inline std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[12];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

inline std::string Describe(const TVantrelMessage& message) { return Escaped(message.AsString()); }

inline bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

// Applies `f` to each of the message's strings, through its setters.
template <typename F>
void ForEachString(TVantrelMessage& m, F f) {
  m.SetDispatchID(f(m.DispatchID()));
  m.SetMsgText(f(m.MsgText()));
  m.SetDetails(f(m.Details()));
  m.SetThreadName(f(m.ThreadName()));
  m.SetAppName(f(m.AppName()));
  m.SetComputerName(f(m.ComputerName()));
  m.SetTypeName(f(m.TypeName()));
  m.SetCategory(f(m.Category()));
}

inline bool AnyStringHolds(const TVantrelMessage& m, char16_t c) {
  for (const std::u16string& s : {m.DispatchID(), m.MsgText(), m.Details(), m.ThreadName(),
                                  m.AppName(), m.ComputerName(), m.TypeName(), m.Category()}) {
    if (s.find(c) != std::u16string::npos) return true;
  }
  return false;
}

// What a message reads back as from its own packet text, when none of its strings holds U+0000:
// the two colour rules of the packet text. Lone surrogates become U+FFFD when `viaUtf8` (by the
// reference's conversions).
inline TVantrelMessage ExpectedReadBack(TVantrelMessage m, bool viaUtf8) {
  if ((m.CategoryColor() & 0xFFFFFF) == 0xFFFFFF) m.SetCategoryColor(0xFFFFFF);
  if ((m.CategoryFontColor() & 0xFFFFFF) == 0) m.SetCategoryFontColor(0);
  if (viaUtf8) {
    ForEachString(
        m, [](const std::u16string& s) { return reference::DecodeUtf8(reference::EncodeUtf8(s)); });
  }
  return m;
}

}  // namespace vt::fuzz
