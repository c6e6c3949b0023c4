// One field iterator walked by several threads at once: every name is
// handed out exactly once, and each thread sees the empty name at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FieldContainerFixture.h"

namespace {

// Spreading 400 names over 4 walkers makes each thread make many getNext calls, so the handouts
// interleave.
TEST(KVLFieldIteratorThreadsTest, EveryNameIsHandedOutOnce) {
  const int kNames = 400;
  const int kWalkers = 4;
  TestFieldContainer container;
  std::vector<std::string> expected;
  for (int i = 0; i < kNames; ++i) {
    expected.push_back("walk." + std::to_string(i));
    container.createInt(expected.back().c_str(), false, i);
  }
  int64_t handle = 0;
  // An empty prefix opens an iterator over every field. The handle is then turned back into the
  // iterator object.
  container.openFieldIterator("", &handle);
  KVL_FieldIterator* iterator = fieldIteratorOf(handle);

  std::mutex seenLock;
  std::vector<std::string> seen;
  std::vector<std::thread> walkers;
  for (int w = 0; w < kWalkers; ++w) {
    walkers.emplace_back([&] {
      std::vector<std::string> mine;
      for (;;) {
        char name[KVL_FieldNameCache::kNameSlotSize];
        // Each call hands out one name, or an empty string once every name has gone to some
        // thread.
        iterator->getNext(name);
        if (name[0] == '\0') {
          break;
        }
        mine.push_back(name);
      }
      // Each walker gathers its names privately and takes the lock only once, so the lock does not
      // order the getNext calls.
      std::lock_guard<std::mutex> lock(seenLock);
      seen.insert(seen.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& walker : walkers) {
    walker.join();
  }
  // Both lists are sorted because the order across threads varies. Equal sorted lists show that no
  // name was lost or handed out twice.
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, seen);
  // Retiring must bring the container's iterator count back to zero.
  iterator->retire();
  EXPECT_EQ(0, container.getIndirection()->getXIteratorInstanceCount());
}

}  // namespace
