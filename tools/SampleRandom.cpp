/*
 * Seeds four state words by repeated SplitMix64 steps. Bounded numbers, ranges and chances are
 * then derived from Next's 64-bit output with integer arithmetic alone, so a seed gives the same
 * sequence everywhere.
 */
#include "tools/SampleRandom.h"

namespace vt {

namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SampleRandom::SampleRandom(uint64_t seed) {
  for (uint64_t& word : state_) word = SplitMix64(seed);
}

uint64_t SampleRandom::Next() {
  const uint64_t result = RotateLeft(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = RotateLeft(state_[3], 45);
  return result;
}

// A bound of 0 returns 0 without calling Next, so it does not advance the state.
uint64_t SampleRandom::Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }

int64_t SampleRandom::Between(int64_t low, int64_t high) {
  // Unsigned arithmetic keeps high - low + 1 from overflowing: Between(4, 60) has a span of 57.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  return static_cast<int64_t>(static_cast<uint64_t>(low) + Below(span));
}

bool SampleRandom::Chance(unsigned percent) { return Below(100) < percent; }

}  // namespace vt
