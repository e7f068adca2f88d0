#include "records/RecordFrame.h"

#include "records/FixedRecord.h"
#include "records/LogFormat.h"
#include "util/Coding.h"

namespace vt {

namespace {

// A packet or compressed packet record whose length the reader takes: the frame, then a payload
// that is all there. `maxLength` is the longest that the reader reads rather than fails on.
// Inlined: a call of its own, on every packet record, cost more than its work. Each way out
// builds the whole frame once.
inline __attribute__((always_inline)) RecordFrame FramePacket(BufferedReader& input,
                                                              uint32_t formatId,
                                                              int32_t maxLength) {
  const unsigned char* field = input.Peek(kFrameSize);
  if (field == nullptr) return {.formatId = formatId};
  const int32_t length = DecodeSigned32(field + kLengthOffset);
  if (length <= 0 || length > maxLength) return {.formatId = formatId};
  const int64_t size = kFrameSize + length;
  if (!input.CanRead(size)) return {.formatId = formatId};
  const bool large = size > BufferedReader::kMaxPeekSize;
  const unsigned char* const bytes = large ? nullptr : input.Peek(size);
  return {.kind = bytes != nullptr ? RecordFrame::Kind::kWhole : RecordFrame::Kind::kInPlace,
          .formatId = formatId,
          .size = size,
          .payloadOffset = kFrameSize,
          .payloadLength = length,
          .bytes = bytes,
          .large = large};
}

// A fixed-layout record whose header the reader takes and whose text area is all there.
RecordFrame FrameFixed(BufferedReader& input, uint32_t formatId) {
  const unsigned char* header = input.Peek(kFormatIdSize + fixed::kHeaderSize);
  if (header == nullptr) return {.formatId = formatId};
  const int64_t body = FixedRecordSize(header + kFormatIdSize);
  if (body < 0 || kFormatIdSize + body > BufferedReader::kMaxPeekSize) {
    return {.formatId = formatId};
  }
  const unsigned char* const bytes = input.Peek(kFormatIdSize + body);
  if (bytes == nullptr) return {.formatId = formatId};
  return {.kind = RecordFrame::Kind::kWhole,
          .formatId = formatId,
          .size = kFormatIdSize + body,
          .payloadOffset = kFormatIdSize,
          .payloadLength = body,
          .bytes = bytes};
}

}  // namespace

RecordFrame FrameRecord(BufferedReader& input) {
  const unsigned char* field = input.Peek(kFormatIdSize);
  if (field == nullptr) return {};
  const uint32_t formatId = DecodeFixed32(field);
  switch (formatId) {
    case kPacketFormatId:
      return FramePacket(input, formatId, kFirstUnrepresentablePacketLength - 1);
    case kCompressedFormatId:
      return FramePacket(input, formatId, kMaxCompressedLength);
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      return FrameFixed(input, formatId);
    default:
      return {.kind = RecordFrame::Kind::kUnsupported, .formatId = formatId, .size = kFormatIdSize};
  }
}

}  // namespace vt
