// Looking at the input's next bytes in place, before reading them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/BufferedStream.h"

namespace vt {
namespace {

std::string Counting(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

std::string Peeked(BufferedReader& reader, int64_t count) {
  const unsigned char* bytes = reader.Peek(count);
  if (bytes == nullptr) return "(none)";
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

// Peeks, skips and reads interleaved give the bytes in order, whether a peek fits what the block
// holds, needs the rest moved to the front, or needs a larger block.
TEST(BufferedReaderPeek, PeeksSkipsAndReadsGiveTheBytesInOrder) {
  const std::string bytes = Counting(5000);
  for (const int64_t block : {1, 7, 64, 1000}) {
    MemoryStream source(bytes);
    BufferedReader reader(source, block);
    std::size_t at = 0;
    for (const int64_t count : {4, 4, 60, 1, 130, 999, 1500, 3, 8}) {
      ASSERT_EQ(Peeked(reader, count), bytes.substr(at, static_cast<std::size_t>(count)))
          << "block " << block << ", count " << count;
      EXPECT_EQ(reader.Position(), static_cast<int64_t>(at)) << "a peek reads nothing";
      if (count % 2 == 0) {
        reader.Skip(count);
      } else {
        std::string read(static_cast<std::size_t>(count), '\0');
        ASSERT_EQ(reader.Read(read.data(), count), count);
      }
      at += static_cast<std::size_t>(count);
      EXPECT_EQ(reader.Position(), static_cast<int64_t>(at));
    }
    std::string rest(bytes.size() - at, '\0');
    EXPECT_EQ(reader.Read(rest.data(), static_cast<int64_t>(rest.size())),
              static_cast<int64_t>(rest.size()));
    EXPECT_EQ(rest, bytes.substr(at));
  }
}

TEST(BufferedReaderPeek, APeekPastTheEndGivesNothingAndLeavesTheBytesToRead) {
  MemoryStream source(Counting(100));
  BufferedReader reader(source, 16);
  reader.Skip(0);
  ASSERT_EQ(Peeked(reader, 90), Counting(90));
  reader.Skip(90);
  EXPECT_EQ(Peeked(reader, 11), "(none)");
  EXPECT_EQ(Peeked(reader, 10), Counting(100).substr(90));
  char rest[16];
  EXPECT_EQ(reader.Read(rest, 16), 10);
  EXPECT_EQ(reader.Peek(1), nullptr);
}

TEST(BufferedReaderPeek, APeekBeyondTheLargestHeldSizeGivesNothing) {
  const int64_t most = BufferedReader::kMaxPeekSize;
  MemoryStream source(std::string(static_cast<std::size_t>(most + 10), 'x'));
  BufferedReader reader(source, 4096);
  EXPECT_EQ(reader.Peek(most + 1), nullptr);
  EXPECT_NE(reader.Peek(most), nullptr);
  EXPECT_EQ(reader.Position(), 0);
}

// Records handed on from a shared block stay as they were while the reader goes on past them,
// whether it moves the rest of the block to the front, grows it, or refills it for a read.
TEST(BufferedReaderPeek, BytesOfASharedBlockStayWhileTheReaderGoesOn) {
  const std::string bytes = Counting(6000);
  struct Handed {
    std::shared_ptr<const char> block;
    const char* at;
    std::string expected;
  };
  for (const int64_t block : {7, 64, 1000}) {
    MemoryStream source(bytes);
    BufferedReader reader(source, block);
    std::vector<Handed> handed;
    std::size_t at = 0;
    for (const int64_t count : {4, 60, 1, 130, 999, 1500, 3, 8, 40, 40, 2000}) {
      const auto* peeked = reinterpret_cast<const char*>(reader.Peek(count));
      ASSERT_NE(peeked, nullptr);
      const std::string expected = bytes.substr(at, static_cast<std::size_t>(count));
      if (count % 2 == 0) {
        handed.push_back({reader.ShareBlock(), peeked, expected});
        EXPECT_EQ(handed.back().block.get(), reader.BlockData());
        reader.Skip(count);
      } else {
        std::string read(static_cast<std::size_t>(count), '\0');
        ASSERT_EQ(reader.Read(read.data(), count), count);
        EXPECT_EQ(read, expected);
      }
      at += static_cast<std::size_t>(count);
    }
    for (const Handed& h : handed) {
      EXPECT_EQ(std::string(h.at, h.expected.size()), h.expected) << "block " << block;
    }
  }
}

}  // namespace
}  // namespace vt
