// The slow, plainly correct message record that the tests and fuzzers hold the product's to: its
// strings are UTF-16, and its packet text is read and written in UTF-16, character by character,
// as the format words its rules. It shares no code with the product: besides the standard library
// it uses only the failure classes and the table of non-spacing marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::reference {

// Time counts the milliseconds since midnight; Date the days, 1 January of year 1 being day 1.
struct TTimeStamp {
  int32_t Time;
  int32_t Date;
  bool operator==(const TTimeStamp&) const = default;
};

// TColor keeps red in its lowest byte, green and blue above it; TAlphaColor keeps alpha, red,
// green and blue from its highest byte down.
using TColor = int32_t;
using TAlphaColor = uint32_t;

// The fourteen values of a message and its two text forms. Only the MsgType and MsgContent
// setters look at what they are given; every other setter stores it as it is.
class TVantrelMessage {
 public:
  // A cleared record.
  TVantrelMessage();
  // A cleared record that then takes `source`'s values through Assign.
  TVantrelMessage(const TVantrelMessage& source);
  TVantrelMessage& operator=(const TVantrelMessage& source);

  // MsgType and then MsgContent through their setters, the other twelve values as they are.
  void Assign(const TVantrelMessage& source);
  // Type 0, content 7, empty strings, a zero time stamp and process ID, a white category colour
  // and a black font colour.
  void Clear();
  // Both category colours from alpha colours: alpha goes, and red and blue change places.
  void SetCategoryAlphaColors(TAlphaColor color, TAlphaColor fontColor);

  int32_t MsgType() const { return FMsgType; }
  // Keeps a member of the message-type set. Anything else makes MsgType 0, after handing a
  // member of the content-kind set to the MsgContent setter.
  void SetMsgType(int32_t value);

  int32_t MsgContent() const { return FMsgContent; }
  // Keeps a member of the content-kind set or a number from 1000 up; anything else becomes 7.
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

  // The items of the record's values, joined by "|".
  std::u16string AsString() const;
  // Reads a packet text, with or without its markers, into the record, which it clears first.
  // A numeric value that cannot be stored, or a TimeStamp item named in another letter case,
  // throws (EVariantTypeCastError, EVariantOverflowError, ERangeError, EPropertyConvertError)
  // and leaves the record with what the items before it set.
  void SetAsString(std::u16string_view text);

  // The packet text between the markers "<BOM>" and "<EOM>".
  std::u16string AsTransportPacket() const;
  // Reads a transport packet: the same as SetAsString.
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

// The two code sets, which share no member.
bool IsMessageType(int32_t value);
bool IsContentKind(int32_t value);

// A packet record's payload read into `message`, as the record reader reads it: decoded from
// UTF-8 (ReferenceUtf.h) and assigned to the transport packet.
void ReadTransportPacketBytes(std::string_view payload, TVantrelMessage& message);
// The payload that the record writer writes for `message`: its transport packet in UTF-8.
std::string TransportPacketBytes(const TVantrelMessage& message);

}  // namespace vt::reference
