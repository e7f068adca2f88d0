// What the record readers, the writer, the tools and the tests share about the log format: the
// format IDs, the packet record's frame, the length limits and the fixed-layout header. Integers
// are little-endian (util/Coding.h); lengths are signed 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// Format IDs: the first four bytes of every record.
constexpr uint32_t kFixedFormatId = 0x7F000000;
constexpr uint32_t kFixedFormatIdAlt = 0x7F000001;  // read exactly as kFixedFormatId
constexpr uint32_t kPacketFormatId = 0x7F000004;
constexpr uint32_t kCompressedFormatId = 0x7F000005;
constexpr int64_t kFormatIdSize = 4;

// Packet and compressed packet records: the format ID, a length N (valid when above 0), then N
// payload bytes.
constexpr int64_t kLengthOffset = kFormatIdSize;
constexpr int64_t kLengthSize = 4;
constexpr int64_t kFrameSize = kLengthOffset + kLengthSize;

// From this packet length on the payload's text cannot be held: EIntOverflow, not a refusal.
constexpr int32_t kFirstUnrepresentablePacketLength = 2147483634;
// Above this compressed payload length the payload buffer's size cannot be represented:
// ERangeError.
constexpr int32_t kMaxCompressedLength = 2147483639;

// The message type that the writer drops.
constexpr int32_t kDroppedMsgType = 40;

// Fixed-layout records: a packed header, then the message text (L1 bytes), the details (L2
// bytes) and one trailing byte. Offsets count from the first byte after the format ID.
namespace fixed {
constexpr std::size_t kHeaderSize = 201;
constexpr std::size_t kMsgTypeOffset = 0;
constexpr std::size_t kTimeOffset = 4;
constexpr std::size_t kDateOffset = 8;
constexpr std::size_t kUnusedOffset = 12;
constexpr std::size_t kTextLengthOffset = 16;     // L1
constexpr std::size_t kDetailsLengthOffset = 20;  // L2
constexpr std::size_t kProcessIdOffset = 24;
constexpr std::size_t kThreadNameOffset = 28;
constexpr std::size_t kThreadNameWidth = 26;
constexpr std::size_t kComputerNameOffset = 54;
constexpr std::size_t kComputerNameWidth = 16;
constexpr std::size_t kAppNameOffset = 70;
constexpr std::size_t kAppNameWidth = 41;
constexpr std::size_t kCategoryOffset = 111;
constexpr std::size_t kCategoryWidth = 41;
constexpr std::size_t kCategoryColorOffset = 152;
constexpr std::size_t kCategoryFontColorOffset = 156;
constexpr std::size_t kTypeNameOffset = 160;
constexpr std::size_t kTypeNameWidth = 41;
constexpr std::size_t kTrailerSize = 1;

// Beyond this L1 + L2 the record's whole size no longer fits a signed 32-bit integer; such a
// record is refused like a negative length rather than trusted.
constexpr int64_t kMaxTextLengths = 2147483445;

// A plausible time stamp: Date above kMinDateExclusive and below kMaxDateExclusive, Time from 0
// to kMaxTime.
constexpr int32_t kMinDateExclusive = 730000;
constexpr int32_t kMaxDateExclusive = 766500;
constexpr int32_t kMaxTime = 86400000;
}  // namespace fixed

}  // namespace vt
