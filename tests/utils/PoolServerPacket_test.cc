// The UDP probe against the test cluster: the datagram form (no marker, no
// length) both ways, the reply's accessors, and the refusal of cut, short,
// foreign and stale datagrams.
#include "PoolServerPacket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ClusterClientSupport.h"
#include "KQAddressArray.h"
#include "KQDatagramSocket.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQStringBuffer.h"
#include "LogTestSupport.h"
#include "LoopbackPeers.h"
#include "SocketFailure.h"
#include "kqos.h"
#include "testcluster/TestCluster.h"

using namespace testcluster;

namespace {

// The two ids differ in one character, so a reply with the other id must be told apart by
// comparing the whole text.
const char kTransactionId[] = "client-host/3/PROBE";
const char kOtherTransactionId[] = "client-host/2/PROBE";

std::string hostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// Receive buffer of the probing sockets: room for a burst of replies,
// whatever receive buffer size other tests left in the process-wide socket
// options.
const int kProbeReceiveBuffer = 256 * 1024;

// Subclassed only to reach mSocket and set the receive buffer, which KQDatagramSocket offers no
// call for here.
class ProbeSocket : public KQDatagramSocket {
public:
  void enlargeReceiveBuffer() {
    // SO_RCVBUF is set per socket, so each probe socket gets room for a burst of replies whatever
    // size other tests set.
    kq_setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &kProbeReceiveBuffer, sizeof kProbeReceiveBuffer);
  }
};

std::unique_ptr<KQDatagramSocket> probeSocket(TestNode& node, int timeoutMillis = clusterclient::kAnswerTimeoutMillis) {
  std::unique_ptr<ProbeSocket> socket(new ProbeSocket());
  socket->setTimeout(timeoutMillis);
  socket->open(KQAddress(node.address().c_str()));
  // Called after open, so the option applies to the socket that open created.
  socket->enlargeReceiveBuffer();
  return socket;
}

// Sends a probe request with kTransactionId and reads the answer into reply.
void probe(TestCluster& cluster, PoolServerPacket& reply, int timeoutMillis = clusterclient::kAnswerTimeoutMillis) {
  // Each probe opens its own socket, so replies left over from an earlier probe cannot be read by
  // this one.
  std::unique_ptr<KQDatagramSocket> socket = probeSocket(cluster.node(0), timeoutMillis);
  const KQStringBuffer id(kTransactionId);
  ZADProbeRequest request(&id);
  request.send(*socket);
  reply.receive(*socket);
}

std::string clusterIdOf(PoolServerPacket& reply) {
  KQStringBuffer out;
  reply.GetClusterID(out);
  return out.toStringConst();
}

std::vector<short> codesOf(KQSmartPacket& packet) {
  std::vector<short> codes;
  // Collects codes until fetchNext returns -1; an empty packet yields an empty vector.
  for (short code = packet.fetchFirst(); code != -1; code = packet.fetchNext()) codes.push_back(code);
  return codes;
}

}  // namespace

TEST(PoolServerPacketTest, ProbeRequestIsOneDatagramFromTheMagicOn) {
  TestCluster cluster;
  std::unique_ptr<KQDatagramSocket> socket = probeSocket(cluster.node(0));
  const KQStringBuffer id(kTransactionId);
  ZADProbeRequest request(&id);
  request.send(*socket);

  const RecordedPacket recorded = cluster.packet(0);
  EXPECT_EQ(Transport::kUdp, recorded.transport);
  ASSERT_TRUE(recorded.valid) << recorded.error;
  // The datagram starts with the magic at byte 0, with no marker or length before it.
  EXPECT_EQ("KSQ2", recorded.raw.substr(0, 4)) << hexBytes(recorded.raw);
  // Besides the common fields, the probe request carries 333 and 334 set to 1 and message id 36 in
  // field 3.
  EXPECT_EQ(WirePacket({textField(4, hostName()), textField(5, kTransactionId), intField(0, 3), intField(123, 0x40003),
                        intField(301, 0x10003), intField(333, 1), intField(3, 36), intField(334, 1)}),
            recorded.packet);
  // The datagram holds the body and nothing else.
  EXPECT_EQ(recorded.packet.body(), recorded.raw);
  // Sending does not write a length field into the packet.
  const std::string bytes = clusterclient::wireBytes(request);
  EXPECT_EQ(recorded.raw, bytes);
}

TEST(PoolServerPacketTest, ProbeReplyAccessorsReadTheDatagram) {
  TestCluster cluster;
  cluster.on(kMsgProbe, 1,
             Reply::packet({intField(334, 2), textField(5, kTransactionId), textField(336, "cluster-9"),
                            intField(343, 65536), longField(344, 7200000), textField(373, "<caps/>"),
                            textArrayField(374, {"127.0.0.5:4000", "", "no-such-host.invalid"}), textField(375, "2")}));
  const KQStringBuffer id(kTransactionId);
  ZADProbeReply reply(&id);
  probe(cluster, reply);

  // The opcode comes from field 334 and the idle timeout from the long field 344.
  EXPECT_EQ(2, reply.GetOpCode());
  EXPECT_EQ("cluster-9", clusterIdOf(reply));
  EXPECT_EQ(65536, reply.GetSegmentSize());
  EXPECT_EQ(7200000, reply.GetIdleTimeout());
  KQStringBuffer capabilities;
  reply.GetClusterCapabilities(capabilities);
  EXPECT_STREQ("<caps/>", capabilities.toStringConst());
  KQStringBuffer version;
  reply.GetArbitraryMMetaVersion(version);
  EXPECT_STREQ("2", version.toStringConst());
  KQAddressArray replicas;
  reply.GetReplica(replicas);
  ASSERT_EQ(1, replicas.getSize());
  EXPECT_STREQ("127.0.0.5:4000", replicas.getConstAddress(0));
}

TEST(PoolServerPacketTest, ProbeReplicasFallBackToTheConnectionText) {
  TestCluster cluster;
  // Without field 374, GetReplica splits the comma-separated text in field 342 into its addresses.
  cluster.on(kMsgProbe, 1, Reply::packet({textField(342, "127.0.0.6:4000,127.0.0.7:4000")}));
  ZADProbeReply reply(nullptr);
  probe(cluster, reply);
  KQAddressArray replicas;
  reply.GetReplica(replicas);
  ASSERT_EQ(2, replicas.getSize());
  EXPECT_STREQ("127.0.0.6:4000", replicas.getConstAddress(0));
  EXPECT_STREQ("127.0.0.7:4000", replicas.getConstAddress(1));

  // A new script for the same opcode, so the second probe gets a reply with neither replica field.
  cluster.on(kMsgProbe, 1, Reply::packet({intField(334, 2)}));
  ZADProbeReply bare(nullptr);
  probe(cluster, bare);
  try {
    bare.GetReplica(replicas);
    FAIL() << "no exception";
  } catch (KQRequiredPacketFieldMissingException& e) {
    // The message names 342, the field of last resort, when neither replica field is present.
    EXPECT_EQ("field id=342 missing", clusterclient::messageOf(e));
  }
  // The segment size, field 343, is required as well.
  EXPECT_THROW(bare.GetSegmentSize(), KQRequiredPacketFieldMissingException);
}

TEST(PoolServerPacketTest, DatagramSizesAndMagic) {
  struct Case {
    const char* name;
    Reply reply;
    bool accepted;
    std::vector<short> codes;  // of an accepted reply
  };
  const WirePacket answer{textField(336, "cluster-9")};
  // 8192 bytes is the largest datagram accepted; the cluster pads it up to that size with
  // kPaddingFieldCode. Shorter than the magic, empty, wrong magic and the TCP framing with marker
  // and length are all refused.
  const std::vector<Case> cases = {
      {"magic only", Reply::raw("KSQ2"), true, {}},
      {"largest accepted", Reply::packet(answer, Fault::oversizedDatagram(8192)), true, {336, kPaddingFieldCode}},
      {"one byte too long", Reply::packet(answer, Fault::oversizedDatagram(8193)), false, {}},
      {"far too long", Reply::packet(answer, Fault::oversizedDatagram(60000)), false, {}},
      {"shorter than the magic", Reply::packet(answer, Fault::truncatedDatagram(3)), false, {}},
      {"empty datagram", Reply::raw(""), false, {}},
      {"wrong magic", Reply::packet(answer, Fault::wrongMagic("KSQ1")), false, {}},
      {"framed like TCP", Reply::raw(answer.framed()), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cluster per case, so no datagram of one case reaches the next.
    TestCluster cluster;
    cluster.on(kMsgProbe, 1, c.reply);
    ZADProbeReply reply(nullptr);
    if (c.accepted) {
      ASSERT_NO_THROW(probe(cluster, reply));
      EXPECT_EQ(c.codes, codesOf(reply));
    } else {
      EXPECT_THROW(probe(cluster, reply), KQPacketDataException);
      // A refused datagram leaves the reply without fields instead of partly filled.
      EXPECT_TRUE(codesOf(reply).empty());
    }
  }
}

TEST(PoolServerPacketTest, TooLongDatagramIsRefusedWithItsReason) {
  TestCluster cluster;
  cluster.on(kMsgProbe, 1, Reply::packet({textField(336, "cut")}, Fault::oversizedDatagram(9000)));
  ZADProbeReply reply(nullptr);
  try {
    probe(cluster, reply);
    FAIL() << "no exception";
  } catch (KQPacketDataException& e) {
    EXPECT_EQ("Probe datagram longer than 8192 bytes", clusterclient::messageOf(e));
    // An over-long datagram is retryable, like a socket failure.
    EXPECT_TRUE(e.isRetryable());
  }
  EXPECT_TRUE(reply.IsEmpty());
}

TEST(PoolServerPacketTest, RepliesOfAnotherTransactionAreDropped) {
  struct Case {
    const char* name;
    // When the reply packet has no id, every datagram is accepted, stale or not.
    const char* expectedId;  // of the reply packet; null accepts any
    Reply reply;
    const char* clusterId;  // of the reply accepted
  };
  auto reply = [](std::vector<WireField> fields) { return Reply::packet(WirePacket(fields)); };
  // A reply whose field 5 is an integer, or only a prefix of the expected text, counts as stale
  // like a different id. A reply without field 5 is accepted. Each stale reply is dropped and the
  // next datagram is read.
  const std::vector<Case> cases = {
      {"stale first", kTransactionId,
       reply({textField(5, kOtherTransactionId), textField(336, "stale")})
           .then(reply({textField(5, kTransactionId), textField(336, "fresh")})),
       "fresh"},
      {"id of another type", kTransactionId,
       reply({intField(5, 3), textField(336, "stale")}).then(reply({textField(336, "fresh")})), "fresh"},
      {"id prefix", kTransactionId,
       reply({textField(5, "client-host/3/PROB"), textField(336, "stale")})
           .then(reply({textField(5, kTransactionId), textField(336, "fresh")})),
       "fresh"},
      {"reply without id", kTransactionId, reply({textField(336, "anonymous")}), "anonymous"},
      {"reply packet without id", nullptr, reply({textField(5, kOtherTransactionId), textField(336, "any")}), "any"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCluster cluster;
    cluster.on(kMsgProbe, 1, c.reply);
    const KQStringBuffer expected(c.expectedId);
    // Only a non-null expectedId gives the reply packet an id to compare with.
    ZADProbeReply probeReply(c.expectedId != nullptr ? &expected : nullptr);
    probe(cluster, probeReply);
    EXPECT_EQ(c.clusterId, clusterIdOf(probeReply));
  }
}

TEST(PoolServerPacketTest, OnlyStaleRepliesEndInAFailure) {
  const KQStringBuffer id(kTransactionId);
  const Reply stale = Reply::packet({textField(5, kOtherTransactionId), textField(336, "stale")});

  // The node answers once with a stale reply and then stays silent.
  {
    TestCluster cluster;
    cluster.on(kMsgProbe, 1, stale);
    ZADProbeReply reply(&id);
    // After dropping the stale reply the reader waits for another, hits the silence timeout, and
    // fails with a retryable socket error.
    SocketFailure failure = socketFailure([&] { probe(cluster, reply, clusterclient::kSilenceTimeoutMillis); });
    EXPECT_TRUE(failure.thrown);
    EXPECT_TRUE(failure.retryable);
  }
  // A node that keeps sending stale replies cannot hold the reader.
  {
    Reply flood = stale;
    // flood starts with one stale reply and the loop adds kMaxDroppedReplies + 1 more, so the
    // limit is passed before the fresh reply is sent.
    for (int i = 0; i < PoolServerPacket::kMaxDroppedReplies + 1; ++i) flood.then(stale);
    flood.then(Reply::packet({textField(5, kTransactionId), textField(336, "too late")}));
    TestCluster cluster;
    cluster.on(kMsgProbe, 1, flood);
    ZADProbeReply reply(&id);
    // Passing the limit is reported as a packet data error, and the reply stays empty even though
    // a fresh reply follows.
    EXPECT_THROW(probe(cluster, reply), KQPacketDataException);
    EXPECT_TRUE(reply.IsEmpty());
  }
}

TEST(PoolServerPacketTest, Receive2ReadsAWaitingDatagramAndDropsStaleOnes) {
  TestCluster cluster;
  cluster.on(kMsgProbe, 1,
             Reply::packet({textField(5, kOtherTransactionId), textField(336, "stale")})
                 .then(Reply::packet({textField(5, kTransactionId), textField(336, "fresh")})));
  std::unique_ptr<KQDatagramSocket> socket = probeSocket(cluster.node(0));
  const KQStringBuffer id(kTransactionId);
  ZADProbeReply reply(&id);

  // Nothing sent yet: receive2 does not wait.
  SocketFailure nothing = socketFailure([&] { reply.receive2(*socket); });
  EXPECT_TRUE(nothing.thrown);

  ZADProbeRequest request(&id);
  request.send(*socket);
  // receive2 does not wait, so the test waits for the first datagram before calling it.
  ASSERT_TRUE(socket->waitForReadingData2(clusterclient::kAnswerTimeoutMillis));
  reply.receive2(*socket);
  // receive2 dropped the stale datagram and returned the fresh one that followed it.
  EXPECT_EQ("fresh", clusterIdOf(reply));
}

TEST(PoolServerPacketTest, DatagramsFromAnotherSenderNeverReachTheProbe) {
  TestCluster cluster;
  // While the node handles the probe, a stranger on another address sends a
  // forged reply to the prober's port; it would arrive before the node's.
  int stranger = kq_socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in strangerAddress = loopback::address(0);
  strangerAddress.sin_addr.s_addr = kq_inet_addr("127.0.0.2");
  ASSERT_EQ(0, kq_bind(stranger, reinterpret_cast<sockaddr*>(&strangerAddress), sizeof strangerAddress));
  const std::string forged = WirePacket{textField(5, kTransactionId), textField(336, "forged")}.body();
  cluster.on(kMsgProbe, 1, [&](const RecordedPacket& request) {
    const std::string peer = request.peer;
    // The recorded peer has the form host:port, so the prober's port is the text after the colon.
    const int port = std::stoi(peer.substr(peer.find(':') + 1));
    sockaddr_in prober = loopback::address(port);
    kq_sendto(stranger, forged.data(), static_cast<int>(forged.size()), 0, reinterpret_cast<sockaddr*>(&prober),
              sizeof prober);
    // The forged datagram is sent before this reply is returned, so it reaches the prober first.
    return Reply::packet({textField(5, kTransactionId), textField(336, "genuine")});
  });
  const KQStringBuffer id(kTransactionId);
  ZADProbeReply reply(&id);
  probe(cluster, reply);
  // The forged datagram has the right id, yet the genuine reply is the one read, so datagrams from
  // a sender other than the probed node are ignored.
  EXPECT_EQ("genuine", clusterIdOf(reply));
  kq_closesocket(stranger);
}

TEST(PoolServerPacketTest, EmptyReplyPacketHandsOutTheMagicOnly) {
  ZADProbeReply reply(nullptr);
  EXPECT_TRUE(reply.IsEmpty());
  // With no fields, the bytes handed out are the magic alone, the same four bytes accepted as a
  // reply in DatagramSizesAndMagic.
  EXPECT_EQ("KSQ2", clusterclient::wireBytes(reply));
}

// Rendering a packet for the debug log must not change what receive does: a
// node list whose entry does not parse is accepted whether or not the
// rendering runs, and the log shows the readable entries and marks the rest.
TEST(PoolServerPacketTest, AnUnparsableNodeAddressIsAcceptedWithOrWithoutDebugLogging) {
  logtest::CleanLogEnvironment environment;
  logtest::TempDir dir;
  const std::string logPath = dir.path("probe.log");
  // The same probe runs with debug logging off and on, so any difference in the outcome would come
  // from the rendering.
  for (bool logging : {false, true}) {
    SCOPED_TRACE(logging ? "debug logging on" : "debug logging off");
    // Stopping first makes both passes start without logging from earlier tests or passes.
    KQLogging::Stop();
    KQLoggingState state;
    if (logging) {
      state.setPath(logPath.c_str());
      state.setFormat(KQLogging::FORMAT_TAB);
      state.setLevel(KQLogging::LEVEL_DEBUG);
      state.setComponents(KQLogging::ALL);
      state.setPollIntervalInMins(-1);
      KQLogging::Start(&state);
      ASSERT_TRUE(KQLogging::isDebugLogging());
    }
    TestCluster cluster;
    // Of the three node entries, only some parse as addresses; the list must be received whole in
    // both passes.
    cluster.on(kMsgProbe, 1,
               Reply::packet({textField(336, "cluster-9"),
                              textArrayField(NetworkPacket::kProbeAllCode,
                                             {"127.0.0.5:4000; load = 3", "10.0.0.1:70000", "127.0.0.6"})}));
    ZADProbeReply reply(nullptr);
    EXPECT_NO_THROW(probe(cluster, reply));
    // Stopped before reading the log file, so the logger stops writing to it before it is read.
    KQLogging::Stop();
    EXPECT_EQ("cluster-9", clusterIdOf(reply));
    int count = 0;
    // GetStrArray returns all three entries as received, including the one that does not parse.
    std::unique_ptr<KQBasicStringBuffer[]> nodes(reply.GetStrArray(NetworkPacket::kProbeAllCode, count));
    ASSERT_EQ(3, count);
    EXPECT_STREQ("10.0.0.1:70000", nodes[1].toStringConst());
    if (logging) {
      const std::string log = logtest::readFile(logPath);
      EXPECT_NE(std::string::npos,
                log.find("POOLSERVER_PROBE_ALL type=stringarray value=[3127.0.0.5(3), unreadable, 127.0.0.6(99)]"))
          << log;
    }
  }
}
