/*
 * Exercises StMalloc, a holder of one kq_malloc block that records its size when it allocated the
 * block itself. grow keeps the bytes that still fit, reset swaps in a new block, and release hands
 * the block to the caller and clears the holder. A block adopted through the constructor or Set is
 * freed with the holder but has size -1. Any resize at size -1 fails an internal check.
 */
#include "StMalloc.h"

#include <gtest/gtest.h>

#include <string>

#include "KQException.h"
#include "kqos.h"

namespace {

// Gives back the message of a KQSDKInternalException, copied before kq_free, or "no exception".
// Other exception types pass through to the test.
std::string assertionOf(void (*action)()) {
  try {
    action();
  } catch (KQSDKInternalException& e) {
    char* text = e.GetMessageString();
    std::string message = text;
    kq_free(text);
    return message;
  }
  return "no exception";
}

// Writes the bytes 1, 2, 3 and so on, so holdsPattern can tell whether they survived a move to a
// new block.
void fillPattern(void* block, int size) {
  unsigned char* bytes = static_cast<unsigned char*>(block);
  for (int i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(i + 1);
  }
}

bool holdsPattern(const void* block, int size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(i + 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(StMallocTest, GrowKeepsThePrefixThatFits) {
  StMalloc shrink(16, 0);
  EXPECT_EQ(16, shrink.GetSize());
  fillPattern(shrink.Get(), 16);
  // Shrinking from 16 to 8 leaves the holder reporting the returned pointer and the first 8 bytes
  // of the pattern intact.
  void* smaller = shrink.grow(8);
  EXPECT_EQ(smaller, shrink.Get());
  EXPECT_EQ(8, shrink.GetSize());
  EXPECT_TRUE(holdsPattern(smaller, 8));

  StMalloc enlarge(16, 0);
  fillPattern(enlarge.Get(), 16);
  // Growing to 32 keeps all 16 old bytes. Bytes 16 to 31 are not checked.
  void* larger = enlarge.grow(32);
  EXPECT_EQ(32, enlarge.GetSize());
  EXPECT_TRUE(holdsPattern(larger, 16));
}

TEST(StMallocTest, ResetReplacesTheBlock) {
  StMalloc holder(4, 0);
  void* block = holder.reset(100);
  EXPECT_EQ(block, holder.Get());
  EXPECT_EQ(100, holder.GetSize());
}

TEST(StMallocTest, ReleaseHandsTheBlockOver) {
  void* block;
  {
    StMalloc holder(16, 0);
    // After release the holder reports a null block and size -1, and the caller owns the block.
    block = holder.release();
    EXPECT_EQ(nullptr, holder.Get());
    EXPECT_EQ(-1, holder.GetSize());
  }
  // Still ours: the holder freed nothing (the sanitizer would see a double free).
  fillPattern(block, 16);
  kq_free(block);
}

TEST(StMallocTest, AdoptedBlocksAreFreedButHaveNoSize) {
  StMalloc adopted(kq_malloc(8));
  EXPECT_EQ(-1, adopted.GetSize());

  StMalloc empty;
  EXPECT_EQ(nullptr, empty.Get());
  EXPECT_EQ(-1, empty.GetSize());

  StMalloc set(16, 0);
  void* own = set.release();
  set.Set(own);
  EXPECT_EQ(own, set.Get());
  EXPECT_EQ(-1, set.GetSize());
}

TEST(StMallocTest, ResizingWithoutARecordedSizeIsAnAssertion) {
  // reset and grow both check mSize >= 0, so an empty holder and an adopted block both raise it.
  EXPECT_EQ("mSize >= 0", assertionOf([] {
              StMalloc empty;
              empty.reset(8);
            }));
  EXPECT_EQ("mSize >= 0", assertionOf([] {
              StMalloc adopted(kq_malloc(8));
              adopted.grow(16);
            }));
}
