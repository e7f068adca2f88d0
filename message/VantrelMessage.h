// The message record: one log message in memory, and its two text forms. The packet text
// (AsString) is a list of name=value items joined by "|"; the transport packet
// (AsTransportPacket) is the packet text between "<BOM>" and "<EOM>", as packet records carry it.
// The strings are kept as WTF-8 (see util/Utf.h) and the packet text is read and written in
// UTF-8; the UTF-16 properties and text forms convert at the edge.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

// When a message was made: milliseconds since midnight, then the day number (1 January of
// year 1 is day 1).
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

// A colour: low byte red, then green, then blue; any 32-bit value is stored as it is.
using TColor = int32_t;
// 0xAARRGGBB.
using TAlphaColor = uint32_t;

// The values after Clear.
constexpr int32_t kClearedMsgType = 0;
constexpr int32_t kClearedMsgContent = 7;
constexpr TColor kClearedCategoryColor = 0x00FFFFFF;
constexpr TColor kClearedCategoryFontColor = 0;

// The code sets, one bit for each value from 0 to 127: neither has a member at or above 96.
struct CodeSet {
  uint64_t low = 0;
  uint64_t high = 0;

  constexpr CodeSet(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    for (const auto& [first, last] : ranges) {
      for (int32_t v = first; v <= last; ++v) (v < 64 ? low : high) |= uint64_t{1} << (v % 64);
    }
  }
  constexpr bool Has(int32_t value) const {
    const auto v = static_cast<uint32_t>(value);
    return v < 128 && (((v < 64 ? low : high) >> (v % 64)) & 1) != 0;
  }
};

inline constexpr CodeSet kMessageTypeSet{{0, 3},   {8, 14},  {23, 30}, {37, 37},
                                       {39, 40}, {42, 43}, {45, 45}, {91, 93}};
inline constexpr CodeSet kContentKindSet{{4, 7},   {16, 22}, {31, 36},
                                       {38, 38}, {41, 41}, {44, 44}};
constexpr int32_t kMinOpenContentKind = 1000;

// Whether `value` belongs to the message-type set, and to the content-kind set.
constexpr bool IsMessageType(int32_t value) { return kMessageTypeSet.Has(value); }
constexpr bool IsContentKind(int32_t value) { return kContentKindSet.Has(value); }

// The rules of the MsgType and MsgContent setters, on the two values they change.
constexpr int32_t CheckedMsgContent(int32_t value) {
  return IsContentKind(value) || value >= kMinOpenContentKind ? value : kClearedMsgContent;
}
constexpr void ApplyMsgType(int32_t value, int32_t& msgType, int32_t& msgContent) {
  if (IsMessageType(value)) {
    msgType = value;
    return;
  }
  if (IsContentKind(value)) msgContent = CheckedMsgContent(value);
  msgType = 0;
}

struct PacketFields;
enum class Item : uint8_t;

class TVantrelMessage {
 public:
  // Create: every field as Clear leaves it.
  TVantrelMessage();
  // Create(Source): a new record, then Assign(source).
  TVantrelMessage(const TVantrelMessage& source);
  TVantrelMessage& operator=(const TVantrelMessage& source);

  // Copies `source` through the MsgType and MsgContent setters, every other field unchanged.
  void Assign(const TVantrelMessage& source);
  // Every field back to its initial value; strings keep their capacity.
  void Clear();
  // Sets both category colours from 0xAARRGGBB values: alpha dropped, red and blue swapped.
  void SetCategoryAlphaColors(TAlphaColor color, TAlphaColor fontColor);

  int32_t MsgType() const { return FMsgType; }
  // A message type is stored; a content kind moves to MsgContent and leaves MsgType 0; any other
  // value gives 0.
  void SetMsgType(int32_t value);

  int32_t MsgContent() const { return FMsgContent; }
  // A content kind or a value of 1000 and above is stored; anything else gives 7.
  void SetMsgContent(int32_t value);

  std::u16string DispatchID() const { return Utf16(FDispatchID); }
  void SetDispatchID(std::u16string_view value) { Store(FDispatchID, value); }
  std::u16string MsgText() const { return Utf16(FMsgText); }
  void SetMsgText(std::u16string_view value) { Store(FMsgText, value); }
  std::u16string Details() const { return Utf16(FDetails); }
  void SetDetails(std::u16string_view value) { Store(FDetails, value); }
  const TTimeStamp& TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TTimeStamp value) { FTimeStamp = value; }
  uint32_t ProcessID() const { return FProcessID; }
  void SetProcessID(uint32_t value) { FProcessID = value; }
  std::u16string ThreadName() const { return Utf16(FThreadName); }
  void SetThreadName(std::u16string_view value) { Store(FThreadName, value); }
  std::u16string AppName() const { return Utf16(FAppName); }
  void SetAppName(std::u16string_view value) { Store(FAppName, value); }
  std::u16string ComputerName() const { return Utf16(FComputerName); }
  void SetComputerName(std::u16string_view value) { Store(FComputerName, value); }
  std::u16string TypeName() const { return Utf16(FTypeName); }
  void SetTypeName(std::u16string_view value) { Store(FTypeName, value); }
  std::u16string Category() const { return Utf16(FCategory); }
  void SetCategory(std::u16string_view value) { Store(FCategory, value); }
  TColor CategoryColor() const { return FCategoryColor; }
  void SetCategoryColor(TColor value) { FCategoryColor = value; }
  TColor CategoryFontColor() const { return FCategoryFontColor; }
  void SetCategoryFontColor(TColor value) { FCategoryFontColor = value; }

  // The packet text. Changes nothing.
  std::u16string AsString() const;
  // Replaces `out` with the packet text, reusing its capacity.
  void GetAsString(std::u16string& out) const;
  // Clears the record and fills it from a packet text (markers allowed). Throws
  // EVariantTypeCastError, EVariantOverflowError, ERangeError or EPropertyConvertError when a
  // value cannot be assigned; the record then holds what the items before it put into it.
  void SetAsString(std::u16string_view text);

  // "<BOM>" + packet text + "<EOM>".
  std::u16string AsTransportPacket() const;
  void GetAsTransportPacket(std::u16string& out) const;
  // Exactly what SetAsString does.
  void SetAsTransportPacket(std::u16string_view text) { SetAsString(text); }

  // The UTF-8 edge, for the record reader and writer.
  //
  // Clears the record and fills it from packet-text bytes, as SetAsString does with their UTF-16
  // text (malformed UTF-8 reads as U+FFFD, one per maximal subpart).
  void SetAsTransportPacketUtf8(std::string_view bytes);
  // Appends the transport packet as a packet record's payload: UTF-8, unpaired surrogates
  // written as U+FFFD.
  void AppendTransportPacketUtf8(std::string& out) const;
  // The values, strings as views into the record (valid until it changes).
  PacketFields Fields() const;
  // Stores `fields` (quotation-mark pairs of doubled strings collapsed); `fields` must not view
  // the record's own strings.
  void SetFields(const PacketFields& fields);
  // Stores a string property from UTF-8 bytes (malformed ones read as U+FFFD); `item` names a
  // string property.
  void SetTextUtf8(Item item, std::string_view bytes);

  // Field-for-field equality, for tests and tools.
  friend bool operator==(const TVantrelMessage& a, const TVantrelMessage& b);

 private:
  static std::u16string Utf16(const std::string& wtf8);
  void Store(std::string& field, std::u16string_view value);
  std::string* TextField(Item item);

  int32_t FMsgType;
  int32_t FMsgContent;
  std::string FDispatchID;
  std::string FMsgText;
  std::string FDetails;
  TTimeStamp FTimeStamp;
  uint32_t FProcessID;
  std::string FThreadName;
  std::string FAppName;
  std::string FComputerName;
  std::string FTypeName;
  std::string FCategory;
  TColor FCategoryColor;
  TColor FCategoryFontColor;
  // Whether a string may hold an unpaired surrogate (stored through a UTF-16 property), which
  // must become U+FFFD when written to a file.
  bool FSurrogates = false;
};

}  // namespace vt
