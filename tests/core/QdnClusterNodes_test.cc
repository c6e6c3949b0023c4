// A cluster of the client whose node is an embedded cluster: the probe goes
// over the in-process datagram path and the pool information over the
// in-process stream, with the answers the loopback test cluster gives.
#include <gtest/gtest.h>

#include <memory>

#include "Cluster.h"
#include "ClusterInformation.h"
#include "ConnectionManager.h"
#include "KQAddress.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"
#include "QdnRouter.h"

namespace {

class QdnClusterNodesTest : public clustertest::ProbeSettingsTest {
protected:
  // A cluster whose one node is the embedded cluster of that name. (The
  // address is assigned, not constructed: construction looks a host up.)
  static std::unique_ptr<Cluster> embeddedCluster(const char* name) {
    char out[kQdnAddressBufferSize] = {};
    EXPECT_EQ(0, QdnRouter::Qdn_Init(name, out, 0));
    KQAddress address;
    address.strcpy(out);
    std::unique_ptr<Cluster> cluster(new Cluster(0));
    cluster->lock();
    cluster->addAccessNode(address, 0);
    cluster->unlock();
    return cluster;
  }
};

TEST_F(QdnClusterNodesTest, ProbeAndPoolInformationReachTheEmbeddedCluster) {
  std::unique_ptr<Cluster> cluster = embeddedCluster("qdn-nodes");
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
