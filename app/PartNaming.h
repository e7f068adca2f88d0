// The names a split gives its parts and the lines it writes about them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

// The input's folder (up to and including its last delimiter) and its file name without the last
// extension.
std::string PartBaseName(std::string_view fullPath, std::string_view delimiters);
// `baseName` + "-" + the part number with at least four digits + ".vtl".
std::string PartFileName(std::string_view baseName, int64_t partNumber);
// "Part " + the label "<number>:" left in 8 columns + the part's path.
std::u16string PartLine(int64_t partNumber, std::string_view partPath);
// "Unsupported Message Format ($<hex>)".
std::u16string UnsupportedFormatLine(uint32_t formatId);

}  // namespace vt
