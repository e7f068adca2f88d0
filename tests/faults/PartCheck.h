// What every faulty run must leave behind, checked on bytes: parts made of whole packet records
// only, and the messages in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/LogRecord.h"
#include "records/LogStream.h"
#include "util/Coding.h"
#include "util/Errors.h"

namespace vt::faults {

// The end offsets of the packet records that make up `bytes`; nothing when `bytes` holds
// anything but whole packet records (a broken record at the end, another record form).
inline std::optional<std::vector<std::size_t>> PacketRecordEnds(const std::string& bytes) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8 || DecodeFixed32(bytes.data() + at) != kPacketFormatId) {
      return std::nullopt;
    }
    const int32_t length = DecodeSigned32(bytes.data() + at + 4);
    if (length <= 0 || static_cast<std::size_t>(length) > bytes.size() - at - 8) {
      return std::nullopt;
    }
    at += 8 + static_cast<std::size_t>(length);
    ends.push_back(at);
  }
  return ends;
}

// The longest run of whole records at the start of `bytes` (packet records only) that is no
// longer than `limit` bytes.
inline std::string WholeRecordsWithin(const std::string& bytes, std::size_t limit) {
  std::size_t kept = 0;
  const std::vector<std::size_t> ends = PacketRecordEnds(bytes).value();
  for (std::size_t end : ends) {
    if (end <= limit) kept = end;
  }
  return bytes.substr(0, kept);
}

// Every message of a log, read as the split run reads it, up to the first record that cannot be
// read; type 40 is left out, as the writer drops it.
inline std::vector<TVantrelMessage> MessagesOf(const std::string& bytes) {
  MemoryStream input(bytes);
  std::vector<TVantrelMessage> messages;
  TVantrelMessage message;
  while (input.Remaining() >= 4) {
    unsigned char field[4];
    input.Read(field, 4);
    const uint32_t formatId = DecodeFixed32(field);
    if (!IsHandledFormatId(formatId)) continue;
    message.Clear();
    try {
      if (!ReadLogRecord(formatId, input, message)) break;
    } catch (const EVantrelError&) {
      break;
    }
    if (message.MsgType() != kDroppedMsgType) messages.push_back(message);
  }
  return messages;
}

}  // namespace vt::faults
