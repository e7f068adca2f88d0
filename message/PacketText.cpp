#include "message/PacketText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "message/UnicodeMn.h"
#include "util/Errors.h"
#include "util/IntegerSyntax.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {

namespace {

using namespace std::string_view_literals;

constexpr char kQuote = '"';
constexpr char kDelimiter = '|';
constexpr std::string_view kBeginMarker = "<BOM>";
constexpr std::string_view kEndMarker = "<EOM>";
constexpr uint32_t kColorBits = 0x00FFFFFF;

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Compares `text` with `ascii`, the letter case of ASCII letters ignored.
bool EqualsAsciiNoCase(std::string_view text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(ascii[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Converting numeric values

enum class NumberResult { kNoNumber, kNumber, kOverflow };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number syntax, independent of any locale: any number of spaces, an optional sign,
// a mantissa (digits, optionally grouped by "," in threes after one to three leading digits,
// then optionally "." and more digits; or "." and at least one digit), an optional exponent
// ("e" or "E", an optional sign, digits), any number of spaces, and nothing else.
NumberResult ParseDecimalNumber(std::string_view text, double& value) {
  std::string digits;
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) -> char { return i < n ? text[i] : '\0'; };

  std::size_t i = 0;
  while (at(i) == ' ') ++i;
  if (at(i) == '+' || at(i) == '-') {
    if (at(i) == '-') digits.push_back('-');
    ++i;
  }

  // Where the first non-zero digit stands (its index among the integer digits, or its place
  // after the point), to tell an overflow from an underflow when the double cannot hold the
  // number.
  bool nonzero = false;
  bool lead_in_fraction = false;
  long long lead_index = 0;
  long long integer_digits = 0;
  long long fraction_digits = 0;
  auto take_digit = [&](char c, bool fraction) {
    digits.push_back(c);
    const long long index = fraction ? ++fraction_digits : integer_digits++;
    if (!nonzero && c != '0') {
      nonzero = true;
      lead_in_fraction = fraction;
      lead_index = index;
    }
  };

  bool mantissa = false;
  const std::size_t run_start = i;
  while (IsDigit(at(i))) take_digit(at(i++), false);
  const std::size_t run = i - run_start;
  if (run > 0) {
    mantissa = true;
    if (run <= 3) {
      while (at(i) == ',' && IsDigit(at(i + 1)) && IsDigit(at(i + 2)) && IsDigit(at(i + 3))) {
        for (std::size_t k = 1; k <= 3; ++k) take_digit(at(i + k), false);
        i += 4;
      }
    }
  }
  if (at(i) == '.') {
    ++i;
    digits.push_back('.');
    while (IsDigit(at(i))) {
      take_digit(at(i++), true);
      mantissa = true;
    }
  }
  if (!mantissa) return NumberResult::kNoNumber;
  // The decimal power of the leading digit: 0 for units, 1 for tens, -1 for tenths.
  long long lead_power = lead_in_fraction ? -lead_index : integer_digits - lead_index - 1;

  if (at(i) == 'e' || at(i) == 'E') {
    ++i;
    bool negative_exponent = false;
    if (at(i) == '+' || at(i) == '-') {
      negative_exponent = at(i) == '-';
      ++i;
    }
    if (!IsDigit(at(i))) return NumberResult::kNoNumber;
    // Far beyond any double's range, yet small enough to add without overflow.
    constexpr long long kExponentCap = 100000000;
    long long exponent = 0;
    while (IsDigit(at(i))) {
      exponent = std::min(kExponentCap, exponent * 10 + (at(i++) - '0'));
    }
    if (negative_exponent) exponent = -exponent;
    digits.push_back('e');
    digits.append(std::to_string(exponent));
    lead_power += exponent;
  }

  while (at(i) == ' ') ++i;
  if (i != n) return NumberResult::kNoNumber;

  double parsed = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    if (nonzero && lead_power >= 0) return NumberResult::kOverflow;
    parsed = 0;  // too small for a double: as good as zero for every use here
  } else if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
    return NumberResult::kNoNumber;
  }
  value = parsed;
  return NumberResult::kNumber;
}

// To the nearest integer, halves to even, whatever the floating-point rounding mode.
double RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0)) return floor + 1;
  return floor;
}

constexpr std::string_view kTextType = "UnicodeString";

// The conversion of a numeric property's value: the integer syntax, then the decimal number
// syntax (rounded), then the truth words. The result must lie in [low, high].
// What ConvertInteger does when the value is no integer; out of line, away from the common path.
__attribute__((noinline)) int64_t ConvertNonInteger(std::string_view value, int64_t low,
                                                    int64_t high) {
  double real = 0;
  switch (ParseDecimalNumber(value, real)) {
    case NumberResult::kNumber: {
      const double rounded = RoundHalfEven(real);
      if (!(rounded >= static_cast<double>(low) && rounded <= static_cast<double>(high))) {
        throw ERangeError();
      }
      return static_cast<int64_t>(rounded);
    }
    case NumberResult::kOverflow:
      throw EVariantOverflowError(kTextType, "Int64");
    case NumberResult::kNoNumber:
      break;
  }
  // A number would also be a truth value, but the decimal syntax above has taken every number.
  if (EqualsAsciiNoCase(value, "True"sv)) return 1;
  if (EqualsAsciiNoCase(value, "False"sv)) return 0;
  throw EVariantTypeCastError(kTextType, "Int64");
}

int64_t ConvertInteger(std::string_view value, int64_t low, int64_t high) {
  if (const auto number = ParseInt64(value)) {
    if (*number < low || *number > high) throw ERangeError();
    return *number;
  }
  return ConvertNonInteger(value, low, high);
}

int32_t ConvertInt32(std::string_view value) {
  return static_cast<int32_t>(ConvertInteger(value, INT32_MIN, INT32_MAX));
}

// One to nineteen decimal digits and nothing else: a number that both syntaxes read alike, never
// negative and within 64 bits.
bool IsPlainDecimal(std::string_view value) {
  if (value.empty() || value.size() > 19) return false;
  return std::all_of(value.begin(), value.end(), IsDigit);
}

// Whether a text that the integer syntax has read is in one of its hexadecimal forms: its
// digits follow "$", "x", "X", "0x" or "0X", after any spaces and sign. Such a text has a digit
// after its spaces and sign, so the first looks below stay within it.
bool IsHexInteger(std::string_view value) {
  std::size_t i = 0;
  while (value[i] == ' ') ++i;
  if (value[i] == '+' || value[i] == '-') ++i;
  const char c = value[i];
  if (c == '$' || c == 'x' || c == 'X') return true;
  return c == '0' && i + 1 < value.size() && (value[i + 1] == 'x' || value[i + 1] == 'X');
}

uint32_t ConvertProcessID(std::string_view value) {
  // A decimal integer (blanks, a sign, leading zeros) is a real number of its own sign: the test
  // below would pass it on to the integer conversion, or find it negative.
  if (const auto number = ParseInt64(value)) {
    if (!IsHexInteger(value)) {
      if (*number < 0 || *number > UINT32_MAX) throw ERangeError();
      return static_cast<uint32_t>(*number);
    }
  } else if (IsPlainDecimal(value)) {
    // Too many digits for an integer: the integer conversion tells the failure.
    return static_cast<uint32_t>(ConvertInteger(value, 0, UINT32_MAX));
  }
  // The sign is tested on the value as a real number first, which rejects what the decimal
  // syntax does not take (hexadecimal forms, truth words) before the integer conversion runs.
  double real = 0;
  switch (ParseDecimalNumber(value, real)) {
    case NumberResult::kNumber:
      break;
    case NumberResult::kOverflow:
      throw EVariantOverflowError(kTextType, "Double");
    case NumberResult::kNoNumber:
      throw EVariantTypeCastError(kTextType, "Double");
  }
  if (real < 0) throw ERangeError();
  return static_cast<uint32_t>(ConvertInteger(value, 0, UINT32_MAX));
}

// ---------------------------------------------------------------------------------------------
// Applying items. A value of a quoted item comes with its quotation-mark pairs uncollapsed: a
// number or a time stamp part with a quotation mark in it is no number either way, and a pair
// stands where a single mark would, so the "." and the first 20 characters of a time fall alike.

// Whether `name` is `letters` (ASCII letters only, at least 4), compared a word at a time; with
// kNoCase the letter case is ignored: setting bit 5 turns exactly the two cases of a letter into
// its lower case.
template <bool kNoCase>
bool SameName(std::string_view name, std::string_view letters) {
  const std::size_t n = letters.size();
  if (name.size() != n) return false;
  const auto same = [&](std::size_t at, auto word) {
    std::memcpy(&word, name.data() + at, sizeof word);
    auto other = word;
    std::memcpy(&other, letters.data() + at, sizeof other);
    const auto bit5 = static_cast<decltype(word)>(kNoCase ? 0x2020202020202020ull : 0);
    return (word | bit5) == (other | bit5);
  };
  if (n < 8) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  for (std::size_t at = 0;; at += 8) {
    at = std::min(at, n - 8);  // the last word may overlap the one before
    if (!same(at, uint64_t{})) return false;
    if (at + 8 == n) return true;
  }
}

// The longest property name.
constexpr std::size_t kMaxNameSize = [] {
  std::size_t most = 0;
  for (const ItemRule& rule : kItemRules) most = std::max(most, rule.name.size());
  return most;
}();

// Where a property's name, in any letter case, stands in kItemTable: a hash of its length and
// its first and last letters that gives each of the fourteen names a slot of its own, so that a
// name is compared with one property at most.
constexpr std::size_t kItemSlots = 32;
constexpr std::size_t ItemSlot(std::string_view name) {
  const auto lower = [](char c) {
    return static_cast<std::size_t>(static_cast<unsigned char>(c) | 0x20u);
  };
  return (name.size() * 5 + lower(name.front()) + (lower(name.back()) << 1)) % kItemSlots;
}

constexpr auto kItemTable = [] {
  std::array<int8_t, kItemSlots> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kItemCount; ++i) {
    const std::size_t slot = ItemSlot(kItemRules[i].name);
    // Two names in one slot: no constant table, and the build stops here.
    if (table[slot] >= 0) throw "two property names share a slot";
    table[slot] = static_cast<int8_t>(i);
  }
  return table;
}();

// The properties' names in lower case (bit 5 set, which is what a name in any letter case becomes
// with it set), zero-padded to 32 bytes for comparing whole blocks.
struct alignas(16) LowerName {
  char bytes[32];
};
constexpr auto kLowerNames = [] {
  std::array<LowerName, kItemCount> names{};
  for (std::size_t i = 0; i < kItemCount; ++i) {
    const std::string_view name = kItemRules[i].name;
    for (std::size_t k = 0; k < name.size(); ++k)
      names[i].bytes[k] = static_cast<char>(name[k] | 0x20);
  }
  return names;
}();

// The property that `name` names, the letter case of ASCII letters ignored.
const ItemRule* FindItem(std::string_view name) {
  if (name.size() < 4 || name.size() > kMaxNameSize) return nullptr;
  const int8_t i = kItemTable[ItemSlot(name)];
  if (i < 0 || !SameName<true>(name, kItemRules[i].name)) return nullptr;
  return &kItemRules[i];
}

// Where `c` first stands among the first `limit` bytes of a short text (a name, a number), or
// npos. Eight bytes at a time (the first byte that equals `c` is the lowest one that the
// zero-byte test flags).
std::size_t FindByte(std::string_view text, char c, std::size_t limit) {
  static_assert(std::endian::native == std::endian::little);
  limit = std::min(text.size(), limit);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  std::size_t i = 0;
  for (; i + 8 <= limit; i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    word ^= kOnes * static_cast<unsigned char>(c);
    const uint64_t zero = (word - kOnes) & ~word & (kOnes << 7);
    if (zero != 0) return i + static_cast<std::size_t>(__builtin_ctzll(zero)) / 8;
  }
  for (; i < limit; ++i) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

// The first 20 UTF-16 units of a time: a text whose first 20 bytes are ASCII is cut there; one
// with a byte above 0x7F among them holds a character outside ASCII within its first 20 units,
// which no integer has, and the cut bytes are no integer either.
constexpr std::size_t kMaxTimeUnits = 20;

void ApplyTimeStamp(PacketFields& fields, std::string_view value) {
  const std::size_t dot = FindByte(value, '.', value.size());
  if (dot == std::string_view::npos) return;
  fields.timeStamp.Date = ParseInt32(value.substr(0, dot)).value_or(0);
  fields.timeStamp.Time = ParseInt32(value.substr(dot + 1, kMaxTimeUnits)).value_or(0);
}

// Finds the property that `item` names and the value after its "=": false when it names none.
// The name's bytes are looked at in place when 32 bytes from the item's start can be read (up to
// `readable`): its "=" among the first kMaxNameSize + 1 bytes and the comparison with the one
// property its slot holds, all bytes at once. Otherwise byte by byte, as the slow path does.
bool FindProperty(std::string_view item, const char* readable, const ItemRule*& rule,
                  std::string_view& value) {
#if defined(__SSE2__)
  if (readable - item.data() >= 32) {
    const auto* p = reinterpret_cast<const __m128i*>(item.data());
    const __m128i low = _mm_loadu_si128(p);
    const __m128i high = _mm_loadu_si128(p + 1);
    const __m128i equalsSign = _mm_set1_epi8('=');
    const uint32_t equals =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, equalsSign))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, equalsSign))) << 16;
    // The first "=" of the block, if any; one past the item's end is none of the item's.
    const auto size = static_cast<std::size_t>(__builtin_ctz(equals | (uint32_t{1} << 31)));
    if (size >= item.size() || size - 4 > kMaxNameSize - 4) return false;
    const int8_t i = kItemTable[ItemSlot(item.substr(0, size))];
    if (i < 0) return false;
    const LowerName& lower = kLowerNames[static_cast<std::size_t>(i)];
    const __m128i bit5 = _mm_set1_epi8(0x20);
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                              _mm_or_si128(low, bit5),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(lower.bytes))))) |
                          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                              _mm_or_si128(high, bit5),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(lower.bytes + 16)))))
                              << 16;
    // A name has as many bytes as its property's: the "=" stands right after it.
    const uint32_t name = (uint32_t{1} << size) - 1;
    if ((same & name) != name || kItemRules[i].name.size() != size) return false;
    rule = &kItemRules[i];
    value = item.substr(size + 1);
    return true;
  }
#else
  (void)readable;
#endif
  // The "=" of a property item stands within the first kMaxNameSize + 1 bytes.
  const std::size_t equals = FindByte(item, '=', kMaxNameSize + 1);
  if (equals == std::string_view::npos) return false;
  rule = FindItem(item.substr(0, equals));
  if (rule == nullptr) return false;
  value = item.substr(equals + 1);
  return true;
}

// Applies one item; bytes up to `readable` may be read past its end.
void ApplyItem(PacketFields& fields, std::string_view item, TextForm form, const char* readable) {
  const ItemRule* rule = nullptr;
  std::string_view value;
  if (!FindProperty(item, readable, rule, value)) return;
  // Only the exact spelling reaches the time stamp reader.
  if (rule->item == Item::kTimeStamp &&
      !SameName<false>(item.substr(0, rule->name.size()), rule->name)) {
    throw EPropertyConvertError("TTimeStamp");
  }

  switch (rule->item) {
    case Item::kMsgType:
      ApplyMsgType(ConvertInt32(value), fields.msgType, fields.msgContent);
      return;
    case Item::kMsgContent:
      fields.msgContent = CheckedMsgContent(ConvertInt32(value));
      return;
    case Item::kTimeStamp:
      ApplyTimeStamp(fields, value);
      return;
    case Item::kProcessID:
      fields.processId = ConvertProcessID(value);
      return;
    case Item::kCategoryColor:
      fields.categoryColor = ConvertInt32(value);
      return;
    case Item::kCategoryFontColor:
      fields.categoryFontColor = ConvertInt32(value);
      return;
    default:
      // A property's name holds no quotation mark and nothing else that quoting depends on,
      // so what the item's form tells holds for its value.
      // Member by member: a whole-struct copy here stalls on forwarding the stores just made.
      fields.Text(rule->item).bytes = value;
      fields.Text(rule->item).form = form;
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Splitting into items

bool IsBlank(char c) { return c >= 0x01 && c <= 0x20; }

// Produces the items of a packet text one at a time, in well-formed WTF-8 that ends at its
// first zero byte, if any. The bytes that the splitting and the quoting depend on (blanks,
// delimiters, quotation marks), and the quotation marks alone, are marked for the whole text at
// once, block by block, and the items are then found by walking the marks. Moving past a delimiter
// or a blank also moves past the low surrogates and non-spacing marks (general category Mn) that
// directly follow it, so those are dropped there. Characters are judged as UTF-16 code units: a
// character outside the Basic Multilingual Plane starts with a high surrogate, which is neither, so
// it always stays.
class ItemSplitter {
 public:
  explicit ItemSplitter(std::string_view text) : text_(text.data()), n_(text.size()) {
    if (n_ < kWindowWords * 64) {
      // Mostly the text fits in one window: its marks are made at once, which also tells whether
      // it holds a zero byte, and a mark one past its end stops every search for the next mark.
      oneWindow_ = true;
      base_ = 0;
      const std::size_t marked = (n_ + 63) / 64;
      if (MarkQuoteCauses(text_, n_, stops_, quotes_)) {
        n_ = static_cast<std::size_t>(static_cast<const char*>(std::memchr(text_, 0, n_)) - text_);
      }
      const std::size_t word = n_ / 64;
      const uint64_t end = uint64_t{1} << (n_ % 64);
      // Nothing at or past the end is marked, but the end itself among the stops.
      stops_[word] = (word < marked ? stops_[word] & (end - 1) : 0) | end;
      quotes_[word] = word < marked ? quotes_[word] & (end - 1) : 0;
    } else if (const void* zero = std::memchr(text_, 0, n_)) {
      n_ = static_cast<std::size_t>(static_cast<const char*>(zero) - text_);
    }
    SkipBlanks();
  }

  // The next item, as a view of its bytes (a quoted item's pairs of quotation marks not
  // collapsed) and its form; false after the last one. The empty items that a delimiter at the
  // end or a pair of delimiters make are not produced: they have no "=" and change nothing.
  bool Next(std::string_view& item, TextForm& form) {
    if (p_ == n_) return false;
    if (text_[p_] == kQuote) {
      const std::size_t begin = ++p_;
      // Whether the item holds anything that quoting depends on is told by the first mark in
      // it; the closing quotation mark is then looked for among the quotation marks alone, from
      // there on.
      const std::size_t first = NextStop(begin);
      std::size_t firstQuote = n_;
      const std::size_t closing = first == n_ ? n_ : ClosingQuote(first, firstQuote);
      // Without a closing mark the item runs to the end of the text.
      item = {text_ + begin, closing - begin};
      p_ = closing == n_ ? n_ : closing + 1;
      const bool pairs = firstQuote < closing;
      const bool cause = first < closing;
      form = pairs ? TextForm::kDoubled : cause ? TextForm::kQuoted : TextForm::kPlain;
    } else {
      // A quotation mark inside an unquoted item is an ordinary character, which the writer
      // quotes and doubles.
      const std::size_t begin = p_;
      form = TextForm::kPlain;
      std::size_t s = NextStop(p_);
      while (s != n_ && text_[s] == kQuote) {
        form = TextForm::kUnknown;
        s = NextStop(s + 1);
      }
      item = {text_ + begin, s - begin};
      p_ = s;
    }
    // Mostly a delimiter follows, and then the next item's first byte: neither a blank nor what
    // moving past the delimiter would drop.
    if (p_ + 1 < n_ && text_[p_] == kDelimiter) {
      const auto next = static_cast<unsigned char>(text_[p_ + 1]);
      if (next > 0x20 && (next < 0xC0 || next >= 0xF0)) {
        ++p_;
        return true;
      }
    }
    SkipBlanks();
    if (p_ != n_ && text_[p_] == kDelimiter) {
      Step();
      SkipBlanks();
    }
    return true;
  }

 private:
  // `from` is at most the text's end.
  std::size_t NextStop(std::size_t from) {
    if (!oneWindow_) return NextMark(stops_, from);
    std::size_t word = from / 64;
    uint64_t bits = stops_[word] & (~uint64_t{0} << (from % 64));
    while (bits == 0) bits = stops_[++word];
    return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // The closing quotation mark of a quoted item, looked for from `from`, where no run of
  // quotation marks has started yet: the last mark of the first run of an odd number of them
  // (the marks before it stand in pairs, each for one), or n_ when there is none and the item
  // runs to the end of the text. `firstQuote` becomes the first mark at or after `from`, if any.
  // A whole word of marks is settled at once: which marks are the second of a pair, and after
  // which a run of odd length ends, follows from where the runs start, even or odd, and from
  // adding their starts to the marks, which carries through each run.
  std::size_t ClosingQuote(std::size_t from, std::size_t& firstQuote) {
    constexpr uint64_t kEvenBits = 0x5555555555555555ull;
    std::size_t word = from / 64;
    if (word < base_ || word >= base_ + kWindowWords) Mark(word);
    uint64_t quotes = quotes_[word - base_] & (~uint64_t{0} << (from % 64));
    // Nothing closes before the first mark.
    while (quotes == 0) {
      if (++word * 64 >= n_) return n_;
      if (word == base_ + kWindowWords) Mark(word);
      quotes = quotes_[word - base_];
    }
    firstQuote = word * 64 + static_cast<std::size_t>(__builtin_ctzll(quotes));
    // From there on every word is settled the same way, marks or none: a long value's words
    // come and go without marks at random, and a branch on that would be mispredicted.
    uint64_t carried = 0;  // the word's first byte follows a run of odd length so far: bit 0
    for (;;) {
      // A mark that follows an odd run of the word before is its pair's second: no start.
      const uint64_t starting = quotes & ~carried;
      const uint64_t follows = (starting << 1) | carried;
      const uint64_t oddStarts = starting & ~kEvenBits & ~follows;
      uint64_t evenRuns = 0;
      const bool out = __builtin_add_overflow(oddStarts, starting, &evenRuns);
      // Bytes that follow an odd number of marks of their run: the second of a pair, or the
      // first byte behind a run of odd length.
      const uint64_t afterOdd = (kEvenBits ^ (evenRuns << 1)) & follows;
      carried = out ? 1 : 0;
      const uint64_t behindOddRun = afterOdd & ~quotes;
      if (behindOddRun != 0) {
        return word * 64 + static_cast<std::size_t>(__builtin_ctzll(behindOddRun)) - 1;
      }
      if (++word * 64 >= n_) return carried != 0 ? n_ - 1 : n_;
      if (word == base_ + kWindowWords) Mark(word);
      quotes = quotes_[word - base_];
    }
  }

  // The first byte at or after `from` that `marks` (stops_ or quotes_) mark, or n_. The text is
  // looked at from front to back, so the marks are made for a window of it at a time: a huge
  // text costs no more memory than a small one.
  std::size_t NextMark(const uint64_t* marks, std::size_t from) {
    if (from >= n_) return n_;
    std::size_t word = from / 64;
    if (word < base_ || word >= base_ + kWindowWords) Mark(word);
    uint64_t bits = marks[word - base_] & (~uint64_t{0} << (from % 64));
    while (bits == 0) {
      if (++word * 64 >= n_) return n_;
      if (word == base_ + kWindowWords) Mark(word);
      bits = marks[word - base_];
    }
    return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // Marks the window that starts at word `first`, of a text that is longer than one window.
  void Mark(std::size_t first) {
    base_ = first;
    const std::size_t begin = first * 64;
    MarkQuoteCauses(text_ + begin, std::min(n_ - begin, kWindowWords * 64), stops_, quotes_);
  }

  void SkipBlanks() {
    while (p_ != n_ && IsBlank(text_[p_])) Step();
  }

  // Past the ASCII character at p_, and past the low surrogates and marks right behind it.
  void Step() {
    ++p_;
    while (p_ != n_) {
      const auto b0 = static_cast<unsigned char>(text_[p_]);
      if (b0 < 0xC0 || b0 >= 0xF0) return;  // ASCII, or four bytes: never skipped
      char16_t unit;
      std::size_t length;
      if (b0 < 0xE0) {
        unit = static_cast<char16_t>(((b0 & 0x1Fu) << 6) | (text_[p_ + 1] & 0x3Fu));
        length = 2;
      } else {
        unit = static_cast<char16_t>(((b0 & 0x0Fu) << 12) | ((text_[p_ + 1] & 0x3Fu) << 6) |
                                     (text_[p_ + 2] & 0x3Fu));
        length = 3;
      }
      const bool lowSurrogate = unit >= 0xDC00 && unit <= 0xDFFF;
      if (!lowSurrogate && !IsNonSpacingMark(unit)) return;
      p_ += length;
    }
  }

  const char* const text_;
  std::size_t n_;
  static constexpr std::size_t kWindowWords = 256;  // 16 KiB of text
  uint64_t stops_[kWindowWords];
  uint64_t quotes_[kWindowWords];
  std::size_t base_ = SIZE_MAX;  // the first word of the window; none yet
  bool oneWindow_ = false;       // the whole text is marked, and its end among the stops
  std::size_t p_ = 0;
};

// Whether the five bytes at `p` are "<EOM>", the letter case of its letters ignored: setting bit 5
// of a letter turns exactly its two cases into the lower one.
bool IsEndMarker(const char* p) {
  static_assert(kEndMarker.size() == 5);
  uint32_t word;
  std::memcpy(&word, p, 4);
  constexpr uint32_t kLower = '<' | 'e' << 8 | 'o' << 16 | 'm' << 24;
  return (word | 0x20202000u) == kLower && p[4] == '>';
}

std::string_view StripMarkers(std::string_view text) {
  if (!text.starts_with(kBeginMarker)) return text;
  text.remove_prefix(kBeginMarker.size());
  if (text.size() >= kEndMarker.size() && IsEndMarker(text.data() + text.size() - 5)) {
    text.remove_suffix(kEndMarker.size());
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Writing

// The writer's pieces are inlined into one writer per item, where the rule is a constant.
#define VT_INLINE inline __attribute__((always_inline))

VT_INLINE bool IsWritten(const ItemRule& rule, const PacketFields& f) {
  switch (rule.when) {
    case WrittenWhen::kAlways:
      return true;
    case WrittenWhen::kNotEmpty:
      return !f.Text(rule.item).bytes.empty();
    case WrittenWhen::kNotWhite:
      return (static_cast<uint32_t>(f.categoryColor) & kColorBits) != kColorBits;
    case WrittenWhen::kNotBlack:
      return (static_cast<uint32_t>(f.categoryFontColor) & kColorBits) != 0;
  }
  return true;
}

// Copies without a library call for the many short pieces of a packet; reads and writes only
// the bytes asked for. Long texts go to the library's copy, which moves them faster.
VT_INLINE char* Put(char* out, std::string_view bytes) {
  const char* in = bytes.data();
  const std::size_t n = bytes.size();
  if (n > 256) {
    std::memcpy(out, in, n);
  } else if (n >= 16) {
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
  return out + n;
}

// A value is quoted when, before its first zero byte, it holds a blank, a quotation mark or the
// delimiter; the whole item is then in quotation marks, with the value's own doubled. A zero
// byte and what follows it are written with the rest of the value; a reader stops there.
VT_INLINE char* PutText(char* out, std::string_view name, const TextValue& value) {
  const std::string_view v = value.bytes;
  if (value.form == TextForm::kPlain) {
    out = Put(out, name);
    *out++ = '=';
    return Put(out, v);
  }
  if (value.form == TextForm::kQuoted || value.form == TextForm::kDoubled) {
    // No mark to double, or its pairs already stand for marks.
    *out++ = kQuote;
    out = Put(out, name);
    *out++ = '=';
    out = Put(out, v);
    *out++ = kQuote;
    return out;
  }
  const char* const end = v.data() + v.size();
  const char* const cause = FindQuoteCause(v.data(), end);
  if (cause == end || *cause == 0) {
    out = Put(out, name);
    *out++ = '=';
    return Put(out, v);
  }
  *out++ = kQuote;
  out = Put(out, name);
  *out++ = '=';
  const char* run = v.data();
  for (const char* q = cause;
       (q = static_cast<const char*>(std::memchr(q, kQuote, static_cast<std::size_t>(end - q)))) !=
       nullptr;
       q = run) {
    out = Put(out, {run, static_cast<std::size_t>(q + 1 - run)});
    *out++ = kQuote;
    run = q + 1;
  }
  out = Put(out, {run, static_cast<std::size_t>(end - run)});
  *out++ = kQuote;
  return out;
}

// The eight decimal digits of `value` (below 10^8) as one byte each, the most significant first
// in memory: its two halves of four digits are split into pairs and the pairs into digits, all
// lanes at once, each division by 100 and by 10 a multiplication and a shift that is exact for
// these ranges.
VT_INLINE uint64_t EightDigits(uint32_t value) {
  const uint64_t halves = (value / 10000) | (static_cast<uint64_t>(value % 10000) << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
  const uint64_t pairs = ((halves - 100 * hundreds) << 16) + hundreds;
  uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  tens += (pairs - 10 * tens) << 8;
  return tens;
}

// Writes `value` in decimal, without leading zeros. Stores eight bytes at a time, some of them
// past the number's end: those lie within the writer's room (TransportPacketBound leaves far more
// than eight bytes beyond the numbers and names) and what follows overwrites them.
VT_INLINE char* PutDecimal(char* out, uint32_t value) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  if (value < 100000000) {
    const uint64_t digits = EightDigits(value);
    // Leading zero digits are the low bytes that are zero; a zero keeps its last digit.
    const unsigned leading = static_cast<unsigned>(__builtin_ctzll(digits | (1ull << 56))) / 8;
    const uint64_t text = (digits + kZeros) >> (8 * leading);
    std::memcpy(out, &text, 8);
    return out + (8 - leading);
  }
  const uint32_t high = value / 100000000;  // one or two digits
  const uint64_t low = EightDigits(value % 100000000) + kZeros;
  if (high >= 10) {
    out[0] = static_cast<char>('0' + high / 10);
    out[1] = static_cast<char>('0' + high % 10);
    out += 2;
  } else {
    *out++ = static_cast<char>('0' + high);
  }
  std::memcpy(out, &low, 8);
  return out + 8;
}

VT_INLINE char* PutDecimal(char* out, int32_t value) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  return PutDecimal(out, magnitude);
}

VT_INLINE char* PutItem(char* out, const ItemRule& rule, const PacketFields& f) {
  if (rule.kind == ItemKind::kText) return PutText(out, rule.name, f.Text(rule.item));
  out = Put(out, rule.name);
  *out++ = '=';
  switch (rule.item) {
    case Item::kMsgType:
      return PutDecimal(out, f.msgType);
    case Item::kMsgContent:
      return PutDecimal(out, f.msgContent);
    case Item::kTimeStamp:
      out = PutDecimal(out, f.timeStamp.Date);
      *out++ = '.';
      return PutDecimal(out, f.timeStamp.Time);
    case Item::kProcessID:
      return PutDecimal(out, f.processId);
    case Item::kCategoryColor:
      return PutDecimal(out, f.categoryColor);
    case Item::kCategoryFontColor:
      return PutDecimal(out, f.categoryFontColor);
    default:
      return out;
  }
}

template <std::size_t kIndex>
VT_INLINE char* WriteItem(const PacketFields& f, bool& first, char* out) {
  constexpr const ItemRule& rule = kItemRules[kIndex];
  if (!IsWritten(rule, f)) return out;
  if (!first) *out++ = kDelimiter;
  first = false;
  return PutItem(out, rule, f);
}

template <std::size_t... kIndex>
char* WriteItems(const PacketFields& f, char* out, std::index_sequence<kIndex...>) {
  bool first = true;
  ((out = WriteItem<kIndex>(f, first, out)), ...);
  return out;
}

#undef VT_INLINE

}  // namespace

void ReadPacketText(std::string_view text, PacketFields& fields) {
  // The bytes cut off below (the end marker, what follows a zero) can still be read.
  const char* const readable = text.data() + text.size();
  ItemSplitter splitter(StripMarkers(text));
  std::string_view item;
  TextForm form = TextForm::kUnknown;
  while (splitter.Next(item, form)) ApplyItem(fields, item, form, readable);
}

void ReadPacketPayload(std::string_view payload, std::string& replaced, PacketFields& fields) {
  if (IsValidUtf8(payload.data(), payload.data() + payload.size())) {
    ReadPacketText(payload, fields);
    return;
  }
  replaced.clear();
  AppendUtf8Replacing(payload, replaced);
  ReadPacketText(replaced, fields);
}

std::size_t TransportPacketBound(const PacketFields& fields) {
  // The names, numbers, delimiters, markers and quotation marks take well under 512 bytes;
  // strings grow only by doubled quotation marks.
  std::size_t bound = 512;
  for (const TextValue& value : fields.texts) bound += 2 * value.bytes.size();
  return bound;
}

char* WritePacketText(const PacketFields& fields, bool markers, char* out) {
  if (markers) out = Put(out, kBeginMarker);
  out = WriteItems(fields, out, std::make_index_sequence<kItemCount>());
  if (markers) out = Put(out, kEndMarker);
  return out;
}

}  // namespace vt
