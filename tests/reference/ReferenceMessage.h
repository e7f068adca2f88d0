// The slow, plainly correct message record that the tests and fuzzers hold the product's to: its
// strings are UTF-16 and its packet text is read and written in UTF-16, character by character,
// as the rules are worded. It is the product's former implementation, kept as it was; the
// product's record keeps UTF-8 and reads and writes payload bytes directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "message/VantrelMessage.h"

namespace vt::reference {

using vt::TAlphaColor;
using vt::TColor;
using vt::TTimeStamp;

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

  const std::u16string& DispatchID() const { return FDispatchID; }
  void SetDispatchID(std::u16string_view value) { FDispatchID.assign(value); }
  const std::u16string& MsgText() const { return FMsgText; }
  void SetMsgText(std::u16string_view value) { FMsgText.assign(value); }
  const std::u16string& Details() const { return FDetails; }
  void SetDetails(std::u16string_view value) { FDetails.assign(value); }
  const TTimeStamp& TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TTimeStamp value) { FTimeStamp = value; }
  uint32_t ProcessID() const { return FProcessID; }
  void SetProcessID(uint32_t value) { FProcessID = value; }
  const std::u16string& ThreadName() const { return FThreadName; }
  void SetThreadName(std::u16string_view value) { FThreadName.assign(value); }
  const std::u16string& AppName() const { return FAppName; }
  void SetAppName(std::u16string_view value) { FAppName.assign(value); }
  const std::u16string& ComputerName() const { return FComputerName; }
  void SetComputerName(std::u16string_view value) { FComputerName.assign(value); }
  const std::u16string& TypeName() const { return FTypeName; }
  void SetTypeName(std::u16string_view value) { FTypeName.assign(value); }
  const std::u16string& Category() const { return FCategory; }
  void SetCategory(std::u16string_view value) { FCategory.assign(value); }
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

  // Field-for-field equality, for tests and tools.
  friend bool operator==(const TVantrelMessage&, const TVantrelMessage&) = default;

 private:
  int32_t FMsgType;
  int32_t FMsgContent;
  std::u16string FDispatchID;
  std::u16string FMsgText;
  std::u16string FDetails;
  TTimeStamp FTimeStamp;
  uint32_t FProcessID;
  std::u16string FThreadName;
  std::u16string FAppName;
  std::u16string FComputerName;
  std::u16string FTypeName;
  std::u16string FCategory;
  TColor FCategoryColor;
  TColor FCategoryFontColor;
};

// Whether `value` belongs to the message-type set, and to the content-kind set.
bool IsMessageType(int32_t value);
bool IsContentKind(int32_t value);

// The record reader's and writer's way with a payload: decoded from UTF-8 (one U+FFFD per
// maximal subpart of a malformed sequence) and assigned; read and encoded (lone surrogates as
// U+FFFD).
void ReadTransportPacketBytes(std::string_view payload, TVantrelMessage& message);
std::string TransportPacketBytes(const TVantrelMessage& message);

// The same values in the product's record and back, through the UTF-16 properties.
vt::TVantrelMessage ToProduct(const TVantrelMessage& message);
TVantrelMessage FromProduct(const vt::TVantrelMessage& message);

}  // namespace vt::reference
