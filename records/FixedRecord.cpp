#include "records/FixedRecord.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/PacketText.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {

namespace {

using namespace fixed;

// Text areas are read as far as the input goes, so a damaged length costs no memory; growth
// beyond what the stream reports as left happens only as bytes actually arrive.
constexpr int64_t kReadChunk = 64 * 1024;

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
    std::vector<unsigned char> buffer;
    Reserve(buffer, kHeaderSize);
    if (input.Read(buffer.data(), static_cast<int64_t>(kHeaderSize)) !=
        static_cast<int64_t>(kHeaderSize))
      return false;

    const int64_t size = FixedRecordSize(buffer.data());
    if (size < 0) return false;

    // The trailing byte is part of the request, so the next record starts right behind it.
    int64_t got = ReadTextArea(input, buffer, size - static_cast<int64_t>(kHeaderSize));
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
    message.SetTextUtf8(Item::kMsgText, CutText(textArea, textAreaSize, 0, textLength));
    message.SetTextUtf8(Item::kDetails, CutText(textArea, textAreaSize, textLength, detailsLength));

    message.SetMsgType(DecodeSigned32(header + kMsgTypeOffset));
    message.SetTimeStamp(
        {DecodeSigned32(header + kTimeOffset), DecodeSigned32(header + kDateOffset)});
    message.SetProcessID(DecodeFixed32(header + kProcessIdOffset));

    auto field = [&](std::size_t offset, std::size_t width) {
      return CutText(header, kHeaderSize, offset, width);
    };
    message.SetTextUtf8(Item::kThreadName, field(kThreadNameOffset, kThreadNameWidth));
    message.SetTextUtf8(Item::kComputerName, field(kComputerNameOffset, kComputerNameWidth));
    message.SetTextUtf8(Item::kAppName, field(kAppNameOffset, kAppNameWidth));
    message.SetTextUtf8(Item::kTypeName, field(kTypeNameOffset, kTypeNameWidth));
    message.SetTextUtf8(Item::kCategory, field(kCategoryOffset, kCategoryWidth));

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
  return static_cast<int64_t>(kHeaderSize) + textLength + detailsLength +
         static_cast<int64_t>(kTrailerSize);
}

void FixedRecordFields(const unsigned char* record, std::size_t size, std::string& replaced,
                       PacketFields& fields) {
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
  const std::pair<Item, std::string_view> texts[] = {
      {Item::kMsgText, CutText(textArea, textAreaSize, 0, textLength)},
      {Item::kDetails, CutText(textArea, textAreaSize, textLength, detailsLength)},
      {Item::kThreadName, field(kThreadNameOffset, kThreadNameWidth)},
      {Item::kComputerName, field(kComputerNameOffset, kComputerNameWidth)},
      {Item::kAppName, field(kAppNameOffset, kAppNameWidth)},
      {Item::kTypeName, field(kTypeNameOffset, kTypeNameWidth)},
      {Item::kCategory, field(kCategoryOffset, kCategoryWidth)},
  };
  for (const auto& [item, bytes] : texts) fields.Text(item) = {bytes, TextForm::kUnknown};

  // Mostly every text is well-formed, which is checked on the runs of bytes that hold them, zero
  // bytes and what follows them included: a sequence cut off by a zero byte or by the end of a
  // run is refused there. No sequence may run from one field into the next either, so a field
  // must not start with a continuation byte. The name fields are checked as one run, in a copy
  // whose colour fields are zero bytes and whose end is filled up with them to whole blocks.
  const auto run = [](const unsigned char* bytes, std::size_t count) {
    const auto* p = reinterpret_cast<const char*>(bytes);
    return IsValidUtf8(p, p + count);
  };
  const auto continues = [](const unsigned char* byte) { return (*byte & 0xC0) == 0x80; };
  constexpr std::size_t kNamesBegin = kThreadNameOffset;
  constexpr std::size_t kNamesEnd = kTypeNameOffset + kTypeNameWidth;
  constexpr std::size_t kBlock = static_cast<std::size_t>(ScanWidth::kAvx2);
  unsigned char names[(kNamesEnd - kNamesBegin + kBlock - 1) / kBlock * kBlock] = {};
  std::memcpy(names, header + kNamesBegin, kCategoryColorOffset - kNamesBegin);
  std::memcpy(names + (kTypeNameOffset - kNamesBegin), header + kTypeNameOffset, kTypeNameWidth);
  const std::size_t textBytes = std::min(textLength + detailsLength, textAreaSize);
  const bool clean = run(names, sizeof names) && !continues(header + kComputerNameOffset) &&
                     !continues(header + kAppNameOffset) && !continues(header + kCategoryOffset) &&
                     run(textArea, textBytes) &&
                     !(textBytes > textLength && continues(textArea + textLength));
  if (!clean) {
    // Each malformed text is replaced on its own, into room that holds every replacement (three
    // bytes at most for each byte), so that the views stay valid.
    std::size_t room = 0;
    for (const auto& [item, bytes] : texts) room += 3 * bytes.size();
    replaced.clear();
    replaced.reserve(room);
    for (const auto& [item, bytes] : texts) {
      if (IsValidUtf8(bytes.data(), bytes.data() + bytes.size())) continue;
      const std::size_t start = replaced.size();
      AppendUtf8Replacing(bytes, replaced);
      fields.Text(item).bytes = std::string_view(replaced).substr(start);
    }
  }

  ApplyMsgType(DecodeSigned32(header + kMsgTypeOffset), fields.msgType, fields.msgContent);
  fields.timeStamp = {DecodeSigned32(header + kTimeOffset), DecodeSigned32(header + kDateOffset)};
  fields.processId = DecodeFixed32(header + kProcessIdOffset);
  fields.categoryColor = DecodeSigned32(header + kCategoryColorOffset);
  fields.categoryFontColor = DecodeSigned32(header + kCategoryFontColorOffset);
}

}  // namespace vt
