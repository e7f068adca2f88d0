#include "message/PacketText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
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

// The values converted here are those of items, behind their property's name and "=" (eight
// bytes at least, all readable), which the embedded integer reading needs.
static_assert(std::ranges::all_of(kItemRules, [](const ItemRule& rule) {
  return rule.kind == ItemKind::kText || rule.name.size() + 1 >= 8;
}));
int64_t ConvertInteger(std::string_view value, int64_t low, int64_t high) {
  if (const auto number = ParseEmbeddedInt64(value)) {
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
  if (const auto number = ParseEmbeddedInt64(value)) {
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

// The shortest property name.
constexpr std::size_t kMinNameSize = [] {
  std::size_t least = SIZE_MAX;
  for (const ItemRule& rule : kItemRules) least = std::min(least, rule.name.size());
  return least;
}();

// Where a property's name, in any letter case, stands in kItemTable: a hash of its length and
// its fourth to seventh letters (bit 5 set, which turns exactly the two cases of a letter into
// the lower one) that gives each of the fourteen names a slot of its own, so that a name is
// compared with one property at most. The letters are one load from where the name starts,
// independent of its length.
constexpr std::size_t kItemSlots = 32;
constexpr std::size_t kSlotBytesAt = 3;
static_assert(kMinNameSize >= kSlotBytesAt + 4);
constexpr uint32_t SlotKey(uint32_t bytes, std::size_t size) {
  return (bytes | 0x20202020u) ^ static_cast<uint32_t>(size);
}
constexpr std::size_t SlotOf(uint32_t key, uint32_t multiplier) {
  return static_cast<std::size_t>((key * multiplier) >> 27);
}
static_assert(kItemSlots == std::size_t{1} << (32 - 27));

// The key of a name as it stands at `name` (four bytes from kSlotBytesAt readable, as the little
// end first); constant names go the same way.
constexpr uint32_t NameKey(const char* name, std::size_t size) {
  uint32_t bytes = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    bytes |= static_cast<uint32_t>(static_cast<unsigned char>(name[kSlotBytesAt + k])) << (8 * k);
  }
  return SlotKey(bytes, size);
}
static_assert(std::endian::native == std::endian::little);

// The first odd multiplier (of a fixed sequence) that gives each name a slot of its own.
constexpr uint32_t kSlotMultiplier = [] {
  uint32_t multiplier = 0x9E3779B1u;
  for (;;) {
    uint32_t used = 0;
    bool apart = true;
    for (const ItemRule& rule : kItemRules) {
      const uint32_t bit = uint32_t{1}
                           << SlotOf(NameKey(rule.name.data(), rule.name.size()), multiplier);
      apart = apart && (used & bit) == 0;
      used |= bit;
    }
    if (apart) return multiplier;
    multiplier = multiplier * 1664525u + 1013904223u;
    multiplier |= 1;
  }
}();

constexpr std::size_t ItemSlot(const char* name, std::size_t size) {
  return SlotOf(NameKey(name, size), kSlotMultiplier);
}

// A slot that holds no property holds kItemCount.
constexpr auto kItemTable = [] {
  std::array<uint8_t, kItemSlots> table{};
  table.fill(kItemCount);
  for (std::size_t i = 0; i < kItemCount; ++i) {
    const std::size_t slot = ItemSlot(kItemRules[i].name.data(), kItemRules[i].name.size());
    // Two names in one slot: no constant table, and the build stops here.
    if (table[slot] != kItemCount) throw "two property names share a slot";
    table[slot] = static_cast<uint8_t>(i);
  }
  return table;
}();

// The properties' names in lower case (bit 5 set, which is what a name in any letter case becomes
// with it set), each followed by its "=" (which has bit 5 set too) and zero-padded to 32 bytes for
// comparing whole blocks: an item's name and "=" match the bytes of one of them exactly when the
// name is the property's. After them, for the slots that hold no property, zeros alone, which no
// item matches: no byte with bit 5 set is zero.
struct alignas(16) LowerName {
  char bytes[32];
};
constexpr auto kLowerNames = [] {
  std::array<LowerName, kItemCount + 1> names{};
  for (std::size_t i = 0; i < kItemCount; ++i) {
    const std::string_view name = kItemRules[i].name;
    for (std::size_t k = 0; k < name.size(); ++k)
      names[i].bytes[k] = static_cast<char>(name[k] | 0x20);
    names[i].bytes[name.size()] = '=';
  }
  return names;
}();
static_assert(('=' | 0x20) == '=');

// The property that `name` names, the letter case of ASCII letters ignored.
const ItemRule* FindItem(std::string_view name) {
  if (name.size() < kMinNameSize || name.size() > kMaxNameSize) return nullptr;
  const std::size_t i = kItemTable[ItemSlot(name.data(), name.size())];
  if (i == kItemCount || !SameName<true>(name, kItemRules[i].name)) return nullptr;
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

// Where the first "." of a time stands, or npos: among its first 16 bytes at once when those can
// be read (up to `readable`), where nearly every date ends.
std::size_t FindTimeDot(std::string_view value, const char* readable) {
#if defined(__SSE2__)
  if (readable - value.data() >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data()));
    const auto dots =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const uint32_t within = value.size() >= 16 ? 0xFFFFu : (uint32_t{1} << value.size()) - 1;
    if ((dots & within) != 0) return static_cast<std::size_t>(__builtin_ctz(dots & within));
    if (value.size() <= 16) return std::string_view::npos;
  }
#else
  (void)readable;
#endif
  return FindByte(value, '.', value.size());
}

void ApplyTimeStamp(PacketFields& fields, std::string_view value, const char* readable) {
  const std::size_t dot = FindTimeDot(value, readable);
  if (dot == std::string_view::npos) return;
  fields.timeStamp.Date = ParseEmbeddedInt32(value.substr(0, dot)).value_or(0);
  fields.timeStamp.Time = ParseEmbeddedInt32(value.substr(dot + 1, kMaxTimeUnits)).value_or(0);
}

// Finds the property that `item` names and the value after its "=": false when it names none.
// The name's bytes are looked at in place when 32 bytes from the item's start can be read (up to
// `readable`): its first "=" among the first 32 bytes and the comparison with the one
// property its slot holds, all bytes at once. Otherwise byte by byte, as the slow path does.
inline __attribute__((always_inline)) bool FindProperty(std::string_view item, const char* readable,
                                                        const ItemRule*& rule,
                                                        std::string_view& value) {
#if defined(__SSE2__)
  if (readable - item.data() >= 32) {
    const auto* p = reinterpret_cast<const __m128i*>(item.data());
    const __m128i low = _mm_loadu_si128(p);
    const __m128i equalsSign = _mm_set1_epi8('=');
    // The first "=" of the block, if any; one past the item's end is none of the item's. Nearly
    // every name is shorter than 16 bytes: the second 16 are looked at only when the first hold
    // no "=".
    uint32_t equals = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, equalsSign)));
    __m128i high = _mm_setzero_si128();
    if (equals == 0) {
      high = _mm_loadu_si128(p + 1);
      equals = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, equalsSign))) << 16 |
               uint32_t{1} << 31;
    }
    const auto size = static_cast<std::size_t>(__builtin_ctz(equals));
    if (size >= item.size()) return false;
    // A name too short or too long for any property finds one whose name and "=" its bytes do
    // not match; its slot's letters may be those of the value, which can be read.
    uint32_t slotBytes;
    std::memcpy(&slotBytes, item.data() + kSlotBytesAt, 4);
    const std::size_t i = kItemTable[SlotOf(SlotKey(slotBytes, size), kSlotMultiplier)];
    const LowerName& lower = kLowerNames[i];
    const __m128i bit5 = _mm_set1_epi8(0x20);
    // A name and "=" within the first 16 bytes are told by them alone: a property's name that is
    // longer differs at the "=", a shorter one's zeros behind its "=" differ before it.
    uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_or_si128(low, bit5), _mm_load_si128(reinterpret_cast<const __m128i*>(lower.bytes)))));
    if (size >= 16) {
      same |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                  _mm_or_si128(high, bit5),
                  _mm_load_si128(reinterpret_cast<const __m128i*>(lower.bytes + 16)))))
              << 16;
    }
    // The name and its "=", which stands where the property's stands only when their names are
    // as long: the first byte that differs lies behind them.
    if (static_cast<std::size_t>(std::countr_one(same)) <= size) return false;
    rule = &kItemRules[i];
    // Within the item, as its "=" is: no bounds to test.
    value = std::string_view(item.data() + size + 1, item.size() - size - 1);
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

// The bit of PacketFields::backed for each text item.
constexpr auto kTextBits = [] {
  std::array<uint8_t, kItemCount> bits{};
  for (std::size_t item = 0; item < kItemCount; ++item) {
    bits[item] = static_cast<uint8_t>(1u << kTextSlots.of[item]);
  }
  return bits;
}();

// Applies one item, adding a text's bit to `texts`; bytes up to `readable` may be read past its
// end.
inline __attribute__((always_inline)) void ApplyItem(PacketFields& fields, std::string_view item,
                                                     TextForm form, const char* readable,
                                                     unsigned& texts) {
  const ItemRule* rule = nullptr;
  std::string_view value;
  if (!FindProperty(item, readable, rule, value)) return;
  // Every rule's item is one of the items: the dispatch needs no test for others.
  if (static_cast<std::size_t>(rule->item) >= kItemCount) __builtin_unreachable();
  switch (rule->item) {
    case Item::kMsgType:
      ApplyMsgType(ConvertInt32(value), fields.msgType, fields.msgContent);
      return;
    case Item::kMsgContent:
      fields.msgContent = CheckedMsgContent(ConvertInt32(value));
      return;
    case Item::kTimeStamp:
      // Only the exact spelling reaches the time stamp reader.
      if (!SameName<false>(item.substr(0, rule->name.size()), rule->name)) {
        throw EPropertyConvertError("TTimeStamp");
      }
      ApplyTimeStamp(fields, value, readable);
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
      texts |= kTextBits[static_cast<std::size_t>(rule->item)];
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Splitting into items

bool IsBlank(char c) { return c >= 0x01 && c <= kLastBlank; }

// A text is indexed 16 KiB at a time.
constexpr std::size_t kWindowWords = 256;
constexpr std::size_t kWindowBytes = kWindowWords * 64;

// Settles a word of quotation marks, where no run has started before the first mark looked for:
// which marks are the second of a pair, and after which a run of odd length ends, follows from
// where the runs start, even or odd, and from adding their starts to the marks, which carries
// through each run. Returns the bytes right behind a run of odd length; `carried` (bit 0: the
// word's first byte follows a run of odd length so far) becomes that of the next word.
inline __attribute__((always_inline)) uint64_t BehindOddRuns(uint64_t quotes, uint64_t& carried) {
  constexpr uint64_t kEvenBits = 0x5555555555555555ull;
  // A mark that follows an odd run of the word before is its pair's second: no start.
  const uint64_t starting = quotes & ~carried;
  const uint64_t follows = (starting << 1) | carried;
  const uint64_t oddStarts = starting & ~kEvenBits & ~follows;
  uint64_t evenRuns = 0;
  const bool out = __builtin_add_overflow(oddStarts, starting, &evenRuns);
  // Bytes that follow an odd number of marks of their run: the second of a pair, or the first
  // byte behind a run of odd length.
  const uint64_t afterOdd = (kEvenBits ^ (evenRuns << 1)) & follows;
  carried = out ? 1 : 0;
  return afterOdd & ~quotes;
}

// The closing quotation mark, from the word that holds the first place looked at: `quotes` are
// its marks from that place on, and `advance(word, quotes)` moves on to the next word and gives
// its marks, or is false past the text's end. The first mark found becomes `firstQuote`; from
// there on every word is settled the same way, marks or none: a long value's words come and go
// without marks at random, and a branch on that would be mispredicted.
template <typename Advance>
inline __attribute__((always_inline)) std::size_t SettleQuotes(std::size_t n, std::size_t word,
                                                               uint64_t quotes, Advance&& advance,
                                                               std::size_t& firstQuote) {
  // Nothing closes before the first mark.
  while (quotes == 0) {
    if (!advance(word, quotes)) return n;
  }
  firstQuote = word * 64 + static_cast<std::size_t>(__builtin_ctzll(quotes));
  uint64_t carried = 0;
  for (;;) {
    const uint64_t behindOddRun = BehindOddRuns(quotes, carried);
    if (behindOddRun != 0) {
      return word * 64 + static_cast<std::size_t>(__builtin_ctzll(behindOddRun)) - 1;
    }
    if (!advance(word, quotes)) return carried != 0 ? n - 1 : n;
  }
}

// The closing quotation mark of a quoted item in a text of n bytes, looked for from `from`, where
// no run of quotation marks has started yet: the last mark of the first run of an odd number of
// them (the marks before it stand in pairs, each for one), or n when there is none and the item
// runs to the end of the text. `quotesOf(word)` gives the marks of the 64 bytes from word * 64
// (none at or past n), for the words from from / 64 on in turn. `firstQuote` becomes the first
// mark at or after `from`, if any. A whole word of marks is settled at once.
template <typename QuotesOf>
std::size_t FindClosingQuote(std::size_t from, std::size_t n, QuotesOf&& quotesOf,
                             std::size_t& firstQuote) {
  const std::size_t word = from / 64;
  const auto advance = [&](std::size_t& at, uint64_t& quotes) {
    if (++at * 64 >= n) return false;
    quotes = quotesOf(at);
    return true;
  };
  return SettleQuotes(n, word, quotesOf(word) & (~uint64_t{0} << (from % 64)), advance, firstQuote);
}

// Marks of consecutive words: `marks` holds those of `count` words in a row.
struct MarkSpan {
  const TextMarks* marks;
  std::size_t count;
};

// As FindClosingQuote, for a text marked a window at a time: `spanOf(word)` gives the marks from
// those of word `word` on, as far as they are marked, and is asked again only where they end, so
// that the words of a long value cost no check of their own.
template <typename SpanOf>
std::size_t FindClosingQuoteInSpans(std::size_t from, std::size_t n, SpanOf&& spanOf,
                                    std::size_t& firstQuote) {
  const std::size_t words = (n + 63) / 64;
  const std::size_t word = from / 64;
  MarkSpan span = spanOf(word);
  const auto advance = [&](std::size_t& at, uint64_t& quotes) {
    if (++at >= words) return false;
    if (--span.count == 0) {
      span = spanOf(at);
    } else {
      ++span.marks;
    }
    quotes = span.marks->quotes;
    return true;
  };
  return SettleQuotes(n, word, span.marks->quotes & (~uint64_t{0} << (from % 64)), advance,
                      firstQuote);
}

// Whether a byte right behind a delimiter starts the next item as it is: it is no blank and does
// not start a character that moving past the delimiter might drop (two or three bytes long).
constexpr auto kStartsItemAsItIs = [] {
  std::array<bool, 256> starts{};
  for (std::size_t b = 0; b < 256; ++b) {
    starts[b] = b > static_cast<unsigned char>(kLastBlank) && (b < 0xC0 || b >= 0xF0);
  }
  return starts;
}();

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
  // Mostly the text fits in one window: its index is made at once, which also tells whether it
  // is well-formed and whether it holds a zero byte. A longer one is marked a window at a time as
  // the items are walked, and is not looked at here.
  // Bytes up to `readableEnd`, when it is given, may be read behind the text.
  explicit ItemSplitter(std::string_view text, const char* readableEnd = nullptr)
      : text_(text.data()), n_(text.size()), readable_end_(readableEnd) {
    if (n_ < kWindowBytes) {
      oneWindow_ = true;
      base_ = 0;
      found_ = IndexTextWithoutZeroMarks(text_, n_, 0, n_, marks_);
      // No mark past the text's last word, for the proof's look at the words after it.
      const std::size_t words = (n_ + 63) / 64;
      marks_[words] = {};
      marks_[words + 1] = {};
    }
  }

  // What indexing a text of one window found (kIndexMalformed, kIndexZero); 0 for a longer one.
  unsigned Found() const { return found_; }
  // The marks of a text of one window, a word past its last one unmarked, for the proof to read
  // (and mark the text's end in) before Begin; null for a longer one.
  TextMarks* Marks() { return oneWindow_ ? marks_ : nullptr; }
  // Whether the text fits in one window, marked whole.
  bool OneWindow() const { return oneWindow_; }
  // How far the text and what follows it may be read, when that was given; else null.
  const char* ReadableEnd() const { return readable_end_; }

  // Gets the splitter ready for Next: the text ends at its first zero byte, and for a text of one
  // window a mark one past its end stops every search for the next mark.
  void Begin() {
    if (oneWindow_) {
      const std::size_t marked = (n_ + 63) / 64;
      if ((found_ & kIndexZero) != 0) {
        n_ = static_cast<std::size_t>(static_cast<const char*>(std::memchr(text_, 0, n_)) - text_);
      }
      const std::size_t word = n_ / 64;
      const uint64_t end = uint64_t{1} << (n_ % 64);
      // Nothing at or past the end is marked, but the end itself among the stops.
      TextMarks& last = marks_[word];
      last.causes = (word < marked ? last.causes & (end - 1) : 0) | end;
      last.quotes = word < marked ? last.quotes & (end - 1) : 0;
    } else if (const void* zero = std::memchr(text_, 0, n_)) {
      n_ = static_cast<std::size_t>(static_cast<const char*>(zero) - text_);
    }
    SkipBlanks();
  }

  // The next item, as a view of its bytes (a quoted item's pairs of quotation marks not
  // collapsed) and its form; false after the last one. The empty items that a delimiter at the
  // end or a pair of delimiters make are not produced: they have no "=" and change nothing.
  // With kOneWindow, for a text of one window (OneWindow()), whose marks are all made.
  template <bool kOneWindow>
  bool Next(std::string_view& item, TextForm& form) {
    if (p_ == n_) return false;
    if (text_[p_] == kQuote) {
      const std::size_t begin = ++p_;
      // Whether the item holds anything that quoting depends on is told by the first mark in
      // it; the closing quotation mark is then looked for among the quotation marks alone, from
      // there on.
      const std::size_t first = NextStop<kOneWindow>(begin);
      std::size_t firstQuote = n_;
      const std::size_t closing = first == n_ ? n_ : ClosingQuote<kOneWindow>(first, firstQuote);
      // Without a closing mark the item runs to the end of the text.
      item = {text_ + begin, closing - begin};
      p_ = closing == n_ ? n_ : closing + 1;
      // A pair comes after the first mark, so a value with pairs has a cause too: the form is
      // counted up from kPlain rather than chosen by branches, which the values take at random.
      const bool pairs = firstQuote < closing;
      const bool cause = first < closing;
      static_assert(static_cast<int>(TextForm::kQuoted) == static_cast<int>(TextForm::kPlain) + 1 &&
                    static_cast<int>(TextForm::kDoubled) == static_cast<int>(TextForm::kPlain) + 2);
      form = static_cast<TextForm>(static_cast<int>(TextForm::kPlain) + static_cast<int>(cause) +
                                   static_cast<int>(pairs));
    } else {
      // A quotation mark inside an unquoted item is an ordinary character, which the writer
      // quotes and doubles.
      const std::size_t begin = p_;
      form = TextForm::kPlain;
      std::size_t s = NextStop<kOneWindow>(p_);
      while (s != n_ && text_[s] == kQuote) {
        form = TextForm::kUnknown;
        s = NextStop<kOneWindow>(s + 1);
      }
      item = {text_ + begin, s - begin};
      p_ = s;
    }
    // Mostly a delimiter follows, and then the next item's first byte: neither a blank nor what
    // moving past the delimiter would drop.
    if (p_ + 1 < n_ && text_[p_] == kDelimiter &&
        kStartsItemAsItIs[static_cast<unsigned char>(text_[p_ + 1])]) {
      ++p_;
      return true;
    }
    // Else mostly a delimiter between single blanks, and the next item's first byte as it is.
    if (p_ + 3 < n_ && IsBlank(text_[p_]) && text_[p_ + 1] == kDelimiter &&
        IsBlank(text_[p_ + 2]) && kStartsItemAsItIs[static_cast<unsigned char>(text_[p_ + 3])]) {
      p_ += 3;
      return true;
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
  template <bool kOneWindow>
  std::size_t NextStop(std::size_t from) {
    if (!kOneWindow) return NextMark(&TextMarks::causes, from);
    std::size_t word = from / 64;
    uint64_t bits = marks_[word].causes & (~uint64_t{0} << (from % 64));
    while (bits == 0) bits = marks_[++word].causes;
    return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  template <bool kOneWindow>
  std::size_t ClosingQuote(std::size_t from, std::size_t& firstQuote) {
    return FindClosingQuote(
        from, n_,
        [this](std::size_t word) {
          if (kOneWindow) return marks_[word].quotes;
          if (word < base_ || word >= base_ + kWindowWords) Mark(word);
          return marks_[word - base_].quotes;
        },
        firstQuote);
  }

  // The first byte at or after `from` that the marks `kind` point at, or n_. The text is
  // looked at from front to back, so the marks are made for a window of it at a time: a huge
  // text costs no more memory than a small one.
  std::size_t NextMark(uint64_t TextMarks::*kind, std::size_t from) {
    if (from >= n_) return n_;
    std::size_t word = from / 64;
    if (word < base_ || word >= base_ + kWindowWords) Mark(word);
    uint64_t bits = marks_[word - base_].*kind & (~uint64_t{0} << (from % 64));
    while (bits == 0) {
      if (++word * 64 >= n_) return n_;
      if (word == base_ + kWindowWords) Mark(word);
      bits = marks_[word - base_].*kind;
    }
    return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // Marks the window that starts at word `first`, of a text that is longer than one window.
  void Mark(std::size_t first) {
    base_ = first;
    const std::size_t begin = first * 64;
    // The window's marks past the text's first zero byte are never looked at.
    IndexTextWithoutZeroMarks(text_, n_, begin, std::min(n_, begin + kWindowBytes), marks_);
  }

  // Out of line: it runs only where an item is not followed straight by a delimiter and the
  // next item, and the two walks are shorter without it.
  __attribute__((noinline)) void SkipBlanks() {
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
  const char* const readable_end_;
  TextMarks marks_[kWindowWords + 2];
  std::size_t base_ = SIZE_MAX;  // the first word of the window; none yet
  bool oneWindow_ = false;       // the whole text is marked, and from Begin on its end too
  unsigned found_ = 0;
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

// A value's bytes: a short one that is backed in a copy of 32 bytes, or of kBackedBytes when it is
// longer (most names are not), which writes past its end into room that the writer leaves
// (TransportPacketBound) and that what follows overwrites.
VT_INLINE char* PutValue(char* out, std::string_view v, bool backed) {
  if (backed && v.size() <= kBackedBytes) {
    static_assert(kBackedBytes == 64);
    std::memcpy(out, v.data(), 16);
    std::memcpy(out + 16, v.data() + 16, 16);
    if (v.size() > 32) {
      std::memcpy(out + 32, v.data() + 32, 16);
      std::memcpy(out + 48, v.data() + 48, 16);
    }
    return out + v.size();
  }
  return Put(out, v);
}

// What goes before an item's value: the delimiter (every item but the first, which is always
// written), the quotation mark of a quoted item, the name and "=". Constant for each item, so
// written as one piece of 16 or 32 bytes.
struct ItemPrefix {
  char bytes[32] = {};
  std::size_t size = 0;
};

constexpr ItemPrefix MakePrefix(std::size_t index, bool quoted) {
  ItemPrefix prefix;
  if (index > 0) prefix.bytes[prefix.size++] = kDelimiter;
  if (quoted) prefix.bytes[prefix.size++] = kQuote;
  for (const char c : kItemRules[index].name) prefix.bytes[prefix.size++] = c;
  prefix.bytes[prefix.size++] = '=';
  return prefix;
}

template <std::size_t kIndex, bool kQuoted>
inline constexpr ItemPrefix kPrefix = MakePrefix(kIndex, kQuoted);

// Writes past the prefix's end, into room that the writer leaves and that the value overwrites.
template <std::size_t kIndex, bool kQuoted>
VT_INLINE char* PutPrefix(char* out) {
  static_assert(kItemRules[0].when == WrittenWhen::kAlways);
  constexpr const ItemPrefix& prefix = kPrefix<kIndex, kQuoted>;
  static_assert(prefix.size <= sizeof prefix.bytes);
  std::memcpy(out, prefix.bytes, prefix.size <= 16 ? 16 : 32);
  return out + prefix.size;
}

// A value's bytes with each quotation mark doubled, none of them before `first`. A short one that
// is backed is looked at in one piece: its marks found at once, and the bytes before each copied in
// a piece of kBackedBytes from a copy of the value, which writes past them into room that the
// writer leaves (TransportPacketBound) and that what follows overwrites.
VT_INLINE char* PutDoubled(char* out, std::string_view v, const char* first, bool backed) {
#if defined(__SSE2__)
  if (backed && v.size() <= kBackedBytes) {
    static_assert(kBackedBytes == 64);
    // The value's piece, then zero bytes: a piece from any place in the value stays inside.
    alignas(16) char bytes[2 * kBackedBytes];
    uint64_t marks = 0;
    for (std::size_t k = 0; k < kBackedBytes; k += 16) {
      const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + k));
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes + k), piece);
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes + kBackedBytes + k), _mm_setzero_si128());
      marks |= static_cast<uint64_t>(static_cast<uint32_t>(
                   _mm_movemask_epi8(_mm_cmpeq_epi8(piece, _mm_set1_epi8(kQuote)))))
               << k;
    }
    // Marks past the value's end are none of its own.
    marks &= v.size() == kBackedBytes ? ~uint64_t{0} : (uint64_t{1} << v.size()) - 1;
    std::size_t from = 0;
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t through = static_cast<std::size_t>(std::countr_zero(marks)) + 1;
      std::memcpy(out, bytes + from, kBackedBytes);
      out += through - from;
      *out++ = kQuote;
      from = through;
    }
    std::memcpy(out, bytes + from, kBackedBytes);
    return out + (v.size() - from);
  }
#else
  (void)backed;
#endif
  const char* const end = v.data() + v.size();
  const char* run = v.data();
  for (const char* q = first;
       (q = static_cast<const char*>(std::memchr(q, kQuote, static_cast<std::size_t>(end - q)))) !=
       nullptr;
       q = run) {
    out = Put(out, {run, static_cast<std::size_t>(q + 1 - run)});
    *out++ = kQuote;
    run = q + 1;
  }
  return Put(out, {run, static_cast<std::size_t>(end - run)});
}

// A value is quoted when, before its first zero byte, it holds a blank, a quotation mark or the
// delimiter; the whole item is then in quotation marks, with the value's own doubled. A zero
// byte and what follows it are written with the rest of the value; a reader stops there.
template <std::size_t kIndex>
VT_INLINE char* PutText(char* out, const TextValue& value, bool backed) {
  // Loaded once: to the compiler, a byte written at `out` could be one of `value`.
  const std::string_view v = value.bytes;
  if (value.form == TextForm::kPlain) {
    out = PutPrefix<kIndex, false>(out);
    return PutValue(out, v, backed);
  }
  if (value.form == TextForm::kQuoted || value.form == TextForm::kDoubled) {
    // No mark to double, or its pairs already stand for marks.
    out = PutPrefix<kIndex, true>(out);
    out = PutValue(out, v, backed);
    *out++ = kQuote;
    return out;
  }
  const char* first = v.data();
  if (value.form != TextForm::kMarked) {
    // Not looked at yet: its first cause tells whether it is quoted, and its marks are looked
    // for from there on.
    const char* const end = v.data() + v.size();
    first = FindQuoteCause(v.data(), end);
    if (first == end || *first == 0) {
      out = PutPrefix<kIndex, false>(out);
      return Put(out, v);
    }
    backed = false;
  }
  out = PutPrefix<kIndex, true>(out);
  out = PutDoubled(out, v, first, backed);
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

// EightDigits of two values at once, each below 10^8, in the lanes of one vector: each value
// split into halves of four digits, each half repeated in four 16-bit lanes that divide it by
// 1000, 100, 10 and 1 (a multiplication keeping the high half, then a shift as another), and
// each quotient less ten times the one before it.
VT_INLINE void EightDigitsTwice(uint32_t a, uint32_t b, uint64_t& aDigits, uint64_t& bDigits) {
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i values = _mm_set_epi64x(b, a);
  const __m128i high = _mm_srli_epi64(
      _mm_mul_epu32(values, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);  // / 10000
  const __m128i low = _mm_sub_epi32(values, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  // The halves times four, as 16-bit lanes: a's high and low half, then b's.
  const __m128i halves = _mm_slli_epi16(
      _mm_packs_epi32(_mm_or_si128(high, _mm_slli_epi64(low, 32)), _mm_setzero_si128()), 2);
  const __m128i doubled = _mm_unpacklo_epi16(halves, halves);
  const auto digits = [](__m128i repeated) {
    const __m128i quotients = _mm_mulhi_epu16(
        _mm_mulhi_epu16(repeated,
                        _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768)),
        _mm_setr_epi16(128, 2048, 8192, -32768, 128, 2048, 8192, -32768));
    return _mm_sub_epi16(quotients,
                         _mm_slli_epi64(_mm_mullo_epi16(quotients, _mm_set1_epi16(10)), 16));
  };
  const __m128i bytes = _mm_packus_epi16(digits(_mm_unpacklo_epi32(doubled, doubled)),
                                         digits(_mm_unpackhi_epi32(doubled, doubled)));
  aDigits = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
  bDigits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes)));
#else
  aDigits = EightDigits(a);
  bDigits = EightDigits(b);
#endif
}

// The magnitude of a number, and its digits when it is below 10^8 (EightDigits), found for two
// numbers at once before either is written.
struct Number {
  uint32_t magnitude;
  bool negative;
  uint64_t digits;
};

template <typename T>
VT_INLINE uint32_t Magnitude(T value) {
  const auto bits = static_cast<uint32_t>(value);
  return value < 0 ? 0u - bits : bits;
}

template <typename A, typename B>
VT_INLINE void NumbersTwice(A a, B b, Number& aNumber, Number& bNumber) {
  aNumber = {Magnitude(a), a < 0, 0};
  bNumber = {Magnitude(b), b < 0, 0};
  EightDigitsTwice(aNumber.magnitude, bNumber.magnitude, aNumber.digits, bNumber.digits);
}

// The two digits of each number below 100, the tens in the low byte, as bytes of value 0-9.
constexpr std::array<uint16_t, 100> kTwoDigits = [] {
  std::array<uint16_t, 100> digits{};
  for (uint16_t v = 0; v < 100; ++v) digits[v] = static_cast<uint16_t>(v / 10 | (v % 10) << 8);
  return digits;
}();

// Writes a number in decimal, without leading zeros. Stores eight bytes at a time, some of them
// past the number's end: those lie within the writer's room (TransportPacketBound leaves far more
// than eight bytes beyond the numbers and names) and what follows overwrites them.
VT_INLINE char* PutDecimal(char* out, const Number& number) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  if (number.negative) *out++ = '-';
  const uint32_t value = number.magnitude;
  if (value < 100000000) {
    // Leading zero digits are the low bytes that are zero; a zero keeps its last digit.
    const uint64_t digits = number.digits;
    const unsigned shift = static_cast<unsigned>(__builtin_ctzll(digits | (1ull << 56))) & 56;
    const uint64_t text = (digits + kZeros) >> shift;
    std::memcpy(out, &text, 8);
    return out + 8 - shift / 8;
  }
  const uint32_t high = value / 100000000;  // one or two digits
  const uint64_t low = EightDigits(value % 100000000) + kZeros;
  const unsigned one = high < 10;
  const auto first = static_cast<uint16_t>((kTwoDigits[high] + 0x3030u) >> (8 * one));
  std::memcpy(out, &first, 2);
  out += 2 - one;
  std::memcpy(out, &low, 8);
  return out + 8;
}

template <typename T>
VT_INLINE char* PutDecimal(char* out, T value) {
  const uint32_t magnitude = Magnitude(value);
  return PutDecimal(out, Number{magnitude, value < 0, EightDigits(magnitude)});
}

// Each number below 100 as written: its one or two digits in the low bytes and their count in
// the bits from 16 on.
constexpr std::array<uint32_t, 100> kSmallNumbers = [] {
  std::array<uint32_t, 100> numbers{};
  for (uint32_t v = 0; v < 100; ++v) {
    const uint32_t one = v < 10 ? 1 : 0;
    numbers[v] = ((kTwoDigits[v] + 0x3030u) >> (8 * one)) | (2 - one) << 16;
  }
  return numbers;
}();

// Writes a number of kSmallNumbers; the second byte is written whatever the count.
VT_INLINE char* PutSmallNumber(char* out, uint32_t number) {
  const auto text = static_cast<uint16_t>(number);
  std::memcpy(out, &text, 2);
  return out + (number >> 16);
}

// The numbers that are always written, converted in pairs. A message's type and content are
// mostly below 100, and then they are written from kSmallNumbers (smallType and smallContent,
// which are zero otherwise).
struct AlwaysNumbers {
  Number msgType, msgContent, date, time;
  uint32_t smallType = 0;
  uint32_t smallContent = 0;
  explicit AlwaysNumbers(const PacketFields& f) {
    const auto type = static_cast<uint32_t>(f.msgType);
    const auto content = static_cast<uint32_t>(f.msgContent);
    if (type < 100 && content < 100) {
      smallType = kSmallNumbers[type];
      smallContent = kSmallNumbers[content];
    } else {
      NumbersTwice(f.msgType, f.msgContent, msgType, msgContent);
    }
    NumbersTwice(f.timeStamp.Date, f.timeStamp.Time, date, time);
  }
};

template <std::size_t kIndex>
VT_INLINE char* PutItem(char* out, const PacketFields& f, const AlwaysNumbers& numbers) {
  constexpr const ItemRule& rule = kItemRules[kIndex];
  if constexpr (rule.kind == ItemKind::kText) {
    constexpr std::size_t kSlot = kTextSlots.of[static_cast<std::size_t>(rule.item)];
    return PutText<kIndex>(out, f.texts[kSlot], (f.backed & (1u << kSlot)) != 0);
  }
  out = PutPrefix<kIndex, false>(out);
  switch (rule.item) {
    case Item::kMsgType:
      if (numbers.smallType != 0) return PutSmallNumber(out, numbers.smallType);
      return PutDecimal(out, numbers.msgType);
    case Item::kMsgContent:
      if (numbers.smallContent != 0) return PutSmallNumber(out, numbers.smallContent);
      return PutDecimal(out, numbers.msgContent);
    case Item::kTimeStamp:
      out = PutDecimal(out, numbers.date);
      *out++ = '.';
      return PutDecimal(out, numbers.time);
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
VT_INLINE char* WriteItem(const PacketFields& f, const AlwaysNumbers& numbers, char* out) {
  if (!IsWritten(kItemRules[kIndex], f)) return out;
  return PutItem<kIndex>(out, f, numbers);
}

template <std::size_t... kIndex>
char* WriteItems(const PacketFields& f, char* out, std::index_sequence<kIndex...>) {
  const AlwaysNumbers numbers(f);
  ((out = WriteItem<kIndex>(f, numbers, out)), ...);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The writer's form, proven
//
// Most packets are in the writer's own form: written again they would come out byte for byte as
// they are. That is proven from the index while the items are read, and a proven packet then needs
// no writing. The rules of the item table take the items in the writer's order, each the next item
// when it bears the rule's name; an item must be written as the writer writes the value read from
// it: quoted exactly when the writer's quoting rule asks for it (the index marks the bytes that
// do), its number in the writer's decimal form, and there exactly when the writer writes it.

// The index of a text for the proof: where the next byte that asks for quoting (a blank, a
// delimiter, a quotation mark) and a quoted item's closing mark stand. The text's end is marked
// as a cause, so that every search for one ends there at the latest. A text of one window is marked
// whole beforehand; a longer one (kLong) a window at a time as the searches go on, every window in
// turn, so that the whole text is judged well-formed by the time the searches reach its end.
template <bool kLong>
class ProofMarks {
 public:
  // A text of one window, marked by `marks`, which have room for the word after its last; or a
  // longer text, to be marked into `marks` (kWindowWords + 1 words).
  ProofMarks(std::string_view text, TextMarks* marks)
      : text_(text.data()), n_(text.size()), marks_(marks) {
    if (!kLong) MarkEnd(0);
  }

  VT_INLINE std::size_t NextCause(std::size_t from) {
    std::size_t word = from / 64;
    uint64_t bits = Word(word).causes & (~uint64_t{0} << (from % 64));
    while (bits == 0) bits = Word(++word).causes;
    return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }
  std::size_t ClosingQuote(std::size_t from, std::size_t& firstQuote) {
    if (!kLong) {
      return FindClosingQuote(
          from, n_, [this](std::size_t word) { return Word(word).quotes; }, firstQuote);
    }
    return FindClosingQuoteInSpans(
        from, n_,
        [this](std::size_t word) {
          const TextMarks& marks = Word(word);
          return MarkSpan{&marks, base_ + words_ - word};
        },
        firstQuote);
  }
  // Whether the windows marked so far are well-formed and hold no zero byte.
  bool Sound() const { return found_ == 0; }

 private:
  // The marks of word `word`, at or after the window marked last.
  VT_INLINE const TextMarks& Word(std::size_t word) {
    if (!kLong) return marks_[word];
    while (word - base_ >= words_) Advance();
    return marks_[word - base_];
  }

  // Marks the window after the one marked last.
  void Advance() {
    base_ += words_;
    const std::size_t begin = base_ * 64;
    const std::size_t end = std::min(n_, begin + kWindowBytes);
    if (begin < end) found_ |= IndexTextWithoutZeroMarks(text_, n_, begin, end, marks_);
    words_ = (end - begin + 63) / 64;
    if (end == n_) {
      // The window that holds the text's end has a word for it.
      if ((n_ - begin) / 64 == words_) marks_[words_++] = {};
      MarkEnd(base_);
    }
  }

  void MarkEnd(std::size_t base) { marks_[n_ / 64 - base].causes |= uint64_t{1} << (n_ % 64); }

  const char* const text_;
  const std::size_t n_;
  TextMarks* const marks_;
  std::size_t base_ = 0;   // the first word of the window marked
  std::size_t words_ = 0;  // the words marked from there
  unsigned found_ = 0;
};

// The name of an item's rule and its "=", as the words that compare it with a text: the first
// eight bytes, the last eight and, for a longer one, the eight after the first.
struct NameWords {
  uint64_t first;
  uint64_t middle;
  uint64_t last;
};

constexpr uint64_t WordAt(std::string_view bytes, std::size_t at) {
  uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    word |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return word;
}

template <std::size_t kIndex>
constexpr NameWords kNameWords = [] {
  constexpr std::string_view name = kItemRules[kIndex].name;
  char bytes[24] = {};
  for (std::size_t i = 0; i < name.size(); ++i) bytes[i] = name[i];
  bytes[name.size()] = '=';
  const std::string_view item(bytes, name.size() + 1);
  static_assert(name.size() + 1 >= 8 && name.size() + 1 <= 24);
  return NameWords{WordAt(item, 0), WordAt(item, item.size() > 16 ? 8 : 0),
                   WordAt(item, item.size() - 8)};
}();

VT_INLINE uint64_t Load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The first "." among the `size` bytes before `end` (at most 16; the 16 bytes before `end` can be
// read), or `end` when they hold none.
VT_INLINE const char* FindDot(const char* end, std::size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const auto dots = [&](uint64_t word, std::size_t count) {
    const uint64_t kept = count == 0 ? 0 : ~uint64_t{0} << (8 * (8 - count));
    const uint64_t x = (word & kept) ^ (kOnes * '.');
    return (x - kOnes) & ~x & (kOnes << 7) & kept;
  };
  const std::size_t lowCount = size < 8 ? size : 8;
  const uint64_t high = dots(Load64(end - 16), size - lowCount);
  const uint64_t low = dots(Load64(end - 8), lowCount);
  const int at = high != 0 ? std::countr_zero(high) / 8 : 8 + std::countr_zero(low) / 8;
  return at >= 16 ? end : end - 16 + at;
}

VT_INLINE bool IsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Whether no name of the item table holds `c`.
constexpr bool NoNameHolds(char c) {
  for (const ItemRule& rule : kItemRules) {
    if (rule.name.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The walk over the items: each rule in the writer's order takes the next item when it bears the
// rule's name, and an item that the writer may leave out is simply not taken when another stands
// there. False as soon as the text is not the writer's.
//
// The text is followed by the end marker, which lets one test tell both whether an item starts
// before the text's end and whether its name fits before it. An item whose name and opening
// quotation mark would reach past the marker's end is not there: its name would not fit before the
// text's end, as every name and its "=" are longer than the marker. Any other is compared, reading
// no further than the marker's end, from a start before the text's end; when the name reaches past
// the text's end, the bytes compared take in the byte at the end, the marker's "<", which neither
// a name nor "=" holds (the compare covers every byte of the name and its "="). So an item is
// taken exactly when its name and "=" stand whole within the text.
template <typename Marks>
struct WritersWalk {
  Marks& marks;
  const char* text;
  std::size_t n;
  PacketFields& fields;
  std::size_t at = 0;  // where the next item starts

  template <std::size_t kIndex>
  VT_INLINE bool Take() {
    constexpr const ItemRule& rule = kItemRules[kIndex];
    constexpr bool kOptional = rule.when != WrittenWhen::kAlways;
    constexpr std::size_t kNameSize = rule.name.size() + 1;
    constexpr NameWords kName = kNameWords<kIndex>;
    static_assert(kNameSize > kEndMarker.size());
    if (at + 1 + kNameSize > n + kEndMarker.size()) return kOptional;
    const bool quoted = text[at] == kQuote;
    const std::size_t nameAt = at + (quoted ? 1 : 0);
    const char* const name = text + nameAt;
    uint64_t differs = (Load64(name) ^ kName.first) | (Load64(name + kNameSize - 8) ^ kName.last);
    if constexpr (kNameSize > 16) differs |= Load64(name + 8) ^ kName.middle;
    if (differs != 0) return kOptional;

    const std::size_t valueAt = nameAt + kNameSize;
    std::size_t valueEnd;
    if (!quoted) {
      // Up to the first byte that asks for quoting, which must be the delimiter.
      valueEnd = marks.NextCause(valueAt);
      if (valueEnd != n && text[valueEnd] != kDelimiter) return false;
      at = valueEnd + 1;
    } else {
      // Up to the closing mark, with a byte that asks for quoting before it; the marks before it
      // stand in pairs. The closing mark is such a byte itself. (The searches only ever go
      // forward, as the windows of a long text are marked.)
      const std::size_t cause = marks.NextCause(valueAt);
      std::size_t firstQuote = n;
      const std::size_t closing = marks.ClosingQuote(cause, firstQuote);
      if (closing >= n || cause == closing) return false;
      if (closing + 1 != n && text[closing + 1] != kDelimiter) return false;
      valueEnd = closing;
      at = closing + 2;
    }
    const std::size_t size = valueEnd - valueAt;
    const char* const end = text + valueEnd;

    if constexpr (rule.kind == ItemKind::kText) {
      fields.Text(rule.item) = {{text + valueAt, size},
                                quoted ? TextForm::kDoubled : TextForm::kPlain};
    } else if constexpr (rule.kind == ItemKind::kTimeStamp) {
      if (quoted || size > 16) return false;
      const char* const dot = FindDot(end, size);
      int64_t date = 0;
      int64_t time = 0;
      const bool dateRead =
          ReadCanonicalDecimal(dot, static_cast<std::size_t>(dot - (end - size)), date);
      const bool timeRead =
          ReadCanonicalDecimal(end, static_cast<std::size_t>(end - dot - 1), time);
      // Both at once: every time stamp is read whole, so a branch on the first would only cost.
      if ((static_cast<int>(dateRead) & static_cast<int>(timeRead) &
           static_cast<int>(IsInt32(date)) & static_cast<int>(IsInt32(time))) == 0) {
        return false;
      }
      fields.timeStamp = {static_cast<int32_t>(time), static_cast<int32_t>(date)};
    } else {
      int64_t number = 0;
      if (quoted || !ReadCanonicalDecimal(end, size, number)) return false;
      if constexpr (rule.kind == ItemKind::kUnsigned32) {
        if (number < 0 || number > int64_t{UINT32_MAX}) return false;
        fields.processId = static_cast<uint32_t>(number);
      } else {
        if (!IsInt32(number)) return false;
        const auto value = static_cast<int32_t>(number);
        if constexpr (rule.item == Item::kMsgType) {
          // The setter keeps a message type as it is, and anything else as something else.
          ApplyMsgType(value, fields.msgType, fields.msgContent);
          if (fields.msgType != value) return false;
        } else if constexpr (rule.item == Item::kMsgContent) {
          fields.msgContent = CheckedMsgContent(value);
          if (fields.msgContent != value) return false;
        } else if constexpr (rule.item == Item::kCategoryColor) {
          fields.categoryColor = value;
        } else {
          static_assert(rule.item == Item::kCategoryFontColor);
          fields.categoryFontColor = value;
        }
      }
    }
    return IsWritten(rule, fields);
  }
};

template <typename Walk, std::size_t... kIndex>
VT_INLINE bool TakeItems(Walk& walk, std::index_sequence<kIndex...>) {
  return (walk.template Take<kIndex>() && ...);
}

static_assert(kEndMarker.front() == '<' && NoNameHolds('<'));

// Reads `text` into cleared `fields` when it is in the writer's form: returns whether it is. The
// text is a payload's but for the writer's markers around it, whose bytes can be read.
template <typename Marks>
bool ReadWritersItems(std::string_view text, Marks& marks, PacketFields& fields) {
  WritersWalk<Marks> walk{marks, text.data(), text.size(), fields};
  // The last item ends at the text's end, with no delimiter after it.
  return TakeItems(walk, std::make_index_sequence<kItemCount>()) && walk.at == text.size() + 1 &&
         marks.Sound();
}

// The proof for a text of one window, marked by `marks` (with room for the word after its last).
bool ReadWritersText(std::string_view text, TextMarks* marks, PacketFields& fields) {
  ProofMarks<false> proofMarks(text, marks);
  return ReadWritersItems(text, proofMarks, fields);
}

// The proof for a longer text, indexed a window at a time as the walk goes, which also tells that
// it is well-formed.
bool ReadLongWritersText(std::string_view text, PacketFields& fields) {
  TextMarks window[kWindowWords + 1];
  ProofMarks<true> marks(text, window);
  return ReadWritersItems(text, marks, fields);
}

// Whether a record's payload is the writer's markers around a text that is long enough to be a
// packet text of the writer's; the proof can then read a little before and after every item.
bool HasWritersMarkers(std::string_view payload) {
  constexpr std::size_t kShortestProvable = 64;
  return payload.size() >= kShortestProvable && payload.starts_with(kBeginMarker) &&
         payload.ends_with(kEndMarker);
}

#undef VT_INLINE

}  // namespace

namespace {

// A walk for texts of one window and one for longer texts, so that neither asks at every search
// which it is; the items are found and applied inline in each.
template <bool kOneWindow>
unsigned ApplyEachItem(ItemSplitter& splitter, const char* readable, PacketFields& fields) {
  std::string_view item;
  TextForm form = TextForm::kUnknown;
  unsigned texts = 0;
  while (splitter.Next<kOneWindow>(item, form)) ApplyItem(fields, item, form, readable, texts);
  return texts;
}

// Out of line, so that the two walks do not crowd the proof's path, which they follow. When the
// splitter was told how far its text may be read, kBackedBytes past `readable` at least, the
// texts that the items set, all before `readable`, are marked backed.
__attribute__((noinline)) void ApplyItems(ItemSplitter& splitter, const char* readable,
                                          PacketFields& fields) {
  const char* const readableEnd = splitter.ReadableEnd();
  splitter.Begin();
  // The items look as far ahead as can be read: the last items of a text then have their names
  // found in place as the others do.
  const char* const lookAhead =
      readableEnd != nullptr && readableEnd > readable ? readableEnd : readable;
  const unsigned texts = splitter.OneWindow() ? ApplyEachItem<true>(splitter, lookAhead, fields)
                                              : ApplyEachItem<false>(splitter, lookAhead, fields);
  if (readableEnd != nullptr &&
      readableEnd - readable >= static_cast<std::ptrdiff_t>(kBackedBytes)) {
    fields.backed = static_cast<uint8_t>(texts);
  }
}

void ReadReplacing(std::string_view payload, std::string& replaced, PacketFields& fields) {
  replaced.clear();
  AppendUtf8Replacing(payload, replaced);
  ReadPacketText(replaced, fields);
}

}  // namespace

void ReadPacketText(std::string_view text, PacketFields& fields) {
  // The bytes cut off below (the end marker, what follows a zero) can still be read.
  ItemSplitter splitter(StripMarkers(text));
  ApplyItems(splitter, text.data() + text.size(), fields);
}

bool ReadPacketPayload(std::string_view payload, std::string& replaced, PacketFields& fields,
                       bool prove, const char* readableEnd) {
  const std::string_view text = StripMarkers(payload);
  const char* const readable = payload.data() + payload.size();
  prove = prove && HasWritersMarkers(payload);
  if (text.size() >= kWindowBytes) {
    if (prove) {
      if (ReadLongWritersText(text, fields)) return true;
      fields = PacketFields();
    }
    if (!IsValidUtf8(payload.data(), readable)) {
      ReadReplacing(payload, replaced, fields);
      return false;
    }
    ItemSplitter splitter(text, readableEnd);
    ApplyItems(splitter, readable, fields);
    return false;
  }
  // The one index of the text serves the proof and the reading alike.
  ItemSplitter splitter(text, readableEnd);
  if ((splitter.Found() & kIndexMalformed) != 0) {
    ReadReplacing(payload, replaced, fields);
    return false;
  }
  if (prove && splitter.Found() == 0) {
    if (ReadWritersText(text, splitter.Marks(), fields)) return true;
    fields = PacketFields();
  }
  ApplyItems(splitter, readable, fields);
  return false;
}

std::size_t TransportPacketBound(const PacketFields& fields) {
  // The names, numbers, delimiters, markers and quotation marks take well under 512 bytes, which
  // leaves room for the copies of short values and numbers that write past their ends; strings
  // grow only by doubled quotation marks.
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
