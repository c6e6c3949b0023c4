// Exhausted memory, made so through libKQUtils's own copy of the OS layer
// rather than by asking for more than a machine has: each allocation of an
// operation fails in turn, and the operation either reports it (throws
// KQOutOfMemException, or answers with its failure value where that is its
// way) and leaks nothing (the address sanitizer's tree checks that), or
// completes as it does with memory to spare.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "KQException.h"
#include "KQHashMap.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"
#include "OsFaults.h"
#include "StMalloc.h"
#include "kqos.h"

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

const char kLongText[] =
    "a text longer than the smallest block of a string buffer, so that appending to it makes the block grow";

// Each operation returns whether it completed; it throws or returns false
// when memory ran out.
bool scopedBlocks() {
  StMalloc block(64, 0);
  kq_memset(block.Get(), 'x', 64);
  block.grow(4096);
  block.reset(16);
  return true;
}

bool stringBuffers() {
  KQBasicStringBuffer text("abc");
  text.strcat(kLongText);
  const unsigned short utf16[] = {0x48, 0xE9, 0x4E2D, 0};
  text.strcat(utf16);
  KQBasicStringBuffer copy(text);
  EXPECT_TRUE(copy.equals(text));
  char* narrow = copy.toString();
  kq_free(narrow);
  unsigned short* wide = copy.toString16();
  kq_free(wide);
  KQBasicStringBuffer formatted(0, "%s-%d", kLongText, 42);
  EXPECT_EQ(static_cast<int>(sizeof(kLongText)) - 1 + 3, formatted.strlen());
  return true;
}

bool packets() {
  KQSmartPacket inner;
  inner.store(1, "inner text");
  KQSmartPacket packet;
  packet.store(1, 42);
  packet.store(2, kLongText);
  const unsigned char bytes[] = {0, 1, 2, 3, 0xFF};
  packet.store(3, bytes, static_cast<int>(sizeof bytes));
  packet.store(4, inner);
  KQStringBuffer list("one,two,three");
  packet.store(5, &list, ',');
  void* data = nullptr;
  int length = 0;
  packet.toBytes(&data, &length);

  KQSmartPacket read;
  read.fromBytes(data, length);
  std::unique_ptr<KQStringBuffer> text(read.GetString(2));
  EXPECT_STREQ(kLongText, text->toStringConst());
  int count = 0;
  std::unique_ptr<KQBasicStringBuffer[]> strings(read.GetStrArray(5, count));
  EXPECT_EQ(3, count);
  KQSmartPacket nested;
  EXPECT_NE(0, read.GetSmartPacket(4, nested));
  return true;
}

// put answers -1 when memory runs out.
bool hashMaps() {
  const int kEntries = 40;
  KQHashMap map;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "name" + std::to_string(i);
    if (map.put(name.c_str(), kLongText) < 0) return false;
  }
  KQHashMap copy(map);
  EXPECT_EQ(kEntries, copy.size());
  EXPECT_STREQ(kLongText, copy.getValue("name39"));
  return true;
}

TEST(OutOfMemoryTest, EachFailedAllocationThrowsOutOfMemoryAndLeaksNothing) {
  const struct {
    const char* name;
    std::function<bool()> operation;
  } cases[] = {
      {"scoped blocks", scopedBlocks},
      {"string buffers", stringBuffers},
      {"packets", packets},
      {"hash maps", hashMaps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned allocations = testsupport::failEachAllocation(KQUtils_setOsTestHooks, [&](const OsFaultScript& s) {
      bool completed = false;
      try {
        completed = c.operation();
      } catch (KQOutOfMemException&) {
      }
      EXPECT_EQ(s.faulted(OsCall::alloc) == 0, completed);
    });
    EXPECT_GT(allocations, 2u);
  }
}

// A block that cannot grow stays as it was.
TEST(OutOfMemoryTest, AScopedBlockThatCannotGrowKeepsItsBytes) {
  StMalloc block(4, 0);
  kq_memcpy(block.Get(), "abcd", 4);
  OsFaultScript script;
  script.next(OsCall::alloc, {OsFault::fail(ENOMEM)});
  StOsFaults faults(KQUtils_setOsTestHooks, script);
  EXPECT_THROW(block.grow(1 << 20), KQOutOfMemException);
  EXPECT_EQ(4, block.GetSize());
  EXPECT_EQ(0, kq_memcmp(block.Get(), "abcd", 4));
}

// The copies of libkqos and of libKQUtils are apart: a script installed in
// one does not reach the other.
TEST(OutOfMemoryTest, EachLibraryHasItsOwnCopyOfTheLayer) {
  OsFaultScript script;
  script.from(OsCall::alloc, 0, OsFault::fail(ENOMEM));
  {
    StOsFaults faults(kq_test_setHooks, script);
    StMalloc block(16, 0);
    EXPECT_NE(nullptr, block.Get());
  }
  {
    StOsFaults faults(KQUtils_setOsTestHooks, script);
    void* block = kq_malloc(16);
    EXPECT_NE(nullptr, block);
    kq_free(block);
    EXPECT_THROW(StMalloc(16, 0), KQOutOfMemException);
  }
}

}  // namespace
