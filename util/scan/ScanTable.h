// The scans of each width, defined in their own source files (the wide ones compiled for their
// instruction set alone).
#pragma once

#include "util/TextScan.h"

namespace vt::scan {

extern const TextScans kScalarScans;
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#define VT_X86_SCANS 1
extern const TextScans kSse2Scans;
extern const TextScans kAvx2Scans;
#endif

}  // namespace vt::scan
