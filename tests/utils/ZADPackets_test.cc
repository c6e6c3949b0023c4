/*
 * Tests ZADPacket and its request and reply subclasses against an in-process TestCluster. Most
 * tests connect a socket to node 0, then either read back what the cluster recorded, by arrival
 * index through cluster.packet(i), or script a Reply for the packet to receive. Request tests
 * compare field code order, values and raw bytes; reply tests check fields, control status, server
 * errors and network faults. The last two tests need no cluster and check blob id length and field
 * naming.
 */
#include "ZADPacket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClusterClientSupport.h"
#include "KQException.h"
#include "KQObjectGuid.h"
#include "KQStreamSocket.h"
#include "KQStringBuffer.h"
#include "ZADExportData.h"
#include "ZADFederationDiscoveryRequest.h"
#include "testcluster/Recorder.h"
#include "testcluster/TestCluster.h"

namespace {

using clusterclient::connectTo;
using clusterclient::messageOf;
using clusterclient::traceOf;
using clusterclient::wireBytes;
using testcluster::Fault;
using testcluster::kAny;
using testcluster::kMsgZad;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::TestCluster;
using testcluster::WirePacket;

using Codes = std::vector<int16_t>;

// 27 characters with the blob kind 'x' at position 13.
const char* const kBlobId = "0123456789ABCxEFGHIJKLMNOPQ";

class ZADPacketTest : public ::testing::Test {
protected:
  TestCluster cluster;
  // The transaction id text is handed by address to each packet a fixture test builds; it outlives
  // them because those packets are locals of the test body.
  KQStringBuffer id{"TX-zad"};
};

}  // namespace

// ---- Requests on the wire ------------------------------------------------------

TEST_F(ZADPacketTest, FamilyFieldsFollowTheCommonOnes) {
  ZADPacket plain(&id);
  ZADFederationDiscoveryRequest discovery(&id);
  // All packets of a test go out on this one socket, so the cluster numbers them in send order:
  // plain is packet 0 and discovery packet 1.
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  plain.send(*socket);
  discovery.send(*socket);

  RecordedPacket first = cluster.packet(0);
  ASSERT_TRUE(first.valid) << first.error;
  EXPECT_EQ(first.raw, wireBytes(plain));
  // The common codes lead in this order; a plain packet ends with 108 and 113, and the discovery
  // request appends 101 after them.
  EXPECT_EQ(first.packet.codes(), (Codes{4, 5, 0, 123, 301, 3, 108, 113}));
  EXPECT_EQ(first.packet.getInt(3), 42);
  EXPECT_EQ(first.packet.getInt(108), 1);
  EXPECT_EQ(first.packet.getInt(113), 0);

  RecordedPacket second = cluster.packet(1);
  EXPECT_EQ(second.packet.codes(), (Codes{4, 5, 0, 123, 301, 3, 108, 113, 101}));
  EXPECT_EQ(second.requestType(), 11);
}

TEST_F(ZADPacketTest, ExportDataSegmentsOnTheWire) {
  // One segment to build: constructor arguments, expected code order, the control value expected
  // in 113 and how many data bytes field 118 should carry.
  struct Case {
    const char* name;
    KQLong offset;
    bool withData;
    int length;
    const char* blobId;  // null: none given
    Codes codes;
    int control;
    size_t dataLength;
  };
  // Data segments place 113 before 114 and 118, while closing and aborted ones place it after
  // them. A closing segment with a non-empty blob id also ends with 102.
  const Codes head{4, 5, 0, 123, 301, 3, 108};
  auto with = [&head](Codes tail) {
    Codes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Length -1 yields control 23 with no bytes. Length 50 with null data yields control 0 and an
  // empty 118, and its offset of 2^40 needs the full 64-bit field.
  const std::vector<Case> cases = {
      {"data", 0, true, 100, kBlobId, with({113, 114, 118}), 0, 100},
      {"closing with blob id", 4096, false, 0, kBlobId, with({114, 118, 113, 102}), 1, 0},
      {"closing with empty blob id", 4096, false, 0, "", with({114, 118, 113}), 1, 0},
      {"closing without blob id", 4096, true, 0, nullptr, with({114, 118, 113}), 1, 0},
      {"aborted", 8192, true, -1, nullptr, with({114, 118, 113}), 23, 0},
      {"length without data", 1LL << 40, false, 50, nullptr, with({113, 114, 118}), 0, 0},
  };
  const std::string data(100, 'd');
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::unique_ptr<KQObjectGuid> blob;
    if (c.blobId != nullptr) {
      // An empty id builds a default KQObjectGuid, and its expected codes carry no 102.
      blob.reset(*c.blobId == '\0' ? new KQObjectGuid() : new KQObjectGuid(c.blobId));
    }
    ZADExportData segment(&id, c.offset, c.withData ? data.data() : nullptr, c.length, blob.get());
    segment.send(*socket);

    WirePacket sent = cluster.packet(i).packet;
    EXPECT_EQ(sent.codes(), c.codes);
    EXPECT_EQ(sent.getLong(114), c.offset);
    EXPECT_EQ(sent.getInt(113), c.control);
    EXPECT_EQ(sent.getBytes(118), std::string(c.dataLength, 'd'));
    // Field 118 keeps the byte-array type even when it holds no bytes.
    EXPECT_EQ(sent.find(118)->type, testcluster::kTypeByteArray);
    // Only the "closing with blob id" case expects 102.
    if (sent.has(102)) {
      EXPECT_EQ(sent.getText(102), kBlobId);
    }
  }
}

TEST_F(ZADPacketTest, SegmentsStartFromACopiedTemplate) {
  // This template is never initialised. Assigning it before each Init gives the segment fresh
  // fields, since a second Init on one object throws, as InitTwiceIsADuplicate shows.
  const ZADExportData prepared(&id);
  const std::string blobData = "first part|second part";
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  ZADExportData segment(&id);
  KQLong offset = 0;
  for (const std::string& piece : {std::string("first part|"), std::string("second part")}) {
    segment = prepared;
    segment.Init(&id, offset, piece.data(), static_cast<int>(piece.size()), nullptr);
    segment.send(*socket);
    offset += static_cast<KQLong>(piece.size());
  }
  KQObjectGuid blob(kBlobId);
  segment = prepared;
  segment.Init(&id, offset, nullptr, 0, &blob);
  segment.send(*socket);

  std::string received;
  for (size_t i = 0; i < 3; i++) {
    WirePacket sent = cluster.packet(i).packet;
    // Each offset must equal the bytes gathered so far: 0, then 11 after "first part|", then 22
    // for the closing packet.
    EXPECT_EQ(sent.getLong(114), static_cast<KQLong>(received.size()));
    received += sent.getBytes(118);
  }
  EXPECT_EQ(received, blobData);
  // Packet 2 is the closing one, with control 1 and the blob id.
  EXPECT_EQ(cluster.packet(2).packet.getInt(113), 1);
  EXPECT_EQ(cluster.packet(2).packet.getText(102), kBlobId);
}

// A segment sent from where its bytes are is on the wire exactly the packet
// that Init and send make, for sizes around a write packet; segments sent
// with "more follows" arrive whole once a packet without it follows.
TEST_F(ZADPacketTest, SegmentsSentFromTheirBytesAreThePacketsInitMakes) {
  // Sizes sit one below 16384, at it, at twice it, and one past four times it.
  const int sizes[] = {1, 16383, 16384, 32768, 65537};
  const int largest = 65537;
  // The recorder's cap is raised to twice the largest segment, so the raw packets compared below
  // fit.
  cluster.engine().recorder().setCap(2 * largest);
  std::string bytes(largest, '\0');
  // The pattern (i * 131) >> 3, cut to a char, varies along the buffer, so a segment taken from
  // the wrong offset gives different bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 3);
  const ZADExportData prepared(&id);
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  std::vector<std::string> expected;
  KQLong offset = 0;
  for (int size : sizes) {
    // made is only serialised by wireBytes and never sent; sent goes out through sendSegment,
    // which must match it byte for byte.
    ZADExportData made = prepared;
    made.Init(&id, offset, bytes.data(), size, nullptr);
    expected.push_back(wireBytes(made));
    ZADExportData sent = prepared;
    // Passing true marks that more follows; the closing send below goes without it.
    sent.sendSegment(*socket, &id, offset, bytes.data(), size, true);
    offset += size;
  }
  KQObjectGuid blob(kBlobId);
  ZADExportData closing = prepared;
  closing.Init(&id, offset, nullptr, 0, &blob);
  closing.send(*socket);

  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const RecordedPacket received = cluster.packet(i);
    EXPECT_EQ(received.rawSize, expected[i].size());
    // EXPECT_TRUE is used so a failure does not print both large byte strings.
    EXPECT_TRUE(received.raw == expected[i]);
  }
  // The closing packet arrives after the five segments, at index 5, with control 1.
  EXPECT_EQ(cluster.packet(expected.size()).packet.getInt(113), 1);
}

TEST_F(ZADPacketTest, InitTwiceIsADuplicate) {
  // This constructor already runs Init once, so the next Init stores the same codes again.
  ZADExportData segment(&id, 0, "abc", 3, nullptr);
  try {
    segment.Init(&id, 3, "def", 3, nullptr);
    FAIL() << "a second Init succeeded";
  } catch (KQParameterException& e) {
    EXPECT_EQ(messageOf(e), "cannot store duplicate codes");
  }
}

// ---- Replies -----------------------------------------------------------------------

TEST_F(ZADPacketTest, ReplyClassesReceiveTheirAnswers) {
  struct Case {
    const char* name;
    std::function<ZADPacket*()> make;
  };
  const std::vector<Case> cases = {
      {"export reply", [this] { return new ZADExportReply(&id); }},
      {"export ack", [this] { return new ZADExportAck(&id); }},
      {"import data", [this] { return new ZADImportData(&id); }},
      {"exists reply", [this] { return new ZADExistsReply(&id); }},
      {"purge reply", [this] { return new ZADPurgeReply(&id); }},
      {"federation reply", [this] { return new ZADFederationDiscoveryReply(&id); }},
  };
  // One rule answers each ZAD message with the same four fields. The data holds a leading NUL and
  // a 0xFF byte, and its explicit length of 9 keeps the NUL as data.
  cluster.on(kMsgZad, kAny,
             Reply::packet({testcluster::intField(113, 0), testcluster::longField(114, 4096),
                            testcluster::bytesField(118, std::string("\x00segment\xFF", 9)),
                            testcluster::textField(102, kBlobId)}));
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ZADPacket> reply(c.make());
    // A reply carries no transaction id of its own.
    EXPECT_FALSE(reply->GetExists(NetworkPacket::kNetTransactionIdCode));
    // A discovery request is sent first so the rule has a message to answer before the reply
    // reads.
    ZADFederationDiscoveryRequest(&id).send(*socket);
    reply->receive(*socket);
    EXPECT_EQ(reply->GetLong(ZADPacket::kOffsetCode), 4096);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->GetData(ZADPacket::kSegDataCode)),
                          static_cast<size_t>(reply->GetDataLen(ZADPacket::kSegDataCode))),
              std::string("\x00segment\xFF", 9));
    EXPECT_STREQ(reply->GetBlobID().toString(), kBlobId);
    // Control 0 in field 113 lets checkControl pass.
    EXPECT_NO_THROW(reply->checkControl());
  }
}

TEST_F(ZADPacketTest, StatusIsLeftToCheckControl) {
  // The status reply arrives on connect; receive accepts it, and only checkControl turns status 2
  // into an exception.
  cluster.onConnect(Reply::status(2, "not stored here"));
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  ZADExistsReply reply(&id);
  ASSERT_NO_THROW(reply.receive(*socket));
  EXPECT_THROW(reply.checkControl(), KQFileNotStoredException);
}

TEST_F(ZADPacketTest, ServerErrorFieldFailsTheReceive) {
  struct Case {
    int error;
    const char* text;
  };
  const std::vector<Case> cases = {{5, "disk on fire"}, {-3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case installs its own connect reply and opens a new socket.
    cluster.onConnect(Reply::error(c.error, c.text));
    std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
    ZADExportAck reply(&id);
    try {
      reply.receive(*socket);
      ADD_FAILURE() << "receive succeeded";
    } catch (KQServerErrorException& e) {
      EXPECT_EQ(e.getSystemError(), c.error);
      // The error code is -10005 whatever the server sent; the server's number, including -3, and
      // its text, even empty, go to the system error and message.
      EXPECT_EQ(e.getErrorCode(), -10005);
      EXPECT_EQ(messageOf(e), c.text);
      EXPECT_TRUE(e.isRetryable());
      EXPECT_NE(traceOf(e).find("ZADPacket.receive(-)"), std::string::npos) << traceOf(e);
    }
  }
}

TEST_F(ZADPacketTest, NetworkFailuresPassThroughWithBothTraces) {
  cluster.onConnect(Reply::fault(Fault::eofMarker()));
  std::unique_ptr<KQStreamSocket> socket = connectTo(cluster.node(0));
  ZADImportData reply(&id);
  try {
    reply.receive(*socket);
    FAIL() << "receive succeeded";
  } catch (KQSocketException& e) {
    EXPECT_EQ(messageOf(e), "Premature end of packet");
    const std::string trace = traceOf(e);
    // The network-level trace line must come before the ZADPacket one, so receive adds its line to
    // the socket exception's trace and rethrows it.
    const size_t inner = trace.find("Networkpacket::receive(Connection&)");
    const size_t outer = trace.find("ZADPacket.receive(-)");
    ASSERT_NE(inner, std::string::npos) << trace;
    ASSERT_NE(outer, std::string::npos) << trace;
    EXPECT_LT(inner, outer) << trace;
  }
}

// ---- Blob ids and names --------------------------------------------------------------

TEST(ZADPacketBlobIdTest, BlobIdLengthIsChecked) {
  // Without field 102, GetBlobID throws rather than returning an empty id.
  ZADExistsReply reply(nullptr);
  EXPECT_THROW(reply.GetBlobID(), KQRequiredPacketFieldMissingException);

  // One character past kMaxBlobIdLength trips the length check.
  reply.store(ZADPacket::kBlobIdCode, std::string(ZADPacket::kMaxBlobIdLength + 1, 'A').c_str());
  try {
    reply.GetBlobID();
    FAIL() << "an overlong blob id was accepted";
  } catch (KQParameterException& e) {
    EXPECT_EQ(messageOf(e), "Invalid blob id length");
  }
}

TEST(ZADPacketNamesTest, FamilyNamesFirstThenTheBaseTable) {
  struct Case {
    long code;
    const char* name;
  };
  // Code 152 has two names joined by "|"; 101, 123 and 126 take the ZAD family names, 4 comes from
  // the base table, and 120 has no name, so it falls back to "fieldcode=120".
  const std::vector<Case> cases = {
      {100, "ZAD_MIN_INDEX"},    {102, "ZAD_BLOBID"},
      {118, "ZAD_SEGDATA"},      {152, "ZAD_STORAGEBLOB_BASENAME|TRANSPORT_OBJECT_ID"},
      {219, "ZAD_ERROR_REASON"}, {300, "ZAD_MAX_INDEX"},
      {101, "ZAD_OPCODE"},       {123, "ZAD_CLIENT_VERSION"},
      {126, "ZAD_CLUSTER_ID"},   {4, "NET_SYSTEMID"},
      {120, "fieldcode=120"},
  };
  ZADPacket packet(nullptr);
  for (const Case& c : cases) {
    // The buffer is zeroed and its size is passed along, so GetFieldName writes within 64 bytes.
    char buffer[64] = {};
    packet.GetFieldName(c.code, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.name) << c.code;
  }
}
