#include "tools/SampleRecords.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "message/PacketText.h"
#include "records/LogFormat.h"
#include "records/LogRecord.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/TextOutput.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {

// ---------------------------------------------------------------------------------------------
// Messages as fixed-layout records read them

namespace {

// Fixed-layout character fields: header offset (after the format ID) and width.
struct CharField {
  std::size_t offset;
  std::size_t width;
};
constexpr CharField kThreadNameField{fixed::kThreadNameOffset, fixed::kThreadNameWidth};
constexpr CharField kComputerNameField{fixed::kComputerNameOffset, fixed::kComputerNameWidth};
constexpr CharField kAppNameField{fixed::kAppNameOffset, fixed::kAppNameWidth};
constexpr CharField kCategoryField{fixed::kCategoryOffset, fixed::kCategoryWidth};
constexpr CharField kTypeNameField{fixed::kTypeNameOffset, fixed::kTypeNameWidth};

// Whatever UTF-8 round trip and zero-byte cut the fixed-layout reader applies.
std::u16string AsFixedText(std::u16string_view text) {
  std::string bytes = Utf16ToUtf8(text);
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  return Utf8ToUtf16(bytes);
}

std::u16string AsFixedField(std::u16string_view text, CharField field) {
  std::string bytes = Utf8CutToWidth(text, field.width);
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  return Utf8ToUtf16(bytes);
}

// The value of the fixed-layout type field that makes the reader's MsgType setter restore both
// MsgType and a content kind in MsgContent.
int32_t FixedTypeField(const TVantrelMessage& message) {
  if (message.MsgType() != 0) return message.MsgType();
  return IsContentKind(message.MsgContent()) ? message.MsgContent() : 0;
}

}  // namespace

std::string Utf8CutToWidth(std::u16string_view text, std::size_t width) {
  std::string bytes = Utf16ToUtf8(text);
  if (bytes.size() <= width) return bytes;
  std::size_t end = width;
  // Back up to the lead byte of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  bytes.resize(end);
  return bytes;
}

TVantrelMessage FitToFixedLayout(const TVantrelMessage& message) {
  TVantrelMessage fitted;
  fitted.SetMsgType(FixedTypeField(message));
  fitted.SetMsgText(AsFixedText(message.MsgText()));
  fitted.SetDetails(AsFixedText(message.Details()));
  fitted.SetTimeStamp(message.TimeStamp());
  fitted.SetProcessID(message.ProcessID());
  fitted.SetThreadName(AsFixedField(message.ThreadName(), kThreadNameField));
  fitted.SetComputerName(AsFixedField(message.ComputerName(), kComputerNameField));
  fitted.SetAppName(AsFixedField(message.AppName(), kAppNameField));
  fitted.SetTypeName(AsFixedField(message.TypeName(), kTypeNameField));
  fitted.SetCategory(AsFixedField(message.Category(), kCategoryField));
  fitted.SetCategoryColor(message.CategoryColor());
  fitted.SetCategoryFontColor(message.CategoryFontColor());
  return fitted;
}

// ---------------------------------------------------------------------------------------------
// Record writers

namespace {

void PutFixed32(std::string& bytes, std::size_t offset, uint32_t value) {
  EncodeFixed32(bytes.data() + offset, value);
}

void PutField(std::string& record, std::size_t bodyOffset, CharField field,
              std::u16string_view text) {
  const std::string bytes = Utf8CutToWidth(text, field.width);
  record.replace(bodyOffset + field.offset, bytes.size(), bytes);
}

// One write for the whole record; a short one leaves nothing of the record behind.
void WriteWhole(LogStream& output, const std::string& record) {
  const int64_t start = output.Position();
  const auto size = static_cast<int64_t>(record.size());
  if (output.Write(record.data(), size) != size) {
    output.Truncate(start);
    throw EAbort();
  }
}

std::string PacketFrame(uint32_t formatId, std::size_t payloadBytes) {
  std::string frame(kFrameSize, '\0');
  PutFixed32(frame, 0, formatId);
  PutFixed32(frame, kLengthOffset, static_cast<uint32_t>(PacketLengthField(payloadBytes)));
  return frame;
}

// The splitter's writer reports a failed write on a console before it raises EAbort; the
// generator reports the failure itself.
class SilentConsole : public TextOutput {
 public:
  void WriteLine(std::u16string_view) override {}
};

}  // namespace

void WriteFixedRecord(const TVantrelMessage& message, LogStream& output, uint32_t formatId,
                      uint32_t unusedField) {
  const std::string text = Utf16ToUtf8(message.MsgText());
  const std::string details = Utf16ToUtf8(message.Details());
  // The reader must be able to size the whole record as a signed 32-bit number.
  constexpr auto kMostTextBytes = static_cast<std::size_t>(fixed::kMaxTextLengths);
  if (text.size() > kMostTextBytes || details.size() > kMostTextBytes - text.size()) {
    throw ERangeError();
  }

  constexpr auto kBody = static_cast<std::size_t>(kFormatIdSize);
  std::string record(kBody + fixed::kHeaderSize, '\0');
  record.reserve(record.size() + text.size() + details.size() + fixed::kTrailerSize);
  PutFixed32(record, 0, formatId);
  PutFixed32(record, kBody + fixed::kMsgTypeOffset, static_cast<uint32_t>(FixedTypeField(message)));
  PutFixed32(record, kBody + fixed::kTimeOffset, static_cast<uint32_t>(message.TimeStamp().Time));
  PutFixed32(record, kBody + fixed::kDateOffset, static_cast<uint32_t>(message.TimeStamp().Date));
  PutFixed32(record, kBody + fixed::kUnusedOffset, unusedField);
  PutFixed32(record, kBody + fixed::kTextLengthOffset, static_cast<uint32_t>(text.size()));
  PutFixed32(record, kBody + fixed::kDetailsLengthOffset, static_cast<uint32_t>(details.size()));
  PutFixed32(record, kBody + fixed::kProcessIdOffset, message.ProcessID());
  PutField(record, kBody, kThreadNameField, message.ThreadName());
  PutField(record, kBody, kComputerNameField, message.ComputerName());
  PutField(record, kBody, kAppNameField, message.AppName());
  PutField(record, kBody, kCategoryField, message.Category());
  PutFixed32(record, kBody + fixed::kCategoryColorOffset,
             static_cast<uint32_t>(message.CategoryColor()));
  PutFixed32(record, kBody + fixed::kCategoryFontColorOffset,
             static_cast<uint32_t>(message.CategoryFontColor()));
  PutField(record, kBody, kTypeNameField, message.TypeName());
  record.append(text);
  record.append(details);
  record.append(fixed::kTrailerSize, '\0');
  WriteWhole(output, record);
}

void WriteCompressedRecord(const TVantrelMessage& message, LogStream& output, int level,
                           SampleRandom* otherForm) {
  if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) throw ERangeError();
  const std::string packet = otherForm != nullptr ? OtherFormPacket(message, *otherForm)
                                                  : Utf16ToUtf8(message.AsTransportPacket());
  if (packet.size() > std::numeric_limits<uLong>::max()) throw ERangeError();
  const auto packetSize = static_cast<uLong>(packet.size());
  uLongf payloadSize = compressBound(packetSize);
  std::string payload(payloadSize, '\0');
  const int result = compress2(reinterpret_cast<Bytef*>(payload.data()), &payloadSize,
                               reinterpret_cast<const Bytef*>(packet.data()), packetSize, level);
  if (result == Z_MEM_ERROR) throw EOutOfMemory();
  if (result != Z_OK) throw ERangeError();
  payload.resize(payloadSize);
  WriteWhole(output, PacketFrame(kCompressedFormatId, payload.size()) + payload);
}

void WritePacketRecord(const TVantrelMessage& message, LogStream& output, SampleRandom* otherForm) {
  if (otherForm != nullptr) {
    const std::string payload = OtherFormPacket(message, *otherForm);
    WriteWhole(output, PacketFrame(kPacketFormatId, payload.size()) + payload);
    return;
  }
  if (message.MsgType() != kDroppedMsgType) {
    SilentConsole console;
    WriteLogRecord(message, output, console);
    return;
  }
  const std::string payload = Utf16ToUtf8(message.AsTransportPacket());
  WriteWhole(output, PacketFrame(kPacketFormatId, payload.size()) + payload);
}

// ---------------------------------------------------------------------------------------------
// Packets in another writer's form

namespace {

// A number in another legal form: leading zeros, a plus sign, or hexadecimal (all four prefixes)
// where `hex` allows it; negative numbers keep their sign before the magnitude.
std::string OtherNumber(int64_t value, bool hex, SampleRandom& random) {
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  const uint64_t roll = random.Below(hex ? 5 : 2);
  if (roll >= 2) {
    static const char* const kPrefixes[] = {"$", "0x", "x", "X", "0X"};
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, random.Chance(50) ? "%llX" : "%llx",
                  static_cast<unsigned long long>(magnitude));
    digits = std::string(kPrefixes[random.Below(5)]) + std::string(random.Below(3), '0') + buffer;
  } else {
    const bool plus = roll == 1 && !negative;
    digits = std::string(plus ? "+" : "") + std::string(1 + random.Below(3), '0') +
             std::to_string(magnitude);
  }
  return negative ? "-" + digits : digits;
}

// `name` with its ASCII letters in a random mix of cases.
std::string OtherCase(std::string_view name, SampleRandom& random) {
  std::string out(name);
  for (char& c : out) {
    if (random.Chance(50)) c = static_cast<char>(c >= 'a' ? c - 32 : c + 32);
  }
  return out;
}

// `item` quoted, its quotation marks doubled.
std::string Quoted(std::string_view item) {
  std::string out(1, kQuote);
  for (char c : item) {
    out += c;
    if (c == kQuote) out += kQuote;
  }
  return out + kQuote;
}

// The writer's rule for when an item must be quoted.
bool NeedsQuotes(std::string_view item) {
  return std::any_of(item.begin(), item.end(),
                     [](char c) { return IsQuoteCause(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string OtherFormPacket(const TVantrelMessage& message, SampleRandom& random) {
  const PacketFields fields = message.Fields();
  // One group for each property: an overridden item, if any, before the one that counts.
  std::vector<std::vector<std::string>> groups;
  for (const ItemRule& rule : kItemRules) {
    // A name in another letter case; the time stamp's alone is taken in its exact spelling.
    const std::string name =
        rule.item == Item::kTimeStamp ? std::string(rule.name) : OtherCase(rule.name, random);
    std::string value;
    switch (rule.item) {
      case Item::kMsgType:
        value = OtherNumber(message.MsgType(), true, random);
        break;
      case Item::kMsgContent:
        value = OtherNumber(message.MsgContent(), true, random);
        break;
      case Item::kTimeStamp:
        value = OtherNumber(message.TimeStamp().Date, true, random) + "." +
                OtherNumber(message.TimeStamp().Time, true, random);
        break;
      case Item::kProcessID:
        // Hexadecimal forms fail the ProcessID's test as a real number.
        value = OtherNumber(message.ProcessID(), false, random);
        break;
      case Item::kCategoryColor:
        value = OtherNumber(message.CategoryColor(), true, random);
        break;
      case Item::kCategoryFontColor:
        value = OtherNumber(message.CategoryFontColor(), true, random);
        break;
      default:
        value = std::string(fields.Text(rule.item).bytes);
        // An empty text is the cleared value: now and then it is left out.
        if (value.empty() && random.Chance(50)) continue;
        break;
    }
    std::vector<std::string>& group = groups.emplace_back();
    if (random.Chance(5)) group.push_back(name + "=0");
    const std::string item = name + "=" + value;
    group.push_back(NeedsQuotes(item) || random.Chance(20) ? Quoted(item) : item);
  }
  for (std::size_t i = groups.size(); i > 1; --i) std::swap(groups[i - 1], groups[random.Below(i)]);
  std::string packet = "<BOM>";
  bool first = true;
  for (const std::vector<std::string>& group : groups) {
    for (const std::string& item : group) {
      if (!first) packet += random.Chance(10) ? " | " : "|";
      first = false;
      packet += item;
    }
  }
  return packet + (random.Chance(50) ? "<EOM>" : "<eom>");
}

}  // namespace vt
