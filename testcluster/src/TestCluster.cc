#include "testcluster/TestCluster.h"

#include <stdexcept>

#include "Recorder.h"

namespace testcluster {

TestCluster::TestCluster(int nodeCount, uint16_t port) : mRecorder(std::make_unique<Recorder>()) {
  for (int i = 0; i < nodeCount; ++i) {
    mNodes.push_back(std::unique_ptr<TestNode>(new TestNode(i, port, *mRecorder)));
  }
}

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
  for (auto& node : mNodes) node->on(messageId, requestType, handler);
}

void TestCluster::on(int32_t messageId, int32_t requestType, Reply reply) {
  for (auto& node : mNodes) node->on(messageId, requestType, reply);
}

void TestCluster::onConnect(Reply greeting) {
  for (auto& node : mNodes) node->onConnect(greeting);
}

std::vector<RecordedPacket> TestCluster::received() const { return mRecorder->received(); }

bool TestCluster::waitForPackets(size_t count, std::chrono::milliseconds timeout) const {
  return mRecorder->waitFor(count, timeout);
}

RecordedPacket TestCluster::packet(size_t index, std::chrono::milliseconds timeout) const {
  if (!mRecorder->waitFor(index + 1, timeout)) {
    throw std::runtime_error("test cluster: packet " + std::to_string(index) + " did not arrive in time");
  }
  return mRecorder->received().at(index);
}

void TestCluster::clearReceived() { mRecorder->clear(); }

void TestCluster::onRecord(std::function<void(const RecordedPacket&)> observer) {
  mRecorder->setObserver(std::move(observer));
}

void TestCluster::stop() {
  for (auto& node : mNodes) node->stop();
}

}  // namespace testcluster
