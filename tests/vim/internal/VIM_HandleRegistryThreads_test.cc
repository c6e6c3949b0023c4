// Calls on several threads resolve a handle while another thread retires the
// object: every call either finds the live object or answers 1005, and the
// object is deleted exactly once, after the last call let go of it. Objects
// registered on several threads at once all get handles of their own.
#include "VIM_HandleRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "VIM_Exceptions.h"

namespace {

class RegistryRaceObject : public VIM_HandleObject {
public:
  explicit RegistryRaceObject(std::atomic<int>* deletions) : mDeletions(deletions) {}
  ~RegistryRaceObject() override {
    mAlive = 0;
    mDeletions->fetch_add(1);
  }
  // Read by the calls that hold the object; a read after deletion is what
  // the sanitizers report.
  int alive() const { return mAlive; }

private:
  int mAlive = 1;
  std::atomic<int>* mDeletions;
};

TEST(VIMHandleRegistryThreadsTest, LookupsRacingARetireSeeALiveObjectOrInvalidHandle) {
  const int kCallers = 4;
  // Each caller keeps calling until it has been refused this often in a row:
  // enough to overlap the retire, small enough to stay quick.
  const int kRefusalsToStop = 3;

  VIM_HandleRegistry registry;
  std::atomic<int> deletions{0};
  auto* object = new RegistryRaceObject(&deletions);
  const int64_t handle = registry.add(object, object);

  std::atomic<int> callersThatResolved{0};
  std::atomic<int> deadObjectsSeen{0};
  std::atomic<int> unexpectedStatuses{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      bool counted = false;
      int refusals = 0;
      while (refusals < kRefusalsToStop) {
        try {
          VIM_HandlePin pin(registry, handle);
          if (pin.get<RegistryRaceObject>()->alive() != 1) {
            deadObjectsSeen.fetch_add(1);
          }
          if (!counted) {
            counted = true;
            callersThatResolved.fetch_add(1);
          }
        } catch (const VIM_Exception& e) {
          if (e.getStatus() != 1005) {
            unexpectedStatuses.fetch_add(1);
          }
          ++refusals;
        }
      }
    });
  }
  // Retire only once every caller holds the object now and then, so the
  // retire overlaps running calls.
  while (callersThatResolved.load() < kCallers) {
    std::this_thread::yield();
  }
  object->retire();
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(1, deletions.load());
  EXPECT_EQ(0, deadObjectsSeen.load());
  EXPECT_EQ(0, unexpectedStatuses.load());
  EXPECT_FALSE(registry.contains(handle));
}

TEST(VIMHandleRegistryThreadsTest, ObjectsRegisteredOnSeveralThreadsAtOnceGetHandlesOfTheirOwn) {
  const int kThreads = 4;
  const int kRoundsPerThread = 200;

  VIM_HandleRegistry registry;
  std::atomic<int> deletions{0};
  std::atomic<int> resolvedAfterRetire{0};
  std::vector<std::vector<int64_t>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRoundsPerThread; ++round) {
        auto* object = new RegistryRaceObject(&deletions);
        const int64_t handle = registry.add(object, object);
        handles[t].push_back(handle);
        object->retire();
        if (registry.contains(handle)) {
          resolvedAfterRetire.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<int64_t> distinct;
  for (const std::vector<int64_t>& some : handles) {
    distinct.insert(some.begin(), some.end());
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kRoundsPerThread), distinct.size()) << "a handle was given twice";
  EXPECT_EQ(0u, distinct.count(0)) << "0 names no object";
  EXPECT_EQ(0, resolvedAfterRetire.load());
  EXPECT_EQ(kThreads * kRoundsPerThread, deletions.load());
}

}  // namespace
