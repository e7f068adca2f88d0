#include "records/RecordCopy.h"

#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "records/CompressedRecord.h"
#include "records/FixedRecord.h"
#include "records/LogRecord.h"
#include "records/PacketBytes.h"
#include "util/Coding.h"
#include "util/Utf.h"

namespace vt {

namespace {

constexpr int64_t kFrameSize = 8;  // format ID and length

// Reused from record to record.
struct CopyScratch {
  // A record being written; not a string, so that making room costs no filling.
  std::unique_ptr<char[]> record;
  std::size_t recordCapacity = 0;
  std::u16string text;

  char* Record(std::size_t size) {
    if (size > recordCapacity) {
      record = std::make_unique_for_overwrite<char[]>(size);
      recordCapacity = size;
    }
    return record.get();
  }
};

CopyScratch& Scratch() {
  thread_local CopyScratch scratch;
  return scratch;
}

// Beyond this the scratch strings are given back after the record.
constexpr std::size_t kRetainedScratch = std::size_t{4} << 20;

void TrimScratch(CopyScratch& scratch) {
  if (scratch.recordCapacity > kRetainedScratch) {
    scratch.record.reset();
    scratch.recordCapacity = 0;
  }
  if (scratch.text.capacity() * sizeof(char16_t) > kRetainedScratch) {
    std::u16string().swap(scratch.text);
  }
}

// The reference way: the record read into the message record and written from it.
bool ReadAndWrite(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                  LogStream& output, TextOutput& console) {
  input.Skip(4);
  message.Clear();
  if (!ReadLogRecord(formatId, input, message)) return false;
  WriteLogRecord(message, output, console);
  return true;
}

// The whole record (frame and payload) in the input's block, or null when the reader would
// refuse the frame, when a failure would be raised, or when the record is too large to be held;
// the reference way then deals with it.
const unsigned char* PeekFramedRecord(BufferedReader& input, int64_t maxLength, int32_t* length) {
  const unsigned char* frame = input.Peek(kFrameSize);
  if (frame == nullptr) return nullptr;
  *length = DecodeSigned32(frame + 4);
  if (*length <= 0 || *length > maxLength) return nullptr;
  if (!input.CanRead(kFrameSize + *length)) return nullptr;
  return input.Peek(kFrameSize + *length);
}

bool CopyPacketRecord(BufferedReader& input, TVantrelMessage& message, LogStream& output,
                      TextOutput& console) {
  // Lengths from this one on are a failure of the reader.
  constexpr int32_t kMaxLength = 2147483633;
  int32_t length = 0;
  const unsigned char* record = PeekFramedRecord(input, kMaxLength, &length);
  int32_t msgType = 0;
  if (record == nullptr ||
      !IsWriterForm(std::string_view(reinterpret_cast<const char*>(record) + kFrameSize,
                                     static_cast<std::size_t>(length)),
                    &msgType)) {
    return ReadAndWrite(kPacketFormatId, input, message, output, console);
  }
  // The record is its own packet record: same format ID, same length, same payload.
  input.Skip(kFrameSize + length);
  if (msgType != kDroppedMsgType) {
    WritePacketRecordBytes(record, kFrameSize + length, output, console);
  }
  return true;
}

bool CopyCompressedRecord(BufferedReader& input, TVantrelMessage& message, LogStream& output,
                          TextOutput& console) {
  // Longer payloads are a failure of the reader.
  constexpr int32_t kMaxLength = 2147483639;
  int32_t length = 0;
  const unsigned char* record = PeekFramedRecord(input, kMaxLength, &length);
  if (record == nullptr) return ReadAndWrite(kCompressedFormatId, input, message, output, console);

  InflatedPayload inflated(record + kFrameSize, length, kFrameSize);
  input.Skip(kFrameSize + length);
  unsigned char* const packet = inflated.Data();
  const std::string_view payload(reinterpret_cast<const char*>(packet) + kFrameSize,
                                 inflated.Size());
  int32_t msgType = 0;
  if (payload.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) &&
      IsWriterForm(payload, &msgType)) {
    if (msgType == kDroppedMsgType) return true;
    EncodeFixed32(packet, kPacketFormatId);
    EncodeFixed32(packet + 4, static_cast<uint32_t>(payload.size()));
    WritePacketRecordBytes(packet, kFrameSize + static_cast<int64_t>(payload.size()), output,
                           console);
    return true;
  }
  // What ReadCompressedRecord does with the inflated packet, without inflating it again.
  CopyScratch& scratch = Scratch();
  message.Clear();
  Utf8ToUtf16(payload, scratch.text);
  message.SetAsTransportPacket(scratch.text);
  TrimScratch(scratch);
  WriteLogRecord(message, output, console);
  return true;
}

bool CopyFixedRecord(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                     LogStream& output, TextOutput& console) {
  const unsigned char* header = input.Peek(4 + kFixedHeaderSize);
  const int64_t size = header == nullptr ? -1 : FixedRecordSize(header + 4);
  const unsigned char* record = size < 0 ? nullptr : input.Peek(4 + size);
  PacketFields fields;
  if (record == nullptr ||
      !FixedRecordFields(record + 4, static_cast<std::size_t>(size), message, fields)) {
    return ReadAndWrite(formatId, input, message, output, console);
  }
  if (fields.msgType == kDroppedMsgType) {
    input.Skip(4 + size);
    return true;
  }
  CopyScratch& scratch = Scratch();
  char* const packet = scratch.Record(kFrameSize + TransportPacketBound(fields));
  const char* const end = WriteTransportPacket(fields, packet + kFrameSize);
  input.Skip(4 + size);
  const int64_t recordSize = end - packet;
  const int32_t length = PacketLengthField(static_cast<std::size_t>(recordSize - kFrameSize));
  EncodeFixed32(packet, kPacketFormatId);
  EncodeFixed32(packet + 4, static_cast<uint32_t>(length));
  WritePacketRecordBytes(packet, recordSize, output, console);
  TrimScratch(scratch);
  return true;
}

}  // namespace

bool CopyLogRecord(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                   LogStream& output, TextOutput& console) {
  switch (formatId) {
    case kPacketFormatId:
      return CopyPacketRecord(input, message, output, console);
    case kCompressedFormatId:
      return CopyCompressedRecord(input, message, output, console);
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      return CopyFixedRecord(formatId, input, message, output, console);
    default:
      return ReadAndWrite(formatId, input, message, output, console);
  }
}

}  // namespace vt
