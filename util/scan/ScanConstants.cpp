// The one-value blocks of the 32-byte width, kept out of the file that reads them so that the
// compiler reads them from memory rather than building them from their values.
#include "util/scan/ScanConstants.h"

namespace vt::scan {

namespace {

constexpr ConstantBlock Every(int value) {
  ConstantBlock block{};
  for (int8_t& byte : block.bytes) byte = static_cast<int8_t>(value);
  return block;
}

}  // namespace

const UniformBlocks kUniformBlocks = {Every(0x0F), Every(0x60), Every(0x70), Every(0x7F),
                                      Every(0x80)};

}  // namespace vt::scan
