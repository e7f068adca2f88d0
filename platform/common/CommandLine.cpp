#include <string>
#include <string_view>
#include <vector>

#include "platform/Process.h"

namespace vt {

namespace {

// Codes 1 to 32 separate arguments; a code 0 ends the command line as the terminator of the
// raw line would.
bool IsBlank(char16_t c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::vector<std::u16string> arguments;
  std::size_t end = commandLine.find(u'\0');
  if (end == std::u16string_view::npos) end = commandLine.size();
  const std::u16string_view line = commandLine.substr(0, end);
  std::size_t i = 0;
  for (;;) {
    // An empty quote pair before an argument is no argument of its own.
    for (;;) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i + 1 < line.size() && line[i] == u'"' && line[i + 1] == u'"') {
        i += 2;
      } else {
        break;
      }
    }
    std::u16string argument;
    while (i < line.size() && line[i] > 32) {
      if (line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"') argument.push_back(line[i++]);
        if (i < line.size()) ++i;
      } else {
        argument.push_back(line[i++]);
      }
    }
    // Only the end of the line (or a lone quote there) gives an empty argument; it ends the
    // count.
    if (argument.empty()) break;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace vt
