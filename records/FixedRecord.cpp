#include "records/FixedRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The form in which the writer writes a text whose marks are `causes` and `quotes`: quoted when
// it holds a byte that asks for quoting, its quotation marks doubled when it holds any. A
// quotation mark asks for quoting too, so the form is counted up from kPlain rather than chosen
// by branches, which the texts take at random.
inline TextForm FormOf(uint64_t causes, uint64_t quotes) {
  static_assert(static_cast<int>(TextForm::kQuoted) == static_cast<int>(TextForm::kPlain) + 1 &&
                static_cast<int>(TextForm::kMarked) == static_cast<int>(TextForm::kPlain) + 3);
  return static_cast<TextForm>(static_cast<int>(TextForm::kPlain) + static_cast<int>(causes != 0) +
                               2 * static_cast<int>(quotes != 0));
}

// A text at `text` that stands in an indexed run at [from, to), up to its first zero byte, with
// the form in which the writer writes it. A word of marks at a time.
inline TextValue IndexedText(const char* text, const TextMarks* marks, std::size_t from,
                             std::size_t to) {
  std::size_t end = to;
  uint64_t causes = 0;
  uint64_t quotes = 0;
  for (std::size_t at = from; at < to;) {
    const TextMarks& word = marks[at / 64];
    const std::size_t shift = at % 64;
    const std::size_t count = std::min(to - at, 64 - shift);
    uint64_t kept = ~uint64_t{0} >> (64 - count);  // count is 1 to 64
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
  return {{text, end - from}, FormOf(causes, quotes)};
}

// The marks of the names, which lie in the first words of a run, as bits one after another in
// memory (each kind's words in a row, and a zero word after them), so that the marks of any name
// are one load away.
constexpr std::size_t kNameWords = 3;
static_assert(std::endian::native == std::endian::little);
struct NameMarks {
  uint64_t causes[kNameWords + 1];
  uint64_t quotes[kNameWords + 1];

  explicit NameMarks(const TextMarks* marks) {
    for (std::size_t k = 0; k < kNameWords; ++k) {
      causes[k] = marks[k].causes;
      quotes[k] = marks[k].quotes;
    }
    causes[kNameWords] = 0;
    quotes[kNameWords] = 0;
  }

  // A name of `length` bytes at `text`, which stand in the run from `from` on, with the form in
  // which the writer writes it. No name is longer than 57 bytes, so that the eight bytes of marks
  // from its first byte's hold its own (bit i of a word is in its byte i / 8).
  TextValue Name(const char* text, std::size_t length, std::size_t from) const {
    const uint64_t kept = (uint64_t{1} << length) - 1;
    const auto bits = [&](const uint64_t* kind) {
      uint64_t word;
      std::memcpy(&word, reinterpret_cast<const unsigned char*>(kind) + from / 8, sizeof word);
      return (word >> (from % 8)) & kept;
    };
    return {{text, length}, FormOf(bits(causes), bits(quotes))};
  }
};

// Copies a name field of the header behind `out`, as wide as the field (the next piece
// overwrites what lies past the name), and a zero byte right after its name: its bytes up to its
// first zero byte or its width, whose length it returns.
template <std::size_t kOffset, std::size_t kWidth>
inline std::size_t PackName(const unsigned char* header, char* out) {
  static_assert(kWidth >= 16 && kWidth <= 48);
  const unsigned char* const field = header + kOffset;
#if defined(__SSE2__)
  // A mark just past the field stands for a zero byte there, so that one is always found.
  uint64_t zeros = uint64_t{1} << kWidth;
  const auto piece = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes);
    zeros |= static_cast<uint64_t>(static_cast<uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))))
             << at;
  };
  if constexpr (kWidth > 16) piece(0);
  if constexpr (kWidth > 32) piece(16);
  piece(kWidth - 16);
  const auto length = static_cast<std::size_t>(std::countr_zero(zeros));
#else
  std::memcpy(out, field, kWidth);
  const void* const zero = std::memchr(field, 0, kWidth);
  const std::size_t length =
      zero == nullptr ? kWidth
                      : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field);
#endif
  out[length] = 0;
  return length;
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

  // The names, each up to its first zero byte and followed by one, then the texts (when they are
  // short enough to be indexed here), are indexed as one run, in a copy filled up with zero bytes
  // to whole words. The index tells where each text ends (its first zero byte), how the writer
  // quotes it, and whether the run is well-formed UTF-8: a sequence cut off by a zero byte or by a
  // name's end is refused there, and so is one that starts with a continuation byte after a name.
  // Of the bytes that are not written, only the texts' behind a zero byte are judged (a fault
  // there only sends the record the slow way). The message text must not end with a sequence that
  // the details go on with either.
  constexpr std::size_t kNamesRoom =
      kThreadNameWidth + kComputerNameWidth + kAppNameWidth + kCategoryWidth + kTypeNameWidth + 5;
  // Room for the zero bytes written behind the run's end, as far as a word.
  alignas(64) char run[(kNamesRoom + kIndexedTextArea + 64 + 63) / 64 * 64];
  std::size_t at = 0;
  const std::size_t threadAt = at;
  at += PackName<kThreadNameOffset, kThreadNameWidth>(header, run + at) + 1;
  const std::size_t computerAt = at;
  at += PackName<kComputerNameOffset, kComputerNameWidth>(header, run + at) + 1;
  const std::size_t appAt = at;
  at += PackName<kAppNameOffset, kAppNameWidth>(header, run + at) + 1;
  const std::size_t categoryAt = at;
  at += PackName<kCategoryOffset, kCategoryWidth>(header, run + at) + 1;
  const std::size_t typeAt = at;
  at += PackName<kTypeNameOffset, kTypeNameWidth>(header, run + at) + 1;
  const std::size_t textsAt = at;
  const bool indexed = textBytes <= kIndexedTextArea;
  const std::size_t copied = indexed ? textBytes : 0;
  // In pieces of a constant size where the record, or what may be read behind it, goes on that
  // far, the first one whatever the texts hold (nearly every record's fit in it); the zero bytes
  // below overwrite what is copied past the texts.
  if (kHeaderSize + std::max<std::size_t>((copied + 63) / 64, 1) * 64 <= readable) {
    std::memcpy(run + at, textArea, 64);
    for (std::size_t k = 64; k < copied; k += 64) std::memcpy(run + at + k, textArea + k, 64);
  } else {
    std::memcpy(run + at, textArea, copied);
  }
  at += copied;
  std::memset(run + at, 0, 64);
  const std::size_t words = (at + 63) / 64;
  // The words of the names' marks that the run does not reach are cleared.
  TextMarks marks[sizeof run / 64];
  static_assert(kNameWords == 3);
  marks[1] = {};
  marks[2] = {};
  bool clean = (IndexText(run, words * 64, 0, words * 64, marks) & kIndexMalformed) == 0;
  static_assert(kNamesRoom <= kNameWords * 64 &&
                std::max({kThreadNameWidth, kComputerNameWidth, kAppNameWidth, kCategoryWidth,
                          kTypeNameWidth}) <= 57);
  const NameMarks nameMarks(marks);
  const auto name = [&](std::size_t offset, std::size_t from, std::size_t next) {
    return nameMarks.Name(reinterpret_cast<const char*>(header) + offset, next - 1 - from, from);
  };
  fields.Text(Item::kThreadName) = name(kThreadNameOffset, threadAt, computerAt);
  fields.Text(Item::kComputerName) = name(kComputerNameOffset, computerAt, appAt);
  fields.Text(Item::kAppName) = name(kAppNameOffset, appAt, categoryAt);
  fields.Text(Item::kCategory) = name(kCategoryOffset, categoryAt, typeAt);
  fields.Text(Item::kTypeName) = name(kTypeNameOffset, typeAt, textsAt);

  const auto* area = reinterpret_cast<const char*>(textArea);
  const std::size_t textEnd = std::min(textLength, textBytes);
  if (indexed) {
    fields.Text(Item::kMsgText) = IndexedText(area, marks, textsAt, textsAt + textEnd);
    fields.Text(Item::kDetails) =
        IndexedText(area + textEnd, marks, textsAt + textEnd, textsAt + textBytes);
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
  clean &= !(textBytes > textLength && continues(textArea + textLength));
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

  fields.Text(Item::kDispatchID) = {};
  fields.msgContent = kClearedMsgContent;
  ApplyMsgType(DecodeSigned32(header + kMsgTypeOffset), fields.msgType, fields.msgContent);
  fields.timeStamp = {DecodeSigned32(header + kTimeOffset), DecodeSigned32(header + kDateOffset)};
  fields.processId = DecodeFixed32(header + kProcessIdOffset);
  fields.categoryColor = DecodeSigned32(header + kCategoryColorOffset);
  fields.categoryFontColor = DecodeSigned32(header + kCategoryFontColorOffset);
}

}  // namespace vt
