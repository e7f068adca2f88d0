// The names the splitter gives its parts and the line it prints for each, as the tests expect
// them: "Sample-0001.vtl" for the first part of Sample.vtl, announced as "Part 1:      <path>".
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace vt::test {

// The name of part `n` of an input whose name, without its extension, is `base`.
inline std::string PartName(int n, const std::string& base = "Sample") {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", n);
  return base + "-" + number + ".vtl";
}

// The line that announces part `n`, written at `shownPath`: its number and a colon, padded to
// eight characters.
inline std::string PartLine(int n, const std::string& shownPath) {
  std::string label = std::to_string(n) + ":";
  label.resize(std::max<std::size_t>(8, label.size()), ' ');
  return "Part " + label + shownPath;
}

}  // namespace vt::test
