#include "records/RecordFrame.h"

#include "records/FixedRecord.h"
#include "records/LogFormat.h"
#include "util/Coding.h"

namespace vt {

namespace {

// A packet or compressed packet record whose length is one that CopyLogRecord reads from the
// block: the frame, then the payload, the whole of it present.
int64_t FramedPacketSize(BufferedReader& input, int64_t maxLength) {
  const unsigned char* frame = input.Peek(kFrameSize);
  if (frame == nullptr) return -1;
  const int32_t length = DecodeSigned32(frame + kLengthOffset);
  if (length <= 0 || length > maxLength) return -1;
  const int64_t size = kFrameSize + length;
  if (!input.CanRead(size) || size > BufferedReader::kMaxPeekSize) return -1;
  return input.Peek(size) == nullptr ? -1 : size;
}

int64_t FramedFixedSize(BufferedReader& input) {
  const unsigned char* header = input.Peek(kFormatIdSize + kFixedHeaderSize);
  if (header == nullptr) return -1;
  const int64_t body = FixedRecordSize(header + kFormatIdSize);
  if (body < 0 || kFormatIdSize + body > BufferedReader::kMaxPeekSize) return -1;
  return input.Peek(kFormatIdSize + body) == nullptr ? -1 : kFormatIdSize + body;
}

}  // namespace

RecordFrame FrameRecord(BufferedReader& input) {
  RecordFrame frame;
  const unsigned char* field = input.Peek(kFormatIdSize);
  if (field == nullptr) return frame;
  frame.formatId = DecodeFixed32(field);
  switch (frame.formatId) {
    case kPacketFormatId:
      frame.size = FramedPacketSize(input, kFirstUnrepresentablePacketLength - 1);
      break;
    case kCompressedFormatId:
      frame.size = FramedPacketSize(input, kMaxCompressedLength);
      break;
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      frame.size = FramedFixedSize(input);
      break;
    default:
      frame.kind = RecordFrame::Kind::kUnsupported;
      return frame;
  }
  if (frame.size > 0) frame.kind = RecordFrame::Kind::kWhole;
  return frame;
}

}  // namespace vt
