#include "records/RecordFrame.h"

#include "records/FixedRecord.h"
#include "records/LogFormat.h"
#include "util/Coding.h"

namespace vt {

namespace {

// A packet or compressed packet record whose length the reader takes: the frame, then a payload
// that is all there. `maxLength` is the longest that the reader reads rather than fails on.
// Inlined: a call of its own, on every packet record, cost more than its work.
inline __attribute__((always_inline)) void FramePacket(BufferedReader& input, int32_t maxLength,
                                                       RecordFrame& frame) {
  const unsigned char* field = input.Peek(kFrameSize);
  if (field == nullptr) return;
  const int32_t length = DecodeSigned32(field + kLengthOffset);
  if (length <= 0 || length > maxLength) return;
  const int64_t size = kFrameSize + length;
  if (!input.CanRead(size)) return;
  // Asked before the frame is filled in, so that the input's counts are read once for both.
  const bool large = size > BufferedReader::kMaxPeekSize;
  const unsigned char* const bytes = large ? nullptr : input.Peek(size);
  frame.size = size;
  frame.payloadOffset = kFrameSize;
  frame.payloadLength = length;
  frame.large = large;
  frame.bytes = bytes;
  if (bytes != nullptr) frame.kind = RecordFrame::Kind::kWhole;
}

// A fixed-layout record whose header the reader takes and whose text area is all there.
void FrameFixed(BufferedReader& input, RecordFrame& frame) {
  const unsigned char* header = input.Peek(kFormatIdSize + fixed::kHeaderSize);
  if (header == nullptr) return;
  const int64_t body = FixedRecordSize(header + kFormatIdSize);
  if (body < 0 || kFormatIdSize + body > BufferedReader::kMaxPeekSize) return;
  frame.bytes = input.Peek(kFormatIdSize + body);
  if (frame.bytes == nullptr) return;
  frame.kind = RecordFrame::Kind::kWhole;
  frame.size = kFormatIdSize + body;
  frame.payloadOffset = kFormatIdSize;
  frame.payloadLength = body;
}

}  // namespace

RecordFrame FrameRecord(BufferedReader& input) {
  RecordFrame frame;
  const unsigned char* field = input.Peek(kFormatIdSize);
  if (field == nullptr) return frame;
  frame.formatId = DecodeFixed32(field);
  switch (frame.formatId) {
    case kPacketFormatId:
      FramePacket(input, kFirstUnrepresentablePacketLength - 1, frame);
      break;
    case kCompressedFormatId:
      FramePacket(input, kMaxCompressedLength, frame);
      break;
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      FrameFixed(input, frame);
      break;
    default:
      frame.kind = RecordFrame::Kind::kUnsupported;
      frame.size = kFormatIdSize;
      break;
  }
  return frame;
}

}  // namespace vt
