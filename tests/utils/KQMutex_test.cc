#include "KQMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQException.h"
#include "KQRecursiveMutex.h"
#include "StCriticalSection.h"
#include "StProtectKQOS.h"
#include "kqos.h"

namespace {

const char kUnbalancedUnlock[] = "This thread holds more than one lock for the resource.";

// The message of the internal-error exception that unlocking m throws.
std::string unlockFailure(KQMutex& m) {
  try {
    m.unlock();
  } catch (KQSDKInternalException& e) {
    char* text = e.GetMessageString();
    std::string message = text != nullptr ? text : "";
    kq_free(text);
    return message;
  }
  return "no exception";
}

}  // namespace

TEST(KQMutexTest, UnlockOfAFreeMutexThrowsAndChangesNothing) {
  KQMutex m;
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(m));
  // Still usable, and balanced use works.
  m.lock();
  EXPECT_EQ(0, m.unlock());
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(m));
}

TEST(KQMutexTest, ExcludesOtherThreads) {
  std::unique_ptr<KQMutex> m(KQMutex::createNEWInstance());
  const int kThreads = 4;
  const int kRounds = 20000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        StCriticalSection guard(m.get());
        long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

TEST(KQMutexTest, GuardReleasesOnEveryExit) {
  KQMutex m;
  try {
    StCriticalSection guard(&m);
    throw KQParameterException(0);
  } catch (KQParameterException&) {
  }
  // Released: an unlock now finds the mutex free.
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(m));

  { StCriticalSection guard(&m); }
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(m));
}

TEST(KQMutexTest, ProtectKQOSSerialisesItsHolders) {
  std::atomic<bool> entered(false);
  std::thread other;
  {
    StProtectKQOS guard;
    other = std::thread([&] {
      StProtectKQOS second;
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
  }
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(StProtectKQOS::sKQOSMutex));
}

TEST(KQRecursiveMutexTest, HoldingThreadMayLockAgain) {
  KQRecursiveMutex m;
  EXPECT_EQ(0, m.lock());
  EXPECT_EQ(0, m.lock());
  EXPECT_EQ(0, m.unlock());
  EXPECT_EQ(0, m.unlock());
}
