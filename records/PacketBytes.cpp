#include "records/PacketBytes.h"

#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// Scanning: texts are mostly ASCII, so they are looked at sixteen bytes (SSE2) or eight bytes
// (elsewhere) at a time for the few bytes that matter; only the bytes of multi-byte sequences
// are looked at one by one.

// Which ASCII bytes a scan stops at, besides the start of every multi-byte sequence.
enum StopSet : unsigned {
  kStopBlank = 1,  // U+0000 to U+0020: zero bytes, control characters, the space
  kStopZero = 2,
  kStopQuote = 4,
  kStopDelimiter = 8,
};

inline bool IsStop(unsigned char c, unsigned stops) {
  return c >= 0x80 || ((stops & kStopBlank) != 0 && c <= 0x20) ||
         ((stops & kStopZero) != 0 && c == 0) || ((stops & kStopQuote) != 0 && c == kQuote) ||
         ((stops & kStopDelimiter) != 0 && c == kDelimiter);
}

#if defined(__SSE2__)
constexpr std::ptrdiff_t kLanes = 16;

// Bit i set when byte i of the 16 at `p` is a stop.
template <unsigned kStops>
inline unsigned StopMask(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hits = _mm_setzero_si128();
  if constexpr ((kStops & kStopBlank) != 0) {
    // Unsigned "at most 0x20": the minimum with 0x20 is the byte itself.
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes));
  }
  if constexpr ((kStops & kStopZero) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  }
  if constexpr ((kStops & kStopQuote) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kQuote)));
  }
  if constexpr ((kStops & kStopDelimiter) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kDelimiter)));
  }
  // The sign bits are the bytes from 0x80 on.
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hits, bytes)));
}

inline std::ptrdiff_t FirstLane(unsigned mask) { return __builtin_ctz(mask); }
#else
constexpr std::ptrdiff_t kLanes = 8;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Non-zero when a lane is below `bound` (at most 0x80); the lowest flagged lane is the first
// one that is (borrows can only flag lanes above it).
constexpr uint64_t LanesBelow(uint64_t word, uint64_t bound) {
  return (word - bound * kOnes) & ~word & kHighBits;
}

constexpr uint64_t LanesEqual(uint64_t word, char c) {
  return LanesBelow(word ^ (static_cast<unsigned char>(c) * kOnes), 1);
}

// The lowest flagged lane of the result is the first stop among the 8 bytes at `p`.
template <unsigned kStops>
inline uint64_t StopMask(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  uint64_t hits = word & kHighBits;
  if constexpr ((kStops & kStopBlank) != 0) hits |= LanesBelow(word, 0x21);
  if constexpr ((kStops & kStopZero) != 0) hits |= LanesBelow(word, 1);
  if constexpr ((kStops & kStopQuote) != 0) hits |= LanesEqual(word, kQuote);
  if constexpr ((kStops & kStopDelimiter) != 0) hits |= LanesEqual(word, kDelimiter);
  return hits;
}

inline std::ptrdiff_t FirstLane(uint64_t mask) { return __builtin_ctzll(mask) / 8; }
#endif

// Checks the multi-byte sequences from `p` on, as long as they follow each other. Returns where
// the next ASCII byte (or `end`) stands, or null at a sequence that the conversion to UTF-16
// would turn into U+FFFD: the ranges of the first continuation byte rule out overlong forms,
// surrogates and values above U+10FFFF, as the decoder does.
const char* SkipSequences(const char* at, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  do {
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
    if (stop - p <= need || p[1] < low || p[1] > high) return nullptr;
    for (std::ptrdiff_t k = 2; k <= need; ++k) {
      if ((p[k] & 0xC0) != 0x80) return nullptr;
    }
    p += need + 1;
  } while (p != stop && *p >= 0x80);
  return reinterpret_cast<const char*>(p);
}

// Visits the ASCII bytes of `kStops` in [p, end) in order. `visit(at)` returns null to give
// up, `at` to end the scan there, or where to go on from (past `at`). Multi-byte sequences are
// never visited; with `kCheck` they must be clean (SkipSequences), else they are passed over.
// Returns what ended the scan: a position that `visit` gave, end, or null.
template <unsigned kStops, bool kCheck = true, typename Visit>
const char* ScanWith(const char* p, const char* end, Visit visit) {
  const auto pass = [end](const char* at) -> const char* {
    if constexpr (kCheck) return SkipSequences(at, end);
    while (++at != end && static_cast<unsigned char>(*at) >= 0x80) {
    }
    return at;
  };
  while (end - p >= kLanes) {
    auto mask = StopMask<kStops>(p);
    const char* resume = p + kLanes;
    while (mask != 0) {
      const char* const at = p + FirstLane(mask);
      const char* const next = static_cast<unsigned char>(*at) >= 0x80 ? pass(at) : visit(at);
      if (next == nullptr || next == at) return next;
#if defined(__SSE2__)
      // The mask is exact: go on with the stops behind `next` in the same block.
      if (next - p >= kLanes) {
        resume = next;
        break;
      }
      mask &= ~0u << (next - p);
#else
      // Only the first flagged lane is sure to be a stop: look again from `next`.
      resume = next;
      break;
#endif
    }
    p = resume;
  }
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!IsStop(c, kStops)) {
      ++p;
      continue;
    }
    const char* const next = c >= 0x80 ? pass(p) : visit(p);
    if (next == nullptr || next == p) return next;
    p = next;
  }
  return end;
}

// The first ASCII byte of `kStops` in [p, end), or end; null when a multi-byte sequence before
// it is not clean.
template <unsigned kStops>
const char* Scan(const char* p, const char* end) {
  return ScanWith<kStops>(p, end, [](const char* at) { return at; });
}

// The first byte that quoting depends on (a control character, a space, a zero byte, a
// quotation mark or the delimiter) in a text already known to be clean, or end.
const char* FindQuotingCause(const char* p, const char* end) {
  return ScanWith<kStopBlank | kStopQuote | kStopDelimiter, false>(
      p, end, [](const char* at) { return at; });
}

// ---------------------------------------------------------------------------------------------
// Writing

class PacketWriter {
 public:
  explicit PacketWriter(std::string& out) : out_(out) {}

  // `name` ends with "=". Quoted when, before its first zero byte, the value holds a byte that
  // quoting depends on; the whole item is then in quotation marks, and the value's own are
  // doubled.
  void Text(std::string_view name, std::string_view value) {
    Separate();
    const char* const end = value.data() + value.size();
    const char* const cause = FindQuotingCause(value.data(), end);
    if (cause == end || *cause == 0) {
      out_.append(name);
      out_.append(value);
      return;
    }
    out_.push_back(kQuote);
    out_.append(name);
    const char* run = value.data();
    while (const void* found = std::memchr(run, kQuote, static_cast<std::size_t>(end - run))) {
      const char* const quote = static_cast<const char*>(found);
      out_.append(run, quote + 1);
      out_.push_back(kQuote);
      run = quote + 1;
    }
    out_.append(run, end);
    out_.push_back(kQuote);
  }

  template <typename Integer>
  void Number(std::string_view name, Integer value) {
    Separate();
    out_.append(name);
    AppendDecimal(value);
  }

  void Stamp(std::string_view name, const TTimeStamp& stamp) {
    Separate();
    out_.append(name);
    AppendDecimal(stamp.Date);
    out_.push_back('.');
    AppendDecimal(stamp.Time);
  }

 private:
  void Separate() {
    if (!first_) out_.push_back(kDelimiter);
    first_ = false;
  }

  template <typename Integer>
  void AppendDecimal(Integer value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
  }

  std::string& out_;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Checking

// The items in the order and under the conditions in which the writer writes them. Every name
// with its "=" is 8 to 24 bytes long (see NameAt).
enum class ItemKind { kMsgType, kMsgContent, kText, kTimeStamp, kProcessID, kColor, kFontColor };

struct ItemRule {
  std::string_view name;  // with the "="
  ItemKind kind;
  bool optional;  // written only when not empty (texts) or not the default (colours)
};

constexpr ItemRule kItemRules[] = {
    {"MsgType="sv, ItemKind::kMsgType, false},
    {"MsgContent="sv, ItemKind::kMsgContent, false},
    {"DispatchID="sv, ItemKind::kText, true},
    {"MsgText="sv, ItemKind::kText, false},
    {"Details="sv, ItemKind::kText, true},
    {"TimeStamp="sv, ItemKind::kTimeStamp, false},
    {"ProcessID="sv, ItemKind::kProcessID, false},
    {"ThreadName="sv, ItemKind::kText, false},
    {"AppName="sv, ItemKind::kText, false},
    {"ComputerName="sv, ItemKind::kText, false},
    {"TypeName="sv, ItemKind::kText, true},
    {"Category="sv, ItemKind::kText, true},
    {"CategoryColor="sv, ItemKind::kColor, true},
    {"CategoryFontColor="sv, ItemKind::kFontColor, true},
};

// Reads a packet text item by item and holds each against the rule that the writer follows
// for it, in one pass over the bytes.
class FormChecker {
 public:
  FormChecker(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool Check(int32_t* msgType) {
    std::size_t next = 0;  // the first rule that the next item may follow
    do {
      if (next > 0 && *p_++ != kDelimiter) return false;
      const bool quoted = p_ != end_ && *p_ == kQuote;
      const char* const name = quoted ? p_ + 1 : p_;
      while (next < std::size(kItemRules) && !NameAt(name, kItemRules[next].name)) {
        if (!kItemRules[next].optional) return false;
        ++next;
      }
      if (next == std::size(kItemRules)) return false;
      const ItemRule& rule = kItemRules[next++];
      p_ = name + rule.name.size();
      if (rule.kind == ItemKind::kText) {
        if (!Text(quoted, rule.optional)) return false;
        continue;
      }
      // Numbers are never quoted.
      if (quoted) return false;
      int64_t number = 0;
      switch (rule.kind) {
        case ItemKind::kMsgType:
          if (!Int32(number) || !IsMessageType(static_cast<int32_t>(number))) return false;
          *msgType = static_cast<int32_t>(number);
          break;
        case ItemKind::kMsgContent:
          if (!Int32(number)) return false;
          if (!IsContentKind(static_cast<int32_t>(number)) && number < 1000) return false;
          break;
        case ItemKind::kTimeStamp:
          if (!Int32(number) || p_ == end_ || *p_++ != '.' || !Int32(number)) return false;
          break;
        case ItemKind::kProcessID:
          if (!Decimal(0, UINT32_MAX, number)) return false;
          break;
        case ItemKind::kColor:
          if (!Int32(number) || (static_cast<uint32_t>(number) & kColorBits) == kColorBits) {
            return false;
          }
          break;
        case ItemKind::kFontColor:
          if (!Int32(number) || (static_cast<uint32_t>(number) & kColorBits) == 0) return false;
          break;
        case ItemKind::kText:
          break;
      }
    } while (p_ != end_);
    for (; next < std::size(kItemRules); ++next) {
      if (!kItemRules[next].optional) return false;
    }
    return true;
  }

 private:
  // Whether `name` (8 to 24 bytes) stands at `at`: compared as three words that may overlap.
  bool NameAt(const char* at, std::string_view name) const {
    const std::size_t n = name.size();
    if (end_ - at < static_cast<std::ptrdiff_t>(n)) return false;
    const auto word = [](const char* p) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    const std::size_t middle = n > 16 ? 8 : n - 8;
    return word(at) == word(name.data()) && word(at + middle) == word(name.data() + middle) &&
           word(at + n - 8) == word(name.data() + n - 8);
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
  // quotation marks doubled; clean UTF-8 either way. An optional text is never empty.
  bool Text(bool quoted, bool optional) {
    const char* const value = p_;
    if (!quoted) {
      // The reader ends an unquoted item at a blank or the delimiter; the writer would have
      // quoted a blank or a quotation mark.
      const char* const stop = Scan<kStopBlank | kStopQuote | kStopDelimiter>(p_, end_);
      if (stop == nullptr || (stop != end_ && *stop != kDelimiter)) return false;
      if (optional && stop == value) return false;
      p_ = stop;
      return true;
    }
    // A quoted item ends at the first quotation mark that is not one of a pair, and the reader
    // would end it at a zero byte. It must hold a byte that quoting depends on.
    const char* q = Scan<kStopBlank | kStopQuote | kStopDelimiter>(p_, end_);
    if (q == nullptr || q == end_ || *q == 0) return false;
    if (*q != kQuote) {
      ++q;
    } else if (end_ - q >= 2 && q[1] == kQuote) {
      q += 2;
    } else {
      return false;  // closed without a cause
    }
    // Once a cause is seen, only quotation marks and zero bytes matter.
    const char* const end = end_;
    q = ScanWith<kStopZero | kStopQuote>(q, end_, [end](const char* at) -> const char* {
      if (*at == 0) return nullptr;
      return end - at >= 2 && at[1] == kQuote ? at + 2 : at;
    });
    if (q == nullptr || q == end_) return false;
    p_ = q + 1;
    return true;
  }

  const char* p_;
  const char* const end_;
};

}  // namespace

void AppendTransportPacket(const PacketFields& f, std::string& out) {
  // The names and numbers take well under 256 bytes; texts grow only by doubled quotes.
  out.reserve(out.size() + 256 + f.dispatchId.size() + f.msgText.size() + f.details.size() +
              f.threadName.size() + f.appName.size() + f.computerName.size() + f.typeName.size() +
              f.category.size());
  out.append(kBeginMarker);
  PacketWriter writer(out);
  writer.Number("MsgType="sv, f.msgType);
  writer.Number("MsgContent="sv, f.msgContent);
  if (!f.dispatchId.empty()) writer.Text("DispatchID="sv, f.dispatchId);
  writer.Text("MsgText="sv, f.msgText);
  if (!f.details.empty()) writer.Text("Details="sv, f.details);
  writer.Stamp("TimeStamp="sv, f.timeStamp);
  writer.Number("ProcessID="sv, f.processId);
  writer.Text("ThreadName="sv, f.threadName);
  writer.Text("AppName="sv, f.appName);
  writer.Text("ComputerName="sv, f.computerName);
  if (!f.typeName.empty()) writer.Text("TypeName="sv, f.typeName);
  if (!f.category.empty()) writer.Text("Category="sv, f.category);
  if ((static_cast<uint32_t>(f.categoryColor) & kColorBits) != kColorBits) {
    writer.Number("CategoryColor="sv, f.categoryColor);
  }
  if ((static_cast<uint32_t>(f.categoryFontColor) & kColorBits) != 0) {
    writer.Number("CategoryFontColor="sv, f.categoryFontColor);
  }
  out.append(kEndMarker);
}

bool IsWriterForm(std::string_view payload, int32_t* msgType) {
  if (payload.size() < kBeginMarker.size() + kEndMarker.size() ||
      !payload.starts_with(kBeginMarker) || !payload.ends_with(kEndMarker)) {
    return false;
  }
  FormChecker checker(payload.data() + kBeginMarker.size(),
                      payload.data() + payload.size() - kEndMarker.size());
  return checker.Check(msgType);
}

bool IsCleanUtf8(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  return Scan<kStopZero>(bytes.data(), end) == end;
}

}  // namespace vt
