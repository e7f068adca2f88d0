// The random source of sample logs: the same seed gives the same numbers on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// xoshiro256** seeded through splitmix64: fixed output for a seed, unlike the standard
// library's distributions.
class SampleRandom {
 public:
  explicit SampleRandom(uint64_t seed);

  uint64_t Next();
  // Uniform enough for sample data in [0, bound); 0 when `bound` is 0.
  uint64_t Below(uint64_t bound);
  // In [low, high], both included.
  int64_t Between(int64_t low, int64_t high);
  // True with a probability of `percent` in 100.
  bool Chance(unsigned percent);
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_[4];
};

}  // namespace vt
