#include "reference/ReferenceNumbers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "reference/ReferenceChoices.h"
#include "reference/ReferenceIntegerSyntax.h"
#include "util/Errors.h"

namespace vt::reference {

namespace {

constexpr std::string_view kTextType = "UnicodeString";

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// An exponent's digits are added up to this and no further: far beyond every double, and small
// enough that no sum with a text's length overflows.
constexpr int64_t kExponentCap = int64_t{1} << 40;

// The conversion of a numeric property's value, whose number must lie in [low, high].
int64_t ConvertInteger(std::u16string_view value, int64_t low, int64_t high) {
  // 1. The integer syntax, 64 bits wide.
  if (const std::optional<int64_t> number = ReadInt64(value)) {
    if (*number < low || *number > high) throw ERangeError();
    return *number;
  }
  // 2. The locale-aware conversion, first to a 32-bit integer, then to a double. Both read the
  // same syntax and round alike, so the number is the same either way; only the property's own
  // range decides.
  double real = 0;
  switch (ReadLocaleNumber(value, real)) {
    case LocaleNumber::kNumber: {
      const double rounded = RoundHalfEven(real);
      if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high)) {
        throw ERangeError();
      }
      return static_cast<int64_t>(rounded);
    }
    case LocaleNumber::kTooLarge:
      throw EVariantOverflowError(kTextType, "Int64");
    case LocaleNumber::kNone:
      break;
  }
  // 3. A truth value: a number of the decimal floating-point syntax (the same syntax as above,
  // so none comes this far), or the words.
  if (ReadLocaleNumber(value, real) == LocaleNumber::kNumber) return real != 0 ? 1 : 0;
  if (choice::SameIgnoringAsciiCase(value, u"True")) return 1;
  if (choice::SameIgnoringAsciiCase(value, u"False")) return 0;
  // 4. No number at all.
  throw EVariantTypeCastError(kTextType, "Int64");
}

}  // namespace

LocaleNumber ReadLocaleNumber(std::u16string_view text, double& value) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == u' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  // The mantissa's digits, those before the point first, without separators.
  std::string digits;
  std::size_t integerDigits = 0;
  while (i < n && IsDigit(text[i])) digits.push_back(static_cast<char>(text[i++]));
  integerDigits = digits.size();
  if (integerDigits >= 1 && integerDigits <= 3) {
    while (i + 3 < n && text[i] == u',' && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) &&
           IsDigit(text[i + 3])) {
      for (std::size_t k = 1; k <= 3; ++k) digits.push_back(static_cast<char>(text[i + k]));
      i += 4;
    }
    integerDigits = digits.size();
  }
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && IsDigit(text[i])) digits.push_back(static_cast<char>(text[i++]));
  }
  if (digits.empty()) return LocaleNumber::kNone;

  int64_t exponent = 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
      negativeExponent = text[i] == u'-';
      ++i;
    }
    if (i == n || !IsDigit(text[i])) return LocaleNumber::kNone;
    while (i < n && IsDigit(text[i])) {
      exponent = exponent * 10 + (text[i++] - u'0');
      if (exponent > kExponentCap) exponent = kExponentCap;
    }
    if (negativeExponent) exponent = -exponent;
  }

  while (i < n && text[i] == u' ') ++i;
  if (i != n) return LocaleNumber::kNone;

  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = negative ? -0.0 : 0.0;
    return LocaleNumber::kNumber;
  }
  // The number is 0.DDD... times ten to the power `scale`, DDD its digits from the first that is
  // not zero.
  const int64_t scale =
      static_cast<int64_t>(integerDigits) - static_cast<int64_t>(first) + exponent;
  // Far outside a double's range either way (its largest is below 1e309, its smallest above
  // 1e-325).
  if (scale > 400) return LocaleNumber::kTooLarge;
  if (scale < -400) {
    value = negative ? -0.0 : 0.0;
    return LocaleNumber::kNumber;
  }
  const std::string plain =
      (negative ? "-0." : "0.") + digits.substr(first) + "e" + std::to_string(scale);
  double parsed = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
  if (error == std::errc::result_out_of_range) {
    // Beyond the largest double, or nearer zero than the smallest.
    if (scale > 0) return LocaleNumber::kTooLarge;
    parsed = negative ? -0.0 : 0.0;
  } else if (error != std::errc() || end != plain.data() + plain.size()) {
    return LocaleNumber::kNone;
  }
  value = parsed;
  return LocaleNumber::kNumber;
}

double RoundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

int32_t ConvertSigned32(std::u16string_view value) {
  return static_cast<int32_t>(ConvertInteger(value, INT32_MIN, INT32_MAX));
}

uint32_t ConvertProcessId(std::u16string_view value) {
  // First the sign, on the value as a double: the locale-aware conversion's, or, where that finds
  // no number, the decimal floating-point syntax's (the same syntax).
  double real = 0;
  switch (ReadLocaleNumber(value, real)) {
    case LocaleNumber::kNone:
      throw EVariantTypeCastError(kTextType, "Double");
    case LocaleNumber::kTooLarge:
      throw EVariantOverflowError(kTextType, "Double");
    case LocaleNumber::kNumber:
      break;
  }
  if (real < 0) throw ERangeError();
  return static_cast<uint32_t>(ConvertInteger(value, 0, UINT32_MAX));
}

int32_t ReadTimeStampPart(std::u16string_view text) { return ReadInt32(text).value_or(0); }

}  // namespace vt::reference
