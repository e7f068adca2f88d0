#include "records/RecordCopy.h"

#include <cstring>
#include <string_view>

#include "message/PacketText.h"
#include "records/CompressedRecord.h"
#include "records/FixedRecord.h"
#include "records/LogFormat.h"
#include "records/LogRecord.h"
#include "util/Coding.h"

namespace vt {

void RecordScratch::Trim() {
  packet_.Trim(retained_bytes_);
  payload_.Trim(retained_bytes_);
  if (replaced_.capacity() > retained_bytes_) std::string().swap(replaced_);
  inflater_.Trim(retained_bytes_);
}

namespace {

// Trims the scratch memory however the record ends.
class TrimAfterRecord {
 public:
  explicit TrimAfterRecord(RecordScratch& scratch) : scratch_(scratch) {}
  TrimAfterRecord(const TrimAfterRecord&) = delete;
  TrimAfterRecord& operator=(const TrimAfterRecord&) = delete;
  ~TrimAfterRecord() { scratch_.Trim(); }

 private:
  RecordScratch& scratch_;
};

// The reference way: the record read into the message record and written from it.
bool ReadAndWrite(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                  LogStream& output, TextOutput& console) {
  input.Skip(kFormatIdSize);
  message.Clear();
  if (!ReadLogRecord(formatId, input, message)) return false;
  WriteLogRecord(message, output, console);
  return true;
}

// Appends the packet record of `fields` to `output`, as WriteLogRecord does for the message
// that holds them.
void WritePacketRecord(const PacketFields& fields, RecordScratch& scratch, LogStream& output,
                       TextOutput& console) {
  if (fields.msgType == kDroppedMsgType) return;
  const std::size_t bound = kFrameSize + TransportPacketBound(fields);
  // Straight into the output where it has room, else through memory of the run's.
  char* record = output.RecordRoom(static_cast<int64_t>(bound));
  const bool inPlace = record != nullptr;
  if (!inPlace) record = scratch.Packet(bound);
  char* const end = WritePacketText(fields, true, record + kFrameSize);
  const int64_t size = end - record;
  const int32_t length = PacketLengthField(static_cast<std::size_t>(size - kFrameSize));
  EncodeFixed32(record, kPacketFormatId);
  EncodeFixed32(record + kLengthOffset, static_cast<uint32_t>(length));
  if (inPlace) {
    output.CommitRecord(size);
  } else {
    WritePacketRecordBytes(record, size, output, console);
  }
}

// Reads a payload into `fields`, trying the proof where it is worth it: true when the payload is
// proven to be what the writer writes for them.
bool ReadPayload(std::string_view payload, RecordScratch& scratch, PacketFields& fields) {
  const bool prove = scratch.ProofWorthTrying();
  const bool proven = ReadPacketPayload(payload, scratch.Replaced(), fields, prove);
  if (prove) scratch.ProofTried(proven);
  return proven;
}

// Appends a packet record whose bytes are already what WriteLogRecord writes: a small one copied
// into the output's room, a large one written from where it stands.
void WriteRecordAsItStands(const char* record, int64_t size, LogStream& output,
                           TextOutput& console) {
  if (size < BufferedWriter::kDirectWriteBytes) {
    if (char* const room = output.RecordRoom(size)) {
      std::memcpy(room, record, static_cast<std::size_t>(size));
      output.CommitRecord(size);
      return;
    }
  }
  WritePacketRecordBytes(record, size, output, console);
}

// Appends a packet record that carries `payload` as it stands, as WriteLogRecord does for the
// message whose transport packet it is.
void WriteFramedPayload(std::string_view payload, RecordScratch& scratch, LogStream& output,
                        TextOutput& console) {
  const auto size = static_cast<int64_t>(kFrameSize + payload.size());
  const int32_t length = PacketLengthField(payload.size());
  char* record = output.RecordRoom(size);
  const bool inPlace = record != nullptr;
  if (!inPlace) record = scratch.Packet(static_cast<std::size_t>(size));
  EncodeFixed32(record, kPacketFormatId);
  EncodeFixed32(record + kLengthOffset, static_cast<uint32_t>(length));
  std::memcpy(record + kFrameSize, payload.data(), payload.size());
  if (inPlace) {
    output.CommitRecord(size);
  } else {
    WritePacketRecordBytes(record, size, output, console);
  }
}

bool CopyPacketRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                      LogStream& output, TextOutput& console) {
  const unsigned char* frame = input.Peek(kFrameSize);
  const int32_t length = frame == nullptr ? 0 : DecodeSigned32(frame + kLengthOffset);
  // What the reader refuses or fails on, the reader does.
  if (length <= 0 || length >= kFirstUnrepresentablePacketLength) {
    return ReadAndWrite(kPacketFormatId, input, message, output, console);
  }
  const int64_t recordSize = kFrameSize + length;
  if (!input.CanRead(recordSize)) {
    return ReadAndWrite(kPacketFormatId, input, message, output, console);
  }
  // The whole record in one piece: a packet in the writer's form goes out as it stands.
  const char* record = nullptr;
  if (recordSize <= BufferedReader::kMaxPeekSize) {
    record = reinterpret_cast<const char*>(input.Peek(recordSize));
    if (record == nullptr) return ReadAndWrite(kPacketFormatId, input, message, output, console);
    input.Skip(recordSize);
  } else {
    // Too large for the block: read once into memory of its own, as the reader would.
    char* const bytes = scratch.Payload(static_cast<std::size_t>(recordSize));
    std::memcpy(bytes, frame, kFrameSize);
    input.Skip(kFrameSize);
    if (input.Read(bytes + kFrameSize, length) != length) return false;
    record = bytes;
  }
  PacketFields fields;
  if (!ReadPayload({record + kFrameSize, static_cast<std::size_t>(length)}, scratch, fields)) {
    WritePacketRecord(fields, scratch, output, console);
  } else if (fields.msgType != kDroppedMsgType) {
    WriteRecordAsItStands(record, recordSize, output, console);
  }
  return true;
}

bool CopyCompressedRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                          LogStream& output, TextOutput& console) {
  const unsigned char* frame = input.Peek(kFrameSize);
  const int32_t length = frame == nullptr ? 0 : DecodeSigned32(frame + kLengthOffset);
  // What the reader refuses or fails on, the reader does.
  if (length <= 0 || length > kMaxCompressedLength || !input.CanRead(kFrameSize + length)) {
    return ReadAndWrite(kCompressedFormatId, input, message, output, console);
  }
  const int64_t recordSize = kFrameSize + length;
  const void* payload = nullptr;
  if (recordSize <= BufferedReader::kMaxPeekSize) {
    const unsigned char* record = input.Peek(recordSize);
    if (record == nullptr)
      return ReadAndWrite(kCompressedFormatId, input, message, output, console);
    payload = record + kFrameSize;
  } else {
    input.Skip(kFrameSize);
    char* const bytes = scratch.Payload(static_cast<std::size_t>(length));
    if (input.Read(bytes, length) != length) return false;
    payload = bytes;
  }
  const std::string_view inflated = scratch.Inflating().Inflate(payload, length);
  if (recordSize <= BufferedReader::kMaxPeekSize) input.Skip(recordSize);
  PacketFields fields;
  if (!ReadPayload(inflated, scratch, fields)) {
    WritePacketRecord(fields, scratch, output, console);
  } else if (fields.msgType != kDroppedMsgType) {
    WriteFramedPayload(inflated, scratch, output, console);
  }
  return true;
}

bool CopyFixedRecord(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                     RecordScratch& scratch, LogStream& output, TextOutput& console) {
  const unsigned char* header = input.Peek(kFormatIdSize + kFixedHeaderSize);
  const int64_t size = header == nullptr ? -1 : FixedRecordSize(header + kFormatIdSize);
  const unsigned char* record = size < 0 ? nullptr : input.Peek(kFormatIdSize + size);
  if (record == nullptr) return ReadAndWrite(formatId, input, message, output, console);
  PacketFields fields;
  FixedRecordFields(record + kFormatIdSize, static_cast<std::size_t>(size), scratch.Replaced(),
                    fields);
  input.Skip(kFormatIdSize + size);
  WritePacketRecord(fields, scratch, output, console);
  return true;
}

}  // namespace

bool CopyLogRecord(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                   RecordScratch& scratch, LogStream& output, TextOutput& console) {
  TrimAfterRecord trim(scratch);
  switch (formatId) {
    case kPacketFormatId:
      return CopyPacketRecord(input, message, scratch, output, console);
    case kCompressedFormatId:
      return CopyCompressedRecord(input, message, scratch, output, console);
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      return CopyFixedRecord(formatId, input, message, scratch, output, console);
    default:
      return ReadAndWrite(formatId, input, message, output, console);
  }
}

RecordTaken TakeRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                       LogStream& output, TextOutput& console) {
  const unsigned char* formatField = input.Peek(kFormatIdSize);
  if (formatField == nullptr) return {.kind = RecordTaken::Kind::kUnreadable};
  const uint32_t formatId = DecodeFixed32(formatField);
  if (!IsHandledFormatId(formatId)) {
    input.Skip(kFormatIdSize);
    return {.kind = RecordTaken::Kind::kUnsupported, .formatId = formatId};
  }
  if (!CopyLogRecord(formatId, input, message, scratch, output, console)) {
    return {.kind = RecordTaken::Kind::kUnreadable};
  }
  return {};
}

}  // namespace vt
