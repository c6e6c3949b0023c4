/*
 * Checks the behaviour ClusterInterface gives its subclasses, using FakeCluster as the concrete
 * class. It covers the fixed order of the virtual operations, the node operations that throw
 * unless overridden, and the state, federation-override, federation-version and id setters. It
 * also covers the static clock and update latency, and the walk over a federation's member list.
 * The member-list tests attach a non-owning array of fake members to one fake federation.
 * getNextMember, isMember and seedMemberList then read each member's active state and memberIndex,
 * its position in that array. Static values changed by a test are restored before it ends because
 * they live across tests.
 */
#include "ClusterInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClusterTestSupport.h"
#include "FakeCluster.h"
#include "FakeClock.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "VirtualSlot.h"
#include "kqos.h"

namespace {

using clustertest::messageOf;

TEST(ClusterInterface, VirtualOperationsKeepTheirOrder) {
  // virtualSlot gives each operation's position among the class's virtual functions, and each
  // entry must equal its index here, so adding, removing or reordering a virtual in
  // ClusterInterface fails this test until this list is changed to match.
  typedef ClusterInterface C;
  // getProfileName and getClusterInfo are overloaded, so each overload is picked by casting to its
  // exact member-function type.
  std::vector<long> slots = {
      virtualSlot(&C::selectAccessNode),
      virtualSlot(&C::setAccessNodeDown),
      virtualSlot(&C::setTime),
      virtualSlot(&C::setLeastLoaded),
      virtualSlot(&C::resetLoad),
      virtualSlot(&C::updateAccessNodeList),
      virtualSlot(&C::updateAccessNodeSettings),
      virtualSlot(&C::getFirstActiveMember),
      virtualSlot(&C::updateNameSecret),
      virtualSlot(&C::compareAddresses),
      virtualSlot(&C::getProfileSecret),
      virtualSlot(static_cast<void (C::*)(KQAddress&, KQBasicStringBuffer&) const>(&C::getProfileName)),
      virtualSlot(&C::isCredStatusComplete),
      virtualSlot(&C::getNodeAtIndex),
      virtualSlot(&C::getNumberOfNodes),
      virtualSlot(&C::performClipCreateTransaction),
      virtualSlot(&C::seedAccessNodeList),
      virtualSlot(&C::setTimeout),
      virtualSlot(&C::getCPXRef),
      virtualSlot(&C::getTimeout),
      virtualSlot(&C::getNumActiveMembers),
      virtualSlot(&C::selectNextClusterForQuery),
      virtualSlot(&C::print),
      virtualSlot(&C::containsNode),
      virtualSlot(&C::getAvailability),
      virtualSlot(&C::getTime),
      virtualSlot(&C::isReplica),
      virtualSlot(&C::getParent),
      virtualSlot(static_cast<void (C::*)(KQBasicStringBuffer&) const>(&C::getProfileName)),
      virtualSlot(&C::compareProfileName),
      virtualSlot(&C::compareProfileSecret),
      virtualSlot(&C::compareCluster),
      virtualSlot(&C::popReplicaAddress),
      virtualSlot(&C::isInitialized),
      virtualSlot(&C::hasAccessNodes),
      virtualSlot(&C::updateFederationVersion),
      virtualSlot(&C::writeBlob),
      virtualSlot(&C::readBlob),
      virtualSlot(&C::blobExists),
      virtualSlot(&C::deleteBlob),
      virtualSlot(&C::purgeBlob),
      virtualSlot(&C::query),
      virtualSlot(static_cast<ClusterInformation* (C::*)()>(&C::getClusterInfo)),
      virtualSlot(static_cast<void (C::*)(ClusterInformation&)>(&C::getClusterInfo)),
      virtualSlot(&C::getRetentionClassContext),
      virtualSlot(&C::updateClusterInfo),
      virtualSlot(&C::setClip),
      virtualSlot(&C::getClip),
      virtualSlot(&C::selectMember),
  };
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(static_cast<long>(i), slots[i]) << "operation " << i;
  }
}

TEST(ClusterInterface, NodeOperationsAreNotImplementedHere) {
  FakeCluster cluster;
  // Calling through a base reference reaches ClusterInterface's own versions of these seven
  // operations; each throws an internal exception with code -10205 and a message naming the
  // operation.
  ClusterInterface& base = cluster;
  KQAddress address;
  KQSmartPacket packet;
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { base.selectAccessNode(1, nullptr); }, "ClusterInterface::selectAccessNode() NOT IMPLEMENTED"},
      {[&] { base.setAccessNodeDown(nullptr, 0, 1); }, "ClusterInterface::setAccessNodeDown() NOT IMPLEMENTED"},
      {[&] { base.setTime(5); }, "ClusterInterface::setTime() NOT IMPLEMENTED"},
      {[&] { base.setLeastLoaded(address); }, "ClusterInterface::setLeastLoaded() NOT IMPLEMENTED"},
      {[&] { base.resetLoad(); }, "ClusterInterface::resetLoad() NOT IMPLEMENTED"},
      {[&] { base.updateAccessNodeList(packet, 1); }, "ClusterInterface::updateAccessNodeList() NOT IMPLEMENTED"},
      {[&] { base.updateAccessNodeSettings(1); }, "ClusterInterface::updateAccessNodeSettings() NOT IMPLEMENTED"},
  };
  // A call that returns normally records a failure but lets the loop go on to the remaining
  // operations.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (KQSDKInternalException& e) {
      EXPECT_EQ(-10205, e.getErrorCode());
      EXPECT_EQ(c.message, messageOf(e));
    }
  }
}

TEST(ClusterInterface, PrimaryStateNeverChanges) {
  struct Case {
    std::vector<unsigned int> settings;
    unsigned int state;
  } cases[] = {
      {{1}, 1}, {{1, 2, 4}, 1}, {{2, 4}, 6}, {{4, 4}, 4}, {{2, 1}, 3},
  };
  // Each case starts from a new cluster and applies its settings in order, keeping the last
  // result. Once the state holds 1, later settings leave it at 1, as with {1, 2, 4}; otherwise
  // each setting adds its bits, so 2 then 4 gives 6 and 2 then 1 gives 3.
  for (const Case& c : cases) {
    FakeCluster cluster;
    unsigned int result = 0;
    for (unsigned int bits : c.settings) {
      result = cluster.setClusterState(bits);
    }
    EXPECT_EQ(c.state, result);
    EXPECT_EQ(c.state, cluster.getClusterState());
  }
}

TEST(ClusterInterface, FederationOverrideIsNeverCleared) {
  FakeCluster cluster;
  // Setting 0 on a new cluster leaves the override off, but once 1 has been set a later 0 does not
  // clear it.
  cluster.setFederationOverride(0);
  EXPECT_FALSE(cluster.isFederationOverrideSet());
  cluster.setFederationOverride(1);
  cluster.setFederationOverride(0);
  EXPECT_TRUE(cluster.isFederationOverrideSet());
}

TEST(ClusterInterface, FederationVersionIsEmptyOnceCleared) {
  FakeCluster cluster;
  EXPECT_STREQ("", cluster.getFederationVersion().toStringConst());
  KQStringBuffer version("fed-2");
  cluster.setFederationVersion(version);
  EXPECT_STREQ("fed-2", cluster.getFederationVersion().toStringConst());
  KQStringBuffer none;
  // An empty buffer clears the stored version, and the getter then returns an empty string rather
  // than the old text.
  cluster.setFederationVersion(none);
  EXPECT_STREQ("", cluster.getFederationVersion().toStringConst());
}

TEST(ClusterInterface, UnknownClusterIdIsNull) {
  FakeCluster cluster;
  // Until an id is set the pointer form returns null; the buffer form copies the stored id into
  // the caller's buffer.
  EXPECT_EQ(nullptr, cluster.getClusterID());
  KQStringBuffer id("cluster-9");
  cluster.setClusterID(id);
  EXPECT_STREQ("cluster-9", cluster.getClusterID());
  KQStringBuffer copy;
  cluster.getClusterID(copy);
  EXPECT_STREQ("cluster-9", copy.toStringConst());
}

TEST(ClusterInterface, CurrentMillisComeFromTheCoreClock) {
  // getCurrentMillis is static and follows the installed clock, so the fake installed for this
  // scope controls it: advancing 1500 ms shows up exactly as kStartMillis + 1500.
  StInstallFakeClock fake;
  EXPECT_EQ(FakeClock::kStartMillis, ClusterInterface::getCurrentMillis());
  fake.clock().advanceMillis(1500);
  EXPECT_EQ(FakeClock::kStartMillis + 1500, ClusterInterface::getCurrentMillis());
}

TEST(ClusterInterface, UpdateLatencyDefaultsToTenSeconds) {
  EXPECT_EQ(10, ClusterInterface::getUpdateLatency());
  ClusterInterface::setUpdateLatency(30);
  EXPECT_EQ(30, ClusterInterface::getUpdateLatency());
  // The latency is static, so the test restores the default; otherwise later tests in the same run
  // would start from 30.
  ClusterInterface::setUpdateLatency(ClusterInterface::kDefaultUpdateLatency);
}

// A federation of fake members; the list does not own them.
class MemberListTest : public testing::Test {
protected:
  // Every member starts active with memberIndex equal to its slot, the position getNextMember uses
  // to find where to continue.
  void SetUp() override {
    for (int i = 0; i < kMembers; ++i) {
      mMembers[i].setActiveMemberState(1);
      mMembers[i].setMemberIndex(i);
      mList.push_back(&mMembers[i]);
    }
    mFederation.setMembers(&mList);
  }
  // Detaches the list from the federation before the fixture's members and list are destroyed.
  void TearDown() override { mFederation.setMembers(nullptr); }

  static const int kMembers = 4;
  FakeCluster mMembers[kMembers];
  ArrayTemplate<ClusterInterface> mList{0};
  FakeCluster mFederation;
  KQTransactionContext mContext{"DummyID"};
};

TEST_F(MemberListTest, NextMemberWalksRoundFromThePreviousOne) {
  // With no previous member the walk starts at slot 0; otherwise it starts after the previous
  // member's index and wraps, so after member 3 it returns member 0.
  EXPECT_EQ(&mMembers[0], mFederation.getNextMember(nullptr, mContext));
  EXPECT_EQ(&mMembers[2], mFederation.getNextMember(&mMembers[1], mContext));
  EXPECT_EQ(&mMembers[0], mFederation.getNextMember(&mMembers[3], mContext));
}

TEST_F(MemberListTest, NextMemberSkipsInactiveAndRedirectingMembers) {
  // Member 1 is inactive and member 2 has already redirected this transaction, so from member 0
  // the walk skips both and lands on 3.
  mMembers[1].setActiveMemberState(0);
  mContext.addToRedirectedList(&mMembers[2]);
  EXPECT_EQ(&mMembers[3], mFederation.getNextMember(&mMembers[0], mContext));

  mContext.addToRedirectedList(&mMembers[3]);
  mContext.addToRedirectedList(&mMembers[0]);
  // Once every member is inactive or redirected, nothing is found, whether the walk starts after
  // member 0 or from the beginning.
  EXPECT_EQ(nullptr, mFederation.getNextMember(&mMembers[0], mContext));
  EXPECT_EQ(nullptr, mFederation.getNextMember(nullptr, mContext));
}

TEST_F(MemberListTest, NextMemberNeverReturnsThePreviousOne) {
  for (int i = 0; i < kMembers; ++i) {
    if (i != 2) {
      mMembers[i].setActiveMemberState(0);
    }
  }
  // Only member 2 is active: starting after it, the walk comes round to it and still returns null,
  // but starting after member 1 it returns member 2.
  EXPECT_EQ(nullptr, mFederation.getNextMember(&mMembers[2], mContext));
  EXPECT_EQ(&mMembers[2], mFederation.getNextMember(&mMembers[1], mContext));
}

TEST_F(MemberListTest, StaleMemberIndexIsAnInternalError) {
  FakeCluster stranger;
  // An index of 7 is past the four-entry list, so the walk raises an internal error whose message
  // is the failed condition.
  stranger.setMemberIndex(kMembers + 3);
  try {
    mFederation.getNextMember(&stranger, mContext);
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("mElemCnt>pIndex", messageOf(e));
  }
}

TEST_F(MemberListTest, IsMemberHonoursTheActiveOnlyFlag) {
  FakeCluster stranger;
  mMembers[1].setActiveMemberState(0);
  // The second argument decides whether only active members count: inactive member 1 is a member
  // with 0 and not with 1, and a cluster outside the list is never one.
  EXPECT_TRUE(mFederation.isMember(&mMembers[1], 0));
  EXPECT_FALSE(mFederation.isMember(&mMembers[1], 1));
  EXPECT_TRUE(mFederation.isMember(&mMembers[2], 1));
  EXPECT_FALSE(mFederation.isMember(&stranger, 0));
}

TEST_F(MemberListTest, SeedingRotatesOnceAndNumbersTheMembers) {
  // Seeding rotates the list to start at some member, so the test first finds which one came first
  // instead of assuming it. It then checks that the rest follow in cyclic order and that each
  // memberIndex now equals its new position.
  mFederation.seedMemberList();
  int first = -1;
  for (int i = 0; i < kMembers; ++i) {
    if (mList[0] == &mMembers[i]) {
      first = i;
    }
  }
  ASSERT_NE(-1, first);
  for (int position = 0; position < kMembers; ++position) {
    FakeCluster* member = static_cast<FakeCluster*>(mList[position]);
    EXPECT_EQ(&mMembers[(first + position) % kMembers], member);
    EXPECT_EQ(position, member->memberIndex());
  }

  std::vector<ClusterInterface*> order;
  for (int position = 0; position < kMembers; ++position) {
    order.push_back(mList[position]);
  }
  // A second seeding leaves the order from the first one unchanged.
  mFederation.seedMemberList();
  for (int position = 0; position < kMembers; ++position) {
    EXPECT_EQ(order[position], mList[position]);
  }
}

TEST(ClusterInterface, SeedingOneMemberKeepsItFirst) {
  FakeCluster member;
  member.setMemberIndex(5);
  ArrayTemplate<ClusterInterface> list(0);
  list.push_back(&member);
  member.setMembers(&list);
  // With a single member the rotation keeps it first, and its index 5 is rewritten to 0.
  member.seedMemberList();
  EXPECT_EQ(&member, list[0]);
  EXPECT_EQ(0, member.memberIndex());
  member.setMembers(nullptr);
}

TEST(ClusterInterface, WithoutMembersNothingIsFound) {
  FakeCluster cluster;
  KQTransactionContext context("DummyID");
  // With no member list attached, seeding returns without error, the walk returns null and no
  // cluster, not even this one, is a member.
  cluster.seedMemberList();
  EXPECT_EQ(nullptr, cluster.getNextMember(nullptr, context));
  EXPECT_FALSE(cluster.isMember(&cluster, 0));
}

}  // namespace
