// Core failures in the middle of the XSet's two-step storage changes, thrown
// or recorded as the thread's last error: a field move whose delete fails
// leaves the field in its source clip, and in the target only when the copy
// cannot be taken out again; a history update whose first or second store
// fails leaves both lists as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "LogCapture.h"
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
// it). When the copy can be taken out again, the target is as unmodified as
// before: rewriting it keeps its id. When that fails too, the copy stays
// with the target's modified mark, so that a write stores the field in both
// clips rather than in neither.
TEST_P(StorageFaultsTest, AMoveWhoseDeleteFailsLeavesTheFieldWhereItWas) {
  const struct {
    int failingDeletes;
    bool copyStays;
  } shapes[] = {{1, false}, {2, true}};
  int row = 0;
  for (const auto& shape : shapes) {
    for (const auto& way : kStorageFaultWays) {
      SCOPED_TRACE(std::string(way.name) + " " + std::to_string(shape.failingDeletes));
      const std::string name = "moving." + std::to_string(row++);
      mXSet->createIntTagHelper(name.c_str(), false, 5, false);
      mXSet->writeNonbinding(false);
      mXSet->writeBinding();
      const std::string bindingID = mXSet->mBindingClipID;
      KQTag* source = mXSet->findTag(mXSet->getClipByBinding(false), name.c_str());
      ASSERT_NE(nullptr, source);
      ASSERT_EQ(0, mStandIn.failAfter("_IKQTag_Delete", 0, shape.failingDeletes, kStorageFaultCode, way.how));
      LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
      EXPECT_EQ(kStorageFaultStatus,
                vimStatusOf([&] { mXSet->moveTag(source, mXSet->getClipByBinding(true)); }));
      EXPECT_EQ(shape.copyStays, log.contains("the target clip keeps a copy"));
      log.stop();
      KQAPI_Access::KQTag_Close(source);
      EXPECT_EQ(shape.copyStays, holds(true, name.c_str()));
      EXPECT_TRUE(holds(false, name.c_str()));
      EXPECT_EQ(shape.copyStays, KQAPI_Access::KQClip_IsModified(mXSet->getClipByBinding(true)));
      mXSet->writeBinding();
      EXPECT_EQ(!shape.copyStays, bindingID == std::string(mXSet->mBindingClipID));
      EXPECT_EQ(shape.copyStays, stores(mXSet->mBindingClipID, name));
      EXPECT_TRUE(stores(mXSet->mNonbindingClipID, name));
    }
  }
}

// A store of the history that fails, the first or the second, passes the
// failure on with both lists as they were, also in the changeable items the
// next write of the binding clip stores (an absent list may come back as
// "", which reads as none), and without losing the binding clip's other
// changeable items.
TEST_P(StorageFaultsTest, AHistoryStoreThatFailsLeavesBothLists) {
  const char kOtherItem[] = "other.item";
  KQClip* binding = mXSet->getClipByBinding(true);
  KQAPI_Access::KQClip_SetMutableAttribute(binding, kOtherItem, "kept");
  const struct {
    const char* shape;
    std::string ids;  // "": no list
    std::string times;
  } histories[] = {{"no history", "", ""}, {"one entry", "idA", "2008-01-01T00:00:00.000Z"}};
  int row = 0;
  for (const auto& planted : histories) {
    for (const int failingStore : {0, 1}) {
      for (const auto& way : kStorageFaultWays) {
        SCOPED_TRACE(std::string(planted.shape) + " " + way.name + " " + std::to_string(failingStore));
        if (!planted.ids.empty()) {
          KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryClipIDEntry, planted.ids.c_str());
          KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryDatetimeEntry, planted.times.c_str());
        }
        mXSet->writeBinding();
        const std::string id = "idB" + std::to_string(row);
        std::strcpy(mXSet->mNonbindingClipID, id.c_str());
        ASSERT_EQ(0, mStandIn.failAfter("_IKQClip_SetMutableAttribute", failingStore, 1, kStorageFaultCode, way.how));
        EXPECT_EQ(kStorageFaultStatus, vimStatusOf([&] { mXSet->updateNonbindingHistoryLists(); }));
        EXPECT_EQ(planted.ids, this->history(KVL_XSet::sHistoryClipIDEntry));
        EXPECT_EQ(planted.times, this->history(KVL_XSet::sHistoryDatetimeEntry));
        // A new descriptor: the next write makes a new clip, which must
        // carry every changeable item.
        mXSet->createIntTagHelper(("field." + std::to_string(row++)).c_str(), true, 1, false);
        mXSet->writeBinding();
        std::map<std::string, std::string> items = mPeer.changeable(mXSet->mBindingClipID);
        EXPECT_EQ("kept", items[kOtherItem]);
        EXPECT_EQ(planted.ids, items[KVL_XSet::sHistoryClipIDEntry]);
        EXPECT_EQ(planted.times, items[KVL_XSet::sHistoryDatetimeEntry]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, StorageFaultsTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

}  // namespace
