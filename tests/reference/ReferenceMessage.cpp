/*
 * Writes a message record as packet text and reads such text back into a record. Writing makes one
 * "name=value" item per value, leaves out empty optional strings and default colours, quotes items
 * that hold a blank, a quotation mark or the delimiter, and joins them with "|". Reading strips
 * the markers, splits the text into items, clears the record and applies the items in order, so a
 * later item of a name overrides an earlier one. Names match in any ASCII letter case, except that
 * TimeStamp must be spelt exactly.
 */
#include "reference/ReferenceMessage.h"

#include <cstddef>
#include <vector>

#include "message/UnicodeMn.h"
#include "reference/ReferenceChoices.h"
#include "reference/ReferenceNumbers.h"
#include "reference/ReferenceUtf.h"
#include "util/Errors.h"

namespace vt::reference {

namespace {

// The content that Clear sets and that SetMsgContent falls back to for a value outside its set.
constexpr int32_t kClearedMsgContent = 7;
constexpr int32_t kFirstOpenContentKind = 1000;
// White: all of the low 24 bits set, the colour PacketText leaves out.
constexpr TColor kClearedCategoryColor = 0x00FFFFFF;
constexpr uint32_t kLow24Bits = 0x00FFFFFF;

constexpr std::u16string_view kBeginMarker = u"<BOM>";
constexpr std::u16string_view kEndMarker = u"<EOM>";
constexpr char16_t kQuote = u'"';
constexpr char16_t kDelimiter = u'|';
// A time stamp's Time is read from at most this many characters.
constexpr std::size_t kTimeCharacters = 20;

// ---------------------------------------------------------------------------------------------
// Writing

std::u16string Decimal(int64_t value) {
  // The magnitude is taken in unsigned arithmetic so that INT64_MIN negates without overflow; -305
  // gives 305, the digits "305", then "-305".
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.insert(digits.begin(), u'-');
  return digits;
}

// A control character, a space, a quotation mark or the delimiter before the first U+0000.
bool NeedsQuoting(std::u16string_view item) {
  for (const char16_t c : item) {
    // SplitItems cuts the text at its first U+0000, so nothing behind it decides the quoting.
    if (c == 0) return false;
    // Everything up to U+0020 counts, the same range that SplitItems treats as blanks between
    // items.
    if (c <= 0x20 || c == kQuote || c == kDelimiter) return true;
  }
  return false;
}

// Each quotation mark is doubled: a"b becomes "a""b", which the quoted branch of SplitItems reads
// back as a"b.
std::u16string Quoted(std::u16string_view item) {
  std::u16string quoted(1, kQuote);
  for (const char16_t c : item) {
    quoted.push_back(c);
    if (c == kQuote) quoted.push_back(kQuote);
  }
  quoted.push_back(kQuote);
  return quoted;
}

// The items come in a fixed order. MsgType, MsgContent, MsgText, TimeStamp, ProcessID, ThreadName,
// AppName and ComputerName are written always, the rest only when they differ from what Clear
// sets.
std::u16string PacketText(const TVantrelMessage& m) {
  std::vector<std::u16string> items;
  const auto item = [&](std::u16string_view name, std::u16string_view value) {
    items.push_back(std::u16string(name) + u"=" + std::u16string(value));
  };
  item(u"MsgType", Decimal(m.MsgType()));
  item(u"MsgContent", Decimal(m.MsgContent()));
  if (!m.DispatchID().empty()) item(u"DispatchID", m.DispatchID());
  item(u"MsgText", m.MsgText());
  if (!m.Details().empty()) item(u"Details", m.Details());
  // Date, a dot, then Time: Date 738000 and Time 3600000 give "738000.3600000", which
  // ApplyTimeStamp splits at the dot.
  item(u"TimeStamp", Decimal(m.TimeStamp().Date) + u"." + Decimal(m.TimeStamp().Time));
  item(u"ProcessID", Decimal(m.ProcessID()));
  item(u"ThreadName", m.ThreadName());
  item(u"AppName", m.AppName());
  item(u"ComputerName", m.ComputerName());
  if (!m.TypeName().empty()) item(u"TypeName", m.TypeName());
  if (!m.Category().empty()) item(u"Category", m.Category());
  // Only the low 24 bits are compared, so 0x01FFFFFF is left out just as white is.
  if ((static_cast<uint32_t>(m.CategoryColor()) & kLow24Bits) != kLow24Bits) {
    item(u"CategoryColor", Decimal(m.CategoryColor()));
  }
  if ((static_cast<uint32_t>(m.CategoryFontColor()) & kLow24Bits) != 0) {
    item(u"CategoryFontColor", Decimal(m.CategoryFontColor()));
  }

  std::u16string text;
  for (const std::u16string& each : items) {
    if (!text.empty()) text.push_back(kDelimiter);
    // The quotes enclose the whole item, name included.
    text += NeedsQuoting(each) ? Quoted(each) : each;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Splitting a packet text into items

bool IsBlank(char16_t c) { return c >= 0x01 && c <= 0x20; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Where the splitter stands after passing over the character at `i`: behind the low surrogates
// and non-spacing marks that follow it too. The marks are looked up one UTF-16 unit at a time, so
// a mark outside the Basic Multilingual Plane, which begins with a high surrogate, is kept.
std::size_t PastCharacter(std::u16string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && (IsLowSurrogate(text[i]) || IsNonSpacingMark(text[i]))) ++i;
  return i;
}

std::vector<std::u16string> SplitItems(std::u16string_view text) {
  // Nothing behind the first U+0000 is read.
  text = text.substr(0, text.find(u'\0'));
  const auto blankAt = [&](std::size_t i) { return i < text.size() && IsBlank(text[i]); };

  std::vector<std::u16string> items;
  std::size_t pos = 0;
  while (blankAt(pos)) pos = PastCharacter(text, pos);
  while (pos < text.size()) {
    // A quoted item runs to its closing quote or, when none comes, to the end of the text; a
    // doubled quotation mark inside gives one.
    if (text[pos] == kQuote) {
      std::u16string item;
      std::size_t i = pos + 1;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] != kQuote) {
          item.push_back(text[i++]);
        } else if (i + 1 < text.size() && text[i + 1] == kQuote) {
          item.push_back(kQuote);
          i += 2;
        } else {
          closed = true;
          ++i;
          break;
        }
      }
      if (!closed && item.size() == 2 && choice::kOpenQuotedItemOfTwoIsEmpty) item.clear();
      items.push_back(item);
      // Characters right behind the closing quote begin a new item on the next pass: "a"b|c gives
      // the items a, b and c.
      pos = i;
    } else {
      std::size_t end = pos;
      while (end < text.size() && !IsBlank(text[end]) && text[end] != kDelimiter) ++end;
      items.emplace_back(text.substr(pos, end - pos));
      pos = end;
    }

    while (blankAt(pos)) pos = PastCharacter(text, pos);
    if (pos < text.size() && text[pos] == kDelimiter) {
      if (pos + 1 == text.size()) items.emplace_back();  // a "|" that ends the text closes one
      do {
        // One delimiter is passed, with its marks and the blanks behind it; a second delimiter in
        // a row then yields an empty item.
        pos = PastCharacter(text, pos);
      } while (blankAt(pos));
    }
  }
  return items;
}

// ---------------------------------------------------------------------------------------------
// Applying items

enum class Property {
  kMsgType,
  kMsgContent,
  kDispatchID,
  kMsgText,
  kDetails,
  kTimeStamp,
  kProcessID,
  kThreadName,
  kAppName,
  kComputerName,
  kTypeName,
  kCategory,
  kCategoryColor,
  kCategoryFontColor,
  // What FindProperty returns for any name outside the table; ApplyItem ignores such an item.
  kNone,
};

// The fourteen published properties, the only names that a packet text reaches.
struct PublishedProperty {
  std::u16string_view name;
  Property property;
};
// Searched from the top, so the first entry that matches regardless of ASCII case wins.
constexpr PublishedProperty kPublished[] = {
    {u"MsgType", Property::kMsgType},
    {u"MsgContent", Property::kMsgContent},
    {u"DispatchID", Property::kDispatchID},
    {u"MsgText", Property::kMsgText},
    {u"Details", Property::kDetails},
    {u"TimeStamp", Property::kTimeStamp},
    {u"ProcessID", Property::kProcessID},
    {u"ThreadName", Property::kThreadName},
    {u"AppName", Property::kAppName},
    {u"ComputerName", Property::kComputerName},
    {u"TypeName", Property::kTypeName},
    {u"Category", Property::kCategory},
    {u"CategoryColor", Property::kCategoryColor},
    {u"CategoryFontColor", Property::kCategoryFontColor},
};

Property FindProperty(std::u16string_view name) {
  for (const PublishedProperty& published : kPublished) {
    if (choice::SameIgnoringAsciiCase(name, published.name)) return published.property;
  }
  return Property::kNone;
}

void ApplyTimeStamp(TVantrelMessage& m, std::u16string_view value) {
  const std::size_t dot = value.find(u'.');
  // Without a dot the item changes nothing, and the time stamp stays the zero one that Clear set.
  if (dot == std::u16string_view::npos) return;
  TTimeStamp stamp{};
  stamp.Date = ReadTimeStampPart(value.substr(0, dot));
  // At most kTimeCharacters units follow the dot; a part that is no 32-bit integer becomes 0.
  stamp.Time = ReadTimeStampPart(value.substr(dot + 1, kTimeCharacters));
  m.SetTimeStamp(stamp);
}

void ApplyItem(TVantrelMessage& m, std::u16string_view item) {
  const std::size_t equals = item.find(u'=');
  // An item without "=" is skipped.
  if (equals == std::u16string_view::npos) return;  // an empty name
  const std::u16string_view name = item.substr(0, equals);
  const std::u16string_view value = item.substr(equals + 1);

  // Only this exact spelling reads a time stamp; "timestamp" reaches kTimeStamp below and throws.
  if (name == u"TimeStamp") {
    ApplyTimeStamp(m, value);
    return;
  }
  switch (FindProperty(name)) {
    case Property::kMsgType:
      // The numeric conversions may throw, which stops SetAsString with the earlier items already
      // applied.
      m.SetMsgType(ConvertSigned32(value));
      break;
    case Property::kMsgContent:
      m.SetMsgContent(ConvertSigned32(value));
      break;
    case Property::kDispatchID:
      m.SetDispatchID(value);
      break;
    case Property::kMsgText:
      m.SetMsgText(value);
      break;
    case Property::kDetails:
      m.SetDetails(value);
      break;
    case Property::kTimeStamp:
      throw EPropertyConvertError("TTimeStamp");
    case Property::kProcessID:
      m.SetProcessID(ConvertProcessId(value));
      break;
    case Property::kThreadName:
      m.SetThreadName(value);
      break;
    case Property::kAppName:
      m.SetAppName(value);
      break;
    case Property::kComputerName:
      m.SetComputerName(value);
      break;
    case Property::kTypeName:
      m.SetTypeName(value);
      break;
    case Property::kCategory:
      m.SetCategory(value);
      break;
    case Property::kCategoryColor:
      m.SetCategoryColor(ConvertSigned32(value));
      break;
    case Property::kCategoryFontColor:
      m.SetCategoryFontColor(ConvertSigned32(value));
      break;
    case Property::kNone:
      break;
  }
}

TColor FromAlphaColor(TAlphaColor color) {
  // 0x80112233 gives red 0x11, green 0x22 and blue 0x33, hence 0x00332211 with the alpha dropped.
  const uint32_t red = (color >> 16) & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = color & 0xFF;
  return static_cast<TColor>(red | green << 8 | blue << 16);
}

}  // namespace

bool IsMessageType(int32_t v) {
  return (v >= 0 && v <= 3) || (v >= 8 && v <= 14) || (v >= 23 && v <= 30) || v == 37 || v == 39 ||
         v == 40 || v == 42 || v == 43 || v == 45 || (v >= 91 && v <= 93);
}

bool IsContentKind(int32_t v) {
  return (v >= 4 && v <= 7) || (v >= 16 && v <= 22) || (v >= 31 && v <= 36) || v == 38 || v == 41 ||
         v == 44;
}

// Clear gives every field its value, so no member is left uninitialised.
TVantrelMessage::TVantrelMessage() { Clear(); }

TVantrelMessage::TVantrelMessage(const TVantrelMessage& source) : TVantrelMessage() {
  Assign(source);
}

TVantrelMessage& TVantrelMessage::operator=(const TVantrelMessage& source) {
  Assign(source);
  return *this;
}

void TVantrelMessage::Assign(const TVantrelMessage& source) {
  // MsgType goes first, so a content kind that its setter hands on is then replaced by the
  // source's MsgContent.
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
}

void TVantrelMessage::Clear() {
  FMsgType = 0;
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
  FCategoryFontColor = 0;
}

void TVantrelMessage::SetCategoryAlphaColors(TAlphaColor color, TAlphaColor fontColor) {
  FCategoryColor = FromAlphaColor(color);
  FCategoryFontColor = FromAlphaColor(fontColor);
}

void TVantrelMessage::SetMsgType(int32_t value) {
  if (IsMessageType(value)) {
    FMsgType = value;
    return;
  }
  // 5 is a content kind and becomes MsgContent while MsgType becomes 0; 50 is in neither set and
  // leaves MsgContent as it was.
  if (IsContentKind(value)) SetMsgContent(value);
  FMsgType = 0;
}

void TVantrelMessage::SetMsgContent(int32_t value) {
  // 999 becomes 7, 1000 and above are kept, and every negative number becomes 7.
  FMsgContent = IsContentKind(value) || value >= kFirstOpenContentKind ? value : kClearedMsgContent;
}

std::u16string TVantrelMessage::AsString() const { return PacketText(*this); }

std::u16string TVantrelMessage::AsTransportPacket() const {
  return std::u16string(kBeginMarker) + PacketText(*this) + std::u16string(kEndMarker);
}

void TVantrelMessage::SetAsString(std::u16string_view text) {
  // The begin marker must match exactly; the end marker matches in any ASCII letter case and is
  // looked for only behind a begin marker.
  if (text.starts_with(kBeginMarker)) {
    text.remove_prefix(kBeginMarker.size());
    if (text.size() >= kEndMarker.size() &&
        choice::SameIgnoringAsciiCase(text.substr(text.size() - kEndMarker.size()), kEndMarker)) {
      text.remove_suffix(kEndMarker.size());
    }
  }
  // The items are copies, so a text that is one of this record's own strings survives Clear.
  const std::vector<std::u16string> items = SplitItems(text);
  Clear();
  // Applied in order; a throwing item stops the rest.
  for (const std::u16string& item : items) ApplyItem(*this, item);
}

void ReadTransportPacketBytes(std::string_view payload, TVantrelMessage& message) {
  // The payload is decoded from UTF-8 and read with or without its markers.
  message.SetAsTransportPacket(DecodeUtf8(payload));
}

std::string TransportPacketBytes(const TVantrelMessage& message) {
  return EncodeUtf8(message.AsTransportPacket());
}

}  // namespace vt::reference
