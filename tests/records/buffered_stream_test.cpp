// The block buffers between record code and files: the reader, which also lets the next bytes
// be looked at in place before they are read, and the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/BufferedStream.h"

namespace vt {
namespace {

std::string Digits(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>('0' + i % 10);
  return bytes;
}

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

// A pipe: no size, and each read gives what has come, at most `piece` bytes.
class PipeStream : public LogStream {
 public:
  PipeStream(std::string bytes, int64_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  int64_t Read(void* buffer, int64_t count) override {
    const auto n = static_cast<std::size_t>(std::min(count, piece_));
    const std::size_t got = bytes_.copy(static_cast<char*>(buffer), n, position_);
    position_ += got;
    return static_cast<int64_t>(got);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() override { return -1; }
  int64_t Position() override { return static_cast<int64_t>(position_); }
  bool Truncate(int64_t) override { return false; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  int64_t piece_;
};

TEST(BufferedReader, ReadsOfEverySizeGiveTheBytesInOrder) {
  const std::string bytes = Digits(1000);
  for (int64_t piece : {int64_t{1} << 20, int64_t{1}, int64_t{13}}) {
    for (int64_t block : {1, 7, 64, 4096}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", source reads " + std::to_string(piece));
      PipeStream pipe(bytes, piece);
      MemoryStream file(bytes);
      const bool isPipe = piece < static_cast<int64_t>(bytes.size());
      BufferedReader reader(isPipe ? static_cast<LogStream&>(pipe) : file, block);
      std::string got;
      for (int64_t want : {3, 0, 100, 1, 64, 500, 1000}) {
        std::string chunk(static_cast<std::size_t>(want), '\0');
        const int64_t n = reader.Read(chunk.data(), want);
        EXPECT_EQ(n, std::min<int64_t>(want, static_cast<int64_t>(bytes.size() - got.size())));
        got += chunk.substr(0, static_cast<std::size_t>(n));
        EXPECT_EQ(reader.Position(), static_cast<int64_t>(got.size()));
      }
      EXPECT_EQ(got, bytes);
      EXPECT_FALSE(reader.CanRead(1));
    }
  }
}

TEST(BufferedReader, OverBytesInMemoryPeeksWhereTheyStandAndEndsWithThem) {
  const std::string bytes = Digits(100);
  BufferedReader reader(bytes);
  EXPECT_EQ(reader.Size(), 100);
  EXPECT_EQ(reader.Peek(100), reinterpret_cast<const unsigned char*>(bytes.data()));
  reader.Skip(30);
  EXPECT_EQ(reader.Peek(70), reinterpret_cast<const unsigned char*>(bytes.data() + 30));
  EXPECT_EQ(reader.Peek(71), nullptr);
  EXPECT_TRUE(reader.CanRead(70));
  EXPECT_FALSE(reader.CanRead(71));
  std::string rest(80, '\0');
  EXPECT_EQ(reader.Read(rest.data(), 80), 70);
  EXPECT_EQ(rest.substr(0, 70), bytes.substr(30));
  EXPECT_EQ(reader.Position(), 100);
  EXPECT_EQ(reader.Peek(1), nullptr);
}

// A file that another process appends to while it is read.
class GrowingFile : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  int64_t Size() override {
    ++size_calls;
    return MemoryStream::Size();
  }
  void Append(const std::string& bytes) {
    const int64_t at = Position();
    Truncate(MemoryStream::Size());
    MemoryStream::Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    Rewind(at);
  }
  void Rewind(int64_t position) {
    const std::string all = Bytes();
    *static_cast<MemoryStream*>(this) = MemoryStream(all);
    std::string skip(static_cast<std::size_t>(position), '\0');
    Read(skip.data(), position);
  }
  int size_calls = 0;
};

TEST(BufferedReader, AsksForTheSizeOnlyWhenItsKnownBytesRunOutAndSeesGrowth) {
  GrowingFile source(std::string("abcdefgh"));
  BufferedReader reader(source, 16);
  char got[4];
  EXPECT_TRUE(reader.CanRead(1));
  ASSERT_EQ(reader.Read(got, 4), 4);
  const int calls = source.size_calls;
  EXPECT_TRUE(reader.CanRead(4));
  EXPECT_EQ(source.size_calls, calls);
  ASSERT_EQ(reader.Read(got, 4), 4);
  EXPECT_FALSE(reader.CanRead(1));
  source.Append("ijkl");
  EXPECT_TRUE(reader.CanRead(4));
  ASSERT_EQ(reader.Read(got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "ijkl");
}

// Peeks, skips and reads interleaved give the bytes in order, whether a peek fits what the block
// holds, needs the rest moved to the front, or needs a larger block.
TEST(BufferedReader, PeeksSkipsAndReadsGiveTheBytesInOrder) {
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

TEST(BufferedReader, APeekPastTheEndGivesNothingAndLeavesTheBytesToRead) {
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

TEST(BufferedReader, APeekBeyondTheLargestHeldSizeGivesNothing) {
  const int64_t most = BufferedReader::kMaxPeekSize;
  MemoryStream source(std::string(static_cast<std::size_t>(most + 10), 'x'));
  BufferedReader reader(source, 4096);
  EXPECT_EQ(reader.Peek(most + 1), nullptr);
  EXPECT_NE(reader.Peek(most), nullptr);
  EXPECT_EQ(reader.Position(), 0);
}

// Records handed on from a shared block stay as they were while the reader goes on past them,
// whether it moves the rest of the block to the front, grows it, or refills it for a read.
TEST(BufferedReader, BytesOfASharedBlockStayWhileTheReaderGoesOn) {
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

// How far peeked bytes may be read: at least to their end, and what lies up to there, the zero
// bytes behind a full block included, stays as it was while the block is shared, whether the
// source fills the block (a file) or gives a few bytes at a time (a pipe).
TEST(BufferedReader, BytesUpToTheReadableEndStayWhileTheBlockIsShared) {
  const std::string bytes = Counting(6000);
  struct Handed {
    std::shared_ptr<const char> block;
    const char* at;
    std::string readable;  // from `at` to the readable end, as it was when handed on
  };
  for (const int64_t piece : {int64_t{1} << 20, int64_t{5}, int64_t{64}}) {
    for (const int64_t block : {7, 64, 1000}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", source reads " + std::to_string(piece));
      MemoryStream file(bytes);
      PipeStream pipe(bytes, piece);
      BufferedReader reader(piece < 1000 ? static_cast<LogStream&>(pipe) : file, block);
      std::vector<Handed> handed;
      std::size_t at = 0;
      for (const int64_t count : {4, 60, 1, 130, 999, 1500, 3, 7, 40, 40, 2000}) {
        const auto* peeked = reinterpret_cast<const char*>(reader.Peek(count));
        ASSERT_NE(peeked, nullptr);
        const char* const end = reader.ReadableEnd();
        ASSERT_GE(end - peeked, count);
        const std::string readable(peeked, static_cast<std::size_t>(end - peeked));
        // The source's bytes (never zero here), then the zero bytes behind a full block or none.
        const std::size_t held = std::min(readable.find('\0'), readable.size());
        ASSERT_GE(held, static_cast<std::size_t>(count));
        EXPECT_EQ(readable.substr(0, held), bytes.substr(at, held));
        const std::size_t behind = readable.size() - held;
        EXPECT_TRUE(behind == 0 || behind == BufferedReader::kBlockSlack) << behind;
        EXPECT_EQ(readable.substr(held), std::string(behind, '\0'));
        handed.push_back({reader.ShareBlock(), peeked, readable});
        reader.Skip(count);
        at += static_cast<std::size_t>(count);
      }
      for (const Handed& h : handed) {
        EXPECT_EQ(std::string(h.at, h.readable.size()), h.readable);
      }
    }
  }
}

TEST(BufferedWriter, HoldsBytesBackUntilFlushedAndCountsThemInItsSize) {
  MemoryStream target;
  BufferedWriter writer(target, 100);
  EXPECT_EQ(writer.Write("0123456789", 10), 10);
  EXPECT_EQ(writer.Size(), 10);
  EXPECT_EQ(target.Size(), 0);
  EXPECT_EQ(writer.Write(std::string(95, 'x').data(), 95), 95);  // overflows: the first goes out
  EXPECT_EQ(target.Bytes(), "0123456789");
  EXPECT_EQ(writer.Write(std::string(300, 'y').data(), 300), 300);  // large: straight through
  EXPECT_EQ(target.Size(), 405);
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(writer.Size(), 405);
}

TEST(BufferedWriter, AFailedWriteOutKeepsOnlyWholeRecords) {
  struct Case {
    int64_t room;
    std::size_t kept;
  } cases[] = {{0, 0}, {9, 0}, {10, 10}, {29, 10}, {30, 30}, {59, 30}};
  for (const Case& c : cases) {
    MemoryStream target;
    target.SetWriteLimit(c.room);
    BufferedWriter writer(target, 1000);
    writer.Write(Digits(10).data(), 10);
    writer.Write(Digits(20).data(), 20);
    writer.Write(Digits(30).data(), 30);
    EXPECT_FALSE(writer.Flush()) << c.room;
    EXPECT_EQ(target.Size(), static_cast<int64_t>(c.kept)) << c.room;
    EXPECT_EQ(writer.Size(), static_cast<int64_t>(c.kept)) << c.room;
  }
}

// Records written in place are records like any other: held back, counted, and kept or dropped
// whole when a write-out fails. Room is offered only where a Write would not write out first.
TEST(BufferedWriter, RecordsWrittenInPlaceAreHeldAndCutBackLikeWrittenOnes) {
  for (const int64_t room : {9, 10, 29, 30, 1000}) {
    MemoryStream target;
    target.SetWriteLimit(room);
    BufferedWriter writer(target, 40);
    writer.Write(Digits(10).data(), 10);
    char* const place = writer.RecordRoom(25);
    ASSERT_NE(place, nullptr);
    std::memcpy(place, Digits(20).data(), 20);
    writer.CommitRecord(20);
    EXPECT_EQ(writer.Size(), 30);
    EXPECT_EQ(writer.RecordRoom(11), nullptr);  // a Write would write out first
    EXPECT_EQ(writer.RecordRoom(40), nullptr);  // a Write would go straight through
    EXPECT_NE(writer.RecordRoom(10), nullptr);
    const bool whole = writer.Flush();
    EXPECT_EQ(whole, room >= 30) << room;
    const std::string all = Digits(10) + Digits(20);
    const std::size_t kept = room >= 30 ? 30 : room >= 10 ? 10 : 0;
    EXPECT_EQ(target.Bytes(), all.substr(0, kept)) << room;
    EXPECT_EQ(writer.Size(), static_cast<int64_t>(kept)) << room;
  }
}

// Records handed over together, whether they go through the block or straight to the target,
// leave the target as writing them one by one does, a disk that fills at any byte included.
TEST(BufferedWriter, RecordsWrittenTogetherLeaveWhatOneByOneLeaves) {
  constexpr int64_t kBlock = 4 * BufferedWriter::kDirectWriteBytes;
  const int64_t k = BufferedWriter::kDirectWriteBytes;
  // Record sizes: a dropped message's 0 among them, runs below, at and above the size that goes
  // straight to the target, and one larger than the block.
  const std::vector<std::vector<int64_t>> runs = {
      {100, 0, 250}, {k / 2, k / 2}, {k - 1, 0, 1, 300}, {7, kBlock + 5, 9}, {k / 3, k / 3}};
  const std::string held = Digits(1000);
  for (const std::vector<int64_t>& sizes : runs) {
    std::string bytes = "head";
    std::vector<int64_t> ends;
    for (const int64_t size : sizes) {
      bytes += Digits(static_cast<std::size_t>(size));
      ends.push_back(static_cast<int64_t>(bytes.size()));
    }
    const int64_t total = static_cast<int64_t>(held.size()) + ends.back() - 4;
    std::vector<int64_t> limits = {-1, 0, 500, 999, 1000, 1001, total - 1, total};
    for (const int64_t end : ends) {
      for (const int64_t near : {end - 1, end, end + 1}) limits.push_back(998 + near - 4);
    }
    for (const int64_t limit : limits) {
      SCOPED_TRACE("run of " + std::to_string(sizes.size()) + " ending at " +
                   std::to_string(ends.back()) + ", write limit " + std::to_string(limit));
      MemoryStream oneByOne;
      MemoryStream together;
      oneByOne.SetWriteLimit(limit);
      together.SetWriteLimit(limit);
      BufferedWriter a(oneByOne, kBlock);
      BufferedWriter b(together, kBlock);
      a.Write(held.data(), 1000);
      b.Write(held.data(), 1000);
      bool wholeA = true;
      int64_t at = 4;
      for (const int64_t end : ends) {
        if (end > at && wholeA) wholeA = a.Write(bytes.data() + at, end - at) == end - at;
        at = end;
      }
      wholeA = a.Flush() && wholeA;
      const bool wholeB = b.WriteRecords(bytes.data(), 4, ends) && b.Flush();
      EXPECT_EQ(wholeB, wholeA);
      EXPECT_EQ(together.Bytes(), oneByOne.Bytes());
      EXPECT_EQ(b.Size(), a.Size());
    }
  }
}

TEST(BufferedWriter, AWriteWhoseWriteOutFailsReportsNothingWritten) {
  MemoryStream target;
  target.SetWriteLimit(15);
  BufferedWriter writer(target, 20);
  EXPECT_EQ(writer.Write(Digits(10).data(), 10), 10);
  EXPECT_EQ(writer.Write(Digits(8).data(), 8), 8);
  EXPECT_EQ(writer.Write(Digits(5).data(), 5), 0);  // needs room: the first record goes out
  EXPECT_EQ(target.Bytes(), Digits(10));
  EXPECT_FALSE(writer.Truncate(23));  // what the writer held back is gone already
  EXPECT_EQ(writer.Size(), 10);
}

TEST(BufferedWriter, TruncateCutsHeldBackAndWrittenBytes) {
  MemoryStream target;
  BufferedWriter writer(target, 100);
  writer.Write("abcdef", 6);
  EXPECT_TRUE(writer.Truncate(3));
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(target.Bytes(), "abc");
  writer.Write("xyz", 3);
  EXPECT_TRUE(writer.Truncate(1));
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(target.Bytes(), "a");
}

}  // namespace
}  // namespace vt
