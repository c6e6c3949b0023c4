#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "VIM_Utils.h"

namespace {

const int kRingThreadCount = 4;
const int kRingBlocksPerThread = 64;
const int64_t kRingBlockSize = 1000;
// All blocks together stay below one lap of the ring, so no block may be
// handed out twice.
static_assert(kRingThreadCount * kRingBlocksPerThread * kRingBlockSize < VIM_Utils::kScratchRingSize,
              "the blocks fit one lap");

TEST(VIMScratchRingThreadsTest, ConcurrentCallersGetDisjointBlocks) {
  // From the ring's beginning, so that the lap starts here.
  char* base = VIM_Utils::getStaticMemoryReference(VIM_Utils::kScratchRingSize);
  ASSERT_NE(nullptr, base);
  std::vector<std::vector<char*>> blocks(kRingThreadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < kRingThreadCount; ++t) {
    threads.emplace_back([t, &blocks] {
      for (int i = 0; i < kRingBlocksPerThread; ++i) {
        char* block = VIM_Utils::getStaticMemoryReference(kRingBlockSize);
        if (block != nullptr) {
          std::fill(block, block + kRingBlockSize, static_cast<char>('A' + t));
        }
        blocks[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  std::vector<char*> all;
  for (int t = 0; t < kRingThreadCount; ++t) {
    for (char* block : blocks[t]) {
      ASSERT_NE(nullptr, block);
      // Nobody else wrote into this thread's blocks.
      EXPECT_EQ(kRingBlockSize, std::count(block, block + kRingBlockSize, static_cast<char>('A' + t)));
      all.push_back(block);
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(base, all.front());
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i - 1] + kRingBlockSize, all[i]);
  }
}

}  // namespace
