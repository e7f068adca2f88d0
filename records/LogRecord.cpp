#include "records/LogRecord.h"

#include <limits>
#include <string>

#include "records/CompressedRecord.h"
#include "records/FixedRecord.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {

namespace {

bool ReadPacketRecord(LogStream& input, TVantrelMessage& message) {
  unsigned char lengthField[kLengthSize];
  if (input.Read(lengthField, kLengthSize) != kLengthSize) return false;
  const int32_t length = DecodeSigned32(lengthField);
  if (length <= 0) return false;
  if (length >= kFirstUnrepresentablePacketLength) throw EIntOverflow();
  // A damaged length must not cost memory that the file cannot fill.
  if (!input.CanRead(length)) return false;

  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (input.Read(bytes.data(), length) != length) return false;
  message.SetAsTransportPacketUtf8(bytes);
  return true;
}

}  // namespace

bool IsHandledFormatId(uint32_t formatId) {
  return formatId == kFixedFormatId || formatId == kFixedFormatIdAlt ||
         formatId == kPacketFormatId || formatId == kCompressedFormatId;
}

bool ReadLogRecord(uint32_t formatId, LogStream& input, TVantrelMessage& message) {
  switch (formatId) {
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      return ReadFixedRecord(input, message);
    case kPacketFormatId:
      return ReadPacketRecord(input, message);
    case kCompressedFormatId:
      return ReadCompressedRecord(input, message);
    default:
      return false;
  }
}

int32_t PacketLengthField(std::size_t payloadBytes) {
  if (payloadBytes > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw ERangeError();
  }
  return static_cast<int32_t>(payloadBytes);
}

void WriteLogRecord(const TVantrelMessage& message, LogStream& output, TextOutput& console) {
  if (message.MsgType() == kDroppedMsgType) return;

  std::string record(kFrameSize, '\0');
  message.AppendTransportPacketUtf8(record);
  const int32_t length = PacketLengthField(record.size() - kFrameSize);
  EncodeFixed32(record.data(), kPacketFormatId);
  EncodeFixed32(record.data() + kLengthOffset, static_cast<uint32_t>(length));

  WritePacketRecordBytes(record.data(), static_cast<int64_t>(record.size()), output, console);
}

void WritePacketRecordBytes(const void* record, int64_t size, LogStream& output,
                            TextOutput& console) {
  // The frame and the payload go out in one request: fewer system calls, and a failure anywhere
  // in the record is handled the same way.
  const int64_t end[] = {size};
  WritePacketRecords(static_cast<const char*>(record), 0, end, output, console);
}

void WritePacketRecords(const char* records, int64_t begin, std::span<const int64_t> ends,
                        LogStream& output, TextOutput& console) {
  const char* failureLine = nullptr;
  try {
    // A part never keeps a broken record, whoever reads it later must find whole records only:
    // the stream cuts itself back to its last whole one.
    if (!output.WriteRecords(records, begin, ends)) failureLine = "Incomplete message saved";
  } catch (...) {
    failureLine = "Error saving record";
  }
  if (failureLine == nullptr) return;
  console.WriteLine(Utf8ToUtf16(failureLine));
  throw EAbort();
}

}  // namespace vt
