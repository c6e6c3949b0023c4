// The cluster's own answers by family, checked with the test cluster's own
// codec over raw sockets and in process: what each answer carries, and that
// it carries what the engine's data says.
#include "testcluster/Answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RawSocket.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/TestCluster.h"

namespace testcluster {
namespace {

WirePacket probeRequest(const std::string& transaction) {
  return WirePacket{intField(kFieldMessageId, kMsgProbe), textField(kFieldTransactionId, transaction),
                    intField(333, 1), intField(kFieldProbeOpcode, kProbeOpcode)};
}

WirePacket decoded(const std::string& body) {
  DecodeResult r = WirePacket::decodeBody(body);
  EXPECT_TRUE(r.ok) << r.error;
  return r.packet;
}

TEST(ProbeAnswer, OverUdpItEchoesTheIdAndListsTheNodesWithTheirLoads) {
  ClusterConfig config;
  config.nodeCount = 3;
  config.replicas = {"127.0.1.1:4000", "127.0.1.2:4000"};
  config.report.nodeLoads = {5, 0, 2};
  config.report.clusterTimeMillis = 1600000000123LL;
  TestCluster cluster(config);
  const std::string port = std::to_string(cluster.port());

  RawSocket udp = RawSocket::udp(cluster.node(1).host(), cluster.port());
  udp.send(probeRequest("host/7/PROBE").body());
  WirePacket answer = decoded(udp.receiveDatagram());

  EXPECT_EQ(answer.getInt(kFieldMessageId), kMsgProbe);
  EXPECT_EQ(answer.getText(kFieldTransactionId), "host/7/PROBE");
  EXPECT_EQ(answer.getInt(kFieldProbeOpcode), 1);
  EXPECT_EQ(answer.getText(kFieldProbeClusterId), "testcluster-0");
  EXPECT_EQ(answer.getLong(kFieldClusterTime), 1600000000123LL);
  EXPECT_EQ(answer.getTextArray(kFieldNodeList),
            (std::vector<std::string>{"127.0.0.1:" + port + "; load =5", "127.0.0.2:" + port + "; load =0",
                                      "127.0.0.3:" + port + "; load =2"}));
  EXPECT_EQ(answer.getTextArray(kFieldProbeReplicas), config.replicas);
  for (int16_t unreported : {kFieldSegmentSize, kFieldIdleTimeout, kFieldAffinityLevel, kFieldClipCreate,
                             kFieldMetadataVersion, kFieldPoolId, kFieldFederationVersion}) {
    EXPECT_FALSE(answer.has(unreported)) << unreported;
  }
}

TEST(ProbeAnswer, ReportsWhatTheEngineIsToldAndAnswersInProcessAlike) {
  ClusterEngine engine(ClusterConfig{});
  installAnswers(engine);
  ClusterReport report;
  report.nodeLoads = {1};
  report.unlistedNodes = {0};
  report.extraNodes = {"10.1.1.1:3218; load =3"};
  report.segmentSize = 1024;
  report.idleTimeoutMillis = 60000;
  report.affinityLevel = 2;
  report.clipCreate = true;
  report.metadataVersion = "1.0";
  report.poolId = "pool-1";
  engine.setReport(report);
  engine.setFederation(Federation{4, {{"other", "127.0.2.1:3218"}}});

  std::vector<std::string> datagrams = engine.exchangeDatagram(0, probeRequest("p").body());
  ASSERT_EQ(datagrams.size(), 1u);
  WirePacket answer = decoded(datagrams[0]);
  EXPECT_EQ(answer.getTextArray(kFieldNodeList), (std::vector<std::string>{"10.1.1.1:3218; load =3"}));
  EXPECT_EQ(answer.getInt(kFieldSegmentSize), 1024);
  EXPECT_EQ(answer.getLong(kFieldIdleTimeout), 60000);
  EXPECT_EQ(answer.getInt(kFieldAffinityLevel), 2);
  EXPECT_TRUE(answer.getBool(kFieldClipCreate));
  EXPECT_EQ(answer.getText(kFieldMetadataVersion), "1.0");
  EXPECT_EQ(answer.getText(kFieldPoolId), "pool-1");
  EXPECT_EQ(answer.getText(kFieldFederationVersion), "4");
  EXPECT_EQ(answer.getTextArray(kFieldFederationMembers), (std::vector<std::string>{"127.0.2.1:3218"}));
}

}  // namespace
}  // namespace testcluster
