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

namespace {

// Trims the scratch memory however the record ends.
template <void (RecordScratch::*kTrim)()>
class TrimAfter {
 public:
  explicit TrimAfter(RecordScratch& scratch) : scratch_(scratch) {}
  TrimAfter(const TrimAfter&) = delete;
  TrimAfter& operator=(const TrimAfter&) = delete;
  ~TrimAfter() { (scratch_.*kTrim)(); }

 private:
  RecordScratch& scratch_;
};
using TrimAfterRecord = TrimAfter<&RecordScratch::Trim>;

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
template <class Output>
void WritePacketRecord(const PacketFields& fields, RecordScratch& scratch, Output& output,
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

// Reads a payload, readable up to `readableEnd` when that is given, into `fields`, trying the
// proof where it is worth it: true when the payload is proven to be what the writer writes for
// them.
bool ReadPayload(std::string_view payload, const char* readableEnd, RecordScratch& scratch,
                 PacketFields& fields) {
  const bool prove = scratch.ProofWorthTrying();
  const bool proven = ReadPacketPayload(payload, scratch.Replaced(), fields, prove, readableEnd);
  if (prove) scratch.ProofTried(proven);
  return proven;
}

// Appends a packet record whose bytes are already what WriteLogRecord writes: a small one copied
// into the output's room, a large one written from where it stands. Inlined: it is the way of
// nearly every record of a log in the writer's form.
template <class Output>
inline __attribute__((always_inline)) void WriteRecordAsItStands(const char* record, int64_t size,
                                                                 Output& output,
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
template <class Output>
void WriteFramedPayload(std::string_view payload, RecordScratch& scratch, Output& output,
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

// A packet or compressed record's payload, converted: proven, or read and written. A packet's
// payload may be read up to `readableEnd` when that is given. Inlined into the loop over whole
// records: a call of its own cost some 20 instructions a record.
template <class Output>
inline __attribute__((always_inline)) void CopyPayload(uint32_t formatId, const char* record,
                                                       int64_t recordSize, std::string_view payload,
                                                       const char* readableEnd,
                                                       RecordScratch& scratch, Output& output,
                                                       TextOutput& console) {
  PacketFields fields;
  if (formatId == kCompressedFormatId) {
    const std::string_view inflated =
        scratch.Inflating().Inflate(payload.data(), static_cast<int64_t>(payload.size()));
    if (!ReadPayload(inflated, nullptr, scratch, fields)) {
      WritePacketRecord(fields, scratch, output, console);
    } else if (fields.msgType != kDroppedMsgType) {
      WriteFramedPayload(inflated, scratch, output, console);
    }
    return;
  }
  if (!ReadPayload(payload, readableEnd, scratch, fields)) {
    WritePacketRecord(fields, scratch, output, console);
  } else if (fields.msgType != kDroppedMsgType) {
    WriteRecordAsItStands(record, recordSize, output, console);
  }
}

// A packet or compressed record too large for the input's block: read once into memory of its
// own, as the reader would, behind a copy of its frame.
template <class Output>
bool CopyLargeRecord(const RecordFrame& frame, BufferedReader& input, RecordScratch& scratch,
                     Output& output, TextOutput& console) {
  char* const record = scratch.Payload(static_cast<std::size_t>(frame.size));
  const unsigned char* field = input.Peek(kFrameSize);
  if (field == nullptr) return false;
  std::memcpy(record, field, kFrameSize);
  input.Skip(kFrameSize);
  if (input.Read(record + kFrameSize, frame.payloadLength) != frame.payloadLength) return false;
  CopyPayload(frame.formatId, record, frame.size,
              {record + kFrameSize, static_cast<std::size_t>(frame.payloadLength)}, nullptr,
              scratch, output, console);
  return true;
}

// A record that only the input itself can take (RecordFrame::Kind::kInPlace).
template <class Output>
bool CopyInPlace(const RecordFrame& frame, BufferedReader& input, TVantrelMessage& message,
                 RecordScratch& scratch, Output& output, TextOutput& console) {
  if (frame.large) return CopyLargeRecord(frame, input, scratch, output, console);
  // What the reader refuses or fails on, the reader does.
  return ReadAndWrite(frame.formatId, input, message, output, console);
}

// The bytes behind a full block let the texts at the end of its last record be copied in one
// piece too.
static_assert(BufferedReader::kBlockSlack >= kBackedBytes);

template <class Output>
void CopyWholeRecordTo(const RecordFrame& frame, const unsigned char* record,
                       const char* readableEnd, RecordScratch& scratch, Output& output,
                       TextOutput& console) {
  const auto* bytes = reinterpret_cast<const char*>(record);
  const auto payloadSize = static_cast<std::size_t>(frame.payloadLength);
  if (frame.formatId == kFixedFormatId || frame.formatId == kFixedFormatIdAlt) {
    TrimAfter<&RecordScratch::TrimAfterFixed> trim(scratch);
    PacketFields& fields = scratch.Fields();
    const auto readable = static_cast<std::size_t>(readableEnd - (bytes + frame.payloadOffset));
    FixedRecordFields(record + frame.payloadOffset, payloadSize, readable, scratch.Replaced(),
                      fields);
    WritePacketRecord(fields, scratch, output, console);
    return;
  }
  TrimAfterRecord trim(scratch);
  CopyPayload(frame.formatId, bytes, frame.size, {bytes + frame.payloadOffset, payloadSize},
              readableEnd, scratch, output, console);
}

template <class Output>
RecordTaken TakeRecordTo(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                         Output& output, TextOutput& console) {
  const RecordFrame frame = FrameRecord(input);
  switch (frame.kind) {
    case RecordFrame::Kind::kWhole:
      CopyWholeRecordTo(frame, frame.bytes, input.ReadableEnd(), scratch, output, console);
      input.Skip(frame.size);
      return {};
    case RecordFrame::Kind::kUnsupported:
      input.Skip(kFormatIdSize);
      return {.kind = RecordTaken::Kind::kUnsupported, .formatId = frame.formatId};
    case RecordFrame::Kind::kInPlace:
      break;
  }
  TrimAfterRecord trim(scratch);
  // A tail too short for a format ID cannot be read either.
  if (input.Peek(kFormatIdSize) == nullptr ||
      !CopyInPlace(frame, input, message, scratch, output, console)) {
    return {.kind = RecordTaken::Kind::kUnreadable};
  }
  return {};
}

}  // namespace

void CopyWholeRecord(const RecordFrame& frame, const unsigned char* record, const char* readableEnd,
                     RecordScratch& scratch, LogStream& output, TextOutput& console) {
  CopyWholeRecordTo(frame, record, readableEnd, scratch, output, console);
}

RecordTaken TakeRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                       LogStream& output, TextOutput& console) {
  return TakeRecordTo(input, message, scratch, output, console);
}

RecordTaken TakeRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                       BufferedWriter& output, TextOutput& console) {
  return TakeRecordTo(input, message, scratch, output, console);
}

}  // namespace vt
