// The federation-discovery transaction against the test cluster on
// loopback: the members and version reach the context and the cluster.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClusterTestSupport.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "TransactionFactory.h"
#include "TransactionTestSupport.h"
#include "ZADFederationDiscoveryTransaction.h"
#include "testcluster/TestCluster.h"

namespace {

using testcluster::kMsgZad;
using testcluster::kZadFederationDiscovery;

// Runs the federation-discovery transaction against the loopback test cluster; each test then
// checks what reached the context and the cluster.
class FederationDiscoveryTest : public transactiontest::TransactionTest {
protected:
  FederationDiscoveryTest() : context("c") {}
  // Builds the transaction through the factory singleton from the fixture's cluster, context, node
  // and id, and runs it; the unique_ptr deletes it whether run returns or throws.
  void discover() {
    std::unique_ptr<ZADFederationDiscoveryTransaction> transaction(
        TransactionFactory::GetInstance()->createFederationDiscoveryTransaction(cluster.get(), context, node(), &id));
    transaction->run();
  }

  KQTransactionContext context;
};

TEST_F(FederationDiscoveryTest, TheMembersAndANewVersionReachTheContextAndTheCluster) {
  // Sets version 5 and one other member, given as a connection string of two loopback addresses;
  // both must come back unchanged.
  testCluster.engine().setFederation(testcluster::Federation{5, {{"other", "127.0.6.1:3218,127.0.6.2:3218"}}});
  discover();

  int count = 0;
  KQBasicStringBuffer* members = context.getFedMemberAccessNodeArray(count);
  ASSERT_EQ(2, count);
  // The member list starts with the test cluster's own connection string, ahead of the one member
  // the engine reported, so count is 2.
  EXPECT_EQ(testCluster.connectionString(), members[0].toStringConst());
  EXPECT_STREQ("127.0.6.1:3218,127.0.6.2:3218", members[1].toStringConst());
  EXPECT_TRUE(context.isFedUpdateRequired());
  EXPECT_STREQ("5", cluster->getFederationVersion().toStringConst());
  EXPECT_EQ(1u, requests(kMsgZad, kZadFederationDiscovery).size());
}

TEST_F(FederationDiscoveryTest, AnErrorStatusFailsWithTheTransactionsTrace) {
  // The rule answers the discovery request with status 13, which must surface as a
  // KQServerErrorException whose trace names the transaction's run.
  testCluster.addRule(testcluster::Rule::on(kMsgZad, kZadFederationDiscovery).reply(testcluster::Reply::status(13)));
  try {
    discover();
    FAIL() << "no exception";
  } catch (KQServerErrorException& e) {
    EXPECT_NE(std::string::npos, clustertest::traceOf(e).find("|ZADFederationDiscoveryTransaction.run()"));
  }
  int count = 0;
  // After the failure no member array is stored in the context.
  EXPECT_EQ(nullptr, context.getFedMemberAccessNodeArray(count));
}

}  // namespace
