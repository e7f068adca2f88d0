#include "records/FixedRecord.h"

#include <algorithm>
#include <bit>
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

namespace {

// A text of an indexed run, [from, to) up to its first zero byte, with the form in which the
// writer writes it: quoted when it holds a byte that asks for quoting, its quotation marks
// doubled when it holds any. A word of marks at a time.
inline TextValue IndexedText(const char* run, const TextMarks* marks, std::size_t from,
                             std::size_t to) {
  std::size_t end = to;
  uint64_t causes = 0;
  uint64_t quotes = 0;
  for (std::size_t at = from; at < to;) {
    const TextMarks& word = marks[at / 64];
    const std::size_t shift = at % 64;
    const std::size_t count = std::min(to - at, 64 - shift);
    uint64_t kept = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    const uint64_t zeros = (word.zeros >> shift) & kept;
    if (zeros != 0) kept = (zeros & (0 - zeros)) - 1;  // the bytes before the first zero
    causes |= (word.causes >> shift) & kept;
    quotes |= (word.quotes >> shift) & kept;
    if (zeros != 0) {
      end = at + static_cast<std::size_t>(std::countr_zero(zeros));
      break;
    }
    at += count;
  }
  const TextForm form = quotes != 0   ? TextForm::kMarked
                        : causes != 0 ? TextForm::kQuoted
                                      : TextForm::kPlain;
  return {{run + from, end - from}, form};
}

// A name field's text, as IndexedText gives it, for a field at a constant place of the run's
// copy. No field is as wide as a word, so its marks are one word, or two joined where it crosses
// into the next, and its end is the first zero byte or its width: no loop, and no branch on what
// the field holds.
template <std::size_t kFrom, std::size_t kWidth>
inline TextValue NameText(const char* run, const TextMarks* marks) {
  static_assert(kWidth < 64);
  constexpr std::size_t kWord = kFrom / 64;
  constexpr std::size_t kShift = kFrom % 64;
  const auto bits = [&](uint64_t TextMarks::*kind) {
    uint64_t word = marks[kWord].*kind >> kShift;
    if constexpr (kShift + kWidth > 64) word |= marks[kWord + 1].*kind << (64 - kShift);
    return word;
  };
  // A mark just past the field stands for a zero byte there, so that one is always found.
  const uint64_t zeros = bits(&TextMarks::zeros) | uint64_t{1} << kWidth;
  const uint64_t kept = (zeros & (0 - zeros)) - 1;  // the bytes before the first zero
  const uint64_t causes = bits(&TextMarks::causes) & kept;
  const uint64_t quotes = bits(&TextMarks::quotes) & kept;
  const TextForm form = quotes != 0   ? TextForm::kMarked
                        : causes != 0 ? TextForm::kQuoted
                                      : TextForm::kPlain;
  return {{run + kFrom, static_cast<std::size_t>(std::countr_zero(zeros))}, form};
}

// The bit of PacketFields::backed for a text item, set when `backed`.
constexpr uint8_t Backed(Item item, bool backed = true) {
  return static_cast<uint8_t>(static_cast<unsigned>(backed)
                              << kTextSlots.of[static_cast<std::size_t>(item)]);
}

// The text area's marks are made on the stack for areas up to this size; a larger area's texts
// are cut and judged as they are written.
constexpr std::size_t kIndexedTextArea = 4096;

}  // namespace

void FixedRecordFields(const unsigned char* record, std::size_t size, std::size_t readable,
                       std::string& replaced, PacketFields& fields) {
  const unsigned char* const header = record;
  const unsigned char* const textArea = record + kHeaderSize;
  const std::size_t textAreaSize = size - kHeaderSize;
  const auto textLength =
      static_cast<std::size_t>(std::max<int32_t>(DecodeSigned32(header + kTextLengthOffset), 0));
  const auto detailsLength =
      static_cast<std::size_t>(std::max<int32_t>(DecodeSigned32(header + kDetailsLengthOffset), 0));
  const std::size_t textBytes = std::min(textLength + detailsLength, textAreaSize);

  // The record from the thread name to the texts' end is indexed as one run, in a copy whose
  // colour fields are zero bytes and whose end is filled up with them to whole words (the names
  // alone when the texts are too long to be indexed here). The index tells where each text ends
  // (its first zero byte), how the writer quotes it, and whether the run is well-formed UTF-8,
  // zero bytes and what follows them included: a sequence cut off by a zero byte or by the end of
  // the run is refused there. No sequence may run from one field into the next either, so a
  // field must not start with a continuation byte.
  constexpr std::size_t kRunBegin = kThreadNameOffset;
  constexpr std::size_t kNamesSize = kHeaderSize - kRunBegin;
  const bool indexed = textBytes <= kIndexedTextArea;
  const std::size_t runSize = kNamesSize + (indexed ? textBytes : 0);
  const std::size_t runWords = (runSize + 63) / 64;
  // Room for the zero bytes written behind the run's end, as far as a word.
  alignas(64) char run[(kNamesSize + kIndexedTextArea + 64 + 63) / 64 * 64];
  // Copied in pieces of a constant size, the last one ending with the run, which is longer than
  // one: no branch on the size for most records.
  constexpr std::size_t kPiece = 128;
  static_assert(kNamesSize >= kPiece);
  for (std::size_t at = 0; at + kPiece < runSize; at += kPiece) {
    std::memcpy(run + at, header + kRunBegin + at, kPiece);
  }
  std::memcpy(run + runSize - kPiece, header + kRunBegin + runSize - kPiece, kPiece);
  std::memset(run + runSize, 0, 64);
  std::memset(run + (kCategoryColorOffset - kRunBegin), 0, kTypeNameOffset - kCategoryColorOffset);
  TextMarks marks[sizeof run / 64];
  bool clean = (IndexText(run, runWords * 64, 0, runWords * 64, marks) & kIndexMalformed) == 0;
  // The copy holds each text at its place in the record: the views are of the record's bytes.
  const auto* header0 = reinterpret_cast<const char*>(header) + kRunBegin;
  fields.Text(Item::kThreadName) =
      NameText<kThreadNameOffset - kRunBegin, kThreadNameWidth>(header0, marks);
  fields.Text(Item::kComputerName) =
      NameText<kComputerNameOffset - kRunBegin, kComputerNameWidth>(header0, marks);
  fields.Text(Item::kAppName) = NameText<kAppNameOffset - kRunBegin, kAppNameWidth>(header0, marks);
  fields.Text(Item::kTypeName) =
      NameText<kTypeNameOffset - kRunBegin, kTypeNameWidth>(header0, marks);
  fields.Text(Item::kCategory) =
      NameText<kCategoryOffset - kRunBegin, kCategoryWidth>(header0, marks);

  const auto* area = reinterpret_cast<const char*>(textArea);
  const std::size_t textEnd = std::min(textLength, textBytes);
  if (indexed) {
    fields.Text(Item::kMsgText) = IndexedText(header0, marks, kNamesSize, kNamesSize + textEnd);
    fields.Text(Item::kDetails) =
        IndexedText(header0, marks, kNamesSize + textEnd, kNamesSize + textBytes);
  } else {
    const auto cut = [](std::string_view text) {
      if (const void* zero = std::memchr(text.data(), 0, text.size())) {
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()));
      }
      return TextValue{text, TextForm::kUnknown};
    };
    clean &= IsValidUtf8(area, area + textBytes);
    fields.Text(Item::kMsgText) = cut({area, textEnd});
    fields.Text(Item::kDetails) = cut({area + textEnd, textBytes - textEnd});
  }
  // The names are backed: the header goes on for kBackedBytes behind the start of each but the
  // last, the type name, behind which that many bytes have to be readable; so must they behind
  // the texts.
  static_assert(kThreadNameOffset < kComputerNameOffset && kComputerNameOffset < kAppNameOffset &&
                kAppNameOffset < kCategoryOffset && kCategoryOffset < kTypeNameOffset &&
                kCategoryOffset + kBackedBytes <= kHeaderSize);
  fields.backed = static_cast<uint8_t>(
      Backed(Item::kThreadName) | Backed(Item::kComputerName) | Backed(Item::kAppName) |
      Backed(Item::kCategory) |
      Backed(Item::kTypeName, kTypeNameOffset + kBackedBytes <= readable) |
      Backed(Item::kMsgText, kHeaderSize + kBackedBytes <= readable) |
      Backed(Item::kDetails, kHeaderSize + textEnd + kBackedBytes <= readable));
  const auto continues = [](const unsigned char* byte) { return (*byte & 0xC0) == 0x80; };
  // The run goes on from the type name into the message text (a zero byte when the texts are
  // empty or not in the run).
  clean &= !continues(header + kComputerNameOffset) && !continues(header + kAppNameOffset) &&
           !continues(header + kCategoryOffset) &&
           !continues(reinterpret_cast<const unsigned char*>(run) + kNamesSize) &&
           !(textBytes > textLength && continues(textArea + textLength));
  if (!clean) {
    // Each text is taken from the record as it stands, a malformed one replaced on its own, into
    // room that holds every replacement (three bytes at most for each byte), so that the views
    // stay valid.
    const auto field = [&](std::size_t offset, std::size_t width) {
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
    std::size_t room = 0;
    for (const auto& [item, bytes] : texts) room += 3 * bytes.size();
    fields.backed = 0;
    replaced.clear();
    replaced.reserve(room);
    for (const auto& [item, bytes] : texts) {
      fields.Text(item) = {bytes, TextForm::kUnknown};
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
