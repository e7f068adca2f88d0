// The slow, plainly correct message record that the tests and fuzzers hold the product's to: its
// strings are UTF-16, and its packet text is read and written in UTF-16, character by character,
// as the format words its rules. It shares no code with the product: besides the standard library
// it uses only the failure classes and the table of non-spacing marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::reference {

// When a message was made: milliseconds since midnight, then the day number.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

// Low byte red, then green, then blue.
using TColor = int32_t;
// 0xAARRGGBB.
using TAlphaColor = uint32_t;

class TVantrelMessage {
 public:
  // Create: every field as Clear leaves it.
  TVantrelMessage();
  // Create(Source): a new record, then Assign(source).
  TVantrelMessage(const TVantrelMessage& source);
  TVantrelMessage& operator=(const TVantrelMessage& source);

  // Copies `source` through the MsgType and MsgContent setters, every other field unchanged.
  void Assign(const TVantrelMessage& source);
  // Every field back to its value after Clear.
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
  void SetDispatchID(std::u16string_view value) { FDispatchID = value; }
  const std::u16string& MsgText() const { return FMsgText; }
  void SetMsgText(std::u16string_view value) { FMsgText = value; }
  const std::u16string& Details() const { return FDetails; }
  void SetDetails(std::u16string_view value) { FDetails = value; }
  const TTimeStamp& TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TTimeStamp value) { FTimeStamp = value; }
  uint32_t ProcessID() const { return FProcessID; }
  void SetProcessID(uint32_t value) { FProcessID = value; }
  const std::u16string& ThreadName() const { return FThreadName; }
  void SetThreadName(std::u16string_view value) { FThreadName = value; }
  const std::u16string& AppName() const { return FAppName; }
  void SetAppName(std::u16string_view value) { FAppName = value; }
  const std::u16string& ComputerName() const { return FComputerName; }
  void SetComputerName(std::u16string_view value) { FComputerName = value; }
  const std::u16string& TypeName() const { return FTypeName; }
  void SetTypeName(std::u16string_view value) { FTypeName = value; }
  const std::u16string& Category() const { return FCategory; }
  void SetCategory(std::u16string_view value) { FCategory = value; }
  TColor CategoryColor() const { return FCategoryColor; }
  void SetCategoryColor(TColor value) { FCategoryColor = value; }
  TColor CategoryFontColor() const { return FCategoryFontColor; }
  void SetCategoryFontColor(TColor value) { FCategoryFontColor = value; }

  // The packet text. Changes nothing.
  std::u16string AsString() const;
  // Clears the record and fills it from a packet text (markers allowed). Throws
  // EVariantTypeCastError, EVariantOverflowError, ERangeError or EPropertyConvertError when a
  // value cannot be assigned; the record then holds what the items before it put into it.
  void SetAsString(std::u16string_view text);

  // "<BOM>" + packet text + "<EOM>".
  std::u16string AsTransportPacket() const;
  // Exactly what SetAsString does.
  void SetAsTransportPacket(std::u16string_view text) { SetAsString(text); }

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

// A packet record's payload read into `message`, as the record reader reads it: decoded from
// UTF-8 (ReferenceUtf.h) and assigned to the transport packet.
void ReadTransportPacketBytes(std::string_view payload, TVantrelMessage& message);
// The payload that the record writer writes for `message`: its transport packet in UTF-8.
std::string TransportPacketBytes(const TVantrelMessage& message);

}  // namespace vt::reference
