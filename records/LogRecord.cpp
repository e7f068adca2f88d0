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

// From this length on the payload buffer's size cannot be represented (the text it decodes to
// would not fit a string's length field).
constexpr int32_t kFirstUnrepresentablePacketLength = 2147483634;

// Scratch space kept across records, so that a run does not allocate per record.
struct PacketScratch {
  std::string bytes;
  std::u16string text;
};

PacketScratch& Scratch() {
  thread_local PacketScratch scratch;
  return scratch;
}

bool ReadPacketRecord(LogStream& input, TVantrelMessage& message) {
  unsigned char lengthField[4];
  if (input.Read(lengthField, 4) != 4) return false;
  const int32_t length = DecodeSigned32(lengthField);
  if (length <= 0) return false;
  if (length >= kFirstUnrepresentablePacketLength) throw EIntOverflow();
  // A damaged length must not cost memory that the file cannot fill.
  if (!input.CanRead(length)) return false;

  PacketScratch& scratch = Scratch();
  scratch.bytes.resize(static_cast<std::size_t>(length));
  if (input.Read(scratch.bytes.data(), length) != length) return false;
  Utf8ToUtf16(scratch.bytes, scratch.text);
  message.SetAsTransportPacket(scratch.text);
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

  PacketScratch& scratch = Scratch();
  message.GetAsTransportPacket(scratch.text);
  std::string& record = scratch.bytes;
  record.assign(8, '\0');
  AppendUtf16AsUtf8(scratch.text, record);
  const int32_t length = PacketLengthField(record.size() - 8);
  EncodeFixed32(record.data(), kPacketFormatId);
  EncodeFixed32(record.data() + 4, static_cast<uint32_t>(length));

  WritePacketRecordBytes(record.data(), static_cast<int64_t>(record.size()), output, console);
}

void WritePacketRecordBytes(const void* record, int64_t size, LogStream& output,
                            TextOutput& console) {
  // The frame and the payload go out in one request: fewer system calls, and a failure anywhere
  // in the record is handled the same way.
  const int64_t recordStart = output.Position();
  const char* failureLine = nullptr;
  try {
    if (output.Write(record, size) != size) failureLine = "Incomplete message saved";
  } catch (...) {
    failureLine = "Error saving record";
  }
  if (failureLine == nullptr) return;

  // A part never keeps a broken record: whoever reads it later must find whole records only.
  output.Truncate(recordStart);
  console.WriteLine(Utf8ToUtf16(failureLine));
  throw EAbort();
}

}  // namespace vt
