// The import answer, in process with the test cluster's own codec: how it
// cuts an object into packets, the digest fields it adds, and its faults.
#include "testcluster/ImportAnswers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FramedPackets.h"
#include "PatternBytes.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/ServerConnection.h"

namespace testcluster {
namespace {

// Builds an import request for node 0's ZAD handler. The descriptor flag selects the clip
// descriptor store, and a length of -1 reads to the end of the object, as the single-packet case
// expects. Every answer must echo the transaction id, and cutOf checks that it does.
WirePacket importRequest(const std::string& id, int64_t offset, int64_t length, bool descriptor = false) {
  return WirePacket{intField(kFieldMessageId, kMsgZad),    textField(kFieldTransactionId, "host/9/READ_BLOB"),
                    intField(kFieldZadOpcode, kZadImport), intField(kFieldImportClipDescriptor, descriptor ? 1 : 0),
                    textField(kFieldZadBlobId, id),        longField(kFieldImportOffset, offset),
                    longField(kFieldImportLength, length)};
}

// Each test gets a fresh engine with the default answers installed and a 5000-byte pattern blob
// already stored under its blob content address.
class ImportAnswerTest : public testing::Test {
protected:
  static constexpr size_t kBlobSize = 5000;

  // The blob is initialised before address is set in the body, because the address is derived from
  // the blob's content.
  ImportAnswerTest() : engine(ClusterConfig{}), blob(testsupport::patternText(kBlobSize)) {
    installAnswers(engine);
    address = contentAddress(blob, kBlobKind);
    engine.store().put(ObjectKind::kBlob, address, blob);
  }
  // Copies the whole report and changes only blockSize, so every other report field stays as it
  // was.
  void setBlockSize(int32_t size) {
    ClusterReport report = engine.report();
    report.blockSize = size;
    engine.setReport(report);
  }
  // Opens a new connection to node 0 on each call, which replaces the previous one. The connection
  // is kept as a member so a test can ask afterwards whether the cluster closed it.
  std::vector<WirePacket> import(int64_t offset, int64_t length) {
    connection = engine.connectLocal(0);
    connection->send(importRequest(address, offset, length).framed());
    return packetsIn(connection->read());
  }

  ClusterEngine engine;
  std::string blob;
  std::string address;
  std::unique_ptr<LocalConnection> connection;
};

// Offset and size of each data packet, the data together, and the last packet.
struct Cut {
  // Each data packet adds one entry: the offset it echoes and the size of its data.
  std::vector<std::pair<int64_t, size_t>> pieces;
  std::string data;
  // Stays -1 when no packet arrived at all.
  int32_t lastControl = -1;
};

// Packets without a data field, such as status-only or final packets, add nothing to pieces or
// data.
Cut cutOf(const std::vector<WirePacket>& packets) {
  Cut cut;
  for (const WirePacket& p : packets) {
    EXPECT_EQ(p.getText(kFieldTransactionId), "host/9/READ_BLOB");
    if (p.has(kFieldImportData)) {
      const std::string bytes = p.getBytes(kFieldImportData);
      cut.pieces.emplace_back(p.getLong(kFieldImportOffset), bytes.size());
      cut.data += bytes;
    }
  }
  // The last packet's control value tells a finished answer from one cut short.
  if (!packets.empty()) cut.lastControl = packets.back().getInt(kFieldControl);
  return cut;
}

TEST_F(ImportAnswerTest, PacketsHoldWholeBlocksAndEndOnTheirBoundariesUnlessThePlanSaysOtherwise) {
  using Pieces = std::vector<std::pair<int64_t, size_t>>;
  const int64_t chunk2 = 2 * 100000;  // two blocks of 100000 fit in one packet
  // The 450000-byte object spans four and a half blocks of 100000, so a range can start and end
  // inside blocks.
  const std::string big = testsupport::patternText(450000);
  const std::string bigAddress = contentAddress(big, kBlobKind);
  engine.store().put(ObjectKind::kBlob, bigAddress, big);
  struct Case {
    const char* name;
    int32_t blockSize;
    ImportPlan plan;
    const std::string* object;
    int64_t offset;
    int64_t length;
    Pieces pieces;
  } cases[] = {
      {"no block size: one packet", 0, {}, &blob, 0, -1, {{0, 5000}}},
      {"a range inside the object", 1000, {}, &blob, 1000, 2000, {{1000, 2000}}},
      {"a range past the end stops at the end", 1000, {}, &blob, 4000, 3000, {{4000, 1000}}},
      {"at the end: nothing", 1000, {}, &blob, 5000, 100, {}},
      {"past the end: nothing", 1000, {}, &blob, 7000, -1, {}},
      {"whole blocks, cut on their boundaries",
       100000,
       {},
       &big,
       150000,
       300000,
       {{150000, 50000}, {200000, chunk2}, {400000, 50000}}},
      {"plan: 700 bytes a packet, the first 300",
       1000,
       {700, 300},
       &blob,
       2000,
       2000,
       {{2000, 300}, {2300, 700}, {3000, 700}, {3700, 300}}},
  };
  // For the 150000+300000 case, the first packet runs only to the boundary at 200000 (50000
  // bytes), then two whole blocks fill one packet, then 50000 bytes reach the requested end. With
  // the plan, packets hold 300, then 700, 700, and the remaining 300 up to 4000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBlockSize(c.blockSize);
    const std::string& id = c.object == &blob ? address : bigAddress;
    // The script is cleared on every node before the rule is added, so only this case's plan
    // answers the import.
    engine.clearScript(kAllNodes);
    engine.addRule(Rule::on(kMsgZad, kZadImport).answer(importAnswer(engine, c.plan)));
    connection = engine.connectLocal(0);
    connection->send(importRequest(id, c.offset, c.length).framed());
    const Cut cut = cutOf(packetsIn(connection->read()));
    EXPECT_EQ(cut.pieces, c.pieces);
    // The offset is clamped to the object's size so substr does not throw for the past-the-end
    // cases; with 7000 on the 5000-byte blob, from is 5000 and the expected data is empty.
    const size_t from = std::min<size_t>(static_cast<size_t>(c.offset), c.object->size());
    EXPECT_EQ(cut.data, c.object->substr(from, cut.data.size()));
    // Even an answer with no data ends with a packet carrying the last-packet control value.
    EXPECT_EQ(cut.lastControl, kImportLastControl);
  }
}

// Offset 2048 is a multiple of the 1024 block size, so the first packet carries the MD5 chaining
// state after bytes 0..2047. The final packet carries the content address of bytes 0..3071, the
// end of the range. The answer is one data packet plus the final packet.
TEST_F(ImportAnswerTest, AtABlockBoundaryItSendsTheStateBeforeAndTheDigestUpToTheEnd) {
  setBlockSize(1024);
  const std::vector<WirePacket> packets = import(2048, 1024);
  ASSERT_EQ(packets.size(), 2u);
  Md5 prefix;
  prefix.update(blob.substr(0, 2048));
  EXPECT_EQ(packets.front().getText(kFieldImportPartialState), digestText(prefix.chainingState(), 0));
  EXPECT_FALSE(packets.back().has(kFieldImportPartialState));
  EXPECT_EQ(packets.back().getText(kFieldImportDigest), contentAddress(blob.substr(0, 3072), kBlobKind));
  EXPECT_FALSE(packets.front().has(kFieldImportDigest));

  // MD5 has a chaining state only after whole 64-byte blocks, so a block size of 1000 gets no
  // fields even at offset 2000. Offset 0 has no prefix to send.
  struct Case {
    const char* name;
    int32_t blockSize;
    int64_t offset;
  } without[] = {{"from the start", 1024, 0},
                 {"not on a block boundary", 1024, 1000},
                 {"no block size", 0, 2048},
                 {"a block size that is no multiple of 64", 1000, 2000}};
  for (const Case& c : without) {
    SCOPED_TRACE(c.name);
    setBlockSize(c.blockSize);
    for (const WirePacket& p : import(c.offset, 1000)) {
      EXPECT_FALSE(p.has(kFieldImportPartialState));
      EXPECT_FALSE(p.has(kFieldImportDigest));
    }
  }
}

// A clip descriptor is stored and looked up by the clip id derived from its text.
TEST_F(ImportAnswerTest, ClipDescriptorsAreFoundByTheClipIdAndBlobsByTheirContentAddress) {
  const std::string descriptor = "<ecml version=\"3.0\"/>";
  const std::string clipId = contentAddress(descriptor, kClipKind);
  engine.store().put(ObjectKind::kDescriptor, clipId, descriptor);
  connection = engine.connectLocal(0);
  connection->send(importRequest(clipId, 0, -1, true).framed());
  EXPECT_EQ(cutOf(packetsIn(connection->read())).data, descriptor);

  // Text after the content address does not stop the blob from being found.
  connection->send(importRequest(address + "DISCRIMINATOR1", 10, 5).framed());
  EXPECT_EQ(cutOf(packetsIn(connection->read())).data, blob.substr(10, 5)) << "the id after the content address";

  // A descriptor asked for as a blob is not found, and so is an id with a path in it. Each refusal
  // is one packet whose control is the status, still echoing the transaction id.
  struct Case {
    const char* name;
    WirePacket request;
    int32_t status;
  } refused[] = {{"not stored", importRequest(clipId, 0, -1, false), kImportNotStored},
                 {"not a plain name", importRequest("../" + address, 0, -1), kImportNotStored},
                 {"negative offset", importRequest(address, -1, 10), kImportRefused}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    connection->send(c.request.framed());
    const std::vector<WirePacket> packets = packetsIn(connection->read());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].getInt(kFieldControl), c.status);
    EXPECT_EQ(packets[0].getText(kFieldTransactionId), "host/9/READ_BLOB");
  }
}

// With 1024-byte packets, 3000 bytes make 3 data packets plus the final one, which is the 3 + 1 in
// the counts. Two empty packets first give 6 packets, and a close at packet 2 leaves packets 0 and
// 1.
TEST_F(ImportAnswerTest, FaultsHitThePacketOfTheirIndex) {
  setBlockSize(1024);
  struct Case {
    const char* name;
    size_t ImportPlan::*fault;
    size_t at;
    size_t packets;  // what arrives
    bool closed;
  } cases[] = {
      {"close in place of packet 2", &ImportPlan::closeAt, 2, 2, true},
      {"silent from packet 1", &ImportPlan::silentAt, 1, 1, false},
      {"status in packet 1", &ImportPlan::statusAt, 1, 2, false},
      {"two empty packets first", &ImportPlan::emptyPackets, 2, 2 + 3 + 1, false},
      {"flipped byte", &ImportPlan::flipAt, 1, 3 + 1, false},
      {"wrong offset echo", &ImportPlan::wrongOffsetAt, 2, 3 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPlan plan;
    plan.packetBytes = 1024;
    // The member pointer sets just this case's fault index. The checks below read the other fault
    // fields at the values ImportPlan starts with.
    plan.*c.fault = c.at;
    plan.status = 13;
    engine.clearScript(kAllNodes);
    engine.addRule(Rule::on(kMsgZad, kZadImport).answer(importAnswer(engine, plan)));
    const std::vector<WirePacket> packets = import(0, 3000);
    ASSERT_EQ(packets.size(), c.packets);
    EXPECT_EQ(connection->closedByCluster(), c.closed);
    if (plan.statusAt != ImportPlan::kNone) {
      EXPECT_EQ(packets[plan.statusAt].getInt(kFieldControl), 13);
      EXPECT_FALSE(packets[plan.statusAt].has(kFieldImportData));
    }
    if (plan.emptyPackets > 0) {
      EXPECT_FALSE(packets[0].has(kFieldImportData));
      EXPECT_FALSE(packets[1].has(kFieldImportData));
      // After the two empty packets, the data still starts at offset 0.
      EXPECT_EQ(packets[2].getLong(kFieldImportOffset), 0);
    }
    if (plan.flipAt != ImportPlan::kNone) {
      const std::string data = packets[1].getBytes(kFieldImportData);
      // The fault inverts only the first byte of packet 1, which is blob[1024]; the other 1023
      // bytes arrive unchanged.
      EXPECT_EQ(data[0], static_cast<char>(~blob[1024]));
      EXPECT_EQ(data.substr(1), blob.substr(1025, 1023));
    }
    if (plan.wrongOffsetAt != ImportPlan::kNone) {
      EXPECT_EQ(packets[1].getLong(kFieldImportOffset), 1024);
      // Packet 1 echoes its true offset, while packet 2 echoes 2049 in place of 2048.
      EXPECT_EQ(packets[2].getLong(kFieldImportOffset), 2049);
    }
  }
}

}  // namespace
}  // namespace testcluster
