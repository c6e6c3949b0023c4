// A cluster of the client whose node is an embedded cluster: the probe goes
// over the in-process datagram path and the pool information over the
// in-process stream, with the answers the loopback test cluster gives.
#include <gtest/gtest.h>

#include <memory>

#include "Cluster.h"
#include "ClusterInformation.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "KQAddress.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"

namespace {

class QdnClusterNodesTest : public clustertest::ProbeSettingsTest {};

TEST_F(QdnClusterNodesTest, ProbeAndPoolInformationReachTheEmbeddedCluster) {
  std::unique_ptr<Cluster> cluster = clustertest::embeddedCluster("qdn-nodes");
  KQTransactionContext context("DummyID");
  AccessNode* node = cluster->probe(context, 0, 1);
  ASSERT_NE(nullptr, node);
  EXPECT_STREQ("qdn-qdn-nodes", cluster->getClusterInfo()->getClusterID().toStringConst());
  EXPECT_STREQ(cluster->getNodeAtIndex(0)->toStringConst(), node->toStringConst());
  EXPECT_EQ(1, cluster->getNumberOfNodes()) << "the node list names the node by its embedded address";

  int blockSize = -1;
  cluster->updateClusterInfo(1, 1, &blockSize, 0, 1, 0);
  EXPECT_TRUE(cluster->isInitialized());
  EXPECT_STREQ("qdn-qdn-nodes", cluster->getClusterID());
  ClusterInformation info;
  cluster->getClusterInfo(info);
  EXPECT_STREQ("Embedded cluster qdn-nodes", info.getClusterName().toStringConst());
  EXPECT_NE(nullptr, cluster->selectAccessNode(1, nullptr)) << "the probed node is available";
}

}  // namespace
