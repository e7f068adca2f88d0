// Compressed packet records (format ID 0x7F000005): a length, then a zlib stream of the UTF-8
// transport packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "message/VantrelMessage.h"
#include "records/LogStream.h"

namespace vt {

// Reads a compressed packet record's body; the branch of ReadLogRecord for that format ID.
// A payload that zlib refuses raises EZDecompressionError.
bool ReadCompressedRecord(LogStream& input, TVantrelMessage& message);

// Inflates one zlib stream (header and Adler-32; bytes after its end ignored). Throws
// EZDecompressionError with zlib's text for the error.
std::string UnpackCompressedPacket(const void* payload, int64_t size);

// Inflates payloads as ReadCompressedRecord does, keeping its inflate state and buffers from
// one payload to the next. Whoever runs records owns one (the split run's RecordScratch).
class Inflater {
 public:
  Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  // The inflated bytes, valid until the next call or Trim. Throws what ReadCompressedRecord
  // throws for the payload.
  std::string_view Inflate(const void* payload, int64_t size);
  // Gives back each buffer larger than `retained` bytes.
  void Trim(std::size_t retained);

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace vt
