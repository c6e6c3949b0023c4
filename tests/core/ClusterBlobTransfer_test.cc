// A cluster's blob write and read against the test cluster over loopback and
// against the embedded cluster: the stored bytes and content address, the
// labels of the transaction ids, the node chosen after a failure, and a read
// redirect that nobody can follow.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "AccessNode.h"
#include "ArrayTemplate.h"
#include "BlobStreamSupport.h"
#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "ContextTestSupport.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQObjectGuid.h"
#include "PatternBytes.h"
#include "ProbeTestSupport.h"
#include "ZADReadBlobTransaction.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/Digest.h"
#include "testcluster/TestCluster.h"

namespace {

using blobstreams::Sink;
using blobstreams::StSinkStream;
using blobstreams::StSourceStream;
using testcluster::kMsgZad;
using testcluster::kZadExport;
using testcluster::kZadImport;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;

using clustertest::kClientComputes;
using clustertest::kOneSegment;
// Option of a write: with duplicate detection.
const long kDuplicateDetection = 0x20;

// The fixture holds the clip and tag contexts passed to every write and read, so tests can inspect
// the origin cluster, the node exclusion list and the redirect data that these contexts collect.
class ClusterBlobTransferTest : public clustertest::ProbeSettingsTest {
protected:
  ClusterBlobTransferTest() : clipContext(contexttest::clipContext()), tagContext(contexttest::tagContext()) {}

  // Writes the bytes as a blob; returns its id.
  std::string write(Cluster& cluster, const std::string& bytes, long options = kClientComputes) {
    StSourceStream source(bytes);
    KQObjectGuid id;
    id.SetDummyID();
    const long written = cluster.writeBlob(source.get(), nullptr, nullptr, kOneSegment, options, id, 0, *clipContext,
                                           *tagContext, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<long>(bytes.size()), written);
    return id.toString();
  }

  // The read streams into a Sink with an empty clip guid and a blob guid parsed from the id; a
  // length of -1 reads to the end.
  std::string read(Cluster& cluster, const std::string& id, long offset, long length, long size, long options = 0) {
    Sink sink;
    StSinkStream stream(&sink);
    KQClipGuid clip;
    KQBlobGuid blob(id.c_str());
    cluster.readBlob(stream.get(), clip, blob, offset, length, size, options, *clipContext, *tagContext);
    return sink.data;
  }

  // The nodes (by index) that received the exports.
  static std::vector<int> exportNodes(TestCluster& testCluster) {
    std::vector<int> nodes;
    for (const RecordedPacket& packet : testCluster.received()) {
      if (packet.messageId() == kMsgZad && packet.packet.has(101) && packet.packet.getInt(101) == kZadExport) {
        nodes.push_back(packet.node);
      }
    }
    return nodes;
  }

  std::unique_ptr<KQClipContext> clipContext;
  std::unique_ptr<KQTagContext> tagContext;
};

TEST_F(ClusterBlobTransferTest, ABlobWrittenReadsBackWholeAndInWindows) {
  TestCluster testCluster(2);
  std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster));
  const std::string bytes = testsupport::patternText(40000);

  // The id's first 27 characters are the content address of the bytes for the blob kind, and the
  // test cluster's store holds the bytes under that address.
  const std::string id = write(*cluster, bytes);
  EXPECT_EQ(testcluster::contentAddress(bytes, testcluster::kBlobKind), id.substr(0, 27));
  EXPECT_EQ(bytes, testCluster.engine().store().get(testcluster::ObjectKind::kBlob, id.substr(0, 27)));
  EXPECT_EQ(cluster.get(), clipContext->getOrigClusterPtr());
  EXPECT_EQ(cluster.get(), tagContext->getOrigClusterPtr());

  const long size = static_cast<long>(bytes.size());
  EXPECT_EQ(bytes, read(*cluster, id, 0, -1, size));
  // A window from 39990 with length 100 returns only the last 10 of the 40000 bytes, being clamped
  // at the blob's size.
  const long window = ZADReadBlobTransaction::kNoDigestFromStartOption;
  EXPECT_EQ(bytes.substr(100, 17000), read(*cluster, id, 100, 17000, size, window));
  EXPECT_EQ(bytes.substr(39990), read(*cluster, id, 39990, 100, size, window));

  // A blob transaction id ends in a label after its last '/'; both the read and the write must
  // have used their own label.
  std::set<std::string> labels;
  for (const RecordedPacket& packet : testCluster.received()) {
    const std::string transactionId = packet.packet.getText(5);
    if (packet.messageId() == kMsgZad && transactionId.find("_BLOB") != std::string::npos) {
      labels.insert(transactionId.substr(transactionId.rfind('/') + 1));
    }
  }
  EXPECT_EQ((std::set<std::string>{"READ_BLOB", "WRITE_BLOB"}), labels);
}

// A duplicate leaves the node as it was; any other refusal keeps the clip's
// next attempt off the node, until every node is excluded.
TEST_F(ClusterBlobTransferTest, AFailedWriteExcludesItsNodeButADuplicateDoesNot) {
  // A duplicate write fails with -10010 and leaves the exclusion list empty. A single export is
  // then refused with status 2, and the next write goes to another node. That makes four exports
  // in all: the first write, the duplicate, the refused one and the retry. One node stays
  // excluded.
  TestCluster testCluster(2);
  std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster));
  const std::string bytes = testsupport::patternText(1000);
  write(*cluster, bytes);
  try {
    write(*cluster, bytes, kClientComputes | kDuplicateDetection);
    FAIL() << "the cluster holds these bytes";
  } catch (KQException& e) {
    EXPECT_EQ(-10010, e.getErrorCode());
    EXPECT_NE(std::string::npos, clustertest::traceOf(e).find("Cluster::writeBlob(stream,")) << clustertest::traceOf(e);
  }
  ArrayTemplate<unsigned long> excluded;
  clipContext->buildAccessNodeExclusionList(excluded);
  EXPECT_EQ(0, excluded.size());

  testCluster.addRule(Rule::on(kMsgZad, kZadExport).times(1).reply(Reply::status(2)));
  EXPECT_THROW(write(*cluster, testsupport::patternText(1000, 2)), KQException);
  write(*cluster, testsupport::patternText(1000, 3));
  const std::vector<int> nodes = exportNodes(testCluster);
  ASSERT_EQ(4u, nodes.size());
  EXPECT_NE(nodes[2], nodes[3]) << "the next attempt of the clip avoids the refusing node";
  ArrayTemplate<unsigned long> afterwards;
  clipContext->buildAccessNodeExclusionList(afterwards);
  EXPECT_EQ(1, afterwards.size());
}

TEST_F(ClusterBlobTransferTest, AReadRedirectOutsideAFederationIsNotFollowed) {
  TestCluster testCluster;
  std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster));
  const std::string id = write(*cluster, testsupport::patternText(100));
  // The next import is answered with a redirect to "cluster-9". Outside a federation this throws
  // KQRedirectedException, and the tag context keeps no redirect data.
  testCluster.addRule(Rule::on(kMsgZad, kZadImport).times(1).answer(testcluster::redirectAnswer({"cluster-9", ""})));
  try {
    read(*cluster, id, 0, -1, 100);
    FAIL() << "redirected";
  } catch (KQRedirectedException& e) {
    EXPECT_EQ("Read redirect received for a cluster that is not known to be a member of a federation",
              clustertest::messageOf(e));
  }
  EXPECT_FALSE(tagContext->hasRedirectData());
}

TEST_F(ClusterBlobTransferTest, ABlobRoundTripsThroughTheEmbeddedCluster) {
  // The same 70000-byte round trip runs against the embedded cluster, and the id must carry the
  // same content address as with the test cluster.
  std::unique_ptr<Cluster> cluster = clustertest::embeddedCluster("qdn-blob-transfer");

  const std::string bytes = testsupport::patternText(70000, 5);
  const std::string id = write(*cluster, bytes);
  EXPECT_EQ(testcluster::contentAddress(bytes, testcluster::kBlobKind), id.substr(0, 27));
  EXPECT_EQ(bytes, read(*cluster, id, 0, -1, static_cast<long>(bytes.size())));
}

}  // namespace
