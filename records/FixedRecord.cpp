#include "records/FixedRecord.h"

namespace vt {

// Placeholder until the fixed-layout reader lands: such records are refused.
bool IsValidTimeStamp(TTimeStamp) { return false; }
bool ReadFixedRecord(LogStream&, TVantrelMessage&) { return false; }
void LoadFixedRecord(TVantrelMessage&, const unsigned char*, std::size_t) {}

}  // namespace vt
