#include "records/CompressedRecord.h"

namespace vt {

// Placeholder until the compressed reader lands: such records are refused.
bool ReadCompressedRecord(LogStream&, TVantrelMessage&) { return false; }
std::string UnpackCompressedPacket(const void*, int64_t) { return {}; }

}  // namespace vt
