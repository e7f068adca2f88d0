/*
 * Chooses which block width's scans the wrappers call: the widest this processor runs, unless
 * UseTextScans picked another, kept in one relaxed atomic pointer that the first call to
 * CurrentTextScans fills in.
 */
#include "util/TextScan.h"

#include <atomic>

#include "util/scan/ScanTable.h"

namespace vt {

namespace {

// AVX2 only when the processor reports it; SSE2 needs no test, so x86 builds never fall back to
// scalar.
const TextScans* Widest() {
#if defined(VT_X86_SCANS)
  if (__builtin_cpu_supports("avx2")) return &scan::kAvx2Scans;
  return &scan::kSse2Scans;
#else
  return &scan::kScalarScans;
#endif
}

std::atomic<const TextScans*> current{nullptr};

}  // namespace

std::vector<const TextScans*> RunnableTextScans() {
  std::vector<const TextScans*> scans{&scan::kScalarScans};
#if defined(VT_X86_SCANS)
  scans.push_back(&scan::kSse2Scans);
  if (__builtin_cpu_supports("avx2")) scans.push_back(&scan::kAvx2Scans);
#endif
  return scans;
}

const TextScans& CurrentTextScans() {
  const TextScans* scans = current.load(std::memory_order_relaxed);
  // Two threads making the first call at once both pick and store the same Widest() result.
  if (scans == nullptr) {
    scans = Widest();
    current.store(scans, std::memory_order_relaxed);
  }
  return *scans;
}

void UseTextScans(const TextScans& scans) { current.store(&scans, std::memory_order_relaxed); }

}  // namespace vt
