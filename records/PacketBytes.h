// The transport packet as part files carry it, in UTF-8, without the detour through the message
// record's UTF-16 text: a writer for message fields held as UTF-8, and the test whether a
// payload already is, byte for byte, what the record writer would write for the message that the
// record reader reads from it. The split run uses both to pass records through unchanged; every
// record they do not cover takes the message record's way, which stays the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/VantrelMessage.h"

namespace vt {

// A message's fields with its texts as UTF-8, as TVantrelMessage::Clear leaves them unless set.
struct PacketFields {
  int32_t msgType = 0;
  int32_t msgContent = 7;
  std::string_view dispatchId;
  std::string_view msgText;
  std::string_view details;
  TTimeStamp timeStamp;
  uint32_t processId = 0;
  std::string_view threadName;
  std::string_view appName;
  std::string_view computerName;
  std::string_view typeName;
  std::string_view category;
  TColor categoryColor = 0x00FFFFFF;
  TColor categoryFontColor = 0;
};

// Appends the transport packet of a message with these fields: the bytes that
// GetAsTransportPacket and the UTF-8 conversion give. The texts must be valid UTF-8 (they are
// copied as they are, where the conversion would put U+FFFD).
void AppendTransportPacket(const PacketFields& fields, std::string& out);

// The same into memory of at least TransportPacketBound(fields) bytes; returns the end of what
// was written.
std::size_t TransportPacketBound(const PacketFields& fields);
char* WriteTransportPacket(const PacketFields& fields, char* out);

// Whether `payload` is a transport packet in exactly the writer's form, of valid UTF-8 without
// zero bytes: then reading it into a message record and writing that again gives `payload` back.
// `*msgType` is then the message's type. False means only that the payload has to take the
// message record's way.
bool IsWriterForm(std::string_view payload, int32_t* msgType);

// Whether `bytes` is UTF-8 that the conversion to UTF-16 takes without a U+FFFD of its own
// (shortest forms, no surrogates, nothing above U+10FFFF) and without a zero byte.
bool IsCleanUtf8(std::string_view bytes);
// The same, zero bytes allowed.
bool IsValidUtf8(std::string_view bytes);

// The scans take 32 bytes at a time where the processor allows it (AVX2), else 16 (SSE2) or one.
// Turning the wide ones off lets tests and benchmarks reach the narrower ones on any machine.
void AllowWideScans(bool allowed);

}  // namespace vt
