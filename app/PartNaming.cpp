/*
 * Builds the names of a split's part files and the console lines about them: a base name from the
 * input path, a numbered part file name, and UTF-16 lines for a part or an unsupported format.
 */
#include "app/PartNaming.h"

#include <cstdio>

#include "util/Utf.h"

namespace vt {

std::string PartBaseName(std::string_view fullPath, std::string_view delimiters) {
  const std::size_t folderEnd = fullPath.find_last_of(delimiters);
  const std::size_t nameStart = folderEnd == std::string_view::npos ? 0 : folderEnd + 1;
  const std::size_t dot = fullPath.rfind('.');
  // A last dot inside a folder name is no extension: with "/" as delimiter, "a.b/log" stays whole,
  // while "dir/x.log" gives "dir/x".
  if (dot == std::string_view::npos || dot < nameStart) return std::string(fullPath);
  return std::string(fullPath.substr(0, dot));
}

std::string PartFileName(std::string_view baseName, int64_t partNumber) {
  char digits[32];
  // Part 7 gives "-0007.vtl"; part 12345 keeps all its digits: "-12345.vtl".
  std::snprintf(digits, sizeof digits, "-%04lld.vtl", static_cast<long long>(partNumber));
  return std::string(baseName) + digits;
}

std::u16string PartLine(int64_t partNumber, std::string_view partPath) {
  char label[32];
  // The number and colon are padded to 8 columns, so the paths line up: part 3 gives "Part 3:
  // " before the path.
  std::snprintf(label, sizeof label, "Part %-8s", (std::to_string(partNumber) + ":").c_str());
  return Utf8ToUtf16(std::string(label) + std::string(partPath));
}

std::u16string UnsupportedFormatLine(uint32_t formatId) {
  char line[48];
  std::snprintf(line, sizeof line, "Unsupported Message Format ($%X)", formatId);
  return Utf8ToUtf16(line);
}

}  // namespace vt
