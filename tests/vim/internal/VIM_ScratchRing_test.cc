#include <gtest/gtest.h>

#include <stdint.h>

#include "VIM_Utils.h"

namespace {

const int64_t kRingTestSize = VIM_Utils::kScratchRingSize;

// The ring's first byte, with the ring's position left at its end: the
// next request starts at the beginning again.
char* ringRestart() { return VIM_Utils::getStaticMemoryReference(kRingTestSize); }

TEST(VIMScratchRingTest, WrapsWhenABlockWouldReachTheEnd) {
  const struct {
    int64_t first;
    int64_t second;
    int64_t secondOffset;
  } rows[] = {
      {kRingTestSize - 10, 9, kRingTestSize - 10},
      // Ending exactly at the end of the ring counts as not fitting.
      {kRingTestSize - 10, 10, 0},
      {kRingTestSize - 10, 11, 0},
      {100, 0, 100},
      {0, kRingTestSize, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    char* base = ringRestart();
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(base, VIM_Utils::getStaticMemoryReference(row.first));
    EXPECT_EQ(base + row.secondOffset, VIM_Utils::getStaticMemoryReference(row.second));
  }
}

TEST(VIMScratchRingTest, RefusesNegativeAndOversizedRequestsWithoutMoving) {
  const int64_t refused[] = {-1, -kRingTestSize, INT64_MIN, kRingTestSize + 1, INT64_MAX};
  for (int64_t size : refused) {
    SCOPED_TRACE(size);
    char* base = ringRestart();
    EXPECT_EQ(base, VIM_Utils::getStaticMemoryReference(5));
    EXPECT_EQ(nullptr, VIM_Utils::getStaticMemoryReference(size));
    EXPECT_EQ(base + 5, VIM_Utils::getStaticMemoryReference(5));
  }
}

}  // namespace
