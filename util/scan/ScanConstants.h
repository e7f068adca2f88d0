// Constant blocks of the 32-byte width that its steps read from memory.
#pragma once

#include <cstdint>

namespace vt::scan {

struct alignas(32) ConstantBlock {
  int8_t bytes[32];
};

// Every byte one value. Defined in a source file of their own, so that the steps read them where
// they use them: a value the compiler knows is built in a register for every text instead, and
// for want of registers spilled to the stack and reloaded in the loop.
struct UniformBlocks {
  ConstantBlock lowNibble;   // 0x0F
  ConstantBlock thirdByte;   // 0x60: E0 and above, moved to 80 and above
  ConstantBlock fourthByte;  // 0x70: F0 and above, moved to 80 and above
  ConstantBlock anyClass;    // 0x7F: any bit below the top one, carried into it
  ConstantBlock topBit;      // 0x80
};
extern const UniformBlocks kUniformBlocks;

}  // namespace vt::scan
