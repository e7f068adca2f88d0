// The numbers of a packet text: what a numeric property and a time stamp part make of their
// value's text, and the failures they raise.
#pragma once

#include <cstdint>
#include <string_view>

namespace vt::reference {

enum class LocaleNumber { kNone, kNumber, kTooLarge };

// The locale-aware number conversion to a double (its syntax: ReferenceChoices.h). kNone when
// `text` is no number of its syntax, kTooLarge when a double cannot hold it; else `value` holds
// it.
LocaleNumber ReadLocaleNumber(std::u16string_view text, double& value);

// To the nearest integer, halves to the even one.
double RoundHalfEven(double value);

// MsgType, MsgContent, CategoryColor and CategoryFontColor: the number a value gives. Throws
// EVariantTypeCastError or EVariantOverflowError ("UnicodeString" into "Int64") or ERangeError.
int32_t ConvertSigned32(std::u16string_view value);

// ProcessID: the number a value gives, after its sign was tested as a double's. Throws
// EVariantTypeCastError or EVariantOverflowError ("UnicodeString" into "Double", then into
// "Int64") or ERangeError.
uint32_t ConvertProcessId(std::u16string_view value);

// A time stamp's Date or Time text: its 32-bit integer, or 0 when it is none.
int32_t ReadTimeStampPart(std::u16string_view text);

}  // namespace vt::reference
