// Pool information: Cluster::updateClusterInfo and the pool-information
// transaction against the test cluster over loopback TCP, with the
// application registration the cluster records and the block size the
// cluster keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "KQAddressArray.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "NetworkPacket.h"
#include "ProbeTestSupport.h"
#include "testcluster/Answers.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::traceOf;
using testcluster::ClusterConfig;
using testcluster::ClusterReport;
using testcluster::kMsgPoolClient;
using testcluster::RecordedPacket;
using testcluster::Registration;
using testcluster::Rule;
using testcluster::TestCluster;

const char kCapabilities[] = "<capabilities><monitor allowed=\"true\"/><purge allowed=\"false\"/></capabilities>";

class PoolInfoTest : public clustertest::ProbeSettingsTest {
protected:
  // testCluster is declared before cluster, so it is constructed first and connectedTo gets a
  // running peer; swapping the two fields would hand connectedTo a TestCluster that is not yet
  // constructed.
  PoolInfoTest() : testCluster(config()), cluster(connectedTo(testCluster)) {}
  // Builds a client Cluster over every address in the peer's connection string and runs Init with
  // the probe-now and rethrow flags set (its fifth and sixth arguments, as the probe tests'
  // initialised helper names them), so a failed probe throws here. Init fills the node list but
  // not the pool information, so isInitialized stays false until updateClusterInfo runs.
  static std::unique_ptr<Cluster> connectedTo(TestCluster& peer) {
    std::unique_ptr<Cluster> made(new Cluster(0));
    KQAddressArray addresses;
    addresses.storeAllAddresses(KQStringBuffer(peer.connectionString().c_str()), 0, false);
    KQTransactionContext context("DummyID");
    // Init reports through probed whether its probe succeeded; the fixture ignores it because a
    // failure already throws.
    unsigned char probed = 0;
    made->Init(addresses, 0, probed, context, 1, 1, nullptr, -1);
    return made;
  }
  // Every value set here comes back in FillsTheClusterInformation: name, capabilities, the one
  // replica, capacity, free bytes and pool version. The block size is left unset, so the peer
  // reports none until a test changes the report.
  static ClusterConfig config() {
    ClusterConfig c;
    c.name = "Cluster Seven";
    c.capabilities = kCapabilities;
    c.replicas = {"127.0.3.1:3218"};
    c.report.capacity = 5000;
    c.report.freeBytes = 3000;
    c.report.poolVersion = "4.2";
    return c;
  }
  // A copy of the cluster information, taken under the cluster's lock.
  ClusterInformation information() {
    ClusterInformation copy;
    cluster->getClusterInfo(copy);
    return copy;
  }
  // Only pool-client messages count, because the recorded traffic also holds the probe that Init
  // sent.
  std::vector<RecordedPacket> poolRequests() {
    std::vector<RecordedPacket> out;
    for (const RecordedPacket& packet : testCluster.received()) {
      if (packet.messageId() == kMsgPoolClient) {
        out.push_back(packet);
      }
    }
    return out;
  }

  TestCluster testCluster;
  std::unique_ptr<Cluster> cluster;
};

TEST_F(PoolInfoTest, FillsTheClusterInformation) {
  // Init has already probed, yet the cluster counts as initialised only once the pool information
  // is in.
  EXPECT_FALSE(cluster->isInitialized());
  // updateClusterInfo's arguments as these tests use them: the first asks for application
  // registration, the second asks for the block size, the third points at where that size is
  // written, and the last refreshes a capabilities document already held.
  cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0);

  ClusterInformation info = information();
  EXPECT_TRUE(cluster->isInitialized());
  EXPECT_EQ(5000, info.getCapacity());
  EXPECT_EQ(3000, info.getFreeSpace());
  // The cluster id is the test cluster's own rather than one from the config, and the cluster's
  // getClusterID returns the same string as the copied information.
  EXPECT_STREQ("testcluster-0", info.getClusterID().toStringConst());
  EXPECT_STREQ("Cluster Seven", info.getClusterName().toStringConst());
  EXPECT_STREQ("4.2", info.getPoolVersion().toStringConst());
  // The replica was configured as host:port and comes back as the host alone.
  EXPECT_STREQ("127.0.3.1", info.getReplicaAddresses().getConstAddress(0));
  EXPECT_TRUE(info.canMonitor());
  EXPECT_FALSE(info.canPurge());
  EXPECT_STREQ("testcluster-0", cluster->getClusterID());

  std::vector<RecordedPacket> requests = poolRequests();
  ASSERT_EQ(1u, requests.size());
  // Pool information goes over TCP, unlike the UDP probe.
  EXPECT_EQ(testcluster::Transport::kTcp, requests[0].transport);
  EXPECT_EQ(5, requests[0].packet.getInt(101));
  EXPECT_EQ(1, requests[0].packet.getInt(333));
  // Field 5 holds the transaction id, which names the transaction, here POOLINFO.
  EXPECT_NE(std::string::npos, requests[0].packet.getText(5).find("/POOLINFO"));
  // Fields 181 to 185 carry the registration; with the first argument 0 none is sent and the
  // engine records nothing.
  for (int16_t code = 181; code <= 185; ++code) {
    EXPECT_FALSE(requests[0].packet.has(code)) << "no registration asked for: " << code;
  }
  EXPECT_TRUE(testCluster.engine().registrations().empty());
}

TEST_F(PoolInfoTest, RegistersTheApplication) {
  // Name and version are set through KQCore before the call and come back in the registration the
  // engine records.
  KQCore::SetApplicationName("archiver");
  KQCore::SetApplicationVersion("2.5");
  cluster->updateClusterInfo(1, 0, nullptr, 0, 1, 0);

  std::vector<Registration> registrations = testCluster.engine().registrations();
  ASSERT_EQ(1u, registrations.size());
  EXPECT_EQ(NetworkPacket::GetHostName(), registrations[0].host);
  // The client fills in the operating system and SDK version; the test sets neither.
  EXPECT_EQ("Linux", registrations[0].operatingSystem);
  EXPECT_EQ("4.0.710", registrations[0].sdkVersion);
  EXPECT_EQ("archiver", registrations[0].applicationName);
  EXPECT_EQ("2.5", registrations[0].applicationVersion);
  // The registration fields go last in the request, in code order 181 to 185.
  std::vector<int16_t> codes = poolRequests().at(0).packet.codes();
  EXPECT_EQ((std::vector<int16_t>{181, 182, 183, 184, 185}), std::vector<int16_t>(codes.end() - 5, codes.end()));
}

// The cluster keeps what it reported when asked: its own block size, which
// a window read from it aligns to.
TEST_F(PoolInfoTest, BlockSizeOnlyWhenAskedForAndReported) {
  // 77 is no value any call here produces, so each check shows that the call overwrote it.
  int blockSize = 77;
  EXPECT_EQ(Cluster::kBlockSizeNotAsked, cluster->getBlockSize());
  // Asked, but the report carries no size: the caller's value becomes kUnknownSize, and the
  // cluster stores 0 in place of kBlockSizeNotAsked, which marks that it was asked.
  cluster->updateClusterInfo(0, 1, &blockSize, 0, 1, 0);
  EXPECT_EQ(KQTransactionContext::kUnknownSize, blockSize) << "not reported";
  EXPECT_EQ(0, cluster->getBlockSize()) << "none, once asked";

  // The engine's report is copied, changed and set back, so every other reported value stays as
  // configured.
  ClusterReport report = testCluster.engine().report();
  report.blockSize = 65536;
  testCluster.engine().setReport(report);
  cluster->updateClusterInfo(0, 1, &blockSize, 0, 1, 0);
  EXPECT_EQ(65536, blockSize);
  EXPECT_EQ(65536, cluster->getBlockSize());
  report.blockSize = 4096;
  testCluster.engine().setReport(report);
  // Not asked: the 4096 now reported is neither written out nor stored, and the out value is still
  // reset to kUnknownSize.
  cluster->updateClusterInfo(0, 0, &blockSize, 0, 1, 0);
  EXPECT_EQ(KQTransactionContext::kUnknownSize, blockSize) << "reported, not asked for";
  EXPECT_EQ(65536, cluster->getBlockSize()) << "kept from the last answer that was asked";
}

// Before a window read the cluster is asked for its block size while it was
// never asked: once, also when it reports none; a refused exchange is not
// passed on, and the next call asks again. A federation change the answer
// brings passes on, for the read to follow.
TEST_F(PoolInfoTest, TheBlockSizeIsAskedForOnceWhileNeverAnswered) {
  // A refusal of the cluster's.
  const int kNotAllowedStatus = 18;
  // How the peer treats the first pool-information request: it answers, refuses with status 18, or
  // brings a federation version newer than the client's.
  enum First { kAnswers, kRefuses, kChangesFederation };
  struct Case {
    const char* name;
    int32_t reported;
    First first;
    int firstCode;  // of the first call
    int blockSize;
    // The pool-information requests that the three learnBlockSize calls send in all: 1 when the
    // first answer settles the size, 2 when the first exchange fails and the second call asks
    // again.
    size_t requests;
  } cases[] = {
      {"reported", 4096, kAnswers, 0, 4096, 1},
      {"not reported", 0, kAnswers, 0, 0, 1},
      {"refused first, then reported", 4096, kRefuses, 0, 4096, 2},
      {"a federation change first, then reported", 4096, kChangesFederation, -10221, 4096, 2},
  };
  // Row three traced: the refusal makes the first call return 0 without an exception, the second
  // call asks again and gets 4096, and the third asks nothing, so two requests. In row four the
  // first call throws -10221 and the second asks again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own peer and reader, so no report, rule, federation or received count
    // carries over between rows.
    ClusterConfig rowConfig = config();
    rowConfig.report.blockSize = c.reported;
    TestCluster peer(rowConfig);
    std::unique_ptr<Cluster> reader = connectedTo(peer);
    if (c.first == kRefuses) {
      // The row expects its second request to be answered, so this refusal must catch only the
      // first pool-information request.
      peer.addRule(
          Rule::on(kMsgPoolClient, testcluster::kPoolInfoOpcode).reply(testcluster::Reply::status(kNotAllowedStatus)));
    } else if (c.first == kChangesFederation) {
      // Version 3 with one more member, which the client has not seen, so the first answer throws,
      // as in ANewFederationVersionStopsBeforeTheInformation.
      peer.engine().setFederation(testcluster::Federation{3, {{"other", "127.0.4.1:3218"}}});
    }
    auto poolInfoRequests = [&peer] {
      size_t count = 0;
      for (const RecordedPacket& packet : peer.received()) {
        count += packet.messageId() == kMsgPoolClient ? 1 : 0;
      }
      return count;
    };
    // Counted before the first call, so the final check compares only the requests the
    // learnBlockSize calls send.
    const size_t before = poolInfoRequests();
    int firstCode = 0;
    // Stays -1 when the first call throws, since no row expects that value.
    int firstLearnt = -1;
    try {
      firstLearnt = reader->learnBlockSize();
    } catch (KQException& e) {
      firstCode = e.getErrorCode();
    }
    EXPECT_EQ(c.firstCode, firstCode);
    if (c.first == kAnswers) {
      EXPECT_EQ(c.blockSize, firstLearnt);
    } else if (c.first == kRefuses) {
      EXPECT_EQ(0, firstLearnt) << "none while the cluster refuses";
    }
    // Two more calls must both return the settled size; the request count at the end shows which
    // of the three calls reached the network.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(c.blockSize, reader->learnBlockSize());
    }
    EXPECT_EQ(c.blockSize, reader->getBlockSize());
    EXPECT_EQ(before + c.requests, poolInfoRequests());
  }
}

TEST_F(PoolInfoTest, IdentityIsTakenOnceAndTheDocumentOnlyWhenRefreshed) {
  // The first exchange takes the identity, pool version included, and the capabilities document.
  cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
  ClusterReport report = testCluster.engine().report();
  report.capacity = 9000;
  report.poolVersion = "5.0";
  testCluster.engine().setReport(report);
  testCluster.engine().setCapabilities("<capabilities><purge allowed=\"true\"/></capabilities>");

  // Without a refresh, capacity follows the new report while the pool version and capabilities
  // stay as first taken.
  cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
  ClusterInformation kept = information();
  EXPECT_EQ(9000, kept.getCapacity()) << "capacity always";
  EXPECT_STREQ("4.2", kept.getPoolVersion().toStringConst()) << "identity only while empty";
  EXPECT_FALSE(kept.canPurge()) << "a held document stays";

  // The last argument set to 1 fetches the document again.
  cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 1);
  EXPECT_TRUE(information().canPurge()) << "refreshed";
}

TEST_F(PoolInfoTest, ANewFederationVersionStopsBeforeTheInformation) {
  testCluster.engine().setFederation(testcluster::Federation{3, {{"other", "127.0.4.1:3218"}}});
  try {
    cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
    FAIL() << "no exception";
  } catch (KQFederationVersionException& e) {
    EXPECT_EQ(-10221, e.getErrorCode());
    EXPECT_EQ("ZADGetPoolInfoTransaction.run|Cluster::updateClusterInfo()", traceOf(e));
  }
  // The federation change is raised before any information is stored: the cluster stays
  // uninitialised but has taken the new version 3.
  EXPECT_FALSE(cluster->isInitialized());
  EXPECT_STREQ("3", cluster->getFederationVersion().toStringConst());
}

TEST_F(PoolInfoTest, FailuresPassOnAndANetworkFailureMarksTheNodeDown) {
  // Status 14 with the text full becomes KQServerFullException carrying that text.
  testCluster.addRule(Rule::on(kMsgPoolClient, testcluster::kAny).reply(testcluster::Reply::status(14, "full")));
  try {
    cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0);
    FAIL() << "no exception";
  } catch (KQServerFullException& e) {
    EXPECT_EQ("full", clustertest::messageOf(e));
    EXPECT_NE(std::string::npos, traceOf(e).find("ZADGetPoolInfoTransaction.run|Cluster::updateClusterInfo()"));
    // The transaction id string is released with kq_free once checked, and it names the POOLINFO
    // transaction.
    char* id = e.GetTransIDString();
    EXPECT_NE(nullptr, strstr(id, "/POOLINFO"));
    kq_free(id);
  }
  EXPECT_FALSE(cluster->checkIfProbeNeeded(1)) << "a server's answer leaves the node alone";

  // A peer that closes the connection is a network failure, unlike the error status above:
  // KQNetworkException, node 0 marked unavailable, and a probe required at the next selection.
  testCluster.addRule(Rule::on(kMsgPoolClient, testcluster::kAny).close());
  EXPECT_THROW(cluster->updateClusterInfo(0, 0, nullptr, 0, 1, 0), KQNetworkException);
  EXPECT_TRUE(cluster->checkIfProbeNeeded(1));
  EXPECT_FALSE(cluster->getNodeAtIndex(0)->isAvailable());
}

}  // namespace
