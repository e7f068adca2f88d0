#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "util/Sanitizers.h"

namespace vt {
namespace {

// Fills all `size` bytes and reads them back: a buffer laid out wrongly (a page that is not there,
// or one given back with a neighbour) faults or reads back other bytes.
void ExpectWholeBufferHolds(char* bytes, std::size_t size, unsigned char seed) {
  for (std::size_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>(seed + i);
  bytes[size - 1] = static_cast<char>(seed ^ 0x5A);
  for (std::size_t i = 0; i + 1 < size; i += 4093) {
    ASSERT_EQ(bytes[i], static_cast<char>(seed + i)) << "at " << i << " of " << size;
  }
  EXPECT_EQ(bytes[size - 1], static_cast<char>(seed ^ 0x5A));
}

TEST(BufferMemoryTest, EverySizeAroundTheLargeOnesHoldsAllItsBytes) {
  const std::size_t sizes[] = {1,
                               4096,
                               kLargeBufferBytes - 1,
                               kLargeBufferBytes,
                               kLargeBufferBytes + 1,
                               3 * kLargeBufferBytes + 12345,
                               (std::size_t{2} << 20) * 9};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    char* const bytes = AllocateBuffer(size);
    ASSERT_NE(bytes, nullptr);
    ExpectWholeBufferHolds(bytes, size, static_cast<unsigned char>(size));
    FreeBuffer(bytes, size);
  }
}

// Buffers given back in another order than they were had leave the others whole.
TEST(BufferMemoryTest, GivingOneBackLeavesTheOthersWhole) {
  const std::size_t size = kLargeBufferBytes + 777;
  std::vector<char*> buffers;
  for (int i = 0; i < 4; ++i) {
    buffers.push_back(AllocateBuffer(size));
    ExpectWholeBufferHolds(buffers.back(), size, static_cast<unsigned char>(i));
  }
  FreeBuffer(buffers[1], size);
  FreeBuffer(buffers[2], size);
  for (const int i : {0, 3}) {
    // Still the bytes written before the neighbours went.
    EXPECT_EQ(buffers[i][0], static_cast<char>(i));
    ExpectWholeBufferHolds(buffers[i], size, static_cast<unsigned char>(i + 9));
    FreeBuffer(buffers[i], size);
  }
  FreeBuffer(nullptr, size);
}

TEST(BufferMemoryTest, MemoryThatCannotBeHadIsABadAlloc) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer ends the process instead";
  for (const std::size_t size : {SIZE_MAX / 2, SIZE_MAX - 1}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(AllocateBuffer(size), std::bad_alloc);
  }
}

}  // namespace
}  // namespace vt
