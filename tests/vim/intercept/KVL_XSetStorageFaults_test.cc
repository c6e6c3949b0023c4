// Core failures in the middle of the XSet's two-step storage changes, thrown
// or recorded as the thread's last error: a field move whose delete fails
// leaves the field in its source clip only and the target clip unchanged
// (rewritten under the same id), and a history update whose store fails
// leaves both lists as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "VIM_Exception.h"
#include "testcluster/StoredDescriptor.h"

namespace {

// The code the stand-in fails with, and the status the VIM reports for it.
const int kStorageFaultCode = -10204;
const int kStorageFaultStatus = 1033;

const struct {
  const char* name;
  int how;
} kStorageFaultWays[] = {{"thrown", kKQInterceptThrow}, {"recorded", kKQInterceptRecord}};

class StorageFaultsTest : public XSetStoreTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    XSetStoreTest::SetUp();
  }

  bool holds(bool binding, const char* name) {
    KQTag* tag = mXSet->findTag(mXSet->getClipByBinding(binding), name);
    if (tag == nullptr) {
      return false;
    }
    KQAPI_Access::KQTag_Close(tag);
    return true;
  }

  bool stores(const std::string& id, const std::string& name) {
    const testcluster::StoredDescriptor stored(mPeer.descriptor(id));
    for (const testcluster::StoredTag& tag : stored.topLevelTags()) {
      if (tag.name == name) {
        return true;
      }
    }
    return false;
  }

  std::string history(const char* name) {
    KQStringBuffer value;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(mXSet->getClipByBinding(true), name, value);
    return value.toStringConst();
  }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
};

// The source tag is still open after the refused move (the caller closes
// it), the copy is gone from the target, and the target is as unmodified as
// before: rewriting it keeps its id.
TEST_P(StorageFaultsTest, AMoveWhoseDeleteFailsLeavesTheFieldWhereItWas) {
  mXSet->createIntTagHelper("moving", false, 5, false);
  mXSet->writeNonbinding(false);
  mXSet->writeBinding();
  const std::string bindingID = mXSet->mBindingClipID;
  for (const auto& way : kStorageFaultWays) {
    SCOPED_TRACE(way.name);
    KQTag* source = mXSet->findTag(mXSet->getClipByBinding(false), "moving");
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(0, mStandIn.failNext("_IKQTag_Delete", kStorageFaultCode, way.how));
    EXPECT_EQ(kStorageFaultStatus, vimStatusOf([&] { mXSet->moveTag(source, mXSet->getClipByBinding(true)); }));
    KQAPI_Access::KQTag_Close(source);
    EXPECT_FALSE(holds(true, "moving"));
    EXPECT_TRUE(holds(false, "moving"));
    EXPECT_FALSE(KQAPI_Access::KQClip_IsModified(mXSet->getClipByBinding(true)));
    mXSet->writeBinding();
    EXPECT_EQ(bindingID, std::string(mXSet->mBindingClipID));
  }
  EXPECT_FALSE(stores(mXSet->mBindingClipID, "moving"));
  EXPECT_TRUE(stores(mXSet->mNonbindingClipID, "moving"));
}

// A store of the history that fails passes the failure on with both lists
// as they were.
TEST_P(StorageFaultsTest, AHistoryStoreThatFailsLeavesBothLists) {
  const std::string plantedIds = "idA";
  const std::string plantedTimes = "2008-01-01T00:00:00.000Z";
  KQClip* binding = mXSet->getClipByBinding(true);
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryClipIDEntry, plantedIds.c_str());
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryDatetimeEntry, plantedTimes.c_str());
  std::strcpy(mXSet->mNonbindingClipID, "idB");
  for (const auto& way : kStorageFaultWays) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(0, mStandIn.failNext("_IKQClip_SetMutableAttribute", kStorageFaultCode, way.how));
    EXPECT_EQ(kStorageFaultStatus, vimStatusOf([&] { mXSet->updateNonbindingHistoryLists(); }));
    EXPECT_EQ(plantedIds, history(KVL_XSet::sHistoryClipIDEntry));
    EXPECT_EQ(plantedTimes, history(KVL_XSet::sHistoryDatetimeEntry));
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, StorageFaultsTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

}  // namespace
