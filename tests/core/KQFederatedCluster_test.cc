// The federation's construction: its checks, the members it builds from the
// access-node lists of a discovery (probed on loopback test clusters), and
// what a failed construction leaves to its caller.
#include "KQFederatedCluster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "KQAddressArray.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"
#include "testcluster/TestCluster.h"

namespace {

using testcluster::ClusterConfig;
using testcluster::TestCluster;

ClusterConfig atIndex(int index) {
  ClusterConfig config;
  config.index = index;
  return config;
}

class FederatedClusterTest : public clustertest::ProbeSettingsTest {
protected:
  FederatedClusterTest() : first(atIndex(0)), second(atIndex(1)), member(new Cluster(0)) {
    KQAddressArray addresses;
    addresses.storeAllAddresses(KQStringBuffer(first.connectionString().c_str()), 0, false);
    KQTransactionContext context("DummyID");
    unsigned char probed = 0;
    member->Init(addresses, 0, probed, context, 0, 1, nullptr, 5000);
    KQStringBuffer version("11");
    member->setFederationVersion(version);
  }
  ~FederatedClusterTest() override { ClusterCloud::SetOpenStrategy(ClusterCloud::kDefaultOpenStrategy); }

  TestCluster first;
  TestCluster second;
  std::unique_ptr<Cluster> member;
};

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
  for (const Case& c : cases) {
    try {
      KQFederatedCluster federation(c.first, c.lists, c.count);
      ADD_FAILURE() << c.message;
    } catch (KQSDKInternalException& e) {
      EXPECT_EQ(c.message, clustertest::messageOf(e));
    }
  }
  EXPECT_TRUE(second.received().empty());
}

TEST_F(FederatedClusterTest, MembersAreBuiltAndProbedFromTheListsThatNameNoKnownCluster) {
  const std::string secondNode = second.node(0).address();
  KQStringBuffer lists[] = {KQStringBuffer(first.connectionString().c_str()), KQStringBuffer(""),
                            KQStringBuffer(second.connectionString().c_str()), KQStringBuffer(secondNode.c_str())};
  Cluster* primary = member.get();
  std::unique_ptr<KQFederatedCluster> federation(new KQFederatedCluster(member.release(), lists, 4));

  EXPECT_EQ(primary, federation->getPrimaryMember());
  EXPECT_TRUE(federation->isMember(primary, 0));
  EXPECT_TRUE(federation->isActiveFederatedMember());
  EXPECT_STREQ("11", federation->getFederationVersion().toStringConst());
  ASSERT_TRUE(second.waitForPackets(1));
  EXPECT_EQ(testcluster::kMsgProbe, second.packet(0).messageId()) << "the new member is probed at once";
  EXPECT_TRUE(first.received().empty()) << "the first member's list builds nothing";
  // The last list names the second cluster again: no member is built for it.
  federation.reset();
  EXPECT_EQ(1u, second.received().size());
}

TEST_F(FederatedClusterTest, WithOpenStrategyOneNewMembersAreNotProbed) {
  ClusterCloud::SetOpenStrategy(1);
  KQStringBuffer lists[] = {KQStringBuffer(second.connectionString().c_str())};
  KQFederatedCluster federation(member.release(), lists, 1);
  EXPECT_TRUE(second.received().empty());
}

TEST_F(FederatedClusterTest, AFailedConstructionLeavesTheFirstMemberToItsCaller) {
  KQStringBuffer lists[] = {KQStringBuffer(second.connectionString().c_str()), KQStringBuffer("127.0.0.1:notaport")};
  EXPECT_THROW(KQFederatedCluster(member.get(), lists, 2), KQException);
  EXPECT_EQ(1, member->getNumberOfNodes()) << "still whole, still the caller's";
}

TEST_F(FederatedClusterTest, OperationsOfTheFederationAreNotThereYet) {
  KQStringBuffer lists[] = {KQStringBuffer(first.connectionString().c_str())};
  KQFederatedCluster federation(member.release(), lists, 1);
  try {
    federation.getNumberOfNodes();
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("KQFederatedCluster::getNumberOfNodes() NOT IMPLEMENTED", clustertest::messageOf(e));
  }
}

TEST(FederatedClusterLists, AListIsCutAtItsCommasIntoDistinctAddresses) {
  KQAddressArray addresses =
      KQFederatedCluster::parseAccessNodeStr(KQStringBuffer("127.0.5.1:4000,,127.0.5.2:4000,127.0.5.1:4000"));
  ASSERT_EQ(2, addresses.getSize());
  EXPECT_STREQ("127.0.5.1:4000", addresses.getConstAddress(0));
  EXPECT_STREQ("127.0.5.2:4000", addresses.getConstAddress(1));
}

}  // namespace
