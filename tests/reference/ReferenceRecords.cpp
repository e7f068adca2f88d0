#include "reference/ReferenceRecords.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "records/CompressedRecord.h"
#include "records/FixedRecord.h"
#include "records/LogFormat.h"
#include "records/LogRecord.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt::reference {

namespace {

bool ReadPacket(LogStream& input, TVantrelMessage& message) {
  unsigned char field[4];
  if (input.Read(field, 4) != 4) return false;
  const int32_t length = DecodeSigned32(field);
  if (length <= 0) return false;
  if (length >= kFirstUnrepresentablePacketLength) throw EIntOverflow();
  if (!input.CanRead(length)) return false;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (input.Read(bytes.data(), length) != length) return false;
  ReadTransportPacketBytes(bytes, message);
  return true;
}

bool ReadCompressed(LogStream& input, TVantrelMessage& message) {
  unsigned char field[4];
  if (input.Read(field, 4) != 4) return false;
  const int32_t length = DecodeSigned32(field);
  if (length <= 0) return false;
  if (length > kMaxCompressedLength) throw ERangeError();
  if (!input.CanRead(length) && input.Size() >= 0) return false;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (input.Read(bytes.data(), length) != length) return false;
  ReadTransportPacketBytes(UnpackCompressedPacket(bytes.data(), length), message);
  return true;
}

// A field's text: its bytes that exist, up to the first zero byte, decoded.
std::u16string FieldText(const std::string& bytes, std::size_t offset, std::size_t width) {
  if (offset >= bytes.size()) return {};
  std::string_view field(bytes.data() + offset, std::min(width, bytes.size() - offset));
  field = field.substr(0, field.find('\0'));
  return Utf8ToUtf16(field);
}

bool ReadFixed(LogStream& input, TVantrelMessage& message) {
  using namespace fixed;
  std::string header(kHeaderSize, '\0');
  if (input.Read(header.data(), kHeaderSize) != static_cast<int64_t>(kHeaderSize)) return false;
  const TTimeStamp stamp{DecodeSigned32(header.data() + kTimeOffset),
                         DecodeSigned32(header.data() + kDateOffset)};
  if (!IsValidTimeStamp(stamp)) return false;
  const int64_t textLength = DecodeSigned32(header.data() + kTextLengthOffset);
  const int64_t detailsLength = DecodeSigned32(header.data() + kDetailsLengthOffset);
  if (textLength < 0 || detailsLength < 0 || textLength + detailsLength > kMaxTextLengths) {
    return false;
  }
  // The text area as far as the input goes; missing bytes read as zero.
  const int64_t want = std::min(textLength + detailsLength + 1, input.Remaining());
  std::string area(static_cast<std::size_t>(std::max<int64_t>(want, 0)), '\0');
  area.resize(static_cast<std::size_t>(std::max<int64_t>(input.Read(area.data(), want), 0)));

  message.SetMsgText(FieldText(area, 0, static_cast<std::size_t>(textLength)));
  message.SetDetails(FieldText(area, static_cast<std::size_t>(textLength),
                               static_cast<std::size_t>(detailsLength)));
  message.SetMsgType(DecodeSigned32(header.data() + kMsgTypeOffset));
  message.SetTimeStamp(stamp);
  message.SetProcessID(DecodeFixed32(header.data() + kProcessIdOffset));
  message.SetThreadName(FieldText(header, kThreadNameOffset, kThreadNameWidth));
  message.SetComputerName(FieldText(header, kComputerNameOffset, kComputerNameWidth));
  message.SetAppName(FieldText(header, kAppNameOffset, kAppNameWidth));
  message.SetTypeName(FieldText(header, kTypeNameOffset, kTypeNameWidth));
  message.SetCategory(FieldText(header, kCategoryOffset, kCategoryWidth));
  message.SetCategoryColor(DecodeSigned32(header.data() + kCategoryColorOffset));
  message.SetCategoryFontColor(DecodeSigned32(header.data() + kCategoryFontColorOffset));
  return true;
}

}  // namespace

bool ReadLogRecord(uint32_t formatId, LogStream& input, TVantrelMessage& message) {
  switch (formatId) {
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      return ReadFixed(input, message);
    case kPacketFormatId:
      return ReadPacket(input, message);
    case kCompressedFormatId:
      return ReadCompressed(input, message);
    default:
      return false;
  }
}

void WriteLogRecord(const TVantrelMessage& message, LogStream& output, TextOutput& console) {
  if (message.MsgType() == kDroppedMsgType) return;
  const std::string payload = TransportPacketBytes(message);
  std::string record(kFrameSize, '\0');
  EncodeFixed32(record.data(), kPacketFormatId);
  EncodeFixed32(record.data() + kLengthOffset,
                static_cast<uint32_t>(PacketLengthField(payload.size())));
  record += payload;
  WritePacketRecordBytes(record.data(), static_cast<int64_t>(record.size()), output, console);
}

}  // namespace vt::reference
