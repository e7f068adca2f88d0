/*
 * Cuts trailing blanks, control characters and full stops from system message text.
 */
#include "platform/common/OsText.h"

namespace vt {

std::string TrimOsErrorText(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0) {
    // Read as unsigned, bytes above 127 count as text and stop the trim.
    const auto c = static_cast<unsigned char>(text[length - 1]);
    if (c > 32 && c != '.') break;
    --length;
  }
  return std::string(text.substr(0, length));
}

}  // namespace vt
