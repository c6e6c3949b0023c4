// A client cluster over one node of a test cluster on loopback, for the
// tests that run single transactions and cluster operations against it, and
// readers of what the test cluster received.
#ifndef CORE_TESTS_TRANSACTIONTESTSUPPORT_H
#define CORE_TESTS_TRANSACTIONTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "ExportPackets.h"
#include "KQStringBuffer.h"
#include "TransactionFactory.h"
#include "testcluster/Answers.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/TestCluster.h"

namespace transactiontest {

// Content addresses the ids of the client accept: 'e' clips, 'x' blobs.
inline std::string clipAddress(const std::string& content) {
  return testcluster::contentAddress(content, testcluster::kClipKind);
}
inline std::string blobAddress(const std::string& content) {
  return testcluster::contentAddress(content, testcluster::kBlobKind);
}

using testsupport::isClosingPacket;

// An import answer that ends early and vouches for it: the bytes sent (the
// start of the object), then the last packet with the digest of just those
// bytes, as if they were the whole object.
inline testcluster::Handler vouchedShortImport(std::string sent) {
  return [sent](const testcluster::RecordedPacket& request) {
    testcluster::WirePacket head{testcluster::intField(testcluster::kFieldMessageId, testcluster::kMsgZad)};
    head.add(*request.packet.find(testcluster::kFieldTransactionId));
    testcluster::WirePacket data = head;
    data.add(testcluster::intField(testcluster::kFieldControl, 0))
        .add(testcluster::longField(testcluster::kFieldImportOffset, 0))
        .add(testcluster::WireField{testcluster::kFieldImportData, testcluster::kTypeByteArray, sent});
    testcluster::WirePacket last = head;
    last.add(testcluster::intField(testcluster::kFieldControl, testcluster::kImportLastControl))
        .add(testcluster::textField(testcluster::kFieldImportDigest, blobAddress(sent)));
    return testcluster::Reply::packet(data).then(testcluster::Reply::packet(last));
  };
}

class TransactionTest : public testing::Test {
protected:
  explicit TransactionTest(testcluster::ClusterConfig config = testcluster::ClusterConfig())
      : testCluster(config), cluster(clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster))) {}
  ~TransactionTest() override {
    TransactionFactory::SetInstance(nullptr);
    ConnectionManager::SetInstance(nullptr);
  }
  AccessNode* node() { return cluster->getNodeAtIndex(0); }

  // The requests of a family and type the test cluster received, in order.
  std::vector<testcluster::WirePacket> requests(int32_t family, int32_t type) {
    std::vector<testcluster::WirePacket> out;
    for (const testcluster::RecordedPacket& packet : testCluster.received()) {
      if (packet.messageId() == family && packet.requestType() == type) {
        out.push_back(packet.packet);
      }
    }
    return out;
  }

  testcluster::TestCluster testCluster;
  std::unique_ptr<Cluster> cluster;
  KQStringBuffer id{"host/1/TEST"};
};

}  // namespace transactiontest

#endif
