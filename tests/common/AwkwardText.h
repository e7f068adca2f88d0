// Seeded texts and messages made of the pieces that the packet text's rules turn on, and
// mutations of packets, for tests that hold two ways of the same rule against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "message/VantrelMessage.h"
#include "util/Utf.h"

namespace vt::test {

// Quoting causes, doubled quotes, the markers, "=", blanks, control characters, a non-spacing
// mark, non-ASCII text and surrogate pairs, names and number forms.
inline const std::vector<std::string> kPieces = {"a",
                                                 "Z",
                                                 "0",
                                                 "-",
                                                 "7",
                                                 " ",
                                                 "\"",
                                                 "\"\"",
                                                 "|",
                                                 "=",
                                                 "\t",
                                                 "\r\n",
                                                 "\x01",
                                                 "\x7F",
                                                 "\xC3\xA9",
                                                 "\xE3\x83\x87",
                                                 ".",
                                                 "<EOM>",
                                                 "<BOM>",
                                                 "\xCC\x81",
                                                 "$",
                                                 "x",
                                                 "MsgType=",
                                                 "\xF0\x9F\x98\x80",
                                                 "  ",
                                                 "TimeStamp",
                                                 "CategoryColor=1"};

inline const std::vector<int32_t> kNumbers = {
    0,        1,         2,         3,         7,      12,       40,  4,        16,
    91,       999,       1000,      65536,     -1,     -5,       255, 16777215, 16777216,
    33554431, -16777216, INT32_MAX, INT32_MIN, 730001, 86400000, 100};

class Awkward {
 public:
  // `scale` multiplies the number of pieces in a text: long texts reach the scans' block paths.
  explicit Awkward(uint32_t seed, std::size_t scale = 1) : random_(seed), scale_(scale) {}

  std::string Text(std::size_t most) {
    std::string text;
    const std::size_t pieces = Below(most * scale_ + 1);
    for (std::size_t i = 0; i < pieces; ++i) text += kPieces[Below(kPieces.size())];
    return text;
  }
  int32_t Number() { return kNumbers[Below(kNumbers.size())]; }
  std::size_t Below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  TVantrelMessage Message() {
    TVantrelMessage m;
    m.SetMsgType(Number());
    if (Below(2) == 0) m.SetMsgContent(Number());
    m.SetDispatchID(Utf8ToUtf16(Text(Below(3) == 0 ? 3 : 0)));
    m.SetMsgText(Utf8ToUtf16(Text(6)));
    m.SetDetails(Utf8ToUtf16(Text(Below(2) == 0 ? 8 : 0)));
    m.SetTimeStamp({Number(), Number()});
    m.SetProcessID(static_cast<uint32_t>(Number()));
    m.SetThreadName(Utf8ToUtf16(Text(3)));
    m.SetAppName(Utf8ToUtf16(Text(3)));
    m.SetComputerName(Utf8ToUtf16(Text(3)));
    m.SetTypeName(Utf8ToUtf16(Text(2)));
    m.SetCategory(Utf8ToUtf16(Text(2)));
    if (Below(2) == 0) m.SetCategoryColor(Number());
    if (Below(2) == 0) m.SetCategoryFontColor(Number());
    return m;
  }

  // Mutates `payload` up to `most` times: pieces inserted, bytes deleted, replaced or doubled.
  void Mutate(std::string& payload, std::size_t most) {
    const std::size_t mutations = Below(most + 1);
    for (std::size_t k = 0; k < mutations; ++k) {
      const std::size_t at = Below(payload.size() + 1);
      switch (Below(4)) {
        case 0:
          payload.insert(at, kPieces[Below(kPieces.size())]);
          break;
        case 1:
          payload.erase(at, Below(4));
          break;
        case 2:
          if (at < payload.size()) payload[at] = static_cast<char>(Below(256));
          break;
        default:
          if (at < payload.size()) payload.insert(at, 1, payload[at]);
          break;
      }
    }
  }

 private:
  std::mt19937 random_;
  std::size_t scale_;
};

// Random bytes of ASCII, stray bytes and sequences with leads and continuation bytes at their
// ranges' edges.
inline std::string EdgeBytes(std::mt19937& random, std::size_t units) {
  const unsigned char stray[] = {0x00, 0x01, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF};
  const unsigned char leads[] = {0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xC1, 0xF5};
  const unsigned char continuations[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0x41};
  std::string bytes;
  for (std::size_t u = 0; u < units; ++u) {
    const auto roll = static_cast<unsigned>(random() % 8);
    if (roll < 4) {
      bytes += static_cast<char>('a' + roll);
    } else if (roll == 4) {
      bytes += static_cast<char>(stray[random() % std::size(stray)]);
    } else {
      bytes += static_cast<char>(leads[random() % std::size(leads)]);
      for (auto k = 1 + random() % 3; k > 0; --k) {
        bytes += static_cast<char>(continuations[random() % std::size(continuations)]);
      }
    }
  }
  return bytes;
}

}  // namespace vt::test
