// Core failures under the XSet's holds, thrown or recorded as the thread's
// last error: clearing the holds for a reset passes a failed clear on and
// leaves onHold as it was, so the XSet never shows itself free of a hold
// the clip still lists.
#include <gtest/gtest.h>

#include <string>

#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"

namespace {

// Any core failure the clear could meet.
const int kHoldFaultCode = -10021;

PeerSwitches holdFaultSwitches() {
  PeerSwitches switches;
  switches.caps.holdSupported(true).holdAllowed(true);
  return switches;
}

class HoldFaultsTest : public testing::Test, protected XSetStoreCase {
protected:
  HoldFaultsTest() : XSetStoreCase(XSetPeer::kTestCluster, holdFaultSwitches()) {}

  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    open();
    mXSet->writeBinding();
  }
  void TearDown() override { close(); }

  KVL_XSet_PolicyManager& manager() { return *mXSet->mPolicyManager; }

  std::string clipHoldList() {
    KQStringBuffer list;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(mXSet->getClipByBinding(true), KVL_XSet_PolicyManager::kHoldItem,
                                                   list);
    return list.toStringConst();
  }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
};

TEST_F(HoldFaultsTest, AFailedClearPassesOnAndLeavesOnHold) {
  manager().applyHold("h1");
  manager().applyHold("h2");
  const int expected = vimStatusOf([] { KQAPI_Access::convertErrorCode(kHoldFaultCode); });
  const struct {
    const char* name;
    int how;
  } ways[] = {{"thrown", kKQInterceptThrow}, {"recorded", kKQInterceptRecord}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(0, mStandIn.failNext("_IKQClip_SetRetentionHold", kHoldFaultCode, way.how));
    EXPECT_EQ(expected, vimStatusOf([&] { manager().removeRetentionHolds(mXSet->getClipByBinding(true)); }));
    EXPECT_TRUE(manager().onHold);
    EXPECT_EQ("h1|h2", clipHoldList());
  }
  manager().removeRetentionHolds(mXSet->getClipByBinding(true));
  EXPECT_FALSE(manager().onHold);
  EXPECT_EQ("", clipHoldList());
}

}  // namespace
