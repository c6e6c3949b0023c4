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

// Builds a probe request carrying the given transaction id, which every probe answer is expected
// to echo back unchanged; field 333 is set to 1 here as on every request these tests send.
WirePacket probeRequest(const std::string& transaction) {
  return WirePacket{intField(kFieldMessageId, kMsgProbe), textField(kFieldTransactionId, transaction), intField(333, 1),
                    intField(kFieldProbeOpcode, kProbeOpcode)};
}

// Decodes an unframed body, as a UDP datagram carries it. A decoding failure is a non-fatal
// expectation that prints the decoder's error, and the packet is still returned, so the checks
// that follow report which fields are missing instead of the test stopping at the first problem.
WirePacket decoded(const std::string& body) {
  DecodeResult r = WirePacket::decodeBody(body);
  EXPECT_TRUE(r.ok) << r.error;
  return r.packet;
}

// Three nodes with loads 5, 0 and 2 taken index by index from the report. The answer is expected
// to list all three nodes, in node order, as host:port followed by "; load =N", even though only
// node 1 is asked.
TEST(ProbeAnswer, OverUdpItEchoesTheIdAndListsTheNodesWithTheirLoads) {
  ClusterConfig config;
  config.nodeCount = 3;
  config.replicas = {"127.0.1.1:4000", "127.0.1.2:4000"};
  config.report.nodeLoads = {5, 0, 2};
  config.report.clusterTimeMillis = 1600000000123LL;
  TestCluster cluster(config);
  // Kept as text because each expected node-list entry embeds the shared port.
  const std::string port = std::to_string(cluster.port());

  // All nodes share one port and differ by host address, so the datagram reaches node 1 through
  // its host.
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
  // Values that the config leaves unset must be absent from the answer, not present as zero; the
  // field number is streamed so that a failure names the offending field.
  for (int16_t unreported : {kFieldSegmentSize, kFieldIdleTimeout, kFieldAffinityLevel, kFieldClipCreate,
                             kFieldMetadataVersion, kFieldPoolId, kFieldFederationVersion}) {
    EXPECT_FALSE(answer.has(unreported)) << unreported;
  }
}

// Runs in process without sockets. The answers are installed on the engine before any exchange,
// and the report and federation are set directly rather than through a config.
TEST(ProbeAnswer, ReportsWhatTheEngineIsToldAndAnswersInProcessAlike) {
  ClusterEngine engine(ClusterConfig{});
  installAnswers(engine);
  ClusterReport report;
  report.nodeLoads = {1};
  // Node 0 is marked unlisted and one preformatted entry is added, so the expected node list holds
  // only that extra entry.
  report.unlistedNodes = {0};
  report.extraNodes = {"10.1.1.1:3218; load =3"};
  report.segmentSize = 1024;
  report.idleTimeoutMillis = 60000;
  report.affinityLevel = 2;
  report.clipCreate = true;
  report.metadataVersion = "1.0";
  report.poolId = "pool-1";
  engine.setReport(report);
  // The federation version 4 comes back as the text "4", and the member list carries only each
  // member's address, not its name.
  engine.setFederation(Federation{4, {{"other", "127.0.2.1:3218"}}});

  // Answers as node 0 would over UDP; exactly one datagram is expected for one probe.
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

// Registration fields are appended after the fixed head, so an empty vector yields a pool-info
// request that registers nothing.
WirePacket poolInfoRequest(std::vector<WireField> registration) {
  WirePacket request{intField(kFieldMessageId, kMsgPoolClient), textField(kFieldTransactionId, "host/8/POOLINFO"),
                     intField(333, 1), intField(kFieldZadOpcode, kPoolInfoOpcode)};
  for (const WireField& field : registration) request.add(field);
  return request;
}

// Unlike decoded, this expects a whole frame with its head, as TCP and local connections deliver
// it.
WirePacket framedAnswer(const std::string& bytes) {
  DecodeResult r = WirePacket::decodeFramed(bytes);
  EXPECT_TRUE(r.ok) << r.error;
  return r.packet;
}

TEST(PoolInfoAnswer, OverTcpItReportsTheClusterAndRecordsTheRegistration) {
  ClusterConfig config;
  config.name = "Seven";
  config.capabilities = "<capabilities/>";
  config.replicas = {"127.0.1.1:4000"};
  config.report.capacity = 123456789012LL;
  config.report.freeBytes = 42;
  config.report.blockSize = 4096;
  TestCluster cluster(config);

  RawSocket tcp = RawSocket::tcp(cluster.node(0).host(), cluster.port());
  tcp.send(poolInfoRequest({textField(kFieldRegistrationHost, "client-host"), textField(kFieldRegistrationOs, "Linux"),
                            textField(kFieldRegistrationAppName, "app")})
               .framed());
  // The head is read first because it holds the body's length: a big-endian 32-bit value at byte
  // offset 4. If those bytes are 00 00 00 2A, exactly 42 more bytes are read, and the head plus
  // that body is what gets decoded.
  const std::string head = tcp.read(kFrameHeadSize);
  // A short head means the connection ended early; the ASSERT stops the test before a length is
  // read from too few bytes.
  ASSERT_EQ(head.size(), kFrameHeadSize);
  WirePacket answer = framedAnswer(head + tcp.read(static_cast<size_t>(readBeInt32(head, 4))));

  EXPECT_EQ(answer.getInt(kFieldMessageId), kMsgPoolClient);
  EXPECT_EQ(answer.getText(kFieldTransactionId), "host/8/POOLINFO");
  EXPECT_EQ(answer.getInt(kFieldControl), 0);
  EXPECT_EQ(answer.getLong(kFieldCapacity), 123456789012LL);
  EXPECT_EQ(answer.getLong(kFieldFreeBytes), 42);
  EXPECT_EQ(answer.getText(kFieldPoolClusterId), "testcluster-0");
  EXPECT_EQ(answer.getText(kFieldClusterName), "Seven");
  EXPECT_EQ(answer.getText(kFieldPoolVersion), "3.1");
  EXPECT_EQ(answer.getText(kFieldCapabilities), "<capabilities/>");
  EXPECT_EQ(answer.getTextArray(kFieldPoolReplicas), config.replicas);
  EXPECT_EQ(answer.getInt(kFieldBlockSize), 4096);

  // The registration is recorded on the engine behind the TestCluster. sdkVersion is expected
  // empty because the request carried no field for it.
  std::vector<Registration> registrations = cluster.engine().registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].host, "client-host");
  EXPECT_EQ(registrations[0].operatingSystem, "Linux");
  EXPECT_EQ(registrations[0].sdkVersion, "");
  EXPECT_EQ(registrations[0].applicationName, "app");
}

// The default config has no block size, so that field must be absent; with no registration fields
// in the request, nothing may be recorded.
TEST(PoolInfoAnswer, ARequestWithoutRegistrationRegistersNothingInProcessEither) {
  ClusterEngine engine(ClusterConfig{});
  installAnswers(engine);
  auto connection = engine.connectLocal(0);
  connection->send(poolInfoRequest({}).framed());
  WirePacket answer = framedAnswer(connection->read());
  EXPECT_EQ(answer.getText(kFieldPoolClusterId), "testcluster-0");
  EXPECT_FALSE(answer.has(kFieldBlockSize));
  EXPECT_TRUE(engine.registrations().empty());
}

// ---- Authentication ------------------------------------------------------------

class AuthenticationAnswerTest : public testing::Test {
protected:
  // Each test gets its own engine that requires authentication. The answers are installed before
  // the connection is opened, and that connection holds the handshake state.
  AuthenticationAnswerTest() : engine(config()) {
    installAnswers(engine);
    connection = engine.connectLocal(0);
  }
  static ClusterConfig config() {
    ClusterConfig c;
    // The length of 7 is passed explicitly so that the string keeps the bytes after the embedded
    // zero; building it from the pointer alone would stop at "s3".
    c.profiles = {{"alice", std::string("s3\0cret", 7)}};
    c.report.requireAuthentication = true;
    return c;
  }
  // One framed request, then one framed answer, on the fixture's current connection. Replacing
  // connection starts again from an unauthenticated state.
  WirePacket exchange(const WirePacket& request) {
    connection->send(request.framed());
    return framedAnswer(connection->read());
  }
  // Offers the given protocols under a scheme; the default is the scheme these tests expect the
  // cluster to accept.
  WirePacket negotiate(const std::vector<std::string>& protocols, const std::string& scheme = "BasicScheme") {
    return exchange(WirePacket{intField(kFieldMessageId, kMsgAuthNegotiation), textField(5, "a"),
                               intField(kFieldAuthNegOpcode, kAuthNegRequest), textField(123, scheme),
                               textArrayField(126, protocols)});
  }
  WirePacket init(const std::string& principal) {
    return exchange(WirePacket{intField(kFieldMessageId, kMsgAuthChallenge), textField(5, "a"),
                               intField(kFieldAuthCrOpcode, kAuthCrInit), textField(124, principal)});
  }
  // Sends the response as raw bytes, so an HMAC containing zero bytes arrives intact.
  WirePacket respond(const std::string& response) {
    return exchange(WirePacket{intField(kFieldMessageId, kMsgAuthChallenge), textField(5, "a"),
                               intField(kFieldAuthCrOpcode, kAuthCrResponse), bytesField(126, response)});
  }
  // The control status of a pool-info answer, used as the probe of whether this connection is
  // authenticated.
  int32_t poolInfoStatus() { return exchange(poolInfoRequest({})).getInt(kFieldControl); }

  ClusterEngine engine;
  std::unique_ptr<LocalConnection> connection;
};

// Each case changes the accepted protocols and then opens a fresh connection, so the previous
// case's authentication does not carry over. The client always offers SHA-256 before MD5. The
// cluster chooses SHA-256 when it accepts both, and MD5 when it accepts only MD5. The response is
// that protocol's HMAC of the challenge bytes, keyed with the full 7-byte secret.
TEST_F(AuthenticationAnswerTest, TheRightHmacWithEitherProtocolAuthenticatesTheConnection) {
  const std::string secret("s3\0cret", 7);
  struct Case {
    std::vector<std::string> accepted;
    const char* chosen;
    std::string (*hmac)(std::string_view, std::string_view);
  } cases[] = {{{kSha256Protocol, kMd5Protocol}, kSha256Protocol, hmacSha256}, {{kMd5Protocol}, kMd5Protocol, hmacMd5}};
  for (const Case& c : cases) {
    ClusterReport report = engine.report();
    report.acceptedProtocols = c.accepted;
    engine.setReport(report);
    connection = engine.connectLocal(0);
    EXPECT_EQ(poolInfoStatus(), kNotAuthenticatedStatus) << "refused before the handshake";

    WirePacket negotiated = negotiate({kSha256Protocol, kMd5Protocol});
    // Field 125 of a negotiation answer is 0 on success; the refusal test reads its error codes
    // from the same field.
    EXPECT_EQ(negotiated.getInt(125), 0);
    EXPECT_EQ(negotiated.getTextArray(126), (std::vector<std::string>{c.chosen}));
    WirePacket challenge = init("alice");
    EXPECT_EQ(challenge.getInt(kFieldAuthCrOpcode), kAuthCrChallenge);
    EXPECT_EQ(challenge.getInt(123), 0);
    WirePacket ack = respond(c.hmac(secret, challenge.getBytes(125)));
    EXPECT_EQ(ack.getInt(kFieldAuthCrOpcode), kAuthCrAck);
    EXPECT_TRUE(ack.getBool(127)) << c.chosen;
    EXPECT_EQ(poolInfoStatus(), 0) << "answered after the handshake";
  }
}

// All refusals run in order on one connection. Both negotiations here are refused, so the init
// that follows finds no negotiation in place.
TEST_F(AuthenticationAnswerTest, RefusalsOfEachStep) {
  EXPECT_EQ(negotiate({kSha256Protocol}, "OtherScheme").getInt(125), kUnknownScheme);
  EXPECT_EQ(negotiate({"Kerberos"}).getInt(125), kUnknownProtocol);
  EXPECT_EQ(init("alice").getInt(123), kNoNegotiation) << "no negotiation stands";

  negotiate({kSha256Protocol});
  EXPECT_EQ(init("mallory").getInt(123), kUnknownPrincipal);

  // A fresh negotiation is needed before each init, because a refused init does not leave the
  // earlier negotiation usable for the next attempt.
  negotiate({kSha256Protocol});
  const std::string challenge = init("alice").getBytes(125);
  // The first response is keyed with only the bytes before the zero and is refused. That wrong
  // answer ends the handshake, so even the correct HMAC sent next is refused, and pool info stays
  // unauthenticated.
  EXPECT_FALSE(respond(hmacSha256("s3", challenge)).getBool(127)) << "a secret cut at its zero byte";
  EXPECT_FALSE(respond(hmacSha256(std::string("s3\0cret", 7), challenge)).getBool(127))
      << "the handshake ended with the wrong answer";
  EXPECT_EQ(poolInfoStatus(), kNotAuthenticatedStatus);
}

}  // namespace
}  // namespace testcluster
