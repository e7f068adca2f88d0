#include "records/BufferedStream.h"

#include <algorithm>
#include <cstring>

namespace vt {

BufferedReader::BufferedReader(LogStream& source, int64_t blockSize)
    : source_(source),
      block_(static_cast<std::size_t>(blockSize)),
      bytes_(block_.data()),
      base_block_size_(blockSize),
      position_(source.Position()) {}

BufferedReader::BufferedReader(std::string_view bytes)
    : no_more_bytes_(std::make_unique<NoMoreBytes>(static_cast<int64_t>(bytes.size()))),
      source_(*no_more_bytes_),
      bytes_(bytes.data()),
      in_place_(true),
      base_block_size_(0),
      end_(static_cast<int64_t>(bytes.size())),
      position_(0),
      known_size_(static_cast<int64_t>(bytes.size())) {}

int64_t BufferedReader::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  int64_t done = std::min(count, end_ - begin_);
  std::memcpy(out, bytes_ + begin_, static_cast<std::size_t>(done));
  begin_ += done;
  const int64_t rest = count - done;
  if (rest > 0 && !in_place_) {
    const int64_t blockSize = static_cast<int64_t>(block_.size());
    if (rest >= blockSize) {
      // A large read goes straight into the caller's memory instead of through the block.
      done += std::max<int64_t>(source_.Read(out + done, rest), 0);
    } else {
      begin_ = 0;
      end_ = std::max<int64_t>(source_.Read(block_.data(), blockSize), 0);
      const int64_t n = std::min(rest, end_);
      std::memcpy(out + done, block_.data(), static_cast<std::size_t>(n));
      begin_ = n;
      done += n;
    }
  }
  position_ += done;
  return done;
}

int64_t BufferedReader::Size() {
  known_size_ = source_.Size();
  return known_size_;
}

bool BufferedReader::CanRead(int64_t count) {
  if (end_ - begin_ >= count || known_size_ - position_ >= count) return true;
  const int64_t size = Size();
  if (size >= 0) return size - position_ >= count;
  // A source without a size (a pipe) can only be read to see whether the bytes come. Beyond what
  // a block can hold, the read itself decides.
  return count > kMaxPeekSize || Peek(count) != nullptr;
}

const unsigned char* BufferedReader::Peek(int64_t count) {
  const int64_t held = end_ - begin_;
  if (held >= count) return reinterpret_cast<const unsigned char*>(bytes_ + begin_);
  if (in_place_) return nullptr;
  const auto blockSize = static_cast<int64_t>(block_.size());
  if (count > std::max(blockSize, kMaxPeekSize)) return nullptr;
  if (count > blockSize) {
    constexpr int64_t kGrowthStep = 64 << 10;
    std::vector<char> grown(
        static_cast<std::size_t>((count + kGrowthStep - 1) / kGrowthStep * kGrowthStep));
    std::memcpy(grown.data(), block_.data() + begin_, static_cast<std::size_t>(held));
    block_.swap(grown);
    bytes_ = block_.data();
  } else if (begin_ > 0) {
    std::memmove(block_.data(), block_.data() + begin_, static_cast<std::size_t>(held));
  }
  begin_ = 0;
  end_ = held;
  // A block's worth is read as usual, the following records with it; a record larger than that
  // is read only to its end, so that the next one starts at the front of the block and is not
  // moved there again.
  const int64_t fill =
      std::max(count, std::min(base_block_size_, static_cast<int64_t>(block_.size())));
  while (end_ < count) {
    const int64_t n = source_.Read(block_.data() + end_, fill - end_);
    if (n <= 0) return nullptr;
    end_ += n;
  }
  return reinterpret_cast<const unsigned char*>(block_.data());
}

void BufferedReader::Skip(int64_t count) {
  begin_ += count;
  position_ += count;
}

BufferedWriter::BufferedWriter(LogStream& target, int64_t blockSize)
    : target_(target),
      block_size_(blockSize),
      block_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(blockSize))),
      written_(target.Position()) {}

int64_t BufferedWriter::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (held_ + count > block_size_ && held_ > 0 && !Flush()) return 0;
  const char* bytes = static_cast<const char*>(buffer);
  if (count >= block_size_) {
    return WriteOut(bytes, count, {count}) ? count : 0;
  }
  std::memcpy(block_.get() + held_, bytes, static_cast<std::size_t>(count));
  CommitRecord(count);
  return count;
}

char* BufferedWriter::RecordRoom(int64_t bound) {
  if (bound >= block_size_ || held_ + bound > block_size_) return nullptr;
  return block_.get() + held_;
}

void BufferedWriter::CommitRecord(int64_t size) {
  if (size <= 0) return;
  held_ += size;
  record_ends_.push_back(held_);
}

bool BufferedWriter::Flush() {
  if (held_ == 0) return true;
  const bool whole = WriteOut(block_.get(), held_, record_ends_);
  held_ = 0;
  record_ends_.clear();
  return whole;
}

bool BufferedWriter::WriteOut(const char* bytes, int64_t count,
                              const std::vector<int64_t>& recordEnds) {
  const int64_t n = std::max<int64_t>(target_.Write(bytes, count), 0);
  if (n == count) {
    written_ += count;
    return true;
  }
  // Keep the records that reached the target whole; drop the broken one behind them.
  const auto end = std::upper_bound(recordEnds.begin(), recordEnds.end(), n);
  const int64_t kept = end == recordEnds.begin() ? 0 : *(end - 1);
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
