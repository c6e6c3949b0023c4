// The engine behind the sockets: one answer over TCP, UDP and in process,
// dispatch by family, per-connection state, rules and pauses.
#include "testcluster/ClusterEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "FramedPackets.h"
#include "RawSocket.h"
#include "ZadPackets.h"
#include "testcluster/Recorder.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/TestCluster.h"

namespace testcluster {
namespace {

using std::chrono::milliseconds;

// A minimal request of the zad family: message id, transaction id and opcode. The transaction
// defaults to "tx".
WirePacket zad(int32_t opcode, const std::string& transaction = "tx") {
  return WirePacket{intField(kFieldMessageId, kMsgZad), textField(kFieldTransactionId, transaction),
                    intField(kFieldZadOpcode, opcode)};
}

// The status the answer holds, -1 for no answer at all.
int32_t statusOf(const std::string& answer) {
  const std::vector<WirePacket> packets = packetsIn(answer);
  // -1 marks an empty answer and cannot be taken for a real status read from the first packet.
  return packets.empty() ? -1 : packets.front().getInt(kFieldControl);
}

// Echoes the transaction id with status 0: what the cluster answers in these tests.
Reply echo(Request& r) {
  // The exception field carries the session's user, so a test can tell whose session handled the
  // request.
  return Reply::packet({intField(kFieldControl, 0), textField(kFieldTransactionId, r.packet().getText(5)),
                        textField(kFieldException, r.session.user)});
}

// A bare export answer of the test's own (the cluster's is tested in
// ExportAnswers_test.cc): enough to drive the connection state and the store.
void installTestExport(ClusterEngine& engine) {
  // Starts an export on this connection's session. It keeps the request and opens a blob writer in
  // the store before any data arrives.
  engine.handle(kMsgZad, kZadExport, [](Request& r) {
    r.session.exporting = std::make_unique<ExportInProgress>();
    r.session.exporting->request = r.packet();
    r.session.exporting->writer = r.cluster.store().objects().create(ObjectKind::kBlob);
    return Reply::status(0);
  });
  // Data packets are matched to the export kept in their own connection's session.
  engine.handle(kMsgZad, kZadExportData, [](Request& r) {
    ExportInProgress& x = *r.session.exporting;
    // Control 1 marks the closing packet. The digest of all the bytes becomes the address, the
    // writer commits under it, and the export is cleared so a new one can start.
    if (r.packet().getInt(kFieldControl) == 1) {
      const std::string address = digestText(x.digest.finish(), kBlobKind);
      x.writer->commit(address);
      r.session.exporting.reset();
      return Reply::packet({intField(kFieldControl, 5), textField(kFieldZadBlobId, address)});
    }
    // Any other data packet is added to the digest and the writer in arrival order and gets no
    // answer.
    const std::string bytes = r.packet().getBytes(118);
    x.digest.update(bytes);
    x.writer->append(bytes);
    ++x.dataPackets;
    return Reply::none();
  });
}

// Sends one framed request and returns the whole answer, which is empty when there is none.
std::string exchange(LocalConnection& c, const WirePacket& request) {
  c.send(request.framed());
  return c.read();
}

TEST(ClusterEngine, OneAnswerOverTcpUdpAndInProcess) {
  TestCluster cluster;
  cluster.engine().handle(kAny, kAny, echo);
  // The probe answer reports the cluster time: fixed, both answers match.
  ClusterReport report;
  // With a fixed time, the probe answers by UDP and in process carry the same time and can be
  // compared byte for byte.
  report.clusterTimeMillis = 1600000000000LL;
  cluster.engine().setReport(report);
  const WirePacket request = zad(kZadExists, "same");
  const WirePacket probe{intField(kFieldMessageId, kMsgProbe), textField(5, "p"), intField(334, 1)};

  RawSocket tcp = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
  tcp.send(request.framed());
  auto local = cluster.engine().connectLocal(0);
  const std::string inProcess = exchange(*local, request);
  // Reads exactly as many TCP bytes as the in-process answer holds, then compares them.
  EXPECT_EQ(hexBytes(tcp.read(inProcess.size())), hexBytes(inProcess));
  EXPECT_EQ(packetsIn(inProcess).at(0).getText(5), "same");

  RawSocket udp = RawSocket::udp(cluster.node(0).host(), cluster.node(0).port());
  udp.send(probe.body());
  // The same probe body as the UDP datagram, answered in process for comparison.
  const std::vector<std::string> datagrams = cluster.engine().exchangeDatagram(0, probe.body());
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(hexBytes(udp.receiveDatagram()), hexBytes(datagrams[0]));

  // Four requests were sent: TCP, in-process stream, UDP probe and in-process datagram.
  ASSERT_TRUE(cluster.waitForPackets(4));
  std::set<uint64_t> connections;
  size_t inProcessPackets = 0;
  for (const RecordedPacket& r : cluster.received()) {
    if (r.transport == Transport::kTcp) connections.insert(r.connection);
    if (r.peer == "in-process") ++inProcessPackets;
  }
  // The in-process stream is recorded as a TCP connection with its own id, so there are two
  // distinct ids.
  EXPECT_EQ(connections.size(), 2u);
  // Both the in-process stream request and the in-process datagram are recorded with the peer
  // "in-process".
  EXPECT_EQ(inProcessPackets, 2u);
}

TEST(ClusterEngine, RulesComeFirstThenScriptsThenTheClustersOwnAnswers) {
  ClusterEngine engine(ClusterConfig{});
  engine.handle(kMsgZad, kAny, [](Request&) { return Reply::status(10); });
  engine.handle(kMsgZad, kZadPurge, [](Request&) { return Reply::status(11); });
  engine.on(0, kMsgZad, kZadExists, [](const RecordedPacket&) { return Reply::status(20); });
  engine.addRule(Rule::on(kMsgZad, kZadExists).reply(Reply::status(30)));
  auto c = engine.connectLocal(0);

  // The rule has no count, so it answers once and is then used up.
  EXPECT_EQ(statusOf(exchange(*c, zad(kZadExists))), 30);      // the rule, once
  EXPECT_EQ(statusOf(exchange(*c, zad(kZadExists))), 20);      // then the script
  // A handler for the family and opcode wins over the one for the whole family.
  EXPECT_EQ(statusOf(exchange(*c, zad(kZadPurge))), 11);       // the family and type
  EXPECT_EQ(statusOf(exchange(*c, zad(kZadClipCreate))), 10);  // the family
  // With nothing registered for the query family, there is no answer, yet the connection stays
  // open.
  EXPECT_EQ(exchange(*c, WirePacket{intField(kFieldMessageId, kMsgQuery), intField(101, 1)}), "");  // nothing
  EXPECT_FALSE(c->closedByCluster());

  // A handler that throws sends no answer and closes the connection.
  engine.handle(kMsgZad, kZadClipCreate, [](Request&) -> Reply { throw std::runtime_error("broken answer"); });
  EXPECT_EQ(exchange(*c, zad(kZadClipCreate)), "");
  EXPECT_TRUE(c->closedByCluster()) << "a failing answer closes the connection";
}

TEST(ClusterEngine, EachConnectionKeepsItsOwnSession) {
  ClusterEngine engine(ClusterConfig{});
  engine.handle(kMsgAuthChallenge, kAuthCrInit, [](Request& r) {
    // The handler stores the user from the init packet and returns no reply, so the send below
    // needs no read.
    r.session.user = r.packet().getText(124);
    return Reply::none();
  });
  engine.handle(kMsgZad, kAny, echo);
  auto first = engine.connectLocal(0);
  auto second = engine.connectLocal(0);
  first->send(WirePacket{intField(3, kMsgAuthChallenge), intField(122, kAuthCrInit), textField(124, "app")}.framed());

  EXPECT_EQ(packetsIn(exchange(*first, zad(kZadExists))).at(0).getText(kFieldException), "app");
  // The second connection's session never saw the init, so its user is empty.
  EXPECT_EQ(packetsIn(exchange(*second, zad(kZadExists))).at(0).getText(kFieldException), "");
}

TEST(ClusterEngine, DataPacketsBelongToTheExportInProgressOnTheirConnection) {
  TestCluster cluster;
  installTestExport(cluster.engine());
  RawSocket writer = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
  RawSocket other = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());

  writer.send(zad(kZadExport).framed());
  EXPECT_EQ(statusOf(writer.read(22)), 0);
  // Two pieces at offsets 0 and 6 continue one content.
  writer.send(dataPacket(0, "hello ").framed() + dataPacket(6, "world").framed());
  other.send(dataPacket(0, "stray").framed());  // no export on this connection: no answer
  // The closing packet has offset 11, the length of "hello world", and control 1.
  writer.send(dataPacket(11, "", 1).framed());
  const std::string address = contentAddress("hello world", kBlobKind);
  const std::string ack = WirePacket{intField(kFieldControl, 5), textField(kFieldZadBlobId, address)}.framed();
  EXPECT_EQ(hexBytes(writer.read(ack.size())), hexBytes(ack));

  EXPECT_EQ(cluster.engine().store().get(ObjectKind::kBlob, address), "hello world");
  // The stray packet got no answer within the quiet time and stored nothing; only one blob exists.
  EXPECT_FALSE(other.readable(kQuietMillis));
  EXPECT_EQ(cluster.engine().store().objects().list(ObjectKind::kBlob).size(), 1u);
}

struct RuleCase {
  const char* name;
  Rule rule;
  std::vector<WirePacket> requests;
  std::vector<int32_t> statuses;  // per request: the status, -1 none, -2 the connection closed on it
};

TEST(ClusterEngine, RulesApplyPerRequestAndPerCount) {
  const WirePacket exportRequest = zad(kZadExport);
  const RuleCase cases[] = {
      {"fail the next 2 exports with status 2",
       Rule::on(kMsgZad, kZadExport).times(2).reply(Reply::status(2)),
       {exportRequest, exportRequest, exportRequest},
       {2, 2, 0}},
      {"close on the 3rd data packet",
       Rule::on(kMsgZad, kZadExportData).skip(2).close(),
       {exportRequest, dataPacket(0, "a"), dataPacket(1, "b"), dataPacket(2, "c")},
       {0, -1, -1, -2}},
      {"stay silent", Rule::on(kAny, kAny).always().silence(), {exportRequest, zad(kZadExists)}, {-1, -1}},
      {"only requests the predicate accepts",
       Rule::on(kMsgZad, kAny)
           .where([](const RecordedPacket& r) { return r.packet.getText(5) == "mark"; })
           .always()
           .reply(Reply::error(7)),
       {zad(kZadExists), zad(kZadExists, "mark"), zad(kZadExists)},
       {0, 0, 0}},
      {"skip then apply to every one",
       Rule::on(kMsgZad, kZadExists).skip(1).always().reply(Reply::status(13)),
       {zad(kZadExists), zad(kZadExists), zad(kZadExists)},
       {0, 13, 13}},
  };
  // A fresh engine per case keeps one case's rule counts out of the next.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterEngine engine(ClusterConfig{});
    installTestExport(engine);
    // Requests a rule lets through answer status 0.
    engine.handle(kMsgZad, kZadExists, [](Request&) { return Reply::status(0); });
    engine.addRule(c.rule);
    auto connection = engine.connectLocal(0);
    for (size_t i = 0; i < c.requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const std::string answer = exchange(*connection, c.requests[i]);
      // -2 expects an empty answer and a connection the cluster closed.
      if (c.statuses[i] == -2) {
        EXPECT_EQ(answer, "");
        EXPECT_TRUE(connection->closedByCluster());
      } else {
        EXPECT_EQ(statusOf(answer), c.statuses[i]);
        EXPECT_FALSE(connection->closedByCluster());
      }
    }
  }
}

TEST(ClusterEngine, AClusterRuleCountsEveryNodeANodeRuleItsOwn) {
  ClusterConfig twoNodes;
  twoNodes.nodeCount = 2;
  ClusterEngine engine(twoNodes);
  engine.handle(kAny, kAny, [](Request&) { return Reply::status(0); });
  // A cluster rule counts requests on every node. Here a and b use up its two answers, so a's
  // second exists request gets 0.
  engine.addRule(Rule::on(kMsgZad, kZadExists).times(2).reply(Reply::status(2)));
  // Bound to node 1 only: a purge on node 0 gets 0 and one on node 1 gets 3.
  engine.addRule(Rule::on(kMsgZad, kZadPurge).reply(Reply::status(3)), 1);
  auto a = engine.connectLocal(0);
  auto b = engine.connectLocal(1);
  EXPECT_EQ(statusOf(exchange(*a, zad(kZadExists))), 2);
  EXPECT_EQ(statusOf(exchange(*b, zad(kZadExists))), 2);
  EXPECT_EQ(statusOf(exchange(*a, zad(kZadExists))), 0);
  EXPECT_EQ(statusOf(exchange(*a, zad(kZadPurge))), 0);
  EXPECT_EQ(statusOf(exchange(*b, zad(kZadPurge))), 3);
}

TEST(ClusterEngine, LongAnswersAreMadePieceByPiece) {
  ClusterEngine engine(ClusterConfig{});
  constexpr int kPieces = 5;
  // The counter is shared by every copy of the lambda. piece refers to itself so each call can
  // queue the next.
  auto made = std::make_shared<int>(0);
  // Each call makes one packet numbered n and queues another until n reaches 5. That gives 5
  // pieces after the status packet, 6 in all.
  std::function<Reply()> piece = [made, &piece]() {
    const int n = ++*made;
    Reply r = Reply::packet({intField(114, n)});
    if (n < kPieces) r.then(Reply::more(piece));
    return r;
  };
  engine.handle(kMsgZad, kZadImport, [&](Request&) { return Reply::status(0).then(Reply::more(piece)); });
  auto c = engine.connectLocal(0);
  const std::vector<WirePacket> packets = packetsIn(exchange(*c, zad(kZadImport)));
  ASSERT_EQ(packets.size(), static_cast<size_t>(kPieces + 1));
  EXPECT_EQ(packets.back().getInt(114), kPieces);
  EXPECT_FALSE(c->closedByCluster());

  // The status packet goes out, then the next piece throws.
  engine.handle(kMsgZad, kZadImport, [](Request&) {
    return Reply::status(0).then(Reply::more([]() -> Reply { throw std::runtime_error("store failed"); }));
  });
  EXPECT_EQ(packetsIn(exchange(*c, zad(kZadImport))).size(), 1u);
  EXPECT_TRUE(c->closedByCluster()) << "an answer cut short closes the connection";
}

TEST(ClusterEngine, InProcessBytesThatMakeNoPacketAreRecordedAndClose) {
  ClusterEngine engine(ClusterConfig{});
  engine.handle(kAny, kAny, [](Request&) { return Reply::status(0); });
  auto cut = engine.connectLocal(0);
  const std::string request = zad(kZadExists).framed();
  cut->send(request.substr(0, 3));
  // The 10 bytes complete the 8-byte head, leaving 2 body bytes, which is the count the error
  // below names.
  cut->send(request.substr(3, 7));  // head complete, body cut short
  cut->close();
  // Recorded, with what the close left unfinished, once the cluster's work on
  // the connection has ended.
  ASSERT_TRUE(engine.recorder().waitForCloses(1, milliseconds(kRawWaitMillis)));
  auto bad = engine.connectLocal(0);
  // These four bytes make no packet. The cluster records them and closes the connection without
  // answering.
  bad->send(std::string("\x01\x2b\x39\x97", 4));
  EXPECT_EQ(bad->read(), "") << "read waits for the cluster to take the bytes";
  EXPECT_TRUE(bad->closedByCluster());

  const std::vector<RecordedPacket> r = engine.recorder().received();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].error, "connection closed after 2 of " + std::to_string(request.size() - 8) + " body bytes");
  EXPECT_EQ(r[1].error, "end-of-file marker");
}

// ---- pauses, on a clock the test moves ----

class DelayTest : public ::testing::Test {
protected:
  // Both the test and the cluster use this manual clock, so a delay waits on it and not on real
  // time.
  DelayTest() : clock(std::make_shared<ManualClock>()), cluster(ClusterConfig{}, clock) {
    cluster.engine().handle(kAny, kAny, echo);
    // The cluster's own exists answer would come before the catch-all.
    cluster.engine().handle(kMsgZad, kZadExists, echo);
  }
  RawSocket connect() { return RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port()); }

  std::shared_ptr<ManualClock> clock;
  // Declared after clock, so clock is built first and can be handed to the cluster.
  TestCluster cluster;
};

TEST_F(DelayTest, ADelayedAnswerHoldsUpNoOtherConnection) {
  cluster.addRule(Rule::on(kMsgZad, kZadExists).delay(milliseconds(200)));
  const Clock::TimePoint start = clock->now();
  RawSocket slow = connect();
  slow.send(zad(kZadExists, "slow").framed());
  // Waits until the delayed answer is blocked on the clock, so the deadline can be checked.
  ASSERT_TRUE(clock->waitForWaiters(1, milliseconds(kRawWaitMillis)));
  EXPECT_EQ(clock->deadlines(), std::vector<Clock::TimePoint>{start + milliseconds(200)});

  RawSocket fast = connect();
  fast.send(zad(kZadExists, "fast").framed());
  // One byte is enough to show the fast answer came while the slow one still waits.
  const std::string fastAnswer = fast.read(1);
  EXPECT_FALSE(fastAnswer.empty()) << "answered while the other connection waits";
  EXPECT_EQ(clock->waiters(), 1u);

  // Moving the clock to the deadline releases the slow answer.
  clock->advance(milliseconds(200));
  const std::string answer =
      WirePacket{intField(kFieldControl, 0), textField(5, "slow"), textField(kFieldException, "")}.framed();
  EXPECT_EQ(hexBytes(slow.read(answer.size())), hexBytes(answer));
}

TEST_F(DelayTest, ADelayedDatagramHoldsUpNoOtherProbe) {
  cluster.addRule(Rule::on(kMsgProbe, kAny).delay(milliseconds(50)));
  RawSocket udp = RawSocket::udp(cluster.node(0).host(), cluster.node(0).port());
  udp.send(WirePacket{intField(3, kMsgProbe), textField(5, "late"), intField(334, 1)}.body());
  ASSERT_TRUE(clock->waitForWaiters(1, milliseconds(kRawWaitMillis)));
  udp.send(WirePacket{intField(3, kMsgProbe), textField(5, "early"), intField(334, 1)}.body());
  // The later probe is answered first; the delayed one still waits.
  EXPECT_EQ(WirePacket::decodeBody(udp.receiveDatagram()).packet.getText(5), "early");

  clock->advance(milliseconds(50));
  EXPECT_EQ(WirePacket::decodeBody(udp.receiveDatagram()).packet.getText(5), "late");
}

TEST_F(DelayTest, DroppingConnectionsEndsTheirPauses) {
  // Every request waits 1000 ms, and the clock is never moved.
  cluster.addRule(Rule::on(kAny, kAny).always().delay(milliseconds(1000)));
  RawSocket paused = connect();
  paused.send(zad(kZadExists).framed());
  ASSERT_TRUE(clock->waitForWaiters(1, milliseconds(kRawWaitMillis)));
  cluster.node(0).dropConnections();
  EXPECT_TRUE(paused.peerClosed());
  // Dropping the connections ended the wait without the clock moving.
  EXPECT_TRUE(clock->waitForWaiters(0, milliseconds(kRawWaitMillis)));
}

// Many clients at once on every node, writing to the one store: what each
// wrote is there afterwards, and nothing else is.
TEST(ClusterEngineConcurrency, ParallelExportsOnSeveralNodesShareTheStore) {
  constexpr int kNodes = 3;
  constexpr int kClients = 12;
  constexpr int kPacketsEach = 8;
  TestCluster cluster(kNodes);
  installTestExport(cluster.engine());
  std::vector<std::future<std::string>> written;
  for (int client = 0; client < kClients; ++client) {
    // One thread per client, spread over the nodes in turn as client % kNodes.
    written.push_back(std::async(std::launch::async, [&cluster, client] {
      TestNode& node = cluster.node(static_cast<size_t>(client % kNodes));
      RawSocket s = RawSocket::tcp(node.host(), node.port());
      std::string content;
      s.send(zad(kZadExport).framed());
      // A failed handshake returns a string whose address is not in the store, so the check below
      // fails.
      if (statusOf(s.read(22)) != 0) return std::string("no handshake");
      for (int p = 0; p < kPacketsEach; ++p) {
        // Each piece names its client, so each client's content differs and so do the addresses.
        const std::string piece = "client " + std::to_string(client) + " piece " + std::to_string(p) + ";";
        // The offset is the byte count sent so far; the closing packet carries the total.
        s.send(dataPacket(static_cast<int64_t>(content.size()), piece).framed());
        content += piece;
      }
      s.send(dataPacket(static_cast<int64_t>(content.size()), "", 1).framed());
      const std::string address = contentAddress(content, kBlobKind);
      const std::string ack = WirePacket{intField(kFieldControl, 5), textField(kFieldZadBlobId, address)}.framed();
      return s.read(ack.size()) == ack ? content : std::string("bad acknowledgement");
    }));
  }
  std::set<std::string> addresses;
  for (auto& f : written) {
    const std::string content = f.get();
    const std::string address = contentAddress(content, kBlobKind);
    addresses.insert(address);
    EXPECT_EQ(cluster.engine().store().get(ObjectKind::kBlob, address), content);
  }
  const std::vector<std::string> listed = cluster.engine().store().objects().list(ObjectKind::kBlob);
  // The store holds exactly the clients' blobs and nothing more.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), addresses);
  // Each client sends one export request, 8 data packets and one closing packet: 10 each, 120 in
  // all.
  EXPECT_EQ(cluster.received().size(), static_cast<size_t>(kClients * (kPacketsEach + 2)));
}

}  // namespace
}  // namespace testcluster
