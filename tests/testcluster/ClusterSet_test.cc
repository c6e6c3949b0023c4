// Several clusters in one process: addresses, ports, identities and data.
#include "testcluster/ClusterSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "RawSocket.h"

namespace testcluster {
namespace {

TEST(ClusterSet, EachClusterHasItsOwnAddressRangeOnePortAndIdentity) {
  // Three clusters of two nodes each; every cluster index c gets the third address byte c and the
  // cluster id "testcluster-c".
  ClusterSet set(3, 2);
  for (size_t c = 0; c < set.size(); ++c) {
    SCOPED_TRACE("cluster " + std::to_string(c));
    TestCluster& cluster = set.cluster(c);
    EXPECT_EQ(cluster.engine().index(), static_cast<int>(c));
    EXPECT_EQ(cluster.clusterId(), "testcluster-" + std::to_string(c));
    for (size_t n = 0; n < cluster.nodeCount(); ++n) {
      // A node's host is 127.0.c.(n+1). For example, cluster 2, node 0 dials 127.0.2.1. All nodes
      // of a cluster share the cluster's port, so the host alone tells the nodes apart.
      EXPECT_EQ(cluster.node(n).host(), "127.0." + std::to_string(c) + "." + std::to_string(n + 1));
      EXPECT_EQ(cluster.node(n).port(), cluster.port());
    }
  }
  EXPECT_NE(set.cluster(0).clusterId(), set.cluster(1).clusterId());
}

TEST(ClusterSet, APacketReachesOnlyTheClusterOfTheAddressDialled) {
  ClusterSet set(2, 2);
  TestNode& target = set.cluster(1).node(1);
  RawSocket tcp = RawSocket::tcp(target.host(), target.port());
  tcp.send(WirePacket{intField(3, 42), intField(101, 2)}.framed());
  RawSocket udp = RawSocket::udp(target.host(), target.port());
  udp.send(hex(kProbeDatagram));

  // Waits until both packets are recorded; checking at once could find an empty list before they
  // arrive.
  ASSERT_TRUE(set.cluster(1).waitForPackets(2));
  for (const RecordedPacket& r : set.cluster(1).received()) {
    EXPECT_EQ(r.node, 1);
    EXPECT_TRUE(r.valid) << r.error;
  }
  EXPECT_TRUE(set.cluster(0).received().empty());
}

TEST(ClusterSet, AllClustersCanShareOnePortNumber) {
  TestCluster probe;  // finds a port free on 127.0.0.1, very likely free on the others too
  const uint16_t port = probe.port();
  // Stopping releases the port; while the probe held it, the set's bind would fail as the last
  // test shows.
  probe.stop();
  ClusterSet set(2, 2, port);
  EXPECT_EQ(set.cluster(0).port(), port);
  EXPECT_EQ(set.cluster(1).node(1).address(), "127.0.1.2:" + std::to_string(port));
}

TEST(ClusterSet, ConfiguredDataIsKeptAndCanChangeWhileRunning) {
  ClusterConfig config;
  config.nodeCount = 1;
  config.clusterId = "cl-east";
  config.name = "East";
  config.profiles = {{"app", "s3cret"}, {"admin", "other"}};
  config.capabilities = "<capabilities/>";
  config.replicas = {"127.0.1.1:4000"};
  config.federation = {7, {{"cl-west", "127.0.1.1:4000"}}};
  // The second, default config gives a cluster whose connection string serves as a replica address
  // below.
  ClusterSet set({config, ClusterConfig{}});
  ClusterEngine& east = set.cluster(0).engine();

  EXPECT_EQ(east.clusterId(), "cl-east");
  EXPECT_EQ(east.name(), "East");
  ASSERT_TRUE(east.findProfile("app").has_value());
  EXPECT_EQ(east.findProfile("app")->secret, "s3cret");
  // Profile lookup is exact: "APP" does not find "app".
  EXPECT_FALSE(east.findProfile("APP").has_value());
  EXPECT_EQ(east.capabilities(), "<capabilities/>");
  EXPECT_EQ(east.replicas(), (std::vector<std::string>{"127.0.1.1:4000"}));
  EXPECT_EQ(east.federation().version, 7);
  ASSERT_EQ(east.federation().members.size(), 1u);
  EXPECT_EQ(east.federation().members[0].clusterId, "cl-west");

  // The setters replace the running engine's data at once, with no restart.
  east.setReplicas({set.cluster(1).connectionString()});
  east.setFederation({8, {}});
  east.setProfiles({});
  EXPECT_EQ(east.replicas().at(0), set.cluster(1).connectionString());
  EXPECT_EQ(east.federation().version, 8);
  EXPECT_FALSE(east.findProfile("app").has_value());
  EXPECT_TRUE(set.cluster(1).engine().profiles().empty());
}

TEST(ClusterSet, FederateMakesTheListedClustersOneFederationAndLeavesTheOthersOut) {
  ClusterSet set(3, 2);
  // Only clusters 0 and 2 join at version 4; members are listed in index order, each with its
  // cluster id and connection string.
  set.federate(4, {0, 2});
  for (size_t c : {0u, 2u}) {
    SCOPED_TRACE("member " + std::to_string(c));
    const Federation federation = set.cluster(c).engine().federation();
    EXPECT_EQ(federation.version, 4);
    ASSERT_EQ(federation.members.size(), 2u);
    EXPECT_EQ(federation.members[0].clusterId, set.cluster(0).clusterId());
    EXPECT_EQ(federation.members[0].addresses, set.cluster(0).connectionString());
    EXPECT_EQ(federation.members[1].addresses, set.cluster(2).connectionString());
  }
  EXPECT_EQ(set.cluster(1).engine().federation().version, 0);

  // Cluster 2 leaves, cluster 1 joins.
  set.federate(5, {0, 1});
  EXPECT_EQ(set.cluster(1).engine().federation().version, 5);
  EXPECT_EQ(set.cluster(0).engine().federation().members[1].clusterId, set.cluster(1).clusterId());
  // A cluster left out of a later federate is reset to version 0 with no members, not left at
  // version 4.
  EXPECT_EQ(set.cluster(2).engine().federation().version, 0);
  EXPECT_TRUE(set.cluster(2).engine().federation().members.empty());
  // Index 3 in a set of three clusters is out of range.
  EXPECT_THROW(set.federate(6, {3}), std::out_of_range);
}

TEST(ClusterSet, RefusesWhatHasNoAddress) {
  ClusterConfig noNodes;
  noNodes.nodeCount = 0;
  EXPECT_THROW(TestCluster{noNodes}, std::invalid_argument);
  ClusterConfig tooMany;
  tooMany.nodeCount = kMaxNodes + 1;
  EXPECT_THROW(TestCluster{tooMany}, std::invalid_argument);
  ClusterConfig pastTheRange;
  // kMaxClusters itself is one past the highest index allowed.
  pastTheRange.index = kMaxClusters;
  EXPECT_THROW(TestCluster{pastTheRange}, std::invalid_argument);
  EXPECT_THROW(ClusterSet(std::vector<ClusterConfig>(kMaxClusters + 1)), std::invalid_argument);
  // nodeHost(255, 253) traces to third byte 255 and fourth byte 253 + 1 = 254.
  EXPECT_EQ(nodeHost(255, 253), "127.0.255.254");
}

TEST(ClusterSet, AFixedPortThatIsTakenFailsTheStart) {
  TestCluster first;
  ClusterConfig config;
  config.port = first.port();
  // A fixed port that is already bound fails construction instead of moving to another port.
  EXPECT_THROW(TestCluster{config}, std::runtime_error);
}

}  // namespace
}  // namespace testcluster
