#include "records/PacketBytes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace vt {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kBeginMarker = "<BOM>";
constexpr std::string_view kEndMarker = "<EOM>";
constexpr char kQuote = '"';
constexpr char kDelimiter = '|';
constexpr uint32_t kColorBits = 0x00FFFFFF;

// ---------------------------------------------------------------------------------------------
// Scanning. A text is first checked as a whole for clean UTF-8; after that only ASCII bytes
// matter (no byte of a multi-byte sequence is below 0x80), and a value is looked at sixteen
// bytes at a time (SSE2; one byte at a time elsewhere), with the bytes that matter as bit masks.

#if defined(__SSE2__)

constexpr std::ptrdiff_t kBlock = 16;

// The 16 bytes at `p`; past `end` the block is filled with `fill`, so that no byte beyond the
// text is read.
inline __m128i LoadBlock(const char* p, const char* end, char fill) {
  if (end - p >= kBlock) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  alignas(16) char block[kBlock];
  std::memset(block, fill, sizeof block);
  std::memcpy(block, p, static_cast<std::size_t>(end - p));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(block));
}

inline unsigned Mask(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }

inline unsigned EqualMask(__m128i bytes, char c) {
  return Mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
}

// Bytes from `bound` on, unsigned (SSE2 compares signed bytes, so both sides are moved by 0x80).
inline unsigned AtLeastMask(__m128i shifted, unsigned char bound) {
  return Mask(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(static_cast<char>((bound - 1) ^ 0x80))));
}

// The bytes that quoting depends on: U+0000 to U+0020 and the delimiter (quotation marks are
// counted apart).
inline unsigned CauseMask(__m128i bytes) {
  const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
  return Mask(_mm_or_si128(blank, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kDelimiter))));
}

// Clean UTF-8 without zero bytes, sixteen bytes at a time. Every byte is classified as a mask
// bit: the continuation bytes must be exactly those that the lead bytes before them ask for,
// and the second byte after E0, ED, F0 and F4 must lie in its narrower range. What a block's
// last leads ask of the next block is carried over; the ASCII fill of a last, short block
// refuses a sequence that the end cuts off.
template <bool kZeros>
bool ValidUtf8Sse2(const char* p, const char* end) {
  unsigned carry = 0;        // continuation bytes that the next block must start with
  unsigned carryNarrow = 0;  // bit 0..3: the last byte was E0, ED, F0, F4
  for (; p < end; p += kBlock) {
    const __m128i bytes = LoadBlock(p, end, 'a');
    const unsigned high = Mask(bytes);
    if (!kZeros && EqualMask(bytes, 0) != 0) return false;
    if (high == 0) {
      if (carry != 0) return false;
      continue;
    }
    const __m128i shifted = _mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80)));
    const unsigned from90 = AtLeastMask(shifted, 0x90);
    const unsigned fromA0 = AtLeastMask(shifted, 0xA0);
    const unsigned fromC0 = AtLeastMask(shifted, 0xC0);
    const unsigned fromC2 = AtLeastMask(shifted, 0xC2);
    const unsigned fromE0 = AtLeastMask(shifted, 0xE0);
    const unsigned fromF0 = AtLeastMask(shifted, 0xF0);
    const unsigned fromF5 = AtLeastMask(shifted, 0xF5);
    const unsigned continuation = high & ~fromC0;
    const unsigned lead2 = fromC2 & ~fromE0;
    const unsigned lead3 = fromE0 & ~fromF0;
    const unsigned lead4 = fromF0 & ~fromF5;
    if (((fromC0 & ~fromC2) | fromF5) != 0) return false;  // C0, C1, F5 to FF
    const unsigned wanted =
        ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3) | carry;
    if ((wanted & 0xFFFF) != continuation) return false;
    carry = wanted >> 16;

    const unsigned afterE0 = (EqualMask(bytes, static_cast<char>(0xE0)) << 1) | (carryNarrow & 1);
    const unsigned afterED =
        (EqualMask(bytes, static_cast<char>(0xED)) << 1) | (carryNarrow >> 1 & 1);
    const unsigned afterF0 =
        (EqualMask(bytes, static_cast<char>(0xF0)) << 1) | (carryNarrow >> 2 & 1);
    const unsigned afterF4 =
        (EqualMask(bytes, static_cast<char>(0xF4)) << 1) | (carryNarrow >> 3 & 1);
    if ((((afterE0 & ~fromA0) | (afterED & fromA0) | (afterF0 & ~from90) | (afterF4 & from90)) &
         0xFFFF) != 0) {
      return false;
    }
    carryNarrow =
        (afterE0 >> 16) | (afterED >> 16) << 1 | (afterF0 >> 16) << 2 | (afterF4 >> 16) << 3;
  }
  return carry == 0;
}

// The end of an unquoted value in a clean text: the first byte that quoting depends on or a
// quotation mark, or end.
const char* FindQuotingCause(const char* p, const char* end) {
  for (; p < end; p += kBlock) {
    const __m128i bytes = LoadBlock(p, end, 'a');
    const unsigned stops = CauseMask(bytes) | EqualMask(bytes, kQuote);
    if (stops != 0) return std::min(p + __builtin_ctz(stops), end);
  }
  return end;
}

// Where a quoted value that starts at `p` in a clean text ends: at the first quotation mark
// that is not one of a pair, which is the last mark of the first run of marks of odd length.
// Such a mark is one whose count of marks up to and including it is odd and that is not
// followed by another. Null when there is none, or when no byte that quoting depends on (a
// quotation mark counts) comes before it.
const char* FindClosingQuoteSse2(const char* p, const char* end) {
  unsigned odd = 0;  // 0xFFFF when the marks before the block are odd in number
  bool cause = false;
  for (; p < end; p += kBlock) {
    const __m128i bytes = LoadBlock(p, end, 'a');
    const unsigned quotes = EqualMask(bytes, kQuote);
    unsigned parity = quotes;  // each bit: the parity of the marks up to it
    parity ^= parity << 1;
    parity ^= parity << 2;
    parity ^= parity << 4;
    parity ^= parity << 8;
    parity = (parity ^ odd) & 0xFFFF;
    const unsigned nextIsQuote = end - p > kBlock && p[kBlock] == kQuote ? 0x8000 : 0;
    const unsigned closing = quotes & parity & ~((quotes >> 1) | nextIsQuote);
    const unsigned causes = CauseMask(bytes) | quotes;
    if (closing != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(closing));
      if (!cause && (causes & ((1u << at) - 1)) == 0) return nullptr;
      return p + at;
    }
    cause = cause || causes != 0;
    odd ^= 0xFFFFu & (0u - (static_cast<unsigned>(__builtin_popcount(quotes)) & 1u));
  }
  return nullptr;
}

// The same two scans 32 bytes at a time where the processor has AVX2 (asked once, at run time).
// UTF-8 is checked by table look-ups on the nibbles of each byte and of the byte before it
// (every pair of bytes that cannot follow each other sets an error bit), and by whether a
// continuation byte stands where the lead two or three bytes before asks for one.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VT_AVX2_SCANS 1
#define VT_AVX2 __attribute__((target("avx2")))

bool wideScansAllowed = true;

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && wideScansAllowed;
}

VT_AVX2 inline __m256i LoadBlock32(const char* p, const char* end, char fill) {
  if (end - p >= 32) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  alignas(32) char block[32];
  std::memset(block, fill, sizeof block);
  std::memcpy(block, p, static_cast<std::size_t>(end - p));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
}

// Each byte of `input` replaced by the one `n` places before it, `previous` giving the bytes
// before the block.
template <int kN>
VT_AVX2 inline __m256i Before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - kN);
}

VT_AVX2 inline __m256i Table(const int8_t (&entries)[16]) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
  return _mm256_broadcastsi128_si256(half);
}

VT_AVX2 inline __m256i HighNibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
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

template <bool kZeros>
VT_AVX2 bool ValidUtf8Avx2(const char* p, const char* end) {
  const __m256i firstHigh = Table(kFirstHigh);
  const __m256i firstLow = Table(kFirstLow);
  const __m256i secondHigh = Table(kSecondHigh);
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  // A lead in the last three bytes of a block asks more of the next block: at least F0, E0
  // and C0 there.
  const __m256i lastLeads =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                       static_cast<char>(0xDF), static_cast<char>(0xBF));
  __m256i previous = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  // Every block takes the same steps, ASCII or not: texts mix both, and a branch on it would be
  // guessed wrong too often.
  for (; p < end; p += 32) {
    // The ASCII fill of a last, short block ends every sequence that the end cuts off.
    const __m256i input = LoadBlock32(p, end, 'a');
    if (!kZeros && _mm256_movemask_epi8(_mm256_cmpeq_epi8(input, _mm256_setzero_si256())) != 0) {
      return false;
    }
    const __m256i before1 = Before<1>(input, previous);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(firstHigh, HighNibbles(before1)),
                         _mm256_shuffle_epi8(firstLow, _mm256_and_si256(before1, lowNibble))),
        _mm256_shuffle_epi8(secondHigh, HighNibbles(input)));
    // Third and fourth bytes of a sequence: two or three places after an E0..FF or F0..FF lead,
    // where two continuations in a row are right.
    const __m256i third = _mm256_subs_epu8(Before<2>(input, previous), _mm256_set1_epi8(0x60));
    const __m256i fourth = _mm256_subs_epu8(Before<3>(input, previous), _mm256_set1_epi8(0x70));
    const __m256i inside =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(kTwoConts));
    error = _mm256_or_si256(error, _mm256_xor_si256(inside, pairs));
    previous = input;
  }
  // A text that ends in a full block may end inside a sequence.
  error = _mm256_or_si256(error, _mm256_subs_epu8(previous, lastLeads));
  return _mm256_testz_si256(error, error) != 0;
}

VT_AVX2 const char* FindClosingQuoteAvx2(const char* p, const char* end) {
  uint32_t odd = 0;
  bool cause = false;
  const __m256i quote = _mm256_set1_epi8(kQuote);
  const __m256i delimiter = _mm256_set1_epi8(kDelimiter);
  const __m256i space = _mm256_set1_epi8(0x20);
  for (; p < end; p += 32) {
    const __m256i bytes = LoadBlock32(p, end, 'a');
    const auto quotes =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, quote)));
    uint32_t parity = quotes;
    parity ^= parity << 1;
    parity ^= parity << 2;
    parity ^= parity << 4;
    parity ^= parity << 8;
    parity ^= parity << 16;
    parity ^= odd;
    const uint32_t nextIsQuote = end - p > 32 && p[32] == kQuote ? 0x80000000u : 0;
    const uint32_t closing = quotes & parity & ~((quotes >> 1) | nextIsQuote);
    const __m256i blank = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, space), bytes);
    const auto causes = static_cast<uint32_t>(_mm256_movemask_epi8(
                            _mm256_or_si256(blank, _mm256_cmpeq_epi8(bytes, delimiter)))) |
                        quotes;
    if (closing != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(closing));
      if (!cause && (causes & ((1u << at) - 1)) == 0) return nullptr;
      return p + at;
    }
    cause = cause || causes != 0;
    odd ^= 0u - (static_cast<unsigned>(__builtin_popcount(quotes)) & 1u);
  }
  return nullptr;
}
#endif

// UTF-8 that the conversion takes without a U+FFFD of its own; with `kZeros` false, also
// without a zero byte.
template <bool kZeros>
bool ValidUtf8(const char* p, const char* end) {
#if defined(VT_AVX2_SCANS)
  if (HasAvx2()) return ValidUtf8Avx2<kZeros>(p, end);
#endif
  return ValidUtf8Sse2<kZeros>(p, end);
}

bool IsCleanUtf8(const char* p, const char* end) { return ValidUtf8<false>(p, end); }

const char* FindClosingQuote(const char* p, const char* end) {
#if defined(VT_AVX2_SCANS)
  if (HasAvx2()) return FindClosingQuoteAvx2(p, end);
#endif
  return FindClosingQuoteSse2(p, end);
}

#else

// Checks the multi-byte sequence that starts at `at`; returns where the next character
// starts, or null when the conversion to UTF-16 would turn it into U+FFFD: the ranges of the
// first continuation byte rule out overlong forms, surrogates and values above U+10FFFF, as the
// decoder does.
const char* SkipSequence(const char* at, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const unsigned char lead = *p;
  std::ptrdiff_t need;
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
    return nullptr;
  }
  if (end - at <= need || p[1] < low || p[1] > high) return nullptr;
  for (std::ptrdiff_t k = 2; k <= need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return nullptr;
  }
  return at + need + 1;
}

template <bool kZeros>
bool ValidUtf8(const char* p, const char* end) {
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!kZeros && c == 0) return false;
    if (c < 0x80) {
      ++p;
    } else if ((p = SkipSequence(p, end)) == nullptr) {
      return false;
    }
  }
  return true;
}

bool IsCleanUtf8(const char* p, const char* end) { return ValidUtf8<false>(p, end); }

inline bool IsQuotingCause(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == kDelimiter;
}

const char* FindQuotingCause(const char* p, const char* end) {
  while (p != end && !IsQuotingCause(*p) && *p != kQuote) ++p;
  return p;
}

const char* FindClosingQuote(const char* p, const char* end) {
  bool cause = false;
  for (; p != end; ++p) {
    if (*p != kQuote) {
      cause = cause || IsQuotingCause(*p);
    } else if (end - p >= 2 && p[1] == kQuote) {
      cause = true;
      ++p;
    } else {
      return cause ? p : nullptr;
    }
  }
  return nullptr;
}

#endif

// ---------------------------------------------------------------------------------------------
// Writing

// Copies `n` bytes without a library call: records are made of many short pieces. Reads and
// writes only the bytes asked for.
inline void CopyBytes(char* out, const char* in, std::size_t n) {
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(out + i, in + i, 16);
    if (i < n) std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

constexpr auto kQuotingCauses = [] {
  std::array<bool, 256> causes{};
  for (int c = 0; c <= 0x20; ++c) causes[static_cast<std::size_t>(c)] = true;
  causes[static_cast<unsigned char>(kQuote)] = true;
  causes[static_cast<unsigned char>(kDelimiter)] = true;
  return causes;
}();

// The first byte of a value that quoting depends on, or end; blocks where the value is long
// enough, a table for the rest.
const char* FindCauseInValue(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= kBlock; p += kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stops = CauseMask(bytes) | EqualMask(bytes, kQuote);
    if (stops != 0) return p + __builtin_ctz(stops);
  }
#endif
  while (p != end && !kQuotingCauses[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

const char* FindQuoteInValue(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= kBlock; p += kBlock) {
    const unsigned quotes = EqualMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kQuote);
    if (quotes != 0) return p + __builtin_ctz(quotes);
  }
#endif
  while (p != end && *p != kQuote) ++p;
  return p;
}

// Writes into memory that TransportPacketBound has sized.
class PacketWriter {
 public:
  explicit PacketWriter(char* out) : out_(out) {}

  char* End() const { return out_; }

  template <std::size_t kSize>
  void Literal(const char (&text)[kSize]) {
    std::memcpy(out_, text, kSize - 1);
    out_ += kSize - 1;
  }

  // `name` ends with "=". Quoted when, before its first zero byte, the value holds a byte that
  // quoting depends on; the whole item is then in quotation marks, and the value's own are
  // doubled.
  template <std::size_t kSize>
  void Text(const char (&name)[kSize], std::string_view value) {
    Separate();
    const char* const end = value.data() + value.size();
    const char* const cause = FindCauseInValue(value.data(), end);
    if (cause == end || *cause == 0) {
      Literal(name);
      Put(value.data(), value.size());
      return;
    }
    *out_++ = kQuote;
    Literal(name);
    const char* run = value.data();
    for (const char* q = FindQuoteInValue(cause, end); q != end; q = FindQuoteInValue(run, end)) {
      Put(run, static_cast<std::size_t>(q + 1 - run));
      *out_++ = kQuote;
      run = q + 1;
    }
    Put(run, static_cast<std::size_t>(end - run));
    *out_++ = kQuote;
  }

  template <std::size_t kSize, typename Integer>
  void Number(const char (&name)[kSize], Integer value) {
    Separate();
    Literal(name);
    Decimal(value);
  }

  template <std::size_t kSize>
  void Stamp(const char (&name)[kSize], const TTimeStamp& stamp) {
    Separate();
    Literal(name);
    Decimal(stamp.Date);
    *out_++ = '.';
    Decimal(stamp.Time);
  }

  // The most that the names, numbers, separators, markers and quotation marks take.
  static constexpr std::size_t kFixedBound = 512;

 private:
  void Put(const char* bytes, std::size_t n) {
    CopyBytes(out_, bytes, n);
    out_ += n;
  }

  void Separate() {
    if (!first_) *out_++ = kDelimiter;
    first_ = false;
  }

  template <typename Integer>
  void Decimal(Integer value) {
    out_ = std::to_chars(out_, out_ + 24, value).ptr;
  }

  char* out_;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Checking

// Reads a packet text item by item in the order in which the writer writes the items, and holds
// each against the rule that the writer follows for it, in one pass over the bytes.
class FormChecker {
 public:
  FormChecker(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool Check(int32_t* msgType) {
    int64_t n = 0;
    if (!Name("MsgType=") || !Int32(n) || !IsMessageType(static_cast<int32_t>(n))) return false;
    *msgType = static_cast<int32_t>(n);
    if (!Delimiter() || !Name("MsgContent=") || !Int32(n)) return false;
    if (!IsContentKind(static_cast<int32_t>(n)) && n < 1000) return false;
    if (!Delimiter() || !OptionalText("DispatchID=") || !Text("MsgText=")) return false;
    if (!Delimiter() || !OptionalText("Details=")) return false;
    if (!Name("TimeStamp=") || !Int32(n) || !Char('.') || !Int32(n)) return false;
    if (!Delimiter() || !Name("ProcessID=") || !Decimal(0, UINT32_MAX, n)) return false;
    if (!Delimiter() || !Text("ThreadName=") || !Delimiter() || !Text("AppName=")) return false;
    if (!Delimiter() || !Text("ComputerName=")) return false;
    // The rest are written only when not empty (texts) or not the default (colours).
    if (At("|TypeName=") || At("|\"TypeName=")) {
      ++p_;
      if (!Text("TypeName=", true)) return false;
    }
    if (At("|Category=") || At("|\"Category=")) {
      ++p_;
      if (!Text("Category=", true)) return false;
    }
    if (At("|CategoryColor=")) {
      ++p_;
      if (!Name("CategoryColor=") || !Int32(n)) return false;
      if ((static_cast<uint32_t>(n) & kColorBits) == kColorBits) return false;
    }
    if (At("|CategoryFontColor=")) {
      ++p_;
      if (!Name("CategoryFontColor=") || !Int32(n)) return false;
      if ((static_cast<uint32_t>(n) & kColorBits) == 0) return false;
    }
    return p_ == end_;
  }

 private:
  // Whether `literal` (8 to 24 bytes) stands at the current position: compared as three words
  // that may overlap, which for a literal are constants.
  template <std::size_t kSize>
  bool At(const char (&literal)[kSize]) const {
    constexpr std::size_t n = kSize - 1;
    static_assert(n >= 8 && n <= 24);
    if (end_ - p_ < static_cast<std::ptrdiff_t>(n)) return false;
    const auto word = [](const char* p) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    constexpr std::size_t middle = n > 16 ? 8 : n - 8;
    return word(p_) == word(literal) && word(p_ + middle) == word(literal + middle) &&
           word(p_ + n - 8) == word(literal + n - 8);
  }

  template <std::size_t kSize>
  bool Name(const char (&name)[kSize]) {
    if (!At(name)) return false;
    p_ += kSize - 1;
    return true;
  }

  bool Char(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool Delimiter() { return Char(kDelimiter); }

  // A text item, quoted or not.
  template <std::size_t kSize>
  bool Text(const char (&name)[kSize], bool optional = false) {
    const bool quoted = p_ != end_ && *p_ == kQuote;
    p_ += quoted ? 1 : 0;
    return Name(name) && Value(quoted, optional);
  }

  // An optional text item and the delimiter behind it, or nothing.
  template <std::size_t kSize>
  bool OptionalText(const char (&name)[kSize]) {
    const char* const start = p_;
    const bool quoted = p_ != end_ && *p_ == kQuote;
    p_ += quoted ? 1 : 0;
    if (!Name(name)) {
      p_ = start;
      return true;
    }
    return Value(quoted, true) && Delimiter();
  }

  // A decimal number as std::to_chars writes it (no sign but "-", no leading zero, no "-0")
  // within [low, high].
  bool Decimal(int64_t low, int64_t high, int64_t& value) {
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    const char* const digits = p_;
    int64_t magnitude = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (p_ - digits == 10) return false;
      magnitude = magnitude * 10 + (*p_++ - '0');
    }
    if (p_ == digits || (*digits == '0' && (p_ - digits > 1 || negative))) return false;
    value = negative ? -magnitude : magnitude;
    return value >= low && value <= high;
  }

  bool Int32(int64_t& value) { return Decimal(INT32_MIN, INT32_MAX, value); }

  // A text value: unquoted when it holds no byte that quoting depends on, else quoted with its
  // quotation marks doubled. An optional text is never empty.
  bool Value(bool quoted, bool optional) {
    if (!quoted) {
      // The reader ends an unquoted item at a blank or the delimiter; the writer would have
      // quoted a blank or a quotation mark.
      const char* const stop = FindQuotingCause(p_, end_);
      if (stop != end_ && *stop != kDelimiter) return false;
      if (optional && stop == p_) return false;
      p_ = stop;
      return true;
    }
    const char* const close = FindClosingQuote(p_, end_);
    if (close == nullptr) return false;
    p_ = close + 1;
    return true;
  }

  const char* p_;
  const char* const end_;
};

}  // namespace

std::size_t TransportPacketBound(const PacketFields& f) {
  // Texts grow only by doubled quotation marks.
  return PacketWriter::kFixedBound +
         2 * (f.dispatchId.size() + f.msgText.size() + f.details.size() + f.threadName.size() +
              f.appName.size() + f.computerName.size() + f.typeName.size() + f.category.size());
}

char* WriteTransportPacket(const PacketFields& f, char* out) {
  PacketWriter writer(out);
  writer.Literal("<BOM>");
  writer.Number("MsgType=", f.msgType);
  writer.Number("MsgContent=", f.msgContent);
  if (!f.dispatchId.empty()) writer.Text("DispatchID=", f.dispatchId);
  writer.Text("MsgText=", f.msgText);
  if (!f.details.empty()) writer.Text("Details=", f.details);
  writer.Stamp("TimeStamp=", f.timeStamp);
  writer.Number("ProcessID=", f.processId);
  writer.Text("ThreadName=", f.threadName);
  writer.Text("AppName=", f.appName);
  writer.Text("ComputerName=", f.computerName);
  if (!f.typeName.empty()) writer.Text("TypeName=", f.typeName);
  if (!f.category.empty()) writer.Text("Category=", f.category);
  if ((static_cast<uint32_t>(f.categoryColor) & kColorBits) != kColorBits) {
    writer.Number("CategoryColor=", f.categoryColor);
  }
  if ((static_cast<uint32_t>(f.categoryFontColor) & kColorBits) != 0) {
    writer.Number("CategoryFontColor=", f.categoryFontColor);
  }
  writer.Literal("<EOM>");
  return writer.End();
}

void AppendTransportPacket(const PacketFields& fields, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + TransportPacketBound(fields));
  out.resize(static_cast<std::size_t>(WriteTransportPacket(fields, out.data() + old) - out.data()));
}

bool IsWriterForm(std::string_view payload, int32_t* msgType) {
  if (payload.size() < kBeginMarker.size() + kEndMarker.size() ||
      !payload.starts_with(kBeginMarker) || !payload.ends_with(kEndMarker)) {
    return false;
  }
  const char* const begin = payload.data() + kBeginMarker.size();
  const char* const end = payload.data() + payload.size() - kEndMarker.size();
  // Clean as a whole, so that the items need only be looked at for their ASCII bytes.
  if (!IsCleanUtf8(begin, end)) return false;
  FormChecker checker(begin, end);
  return checker.Check(msgType);
}

bool IsValidUtf8(std::string_view bytes) {
  return ValidUtf8<true>(bytes.data(), bytes.data() + bytes.size());
}

void AllowWideScans(bool allowed) {
#if defined(VT_AVX2_SCANS)
  wideScansAllowed = allowed;
#else
  static_cast<void>(allowed);
#endif
}

bool IsCleanUtf8(std::string_view bytes) {
  return IsCleanUtf8(bytes.data(), bytes.data() + bytes.size());
}

}  // namespace vt
