// The monitoring channel over a plain TCP socket: the open accept, the
// information documents in parts, an event registration that receives
// what the test pushes between the answers to its own requests,
// keep-alives, and the end that answers an unregister.
#include "testcluster/MonitorFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FramedPackets.h"
#include "RawSocket.h"
#include "testcluster/TestCluster.h"

namespace testcluster {
namespace {

// Builds only the header every monitor request shares: message id, transaction id, protocol
// version 2 and the opcode. Callers chain add() for the fields each opcode needs.
WirePacket monitorRequest(int32_t opcode) {
  return WirePacket{intField(kFieldMessageId, kMsgMonitor), textField(kFieldTransactionId, "host/1/MONITOR"),
                    intField(kFieldMonitorVersion, 2), intField(kFieldMonitorOpcode, opcode)};
}

// One framed packet from the socket.
WirePacket readPacket(RawSocket& socket) {
  // Reads the fixed frame head first, because the body's length is only known from the big-endian
  // 32-bit value at offset 4 of that head.
  const std::string head = socket.read(kFrameHeadSize);
  EXPECT_EQ(head.size(), kFrameHeadSize);
  // A short head means the peer closed or sent too little. Returning an empty packet lets the
  // failed expectation report it, rather than reading a length from garbage.
  if (head.size() != kFrameHeadSize) return WirePacket{};
  const std::string body = socket.read(static_cast<size_t>(readBeInt32(head, 4)));
  const std::vector<WirePacket> packets = packetsIn(head + body);
  return packets.empty() ? WirePacket{} : packets.front();
}

// Each test gets its own cluster, a feed serving that cluster's monitor messages, and a raw TCP
// socket already connected to node 0.
class MonitorFeedTest : public testing::Test {
protected:
  MonitorFeedTest() : feed(cluster), socket(RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port())) {}

  // Opens the monitor session under a user name and checks that the accept echoes the open opcode.
  // Tests that register streams call this first.
  void open() {
    socket.send(monitorRequest(kMonitorOpen).add(textField(kFieldMonitorUser, "monitor")).framed());
    const WirePacket accept = readPacket(socket);
    EXPECT_EQ(accept.getInt(kFieldMonitorOpcode), kMonitorOpen);
  }

  // Registers the stream for events and reads the answer.
  void registerEvents(const std::string& streamId) {
    socket.send(monitorRequest(kMonitorRegister)
                    .add(textField(kFieldMonitorStreamId, streamId))
                    .add(intField(kFieldMonitorEventType, kMonitorEventRequest))
                    .framed());
    EXPECT_EQ(readPacket(socket).getInt(kFieldMonitorOpcode), kMonitorRegister);
  }

  // Members are initialised in declaration order, and both the feed and the socket use the cluster
  // in their initialisers, so the cluster must stay declared first.
  TestCluster cluster;
  MonitorFeed feed;
  RawSocket socket;
};

TEST_F(MonitorFeedTest, TheOpenAcceptReportsTheIdleTimeOutWhenOneIsSet) {
  // The same socket is opened twice, so the only difference between the two accepts is the idle
  // timeout set in between.
  socket.send(monitorRequest(kMonitorOpen).framed());
  EXPECT_FALSE(readPacket(socket).has(kFieldMonitorIdleTimeout));
  feed.setIdleTimeout(60000);
  socket.send(monitorRequest(kMonitorOpen).framed());
  EXPECT_EQ(readPacket(socket).getInt(kFieldMonitorIdleTimeout), 60000);
}

TEST_F(MonitorFeedTest, ADocumentComesInPartsAndThenTheEnd) {
  feed.setDocuments("<?xml?><discovery/>", "<?xml?><statistics/>");
  // The statistics document is 20 bytes, so 8-byte parts give three parts (8, 8, 4) and then the
  // end.
  feed.setPartSize(8);
  open();
  socket.send(monitorRequest(kMonitorRegister)
                  .add(textField(kFieldMonitorStreamId, "S1"))
                  .add(intField(kFieldMonitorEventType, kMonitorInfoRequest))
                  .add(textField(kFieldMonitorFilter, std::string("command ") + kStatisticsCommand))
                  .framed());
  std::string document;
  // Ten reads are more than three parts and an end need; the cap only bounds the loop if the end
  // never comes.
  for (int parts = 0; parts < 10; ++parts) {
    const WirePacket part = readPacket(socket);
    EXPECT_EQ(part.getText(kFieldSystemId), cluster.clusterId());
    if (part.getInt(kFieldMonitorOpcode) == kMonitorEnd) break;
    EXPECT_EQ(part.getInt(kFieldMonitorOpcode), kMonitorPart);
    document += part.getBytes(kFieldMonitorResult);
  }
  // The filter names the statistics command, so the joined parts must equal the second document,
  // not the discovery one.
  EXPECT_EQ(document, "<?xml?><statistics/>");
}

TEST_F(MonitorFeedTest, PushedEventsGoToTheRegisteredStreamUntilItUnregisters) {
  open();
  registerEvents("S2");
  // Waiting for the registration first makes sure pushEvent finds the stream; its result is the
  // number of streams the event went to.
  ASSERT_TRUE(feed.waitForRegistrations(1));
  EXPECT_EQ(feed.pushEvent("<event/>"), 1u);
  const WirePacket event = readPacket(socket);
  EXPECT_EQ(event.getInt(kFieldMonitorOpcode), kMonitorEvent);
  EXPECT_EQ(event.getText(kFieldSystemId), cluster.clusterId());
  EXPECT_EQ(event.getBytes(kFieldMonitorResult), "<event/>");

  socket.send(monitorRequest(kMonitorKeepAlive).framed());
  EXPECT_EQ(readPacket(socket).getInt(kFieldMonitorOpcode), kMonitorKeepAlive);
  EXPECT_EQ(feed.keepAlivesReceived(), 1u);

  // After the unregister is answered with the end, no stream is left, so a later push reaches
  // nobody and returns 0.
  socket.send(monitorRequest(kMonitorUnregister).add(textField(kFieldMonitorStreamId, "S2")).framed());
  EXPECT_EQ(readPacket(socket).getInt(kFieldMonitorOpcode), kMonitorEnd);
  EXPECT_EQ(feed.openStreams(), 0u);
  EXPECT_EQ(feed.pushEvent("<late/>"), 0u);
}

TEST_F(MonitorFeedTest, APushToAClosedConnectionForgetsTheStream) {
  open();
  registerEvents("S3");
  // Closing the node's side of the connection leaves the stream registered. The push is what finds
  // the dead connection, delivers nothing and drops the stream.
  cluster.node(0).dropConnections();
  EXPECT_TRUE(socket.peerClosed());
  EXPECT_EQ(feed.pushEvent("<event/>"), 0u);
  EXPECT_EQ(feed.openStreams(), 0u);
}

TEST_F(MonitorFeedTest, RefusalAnswersOpcodeFive) {
  feed.setRefusal(true);
  open();
  // Under refusal the register is answered with the refused opcode and is not counted as a
  // registration, although it carries no stream id.
  socket.send(monitorRequest(kMonitorRegister).add(intField(kFieldMonitorEventType, kMonitorEventRequest)).framed());
  EXPECT_EQ(readPacket(socket).getInt(kFieldMonitorOpcode), kMonitorRefused);
  EXPECT_EQ(feed.registrationsReceived(), 0u);
}

}  // namespace
}  // namespace testcluster
