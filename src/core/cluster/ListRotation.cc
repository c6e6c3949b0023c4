#include "ListRotation.h"

#include <atomic>
#include <cstdint>

#include "KQCoreClock.h"

namespace {

// The step of the state and the mixing of splitmix64, which turns
// consecutive states into draws without visible pattern.
const uint64_t kStep = 0x9E3779B97F4A7C15ULL;
const uint64_t kFirstMix = 0xBF58476D1CE4E5B9ULL;
const uint64_t kSecondMix = 0x94D049BB133111EBULL;
const int kFirstShift = 30;
const int kSecondShift = 27;
const int kLastShift = 31;

// 0: not seeded yet.
std::atomic<uint64_t> sState{0};

uint64_t nextDraw() {
  uint64_t unseeded = 0;
  if (sState.load() == unseeded) {
    // When threads seed at once, the first seed stands.
    sState.compare_exchange_strong(unseeded, static_cast<uint64_t>(KQCoreClock::CurrentTimeMillis()) | 1);
  }
  uint64_t z = sState.fetch_add(kStep) + kStep;
  z = (z ^ (z >> kFirstShift)) * kFirstMix;
  z = (z ^ (z >> kSecondShift)) * kSecondMix;
  return z ^ (z >> kLastShift);
}

}  // namespace

int ListRotation::randomShift(int count) {
  if (count < 1) {
    return 0;
  }
  return static_cast<int>(nextDraw() % kSeedPositions) % count;
}
