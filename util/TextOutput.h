// Where the tool's console lines go. The platform's console implements it; tests capture lines.
#pragma once

#include <string_view>

namespace vt {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Writes one line (the line break is added). Throws EInOutError when the write fails.
  virtual void WriteLine(std::u16string_view line) = 0;
};

}  // namespace vt
