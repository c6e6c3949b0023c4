// The router with an intercept library that lacks some entries: our stand-in
// without "_IKQPool_Open", "_IKQPool_RegisterApplication" and
// "_IKQClip_Exists". Those calls fall back to the core, and a missing entry
// costs one look-up per loaded library, not one per call.
#include <gtest/gtest.h>

#include <string>

#include "InterceptStandIn.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "VIM_Intercept_Router.h"

namespace {

using PartialRouter = VIM_Intercept_Router;

class InterceptPartialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_PARTIAL));
    ASSERT_TRUE(standIn.ready());
    standIn.resetCounts();
  }

  std::string address() { return cluster.node(0).address(); }

  InterceptStandIn standIn{KQTEST_INTERCEPT_PARTIAL};
  testcluster::TestCluster cluster{interceptXamClusterConfig()};
};

// Without the intercept's open the core opens the pool, and for a XAM caller:
// a pool opened without the flag would take the non-XAM paths in clips and tags.
TEST_F(InterceptPartialTest, WithoutTheInterceptsOpenTheCoreOpensThePoolForXamUse) {
  KQPool* pool = PartialRouter::KQPool_Open(address().c_str());
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(1, pool->isXam());
  EXPECT_EQ(PartialRouter::EntryState::kMissing, PartialRouter::entryState(VIM_RoutedIndex::KQPool_Open));
  EXPECT_EQ(0, standIn.calls("_IKQPool_Open"));
  PartialRouter::KQPool_Close(pool);
  EXPECT_EQ(1, standIn.calls("_IKQPool_Close")) << "the entries it has still answer";
}

// A cluster that reports no mutable-metadata version refuses the XAM open
// the fall-back makes.
TEST_F(InterceptPartialTest, TheFallBackOpenIsRefusedByAClusterWithoutXamSupport) {
  testcluster::TestCluster plain;
  try {
    KQPool* pool = PartialRouter::KQPool_Open(plain.node(0).address().c_str());
    PartialRouter::KQPool_Close(pool);
    FAIL() << "opened without the XAM flag";
  } catch (const KQException& e) {
    EXPECT_EQ(-10020, e.getErrorCode());
  }
}

TEST_F(InterceptPartialTest, TheRegistrationFallsBackToTheRoutersOwnEntry) {
  const char* utf8Name = "caf\xc3\xa9";
  PartialRouter::KQPool_RegisterApplication(utf8Name, "3");
  EXPECT_EQ(1, standIn.calls("_I_KQPool_RegisterApplication"));
  EXPECT_EQ(PartialRouter::EntryState::kMissing,
            PartialRouter::entryState(VIM_RoutedIndex::KQPool_RegisterApplication));
  KQStringBuffer registered;
  KQCore::GetApplicationName(registered);
  EXPECT_STREQ(utf8Name, registered.toStringConst()) << "the UTF-8 registration, never the core's Latin-1 one";
}

TEST_F(InterceptPartialTest, AMissingEntryIsLookedUpOnceAndTheCoreAnswersEveryCall) {
  KQPool* pool = PartialRouter::KQPool_Open(address().c_str());
  ASSERT_NE(nullptr, pool);
  KQClip* clip = PartialRouter::KQClip_Create(pool, "partial");
  char clipID[65] = {};
  PartialRouter::KQClip_Write(clip, clipID);
  PartialRouter::KQClip_Close(clip);

  const long long before = PartialRouter::lookupCount();
  constexpr int kCalls = 3;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(1, PartialRouter::KQClip_Exists(pool, clipID)) << "call " << i;
    EXPECT_EQ(PartialRouter::EntryState::kMissing, PartialRouter::entryState(VIM_RoutedIndex::KQClip_Exists));
  }
  EXPECT_EQ(before + 1, PartialRouter::lookupCount());
  EXPECT_EQ(0, standIn.calls("_IKQClip_Exists"));
  PartialRouter::KQPool_Close(pool);
}

}  // namespace
