// The packet text in UTF-8: the one reader and the one writer of its rules. The message record
// reads and writes its text forms through them, and the split run goes through them straight
// from a payload to a part, without a message record, with the values left where the payload
// holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/MessageValues.h"

namespace vt {

// The items of a packet text, in the order in which the writer writes them.
enum class Item : uint8_t {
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
};
constexpr std::size_t kItemCount = 14;

enum class ItemKind { kInt32, kUnsigned32, kText, kTimeStamp };
// When the writer writes an item: always; when its text is not empty; when the low 24 bits of
// its colour are not all ones; when they are not all zeros.
enum class WrittenWhen { kAlways, kNotEmpty, kNotWhite, kNotBlack };

struct ItemRule {
  std::string_view name;  // the property's name, spelled as the writer spells it
  Item item;
  ItemKind kind;
  WrittenWhen when;
};

// Every item that a packet text can set, in the writer's order: the fourteen published
// properties, the only names that a packet text reaches.
inline constexpr ItemRule kItemRules[kItemCount] = {
    {"MsgType", Item::kMsgType, ItemKind::kInt32, WrittenWhen::kAlways},
    {"MsgContent", Item::kMsgContent, ItemKind::kInt32, WrittenWhen::kAlways},
    {"DispatchID", Item::kDispatchID, ItemKind::kText, WrittenWhen::kNotEmpty},
    {"MsgText", Item::kMsgText, ItemKind::kText, WrittenWhen::kAlways},
    {"Details", Item::kDetails, ItemKind::kText, WrittenWhen::kNotEmpty},
    {"TimeStamp", Item::kTimeStamp, ItemKind::kTimeStamp, WrittenWhen::kAlways},
    {"ProcessID", Item::kProcessID, ItemKind::kUnsigned32, WrittenWhen::kAlways},
    {"ThreadName", Item::kThreadName, ItemKind::kText, WrittenWhen::kAlways},
    {"AppName", Item::kAppName, ItemKind::kText, WrittenWhen::kAlways},
    {"ComputerName", Item::kComputerName, ItemKind::kText, WrittenWhen::kAlways},
    {"TypeName", Item::kTypeName, ItemKind::kText, WrittenWhen::kNotEmpty},
    {"Category", Item::kCategory, ItemKind::kText, WrittenWhen::kNotEmpty},
    {"CategoryColor", Item::kCategoryColor, ItemKind::kInt32, WrittenWhen::kNotWhite},
    {"CategoryFontColor", Item::kCategoryFontColor, ItemKind::kInt32, WrittenWhen::kNotBlack},
};

// How a string value's bytes stand, as far as the writer's quoting goes.
enum class TextForm : uint8_t {
  kUnknown,  // not looked at yet
  kPlain,    // needs no quoting
  kQuoted,   // needs quoting, and holds no quotation mark
  kDoubled,  // needs quoting, and its quotation marks are still doubled (a quoted item's value,
             // read without collapsing its pairs)
  kMarked,   // needs quoting, and holds quotation marks, which the writer doubles; no zero byte
};

// What an empty value views: a byte of its own rather than null, so that clearing the values
// takes a few stores; all-zero values are cleared by a string store, which costs several times
// more.
inline constexpr char kNoBytes[1] = {};

// A string value: bytes of well-formed WTF-8 and how they stand. The reader tells the form of
// every value it reads, so that the writer need not look at the bytes again.
struct TextValue {
  std::string_view bytes{kNoBytes, 0};
  TextForm form = TextForm::kUnknown;
};

// The text items, numbered in the writer's order: their slots among a message's values.
constexpr std::size_t kTextItemCount = [] {
  std::size_t count = 0;
  for (const ItemRule& rule : kItemRules) count += rule.kind == ItemKind::kText ? 1 : 0;
  return count;
}();
inline constexpr auto kTextSlots = [] {
  struct {
    uint8_t of[kItemCount] = {};
  } slots;
  uint8_t next = 0;
  for (const ItemRule& rule : kItemRules) {
    if (rule.kind == ItemKind::kText) slots.of[static_cast<std::size_t>(rule.item)] = next++;
  }
  return slots;
}();

static_assert(kTextItemCount <= 8);
inline constexpr std::size_t kBackedBytes = 64;

// A message's values, its strings as views: what the reader fills and the writer writes. As
// Clear leaves a message record unless set.
struct PacketFields {
  int32_t msgType = kClearedMsgType;
  int32_t msgContent = kClearedMsgContent;
  TTimeStamp timeStamp;
  uint32_t processId = 0;
  TColor categoryColor = kClearedCategoryColor;
  TColor categoryFontColor = kClearedCategoryFontColor;
  TextValue texts[kTextItemCount];  // the text items' values, by kTextSlots
  // A bit for each slot (1 << slot) whose value may be read for kBackedBytes from its start,
  // whatever its size: a reader that knows its record goes on that far says so, and the writer
  // then copies a short value without asking how short.
  uint8_t backed = 0;

  // The value of a text item.
  TextValue& Text(Item item) { return texts[kTextSlots.of[static_cast<std::size_t>(item)]]; }
  const TextValue& Text(Item item) const {
    return texts[kTextSlots.of[static_cast<std::size_t>(item)]];
  }
};

// Reads a packet text of well-formed WTF-8 (the markers allowed) into `fields`, which hold the
// cleared values: each item in turn, a later one for a property overriding an earlier one. The
// string values are views into `text`. Throws EVariantTypeCastError, EVariantOverflowError,
// ERangeError or EPropertyConvertError when a value cannot be assigned; `fields` then hold what
// the items before it set.
void ReadPacketText(std::string_view text, PacketFields& fields);
// Reads the packet text of a record's payload, which may be malformed UTF-8: as ReadPacketText
// reads it when it is well-formed, else as it reads the payload with each maximal subpart of a
// malformed sequence replaced by U+FFFD; the replaced text is made in `replaced`, which the views
// then point into. With `prove`, first tries to prove that the payload is byte for byte what
// WritePacketText (markers included) writes for the fields that it holds, and returns whether it
// is; `fields` are those fields either way. Without `prove`, returns false. The bytes up to
// `readableEnd`, when it is given, may be read past the payload's end; with kBackedBytes of them,
// the texts read from the payload are marked backed.
bool ReadPacketPayload(std::string_view payload, std::string& replaced, PacketFields& fields,
                       bool prove = false, const char* readableEnd = nullptr);

// The most bytes that WriteTransportPacket writes for `fields`.
std::size_t TransportPacketBound(const PacketFields& fields);
// Writes the packet text of `fields` at `out` (room for TransportPacketBound bytes), with
// "<BOM>" before it and "<EOM>" after it when `markers`; returns the end of what was written.
// The strings' bytes are copied as they are.
char* WritePacketText(const PacketFields& fields, bool markers, char* out);

}  // namespace vt
