// Compressed packet records (kCompressedFormatId): a length, then a zlib stream of the UTF-8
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

// The most bytes that a payload may inflate to. Its text is read and written again as one packet
// record, whose length is a signed 32-bit number, but the written packet is not the text: quoting,
// the markers and the items that are always written lengthen it, and reading drops repeated and
// unknown items, blanks between items and whatever follows a U+0000. So no length of the text
// alone proves its packet too long. But a text in the writer's own form is written back byte for
// byte and may be as long as a packet's length can state: the limit is that length, which refuses
// none of those; a longer text could be written only if reading dropped the excess, which no
// writer of logs makes it do. Refused as a size out of range before it is held whole, such a text
// costs about the largest packet, not what a payload of a few megabytes would inflate to.
constexpr std::size_t kMaxInflatedLength = 2147483647;

// Reads a compressed packet record's body; the branch of ReadLogRecord for that format ID.
// A payload that zlib refuses raises EZDecompressionError; one that inflates to more than
// kMaxInflatedLength bytes, ERangeError.
bool ReadCompressedRecord(LogStream& input, TVantrelMessage& message);

// Inflates one zlib stream (header and Adler-32; bytes after its end ignored). Throws
// EZDecompressionError with zlib's text for the error, and ERangeError for more than
// kMaxInflatedLength bytes.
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
  // throws for the payload; ERangeError as soon as more than `limit` bytes have come out, having
  // held no more than `limit` + 1 of them (a stream damaged before that fails as zlib fails it).
  std::string_view Inflate(const void* payload, int64_t size,
                           std::size_t limit = kMaxInflatedLength);
  // Gives back each buffer larger than `retained` bytes. Cheap while nothing was inflated since
  // the last time: a log of packet records trims after every record.
  void Trim(std::size_t retained) {
    if (!inflated_) return;
    inflated_ = false;
    TrimState(retained);
  }

 private:
  class State;
  void TrimState(std::size_t retained);

  std::unique_ptr<State> state_;
  bool inflated_ = false;  // since the last Trim
};

}  // namespace vt
