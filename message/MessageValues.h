// The message record's values apart from the record: the time stamp and colour types, the values
// after Clear, and the rules of the MsgType and MsgContent setters. The record and the packet text
// both stand on them.
#pragma once

#include <cstdint>
#include <initializer_list>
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
inline constexpr CodeSet kContentKindSet{{4, 7}, {16, 22}, {31, 36}, {38, 38}, {41, 41}, {44, 44}};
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

}  // namespace vt
