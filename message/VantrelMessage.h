// The message record: one log message in memory, and its two text forms. The packet text
// (AsString) is a list of name=value items joined by "|"; the transport packet
// (AsTransportPacket) is the packet text between "<BOM>" and "<EOM>", as packet records carry it.
// The strings are kept as WTF-8 (see util/Utf.h) and the packet text is read and written in
// UTF-8; the UTF-16 properties and text forms convert at the edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "message/MessageValues.h"

namespace vt {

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
