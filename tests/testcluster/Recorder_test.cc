// What the cluster records: packets within a cap, and clients' closes.
#include "testcluster/Recorder.h"

#include <gtest/gtest.h>

#include "RawSocket.h"
#include "ZadPackets.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/TestCluster.h"

namespace testcluster {
namespace {

// One row of the cap table. A cap of 0 leaves the cluster's default in place, dataSize is the
// length of field 118's bytes, and cut says whether those bytes are longer than the cap, so that
// the recorded copy should come out shortened.
struct CapCase {
  const char* name;
  size_t cap;  // 0: the default
  size_t dataSize;
  bool cut;
};

// Each case gets a fresh cluster and sends one data packet over raw TCP. The handler copies field
// 118 at the time of the call, and the stored record is then compared field by field, with raw
// bytes and sizes checked separately.
TEST(Recorder, KeepsEveryFieldButLongBytesOnlyUpToTheCap) {
  const CapCase cases[] = {
      {"default cap, long data", 0, 100000, true},
      {"default cap, data within it", 0, kDefaultRecordCap, false},
      {"raised cap", 4096, 4000, false},
      {"lowered cap", 16, 17, true},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestCluster cluster;
    if (c.cap != 0) cluster.setRecordCap(c.cap);
    // Example: "lowered cap" gives cap 16 with 17 data bytes, one over the cap. "default cap, data
    // within it" sends exactly kDefaultRecordCap bytes and expects no cut, so a length equal to
    // the cap is kept whole.
    const size_t cap = c.cap == 0 ? kDefaultRecordCap : c.cap;
    std::string seen;
    // Answering with status 0 gives the client a reply, and read(1) below waits for it. By then
    // the handler has run, so `seen` is filled and the packet is recorded.
    cluster.on(kMsgZad, kAny, [&seen](const RecordedPacket& r) {
      seen = r.packet.getBytes(118);
      return Reply::status(0);
    });
    const std::string data(c.dataSize, 'd');
    const WirePacket sent = dataPacket(4096, data);
    RawSocket client = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
    client.send(sent.framed());
    ASSERT_FALSE(client.read(1).empty());

    const RecordedPacket r = cluster.packet(0);
    EXPECT_EQ(seen, data) << "the answer sees the whole packet";
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.packet.codes(), sent.codes());
    EXPECT_EQ(r.packet.getLong(114), 4096);
    // valueLength and rawSize keep the full sizes even when the stored bytes are cut, so 100000 is
    // reported in the first case.
    EXPECT_EQ(r.valueLength(118), c.dataSize);
    EXPECT_EQ(r.rawSize, sent.framed().size());
    // When cut, the decoded field and the raw frame both keep only their first `cap` bytes, and
    // field 118 is listed once in cutFields. Codes and field 114 still compare whole above.
    if (c.cut) {
      EXPECT_EQ(r.packet.getBytes(118), data.substr(0, cap));
      EXPECT_EQ(r.raw, sent.framed().substr(0, cap));
      EXPECT_EQ(r.cutFields.count(118), 1u);
    } else {
      EXPECT_EQ(r.packet, sent);
      EXPECT_EQ(r.raw, sent.framed());
      EXPECT_TRUE(r.cutFields.empty());
    }
  }
}

// Sends 64 packets of 256 KiB each over an in-process connection. Field 114 carries
// i*kPacketBytes, so the last record must hold 63*262144 = 16515072.
TEST(Recorder, ABlobOfManyLargePacketsLeavesLittleBehind) {
  constexpr size_t kPacketBytes = 256 * 1024;
  constexpr int kPackets = 64;  // 16 MiB through the recorder
  TestCluster cluster;
  auto connection = cluster.engine().connectLocal(0);
  const std::string piece(kPacketBytes, 'b');
  for (int i = 0; i < kPackets; ++i) {
    connection->send(dataPacket(static_cast<int64_t>(i * kPacketBytes), piece).framed());
  }
  EXPECT_EQ(connection->read(), "") << "read waits for the cluster to take them all";

  const std::vector<RecordedPacket> r = cluster.received();
  ASSERT_EQ(r.size(), static_cast<size_t>(kPackets));
  size_t kept = 0;
  for (const RecordedPacket& p : r) {
    // Sums what each record actually holds: the raw frame plus the stored field 118 bytes. Each
    // part is bounded by the cap.
    kept += p.raw.size() + p.packet.getBytes(118).size();
    EXPECT_EQ(p.valueLength(118), kPacketBytes);
  }
  // At most kDefaultRecordCap raw bytes plus kDefaultRecordCap field bytes per packet. The bound
  // therefore depends on the cap and the packet count, not on kPacketBytes.
  EXPECT_LE(kept, kPackets * 2 * kDefaultRecordCap);
  EXPECT_EQ(r.back().packet.getLong(114), static_cast<int64_t>((kPackets - 1) * kPacketBytes));
}

// Five connections end in different ways, but only three count as client closes: a clean TCP close
// after a reply, a half-close in the middle of a packet, and an in-process close. The close after
// Reply::close and the one from dropConnections are the cluster's own and must not be recorded.
TEST(Recorder, RecordsClientClosesNotTheClustersOwn) {
  TestCluster cluster;
  // Field 101 picks the answer: 2 gets status 0, 3 makes the node close the connection.
  cluster.on(kMsgZad, 2, Reply::status(0));
  cluster.on(kMsgZad, 3, Reply::close());
  const WirePacket exists{intField(3, kMsgZad), intField(101, 2)};
  const WirePacket closing{intField(3, kMsgZad), intField(101, 3)};
  {
    RawSocket clean = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
    clean.send(exists.framed());
    ASSERT_FALSE(clean.read(1).empty());
  }
  // Waiting for each close in turn fixes the order of the records, so closes[0], [1] and [2] below
  // match these connections.
  ASSERT_TRUE(cluster.waitForCloses(1));
  {
    RawSocket cut = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
    // Only 10 framed bytes are sent. The expected error below counts 2 of them as body, which
    // leaves 8 for the frame's prefix.
    cut.send(exists.framed().substr(0, 10));
    cut.shutdownWrite();
    ASSERT_TRUE(cut.peerClosed());
  }
  ASSERT_TRUE(cluster.waitForCloses(2));
  RawSocket closedByCluster = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
  closedByCluster.send(closing.framed());
  EXPECT_TRUE(closedByCluster.peerClosed());
  RawSocket dropped = RawSocket::tcp(cluster.node(0).host(), cluster.node(0).port());
  dropped.send(exists.framed());
  ASSERT_FALSE(dropped.read(1).empty());
  cluster.node(0).dropConnections();
  EXPECT_TRUE(dropped.peerClosed());
  cluster.engine().connectLocal(0)->close();
  ASSERT_TRUE(cluster.waitForCloses(3));
  // Stopping first means the lists read below can no longer change.
  cluster.stop();  // every node thread is done: nothing more can be recorded

  const std::vector<RecordedClose> closes = cluster.closes();
  ASSERT_EQ(closes.size(), 3u) << "the cluster's own closes are not the client's";
  const std::vector<RecordedPacket> packets = cluster.received();
  // packetsBefore is 1 because this connection sent exactly one complete packet before closing.
  EXPECT_EQ(closes[0].connection, packets[0].connection);
  EXPECT_EQ(closes[0].packetsBefore, 1u);
  EXPECT_FALSE(closes[0].midPacket);
  EXPECT_TRUE(closes[1].midPacket);
  // The half-sent packet is still recorded, as packets[1], with an error naming how many body
  // bytes arrived.
  EXPECT_EQ(packets[1].error, "connection closed after 2 of " + std::to_string(exists.body().size()) + " body bytes");
  EXPECT_EQ(closes[1].connection, packets[1].connection);
  EXPECT_EQ(closes[2].peer, "in-process");

  // Clearing received packets empties the close list too.
  cluster.clearReceived();
  EXPECT_TRUE(cluster.closes().empty());
}

// A recorder that keeps nothing still counts, so waits and sequences go on,
// and its memory does not grow with the packets it sees.
TEST(Recorder, KeepingNoneCountsWithoutKeeping) {
  // A Recorder on its own, with no cluster. The first record is kept, then keepNone drops it. The
  // second record gets sequence 1, so numbering counted the dropped one.
  Recorder recorder;
  recorder.record(RecordedPacket());
  recorder.keepNone();
  EXPECT_TRUE(recorder.received().empty()) << "what was kept is dropped";
  RecordedPacket seen;
  recorder.setObserver([&seen](const RecordedPacket& p) { seen = p; });
  recorder.record(RecordedPacket());
  recorder.recordClose(RecordedClose());
  EXPECT_TRUE(recorder.received().empty());
  EXPECT_TRUE(recorder.closes().empty());
  EXPECT_EQ(1u, seen.sequence) << "the sequence goes on";
  // Waits count every record and close seen, not those kept. With two records, waitFor(2) holds at
  // once and waitFor(3) fails without waiting.
  EXPECT_TRUE(recorder.waitFor(2, std::chrono::milliseconds(0)));
  EXPECT_TRUE(recorder.waitForCloses(1, std::chrono::milliseconds(0)));
  EXPECT_FALSE(recorder.waitFor(3, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace testcluster
