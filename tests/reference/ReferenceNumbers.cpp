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
  const LocaleNumber found = ReadLocaleNumber(value, real);
  if (found == LocaleNumber::kTooLarge) throw EVariantOverflowError(kTextType, "Int64");
  if (found == LocaleNumber::kNumber) {
    const double number = RoundHalfEven(real);
    if (number < static_cast<double>(low) || number > static_cast<double>(high)) {
      throw ERangeError();
    }
    return static_cast<int64_t>(number);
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
  const char* const last = plain.data() + plain.size();
  const std::from_chars_result read = std::from_chars(plain.data(), last, value);
  if (read.ec == std::errc() && read.ptr == last) return LocaleNumber::kNumber;
  // `plain` is well-formed, so only a number out of a double's range comes here: beyond its
  // largest, or nearer zero than its smallest.
  if (scale > 0) return LocaleNumber::kTooLarge;
  value = negative ? -0.0 : 0.0;
  return LocaleNumber::kNumber;
}

double RoundHalfEven(double value) {
  // std::round takes halves away from zero, whatever the rounding mode; a half goes to the even
  // neighbour instead, which is twice the nearest integer to its half.
  if (std::fabs(value - std::trunc(value)) == 0.5) return 2 * std::round(value / 2);
  return std::round(value);
}

int32_t ConvertSigned32(std::u16string_view value) {
  return static_cast<int32_t>(ConvertInteger(value, INT32_MIN, INT32_MAX));
}

uint32_t ConvertProcessId(std::u16string_view value) {
  // First the sign, on the value as a double: the locale-aware conversion's, or, where that finds
  // no number, the decimal floating-point syntax's (the same syntax).
  double real = 0;
  const LocaleNumber found = ReadLocaleNumber(value, real);
  if (found == LocaleNumber::kNone) throw EVariantTypeCastError(kTextType, "Double");
  if (found == LocaleNumber::kTooLarge) throw EVariantOverflowError(kTextType, "Double");
  if (real < 0) throw ERangeError();
  return static_cast<uint32_t>(ConvertInteger(value, 0, UINT32_MAX));
}

int32_t ReadTimeStampPart(std::u16string_view text) { return ReadInt32(text).value_or(0); }

}  // namespace vt::reference
