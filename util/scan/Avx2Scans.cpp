// The 32-byte width (AVX2). This file alone is compiled for AVX2, and only its functions in the
// scan table are ever called, after the processor was asked whether it has AVX2. It includes no
// library header with inline functions that another file could share with it.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "util/scan/GenericScans.h"
#include "util/scan/ScanConstants.h"
#include "util/scan/ScanTable.h"
#include "util/scan/ShortMasks.h"

namespace vt::scan {

namespace {

// The fewer than 32 bytes in [p, end), filled up with ASCII, which ends every sequence that the
// end cuts off; no byte beyond the text is read.
inline __m256i LoadShortBlock(const char* p, const char* end) {
  alignas(32) char block[32];
  __builtin_memset(block, 'a', sizeof block);
  __builtin_memcpy(block, p, static_cast<std::size_t>(end - p));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
}

// Each byte of `input` replaced by the one `n` places before it, `previous` giving the bytes
// before the block.
template <int kN>
inline __m256i Before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - kN);
}

// The look-up tables, both halves alike, read from memory where the steps use them rather than
// built in registers for every text (and spilled to the stack and reloaded through the loop).
template <const int8_t (&kEntries)[16]>
constexpr ConstantBlock kTwice = [] {
  ConstantBlock block{};
  for (int k = 0; k < 32; ++k) block.bytes[k] = kEntries[k % 16];
  return block;
}();

inline __m256i Constant(const ConstantBlock& block) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(block.bytes));
}

template <const int8_t (&kEntries)[16]>
inline __m256i Table() {
  return Constant(kTwice<kEntries>);
}

inline __m256i HighNibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), Constant(kUniformBlocks.lowNibble));
}

// Error bits for a byte pair (first, second).
constexpr int8_t kTooShort = 1 << 0;   // a lead, then no continuation
constexpr int8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr int8_t kOverlong3 = 1 << 2;  // E0, then 80..9F
constexpr int8_t kTooLarge = 1 << 3;   // F4, then 90..BF; F5..FF, then 90..BF
constexpr int8_t kSurrogate = 1 << 4;  // ED, then A0..BF
constexpr int8_t kOverlong2 = 1 << 5;  // C0 or C1, then a continuation
constexpr int8_t kFourth = 1 << 6;     // F0 or F5..FF, then 80..8F
constexpr int8_t kTwoConts = -128;     // two continuations: right only inside a sequence
constexpr int8_t kCarry = kTooShort | kTooLong | kTwoConts;  // decided by the high nibble

constexpr int8_t kFirstHigh[16] = {kTooLong,
                                   kTooLong,
                                   kTooLong,
                                   kTooLong,
                                   kTooLong,
                                   kTooLong,
                                   kTooLong,
                                   kTooLong,
                                   kTwoConts,
                                   kTwoConts,
                                   kTwoConts,
                                   kTwoConts,
                                   kTooShort | kOverlong2,
                                   kTooShort,
                                   kTooShort | kOverlong3 | kSurrogate,
                                   kTooShort | kTooLarge | kFourth};
constexpr int8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kFourth,
                                  kCarry | kOverlong2,
                                  kCarry,
                                  kCarry,
                                  kCarry | kTooLarge,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth | kSurrogate,
                                  kCarry | kTooLarge | kFourth,
                                  kCarry | kTooLarge | kFourth};
constexpr int8_t kSecondHigh[16] = {kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kFourth,
                                    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                                    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                                    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort};

// UTF-8 is checked by table look-ups on the nibbles of each byte and of the byte before it
// (every pair of bytes that cannot follow each other sets an error bit), and by whether a
// continuation byte stands where the lead two or three bytes before asks for one (Keiser and
// Lemire, "Validating UTF-8 in less than one instruction per byte", 2021).
class Avx2Validator {
 public:
  // The blocks are judged after the bytes before `begin`, of which the last three count.
  Avx2Validator(const char* text, std::size_t begin) {
    if (begin >= 32) {
      previous_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + begin - 32));
    } else if (begin > 0) {
      // Not for a text that starts here: it may be empty, with no bytes at all to copy from.
      alignas(32) char before[32] = {};
      const std::size_t count = begin < 3 ? begin : 3;
      __builtin_memcpy(before + 32 - count, text + begin - count, count);
      previous_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(before));
    }
  }
  // The blocks are judged after `previous`, of which only the last three bytes count.
  explicit Avx2Validator(__m256i previous) : previous_(previous) {}

  // Every block takes the same steps, ASCII or not: texts mix both, and a branch on it would be
  // guessed wrong too often.
  void Check(__m256i input) {
    const __m256i lowNibble = Constant(kUniformBlocks.lowNibble);
    const __m256i before1 = Before<1>(input, previous_);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(Table<kFirstHigh>(), HighNibbles(before1)),
            _mm256_shuffle_epi8(Table<kFirstLow>(), _mm256_and_si256(before1, lowNibble))),
        _mm256_shuffle_epi8(Table<kSecondHigh>(), HighNibbles(input)));
    // Third and fourth bytes of a sequence: two or three places after an E0..FF or F0..FF lead,
    // where two continuations in a row are right.
    const __m256i third =
        _mm256_subs_epu8(Before<2>(input, previous_), Constant(kUniformBlocks.thirdByte));
    const __m256i fourth =
        _mm256_subs_epu8(Before<3>(input, previous_), Constant(kUniformBlocks.fourthByte));
    const __m256i inside =
        _mm256_and_si256(_mm256_or_si256(third, fourth), Constant(kUniformBlocks.topBit));
    error_ = _mm256_or_si256(error_, _mm256_xor_si256(inside, pairs));
    previous_ = input;
  }

  bool Faulty(bool textEnds) const {
    __m256i error = error_;
    if (textEnds) {
      // A lead in the last three bytes of a block asks more of the next block: at least F0, E0
      // and C0 there. A text that ends in a full block may end inside a sequence.
      const __m256i lastLeads = _mm256_setr_epi8(
          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
          -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF), static_cast<char>(0xDF),
          static_cast<char>(0xBF));
      error = _mm256_or_si256(error, _mm256_subs_epu8(previous_, lastLeads));
    }
    return _mm256_testz_si256(error, error) == 0;
  }

 private:
  __m256i previous_ = _mm256_setzero_si256();
  __m256i error_ = _mm256_setzero_si256();
};

// The index's marks by the nibbles of each byte, whose high ones the validator has made: a byte's
// classes are those of its high nibble that its low nibble has too (none for a byte from 0x80 on,
// which the look-up by the low nibble gives 0). Any class makes a cause; the top bit is the
// quotation mark's alone.
constexpr int8_t kBelowBlank = 1 << 0;      // 00..1F
constexpr int8_t kBlankOrQuote = 1 << 1;    // 20, 22
constexpr int8_t kDelimiterClass = 1 << 2;  // 7C
constexpr int8_t kQuoteClass = -128;        // 22
constexpr int8_t kHighClasses[16] = {kBelowBlank,
                                     kBelowBlank,
                                     kBlankOrQuote | kQuoteClass,
                                     0,
                                     0,
                                     0,
                                     0,
                                     kDelimiterClass,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0};
constexpr int8_t kAny = kBelowBlank;
constexpr int8_t kLowClasses[16] = {kAny | kBlankOrQuote,
                                    kAny,
                                    kAny | kBlankOrQuote | kQuoteClass,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny,
                                    kAny | kDelimiterClass,
                                    kAny,
                                    kAny,
                                    kAny};

constexpr bool ClassesFollowThePlainRules() {
  for (int c = 0; c < 256; ++c) {
    const int classes = c >= 0x80 ? 0 : kHighClasses[c >> 4] & kLowClasses[c & 15];
    if ((classes != 0) != IsQuoteCause(static_cast<unsigned char>(c))) return false;
    if (((classes & 0x80) != 0) != (c == kQuote)) return false;
  }
  return true;
}
static_assert(ClassesFollowThePlainRules());

bool ValidUtf8Avx2(const char* p, const char* end) {
  Avx2Validator utf8(p, 0);
  const char* const begin = p;
  for (; end - p >= 32; p += 32) utf8.Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  if (p != end) {
    if (end - begin >= 36) {
      // The last 32 bytes, after the bytes before them (of which only the last three are looked
      // at): bytes checked twice are judged alike, and no short rest is copied.
      int before;
      __builtin_memcpy(&before, end - 36, 4);
      Avx2Validator last(_mm256_set_epi32(before, 0, 0, 0, 0, 0, 0, 0));
      last.Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32)));
      return !utf8.Faulty(false) && !last.Faulty(true);
    }
    utf8.Check(LoadShortBlock(p, end));
  }
  return !utf8.Faulty(true);
}

struct Avx2Block {
  static constexpr std::ptrdiff_t kWidth = 32;
  static __m256i Load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  template <typename Mask>
  static uint32_t ShortMask(const char* p, std::size_t n, Mask mask) {
    // The upper half's zero bytes would be marked: only the lower half's marks count.
    return MaskShortText(p, n,
                         [&](__m128i half) { return mask(_mm256_zextsi128_si256(half)) & 0xFFFF; });
  }
  template <bool kQuotes>
  static uint32_t StopMask(__m256i bytes) {
    __m256i stops = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(kLastBlank)), bytes);
    stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kDelimiter)));
    if (kQuotes) stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kQuote)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(stops));
  }
  static __m256i Classes(__m256i bytes) {
    return _mm256_and_si256(_mm256_shuffle_epi8(Table<kHighClasses>(), HighNibbles(bytes)),
                            _mm256_shuffle_epi8(Table<kLowClasses>(), bytes));
  }
  static uint32_t CauseMask(__m256i bytes) {
    // A saturating addition of 0x7F carries any class bit into the top bit.
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_adds_epu8(Classes(bytes), Constant(kUniformBlocks.anyClass))));
  }
  static uint32_t QuoteMask(__m256i bytes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(Classes(bytes)));
  }
  static uint32_t ZeroMask(__m256i bytes) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
  }
  static __m256i NoZero() { return _mm256_set1_epi8(-1); }
  static __m256i Least(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
  static bool AnyZero(__m256i bytes) { return ZeroMask(bytes) != 0; }
};

}  // namespace

const TextScans kAvx2Scans = {ScanWidth::kAvx2,
                              FindStop<Avx2Block, false>,
                              FindStop<Avx2Block, true>,
                              IndexBlocks<Avx2Block, Avx2Validator, true>,
                              IndexBlocks<Avx2Block, Avx2Validator, false>,
                              ValidUtf8Avx2};

}  // namespace vt::scan

#endif
