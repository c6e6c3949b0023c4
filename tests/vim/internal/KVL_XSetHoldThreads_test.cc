// Holds applied and released on one XSet by two threads while a third reads
// ".xset.hold". Each hold rewrites the binding clip, so the two threads'
// writes must not overlap: a write of the clip taken before the other's
// hold would store it without that hold after the hold was reported. Right
// after its own hold, each thread finds ".xset.hold" true and its hold in the
// store; at the end neither the XSet nor the store holds anything. Also run
// under ThreadSanitizer, where the hold state changed beside the reads of
// the computed field shows as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "../support/XSetStoreFixture.h"
#include "KVL_XSet.h"
#include "ThreadWaits.h"
#include "VIM_TestStatus.h"
#include "testcluster/ClipIndex.h"

namespace {

constexpr int kHoldingThreads = 2;
constexpr int kHoldRoundsPerThread = 10;
const char kHoldFieldName[] = ".xset.hold";

class XSetHoldThreadsTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetHoldThreadsTest() : XSetStoreCase(XSetPeer::kTestCluster, holdingPeerSwitches()) {}
  void SetUp() override {
    open();
    mXSet->writeBinding();
  }
  void TearDown() override { close(); }

  // The hold ids the test cluster stores on the XSet's binding clip.
  std::set<std::string> storedHolds() {
    const std::optional<testcluster::ClipRecord> record =
        mPeer.cluster()->engine().store().clips().find(mXSet->mBindingClipID);
    return record ? record->holds : std::set<std::string>();
  }

  // One thread's rounds of hold and release: what failed, or "".
  std::string holdRounds(const std::string& holdID) {
    for (int round = 0; round < kHoldRoundsPerThread; ++round) {
      const std::string where = holdID + " round " + std::to_string(round) + ": ";
      int status = vimStatusOf([&] { mXSet->hold(holdID.c_str()); });
      if (status != 0) return where + "hold " + std::to_string(status);
      bool held = false;
      status = vimStatusOf([&] { mXSet->getBoolean(kHoldFieldName, &held); });
      if (status != 0 || !held) return where + ".xset.hold after the hold: " + std::to_string(status);
      if (storedHolds().count(holdID) == 0) return where + "the store lacks the hold";
      status = vimStatusOf([&] { mXSet->release(holdID.c_str()); });
      if (status != 0) return where + "release " + std::to_string(status);
    }
    return std::string();
  }
};

TEST_F(XSetHoldThreadsTest, TwoThreadsHoldAndReleaseWhileAThirdReadsTheHoldField) {
  std::atomic<bool> holding{true};
  std::string readFailure;
  std::thread reader([&] {
    while (holding.load() && readFailure.empty()) {
      bool held = false;
      const int status = vimStatusOf([&] { mXSet->getBoolean(kHoldFieldName, &held); });
      if (status != 0) readFailure = "reading .xset.hold: " + std::to_string(status);
    }
  });
  std::atomic<int> next{0};
  std::string failures[kHoldingThreads];
  testsupport::runOnThreadsAtOnce(kHoldingThreads, [&] {
    const int thread = next.fetch_add(1);
    failures[thread] = holdRounds("hold-" + std::to_string(thread));
  });
  holding = false;
  reader.join();
  EXPECT_EQ("", readFailure);
  for (const std::string& failure : failures) {
    EXPECT_EQ("", failure);
  }
  bool held = true;
  EXPECT_EQ(0, vimStatusOf([&] { mXSet->getBoolean(kHoldFieldName, &held); }));
  EXPECT_FALSE(held);
  EXPECT_TRUE(storedHolds().empty());
}

}  // namespace
