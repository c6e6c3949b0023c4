#include "KQMonitoredPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KQException.h"
#include "KQMonitoredObject.h"

namespace {

class Tracked : public KQMonitoredObject {
public:
  explicit Tracked(bool* destroyed) : mDestroyed(destroyed) {}
  ~Tracked() override { *mDestroyed = true; }

private:
  bool* mDestroyed;
};

// Counts its destructions.
class Shared : public KQMonitoredObject {
public:
  explicit Shared(std::atomic<int>* destructions) : mDestructions(destructions) {}
  ~Shared() override { ++*mDestructions; }

private:
  std::atomic<int>* mDestructions;
};

}  // namespace

TEST(KQMonitoredPtrTest, TheLastHolderDeletesTheObject) {
  bool destroyed = false;
  Tracked* object = new Tracked(&destroyed);
  EXPECT_EQ(0, object->GetCount());
  {
    KQMonitoredPtr first(object);
    EXPECT_EQ(1, object->GetCount());
    {
      KQMonitoredPtr second(first);
      EXPECT_EQ(2, object->GetCount());
      EXPECT_EQ(object, second.operator->());
      EXPECT_EQ(object, &*second);
    }
    EXPECT_EQ(1, object->GetCount());
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(KQMonitoredPtrTest, AHolderOfNothingRefusesDereference) {
  KQMonitoredPtr empty;
  EXPECT_FALSE(empty);
  KQMonitoredPtr copy(empty);
  EXPECT_FALSE(copy);
  EXPECT_THROW(*empty, KQParameterException);
  EXPECT_THROW(empty.operator->(), KQParameterException);
  KQMonitoredPtr fromNull(nullptr);
  EXPECT_FALSE(fromNull);
}

TEST(KQMonitoredObjectTest, CountOperations) {
  KQMonitoredObject object;
  EXPECT_EQ(1, object.incCount());
  EXPECT_EQ(2, object.incCount());
  EXPECT_EQ(1, object.decCount());
  object.SetCount(5);
  KQMonitoredObject copy(object);
  EXPECT_EQ(5, copy.GetCount());
}

// Holders of one object made and dropped on several threads at once: no
// count is lost, and the object dies once, with its last holder.
TEST(KQMonitoredPtrTest, HoldersOnManyThreadsKeepAnExactCount) {
  const int kThreads = 4;
  const int kRounds = 50000;
  std::atomic<int> destructions(0);
  Shared* object = new Shared(&destructions);
  {
    KQMonitoredPtr first(object);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&first] {
        for (int i = 0; i < kRounds; ++i) {
          KQMonitoredPtr copy(first);
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    EXPECT_EQ(1, object->GetCount());
    EXPECT_EQ(0, destructions.load());
  }
  EXPECT_EQ(1, destructions.load());
}
