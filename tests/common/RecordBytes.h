// Builds record bytes for test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/Coding.h"

namespace vt::test {

inline std::string Fixed32(uint32_t value) {
  std::string bytes(4, '\0');
  EncodeFixed32(bytes.data(), value);
  return bytes;
}

// A packet record whose payload is `payload` as it stands (UTF-8 bytes).
inline std::string PacketRecord(std::string_view payload) {
  return Fixed32(0x7F000004) + Fixed32(static_cast<uint32_t>(payload.size())) +
         std::string(payload);
}

// The transport packet the writer makes for a message of type 1 with `text` (letters only) and
// every other field cleared.
inline std::string WrittenPacketOf(std::string_view text) {
  return "<BOM>MsgType=1|MsgContent=7|MsgText=" + std::string(text) +
         "|TimeStamp=0.0|ProcessID=0|ThreadName=|AppName=|ComputerName=<EOM>";
}

// A packet record in the writer's own form, `recordSize` bytes long (at least 120), so that the
// splitter writes it out byte for byte as it came in.
inline std::string PacketRecordOfSize(std::size_t recordSize, char fill = 'x') {
  const std::size_t overhead = 8 + WrittenPacketOf("").size();
  return PacketRecord(WrittenPacketOf(std::string(recordSize - overhead, fill)));
}

}  // namespace vt::test
