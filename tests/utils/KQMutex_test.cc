#include "KQMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQException.h"
#include "KQRecursiveMutex.h"
#include "StCriticalSection.h"
#include "StProtectKQOS.h"
#include "ThreadWaits.h"
#include "kqos.h"

namespace {

const char kRecursiveLock[] = "This thread is trying to do recursive locking.";
const char kUnbalancedUnlock[] = "This thread holds more than one lock for the resource.";

// The message of the internal-error exception that action throws.
std::string internalFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (KQSDKInternalException& e) {
    char* text = e.GetMessageString();
    std::string message = text != nullptr ? text : "";
    kq_free(text);
    return message;
  }
  return "no exception";
}

std::string unlockFailure(KQMutex& m) {
  return internalFailure([&m] { m.unlock(); });
}

// Locks a mutex on a thread of its own and holds it until released.
class OtherHolder {
public:
  explicit OtherHolder(KQMutex& m) {
    mThread = std::thread([&m, this] {
      StCriticalSection guard(&m);
      mHolding.set_value();
      mRelease.get_future().wait();
    });
    mHolding.get_future().wait();
  }
  ~OtherHolder() {
    mRelease.set_value();
    mThread.join();
  }

private:
  std::promise<void> mHolding;
  std::promise<void> mRelease;
  std::thread mThread;
};

}  // namespace

// Run on a thread of its own: if the OS mutex let the second lock wait for
// itself, the test fails after the hang limit instead of stopping the run.
TEST(KQMutexTest, SecondLockByTheHolderRaisesInsteadOfHanging) {
  struct Outcome {
    KQMutex mutex;
    std::string message;
    int unlockResult = -1;
  };
  auto outcome = std::make_shared<Outcome>();
  ASSERT_TRUE(testsupport::finishesWithin(testsupport::kHangLimit, [outcome] {
    outcome->mutex.lock();
    outcome->message = internalFailure([&outcome] { outcome->mutex.lock(); });
    // Still held, once: one unlock frees it.
    outcome->unlockResult = outcome->mutex.unlock();
  })) << "a second lock by the holding thread hung";
  EXPECT_EQ(kRecursiveLock, outcome->message);
  EXPECT_EQ(0, outcome->unlockResult);
  // Usable afterwards, by any thread.
  std::thread([&outcome] { StCriticalSection guard(&outcome->mutex); }).join();
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(outcome->mutex));
}

TEST(KQMutexTest, UnlockByAnotherThreadRaisesAndLeavesTheLockToItsHolder) {
  KQMutex m;
  m.lock();
  std::string message;
  std::thread([&] { message = unlockFailure(m); }).join();
  EXPECT_EQ(kUnbalancedUnlock, message);
  // The holder still holds it and releases it as usual.
  m.assertLocked();
  EXPECT_EQ(0, m.unlock());
  std::thread([&m] { StCriticalSection guard(&m); }).join();
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(m));
}

TEST(KQMutexTest, AssertionsCheckWhetherTheCallerHoldsTheMutex) {
  KQMutex m;
  const std::function<void()> assertLocked = [&m] { m.assertLocked(); };
  const std::function<void()> assertUnlocked = [&m] { m.assertUnlocked(); };
  const std::string kPasses = "no exception";

  EXPECT_EQ(kPasses, internalFailure(assertUnlocked));
  EXPECT_EQ("the calling thread holds the mutex", internalFailure(assertLocked));
  {
    StCriticalSection guard(&m);
    EXPECT_EQ(kPasses, internalFailure(assertLocked));
    EXPECT_EQ("the calling thread does not hold the mutex", internalFailure(assertUnlocked));
  }
  {
    OtherHolder other(m);
    EXPECT_EQ(kPasses, internalFailure(assertUnlocked));
    EXPECT_EQ("the calling thread holds the mutex", internalFailure(assertLocked));
  }
  // Asking took nothing away: the mutex is free again.
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(m));
  StCriticalSection guard(&m);
}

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

// The second holder must find the first one's release done when it gets in.
// Waiting until it sleeps in the lock makes the check bite; should that wait
// give up, the order is still checked.
TEST(KQMutexTest, ProtectKQOSSerialisesItsHolders) {
  std::atomic<bool> released(false);
  std::atomic<bool> sawRelease(false);
  std::promise<pid_t> aboutToLock;
  std::thread other;
  {
    StProtectKQOS guard;
    other = std::thread([&] {
      aboutToLock.set_value(testsupport::currentThreadId());
      StProtectKQOS second;
      sawRelease = released.load();
    });
    testsupport::waitUntilBlocked(aboutToLock.get_future().get());
    released = true;
  }
  other.join();
  EXPECT_TRUE(sawRelease);
  EXPECT_EQ(kUnbalancedUnlock, unlockFailure(StProtectKQOS::sKQOSMutex));
}

TEST(KQRecursiveMutexTest, HoldingThreadMayLockAgain) {
  KQRecursiveMutex m;
  EXPECT_EQ(0, m.lock());
  EXPECT_EQ(0, m.lock());
  EXPECT_EQ(0, m.unlock());
  EXPECT_EQ(0, m.unlock());
}
