// Memory for the byte buffers that hold a record: asked of the system in its largest pages when a
// buffer is large. No operating-system type appears here.
#pragma once

#include <cstddef>

namespace vt {

// From this size on a buffer is asked of the system directly, in the largest pages that it gives
// without special rights (on Linux: transparent huge pages, where they are enabled). A record of
// tens of megabytes otherwise costs one page fault per 4 KiB twice over, for its payload and for
// its packet, and those faults take longer than copying its bytes.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// `size` bytes (at least 1) that are written before they are read. Throws std::bad_alloc when
// the memory cannot be had.
char* AllocateBuffer(std::size_t size);

// Gives back what AllocateBuffer(size) returned.
void FreeBuffer(char* bytes, std::size_t size) noexcept;

}  // namespace vt
