#include "records/BufferedStream.h"

#include <algorithm>
#include <cstring>

namespace vt {

BufferedReader::BufferedReader(ByteStream& source, int64_t blockSize)
    : source_(source),
      block_(NewBlock(blockSize)),
      block_size_(blockSize),
      bytes_(block_.get()),
      base_block_size_(blockSize),
      position_(source.Position()) {
  NoteEnd();
}

BufferedReader::BufferedReader(std::string_view bytes)
    : no_more_bytes_(std::make_unique<NoMoreBytes>(static_cast<int64_t>(bytes.size()))),
      source_(*no_more_bytes_),
      bytes_(bytes.data()),
      in_place_(true),
      base_block_size_(0),
      end_(static_cast<int64_t>(bytes.size())),
      position_(0),
      known_size_(static_cast<int64_t>(bytes.size())) {
  NoteEnd();
}

int64_t BufferedReader::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  int64_t done = std::min(count, end_ - begin_);
  std::memcpy(out, bytes_ + begin_, static_cast<std::size_t>(done));
  begin_ += done;
  const int64_t rest = count - done;
  if (rest > 0 && !in_place_) {
    // A pipe gives what it holds at each read: the rest of the request is read behind it.
    if (rest >= block_size_) {
      // A large read goes straight into the caller's memory instead of through the block.
      for (int64_t n = 0; done < count; done += n) {
        n = source_.Read(out + done, count - done);
        if (n <= 0) break;
      }
    } else {
      ReplaceSharedBlock(block_size_, 0);
      begin_ = 0;
      end_ = 0;
      while (end_ < rest) {
        const int64_t got = source_.Read(block_.get() + end_, block_size_ - end_);
        if (got <= 0) break;
        end_ += got;
      }
      const int64_t n = std::min(rest, end_);
      std::memcpy(out + done, block_.get(), static_cast<std::size_t>(n));
      begin_ = n;
      done += n;
      NoteEnd();
    }
  }
  position_ += done;
  return done;
}

int64_t BufferedReader::Size() {
  known_size_ = source_.Size();
  return known_size_;
}

bool BufferedReader::CanReadFurther(int64_t count) {
  const int64_t size = Size();
  if (size >= 0) return size - position_ >= count;
  // A source without a size (a pipe) can only be read to see whether the bytes come. Beyond what
  // a block can hold, the read itself decides.
  return count > kMaxPeekSize || Peek(count) != nullptr;
}

const unsigned char* BufferedReader::PeekFurther(int64_t count) {
  const int64_t held = end_ - begin_;
  if (in_place_) return nullptr;
  if (count > std::max(block_size_, kMaxPeekSize)) return nullptr;
  if (count > block_size_) {
    // A quarter more than the block at least: records a little larger than the block come in
    // runs, and each growth leaves the blocks that batches hold behind, to be faulted in anew.
    constexpr int64_t kGrowthStep = 64 << 10;
    const int64_t wanted = std::max(count, std::min(block_size_ + block_size_ / 4, kMaxPeekSize));
    const int64_t grownSize = (wanted + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    std::shared_ptr<char[]> grown = NewBlock(grownSize);
    std::memcpy(grown.get(), block_.get() + begin_, static_cast<std::size_t>(held));
    block_ = std::move(grown);
    block_size_ = grownSize;
    bytes_ = block_.get();
  } else if (begin_ > 0 && !ReplaceSharedBlock(block_size_, held)) {
    std::memmove(block_.get(), block_.get() + begin_, static_cast<std::size_t>(held));
  }
  begin_ = 0;
  end_ = held;
  // A block's worth is read as usual, the following records with it; a record larger than that
  // is read only to its end, so that the next one starts at the front of the block and is not
  // moved there again. Bytes behind the held ones are nobody's, even in a shared block.
  const int64_t fill = std::max(count, std::min(base_block_size_, block_size_));
  while (end_ < count) {
    const int64_t n = source_.Read(block_.get() + end_, fill - end_);
    if (n <= 0) {
      NoteEnd();
      return nullptr;
    }
    end_ += n;
  }
  NoteEnd();
  return reinterpret_cast<const unsigned char*>(block_.get());
}

std::shared_ptr<const char> BufferedReader::ShareBlock() const {
  return std::shared_ptr<const char>(block_, block_.get());
}

std::shared_ptr<char[]> BufferedReader::NewBlock(int64_t size) {
  std::shared_ptr<char[]> block(new char[static_cast<std::size_t>(size + kBlockSlack)]);
  std::memset(block.get() + size, 0, kBlockSlack);
  return block;
}

bool BufferedReader::ReplaceSharedBlock(int64_t size, int64_t held) {
  if (block_.use_count() <= 1) return false;
  // Whoever shares the block reads it still: the held bytes move to another block instead. A
  // block that nobody shares any more is used again, rather than new memory that would first
  // have to be faulted in; one of another size is given back.
  std::shared_ptr<char[]> fresh;
  for (auto spare = spare_blocks_.begin(); spare != spare_blocks_.end();) {
    if (spare->bytes.use_count() > 1) {
      ++spare;
    } else if (spare->size != size) {
      spare = spare_blocks_.erase(spare);
    } else if (fresh == nullptr) {
      fresh = std::move(spare->bytes);
      spare = spare_blocks_.erase(spare);
    } else {
      ++spare;
    }
  }
  if (fresh == nullptr) fresh = NewBlock(size);
  std::memcpy(fresh.get(), block_.get() + begin_, static_cast<std::size_t>(held));
  spare_blocks_.push_back({std::move(block_), block_size_});
  block_ = std::move(fresh);
  block_size_ = size;
  bytes_ = block_.get();
  return true;
}

BufferedWriter::BufferedWriter(ByteStream& target, int64_t blockSize)
    : target_(target),
      block_size_(blockSize),
      block_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(blockSize))),
      written_(target.Position()) {}

int64_t BufferedWriter::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (held_ + count > block_size_ && held_ > 0 && !Flush()) return 0;
  const char* bytes = static_cast<const char*>(buffer);
  if (count >= block_size_) {
    const int64_t end[] = {count};
    return WriteOut(bytes, 0, count, end) ? count : 0;
  }
  std::memcpy(block_.get() + held_, bytes, static_cast<std::size_t>(count));
  CommitRecord(count);
  return count;
}

bool BufferedWriter::Flush() {
  if (held_ == 0) return true;
  const bool whole = WriteOut(block_.get(), 0, held_, record_ends_);
  held_ = 0;
  record_ends_.clear();
  return whole;
}

bool BufferedWriter::WriteRecords(const char* bytes, int64_t begin, std::span<const int64_t> ends) {
  if (ends.empty() || ends.back() - begin < kDirectWriteBytes) {
    return LogStream::WriteRecords(bytes, begin, ends);
  }
  // Copying them into the block first would only add a copy: the block is written out first,
  // so that the target still gets every byte in order.
  if (held_ > 0 && !Flush()) return false;
  return WriteOut(bytes, begin, ends.back(), ends);
}

bool BufferedWriter::WriteOut(const char* bytes, int64_t begin, int64_t end,
                              std::span<const int64_t> ends) {
  const int64_t count = end - begin;
  const int64_t n = std::max<int64_t>(target_.Write(bytes + begin, count), 0);
  if (n == count) {
    written_ += count;
    return true;
  }
  // Keep the records that reached the target whole; drop the broken one behind them.
  const auto past = std::upper_bound(ends.begin(), ends.end(), begin + n);
  const int64_t kept = past == ends.begin() ? 0 : *(past - 1) - begin;
  target_.Truncate(written_ + kept);
  written_ += kept;
  return false;
}

bool BufferedWriter::Truncate(int64_t size) {
  if (size >= written_) {
    const int64_t held = size - written_;
    if (held > held_) return false;
    held_ = held;
    while (!record_ends_.empty() && record_ends_.back() > held) record_ends_.pop_back();
    return true;
  }
  held_ = 0;
  record_ends_.clear();
  if (!target_.Truncate(size)) return false;
  written_ = size;
  return true;
}

}  // namespace vt
