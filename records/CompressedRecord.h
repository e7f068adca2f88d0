// Compressed packet records (format ID 0x7F000005): a length, then a zlib stream of the UTF-8
// transport packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "message/VantrelMessage.h"
#include "records/LogStream.h"

namespace vt {

// Reads a compressed packet record's body; the branch of ReadLogRecord for that format ID.
// A payload that zlib refuses raises EZDecompressionError.
bool ReadCompressedRecord(LogStream& input, TVantrelMessage& message);

// Inflates one zlib stream (header and Adler-32; bytes after its end ignored). Throws
// EZDecompressionError with zlib's text for the error.
std::string UnpackCompressedPacket(const void* payload, int64_t size);

// One payload inflated as ReadCompressedRecord inflates it, into a buffer that is reused from
// record to record, behind `headroom` free bytes for the caller's own use (a record frame). Valid
// until the next payload is inflated; a buffer that a large payload grew is given back when the
// object goes. Throws what ReadCompressedRecord throws for the payload.
class InflatedPayload {
 public:
  InflatedPayload(const void* payload, int64_t size, std::size_t headroom);
  InflatedPayload(const InflatedPayload&) = delete;
  InflatedPayload& operator=(const InflatedPayload&) = delete;
  ~InflatedPayload();

  // The headroom, then Size() inflated bytes.
  unsigned char* Data() { return data_; }
  std::size_t Size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vt
