/*
 * Implements the message record: copying, clearing, equality, and moving values between the record
 * and its packet text. Strings are held as WTF-8. Store converts a UTF-16 property value and sets
 * FSurrogates when the conversion returns true; AppendTransportPacketUtf8 later uses that flag to
 * replace encoded surrogates. Writing gathers the values with Fields, writes them with
 * WritePacketText into a buffer sized by TransportPacketBound, then trims the buffer. Reading runs
 * ReadPacketText and then SetFields, and both loops find each string member through TextField.
 */
#include "message/VantrelMessage.h"

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>

#include "message/PacketText.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {

namespace {

// Reorders 0xAARRGGBB into 0x00BBGGRR. For example, 0xFF112233 gives red 0x11, green 0x22 and blue
// 0x33, and the result is 0x00332211.
TColor AlphaToColor(TAlphaColor color) {
  const uint32_t red = (color >> 16) & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = color & 0xFF;
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

bool PointsInto(const char* p, const std::string& s) {
  const std::less<const char*> before;
  // std::less gives a total order even for pointers into unrelated objects. The range covers
  // capacity() + 1 bytes, so a pointer into spare capacity or at the terminator also counts.
  return !before(p, s.data()) && before(p, s.data() + s.capacity() + 1);
}

// Collapses the quotation-mark pairs of a value read from a quoted item.
void StoreUndoubled(std::string& field, std::string_view bytes) {
  field.clear();
  std::size_t run = 0;
  // Each found mark is kept, and the one after it is skipped. For example, a""b finds q = 1,
  // appends a", sets run to 3, then finds no more and appends b, giving a"b.
  for (std::size_t q = bytes.find(kQuote); q != std::string_view::npos;
       q = bytes.find(kQuote, run)) {
    field.append(bytes, run, q + 1 - run);
    run = q + 2;  // every mark in such a value is the first of a pair
  }
  field.append(bytes, run);
}

}  // namespace

// Clear sets the initial values, so the constructor and a cleared record start out the same.
TVantrelMessage::TVantrelMessage() { Clear(); }

TVantrelMessage::TVantrelMessage(const TVantrelMessage& source) : TVantrelMessage() {
  Assign(source);
}

TVantrelMessage& TVantrelMessage::operator=(const TVantrelMessage& source) {
  Assign(source);
  return *this;
}

void TVantrelMessage::Assign(const TVantrelMessage& source) {
  // MsgType is applied first because it may move a content kind into FMsgContent; the following
  // SetMsgContent then leaves the source's content in place.
  SetMsgType(source.FMsgType);
  SetMsgContent(source.FMsgContent);
  FDispatchID = source.FDispatchID;
  FMsgText = source.FMsgText;
  FDetails = source.FDetails;
  FTimeStamp = source.FTimeStamp;
  FProcessID = source.FProcessID;
  FThreadName = source.FThreadName;
  FAppName = source.FAppName;
  FComputerName = source.FComputerName;
  FTypeName = source.FTypeName;
  FCategory = source.FCategory;
  FCategoryColor = source.FCategoryColor;
  FCategoryFontColor = source.FCategoryFontColor;
  // The flag is copied so that a copy still replaces surrogates when it is written. Equality below
  // does not compare it.
  FSurrogates = source.FSurrogates;
}

void TVantrelMessage::Clear() {
  FMsgType = kClearedMsgType;
  FMsgContent = kClearedMsgContent;
  FDispatchID.clear();
  FMsgText.clear();
  FDetails.clear();
  FTimeStamp = TTimeStamp{};
  FProcessID = 0;
  FThreadName.clear();
  FAppName.clear();
  FComputerName.clear();
  FTypeName.clear();
  FCategory.clear();
  FCategoryColor = kClearedCategoryColor;
  FCategoryFontColor = kClearedCategoryFontColor;
  FSurrogates = false;
}

bool operator==(const TVantrelMessage& a, const TVantrelMessage& b) {
  // FSurrogates takes no part in the comparison, so two records can be equal while only one would
  // replace surrogates on output.
  return a.FMsgType == b.FMsgType && a.FMsgContent == b.FMsgContent &&
         a.FDispatchID == b.FDispatchID && a.FMsgText == b.FMsgText && a.FDetails == b.FDetails &&
         a.FTimeStamp == b.FTimeStamp && a.FProcessID == b.FProcessID &&
         a.FThreadName == b.FThreadName && a.FAppName == b.FAppName &&
         a.FComputerName == b.FComputerName && a.FTypeName == b.FTypeName &&
         a.FCategory == b.FCategory && a.FCategoryColor == b.FCategoryColor &&
         a.FCategoryFontColor == b.FCategoryFontColor;
}

void TVantrelMessage::SetCategoryAlphaColors(TAlphaColor color, TAlphaColor fontColor) {
  FCategoryColor = AlphaToColor(color);
  FCategoryFontColor = AlphaToColor(fontColor);
}

void TVantrelMessage::SetMsgType(int32_t value) { ApplyMsgType(value, FMsgType, FMsgContent); }

void TVantrelMessage::SetMsgContent(int32_t value) { FMsgContent = CheckedMsgContent(value); }

std::u16string TVantrelMessage::Utf16(const std::string& wtf8) {
  std::u16string text;
  Wtf8ToUtf16(wtf8, text);
  return text;
}

void TVantrelMessage::Store(std::string& field, std::u16string_view value) {
  std::string bytes;
  if (AppendUtf16AsWtf8(value, bytes)) FSurrogates = true;
  field = std::move(bytes);
}

// Non-string items map to nullptr, which lets the loops over kItemRules skip them.
std::string* TVantrelMessage::TextField(Item item) {
  switch (item) {
    case Item::kDispatchID:
      return &FDispatchID;
    case Item::kMsgText:
      return &FMsgText;
    case Item::kDetails:
      return &FDetails;
    case Item::kThreadName:
      return &FThreadName;
    case Item::kAppName:
      return &FAppName;
    case Item::kComputerName:
      return &FComputerName;
    case Item::kTypeName:
      return &FTypeName;
    case Item::kCategory:
      return &FCategory;
    default:
      return nullptr;
  }
}

PacketFields TVantrelMessage::Fields() const {
  PacketFields f;
  f.msgType = FMsgType;
  f.msgContent = FMsgContent;
  f.timeStamp = FTimeStamp;
  f.processId = FProcessID;
  f.categoryColor = FCategoryColor;
  f.categoryFontColor = FCategoryFontColor;
  // TextField is non-const. It is only used here to look up members, which are then read and not
  // changed.
  auto* self = const_cast<TVantrelMessage*>(this);
  for (const ItemRule& rule : kItemRules) {
    if (const std::string* field = self->TextField(rule.item)) f.Text(rule.item).bytes = *field;
  }
  return f;
}

void TVantrelMessage::SetFields(const PacketFields& f) {
  FMsgType = f.msgType;
  FMsgContent = f.msgContent;
  FTimeStamp = f.timeStamp;
  FProcessID = f.processId;
  FCategoryColor = f.categoryColor;
  FCategoryFontColor = f.categoryFontColor;
  for (const ItemRule& rule : kItemRules) {
    std::string* field = TextField(rule.item);
    if (field == nullptr) continue;
    const TextValue& value = f.Text(rule.item);
    // Only doubled values have their quotation-mark pairs collapsed; every other form is stored
    // byte for byte.
    if (value.form == TextForm::kDoubled) {
      StoreUndoubled(*field, value.bytes);
    } else {
      field->assign(value.bytes);
    }
  }
}

void TVantrelMessage::SetTextUtf8(Item item, std::string_view bytes) {
  std::string* field = TextField(item);
  // Valid bytes are assigned directly. Otherwise the field is cleared first, because
  // AppendUtf8Replacing appends.
  if (IsValidUtf8(bytes.data(), bytes.data() + bytes.size())) {
    field->assign(bytes);
    return;
  }
  field->clear();
  AppendUtf8Replacing(bytes, *field);
}

std::u16string TVantrelMessage::AsString() const {
  std::u16string text;
  GetAsString(text);
  return text;
}

void TVantrelMessage::GetAsString(std::u16string& out) const {
  const PacketFields fields = Fields();
  // The buffer is first sized to the bound, then shrunk to the end pointer that WritePacketText
  // returns. false asks for the text without markers; the transport forms pass true.
  std::string bytes(TransportPacketBound(fields), '\0');
  bytes.resize(
      static_cast<std::size_t>(WritePacketText(fields, false, bytes.data()) - bytes.data()));
  Wtf8ToUtf16(bytes, out);
}

std::u16string TVantrelMessage::AsTransportPacket() const {
  std::u16string text;
  GetAsTransportPacket(text);
  return text;
}

void TVantrelMessage::GetAsTransportPacket(std::u16string& out) const {
  std::string bytes;
  const PacketFields fields = Fields();
  bytes.resize(TransportPacketBound(fields));
  bytes.resize(
      static_cast<std::size_t>(WritePacketText(fields, true, bytes.data()) - bytes.data()));
  Wtf8ToUtf16(bytes, out);
}

void TVantrelMessage::AppendTransportPacketUtf8(std::string& out) const {
  const PacketFields fields = Fields();
  const std::size_t old = out.size();
  // The packet is appended after whatever out already holds. Surrogate replacement is limited to
  // the new bytes, and runs only when the flag is set.
  out.resize(old + TransportPacketBound(fields));
  char* const end = WritePacketText(fields, true, out.data() + old);
  out.resize(static_cast<std::size_t>(end - out.data()));
  if (FSurrogates) ReplaceEncodedSurrogates(out.data() + old, out.size() - old);
}

void TVantrelMessage::SetAsTransportPacketUtf8(std::string_view bytes) {
  // The text must outlive the clearing of the record: one of the record's own strings, or
  // malformed bytes, is read from a copy.
  std::string copy;
  // Replaced text goes into the local copy, so it can never view the record's own strings.
  if (!IsValidUtf8(bytes.data(), bytes.data() + bytes.size())) {
    AppendUtf8Replacing(bytes, copy);
    bytes = copy;
  } else {
    for (const std::string* field : {&FDispatchID, &FMsgText, &FDetails, &FThreadName, &FAppName,
                                     &FComputerName, &FTypeName, &FCategory}) {
      // An empty view is never copied, since it has no bytes to lose.
      if (!bytes.empty() && PointsInto(bytes.data(), *field)) {
        copy.assign(bytes);
        bytes = copy;
        break;
      }
    }
  }
  PacketFields fields;
  // Whether parsing succeeds or throws, the record takes whatever fields were read and the flag is
  // reset. Only then does the method return or rethrow.
  try {
    ReadPacketText(bytes, fields);
  } catch (...) {
    SetFields(fields);
    FSurrogates = false;
    throw;
  }
  SetFields(fields);
  FSurrogates = false;
}

void TVantrelMessage::SetAsString(std::u16string_view text) {
  std::string bytes;
  // The flag comes from converting the whole text, so it is set even when the surrogate lies in an
  // item that was not read before a failure.
  const bool surrogates = AppendUtf16AsWtf8(text, bytes);
  PacketFields fields;
  try {
    ReadPacketText(bytes, fields);
  } catch (...) {
    SetFields(fields);
    FSurrogates = surrogates;
    throw;
  }
  SetFields(fields);
  FSurrogates = surrogates;
}

}  // namespace vt
