// The federation's construction: its checks, the members it builds from the
// access-node lists of a discovery (probed on loopback test clusters), and
// what a failed construction leaves to its caller; then how it chooses a
// member and answers the questions about itself from its active members.
#include "KQFederatedCluster.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "AccessNode.h"
#include "KQAddressArray.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "FederationTestSupport.h"
#include "ProbeTestSupport.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/TestCluster.h"

namespace {

using federationtest::TestFederation;
using testcluster::ClusterConfig;
using testcluster::ClusterSet;
using testcluster::TestCluster;

// Sets only the index and leaves every other field at its default, which gives the fixture's two
// test clusters distinct indexes 0 and 1.
ClusterConfig atIndex(int index) {
  ClusterConfig config;
  config.index = index;
  return config;
}

// Starts two loopback test clusters and a Cluster that knows only the first one's addresses. That
// Cluster is the first member handed to each federation built here.
class FederatedClusterTest : public clustertest::ProbeSettingsTest {
protected:
  // The member is initialised from the first cluster's connection string alone. Its federation
  // version "11" is what the construction test later reads back through the federation.
  FederatedClusterTest() : first(atIndex(0)), second(atIndex(1)), member(new Cluster(0)) {
    KQAddressArray addresses;
    addresses.storeAllAddresses(KQStringBuffer(first.connectionString().c_str()), 0, false);
    KQTransactionContext context("DummyID");
    unsigned char probed = 0;
    member->Init(addresses, 0, probed, context, 0, 1, nullptr, 5000);
    KQStringBuffer version("11");
    member->setFederationVersion(version);
  }
  // The open strategy is process-wide, and one test sets it to 1. Restoring the default here keeps
  // that setting from reaching later tests.
  ~FederatedClusterTest() override { ClusterCloud::SetOpenStrategy(ClusterCloud::kDefaultOpenStrategy); }

  TestCluster first;
  TestCluster second;
  // The fixture owns this Cluster until a test calls release() to hand it to a federation. Tests
  // that must keep it after a failed construction pass get() instead.
  std::unique_ptr<Cluster> member;
};

// Each case breaks one more check than the case before it. The first has a null first member and a
// null array, and expects the first-member message, so the first member is checked before the
// array. The second has a null array and a count of 0, and expects the array message, so the array
// is checked before the count. The third passes a real list with a count of 0.
TEST_F(FederatedClusterTest, ConstructionChecksItsArgumentsInOrder) {
  KQStringBuffer lists[1] = {KQStringBuffer(second.connectionString().c_str())};
  struct Case {
    const Cluster* first;
    const KQBasicStringBuffer* lists;
    int count;
    const char* message;
  } cases[] = {{nullptr, nullptr, 0, "inFirstMember == NULL"},
               {member.get(), nullptr, 0, "inArray == NULL"},
               {member.get(), lists, 0, "inArraySz < 1"}};
  // Every case must throw. ADD_FAILURE records a construction that returned, and the loop then
  // goes on to the next case.
  for (const Case& c : cases) {
    try {
      KQFederatedCluster federation(c.first, c.lists, c.count);
      ADD_FAILURE() << c.message;
    } catch (KQSDKInternalException& e) {
      EXPECT_EQ(c.message, clustertest::messageOf(e));
    }
  }
  // No case got as far as building a member, so nothing was sent to the second cluster.
  EXPECT_TRUE(second.received().empty());
}

// Four lists are used. The primary's own connection string builds nothing, and an empty string
// builds nothing. The second cluster's connection string builds one member. The second cluster's
// bare node address builds nothing, because that cluster is already known.
TEST_F(FederatedClusterTest, MembersAreBuiltAndProbedFromTheListsThatNameNoKnownCluster) {
  const std::string secondNode = second.node(0).address();
  KQStringBuffer lists[] = {KQStringBuffer(first.connectionString().c_str()), KQStringBuffer(""),
                            KQStringBuffer(second.connectionString().c_str()), KQStringBuffer(secondNode.c_str())};
  Cluster* primary = member.get();
  // The federation owns the released member from here on. The raw pointer is kept only to compare
  // against the federation's answers.
  std::unique_ptr<KQFederatedCluster> federation(new KQFederatedCluster(member.release(), lists, 4));

  EXPECT_EQ(primary, federation->getPrimaryMember());
  EXPECT_TRUE(federation->isMember(primary, 0));
  EXPECT_TRUE(federation->isActiveFederatedMember());
  EXPECT_STREQ("11", federation->getFederationVersion().toStringConst());
  // One packet reaching the second cluster is the probe sent while the new member was being built.
  ASSERT_TRUE(second.waitForPackets(1));
  EXPECT_EQ(testcluster::kMsgProbe, second.packet(0).messageId()) << "the new member is probed at once";
  EXPECT_TRUE(first.received().empty()) << "the first member's list builds nothing";
  // The last list names the second cluster again: no member is built for it.
  federation.reset();
  // Still one packet after the federation is destroyed: the duplicate list caused no second probe,
  // and the teardown sent nothing.
  EXPECT_EQ(1u, second.received().size());
}

// Open strategy 1 makes construction skip the probe. The fixture's destructor puts the default
// strategy back.
TEST_F(FederatedClusterTest, WithOpenStrategyOneNewMembersAreNotProbed) {
  ClusterCloud::SetOpenStrategy(1);
  KQStringBuffer lists[] = {KQStringBuffer(second.connectionString().c_str())};
  KQFederatedCluster federation(member.release(), lists, 1);
  EXPECT_TRUE(second.received().empty());
}

// The second list has a port that is not a number, so construction throws. The member was passed
// with get(), so the fixture still owns it afterwards, and its single node shows the failed
// construction neither freed it nor changed it.
TEST_F(FederatedClusterTest, AFailedConstructionLeavesTheFirstMemberToItsCaller) {
  KQStringBuffer lists[] = {KQStringBuffer(second.connectionString().c_str()), KQStringBuffer("127.0.0.1:notaport")};
  EXPECT_THROW(KQFederatedCluster(member.get(), lists, 2), KQException);
  EXPECT_EQ(1, member->getNumberOfNodes()) << "still whole, still the caller's";
}

// ---- Member selection and questions ------------------------------------------------------

// Three federated clusters of 3, 2 and 4 nodes; the second member is taken
// out of the federation (inactive) by each test that needs it.
class FederationMembersTest : public federationtest::FederationTest {
protected:
  // The federation's members are the three clusters in the order 0, 1, 2, so position 0 is the
  // primary.
  FederationMembersTest() : set(configs()) {
    set.federate(1, {0, 1, 2});
    federation = federationtest::federationOf(set, {0, 1, 2});
  }
  // Each cluster's report is derived from its position i. Capacity 100 << i gives 100, 200 and
  // 400; free bytes are 10, 20 and 40. Pool versions are "3.0" to "3.2", segment sizes 1000 to
  // 1002, and pool ids "pool-0" to "pool-2". Later tests check sums and picks against these
  // numbers; for example, with position 1 inactive the capacity is 100 + 400 = 500.
  static std::vector<ClusterConfig> configs() {
    std::vector<ClusterConfig> out(3);
    const int nodes[] = {3, 2, 4};
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].nodeCount = nodes[i];
      out[i].report.capacity = 100 << i;
      out[i].report.freeBytes = 10 << i;
      out[i].report.poolVersion = "3." + std::to_string(i);
      out[i].report.segmentSize = 1000 + static_cast<int>(i);
      out[i].report.poolId = "pool-" + std::to_string(i);
    }
    return out;
  }
  ClusterInterface* member(int position) { return federation->member(position); }

  ClusterSet set;
  std::unique_ptr<TestFederation> federation;
};

// Starting from nullptr gives the first active member. Each later call gives the next active
// member after the one passed in, and the last member gives nullptr.
TEST_F(FederationMembersTest, EveryProbedMemberIsActiveInListOrder) {
  ASSERT_EQ(3, federation->memberCount());
  EXPECT_EQ(federation->getPrimaryMember(), member(0));
  EXPECT_EQ(3, federation->getNumActiveMembers());
  EXPECT_EQ(member(0), federation->getFirstActiveMember());
  EXPECT_EQ(member(0), federation->selectNextClusterForQuery(nullptr));
  EXPECT_EQ(member(1), federation->selectNextClusterForQuery(member(0)));
  EXPECT_EQ(member(2), federation->selectNextClusterForQuery(member(1)));
  EXPECT_EQ(nullptr, federation->selectNextClusterForQuery(member(2))) << "no wrap-around";
  // Once position 1 is inactive, stepping on from position 0 skips straight to position 2.
  member(1)->setActiveMemberState(0);
  EXPECT_EQ(member(2), federation->selectNextClusterForQuery(member(0)));
}

// With position 1 inactive, indexes 0 to 2 reach member 0's three nodes. Indexes 3 to 6 reach
// member 2's four nodes at index minus 3. Index 7, one past the total, and index -1 both give
// nullptr.
TEST_F(FederationMembersTest, ANodeIndexCountsThroughTheActiveMembersNodes) {
  member(1)->setActiveMemberState(0);
  EXPECT_EQ(7, federation->getNumberOfNodes()) << "3 + 4: the inactive member's 2 do not count";
  for (int index = 0; index < 3; ++index) {
    EXPECT_EQ(member(0)->getNodeAtIndex(index), federation->getNodeAtIndex(index)) << index;
  }
  for (int index = 3; index < 7; ++index) {
    EXPECT_EQ(member(2)->getNodeAtIndex(index - 3), federation->getNodeAtIndex(index)) << index;
  }
  EXPECT_EQ(nullptr, federation->getNodeAtIndex(7));
  EXPECT_EQ(nullptr, federation->getNodeAtIndex(-1));
}

// Which member an operation goes to, and what second records.
TEST_F(FederationMembersTest, AMemberIsSelectedFromTheContextAndAWriteNeverGoesToAnInactiveOne) {
  // A cluster outside the federation. The -2 cases set it as the current cluster to show it is
  // never chosen.
  Cluster stranger(0);
  // Each case sets whether the primary is active and may set a current cluster on the first
  // context. It then names the operation, the member expected, and whether that member is written
  // into the second context as its current cluster.
  struct Case {
    const char* name;
    bool primaryActive;
    int current;  // member position; -1 none, -2 a cluster outside the federation
    ClusterInterface::OpTypeEnum op;
    int expected;
    bool recorded;  // second's current cluster becomes the choice
  } cases[] = {
      {"a read stays on its member", true, 1, ClusterInterface::kReadOp, 1, false},
      {"a read stays on an inactive member", true, 2, ClusterInterface::kReadOp, 2, false},
      {"a write stays on an active member", true, 1, ClusterInterface::kWriteOp, 1, false},
      {"a write leaves an inactive member for the primary", true, 2, ClusterInterface::kWriteOp, 0, true},
      {"no current cluster: the primary", true, -1, ClusterInterface::kExistsOp, 0, true},
      {"a cluster outside the federation is not used", true, -2, ClusterInterface::kDeleteOp, 0, true},
      {"an inactive primary takes no write", false, -1, ClusterInterface::kWriteOp, 1, true},
      {"nor another operation while a member is active", false, -1, ClusterInterface::kReadOp, 1, true},
  };
  // Position 2 stays inactive and position 1 stays active in every case. Position 0's state is set
  // again at the start of each case, so no state carries from one case to the next.
  member(2)->setActiveMemberState(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    member(0)->setActiveMemberState(c.primaryActive ? 1 : 0);
    // Both contexts are new in each case, so a choice recorded in one case never becomes the
    // current cluster of the next.
    KQTransactionContext first("first");
    KQTransactionContext second("second");
    if (c.current >= 0) {
      first.setCurrentClusterPtr(member(c.current));
    } else if (c.current == -2) {
      first.setCurrentClusterPtr(&stranger);
    }
    EXPECT_EQ(member(c.expected), federation->selectMember(first, second, c.op, 1));
    EXPECT_EQ(c.recorded ? member(c.expected) : nullptr, second.getCurrentClusterPtr());
  }
}

// With every member inactive, a read still goes to the primary. A write throws with code -10222
// and an empty message.
TEST_F(FederationMembersTest, WithNoActiveMemberAWriteIsRefusedAndOtherOperationsGoToThePrimary) {
  for (int i = 0; i < 3; ++i) {
    member(i)->setActiveMemberState(0);
  }
  KQTransactionContext context("ctx");
  EXPECT_EQ(member(0), federation->selectMember(context, context, ClusterInterface::kReadOp, 1));
  // A new context is used so the write starts without the current cluster that the read may have
  // recorded in the shared context.
  KQTransactionContext fresh("fresh");
  try {
    federation->selectMember(fresh, fresh, ClusterInterface::kWriteOp, 1);
    FAIL() << "no exception";
  } catch (KQInvalidFederationException& e) {
    EXPECT_EQ(-10222, e.getErrorCode());
    EXPECT_EQ("", clustertest::messageOf(e));
  }
  KQStringBuffer name;
  KQClipGuid clip;
  // Each of these operations has to ask an active member, so each throws when none is left. The
  // lambdas reach name and clip by reference.
  const std::vector<std::pair<const char*, std::function<void()>>> needsAMember = {
      {"getFirstActiveMember", [&] { federation->getFirstActiveMember(); }},
      {"getCPXRef", [&] { federation->getCPXRef(); }},
      {"getTimeout", [&] { federation->getTimeout(); }},
      {"getTime", [&] { federation->getTime(); }},
      {"getProfileName", [&] { federation->getProfileName(name); }},
      {"compareProfileName", [&] { federation->compareProfileName("x"); }},
      {"compareProfileSecret", [&] { federation->compareProfileSecret(nullptr, 0); }},
      {"getClip", [&] { federation->getClip(clip); }},
      {"setClip", [&] { federation->setClip(clip, clip); }},
  };
  for (const auto& operation : needsAMember) {
    SCOPED_TRACE(operation.first);
    EXPECT_THROW(operation.second(), KQInvalidFederationException);
  }
  // These three answers need no member. The node count is 0, availability is false, and even a
  // comparison with itself is false because there is no active member to match.
  EXPECT_EQ(0, federation->getNumberOfNodes());
  EXPECT_FALSE(federation->getAvailability());
  EXPECT_FALSE(federation->compareCluster(federation.get()));
  // No app-profile request reached any cluster, so the profile calls threw before contacting a
  // member.
  for (size_t c = 0; c < set.size(); ++c) {
    EXPECT_EQ(0u, federationtest::requests(set.cluster(c), testcluster::kMsgAppProfile, testcluster::kAny).size());
  }
}

// Only active members answer, with position 1 made inactive. That member's node and its addresses
// do not match, while member 2's fourth node and addresses do. The timeout is read from position
// 0.
TEST_F(FederationMembersTest, QuestionsAreAnsweredByTheActiveMembers) {
  member(1)->setActiveMemberState(0);
  KQAddress ofSecond;
  ofSecond.strcpy(set.cluster(1).node(0).address().c_str());
  KQAddress ofThird;
  ofThird.strcpy(set.cluster(2).node(3).address().c_str());
  EXPECT_FALSE(federation->containsNode(ofSecond)) << "an inactive member's node";
  EXPECT_TRUE(federation->containsNode(ofThird));
  KQAddressArray third = KQFederatedCluster::parseAccessNodeStr(KQStringBuffer(set.cluster(2).connectionString().c_str()));
  KQAddressArray second = KQFederatedCluster::parseAccessNodeStr(KQStringBuffer(set.cluster(1).connectionString().c_str()));
  EXPECT_TRUE(federation->compareAddresses(third));
  EXPECT_FALSE(federation->compareAddresses(second));
  EXPECT_FALSE(federation->isReplica());
  EXPECT_EQ(nullptr, federation->getParent());
  EXPECT_TRUE(federation->getAvailability());
  EXPECT_EQ(member(0)->getTimeout(), federation->getTimeout());

  // The new timeout is written to each active member, and the inactive one keeps its old value.
  federation->setTimeout(4321);
  EXPECT_EQ(4321, member(0)->getTimeout());
  EXPECT_EQ(4321, member(2)->getTimeout());
  EXPECT_NE(4321, member(1)->getTimeout()) << "inactive members are left alone";

  // The time is the last active member's.
  static_cast<Cluster*>(member(0))->setTime(1000);
  // The result is checked to fall in [5000000, 5060000). That shows it starts from member 2's
  // value rather than member 0's 1000, and the 60000 leaves room for the time that passes between
  // the calls.
  static_cast<Cluster*>(member(2))->setTime(5000000);
  EXPECT_GE(federation->getTime(), 5000000);
  EXPECT_LT(federation->getTime(), 5000000 + 60000);
}

// Clearing the inactive member's received packets first means the count after updateClusterInfo
// shows only requests from that call.
TEST_F(FederationMembersTest, TheInformationSumsTheActiveMembersAndTakesTheFirstMembersPoolData) {
  member(1)->setActiveMemberState(0);
  set.cluster(1).clearReceived();
  federation->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
  EXPECT_EQ(0u, federationtest::requests(set.cluster(1), testcluster::kMsgPoolClient, testcluster::kAny).size())
      << "the inactive member is not asked";
  ClusterInformation info;
  // Capacity and free space are summed over the active members: 100 + 400 and 10 + 40. The pool
  // version and segment size come from position 0: "3.0" and 1000.
  federation->getClusterInfo(info);
  EXPECT_EQ(100 + 400, info.getCapacity());
  EXPECT_EQ(10 + 40, info.getFreeSpace());
  EXPECT_STREQ("3.0", info.getPoolVersion().toStringConst());
  EXPECT_EQ(1000, info.getSegmentSize());
  EXPECT_TRUE(federation->isInitialized());
  KQStringBuffer poolId;
  federation->getPoolID(poolId);
  EXPECT_STREQ("pool-0", poolId.toStringConst());
  KQStringBuffer throughTheInterface;
  // Going through a ClusterInterface reference gives the same pool id, so the call through the
  // interface reaches the federation's own answer.
  static_cast<ClusterInterface&>(*federation).getPoolID(throughTheInterface);
  EXPECT_STREQ("pool-0", throughTheInterface.toStringConst());
  KQStringBuffer ids;
  federation->getActiveMemberIDs(ids);
  // The ids of the active members appear in list order, separated by commas, after a fixed prefix.
  EXPECT_STREQ("FederatedCluster: ActiveMemberIDs: testcluster-0, testcluster-2", ids.toStringConst());

  // With position 0 also inactive, only member 2's capacity, 400, is left. The pool version and
  // segment size come back empty and 0, because the pool data is taken from position 0 only, not
  // from the first active member.
  member(0)->setActiveMemberState(0);
  federation->getClusterInfo(info);
  EXPECT_EQ(400, info.getCapacity());
  EXPECT_STREQ("", info.getPoolVersion().toStringConst()) << "position 0 is inactive";
  EXPECT_EQ(0, info.getSegmentSize());
}

// Same members match. The {0, 2} federation fails while position 1 is active, matches once
// position 1 is inactive, and null never matches.
TEST_F(FederationMembersTest, AFederationMatchesAnotherWhoseMembersCoverItsActiveOnes) {
  std::unique_ptr<TestFederation> same = federationtest::federationOf(set, {0, 1, 2});
  std::unique_ptr<TestFederation> smaller = federationtest::federationOf(set, {0, 2});
  EXPECT_TRUE(federation->compareCluster(same.get()));
  EXPECT_FALSE(federation->compareCluster(smaller.get())) << "the second member matches none of it";
  member(1)->setActiveMemberState(0);
  EXPECT_TRUE(federation->compareCluster(smaller.get()));
  EXPECT_FALSE(federation->compareCluster(nullptr));
}

TEST(FederatedClusterLists, AListIsCutAtItsCommasIntoDistinctAddresses) {
  KQAddressArray addresses =
      KQFederatedCluster::parseAccessNodeStr(KQStringBuffer("127.0.5.1:4000,,127.0.5.2:4000,127.0.5.1:4000"));
  ASSERT_EQ(2, addresses.getSize());
  EXPECT_STREQ("127.0.5.1:4000", addresses.getConstAddress(0));
  EXPECT_STREQ("127.0.5.2:4000", addresses.getConstAddress(1));
}

}  // namespace
