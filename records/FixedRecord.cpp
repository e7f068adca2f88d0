#include "records/FixedRecord.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {

namespace {

// Header layout: offsets from the first byte after the format ID.
constexpr std::size_t kMsgTypeOffset = 0;
constexpr std::size_t kTimeOffset = 4;
constexpr std::size_t kDateOffset = 8;
constexpr std::size_t kTextLengthOffset = 16;
constexpr std::size_t kDetailsLengthOffset = 20;
constexpr std::size_t kProcessIdOffset = 24;
constexpr std::size_t kThreadNameOffset = 28;
constexpr std::size_t kThreadNameWidth = 26;
constexpr std::size_t kComputerNameOffset = 54;
constexpr std::size_t kComputerNameWidth = 16;
constexpr std::size_t kAppNameOffset = 70;
constexpr std::size_t kAppNameWidth = 41;
constexpr std::size_t kCategoryOffset = 111;
constexpr std::size_t kCategoryWidth = 41;
constexpr std::size_t kCategoryColorOffset = 152;
constexpr std::size_t kCategoryFontColorOffset = 156;
constexpr std::size_t kTypeNameOffset = 160;
constexpr std::size_t kTypeNameWidth = 41;

constexpr std::size_t kHeaderSize = static_cast<std::size_t>(kFixedHeaderSize);

// Beyond this the record's whole size (202 + L1 + L2) no longer fits a signed 32-bit integer;
// such a record is refused like a negative length rather than trusted.
constexpr int64_t kMaxTextLengths = 2147483445;

constexpr int32_t kMinDateExclusive = 730000;
constexpr int32_t kMaxDateExclusive = 766500;
constexpr int32_t kMaxTime = 86400000;

// Text areas are read as far as the input goes, so a damaged length costs no memory; growth
// beyond what the stream reports as left happens only as bytes actually arrive.
constexpr int64_t kReadChunk = 64 * 1024;

// The working buffer is reused between records; one that a large record grew is released
// afterwards so that it does not stay for the rest of the run.
constexpr std::size_t kKeptScratchCapacity = 1 << 20;

std::vector<unsigned char>& Scratch() {
  thread_local std::vector<unsigned char> scratch;
  return scratch;
}

class ScratchTrim {
 public:
  explicit ScratchTrim(std::vector<unsigned char>& scratch) : scratch_(scratch) {}
  ScratchTrim(const ScratchTrim&) = delete;
  ScratchTrim& operator=(const ScratchTrim&) = delete;
  ~ScratchTrim() {
    if (scratch_.capacity() > kKeptScratchCapacity) std::vector<unsigned char>().swap(scratch_);
  }

 private:
  std::vector<unsigned char>& scratch_;
};

// Makes room for `size` bytes; grows but never shrinks, and never clears what is kept.
void Reserve(std::vector<unsigned char>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize(size);
}

// The bytes [offset, offset + width) of `bytes` that exist, up to the first zero byte.
std::string_view CutText(const unsigned char* bytes, std::size_t size, std::size_t offset,
                         std::size_t width) {
  if (offset >= size) return {};
  std::size_t length = std::min(width, size - offset);
  const auto* begin = reinterpret_cast<const char*>(bytes + offset);
  if (const void* zero = std::memchr(begin, 0, length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - begin);
  }
  return {begin, length};
}

// Decodes through a reused buffer, so that repeated records cost no allocation once the
// message's strings and the buffer have grown to size.
void StoreText(TVantrelMessage& message, void (TVantrelMessage::*set)(std::u16string_view),
               std::string_view bytes) {
  thread_local std::u16string decoded;
  Utf8ToUtf16(bytes, decoded);
  (message.*set)(decoded);
  if (decoded.capacity() > kKeptScratchCapacity) std::u16string().swap(decoded);
}

// Reads up to `want` bytes of text area behind the header in `buffer`; returns how many arrived.
int64_t ReadTextArea(LogStream& input, std::vector<unsigned char>& buffer, int64_t want) {
  // A small area is asked for at once; only a larger one is worth asking the stream how much is
  // left, which may cost the operating system a call.
  int64_t asked = want <= kReadChunk ? want : std::min(want, input.Remaining());
  int64_t got = 0;
  if (asked > 0) {
    Reserve(buffer, kHeaderSize + static_cast<std::size_t>(asked));
    got = std::max<int64_t>(input.Read(buffer.data() + kHeaderSize, asked), 0);
  }
  // The stream may be unable to tell its size, or may have grown since it was asked; go on
  // while every request is met in full.
  while (got == asked && got < want) {
    asked = std::min(want, got + std::max(got, kReadChunk));
    Reserve(buffer, kHeaderSize + static_cast<std::size_t>(asked));
    int64_t n = input.Read(buffer.data() + kHeaderSize + got, asked - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

bool IsValidTimeStamp(TTimeStamp timeStamp) {
  return timeStamp.Date > kMinDateExclusive && timeStamp.Date < kMaxDateExclusive &&
         timeStamp.Time >= 0 && timeStamp.Time <= kMaxTime;
}

bool ReadFixedRecord(LogStream& input, TVantrelMessage& message) {
  try {
    std::vector<unsigned char>& buffer = Scratch();
    ScratchTrim trim(buffer);
    Reserve(buffer, kHeaderSize);
    if (input.Read(buffer.data(), kFixedHeaderSize) != kFixedHeaderSize) return false;

    const unsigned char* header = buffer.data();
    TTimeStamp timeStamp{DecodeSigned32(header + kTimeOffset),
                         DecodeSigned32(header + kDateOffset)};
    if (!IsValidTimeStamp(timeStamp)) return false;
    int64_t textLength = DecodeSigned32(header + kTextLengthOffset);
    int64_t detailsLength = DecodeSigned32(header + kDetailsLengthOffset);
    if (textLength < 0 || detailsLength < 0) return false;
    if (textLength + detailsLength > kMaxTextLengths) return false;

    // The trailing byte is part of the request, so the next record starts right behind it.
    int64_t got = ReadTextArea(input, buffer, textLength + detailsLength + 1);
    LoadFixedRecord(message, buffer.data(), kHeaderSize + static_cast<std::size_t>(got));
    return true;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

void LoadFixedRecord(TVantrelMessage& message, const unsigned char* record, std::size_t size) {
  // A record shorter than its header reads as if the missing bytes were zero.
  unsigned char padded[kHeaderSize] = {};
  const unsigned char* header = record;
  if (size < kHeaderSize) {
    if (size > 0) std::memcpy(padded, record, size);
    header = padded;
  }

  try {
    // The details start at offset L1 of the text area whatever the message text holds; only
    // bytes that exist are looked at, the rest count as zero.
    const unsigned char* textArea = record + std::min(size, kHeaderSize);
    std::size_t textAreaSize = size > kHeaderSize ? size - kHeaderSize : 0;
    auto textLength =
        static_cast<std::size_t>(std::max<int32_t>(DecodeSigned32(header + kTextLengthOffset), 0));
    auto detailsLength = static_cast<std::size_t>(
        std::max<int32_t>(DecodeSigned32(header + kDetailsLengthOffset), 0));
    StoreText(message, &TVantrelMessage::SetMsgText,
              CutText(textArea, textAreaSize, 0, textLength));
    StoreText(message, &TVantrelMessage::SetDetails,
              CutText(textArea, textAreaSize, textLength, detailsLength));

    message.SetMsgType(DecodeSigned32(header + kMsgTypeOffset));
    message.SetTimeStamp(
        {DecodeSigned32(header + kTimeOffset), DecodeSigned32(header + kDateOffset)});
    message.SetProcessID(DecodeFixed32(header + kProcessIdOffset));

    auto field = [&](std::size_t offset, std::size_t width) {
      return CutText(header, kHeaderSize, offset, width);
    };
    StoreText(message, &TVantrelMessage::SetThreadName, field(kThreadNameOffset, kThreadNameWidth));
    StoreText(message, &TVantrelMessage::SetComputerName,
              field(kComputerNameOffset, kComputerNameWidth));
    StoreText(message, &TVantrelMessage::SetAppName, field(kAppNameOffset, kAppNameWidth));
    StoreText(message, &TVantrelMessage::SetTypeName, field(kTypeNameOffset, kTypeNameWidth));
    StoreText(message, &TVantrelMessage::SetCategory, field(kCategoryOffset, kCategoryWidth));

    message.SetCategoryColor(DecodeSigned32(header + kCategoryColorOffset));
    message.SetCategoryFontColor(DecodeSigned32(header + kCategoryFontColorOffset));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

int64_t FixedRecordSize(const unsigned char* header) {
  const TTimeStamp timeStamp{DecodeSigned32(header + kTimeOffset),
                             DecodeSigned32(header + kDateOffset)};
  if (!IsValidTimeStamp(timeStamp)) return -1;
  const int64_t textLength = DecodeSigned32(header + kTextLengthOffset);
  const int64_t detailsLength = DecodeSigned32(header + kDetailsLengthOffset);
  if (textLength < 0 || detailsLength < 0) return -1;
  if (textLength + detailsLength > kMaxTextLengths) return -1;
  return kFixedHeaderSize + textLength + detailsLength + 1;
}

bool FixedRecordFields(const unsigned char* record, std::size_t size, TVantrelMessage& typeHolder,
                       PacketFields& fields) {
  if (size < kHeaderSize) return false;
  const unsigned char* const header = record;
  const unsigned char* const textArea = record + kHeaderSize;
  const std::size_t textAreaSize = size - kHeaderSize;
  const auto textLength =
      static_cast<std::size_t>(std::max<int32_t>(DecodeSigned32(header + kTextLengthOffset), 0));
  const auto detailsLength =
      static_cast<std::size_t>(std::max<int32_t>(DecodeSigned32(header + kDetailsLengthOffset), 0));
  auto field = [&](std::size_t offset, std::size_t width) {
    return CutText(header, kHeaderSize, offset, width);
  };
  fields.msgText = CutText(textArea, textAreaSize, 0, textLength);
  fields.details = CutText(textArea, textAreaSize, textLength, detailsLength);
  fields.threadName = field(kThreadNameOffset, kThreadNameWidth);
  fields.computerName = field(kComputerNameOffset, kComputerNameWidth);
  fields.appName = field(kAppNameOffset, kAppNameWidth);
  fields.typeName = field(kTypeNameOffset, kTypeNameWidth);
  fields.category = field(kCategoryOffset, kCategoryWidth);
  // The names and the texts are checked as the runs of bytes that hold them, zero bytes and what
  // follows them included: a sequence cut off by a zero byte or by the end of a run is refused
  // there. No sequence may run from one field into the next either, so a field must not start
  // with a continuation byte.
  const auto run = [](const unsigned char* bytes, std::size_t count) {
    return IsValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes), count));
  };
  const auto continues = [](const unsigned char* byte) { return (*byte & 0xC0) == 0x80; };
  // The name fields are checked as one run, in a copy whose colour fields are zero bytes and
  // whose end is filled up with them to whole blocks: one check instead of two, and none of
  // them on a short last block.
  constexpr std::size_t kNamesBegin = kThreadNameOffset;
  constexpr std::size_t kNamesEnd = kTypeNameOffset + kTypeNameWidth;
  unsigned char names[192] = {};
  static_assert(kNamesEnd - kNamesBegin <= sizeof names);
  std::memcpy(names, header + kNamesBegin, kCategoryColorOffset - kNamesBegin);
  std::memcpy(names + (kTypeNameOffset - kNamesBegin), header + kTypeNameOffset, kTypeNameWidth);
  if (!run(names, sizeof names) || continues(header + kComputerNameOffset) ||
      continues(header + kAppNameOffset) || continues(header + kCategoryOffset)) {
    return false;
  }
  const std::size_t texts = std::min(textLength + detailsLength, textAreaSize);
  if (!run(textArea, texts) || (texts > textLength && continues(textArea + textLength))) {
    return false;
  }

  typeHolder.Clear();
  typeHolder.SetMsgType(DecodeSigned32(header + kMsgTypeOffset));
  fields.msgType = typeHolder.MsgType();
  fields.msgContent = typeHolder.MsgContent();
  fields.dispatchId = {};
  fields.timeStamp = {DecodeSigned32(header + kTimeOffset), DecodeSigned32(header + kDateOffset)};
  fields.processId = DecodeFixed32(header + kProcessIdOffset);
  fields.categoryColor = DecodeSigned32(header + kCategoryColorOffset);
  fields.categoryFontColor = DecodeSigned32(header + kCategoryFontColorOffset);
  return true;
}

}  // namespace vt
