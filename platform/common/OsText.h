// Text helpers shared by the platform implementations.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// `text` without its trailing blanks and control characters (codes 0 to 32: line breaks among
// them) and full stops, so that it can stand inside a sentence of the tool's own.
std::string TrimOsErrorText(std::string_view text);

}  // namespace vt
