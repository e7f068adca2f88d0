// Compressed packet records (format ID 0x7F000005): a length, then a zlib stream of the UTF-8
// transport packet.
#pragma once

#include <cstdint>
#include <string>

#include "message/VantrelMessage.h"
#include "records/LogStream.h"

namespace vt {

// Reads a compressed packet record's body; the branch of ReadLogRecord for that format ID.
// A payload that zlib refuses raises EZDecompressionError.
bool ReadCompressedRecord(LogStream& input, TVantrelMessage& message);

// Inflates one zlib stream (header and Adler-32; bytes after its end ignored). Throws
// EZDecompressionError with zlib's text for the error.
std::string UnpackCompressedPacket(const void* payload, int64_t size);

}  // namespace vt
