// The project's own cluster on loopback, the peer of every wire-level test.
// Node i of cluster c listens on 127.0.c.<i + 1>; every node of the cluster
// uses one port, TCP and UDP (by default a free one picked at start, so tests
// run in parallel). Several clusters in one process: ClusterSet. Typical test:
//   TestCluster cluster;                       // one node
//   cluster.on(kMsgZad, 2, Reply::status(0));  // answer exists requests
//   ... the client connects to cluster.node(0).host() / port() and talks ...
//   RecordedPacket request = cluster.packet(0);
//   EXPECT_EQ(request.packet.codes(), (std::vector<int16_t>{4, 5, 0, 123, 301, 3, 108, 113, 101}));
// The destructor stops every node and joins its threads.
// Thread-safety: thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Fault.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Rule.h"
#include "testcluster/Reply.h"
#include "testcluster/TestNode.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {

class TestCluster {
public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // Cluster 0 with `nodeCount` nodes; port 0 picks a free port.
  // Throws std::runtime_error when a node cannot bind.
  explicit TestCluster(int nodeCount = 1, uint16_t port = 0);
  // A null clock is the steady clock; tests of delays pass a ManualClock.
  explicit TestCluster(ClusterConfig config, std::shared_ptr<Clock> clock = nullptr);
  ~TestCluster();
  TestCluster(const TestCluster&) = delete;
  TestCluster& operator=(const TestCluster&) = delete;

  // The cluster behind the sockets: identity, profiles, capabilities,
  // replica and federation data.
  ClusterEngine& engine() { return *mEngine; }
  const std::string& clusterId() const { return mEngine->clusterId(); }
  // The port every node listens on.
  uint16_t port() const;

  size_t nodeCount() const;
  TestNode& node(size_t index);
  // "127.0.0.1:p1,127.0.0.2:p2,..."
  std::string connectionString() const;

  // Scripts every node alike (TestNode::on, TestNode::onConnect).
  void on(int32_t messageId, int32_t requestType, Handler handler);
  void on(int32_t messageId, int32_t requestType, Reply reply);
  void onConnect(Reply greeting);
  // A counted or conditional override whose counts span every node (Rule.h).
  void addRule(Rule rule);

  // Everything recorded since the start or the last clearReceived, in arrival order.
  std::vector<RecordedPacket> received() const;
  // True once `count` packets are recorded; false after the timeout.
  bool waitForPackets(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
  // The index-th recorded packet, waiting for it; throws std::runtime_error on timeout.
  RecordedPacket packet(size_t index, std::chrono::milliseconds timeout = kDefaultWait) const;
  // Clients' closes of their side of a connection, in order.
  std::vector<RecordedClose> closes() const;
  bool waitForCloses(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
  // Forgets the packets and closes recorded so far.
  void clearReceived();
  // Called on the receiving thread for each packet as it is recorded (what
  // the cap keeps of it), and for each client close.
  void onRecord(std::function<void(const RecordedPacket&)> observer);
  void onClose(std::function<void(const RecordedClose&)> observer);
  // Longest byte-array value the recorder keeps whole (kDefaultRecordCap).
  void setRecordCap(size_t bytes);

  // Stops every node; idempotent.
  void stop();

private:
  void startNodes(uint16_t port);

  std::unique_ptr<ClusterEngine> mEngine;
  std::vector<std::unique_ptr<TestNode>> mNodes;
};

}  // namespace testcluster
