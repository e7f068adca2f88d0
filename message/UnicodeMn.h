// Unicode general category Mn (non-spacing marks) over UTF-16 code units. Only code points of the
// Basic Multilingual Plane are covered: a surrogate code unit is never reported as a mark, so a
// supplementary mark is seen as its high surrogate (no mark) and then its low surrogate.
#pragma once

namespace vt {

// Whether `unit`, read as a BMP code point, has general category Mn.
bool IsNonSpacingMark(char16_t unit);

}  // namespace vt
