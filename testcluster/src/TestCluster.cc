/*
 * Starts a cluster of test nodes that share one port, and forwards scripting, recording and
 * waiting calls to the cluster's engine. Handlers, greetings and rules are registered with
 * kAllNodes, so they apply to every node. Construction installs the answers, starts the nodes and
 * only then tells the engine the port that was actually bound.
 */
#include "testcluster/TestCluster.h"

#include <stdexcept>

#include "testcluster/Answers.h"
#include "testcluster/Recorder.h"
#include "Sockets.h"

namespace testcluster {

namespace {

// A free port of the first node that another node's address has taken is
// given back, and every node tries the next one.
constexpr int kPortAttempts = 50;

ClusterConfig withNodes(int nodeCount, uint16_t port) {
  ClusterConfig config;
  config.nodeCount = nodeCount;
  config.port = port;
  return config;
}

}  // namespace

TestCluster::TestCluster(int nodeCount, uint16_t port) : TestCluster(withNodes(nodeCount, port)) {}

TestCluster::TestCluster(ClusterConfig config, std::shared_ptr<Clock> clock)
    : mEngine(std::make_unique<ClusterEngine>(config, std::move(clock))) {
  installAnswers(*mEngine);
  startNodes(config.port);
  mEngine->setPort(port());
}

void TestCluster::startNodes(uint16_t port) {
  // A given port is tried only once, and PortInUse is rethrown at once. With port 0, the first
  // node picks a free port and every other node must bind that same number on its own host. If any
  // node cannot, all nodes are discarded and the set is tried again, up to kPortAttempts times.
  const bool fixed = port != 0;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    try {
      mNodes.push_back(std::unique_ptr<TestNode>(new TestNode(*mEngine, 0, port)));
      const uint16_t shared = mNodes.front()->port();
      for (int i = 1; i < mEngine->nodeCount(); ++i) {
        mNodes.push_back(std::unique_ptr<TestNode>(new TestNode(*mEngine, i, shared)));
      }
      return;
    } catch (const PortInUse&) {
      // Destroying the started nodes stops them and frees their sockets before the next attempt.
      mNodes.clear();
      if (fixed) throw;
    }
  }
  throw std::runtime_error("no port free on every node of cluster " + std::to_string(mEngine->index()));
}

// Construction either starts the first node or throws, so front() always has a node here.
uint16_t TestCluster::port() const { return mNodes.front()->port(); }

TestCluster::~TestCluster() { stop(); }

size_t TestCluster::nodeCount() const { return mNodes.size(); }

TestNode& TestCluster::node(size_t index) {
  if (index >= mNodes.size()) throw std::out_of_range("no node " + std::to_string(index));
  return *mNodes[index];
}

std::string TestCluster::connectionString() const {
  std::string out;
  for (const auto& node : mNodes) {
    if (!out.empty()) out += ",";
    out += node->address();
  }
  return out;
}

void TestCluster::on(int32_t messageId, int32_t requestType, Handler handler) {
  mEngine->on(kAllNodes, messageId, requestType, std::move(handler));
}

void TestCluster::on(int32_t messageId, int32_t requestType, Reply reply) {
  // The reply is captured by value and returned for every packet that matches.
  on(messageId, requestType, [reply](const RecordedPacket&) { return reply; });
}

void TestCluster::onConnect(Reply greeting) { mEngine->onConnect(kAllNodes, std::move(greeting)); }

void TestCluster::addRule(Rule rule) { mEngine->addRule(std::move(rule), kAllNodes); }

std::vector<RecordedPacket> TestCluster::received() const { return mEngine->recorder().received(); }

bool TestCluster::waitForPackets(size_t count, std::chrono::milliseconds timeout) const {
  return mEngine->recorder().waitFor(count, timeout);
}

RecordedPacket TestCluster::packet(size_t index, std::chrono::milliseconds timeout) const {
  // Waits for index + 1 packets, so index 0 waits for the first packet to arrive.
  if (!mEngine->recorder().waitFor(index + 1, timeout)) {
    throw std::runtime_error("test cluster: packet " + std::to_string(index) + " did not arrive in time");
  }
  return mEngine->recorder().received().at(index);
}

std::vector<RecordedClose> TestCluster::closes() const { return mEngine->recorder().closes(); }

bool TestCluster::waitForCloses(size_t count, std::chrono::milliseconds timeout) const {
  return mEngine->recorder().waitForCloses(count, timeout);
}

void TestCluster::onClose(std::function<void(const RecordedClose&)> observer) {
  mEngine->recorder().setCloseObserver(std::move(observer));
}

void TestCluster::setRecordCap(size_t bytes) { mEngine->recorder().setCap(bytes); }

void TestCluster::clearReceived() { mEngine->recorder().clear(); }

void TestCluster::onRecord(std::function<void(const RecordedPacket&)> observer) {
  mEngine->recorder().setObserver(std::move(observer));
}

void TestCluster::stop() {
  // This also runs from the destructor, so stopping twice must be harmless.
  for (auto& node : mNodes) node->stop();
}

}  // namespace testcluster
