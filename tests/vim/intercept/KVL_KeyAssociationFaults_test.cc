// Core failures under the alias clips, thrown or recorded as the thread's
// last error. Deleting tries every delete pool: a refusal in the first is
// reported after the second was cleaned, a missing clip is no failure.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../internal/AliasDescriptor.h"
#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KVL_KeyAssociation.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/TestCluster.h"

namespace {

const char kFaultKey[] = "FOREIGNXUIDUNDERFAULTS0123456789";
// The delete pools: the default pool (where the creation writes on this
// cluster) first, then P1.
const char kFaultSecondPool[] = "P1";
const int kFaultClipNotFound = -10021;
const int kFaultHoldVeto = -10168;
const int kFaultNotAllowed = -10204;
const int kFaultNoSuchPool = -10020;

PeerSwitches aliasFaultSwitches() {
  PeerSwitches switches;
  switches.caps.readPools("default,P1").deletePools("default,P1");
  return switches;
}

int aliasFaultStatus(int code) {
  return vimStatusOf([code] { KQAPI_Access::convertErrorCode(code); });
}

class AliasFaultsTest : public testing::Test, protected XSetStoreCase {
protected:
  AliasFaultsTest() : XSetStoreCase(XSetPeer::kTestCluster, aliasFaultSwitches()) {}

  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    open();
  }
  void TearDown() override { close(); }

  // The key's alias clips in both pools, written afresh.
  void aliasesInBothPools() {
    KVL_KeyAssociation::deleteAliases(mXSystem.get(), kFaultKey);
    KVL_KeyAssociation::createAlias(mXSystem.get(), kFaultKey, "XD");
    plantAliasClip(mXSystem->getPool(), kFaultSecondPool, kFaultKey,
                   {{"xam.alias.xuid", kFaultKey}, {"xam.alias.clipid", "XP"}});
    ASSERT_TRUE(stored(""));
    ASSERT_TRUE(stored(kFaultSecondPool));
  }
  bool stored(const std::string& poolID) {
    return !mPeer.descriptor(expectedAliasID(expectedAliasDescriptor(poolID, kFaultKey))).empty();
  }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
};

TEST_F(AliasFaultsTest, ADeleteRefusedInTheFirstPoolIsReportedAfterTheSecondIsCleaned) {
  const struct {
    const char* name;
    int code;
    int status;  // what deleteAliases raises; 0: nothing
  } rows[] = {
      {"hold veto", kFaultHoldVeto, aliasFaultStatus(kFaultHoldVeto)},
      {"not allowed", kFaultNotAllowed, aliasFaultStatus(kFaultNotAllowed)},
      {"clip not found", kFaultClipNotFound, 0},
  };
  const struct {
    const char* name;
    int how;
  } ways[] = {{"thrown", kKQInterceptThrow}, {"recorded", kKQInterceptRecord}};
  for (const auto& row : rows) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(row.name) + ", " + way.name);
      aliasesInBothPools();
      ASSERT_EQ(0, mStandIn.failNext("_IKQClip_Delete", row.code, way.how));
      EXPECT_EQ(row.status, vimStatusOf([&] { KVL_KeyAssociation::deleteAliases(mXSystem.get(), kFaultKey); }));
      EXPECT_TRUE(stored("")) << "the refused pool keeps its alias clip";
      EXPECT_FALSE(stored(kFaultSecondPool)) << "the next pool was still tried";
    }
  }
  EXPECT_NE(0, aliasFaultStatus(kFaultHoldVeto));
}

// Both pools refuse, each in its own way (a hold in the first, a refusal in
// the second): the first refusal is the one reported.
TEST_F(AliasFaultsTest, WhenEveryPoolRefusesTheFirstRefusalIsReported) {
  aliasesInBothPools();
  const std::string first = expectedAliasID(expectedAliasDescriptor("", kFaultKey));
  testcluster::ClipIndex& index = mPeer.cluster()->engine().store().clips();
  ASSERT_TRUE(index.addHold(first, "litigation"));
  ASSERT_EQ(0, mStandIn.failAfter("_IKQClip_Delete", 1, 1, kFaultNotAllowed, kKQInterceptThrow));
  EXPECT_EQ(aliasFaultStatus(kFaultHoldVeto),
            vimStatusOf([&] { KVL_KeyAssociation::deleteAliases(mXSystem.get(), kFaultKey); }));
  EXPECT_NE(aliasFaultStatus(kFaultHoldVeto), aliasFaultStatus(kFaultNotAllowed));
  EXPECT_TRUE(stored(""));
  EXPECT_TRUE(stored(kFaultSecondPool));
  ASSERT_TRUE(index.removeHold(first, "litigation"));
}

// A list that cannot be read fails the deletion before any clip goes, and
// an alias clip that cannot be opened fails the lookup: only a missing one
// moves on to the next pool.
TEST_F(AliasFaultsTest, FailuresOtherThanAMissingClipPassOnConverted) {
  aliasesInBothPools();
  ASSERT_EQ(0, mStandIn.failNext("_IKQPool_GetCapability", kFaultNoSuchPool, kKQInterceptThrow));
  EXPECT_EQ(aliasFaultStatus(kFaultNoSuchPool),
            vimStatusOf([&] { KVL_KeyAssociation::deleteAliases(mXSystem.get(), kFaultKey); }));
  EXPECT_TRUE(stored(""));
  EXPECT_TRUE(stored(kFaultSecondPool));

  char value[KVL_KeyAssociation::kValueSize];
  int length = KVL_KeyAssociation::kValueSize;
  const auto lookup = [&] { KVL_KeyAssociation::getAliasedValue(mXSystem.get(), kFaultKey, value, &length, nullptr); };
  ASSERT_EQ(0, mStandIn.failNext("_IKQClip_Open", kFaultNoSuchPool, kKQInterceptThrow));
  EXPECT_EQ(aliasFaultStatus(kFaultNoSuchPool), vimStatusOf(lookup));
  ASSERT_EQ(0, mStandIn.failNext("_IKQClip_Open", kFaultClipNotFound, kKQInterceptThrow));
  length = KVL_KeyAssociation::kValueSize;
  EXPECT_EQ(0, vimStatusOf(lookup));
  EXPECT_STREQ("XP", value) << "the first pool taken as holding none";
}

}  // namespace
