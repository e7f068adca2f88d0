// Buffers of our own between the record code and the operating system, so that a record costs no
// system call of its own: the input is read and the part written a large block at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "records/LogStream.h"

namespace vt {

// Reads `source` through a block buffer. Size() asks `source` afresh; Remaining() and CanRead()
// ask it only when the bytes known to be there fall short, so that a file that grows while it is
// read is read to its new end. From a source that cannot tell its size (-1), CanRead reads ahead
// into the block to see whether the bytes come.
class BufferedReader final : public LogStream {
 public:
  explicit BufferedReader(ByteStream& source, int64_t blockSize = kDefaultBlockSize);
  // Reads `bytes`, which stay valid and unchanged while it is used, where they stand: Peek
  // returns pointers into them and nothing is copied.
  explicit BufferedReader(std::string_view bytes);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() override;
  int64_t Position() override { return position_; }
  bool Truncate(int64_t) override { return false; }
  bool CanRead(int64_t count) override {
    return end_ - begin_ >= count || known_size_ - position_ >= count || CanReadFurther(count);
  }

  // The next `count` bytes in one piece, without reading them: what is left in the block moves
  // to its front and the rest is read behind it, the block growing when it is too small. Null
  // when the source ends first, or when `count` is above kMaxPeekSize and the block. The bytes
  // stay valid until the next Read or Peek.
  const unsigned char* Peek(int64_t count) {
    if (end_ - begin_ >= count) return reinterpret_cast<const unsigned char*>(bytes_ + begin_);
    return PeekFurther(count);
  }
  // Reads `count` bytes that a Peek has made available, without copying them anywhere.
  void Skip(int64_t count) {
    begin_ += count;
    position_ += count;
  }
  // Keeps the block's bytes, those read so far included, valid and unchanged for as long as the
  // result lives: the reader moves on to a block of its own rather than write over them. What
  // lets records be handed on from the block without being copied.
  std::shared_ptr<const char> ShareBlock() const;
  // The block's first byte: whether bytes that a Peek returned are in the block that was shared.
  const char* BlockData() const { return block_.get(); }
  // How far the bytes that a Peek returned may be read: those the block holds, and behind a full
  // block its kBlockSlack bytes. None of them changes while the block is shared (what is read
  // into a shared block goes behind them, and only into a block that is not full), so that
  // copies of a fixed size may run past a record's end there, from any thread.
  const char* ReadableEnd() const { return readable_end_; }

  static constexpr int64_t kDefaultBlockSize = 1 << 20;
  // A record up to this size is handed on from the block; the block grows to hold it.
  static constexpr int64_t kMaxPeekSize = 4 << 20;
  // Zero bytes behind every block's end, never read into.
  static constexpr int64_t kBlockSlack = 64;

 private:
  // The source of a reader over bytes in memory: they are all in the block from the start.
  class NoMoreBytes : public ByteStream {
   public:
    explicit NoMoreBytes(int64_t size) : size_(size) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Size() override { return size_; }
    int64_t Position() override { return 0; }
    bool Truncate(int64_t) override { return false; }

   private:
    int64_t size_;
  };

  // Peek and CanRead for bytes beyond those the block holds.
  const unsigned char* PeekFurther(int64_t count);
  bool CanReadFurther(int64_t count);
  // Sets readable_end_ after the block or its end changed.
  void NoteEnd() {
    readable_end_ =
        in_place_ || end_ < block_size_ ? bytes_ + end_ : bytes_ + block_size_ + kBlockSlack;
  }

  static std::shared_ptr<char[]> NewBlock(int64_t size);
  // Moves the `held` unread bytes to a new block of `size` bytes when the block is shared; false
  // when it is the reader's alone.
  bool ReplaceSharedBlock(int64_t size, int64_t held);

  std::unique_ptr<NoMoreBytes> no_more_bytes_;  // before source_, which may refer to it
  ByteStream& source_;
  std::shared_ptr<char[]> block_;
  int64_t block_size_ = 0;
  // Blocks left while they were shared, to be used again once they are not.
  struct SpareBlock {
    std::shared_ptr<char[]> bytes;
    int64_t size;
  };
  std::vector<SpareBlock> spare_blocks_;
  const char* bytes_;  // block_'s bytes, or the bytes in memory that are read in place
  bool in_place_ = false;
  int64_t base_block_size_;  // what the block holds unless a Peek grew it
  int64_t begin_ = 0;        // unread bytes are block_[begin_, end_)
  int64_t end_ = 0;
  const char* readable_end_;  // ReadableEnd()
  int64_t position_;
  int64_t known_size_ = -1;
};

// Writes to `target` through a block buffer. Every Write is taken to be one whole record: when the
// block cannot be written out whole, the target is cut back to the end of the last record that
// reached it, so it never ends in a broken record. Size() and Position() count every byte written,
// held back or not.
class BufferedWriter final : public LogStream {
 public:
  explicit BufferedWriter(ByteStream& target, int64_t blockSize = kDefaultBlockSize);

  int64_t Read(void*, int64_t) override { return 0; }
  // Returns `count`, or 0 when writing out the held-back bytes failed (the target is then cut
  // back as above, and the bytes of this call are dropped too).
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() override { return written_ + held_; }
  int64_t Position() override { return Size(); }
  bool Truncate(int64_t size) override;
  // Room in the block where the record fits without writing anything out first, as Write would
  // append it.
  char* RecordRoom(int64_t bound) override {
    if (bound >= block_size_ || held_ + bound > block_size_) return nullptr;
    return block_.get() + held_;
  }
  void CommitRecord(int64_t size) override {
    if (size <= 0) return;
    held_ += size;
    record_ends_.push_back(held_);
  }
  // Records that come to kDirectWriteBytes or more go to the target as they stand, in one
  // request, after what is held back; fewer are held back like Writes.
  bool WriteRecords(const char* bytes, int64_t begin, std::span<const int64_t> ends) override;
  // Writes out what is held back; false when that failed (the target is then cut back).
  bool Flush();

  static constexpr int64_t kDefaultBlockSize = 1 << 20;
  static constexpr int64_t kDirectWriteBytes = 64 << 10;

 private:
  // Writes bytes[begin, end) to the target; when that fails, cuts it back to the last of `ends`
  // (where records end) that reached it.
  bool WriteOut(const char* bytes, int64_t begin, int64_t end, std::span<const int64_t> ends);

  ByteStream& target_;
  int64_t block_size_;
  std::unique_ptr<char[]> block_;  // block_size_ bytes, the first held_ of them held back
  int64_t held_ = 0;
  std::vector<int64_t> record_ends_;  // offsets in block_ where records end
  int64_t written_;                   // bytes that reached the target
};

}  // namespace vt
