// The stream that record code reads and writes: a buffer over a file, or bytes in memory. Over the
// bytes it may offer records a way in without a copy, or many at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/ByteStream.h"

namespace vt {

class LogStream : public ByteStream {
 public:
  // Whether at least `count` more bytes are there to read. Streams that know more than they were
  // last told (a buffered reader) ask the operating system only when what they know falls short.
  virtual bool CanRead(int64_t count) { return Remaining() >= count; }

  // Room at the end for one record of at most `bound` bytes, written in place and then taken by
  // CommitRecord; null when the stream has none now, and the record goes through Write. In-place
  // records save a copy; they never fail, so a stream offers room only where a Write of the
  // same bytes could not fail either.
  virtual char* RecordRoom(int64_t /*bound*/) { return nullptr; }
  // Takes the first `size` bytes of the room that RecordRoom gave as one whole record.
  virtual void CommitRecord(int64_t /*size*/) {}

  // Writes whole records that lie back to back in `bytes`, from offset `begin` up to the last of
  // `ends` (where each ends), as one Write of each would: true when all were written; else
  // false, and the stream ends at the last whole record that reached it. A record whose Write
  // raises is cut back before the exception goes on.
  virtual bool WriteRecords(const char* bytes, int64_t begin, std::span<const int64_t> ends);
};

// A stream over bytes in memory, for tests and tools. SetWriteLimit makes writes fail once that
// many bytes have been written in all (a write that crosses it comes back short).
class MemoryStream : public LogStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() override { return position_; }
  bool Truncate(int64_t size) override;

  const std::string& Bytes() const { return bytes_; }
  void SetWriteLimit(int64_t totalBytes) { write_limit_ = totalBytes; }

 private:
  std::string bytes_;
  int64_t position_ = 0;
  int64_t write_limit_ = -1;
};

}  // namespace vt
