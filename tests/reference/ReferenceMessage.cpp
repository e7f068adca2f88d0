#include "reference/ReferenceMessage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "message/UnicodeMn.h"
#include "util/Errors.h"
#include "util/IntegerSyntax.h"
#include "util/Utf.h"

namespace vt::reference {

namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Code sets

constexpr int32_t kCodeLimit = 96;  // neither set has a member at or above this

constexpr std::array<bool, kCodeLimit> MakeCodeSet(
    std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
  std::array<bool, kCodeLimit> set{};
  for (const auto& [first, last] : ranges) {
    for (int32_t v = first; v <= last; ++v) set[static_cast<std::size_t>(v)] = true;
  }
  return set;
}

constexpr std::array<bool, kCodeLimit> kMessageTypes =
    MakeCodeSet({{0, 3}, {8, 14}, {23, 30}, {37, 37}, {39, 40}, {42, 43}, {45, 45}, {91, 93}});

constexpr std::array<bool, kCodeLimit> kContentKinds =
    MakeCodeSet({{4, 7}, {16, 22}, {31, 36}, {38, 38}, {41, 41}, {44, 44}});

constexpr int32_t kMinOpenContentKind = 1000;

constexpr int32_t kClearedMsgType = 0;
constexpr int32_t kClearedMsgContent = 7;
constexpr TColor kClearedCategoryColor = 0x00FFFFFF;
constexpr TColor kClearedCategoryFontColor = 0;
constexpr uint32_t kColorBits = 0x00FFFFFF;

// ---------------------------------------------------------------------------------------------
// Small text helpers

constexpr char16_t kQuote = u'"';
constexpr char16_t kDelimiter = u'|';

// Scanning four UTF-16 units at a time, as 16-bit lanes of a 64-bit word.
constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
constexpr uint64_t kLaneHighBits = 0x8000800080008000ull;

uint64_t LoadLanes(const char16_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero when a lane of `word` is below `bound` (at most 0x8000).
constexpr uint64_t LanesBelow(uint64_t word, uint64_t bound) {
  return (word - bound * kLaneOnes) & ~word & kLaneHighBits;
}

constexpr uint64_t LanesEqual(uint64_t word, char16_t unit) {
  return LanesBelow(word ^ (unit * kLaneOnes), 1);
}

// The first unit in [p, end) that `unit_test` accepts, or end. `lanes_test` tells whether a
// word of four units holds one; texts are mostly long runs of ordinary characters.
template <typename LanesTest, typename UnitTest>
const char16_t* FindFirst(const char16_t* p, const char16_t* end, LanesTest lanes_test,
                          UnitTest unit_test) {
  while (end - p >= 4 && lanes_test(LoadLanes(p)) == 0) p += 4;
  while (p != end && !unit_test(*p)) ++p;
  return p;
}

// Where an unquoted item ends: a control character, a space, U+0000 or the delimiter.
const char16_t* FindUnquotedEnd(const char16_t* p, const char16_t* end) {
  return FindFirst(
      p, end, [](uint64_t w) { return LanesBelow(w, 0x21) | LanesEqual(w, kDelimiter); },
      [](char16_t c) { return c <= 0x20 || c == kDelimiter; });
}

// Where a quoted run ends: a quotation mark or U+0000.
const char16_t* FindQuoteOrZero(const char16_t* p, const char16_t* end) {
  return FindFirst(
      p, end, [](uint64_t w) { return LanesEqual(w, kQuote) | LanesBelow(w, 1); },
      [](char16_t c) { return c == kQuote || c == 0; });
}

const char16_t* FindQuote(const char16_t* p, const char16_t* end) {
  return FindFirst(
      p, end, [](uint64_t w) { return LanesEqual(w, kQuote); },
      [](char16_t c) { return c == kQuote; });
}

// The first character that quoting depends on: a control character, a space, U+0000, a
// quotation mark or the delimiter.
const char16_t* FindQuotingCause(const char16_t* p, const char16_t* end) {
  return FindFirst(
      p, end,
      [](uint64_t w) {
        return LanesBelow(w, 0x21) | LanesEqual(w, kQuote) | LanesEqual(w, kDelimiter);
      },
      [](char16_t c) { return c <= 0x20 || c == kQuote || c == kDelimiter; });
}

// Compares `text` with `ascii` (an ASCII literal), the letter case of ASCII letters ignored.
bool EqualsAsciiNoCase(std::u16string_view text, std::u16string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t a = text[i];
    char16_t b = ascii[i];
    if (a == b) continue;
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

void AppendAscii(std::u16string& out, std::string_view ascii) {
  const std::size_t old = out.size();
  out.resize(old + ascii.size());
  for (std::size_t i = 0; i < ascii.size(); ++i) out[old + i] = static_cast<char16_t>(ascii[i]);
}

template <typename Integer>
void AppendDecimal(std::u16string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  AppendAscii(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

// ---------------------------------------------------------------------------------------------
// Writing the packet text

// An item is quoted when, before its first U+0000, it holds a control character, a space, a
// quotation mark or the delimiter; the name part of every item is plain ASCII, so the value
// decides.
bool NeedsQuoting(std::u16string_view value) {
  const char16_t* const end = value.data() + value.size();
  const char16_t* const cause = FindQuotingCause(value.data(), end);
  return cause != end && *cause != 0;
}

class PacketWriter {
 public:
  explicit PacketWriter(std::u16string& out) : out_(out) {}

  // `name` ends with "=".
  void Text(std::u16string_view name, std::u16string_view value) {
    Separate();
    if (!NeedsQuoting(value)) {
      out_.append(name);
      out_.append(value);
      return;
    }
    // A U+0000 in a quoted value is written with the rest of the value; a reader stops there,
    // inside the quotes, and so keeps the value up to it.
    out_.push_back(kQuote);
    out_.append(name);
    const char16_t* run = value.data();
    const char16_t* const end = run + value.size();
    for (const char16_t* quote = FindQuote(run, end); quote != end; quote = FindQuote(run, end)) {
      out_.append(run, quote + 1);
      out_.push_back(kQuote);
      run = quote + 1;
    }
    out_.append(run, end);
    out_.push_back(kQuote);
  }

  template <typename Integer>
  void Number(std::u16string_view name, Integer value) {
    Separate();
    out_.append(name);
    AppendDecimal(out_, value);
  }

  void Stamp(std::u16string_view name, const TTimeStamp& stamp) {
    Separate();
    out_.append(name);
    AppendDecimal(out_, stamp.Date);
    out_.push_back(u'.');
    AppendDecimal(out_, stamp.Time);
  }

 private:
  void Separate() {
    if (!first_) out_.push_back(kDelimiter);
    first_ = false;
  }

  std::u16string& out_;
  bool first_ = true;
};

void AppendPacketText(const TVantrelMessage& m, std::u16string& out) {
  // The names and numbers take well under 256 units; strings grow only by doubled quotes.
  out.reserve(out.size() + 256 + m.DispatchID().size() + m.MsgText().size() + m.Details().size() +
              m.ThreadName().size() + m.AppName().size() + m.ComputerName().size() +
              m.TypeName().size() + m.Category().size());
  PacketWriter writer(out);
  writer.Number(u"MsgType="sv, m.MsgType());
  writer.Number(u"MsgContent="sv, m.MsgContent());
  if (!m.DispatchID().empty()) writer.Text(u"DispatchID="sv, m.DispatchID());
  writer.Text(u"MsgText="sv, m.MsgText());
  if (!m.Details().empty()) writer.Text(u"Details="sv, m.Details());
  writer.Stamp(u"TimeStamp="sv, m.TimeStamp());
  writer.Number(u"ProcessID="sv, m.ProcessID());
  writer.Text(u"ThreadName="sv, m.ThreadName());
  writer.Text(u"AppName="sv, m.AppName());
  writer.Text(u"ComputerName="sv, m.ComputerName());
  if (!m.TypeName().empty()) writer.Text(u"TypeName="sv, m.TypeName());
  if (!m.Category().empty()) writer.Text(u"Category="sv, m.Category());
  if ((static_cast<uint32_t>(m.CategoryColor()) & kColorBits) != kColorBits) {
    writer.Number(u"CategoryColor="sv, m.CategoryColor());
  }
  if ((static_cast<uint32_t>(m.CategoryFontColor()) & kColorBits) != 0) {
    writer.Number(u"CategoryFontColor="sv, m.CategoryFontColor());
  }
}

// ---------------------------------------------------------------------------------------------
// Splitting a packet text into items

bool IsBlank(char16_t c) { return c >= 0x01 && c <= 0x20; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Produces the items of a packet text one at a time. The text ends at its first U+0000.
// Moving past a delimiter or a blank also moves past the low surrogates and non-spacing marks
// (general category Mn) that directly follow it, so those are dropped there. The marks are
// looked up per UTF-16 code unit: a mark outside the Basic Multilingual Plane begins with a high
// surrogate, which is not skipped, so such a mark survives (high and low surrogate together).
// Inside an item, quoted or not, every character is kept.
class ItemSplitter {
 public:
  // `scratch` holds a quoted item whose doubled quotation marks had to be collapsed.
  ItemSplitter(std::u16string_view text, std::u16string& scratch) : text_(text), scratch_(scratch) {
    while (IsBlank(At(pos_))) pos_ = NextChar(pos_);
  }

  // The next item, empty or not; false after the last one. The view stays valid until the next
  // call.
  bool Next(std::u16string_view& item) {
    if (pending_empty_) {
      pending_empty_ = false;
      item = {};
      return true;
    }
    if (At(pos_) == 0) return false;

    if (At(pos_) == kQuote) {
      item = ExtractQuoted();
    } else {
      const char16_t* const begin = text_.data() + pos_;
      const char16_t* const end = text_.data() + text_.size();
      const char16_t* const p = FindUnquotedEnd(begin, end);
      item = std::u16string_view(begin, static_cast<std::size_t>(p - begin));
      pos_ += item.size();
    }

    while (IsBlank(At(pos_))) pos_ = NextChar(pos_);
    if (At(pos_) == kDelimiter) {
      // A delimiter that ends the text closes one more, empty item.
      if (At(NextChar(pos_)) == 0) pending_empty_ = true;
      do {
        pos_ = NextChar(pos_);
      } while (IsBlank(At(pos_)));
    }
    return true;
  }

 private:
  // U+0000 past the end, so that the end of the view and an embedded U+0000 read alike.
  char16_t At(std::size_t i) const { return i < text_.size() ? text_[i] : u'\0'; }

  std::size_t NextChar(std::size_t i) const {
    ++i;
    while (i < text_.size() && (IsLowSurrogate(text_[i]) || IsNonSpacingMark(text_[i]))) ++i;
    return i;
  }

  // pos_ stands on the opening quotation mark. The item runs to the next quotation mark that is
  // not directly followed by another, a pair standing for one; without a closing mark, to the
  // end of the text.
  std::u16string_view ExtractQuoted() {
    const char16_t* const data = text_.data();
    const char16_t* const end = data + text_.size();
    const char16_t* const begin = data + pos_ + 1;
    const char16_t* p = begin;
    const char16_t* run = begin;  // the part not yet copied to the scratch
    bool collapsed = false;
    bool closed = false;
    for (;;) {
      p = FindQuoteOrZero(p, end);
      if (p == end || *p == 0) break;
      if (p + 1 == end || p[1] != kQuote) {
        closed = true;
        break;
      }
      if (!collapsed) scratch_.clear();
      collapsed = true;
      scratch_.append(run, p + 1);
      p += 2;
      run = p;
    }
    pos_ = static_cast<std::size_t>(p - data) + (closed ? 1 : 0);
    if (!collapsed) return std::u16string_view(begin, static_cast<std::size_t>(p - begin));
    scratch_.append(run, p);
    return scratch_;
  }

  std::u16string_view text_;
  std::u16string& scratch_;
  std::size_t pos_ = 0;
  bool pending_empty_ = false;
};

// ---------------------------------------------------------------------------------------------
// Converting numeric values

enum class NumberResult { kNoNumber, kNumber, kOverflow };

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The decimal number syntax, independent of any locale: any number of spaces, an optional sign,
// a mantissa (digits, optionally grouped by "," in threes after one to three leading digits,
// then optionally "." and more digits; or "." and at least one digit), an optional exponent
// ("e" or "E", an optional sign, digits), any number of spaces, and nothing else.
NumberResult ParseDecimalNumber(std::u16string_view text, double& value) {
  // Reused across calls: a value may carry any number of digits.
  thread_local std::string digits;
  digits.clear();

  const std::size_t n = text.size();
  auto at = [&](std::size_t i) -> char16_t { return i < n ? text[i] : u'\0'; };

  std::size_t i = 0;
  while (at(i) == u' ') ++i;
  if (at(i) == u'+' || at(i) == u'-') {
    if (at(i) == u'-') digits.push_back('-');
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
  auto take_digit = [&](char16_t c, bool fraction) {
    digits.push_back(static_cast<char>(c));
    const long long index = fraction ? ++fraction_digits : integer_digits++;
    if (!nonzero && c != u'0') {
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
      while (at(i) == u',' && IsDigit(at(i + 1)) && IsDigit(at(i + 2)) && IsDigit(at(i + 3))) {
        for (std::size_t k = 1; k <= 3; ++k) take_digit(at(i + k), false);
        i += 4;
      }
    }
  }
  if (at(i) == u'.') {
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

  if (at(i) == u'e' || at(i) == u'E') {
    ++i;
    bool negative_exponent = false;
    if (at(i) == u'+' || at(i) == u'-') {
      negative_exponent = at(i) == u'-';
      ++i;
    }
    if (!IsDigit(at(i))) return NumberResult::kNoNumber;
    // Far beyond any double's range, yet small enough to add without overflow.
    constexpr long long kExponentCap = 100000000;
    long long exponent = 0;
    while (IsDigit(at(i))) {
      exponent = std::min(kExponentCap, exponent * 10 + (at(i++) - u'0'));
    }
    if (negative_exponent) exponent = -exponent;
    digits.push_back('e');
    digits.append(std::to_string(exponent));
    lead_power += exponent;
  }

  while (at(i) == u' ') ++i;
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
int64_t ConvertInteger(std::u16string_view value, int64_t low, int64_t high) {
  if (const auto number = ParseInt64(value)) {
    if (*number < low || *number > high) throw ERangeError();
    return *number;
  }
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
  if (EqualsAsciiNoCase(value, u"True"sv)) return 1;
  if (EqualsAsciiNoCase(value, u"False"sv)) return 0;
  throw EVariantTypeCastError(kTextType, "Int64");
}

int32_t ConvertInt32(std::u16string_view value) {
  return static_cast<int32_t>(ConvertInteger(value, INT32_MIN, INT32_MAX));
}

// One to nineteen decimal digits and nothing else: a number that both syntaxes read alike, never
// negative and within 64 bits.
bool IsPlainDecimal(std::u16string_view value) {
  if (value.empty() || value.size() > 19) return false;
  for (const char16_t c : value) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

uint32_t ConvertProcessID(std::u16string_view value) {
  if (IsPlainDecimal(value)) return static_cast<uint32_t>(ConvertInteger(value, 0, UINT32_MAX));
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
// Applying items

enum class Property {
  kMsgType,
  kMsgContent,
  kDispatchID,
  kMsgText,
  kDetails,
  kTimeStamp,
  kProcessID,
  kThreadName,
  kAppName,
  kComputerName,
  kTypeName,
  kCategory,
  kCategoryColor,
  kCategoryFontColor,
};

struct PropertyName {
  std::u16string_view Name;
  Property Id;
};

// The published properties, the only names that a packet text can reach.
constexpr PropertyName kProperties[] = {
    {u"MsgType", Property::kMsgType},
    {u"MsgContent", Property::kMsgContent},
    {u"DispatchID", Property::kDispatchID},
    {u"MsgText", Property::kMsgText},
    {u"Details", Property::kDetails},
    {u"TimeStamp", Property::kTimeStamp},
    {u"ProcessID", Property::kProcessID},
    {u"ThreadName", Property::kThreadName},
    {u"AppName", Property::kAppName},
    {u"ComputerName", Property::kComputerName},
    {u"TypeName", Property::kTypeName},
    {u"Category", Property::kCategory},
    {u"CategoryColor", Property::kCategoryColor},
    {u"CategoryFontColor", Property::kCategoryFontColor},
};

bool SameUnits(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

const PropertyName* FindProperty(std::u16string_view name) {
  // Writers spell the names exactly; other spellings are rare.
  for (const PropertyName& property : kProperties) {
    if (SameUnits(name, property.Name)) return &property;
  }
  for (const PropertyName& property : kProperties) {
    if (EqualsAsciiNoCase(name, property.Name)) return &property;
  }
  return nullptr;
}

constexpr std::size_t kMaxTimeDigits = 20;

void ApplyTimeStamp(TVantrelMessage& m, std::u16string_view value) {
  const std::size_t dot = value.find(u'.');
  if (dot == std::u16string_view::npos) return;
  TTimeStamp stamp;
  stamp.Date = ParseInt32(value.substr(0, dot)).value_or(0);
  stamp.Time = ParseInt32(value.substr(dot + 1, kMaxTimeDigits)).value_or(0);
  m.SetTimeStamp(stamp);
}

void ApplyItem(TVantrelMessage& m, std::u16string_view item) {
  const std::size_t equals = item.find(u'=');
  if (equals == std::u16string_view::npos) return;
  const std::u16string_view name = item.substr(0, equals);
  const std::u16string_view value = item.substr(equals + 1);

  if (SameUnits(name, u"TimeStamp"sv)) {
    ApplyTimeStamp(m, value);
    return;
  }
  const PropertyName* property = FindProperty(name);
  if (property == nullptr) return;

  switch (property->Id) {
    case Property::kMsgType:
      m.SetMsgType(ConvertInt32(value));
      break;
    case Property::kMsgContent:
      m.SetMsgContent(ConvertInt32(value));
      break;
    case Property::kDispatchID:
      m.SetDispatchID(value);
      break;
    case Property::kMsgText:
      m.SetMsgText(value);
      break;
    case Property::kDetails:
      m.SetDetails(value);
      break;
    case Property::kTimeStamp:
      // Only the exact spelling reaches the time stamp reader above.
      throw EPropertyConvertError("TTimeStamp");
    case Property::kProcessID:
      m.SetProcessID(ConvertProcessID(value));
      break;
    case Property::kThreadName:
      m.SetThreadName(value);
      break;
    case Property::kAppName:
      m.SetAppName(value);
      break;
    case Property::kComputerName:
      m.SetComputerName(value);
      break;
    case Property::kTypeName:
      m.SetTypeName(value);
      break;
    case Property::kCategory:
      m.SetCategory(value);
      break;
    case Property::kCategoryColor:
      m.SetCategoryColor(ConvertInt32(value));
      break;
    case Property::kCategoryFontColor:
      m.SetCategoryFontColor(ConvertInt32(value));
      break;
  }
}

constexpr std::u16string_view kBeginMarker = u"<BOM>";
constexpr std::u16string_view kEndMarker = u"<EOM>";

std::u16string_view StripMarkers(std::u16string_view text) {
  if (!text.starts_with(kBeginMarker)) return text;
  text.remove_prefix(kBeginMarker.size());
  if (text.size() >= kEndMarker.size() &&
      EqualsAsciiNoCase(text.substr(text.size() - kEndMarker.size()), kEndMarker)) {
    text.remove_suffix(kEndMarker.size());
  }
  return text;
}

bool PointsInto(const char16_t* p, const std::u16string& s) {
  const std::less<const char16_t*> before;
  return !before(p, s.data()) && before(p, s.data() + s.capacity() + 1);
}

TColor AlphaToColor(TAlphaColor color) {
  const uint32_t red = (color >> 16) & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = color & 0xFF;
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

}  // namespace

bool IsMessageType(int32_t value) {
  return value >= 0 && value < kCodeLimit && kMessageTypes[static_cast<std::size_t>(value)];
}

bool IsContentKind(int32_t value) {
  return value >= 0 && value < kCodeLimit && kContentKinds[static_cast<std::size_t>(value)];
}

TVantrelMessage::TVantrelMessage() { Clear(); }

TVantrelMessage::TVantrelMessage(const TVantrelMessage& source) : TVantrelMessage() {
  Assign(source);
}

TVantrelMessage& TVantrelMessage::operator=(const TVantrelMessage& source) {
  Assign(source);
  return *this;
}

void TVantrelMessage::Assign(const TVantrelMessage& source) {
  SetMsgType(source.FMsgType);
  SetMsgContent(source.FMsgContent);
  FDispatchID = source.FDispatchID;
  FMsgText = source.FMsgText;
  FDetails = source.FDetails;
  FTimeStamp = source.FTimeStamp;
  FProcessID = source.FProcessID;
  FThreadName = source.FThreadName;
  FAppName = source.FAppName;
  FComputerName = source.FComputerName;
  FTypeName = source.FTypeName;
  FCategory = source.FCategory;
  FCategoryColor = source.FCategoryColor;
  FCategoryFontColor = source.FCategoryFontColor;
}

void TVantrelMessage::Clear() {
  FMsgType = kClearedMsgType;
  FMsgContent = kClearedMsgContent;
  FDispatchID.clear();
  FMsgText.clear();
  FDetails.clear();
  FTimeStamp = TTimeStamp{};
  FProcessID = 0;
  FThreadName.clear();
  FAppName.clear();
  FComputerName.clear();
  FTypeName.clear();
  FCategory.clear();
  FCategoryColor = kClearedCategoryColor;
  FCategoryFontColor = kClearedCategoryFontColor;
}

void TVantrelMessage::SetCategoryAlphaColors(TAlphaColor color, TAlphaColor fontColor) {
  FCategoryColor = AlphaToColor(color);
  FCategoryFontColor = AlphaToColor(fontColor);
}

void TVantrelMessage::SetMsgType(int32_t value) {
  if (IsMessageType(value)) {
    FMsgType = value;
    return;
  }
  if (IsContentKind(value)) SetMsgContent(value);
  FMsgType = 0;
}

void TVantrelMessage::SetMsgContent(int32_t value) {
  FMsgContent = IsContentKind(value) || value >= kMinOpenContentKind ? value : kClearedMsgContent;
}

std::u16string TVantrelMessage::AsString() const {
  std::u16string text;
  GetAsString(text);
  return text;
}

void TVantrelMessage::GetAsString(std::u16string& out) const {
  out.clear();
  AppendPacketText(*this, out);
}

std::u16string TVantrelMessage::AsTransportPacket() const {
  std::u16string text;
  GetAsTransportPacket(text);
  return text;
}

void TVantrelMessage::GetAsTransportPacket(std::u16string& out) const {
  out.assign(kBeginMarker);
  AppendPacketText(*this, out);
  out.append(kEndMarker);
}

void TVantrelMessage::SetAsString(std::u16string_view text) {
  // Clearing the record would pull the text from under the reader if it is one of the record's
  // own strings; such a text is read from a copy.
  std::u16string own_copy;
  for (const std::u16string* field : {&FDispatchID, &FMsgText, &FDetails, &FThreadName, &FAppName,
                                      &FComputerName, &FTypeName, &FCategory}) {
    if (!text.empty() && PointsInto(text.data(), *field)) {
      own_copy.assign(text);
      text = own_copy;
      break;
    }
  }

  text = StripMarkers(text);
  Clear();
  // Reused across records: collapsing doubled quotation marks needs room of its own.
  thread_local std::u16string scratch;
  ItemSplitter splitter(text, scratch);
  std::u16string_view item;
  while (splitter.Next(item)) ApplyItem(*this, item);
}

void ReadTransportPacketBytes(std::string_view payload, TVantrelMessage& message) {
  message.SetAsTransportPacket(Utf8ToUtf16(payload));
}

std::string TransportPacketBytes(const TVantrelMessage& message) {
  return Utf16ToUtf8(message.AsTransportPacket());
}

vt::TVantrelMessage ToProduct(const TVantrelMessage& m) {
  vt::TVantrelMessage p;
  p.SetMsgType(m.MsgType());
  p.SetMsgContent(m.MsgContent());
  p.SetDispatchID(m.DispatchID());
  p.SetMsgText(m.MsgText());
  p.SetDetails(m.Details());
  p.SetTimeStamp(m.TimeStamp());
  p.SetProcessID(m.ProcessID());
  p.SetThreadName(m.ThreadName());
  p.SetAppName(m.AppName());
  p.SetComputerName(m.ComputerName());
  p.SetTypeName(m.TypeName());
  p.SetCategory(m.Category());
  p.SetCategoryColor(m.CategoryColor());
  p.SetCategoryFontColor(m.CategoryFontColor());
  return p;
}

TVantrelMessage FromProduct(const vt::TVantrelMessage& p) {
  TVantrelMessage m;
  m.SetMsgType(p.MsgType());
  m.SetMsgContent(p.MsgContent());
  m.SetDispatchID(p.DispatchID());
  m.SetMsgText(p.MsgText());
  m.SetDetails(p.Details());
  m.SetTimeStamp(p.TimeStamp());
  m.SetProcessID(p.ProcessID());
  m.SetThreadName(p.ThreadName());
  m.SetAppName(p.AppName());
  m.SetComputerName(p.ComputerName());
  m.SetTypeName(p.TypeName());
  m.SetCategory(p.Category());
  m.SetCategoryColor(p.CategoryColor());
  m.SetCategoryFontColor(p.CategoryFontColor());
  return m;
}

}  // namespace vt::reference
