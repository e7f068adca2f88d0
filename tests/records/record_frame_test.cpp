// The one place of the frame rules: what FrameRecord decides for each kind of record, sound,
// refused, cut off or too large for the block, and that it reads nothing.
#include "records/RecordFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/RecordBytes.h"
#include "records/FixedRecordBuilder.h"
#include "records/LogFormat.h"

namespace vt {
namespace {

using test::Fixed32;
using test::PacketRecord;

// One expected framing: `size` and `payloadOffset` are checked only for whole or large records. A
// refused or cut-off record only has its kind, format ID and `large` flag compared.
struct FrameCase {
  const char* name;
  std::string log;
  RecordFrame::Kind kind;
  uint32_t formatId;
  int64_t size;           // whole or large: the record's bytes
  int64_t payloadOffset;  // and where its payload lies in them
  bool large;
};

// The length is taken signed so that cases can frame negative lengths such as -1; it is written as
// its unsigned 32-bit pattern.
std::string Framed(uint32_t formatId, int32_t length, const std::string& payload) {
  return Fixed32(formatId) + Fixed32(static_cast<uint32_t>(length)) + payload;
}

// Each case frames a fresh reader over its log. For "packet", 4 bytes of format ID, 4 of length
// and the 3 of "abc" give size 11 and payload offset 8; the trailing "next" lies outside the
// frame.
TEST(RecordFrame, EachRecordIsFramedAsTheReaderWouldTakeIt) {
  using Kind = RecordFrame::Kind;
  test::FixedRecordBuilder fixed;
  fixed.msgText = "text";
  fixed.details = "details";
  // The fixed cases expect payload offset 4: only the format ID comes before this body.
  const std::string fixedBody = fixed.Body();
  test::FixedRecordBuilder badStamp;
  badStamp.date = 730000;
  // Together with its 8-byte header, a record of this payload exceeds what the reader can peek. It
  // is therefore expected as large and in place, yet with its full size reported.
  const std::string large(BufferedReader::kMaxPeekSize, 'x');
  const FrameCase cases[] = {
      {"packet", PacketRecord("abc") + "next", Kind::kWhole, kPacketFormatId, 11, 8, false},
      {"compressed", Framed(kCompressedFormatId, 2, "zz"), Kind::kWhole, kCompressedFormatId, 10,
       8, false},
      {"fixed", Fixed32(kFixedFormatId) + fixedBody, Kind::kWhole, kFixedFormatId,
       4 + static_cast<int64_t>(fixedBody.size()), 4, false},
      {"fixed, other ID", Fixed32(kFixedFormatIdAlt) + fixedBody, Kind::kWhole, kFixedFormatIdAlt,
       4 + static_cast<int64_t>(fixedBody.size()), 4, false},
      {"unsupported", Fixed32(0x7F000002) + "rest", Kind::kUnsupported, 0x7F000002, 4, 0, false},
      {"length 0", Framed(kPacketFormatId, 0, "x"), Kind::kInPlace, kPacketFormatId, 0, 0, false},
      {"length -1", Framed(kPacketFormatId, -1, "x"), Kind::kInPlace, kPacketFormatId, 0, 0,
       false},
      {"length beyond what a text holds",
       Framed(kPacketFormatId, kFirstUnrepresentablePacketLength, "x"), Kind::kInPlace,
       kPacketFormatId, 0, 0, false},
      {"compressed length beyond a buffer", Framed(kCompressedFormatId, kMaxCompressedLength + 1, "x"),
       Kind::kInPlace, kCompressedFormatId, 0, 0, false},
      {"payload cut short", Framed(kPacketFormatId, 5, "abc"), Kind::kInPlace, kPacketFormatId, 0,
       0, false},
      {"length cut short", Fixed32(kPacketFormatId) + "ab", Kind::kInPlace, kPacketFormatId, 0, 0,
       false},
      {"format ID cut short", "ab", Kind::kInPlace, 0, 0, 0, false},
      {"fixed, time stamp refused", Fixed32(kFixedFormatId) + badStamp.Body(), Kind::kInPlace,
       kFixedFormatId, 0, 0, false},
      {"fixed, text area cut short", Fixed32(kFixedFormatId) + fixedBody.substr(0, 205),
       Kind::kInPlace, kFixedFormatId, 0, 0, false},
      {"packet larger than a block", PacketRecord(large), Kind::kInPlace, kPacketFormatId,
       8 + static_cast<int64_t>(large.size()), 8, true},
  };
  for (const FrameCase& c : cases) {
    BufferedReader input(c.log);
    const RecordFrame frame = FrameRecord(input);
    EXPECT_EQ(frame.kind, c.kind) << c.name;
    EXPECT_EQ(frame.formatId, c.formatId) << c.name;
    EXPECT_EQ(frame.large, c.large) << c.name;
    // Size and offset are only defined for whole or large frames. For these, the payload must run
    // exactly to the record's end.
    if (c.kind == Kind::kWhole || c.large) {
      EXPECT_EQ(frame.size, c.size) << c.name;
      EXPECT_EQ(frame.payloadOffset, c.payloadOffset) << c.name;
      EXPECT_EQ(frame.payloadLength, c.size - c.payloadOffset) << c.name;
    }
    // The frame must point at the log string's own first byte, so a whole record is framed where
    // it lies, not copied.
    if (c.kind == Kind::kWhole) {
      EXPECT_EQ(frame.bytes, reinterpret_cast<const unsigned char*>(c.log.data())) << c.name;
    }
    // Every case, refused ones included, must leave the reader where it started: framing only
    // peeks.
    EXPECT_EQ(input.Position(), 0) << c.name << ": framing reads nothing";
  }
}

}  // namespace
}  // namespace vt
