// The block-wise scans of every width against the plain rules and the reference's decoder: every
// byte value at every place of a block, random texts at every length, and the edges of the
// sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/AwkwardText.h"
#include "common/ScanWidths.h"
#include "reference/ReferenceUtf.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {
namespace {

class TextScanWidths : public ::testing::TestWithParam<const TextScans*> {};

// The plain rules, written out once more: what the widths are held to.
TEST(TextScan, ThePlainRulesStopAtBlanksTheDelimiterAndQuotes) {
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_EQ(IsItemEnd(byte), c <= 0x20 || c == '|') << c;
    EXPECT_EQ(IsQuoteCause(byte), c <= 0x20 || c == '|' || c == '"') << c;
  }
}

// Each of the 256 byte values, alone in a run of ordinary bytes, at every place of two blocks and
// with the run ending at every length after it.
TEST_P(TextScanWidths, EveryByteValueStopsTheScansAsThePlainRulesSay) {
  const TextScans& scans = *GetParam();
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 70; ++at) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{64}}) {
        std::string text(at, 'k');
        text += static_cast<char>(c);
        text += std::string(after, 'k');
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_EQ(scans.findItemEnd(begin, end), IsItemEnd(byte) ? begin + at : end)
            << c << " " << at;
        ASSERT_EQ(scans.findQuoteCause(begin, end), IsQuoteCause(byte) ? begin + at : end)
            << c << " " << at;
        // The index with zero marks and without (zeros masks 0, a zero byte still found).
        for (const bool zeroMarks : {true, false}) {
          const auto index = zeroMarks ? scans.indexText : scans.indexTextWithoutZeroMarks;
          const std::size_t words = (text.size() + 63) / 64;
          std::vector<TextMarks> marks(words, {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}});
          const unsigned found = index(begin, text.size(), 0, text.size(), marks.data());
          ASSERT_EQ((found & kIndexZero) != 0, c == 0) << at << " " << after << " " << zeroMarks;
          ASSERT_EQ((found & kIndexMalformed) != 0, !scans.isValidUtf8(begin, end)) << c;
          for (std::size_t i = 0; i < words; ++i) {
            const uint64_t bit = at / 64 == i ? uint64_t{1} << (at % 64) : 0;
            const std::string where = std::to_string(c) + " " + std::to_string(at) + " " +
                                      std::to_string(after) + " " + std::to_string(zeroMarks);
            ASSERT_EQ(marks[i].causes, IsQuoteCause(byte) ? bit : 0) << where;
            ASSERT_EQ(marks[i].quotes, c == '"' ? bit : 0) << where;
            ASSERT_EQ(marks[i].zeros, zeroMarks && c == 0 ? bit : 0) << where;
          }
        }
      }
    }
  }
}

// Well-formed is what the reference's decoder finds. Random texts at every length, and so at every
// place in a block.
TEST_P(TextScanWidths, WellFormedUtf8IsExactlyWhatTheDecoderGivesBack) {
  const TextScans& scans = *GetParam();
  std::mt19937 random(15);
  int wellFormed = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string bytes = test::EdgeBytes(random, random() % 60);
    bool expected = false;
    reference::DecodeUtf8(bytes, &expected);
    ASSERT_EQ(scans.isValidUtf8(bytes.data(), bytes.data() + bytes.size()), expected)
        << testing::PrintToString(bytes);
    wellFormed += expected ? 1 : 0;
  }
  EXPECT_GT(wellFormed, 1000);
}

// The last block of a text ends with the text and may overlap the block before it: a sequence,
// whole or broken, at every place near the end of texts of every length around one and two blocks,
// is judged as the decoder judges it.
TEST_P(TextScanWidths, ASequenceNearTheEndIsJudgedAsTheDecoderJudgesIt) {
  const TextScans& scans = *GetParam();
  const std::string sequences[] = {
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82",     "\xF0\x9F\x98",
      "\x82",     "\xC3\xA9\xA9", "\xE0\x80\x80",     "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  for (std::size_t n = 1; n <= 100; ++n) {
    for (const std::string& sequence : sequences) {
      if (sequence.size() > n) continue;
      for (std::size_t at = 0; at + sequence.size() <= n; ++at) {
        std::string text(n, 'x');
        text.replace(at, sequence.size(), sequence);
        bool expected = false;
        reference::DecodeUtf8(text, &expected);
        ASSERT_EQ(scans.isValidUtf8(text.data(), text.data() + n), expected)
            << n << " " << at << " " << testing::PrintToString(sequence);
      }
    }
  }
}

TEST_P(TextScanWidths, TheEdgesOfEverySequenceAreTold) {
  const TextScans& scans = *GetParam();
  const std::string good[] = {"", std::string("zero \0 bytes", 12),
                              "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
                              "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF \xEF\xBF\xBD"};
  const std::string bad[] = {"\x80",
                             "\xC1\xBF",
                             "\xE0\x9F\xBF",
                             "\xED\xA0\x80",
                             "\xF0\x8F\xBF\xBF",
                             "\xF4\x90\x80\x80",
                             "\xF5\x80\x80\x80",
                             "\xFF",
                             "abc\xE3\x83",
                             "\xE3\x83x"};
  for (const std::string& prefix : {std::string(), std::string(29, 'p'), std::string(31, 'p')}) {
    for (const std::string& bytes : good) {
      const std::string text = prefix + bytes;
      EXPECT_TRUE(scans.isValidUtf8(text.data(), text.data() + text.size())) << text;
    }
    for (const std::string& bytes : bad) {
      const std::string text = prefix + bytes;
      EXPECT_FALSE(scans.isValidUtf8(text.data(), text.data() + text.size())) << text;
    }
  }
}

// The index of a text, made whole or a window at a time (windows of one to three words, as the
// reader makes windows of 16 KiB): the same marks as the plain rules give, and a fault of UTF-8
// found by some window exactly when the decoder would not give the text back, whatever sequence
// crosses a window's edge.
TEST_P(TextScanWidths, TheIndexMadeInWindowsMarksAndJudgesTheWholeText) {
  const TextScans& scans = *GetParam();
  std::mt19937 random(17);
  for (int i = 0; i < 20000; ++i) {
    // Mostly well-formed texts with marks in them, some with one byte broken anywhere.
    std::string text = test::EdgeBytes(random, random() % 200);
    if (i % 4 != 0) {
      text = Utf16ToUtf8(Utf8ToUtf16(text));
      for (std::size_t k = 0; k < text.size(); k += 1 + random() % 16) {
        if ((text[k] & 0x80) == 0) text[k] = "\"| \t"[random() % 4];
      }
      if (i % 4 == 1 && !text.empty()) text[random() % text.size()] = static_cast<char>(0x80);
    }
    const std::size_t n = text.size();
    const bool wellFormed = Utf16ToUtf8(Utf8ToUtf16(text)) == text;
    const bool zero = text.find('\0') != std::string::npos;
    for (const std::size_t window : {n + 64, std::size_t{64}, std::size_t{128}, std::size_t{192}}) {
      for (const bool zeroMarks : {true, false}) {
        const auto index = zeroMarks ? scans.indexText : scans.indexTextWithoutZeroMarks;
        std::vector<TextMarks> marks((n + 63) / 64);
        unsigned found = 0;
        for (std::size_t begin = 0; begin < n; begin += window) {
          found |=
              index(text.data(), n, begin, std::min(n, begin + window), marks.data() + begin / 64);
        }
        ASSERT_EQ((found & kIndexMalformed) == 0, wellFormed)
            << window << " " << testing::PrintToString(text);
        ASSERT_EQ((found & kIndexZero) != 0, zero) << testing::PrintToString(text);
        for (std::size_t k = 0; k < n; ++k) {
          const auto byte = static_cast<unsigned char>(text[k]);
          const TextMarks& word = marks[k / 64];
          const auto bit = [&](uint64_t mask) { return (mask >> (k % 64) & 1) != 0; };
          ASSERT_EQ(bit(word.causes), IsQuoteCause(byte)) << k << testing::PrintToString(text);
          ASSERT_EQ(bit(word.quotes), byte == '"') << k << testing::PrintToString(text);
          ASSERT_EQ(bit(word.zeros), zeroMarks && byte == 0) << k << testing::PrintToString(text);
        }
        if (n % 64 != 0) {
          const TextMarks& last = marks.back();
          ASSERT_EQ((last.causes | last.quotes | last.zeros) >> (n % 64), 0u) << n;
        }
      }
    }
  }
}

VT_INSTANTIATE_FOR_EVERY_SCAN_WIDTH(TextScanWidths);

// Malformed UTF-8 is replaced once, one U+FFFD for each maximal subpart: what the reference's
// decoding to UTF-16 and encoding again gives.
TEST(TextScan, ReplacingMalformedUtf8GivesWhatTheConversionsGive) {
  EXPECT_EQ(
      [] {
        std::string out = "kept";
        AppendUtf8Replacing(
            "a\xE3\x83"
            "b\xF0\x9F\x98"
            "\xC3(\xED\xA0\x80",
            out);
        return out;
      }(),
      "kepta\xEF\xBF\xBD"
      "b\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  std::mt19937 random(16);
  for (int i = 0; i < 50000; ++i) {
    const std::string bytes = test::EdgeBytes(random, random() % 30);
    std::string replaced;
    AppendUtf8Replacing(bytes, replaced);
    ASSERT_EQ(replaced, reference::EncodeUtf8(reference::DecodeUtf8(bytes)))
        << testing::PrintToString(bytes);
  }
}

// The record's WTF-8 keeps every UTF-16 unit, lone surrogates included, and its surrogates turn
// into U+FFFD where UTF-8 is written.
TEST(TextScan, Wtf8KeepsLoneSurrogatesUntilTheyAreReplaced) {
  const std::u16string texts[] = {u"",
                                  u"plain",
                                  u"\xD800",
                                  u"a\xDC00"
                                  "b",
                                  u"\xDBFF\xDFFF",
                                  u"\xDC00\xD800",
                                  u"\xD83D\xDE00\xD83D",
                                  u"\xED\xFFFD"};
  for (const std::u16string& text : texts) {
    std::string wtf8 = "kept";
    const bool lone = AppendUtf16AsWtf8(text, wtf8);
    std::u16string back;
    Wtf8ToUtf16(std::string_view(wtf8).substr(4), back);
    EXPECT_EQ(back, text);
    ReplaceEncodedSurrogates(wtf8.data(), wtf8.size());
    EXPECT_EQ(wtf8, "kept" + reference::EncodeUtf8(text));
    EXPECT_EQ(lone, reference::DecodeUtf8(reference::EncodeUtf8(text)) != text);
  }
}

}  // namespace
}  // namespace vt
