// The record stream over the reference message record, read from a log's bytes and written as
// bytes: format IDs, the framing of packet, fixed-layout and compressed packet records (lengths,
// limits, records cut short), their texts decoded and written by the reference alone. It shares
// no code with the product: besides the standard library it uses only the failure classes, the
// format constants and zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reference/ReferenceChoices.h"
#include "reference/ReferenceMessage.h"

namespace vt::reference {

// A log's bytes, read forward only; nothing is ever read twice or skipped.
class ByteInput {
 public:
  explicit ByteInput(std::string_view bytes) : bytes_(bytes) {}

  // The next `count` bytes, or as many as are left; reading moves past them.
  std::string_view Read(std::size_t count);
  // How many bytes have been read.
  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return bytes_.size() - position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// The format ID that opens the next record, or nothing when fewer than its four bytes are left
// (the record then cannot be read).
std::optional<uint32_t> ReadFormatId(ByteInput& input);

// Whether records of this format ID are read; the others are reported and passed over.
bool IsHandledFormatId(uint32_t formatId);

// The line that reports an unsupported format ID.
std::u16string UnsupportedFormatLine(uint32_t formatId);

// Reads the body of one record of a handled format ID into `message`, which the caller has
// cleared. True when the message holds the record and `input` stands at the next format ID;
// false when the record cannot be read (cut short, refused), the message then unchanged. Throws
// EIntOverflow, ERangeError or EZDecompressionError for lengths and payloads that cannot be
// decoded, and what filling the message throws.
bool ReadLogRecord(uint32_t formatId, ByteInput& input, TVantrelMessage& message);

// The whole zlib stream at the start of `payload`, inflated (bytes behind it ignored). Throws
// EZDecompressionError with zlib's text, and ERangeError as soon as more than `limit` bytes have
// come out.
std::string UnpackCompressedPacket(std::string_view payload,
                                   std::size_t limit = choice::kMaxInflatedLength);

// The packet record that the writer appends for `message`; nothing for a message of type 40.
// Throws ERangeError when the payload is too long for its length field.
std::string PacketRecordBytes(const TVantrelMessage& message);

}  // namespace vt::reference
