// The test cluster driven over raw loopback sockets with hand-written bytes.
#include "testcluster/TestCluster.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "RawSocket.h"
#include "ThreadWaits.h"
#include "testcluster/WorkerPool.h"

namespace testcluster {
namespace {

// A ZAD exists request: 3 = 42, 5 = "tx1", 101 = 2.
const char kExistsRequest[] =
    "012c7598 00000021 4b535132  0003 01 000004 0000002a  0005 02 000003 747831  0065 01 000004 00000002";

RawSocket connectTo(TestNode& node) { return RawSocket::tcp(node.host(), node.port()); }

TEST(TestCluster, RecordsEveryPacketWithConnectionOrderAndBytes) {
  TestCluster cluster;
  RawSocket first = connectTo(cluster.node(0));
  RawSocket second = connectTo(cluster.node(0));
  first.send(hex(kExistsRequest));
  // The results of these packet() calls are discarded because the calls are there only to wait.
  // Each send waits until the packet before it is recorded, so sequence numbers 0, 1 and 2 follow
  // the order of the sends across both sockets.
  cluster.packet(0);
  second.send(hex(kExistsRequest));
  cluster.packet(1);
  // This is a packet with no fields: size 4 covers just the magic. It goes over the first socket
  // again, so r2 shares r0's connection.
  first.send(hex("012c7598 00000004 4b535132"));

  const RecordedPacket r0 = cluster.packet(0), r1 = cluster.packet(1), r2 = cluster.packet(2);
  EXPECT_EQ(r0.sequence, 0u);
  EXPECT_EQ(r2.sequence, 2u);
  EXPECT_EQ(r0.connection, r2.connection);
  EXPECT_NE(r0.connection, r1.connection);
  EXPECT_EQ(r0.transport, Transport::kTcp);
  EXPECT_EQ(r0.node, 0);
  // rfind with position 0 is a prefix test: the peer is the client's loopback address followed by
  // its port.
  EXPECT_EQ(r0.peer.rfind("127.0.0.1:", 0), 0u) << r0.peer;
  EXPECT_EQ(hexBytes(r0.raw), hexBytes(hex(kExistsRequest)));
  EXPECT_TRUE(r0.valid) << r0.error;
  EXPECT_EQ(r0.packet, (WirePacket{intField(3, 42), textField(5, "tx1"), intField(101, 2)}));
  // The message id comes from field 3 (42 here) and the request type from field 101 (2 here). The
  // next test selects rules on these two values.
  EXPECT_EQ(r0.messageId(), kMsgZad);
  EXPECT_EQ(r0.requestType(), 2);
  EXPECT_TRUE(r2.valid);
  EXPECT_TRUE(r2.packet.empty());
  // With no field 3 in the packet, the message id reads as -1.
  EXPECT_EQ(r2.messageId(), -1);
  // This counts accepted sockets, not packets: three packets came in over two connections.
  EXPECT_EQ(cluster.node(0).connectionCount(), 2u);

  cluster.clearReceived();
  EXPECT_TRUE(cluster.received().empty());
  // False here means no new packet was recorded within the quiet period after the clear.
  EXPECT_FALSE(cluster.waitForPackets(1, std::chrono::milliseconds(kQuietMillis)));
}

// Each case sends one request on a fresh connection and gives the exact framed bytes of the
// answer.
struct ScriptCase {
  const char* name;
  WirePacket request;
  const char* reply;  // bytes the client must read
};

TEST(TestCluster, AnswersByFamilyAndTypeThenFamilyThenAnything) {
  TestCluster cluster;
  // Status replies put the code in field 113 (0071) and the text in field 131 (0083). The first
  // case's size 0x16 = 22 is the magic 4, plus the int field 10, plus the text field 6 + 2.
  cluster.on(kMsgZad, 2, Reply::status(2, "no"));
  cluster.on(kMsgZad, kAny, Reply::status(13));
  // error(5, "busy") answers with status 0, field 116 = 5 and field 131 = "busy", giving 4 + 10 +
  // 10 + 10 = 34 = 0x22 body bytes.
  cluster.on(kAny, kAny, Reply::error(5, "busy"));
  // This handler is registered last, yet it is chosen for type 0 over the family-wide rule, so the
  // more specific match wins whatever the registration order. It copies field 5 of the request,
  // and then() adds a second framed packet after the first.
  cluster.on(kMsgZad, 0, [](const RecordedPacket& request) {
    return Reply::packet({textField(5, request.packet.getText(5))}).then(Reply::status(0));
  });
  const ScriptCase cases[] = {
      {"family and type", WirePacket{intField(3, 42), intField(101, 2)},
       "012c7598 00000016 4b535132  0071 01 000004 00000002  0083 02 000002 6e6f"},
      {"family, any type", WirePacket{intField(3, 42), intField(101, 3)},
       "012c7598 0000000e 4b535132  0071 01 000004 0000000d"},
      {"anything", WirePacket{intField(3, 48), intField(101, 1)},
       "012c7598 00000022 4b535132  0071 01 000004 00000000  0074 01 000004 00000005  0083 02 000004 62757379"},
      {"handler sees the request, answers twice", WirePacket{intField(3, 42), intField(101, 0), textField(5, "t9")},
       "012c7598 0000000c 4b535132  0005 02 000002 7439"
       "012c7598 0000000e 4b535132  0071 01 000004 00000000"},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket client = connectTo(cluster.node(0));
    // framed() puts the marker and the size field in front of the body.
    client.send(c.request.framed());
    const std::string expected = hex(c.reply);
    // This reads exactly the expected length, so any extra bytes are caught by the readable check
    // that follows.
    EXPECT_EQ(hexBytes(client.read(expected.size())), hexBytes(expected));
    EXPECT_FALSE(client.readable(kQuietMillis)) << "more bytes, or a close, after the reply";
  }
}

TEST(TestCluster, FailingHandlerClosesTheConnection) {
  TestCluster cluster;
  // getInt throws on a missing field, so this handler fails for every request, and the node closes
  // the connection without sending anything.
  cluster.on(kAny, kAny, [](const RecordedPacket& request) { return Reply::status(request.packet.getInt(999)); });
  RawSocket client = connectTo(cluster.node(0));
  client.send(hex(kExistsRequest));
  // readToEnd returns once the node closes; the empty result means not even a partial reply was
  // written.
  EXPECT_EQ(client.readToEnd(), "");
  EXPECT_TRUE(client.peerClosed());
}

struct FaultCase {
  const char* name;
  Reply reply;
  const char* bytes;  // what the client reads
  bool closes;
};

// 113 = 0 framed is 012c7598 0000000e 4b535132 0071 01 000004 00000000.
const WirePacket kStatusZero{intField(113, 0)};

// Faults rewrite the framed status-0 answer. eofMarker swaps the marker, badMarker writes its
// number there, and negativeSize and hugeSize write -1 and 0x7fffffff as the size. wrongMagic puts
// its four bytes in place of the magic, and closeAfter(6) sends the 4 marker bytes and 2 size
// bytes, then closes. In the last case the size 0x18 = 24 is 4 + 10 + 10, with 113 = 25 (0x19) and
// 219 (0xdb) = 1.
TEST(TestCluster, FaultsChangeWhatTheNodeSendsOverTcp) {
  const FaultCase cases[] = {
      {"no fault", Reply::packet(kStatusZero), "012c7598 0000000e 4b535132 0071 01 000004 00000000", false},
      {"end-of-file marker", Reply::packet(kStatusZero, Fault::eofMarker()),
       "012b3997 0000000e 4b535132 0071 01 000004 00000000", false},
      {"bare end-of-file marker", Reply::fault(Fault::eofMarker()), "012b3997 00000004 4b535132", false},
      {"bad marker", Reply::packet(kStatusZero, Fault::badMarker(7)),
       "00000007 0000000e 4b535132 0071 01 000004 00000000", false},
      {"negative size", Reply::packet(kStatusZero, Fault::negativeSize()),
       "012c7598 ffffffff 4b535132 0071 01 000004 00000000", false},
      {"huge size", Reply::packet(kStatusZero, Fault::hugeSize()), "012c7598 7fffffff 4b535132 0071 01 000004 00000000",
       false},
      {"wrong magic", Reply::packet(kStatusZero, Fault::wrongMagic("KSQ1")),
       "012c7598 0000000e 4b535131 0071 01 000004 00000000", false},
      {"close after 6 bytes", Reply::packet(kStatusZero, Fault::closeAfter(6)), "012c7598 0000", true},
      {"close at once", Reply::close(), "", true},
      {"stop reading", Reply::fault(Fault::stopReading()), "", true},
      {"silence", Reply::fault(Fault::silence()), "", false},
      {"raw bytes", Reply::raw(hex("012c75")), "012c75", false},
      {"status and reason", Reply::packet({intField(113, 25), intField(219, 1)}),
       "012c7598 00000018 4b535132 0071 01 000004 00000019 00db 01 000004 00000001", false},
  };
  // One cluster serves every case. The client sends nothing, so what it reads is only what
  // onConnect made the node send.
  TestCluster cluster;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    cluster.onConnect(c.reply);
    RawSocket client = connectTo(cluster.node(0));
    const std::string expected = hex(c.bytes);
    // For cases that expect no bytes this reads zero bytes, and the close or silence check below
    // carries the test.
    EXPECT_EQ(hexBytes(client.read(expected.size())), hexBytes(expected));
    if (c.closes) {
      EXPECT_TRUE(client.peerClosed());
    } else {
      EXPECT_FALSE(client.readable(kQuietMillis)) << "more bytes, or a close, after the reply";
    }
  }
}

struct BadInputCase {
  const char* name;
  const char* bytes;
  bool halfClose;  // the client stops sending part way
  const char* error;
};

// The node refuses a wrong marker, or a size of -1 or 0x7fffffff, from the 8-byte head alone. In
// "field past the end", size 7 leaves the magic plus 3 bytes, but a field head at body offset 4
// needs 6 bytes.
TEST(TestCluster, RecordsBadBytesFromTheClientAndCloses) {
  const BadInputCase cases[] = {
      {"end-of-file marker", "012b3997", false, "end-of-file marker"},
      {"bad marker", "deadbeef", false, "invalid marker -559038737"},
      {"negative size", "012c7598 ffffffff", false, "size field -1 out of range"},
      {"huge size", "012c7598 7fffffff", false, "size field 2147483647 out of range"},
      {"wrong magic", "012c7598 00000004 4b535131", false, "wrong magic 4b 53 51 31"},
      {"field past the end", "012c7598 00000007 4b535132 000102", false, "field head at offset 4 runs past the end"},
      {"cut marker", "012c75", true, "connection closed inside the marker"},
      {"cut size", "012c7598 0000", true, "connection closed inside the size"},
      {"cut body", "012c7598 00000010 4b535132", true, "connection closed after 4 of 16 body bytes"},
  };
  TestCluster cluster;
  // This rule answers everything, so the empty read below shows that the node refused the bytes,
  // not that it found no rule for them.
  cluster.on(kAny, kAny, Reply::status(0));
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing per case makes packet(0) this case's record.
    cluster.clearReceived();
    RawSocket client = connectTo(cluster.node(0));
    client.send(hex(c.bytes));
    // Without the half-close the node would go on waiting for the rest. Shutting the write side
    // lets it read end of stream and report where the cut fell.
    if (c.halfClose) client.shutdownWrite();
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_TRUE(client.peerClosed());
    const RecordedPacket r = cluster.packet(0);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.error, c.error);
    // raw keeps every byte received, even when decoding fails.
    EXPECT_EQ(hexBytes(r.raw), hexBytes(hex(c.bytes)));
  }
}

// Over UDP both the request and the reply are bare bodies that start with the magic. The reply's
// fields are 334 (014e) = 1 and 336 (0150) = "c1".
TEST(TestCluster, UdpProbeCarriesThePacketWithoutMarkerAndLength) {
  TestCluster cluster;
  cluster.on(kMsgProbe, 1, Reply::packet({intField(334, 1), textField(336, "c1")}));
  RawSocket probe = RawSocket::udp(cluster.node(0).host(), cluster.node(0).port());
  probe.send(hex(kProbeDatagram));

  EXPECT_EQ(hexBytes(probe.receiveDatagram()), hexBytes(hex("4b535132 014e 01 000004 00000001 0150 02 000002 6331")));
  const RecordedPacket r = cluster.packet(0);
  EXPECT_EQ(r.transport, Transport::kUdp);
  // A UDP packet has no connection, and its connection id is 0.
  EXPECT_EQ(r.connection, 0u);
  EXPECT_EQ(hexBytes(r.raw), hexBytes(hex(kProbeDatagram)));
  EXPECT_EQ(r.packet, (WirePacket{intField(3, 36), intField(334, 1)}));
  EXPECT_EQ(r.requestType(), 1);

  probe.send(hex("012c7598 00000004 4b535132"));  // a framed packet is not a datagram
  // No reply comes back; receiveDatagram gives an empty string when its wait ends without a
  // datagram.
  EXPECT_EQ(probe.receiveDatagram(kQuietMillis), "");
  // The first four bytes, the TCP marker, are read as the magic.
  EXPECT_EQ(cluster.packet(1).error, "wrong magic 01 2c 75 98");
}

struct DatagramCase {
  const char* name;
  Fault fault;
  size_t size;         // of the datagram the client receives; 0: none arrives
  const char* begins;  // its first bytes
};

// oversized(9000) appends a bytes field under code 0x7fff whose length 0x2314 = 8980 fills the
// datagram: 14 body bytes + 6 head bytes + 8980 = 9000.
TEST(TestCluster, FaultsChangeTheProbeReplyDatagram) {
  // Body: 4b535132 014e 01 000004 00000001 (14 bytes).
  const DatagramCase cases[] = {
      {"truncated", Fault::truncatedDatagram(6), 6, "4b535132 014e"},
      {"oversized", Fault::oversizedDatagram(9000), 9000, "4b535132 014e 01 000004 00000001 7fff 03 002314"},
      {"wrong magic", Fault::wrongMagic("XSQ2"), 14, "58535132 014e"},
      {"silence", Fault::silence(), 0, ""},
      {"tcp-only fault", Fault::eofMarker(), 14, "4b535132 014e"},
  };
  TestCluster cluster;
  RawSocket probe = RawSocket::udp(cluster.node(0).host(), cluster.node(0).port());
  for (const DatagramCase& c : cases) {
    SCOPED_TRACE(c.name);
    cluster.on(kMsgProbe, 1, Reply::packet({intField(334, 1)}, c.fault));
    probe.send(hex(kProbeDatagram));
    // This waits only the quiet period when no datagram is expected, and the longer raw wait
    // otherwise.
    const std::string datagram = probe.receiveDatagram(c.size == 0 ? kQuietMillis : kRawWaitMillis);
    EXPECT_EQ(datagram.size(), c.size);
    const std::string begins = hex(c.begins);
    // With an empty prefix, as in the silence case, substr compares zero bytes.
    EXPECT_EQ(hexBytes(datagram.substr(0, begins.size())), hexBytes(begins));
  }
}

TEST(TestCluster, NodesUseDistinctAddressesAndOnePortForTcpAndUdp) {
  // Two nodes share one port on different loopback addresses, and each node uses that port for
  // both TCP and UDP.
  TestCluster cluster(2);
  TestNode& second = cluster.node(1);
  EXPECT_EQ(cluster.node(0).host(), "127.0.0.1");
  EXPECT_EQ(second.host(), "127.0.0.2");
  EXPECT_EQ(second.port(), cluster.node(0).port());
  EXPECT_EQ(cluster.port(), second.port());
  // The connection string lists every node's address in node order, joined by commas.
  EXPECT_EQ(cluster.connectionString(), cluster.node(0).address() + "," + second.address());

  RawSocket tcp = RawSocket::tcp(second.host(), second.port());
  tcp.send(hex(kExistsRequest));
  RawSocket udp = RawSocket::udp(second.host(), second.port());
  udp.send(hex(kProbeDatagram));
  // Both the TCP packet and the UDP probe must be recorded, each tagged with the second node's
  // index 1.
  ASSERT_TRUE(cluster.waitForPackets(2));
  for (const RecordedPacket& r : cluster.received()) {
    EXPECT_EQ(r.node, 1);
    EXPECT_TRUE(r.valid) << r.error;
  }
}

// Lowers the descriptor limit for its lifetime.
class StDescriptorLimit {
public:
  // This lowers only the soft limit rlim_cur and keeps the hard limit, so the saved value can be
  // set back.
  explicit StDescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &mSaved);
    rlimit tight = mSaved;
    tight.rlim_cur = limit;
    // mSet is false when setrlimit fails, and the test asserts on it.
    mSet = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  // The destructor runs as the exception leaves the try block, before the catch body. It restores
  // the saved limits whether or not lowering them worked.
  ~StDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &mSaved); }
  bool set() const { return mSet; }

private:
  rlimit mSaved{};
  bool mSet = false;
};

// With the descriptor limit right above the lowest free descriptor, a node's
// TCP listener takes the last one and its UDP socket cannot be made: the
// start fails and gives the listener back. The limit is restored while the
// failure unwinds (the sanitizers need descriptors of their own).
TEST(TestCluster, ANodeWithoutItsUdpSocketClosesItsListener) {
  // socket() returns the lowest free descriptor, which is closed again at once. A limit of
  // lowestFree + 1 lets exactly that one be opened: if it is 5, the limit 6 allows 0 to 5, so the
  // listener takes 5 and the UDP socket fails.
  const int lowestFree = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);

  bool limited = false;
  std::string failure;
  try {
    StDescriptorLimit limit(static_cast<rlim_t>(lowestFree) + 1);
    limited = limit.set();
    // Starting the cluster is expected to throw a runtime_error whose message begins with
    // "socket:".
    TestCluster cluster;
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  ASSERT_TRUE(limited);
  // The lowest free descriptor is the listener's again.
  const int again = ::socket(AF_INET, SOCK_STREAM, 0);
  if (again >= 0) ::close(again);

  EXPECT_EQ(failure.rfind("socket:", 0), 0u) << failure;
  // The two are equal only if the failed start closed its listener and freed the descriptor.
  EXPECT_EQ(again, lowestFree) << "the listener's descriptor is still open";
}

TEST(TestCluster, DropConnectionsClosesOpenConnectionsAndKeepsListening) {
  TestCluster cluster;
  RawSocket before = connectTo(cluster.node(0));
  before.send(hex(kExistsRequest));
  // This waits for the first request, so the connection is accepted and served before it is
  // dropped.
  cluster.packet(0);
  cluster.node(0).dropConnections();
  EXPECT_TRUE(before.peerClosed());

  RawSocket after = connectTo(cluster.node(0));
  after.send(hex(kExistsRequest));
  EXPECT_TRUE(cluster.packet(1).valid);
  // The count covers every connection accepted, including the dropped one.
  EXPECT_EQ(cluster.node(0).connectionCount(), 2u);
}

constexpr size_t kNodeExchanges = 20;

struct NodeSequenceCase {
  const char* name;
  bool nodeCloses;  // the node closes the connection after its answer, else the client does
};

// Each of the 20 exchanges ends before the next one connects, so one worker thread serves them
// all, whichever side closes.
TEST(TestCluster, SmallExchangesOneAfterTheOtherStartNoThreadAfterTheFirst) {
  const NodeSequenceCase cases[] = {{"the client closes", false}, {"the node closes", true}};
  for (const NodeSequenceCase& row : cases) {
    SCOPED_TRACE(row.name);
    TestCluster cluster;
    Reply answer = Reply::status(0);
    // then() is called for its effect on answer, so the close follows the status packet.
    if (row.nodeCloses) answer.then(Reply::close());
    cluster.on(kMsgZad, kAny, answer);
    const std::string expected = hex("012c7598 0000000e 4b535132  0071 01 000004 00000000");
    for (size_t i = 0; i < kNodeExchanges; ++i) {
      RawSocket client = connectTo(cluster.node(0));
      client.send(hex(kExistsRequest));
      ASSERT_EQ(hexBytes(client.read(expected.size())), hexBytes(expected));
      if (row.nodeCloses) {
        // The node closes the socket after its worker is free again.
        EXPECT_EQ(client.readToEnd(), "");
        ASSERT_TRUE(client.peerClosed());
      } else {
        // This ends the client's side so that the node reads end of stream. waitForCloses then
        // holds the next connect until the node has recorded this close.
        client.shutdownWrite();
        // Recorded once the worker is free again.
        ASSERT_TRUE(cluster.waitForCloses(i + 1));
      }
    }
    EXPECT_EQ(cluster.node(0).connectionCount(), kNodeExchanges);
    EXPECT_EQ(cluster.engine().workerThreadsStarted(), 1u);
  }
}

// Connections of a burst, each holding a worker while it is open.
constexpr size_t kBurstConnections = 40;
// Short, so that idle workers end while the test waits for them to.
constexpr std::chrono::milliseconds kNodeIdleLimit{1};
// Short, so that the test waits little for it; long beside a client's send
// right after its connect, on a loaded machine.
constexpr std::chrono::milliseconds kShortReadTimeout{300};

// The first half of an exists request: a client that stops mid-request.
std::string halfRequest() {
  // The whole request is 41 bytes: the 8-byte head and the 33 (0x21) body bytes. The half is
  // therefore 20 bytes: the head, the magic and 8 of field 3's 10 bytes.
  const std::string whole = hex(kExistsRequest);
  return whole.substr(0, whole.size() / 2);
}

TEST(TestCluster, ABurstOfConnectionsStoppedMidRequestLeavesNoWorkerBehindOnceClosed) {
  ClusterConfig config;
  config.workerIdleLimit = kNodeIdleLimit;
  TestCluster cluster(config);
  // The threads are counted after the cluster starts, so its own threads are in the baseline.
  const size_t before = testsupport::processThreads();
  {
    std::vector<RawSocket> burst;
    for (size_t i = 0; i < kBurstConnections; ++i) {
      burst.push_back(connectTo(cluster.node(0)));
      burst.back().send(halfRequest());
    }
    // Every connection is served at once, each by a worker of its own.
    RawSocket served = connectTo(cluster.node(0));
    served.send(hex(kExistsRequest));
    // Only the served request is complete; the halves never become packets.
    ASSERT_TRUE(cluster.waitForPackets(1));
    // That is 40 held connections plus the served one, so 41 threads started.
    EXPECT_EQ(cluster.engine().workerThreadsStarted(), kBurstConnections + 1);
  }
  // Leaving the scope closed all 41 client sockets. After the node records each close, the worker
  // is expected to end within the 1 ms idle limit.
  ASSERT_TRUE(cluster.waitForCloses(kBurstConnections + 1));
  EXPECT_TRUE(cluster.engine().workers().waitForWorkersAtMost(0, testsupport::kHangLimit))
      << cluster.engine().workers().workers() << " workers left";
  // Fewer when a thread of an earlier test ended meanwhile; never more.
  EXPECT_TRUE(testsupport::waitForProcessThreadsAtMost(before))
      << testsupport::processThreads() << " threads, " << before << " before";
}

// With a 300 ms read time-out, the node closes the silent connection while the other connection
// gets its answer. The loop runs once with nothing sent and once with half a request.
TEST(TestCluster, AConnectionSilentForTheReadTimeOutIsClosedAndOthersAreServedMeanwhile) {
  ClusterConfig config;
  config.workerIdleLimit = kNodeIdleLimit;
  config.readTimeout = kShortReadTimeout;
  TestCluster cluster(config);
  cluster.on(kMsgZad, kAny, Reply::status(0));
  const std::string answer = hex("012c7598 0000000e 4b535132  0071 01 000004 00000000");
  for (const bool midRequest : {false, true}) {
    SCOPED_TRACE(midRequest ? "stopped mid-request" : "sent nothing");
    RawSocket silent = connectTo(cluster.node(0));
    if (midRequest) silent.send(halfRequest());
    RawSocket other = connectTo(cluster.node(0));
    other.send(hex(kExistsRequest));
    EXPECT_EQ(hexBytes(other.read(answer.size())), hexBytes(answer));
    // The client never closes this socket, so the close can only come from the node's read
    // time-out.
    EXPECT_TRUE(silent.peerClosed()) << "the silent connection is still open";
    // Ending the other connection as well lets every worker go idle and end.
    other.shutdownWrite();
    EXPECT_TRUE(other.peerClosed());
    EXPECT_TRUE(cluster.engine().workers().waitForWorkersAtMost(0, testsupport::kHangLimit))
        << cluster.engine().workers().workers() << " workers left";
  }
}

// Far more than the socket buffers of a loopback connection hold.
constexpr size_t kUnreadAnswer = 64u << 20;

// The 64 MiB reply cannot fit in the socket buffers, so the node's send stays blocked until the
// read time-out ends it.
TEST(TestCluster, AClientThatReadsNothingForTheReadTimeOutIsClosed) {
  ClusterConfig config;
  config.workerIdleLimit = kNodeIdleLimit;
  config.readTimeout = kShortReadTimeout;
  TestCluster cluster(config);
  cluster.on(kMsgZad, kAny, Reply::raw(std::string(kUnreadAnswer, 'x')));
  RawSocket client = connectTo(cluster.node(0));
  client.send(hex(kExistsRequest));
  ASSERT_TRUE(cluster.waitForPackets(1));
  // The node's send waits for the client to read until the time-out.
  EXPECT_TRUE(cluster.engine().workers().waitForWorkersAtMost(0, testsupport::kHangLimit))
      << cluster.engine().workers().workers() << " workers left";
  // Only the bytes that got through before the close reach the client, which is fewer than the
  // full reply.
  EXPECT_LT(client.readToEnd().size(), kUnreadAnswer);
  EXPECT_TRUE(client.peerClosed());
}

}  // namespace
}  // namespace testcluster
