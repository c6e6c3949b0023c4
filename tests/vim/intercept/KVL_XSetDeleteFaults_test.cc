// An XSet's delete that the cluster refuses halfway: the binding clip is
// gone, the deletion of what leads to it (its alias, or a mapping clip)
// failed. The failure is reported, the XSet stays open and usable, and a
// second delete does what is left without deleting the binding clip again.
#include <gtest/gtest.h>

#include <string>

#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KQError.h"
#include "KVL_FieldIterator.h"
#include "KVL_KeyAssociation.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_NewHandles.h"

namespace {

// The core's operation-not-allowed code; 1033 after the call layer.
const int kDeleteFaultCode = -10204;
const char kDeleteEntry[] = "_IKQClip_Delete";
const char kOpenEntry[] = "_IKQClip_Open";

using DeletedXSet = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;

class DeleteFaultsTest : public testing::Test, protected XSetStoreCase {
protected:
  DeleteFaultsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}

  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    open();
    mXSet->getClipByBinding(false);
    mXSet->commitPolicies();
    mBinding = mXSet->mBindingClipID;
    mNonbinding = mXSet->mNonbindingClipID;
  }
  void TearDown() override { close(); }

  bool stored(const std::string& id) { return KQAPI_Access::KQClip_Exists(mXSystem->getPool(), id.c_str()); }
  // Keeps foreign's alias to the case's XSet; the alias clip's id.
  std::string aliasToTheXSet(const KVL_XUID& foreign) {
    char key[KVL_XUID::kTextBufferSize] = {};
    foreign.toString(key);
    char value[KVL_XUID::kTextBufferSize] = {};
    mXSet->bindingXUID().toString(value);
    EXPECT_EQ(0, vimStatusOf([&] { KVL_KeyAssociation::createAlias(mXSystem.get(), key, value); }));
    char found[KVL_KeyAssociation::kValueSize + 1] = {};
    int length = KVL_KeyAssociation::kValueSize;
    char aliasID[KVL_KeyAssociation::kAliasClipIDSize] = {};
    EXPECT_EQ(0, vimStatusOf([&] {
                KVL_KeyAssociation::getAliasedValue(mXSystem.get(), key, found, &length, &aliasID);
              }));
    return aliasID;
  }
  // Deletes xset: gone on success, still the caller's otherwise.
  int deleteStatus(DeletedXSet& xset) {
    const int status = vimStatusOf([&] { xset->deleteXSet(); });
    if (status == 0) {
      xset.release();
    }
    return status;
  }

  // The first delete (the binding clip) goes through, the one of lead (the
  // mapping clip or alias) is refused and reported; the XSet answers still,
  // and a second delete removes lead alone and closes the XSet.
  void expectRefusedThenRetried(DeletedXSet& xset, const std::string& lead) {
    mStandIn.resetCounts();
    ASSERT_EQ(0, mStandIn.failAfter(kDeleteEntry, 1, 1, kDeleteFaultCode, kKQInterceptThrow));
    EXPECT_EQ(1033, deleteStatus(xset));
    ASSERT_NE(nullptr, xset);
    EXPECT_FALSE(stored(mBinding));
    EXPECT_TRUE(stored(lead));
    bool granted = false;
    EXPECT_EQ(0, vimStatusOf([&] { xset->access(0x80000000LL, &granted); }));
    int64_t iterator = 0;
    EXPECT_EQ(0, vimStatusOf([&] { xset->openFieldIterator("", &iterator); }));
    if (iterator != 0) {
      vimMadeView<KVL_FieldIterator>(iterator)->retire();
    }

    mStandIn.resetCounts();
    EXPECT_EQ(0, deleteStatus(xset));
    EXPECT_EQ(nullptr, xset) << "closed once deleted";
    EXPECT_EQ(1, mStandIn.calls(kDeleteEntry)) << "the binding clip is not deleted twice";
    EXPECT_FALSE(stored(lead));
    EXPECT_TRUE(stored(mNonbinding));
  }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
  std::string mBinding;
  std::string mNonbinding;
};

// An XSet that names a mapping clip but holds no XUID deletes that clip.
// No open makes such an XSet (an open by alias keeps the XUID it was opened
// by): the state is set by hand to guard that branch of the delete.
TEST_F(DeleteFaultsTest, ARefusedMappingClipDeleteIsReportedAndRetried) {
  StKQClip mappingClip(KQAPI_Access::KQClip_Create(mXSystem->getPool(), "mapping"));
  char mapping[KVL_XSet::kClipIDSize] = {};
  KQAPI_Access::KQClip_Write(mappingClip.get(), mapping, 0);
  DeletedXSet xset = openXSet(mXSet->bindingXUID(), KVL_XSet::UNRESTRICTED_MODE_STR);
  std::memcpy(xset->mMappingClipID, mapping, sizeof mapping);
  xset->mXUID.reset();

  expectRefusedThenRetried(xset, mapping);
}

// An XSet opened by a foreign XUID deletes that XUID's alias.
TEST_F(DeleteFaultsTest, ARefusedAliasDeleteIsReportedAndRetried) {
  const KVL_XUID foreign = XSetUnderTest::foreignXUID("foreign for delete");
  const std::string alias = aliasToTheXSet(foreign);
  DeletedXSet xset = openXSet(foreign, KVL_XSet::UNRESTRICTED_MODE_STR);
  ASSERT_EQ(alias, xset->mMappingClipID);

  expectRefusedThenRetried(xset, alias);
  EXPECT_EQ(1030, vimStatusOf([&] { openXSet(foreign, KVL_XSet::READ_ONLY_MODE_STR); }));
}

// Through the XSystem each delete opens the XSet afresh, which the missing
// binding clip no longer allows: the next delete still removes the alias
// left behind, and answers that the XSet is gone.
TEST_F(DeleteFaultsTest, AnXSystemDeleteRefusedAtTheAliasIsFinishedByTheNext) {
  const KVL_XUID foreign = XSetUnderTest::foreignXUID("foreign for the xsystem");
  const std::string alias = aliasToTheXSet(foreign);
  char xuid[KVL_XUID::kXUIDSize] = {};
  foreign.getXUID(xuid);
  const long xsets = mXSystem->getIndirection()->getXSetInstanceCount();

  mStandIn.resetCounts();
  ASSERT_EQ(0, mStandIn.failAfter(kDeleteEntry, 1, 1, kDeleteFaultCode, kKQInterceptThrow));
  EXPECT_EQ(1033, vimStatusOf([&] { mXSystem->deleteXSet(xuid); }));
  EXPECT_FALSE(stored(mBinding));
  EXPECT_TRUE(stored(alias));

  EXPECT_EQ(1030, vimStatusOf([&] { mXSystem->deleteXSet(xuid); }));
  EXPECT_FALSE(stored(alias));
  EXPECT_TRUE(stored(mNonbinding));
  EXPECT_EQ(xsets, mXSystem->getIndirection()->getXSetInstanceCount());
}

// A cluster that could not be asked while the alias's XSet was opened says
// nothing of that XSet: the XSystem's delete reports the failure as it came
// and leaves the alias and the XSet as they were.
TEST_F(DeleteFaultsTest, AnUnreachableClusterDuringAnXSystemDeleteKeepsTheAlias) {
  const KVL_XUID foreign = XSetUnderTest::foreignXUID("foreign while unreachable");
  const std::string alias = aliasToTheXSet(foreign);
  char xuid[KVL_XUID::kXUIDSize] = {};
  foreign.getXUID(xuid);

  mStandIn.resetCounts();
  // The alias clip opens; the binding clip it names does not.
  ASSERT_EQ(0, mStandIn.failAfter(kOpenEntry, 1, 1, KQ_SOCKET_ERR, kKQInterceptThrow));
  EXPECT_EQ(KQ_SOCKET_ERR, vimStatusOf([&] { mXSystem->deleteXSet(xuid); }));
  EXPECT_TRUE(stored(alias));
  EXPECT_TRUE(stored(mBinding));
  EXPECT_EQ(0, vimStatusOf([&] { openXSet(foreign, KVL_XSet::READ_ONLY_MODE_STR); }));
}

}  // namespace
