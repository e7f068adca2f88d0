#include "reference/ReferenceRecords.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "records/LogFormat.h"
#include "reference/ReferenceChoices.h"
#include "reference/ReferenceUtf.h"
#include "util/Errors.h"

namespace vt::reference {

namespace {

uint32_t Unsigned32(std::string_view bytes, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t k = 4; k-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + k]);
  }
  return value;
}

int32_t Signed32(std::string_view bytes, std::size_t offset) {
  return static_cast<int32_t>(Unsigned32(bytes, offset));
}

std::string LittleEndian32(uint32_t value) {
  std::string bytes;
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(value >> (8 * k) & 0xFF));
  return bytes;
}

// The length field of a packet or compressed packet record, checked: the length, or -1 when the
// record cannot be read. `maxLength` is the longest payload whose buffer can be had; a longer
// one throws `TooLong`.
template <typename TooLong>
int64_t ReadPayloadLength(ByteInput& input, int64_t maxLength) {
  const std::string_view field = input.Read(kLengthSize);
  if (field.size() != kLengthSize) return -1;
  const int32_t length = Signed32(field, 0);
  if (length <= 0) return -1;
  if (length > maxLength) throw TooLong();
  if (choice::kLengthBeyondInputRefusedUnread &&
      static_cast<std::size_t>(length) > input.Remaining()) {
    return -1;
  }
  return length;
}

bool ReadPacket(ByteInput& input, TVantrelMessage& message) {
  const int64_t length =
      ReadPayloadLength<EIntOverflow>(input, kFirstUnrepresentablePacketLength - 1);
  if (length < 0) return false;
  const std::string_view payload = input.Read(static_cast<std::size_t>(length));
  if (payload.size() != static_cast<std::size_t>(length)) return false;
  ReadTransportPacketBytes(payload, message);
  return true;
}

bool ReadCompressed(ByteInput& input, TVantrelMessage& message) {
  const int64_t length = ReadPayloadLength<ERangeError>(input, kMaxCompressedLength);
  if (length < 0) return false;
  const std::string_view payload = input.Read(static_cast<std::size_t>(length));
  if (payload.size() != static_cast<std::size_t>(length)) return false;
  ReadTransportPacketBytes(UnpackCompressedPacket(payload), message);
  return true;
}

bool IsValidTimeStamp(const TTimeStamp& stamp) {
  return stamp.Date > fixed::kMinDateExclusive && stamp.Date < fixed::kMaxDateExclusive &&
         stamp.Time >= 0 && stamp.Time <= fixed::kMaxTime;
}

// A text of the fixed layout: the bytes of [offset, offset + width) that `bytes` holds, up to the
// first zero byte, decoded. Bytes that never arrived count as zeros, so the text ends where
// `bytes` does.
std::u16string FixedText(std::string_view bytes, std::size_t offset, std::size_t width) {
  if (offset >= bytes.size()) return {};
  std::string_view field = bytes.substr(offset, width);
  field = field.substr(0, field.find('\0'));
  return DecodeUtf8(field);
}

bool ReadFixed(ByteInput& input, TVantrelMessage& message) {
  using namespace fixed;
  const std::string_view header = input.Read(kHeaderSize);
  if (header.size() != kHeaderSize) return false;
  const TTimeStamp stamp{Signed32(header, kTimeOffset), Signed32(header, kDateOffset)};
  if (!IsValidTimeStamp(stamp)) return false;
  const int64_t textLength = Signed32(header, kTextLengthOffset);
  const int64_t detailsLength = Signed32(header, kDetailsLengthOffset);
  if (textLength < 0 || detailsLength < 0) return false;
  if (textLength + detailsLength > choice::kMaxFixedTextLengths) return false;

  // The text area and its trailing byte, as far as the input holds them.
  const std::string_view area =
      input.Read(static_cast<std::size_t>(textLength + detailsLength) + kTrailerSize);
  message.SetMsgText(FixedText(area, 0, static_cast<std::size_t>(textLength)));
  message.SetDetails(FixedText(area, static_cast<std::size_t>(textLength),
                               static_cast<std::size_t>(detailsLength)));
  message.SetMsgType(static_cast<int32_t>(Unsigned32(header, kMsgTypeOffset)));
  message.SetTimeStamp(stamp);
  message.SetProcessID(Unsigned32(header, kProcessIdOffset));
  message.SetThreadName(FixedText(header, kThreadNameOffset, kThreadNameWidth));
  message.SetComputerName(FixedText(header, kComputerNameOffset, kComputerNameWidth));
  message.SetAppName(FixedText(header, kAppNameOffset, kAppNameWidth));
  message.SetTypeName(FixedText(header, kTypeNameOffset, kTypeNameWidth));
  message.SetCategory(FixedText(header, kCategoryOffset, kCategoryWidth));
  message.SetCategoryColor(Signed32(header, kCategoryColorOffset));
  message.SetCategoryFontColor(Signed32(header, kCategoryFontColorOffset));
  return true;
}

// Ends a zlib stream whatever happens to the inflating.
class InflateStream {
 public:
  explicit InflateStream(std::string_view payload) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    stream_.avail_in = static_cast<uInt>(payload.size());
    const int result = inflateInit(&stream_);
    if (result < 0) throw EZDecompressionError(zError(result));
    open_ = true;
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (open_) inflateEnd(&stream_);
  }

  z_stream& Stream() { return stream_; }

  void End() {
    open_ = false;
    const int result = inflateEnd(&stream_);
    if (result < 0) throw EZDecompressionError(zError(result));
  }

 private:
  z_stream stream_{};
  bool open_ = false;
};

}  // namespace

std::string_view ByteInput::Read(std::size_t count) {
  const std::string_view bytes = bytes_.substr(position_, count);
  position_ += bytes.size();
  return bytes;
}

std::optional<uint32_t> ReadFormatId(ByteInput& input) {
  const std::string_view field = input.Read(kFormatIdSize);
  if (field.size() != kFormatIdSize) return std::nullopt;
  return Unsigned32(field, 0);
}

bool IsHandledFormatId(uint32_t formatId) {
  return formatId == kFixedFormatId || formatId == kFixedFormatIdAlt ||
         formatId == kPacketFormatId || formatId == kCompressedFormatId;
}

std::u16string UnsupportedFormatLine(uint32_t formatId) {
  std::u16string hex;
  do {
    hex.insert(hex.begin(), u"0123456789ABCDEF"[formatId % 16]);
    formatId /= 16;
  } while (formatId != 0);
  return u"Unsupported Message Format ($" + hex + u")";
}

bool ReadLogRecord(uint32_t formatId, ByteInput& input, TVantrelMessage& message) {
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

std::string UnpackCompressedPacket(std::string_view payload, std::size_t limit) {
  // The output grows by a fixed step: the payload's length rounded up to a multiple of 256. It
  // never has room for more than one byte past the limit, which tells a text that goes on.
  const std::size_t step = (payload.size() + 255) & ~std::size_t{255};
  const std::size_t room = limit == SIZE_MAX ? limit : limit + 1;
  std::string output(std::min(step, room), '\0');
  InflateStream inflating(payload);
  z_stream& stream = inflating.Stream();
  std::size_t produced = 0;
  for (;;) {
    const std::size_t space = output.size() - produced;
    stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
    stream.avail_out = static_cast<uInt>(space);
    const int result = inflate(&stream, Z_NO_FLUSH);
    produced += space - stream.avail_out;
    if (produced > limit) throw ERangeError();
    if (result == Z_STREAM_END) break;
    // Every other result but Z_OK fails, Z_BUF_ERROR and Z_NEED_DICT included: then no further
    // call could make progress (ReferenceChoices.h).
    if (result != Z_OK) throw EZDecompressionError(zError(result));
    output.resize(std::min(produced + step, room));
  }
  inflating.End();
  output.resize(produced);
  return output;
}

std::string PacketRecordBytes(const TVantrelMessage& message) {
  if (message.MsgType() == kDroppedMsgType) return {};
  const std::string payload = TransportPacketBytes(message);
  if (static_cast<int64_t>(payload.size()) > choice::kMaxPacketPayload) throw ERangeError();
  return LittleEndian32(kPacketFormatId) + LittleEndian32(static_cast<uint32_t>(payload.size())) +
         payload;
}

}  // namespace vt::reference
