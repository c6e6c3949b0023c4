// The blob read transaction against the test cluster over loopback: ranges,
// block alignment and packets of any size, digest checks (whole blobs,
// partial digest states resumed), round-trip data, redirects, and replies
// that must be refused, with the connection left for the next read.
#include "ZADReadBlobTransaction.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "BlobStreamSupport.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "ContextTestSupport.h"
#include "KQBasicGenericStream.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "OsFaults.h"
#include "KQStreams.h"
#include "QdnLibInterface.h"
#include "PatternBytes.h"
#include "TestFiles.h"
#include "TransactionFactory.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"

namespace {

using blobstreams::Sink;
using blobstreams::StSinkStream;

using testcluster::ImportPlan;
using testcluster::kMsgZad;
using testcluster::kZadImport;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::WirePacket;

constexpr KQLong kLongMax = std::numeric_limits<KQLong>::max();
// Reads that pass this option are windows: their requests start on a block boundary, as the cases
// below show. Reads that pass 0 ask for the blob's whole size instead.
constexpr long kWindow = ZADReadBlobTransaction::kNoDigestFromStartOption;
// What a cluster that reports no block size has.
constexpr int kNoBlockSize = 0;
// How long a read waits for a cluster that stays silent.
constexpr int kSilenceWaitMillis = 300;

// What a read did: the bytes the stream got, or the failure.
struct Outcome {
  std::string data;
  // Set from the caught KQException's error code, so it stays 0 only when init and run both
  // returned.
  int code = 0;  // 0: success
  std::string trace;
  // Network failures are checked by their type rather than a code, because the tests that expect
  // them pin no error code.
  bool network = false;
};

// Reads through the cluster's first node into a sink of that buffer size
// (0: the stream takes the packets' bytes); blobId "-" reads the clip
// descriptor. The transaction is deleted after its failure was caught, so
// that only the read itself decides what becomes of its connection.
Outcome readInto(Cluster& cluster, KQClipContext& clip, KQTagContext& tag, const std::string& clipId,
                 const std::string& blobId, KQLong offset, KQLong length, KQLong size, long options,
                 size_t buffer = 0) {
  Outcome out;
  Sink sink;
  // A zero-sized buffer makes the sink take each packet's bytes as they come. A size such as 97 or
  // 50 splits the delivery into chunks that cut across packet boundaries.
  sink.buffer.resize(buffer);
  StSinkStream stream(&sink);
  KQStringBuffer id("host/1/READ_BLOB");
  // The transaction comes from the process-wide factory, bound to the cluster's first node. The
  // unique_ptr owns it, so it is deleted on both the success and the failure path.
  std::unique_ptr<ZADReadBlobTransaction> read(TransactionFactory::GetInstance()->createReadBlobTransaction(
      &cluster, clip, tag, cluster.getNodeAtIndex(0), &id));
  KQClipGuid clipGuid(clipId.c_str());
  KQBlobGuid blobGuid;
  // For "-" the blob guid stays default-constructed, which makes the read ask for the clip
  // descriptor.
  if (blobId != "-") blobGuid.SetID(blobId.c_str());
  try {
    read->init(stream.get(), clipGuid, blobGuid, offset, length, size, options);
    read->run();
  } catch (KQException& e) {
    out.code = e.getErrorCode();
    out.trace = clustertest::traceOf(e);
    out.network = dynamic_cast<KQNetworkException*>(&e) != nullptr;
  }
  // Deleting the transaction here, after the catch, means any connection handling done by its
  // destructor has happened before the test looks at open sockets.
  read.reset();
  // The sink's bytes are taken only after the transaction is gone, so a failed read still reports
  // whatever it delivered before failing.
  out.data = sink.data;
  return out;
}

class ReadBlobTest : public testing::Test {
protected:
  // With 1024-byte blocks and a 10000-byte blob, the last block starts at 9216 and the blob ends
  // 784 bytes into it.
  static constexpr int kBlock = 1024;
  static constexpr size_t kBlobSize = 10000;

  ReadBlobTest()
      : blob(testsupport::patternText(kBlobSize)),
        blobId(testcluster::contentAddress(blob, testcluster::kBlobKind)),
        clipId(testcluster::contentAddress("a clip", testcluster::kClipKind)),
        cluster(clustertest::clusterWithNodes(clustertest::nodeAddresses(testCluster))),
        clip(contexttest::clipContext()),
        tag(contexttest::tagContext()) {
    // A manager of the test's own, whose sockets are all this test's.
    ConnectionManager::SetInstance(nullptr);
    // The blob is stored under its own content address, so a whole read's digest matches the id
    // the client asks for.
    testCluster.engine().store().put(ObjectKind::kBlob, blobId, blob);
    testcluster::ClusterReport report = testCluster.engine().report();
    report.blockSize = kBlock;
    testCluster.engine().setReport(report);
    // The block size is set on both sides: the test cluster reports it, and the client's cluster
    // object uses it to align windows.
    cluster->setBlockSize(kBlock);
  }

  Outcome read(KQLong offset, KQLong length, KQLong size, long options, size_t buffer = 0,
               const std::string& objectId = std::string()) {
    // An empty objectId means the fixture's blob. Any other id, such as a large blob's address or
    // "-", is passed through unchanged.
    return readInto(*cluster, *clip, *tag, clipId, objectId.empty() ? blobId : objectId, offset, length, size, options,
                    buffer);
  }
  // Length -1 means "to the end", and options 0 make this a whole, digested read of the 10000
  // bytes.
  Outcome readWhole() { return read(0, -1, static_cast<KQLong>(kBlobSize), 0); }

  // The next import is answered under the plan.
  void planNextImport(const ImportPlan& plan) {
    // Each rule answers one import, so every read that needs a particular answer plans it right
    // before reading. A default ImportPlan serves the stored object without faults.
    testCluster.addRule(Rule::on(kMsgZad, kZadImport).answer(testcluster::importAnswer(testCluster.engine(), plan)));
  }
  void answerNextImport(Reply reply) { testCluster.addRule(Rule::on(kMsgZad, kZadImport).reply(std::move(reply))); }

  std::vector<RecordedPacket> importRequests() {
    std::vector<RecordedPacket> out;
    for (const RecordedPacket& p : testCluster.received()) {
      if (p.messageId() == kMsgZad && p.requestType() == kZadImport) out.push_back(p);
    }
    return out;
  }

  // The placeholder pool is the process's: the next case finds it without a block size.
  ~ReadBlobTest() override {
    // Without this reset, the block size from this case would still be set in the shared pool when
    // the next case starts.
    contexttest::placeholderPool().setServerBlockSize(KQPool::kBlockSizeNotSet);
    ConnectionManager::SetInstance(nullptr);
  }

  // Members initialize in declaration order, so testCluster exists before cluster is built from
  // its node addresses. In the same way, blob exists before blobId is computed from it.
  testcluster::TestCluster testCluster;
  std::string blob;
  std::string blobId;
  std::string clipId;
  std::unique_ptr<Cluster> cluster;
  std::unique_ptr<KQClipContext> clip;
  std::unique_ptr<KQTagContext> tag;
};

// A data packet of the import, and its last packet.
WirePacket dataPacket(int64_t offset, const std::string& bytes) {
  // The tests read field 114 as an offset, both in requests and in the data packets they echo.
  // Field 113 is 0 here and 1 in lastPacket.
  return WirePacket{testcluster::intField(113, 0), testcluster::longField(114, offset),
                    testcluster::bytesField(118, bytes)};
}
WirePacket lastPacket() { return WirePacket{testcluster::intField(113, 1)}; }

TEST_F(ReadBlobTest, OnlyTheAskedRangeReachesTheStreamWhateverThePacketsHold) {
  struct Case {
    const char* name;
    KQLong offset;
    KQLong length;
    long options;
    ImportPlan plan;
    size_t buffer;
    KQLong requestOffset;  // as sent
    KQLong requestLength;
  } cases[] = {
      {"whole blob, digested", 0, -1, 0, {}, 0, 0, 10000},
      {"whole blob into small buffers", 0, -1, 0, {}, 97, 0, 10000},
      {"inside one block", 1100, 500, kWindow, {}, 0, 1024, 1024},
      {"across blocks", 1000, 2000, kWindow, {}, 0, 0, 3072},
      {"across blocks, from a boundary on", 2500, 3000, kWindow, {}, 61, 2048, 4096},
      {"at the end", 9500, 500, kWindow, {}, 0, 9216, 1024},
      {"past the end", 9500, 5000, kWindow, {}, 0, 9216, 1024},
      {"from past the end", 12000, 10, kWindow, {}, 0, 12000, 0},
      {"unaligned packets", 2500, 3000, kWindow, {700, 300}, 0, 2048, 4096},
      {"unaligned into buffers", 1000, 2000, kWindow, {333, 0}, 50, 0, 3072},
      {"a first packet shorter than the skip", 2600, 1000, kWindow, {200, 100}, 0, 2048, 2048},
      {"seven bytes a packet", 1030, 20, kWindow, {7, 0}, 0, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan gives the packet size and the leftover, e.g. {700, 300}, which are not multiples of
    // the block. The stream must still get exactly the asked range.
    planNextImport(c.plan);
    const Outcome out = read(c.offset, c.length, static_cast<KQLong>(kBlobSize), c.options, c.buffer);
    ASSERT_EQ(out.code, 0) << out.trace;
    // Clamping the start keeps substr from throwing for the case that starts past the end, where
    // the expected data is empty.
    const size_t from = std::min(static_cast<size_t>(c.offset), kBlobSize);
    // A negative length means the rest of the blob, which npos expresses for substr.
    const size_t count = c.length < 0 ? std::string::npos : static_cast<size_t>(c.length);
    EXPECT_EQ(out.data, blob.substr(from, count));
    // Only the latest import request matters here, because each case adds one request.
    const RecordedPacket request = importRequests().back();
    EXPECT_EQ(request.packet.getLong(114), c.requestOffset);
    EXPECT_EQ(request.packet.getLong(115), c.requestLength);
  }
}

TEST_F(ReadBlobTest, TheRequestCarriesItsFieldsInOrder) {
  ASSERT_EQ(readWhole().code, 0);
  const WirePacket request = importRequests().at(0).packet;
  const std::vector<int16_t> codes = request.codes();
  // Only the last eleven codes are compared. Any fields before them are left out of the
  // comparison.
  const std::vector<int16_t> own(codes.end() - 11, codes.end());
  EXPECT_EQ(own, (std::vector<int16_t>{101, 187, 103, 111, 124, 102, 105, 114, 115, 157, 155}));
  EXPECT_EQ(request.getInt(101), 0);
  // Field 187 is 1 when the client digests. The second request, sent under the reading calc mode,
  // carries 0 instead.
  EXPECT_EQ(request.getInt(187), 1) << "the client digests";
  EXPECT_EQ(request.getLong(103), static_cast<int64_t>(kBlobSize));
  EXPECT_EQ(request.getText(111), "MD5");
  EXPECT_EQ(request.getInt(124), 0);
  EXPECT_EQ(request.getText(102), blobId);
  EXPECT_EQ(request.getText(105), clipId);
  EXPECT_EQ(request.getInt(157), 1);
  EXPECT_EQ(request.getInt(155), 0);
  EXPECT_EQ(request.getText(5), "host/1/READ_BLOB");

  // Round-trip data held by the contexts goes back; the cluster computes
  // the address once the reading calc mode is set.
  ZADReadBlobTransaction::SetReadingCalcMode(1);
  tag->getExistsRoundTripPacket().store(1, "exists");
  clip->getClipRoundTripPacket().store(1, "clip");
  tag->getBlobRoundTripPacket().store(1, "blob");
  const Outcome again = readWhole();
  ZADReadBlobTransaction::SetReadingCalcMode(0);
  ASSERT_EQ(again.code, 0) << again.trace;
  const WirePacket second = importRequests().at(1).packet;
  EXPECT_EQ(second.getInt(187), 0);
  const std::vector<int16_t> codes2 = second.codes();
  // Under the reading calc mode, the three round-trip packets stored in the contexts follow fields
  // 157 and 155 at the end of the request, in the order 158, 165, 163.
  EXPECT_EQ(std::vector<int16_t>(codes2.end() - 5, codes2.end()), (std::vector<int16_t>{157, 158, 155, 165, 163}));
  EXPECT_EQ(second.getPacket(158).getText(1), "exists");
  EXPECT_EQ(second.getPacket(165).getText(1), "clip");
  EXPECT_EQ(second.getPacket(163).getText(1), "blob");
}

TEST_F(ReadBlobTest, WithRoundTripDataInBothContextsTheRequestIsSentWithOneReason) {
  // Both contexts hold SPOF round-trip data and a reason of 1, so the request carries field 178
  // from the clip and field 179 from the tag.
  clip->getSPOFRoundTripPacket().store(1, "clip spof");
  clip->setRoundTripDataReason(1);
  tag->getSPOFRoundTripPacket().store(1, "tag spof");
  tag->setRoundTripDataReason(1);
  const Outcome out = readWhole();
  ASSERT_EQ(out.code, 0) << out.trace;
  EXPECT_EQ(out.data, blob);
  const WirePacket request = importRequests().at(0).packet;
  EXPECT_EQ(request.getPacket(178).getText(1), "clip spof");
  EXPECT_EQ(request.getPacket(179).getText(1), "tag spof");
  EXPECT_EQ(request.getInt(180), 1);
  // Field 180 is counted across all codes to show that two contexts with reasons still yield a
  // single reason field.
  size_t reasons = 0;
  for (int16_t code : request.codes()) reasons += code == 180 ? 1 : 0;
  EXPECT_EQ(reasons, 1u);

  // A reason the transaction doesn't know makes it fail with -10205 before anything is sent, so
  // the import count stays at one.
  tag->setRoundTripDataReason(KQTransactionContext::kUnknownRoundTripDataReason);
  const Outcome unknown = readWhole();
  EXPECT_EQ(unknown.code, -10205);
  EXPECT_EQ(importRequests().size(), 1u) << "nothing sent";
}

TEST_F(ReadBlobTest, AWindowFromABlockBoundaryResumesTheClustersDigestState) {
  // From block 2 on: the cluster sends the state before byte 2048 and the
  // digest up to the end of what it sent, and the client checks its own
  // continuation against that.
  Outcome out = read(2100, 1500, static_cast<KQLong>(kBlobSize), kWindow);
  ASSERT_EQ(out.code, 0) << out.trace;
  EXPECT_EQ(out.data, blob.substr(2100, 1500));
  // After the read finishes, the tag holds no digest context.
  EXPECT_EQ(tag->getDigestContext(), nullptr) << "finished and given up";

  planNextImport([] {
    ImportPlan p;
    // Flipping a byte in packet 1, with packets one block long, corrupts data inside the resumed
    // window. The read must then report the digest mismatch code.
    p.flipAt = 1;
    p.packetBytes = kBlock;
    return p;
  }());
  out = read(2100, 1500, static_cast<KQLong>(kBlobSize), kWindow);
  EXPECT_EQ(out.code, -10036) << "a flipped byte in a resumed digest";
  EXPECT_NE(out.trace.find("ZADReadBlobTransaction.run()"), std::string::npos) << out.trace;

  // A state without the final digest to check it against.
  testcluster::Md5 prefix;
  // The MD5 chaining state of bytes 0 to 2047 is what the cluster would send for a window starting
  // at block 2. Here it comes without field 188, so there is nothing to check the continuation
  // against, and the read fails with -10033.
  prefix.update(blob.substr(0, 2048));
  WirePacket first = dataPacket(2048, blob.substr(2048, kBlock));
  first.add(testcluster::textField(189, testcluster::digestText(prefix.chainingState(), 0)));
  answerNextImport(Reply::packet(first).then(Reply::packet(lastPacket())));
  out = read(2100, 500, static_cast<KQLong>(kBlobSize), kWindow);
  EXPECT_EQ(out.code, -10033);

  // A final digest without any digest of the client's.
  WirePacket digestOnly = lastPacket();
  // Field 188 carries the blob's address with no state before it. A window read from offset 10 has
  // no digest of its own to compare, which again gives -10033.
  digestOnly.add(testcluster::textField(188, blobId));
  answerNextImport(Reply::packet(dataPacket(0, blob.substr(0, kBlock))).then(Reply::packet(digestOnly)));
  out = read(10, 20, static_cast<KQLong>(kBlobSize), kWindow);
  EXPECT_EQ(out.code, -10033);
}

// A window that covers the whole blob is checked against the blob's
// address as a whole read is, after its bytes were delivered, also without
// a block size, which leaves any other window unaligned; a window the
// cluster hands its digest state for is checked against the cluster's
// digest, whether the read knows the cluster's block size or not, and none
// of its bytes is delivered before that check.
TEST_F(ReadBlobTest, AFlippedByteFailsTheReadAndTheNextReadIsRight) {
  const KQLong size = static_cast<KQLong>(kBlobSize);
  struct Case {
    const char* name;
    KQLong offset;
    KQLong length;
    KQLong size;
    long options;
    int blockSize;
    // True only for windows starting at 4096, which are checked against the cluster's digest. For
    // those, the failed read must deliver nothing. The other cases deliver bytes first and fail at
    // the check.
    bool heldBack;  // the failed read delivered nothing
  } cases[] = {
      {"whole blob, against its address", 0, -1, size, 0, kBlock, false},
      {"whole blob as a window", 0, -1, size, kWindow, kBlock, false},
      {"window from a block boundary, against the cluster's digest", 4096, 2000, size, kWindow, kBlock, true},
      {"window from a block boundary, no block size, against the cluster's digest", 4096, 2000, size, kWindow,
       kNoBlockSize, true},
      {"a window to the end, no block size", 0, -1, size, kWindow, kNoBlockSize, false},
      {"a window of the blob's size, no block size", 0, size, size, kWindow, kNoBlockSize, false},
      {"a window beyond the blob's size, no block size", 0, 2 * size, size, kWindow, kNoBlockSize, false},
      {"a window to the end of a blob of unknown size, no block size", 0, -1, -1, kWindow, kNoBlockSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block size is changed per case. Cases with kNoBlockSize show the check still works when
    // the read cannot align.
    cluster->setBlockSize(c.blockSize);
    ImportPlan plan;
    plan.packetBytes = kBlock;
    plan.flipAt = 1;
    planNextImport(plan);
    const Outcome failed = read(c.offset, c.length, c.size, c.options);
    EXPECT_EQ(failed.code, -10036) << failed.trace;
    EXPECT_EQ(c.heldBack, failed.data.empty()) << failed.data.size() << " bytes delivered";
    // The same read, run again with no plan, must succeed. This shows the failure left no state
    // behind in the contexts or the pool.
    const Outcome next = read(c.offset, c.length, c.size, c.options);
    EXPECT_EQ(next.code, 0) << next.trace;
    EXPECT_EQ(next.data, blob.substr(static_cast<size_t>(c.offset),
                                     c.length < 0 ? std::string::npos : static_cast<size_t>(c.length)));
  }
  // The fixture's block size is restored for the rest of the test.
  cluster->setBlockSize(kBlock);
}

// A large blob is received while its digest runs on a thread beside the
// reader: it checks every byte as the reader's own digest would, with that
// thread or without one, and a read broken off while it digests fails as any
// other.
TEST_F(ReadBlobTest, ALargeBlobIsDigestedBesideItsReceiving) {
  // 3 MiB plus 17 bytes in 16384-byte packets makes 192 full packets and one of 17 bytes. Packet
  // 100 therefore starts at byte 1638400.
  const std::string large = testsupport::patternText(3 * 1024 * 1024 + 17);
  const std::string largeId = testcluster::contentAddress(large, testcluster::kBlobKind);
  testCluster.engine().store().put(ObjectKind::kBlob, largeId, large);
  const KQLong size = static_cast<KQLong>(large.size());
  const size_t kPacketBytes = 16384;
  // Packet 100 lies beyond the bytes digested before the thread starts.
  const size_t kLatePacket = 100;
  struct Case {
    const char* name;
    // A pointer to the ImportPlan field to set, so one loop can plant a flip, a close, or no
    // fault.
    size_t ImportPlan::*fault;  // null: none
    bool refuseThread;
    int code;  // 0: success; 1: a network failure
  } cases[] = {
      {"whole, digested beside", nullptr, false, 0},
      {"whole, without a thread", nullptr, true, 0},
      {"a byte flipped late", &ImportPlan::flipAt, false, -10036},
      {"a byte flipped late, without a thread", &ImportPlan::flipAt, true, -10036},
      {"closed late", &ImportPlan::closeAt, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPlan plan;
    plan.packetBytes = static_cast<int64_t>(kPacketBytes);
    // Through the member pointer, the chosen fault field is set to packet 100.
    if (c.fault != nullptr) plan.*c.fault = kLatePacket;
    planNextImport(plan);
    testsupport::OsFaultScript script;
    // Makes thread creation fail with EAGAIN. The read must then digest on its own thread and
    // reach the same result.
    if (c.refuseThread) script.from(testsupport::OsCall::thread, 0, testsupport::OsFault::fail(EAGAIN));
    Outcome out;
    {
      // The OS hooks are installed only for this scope, so the second read after the loop runs
      // with real calls.
      testsupport::StOsFaults faults(KQUtils_setOsTestHooks, script);
      out = read(0, -1, size, 0, 0, largeId);
    }
    if (c.code == 1) {
      EXPECT_TRUE(out.network) << out.code << " " << out.trace;
    } else {
      EXPECT_EQ(out.code, c.code) << out.trace;
    }
    if (c.code == 0) {
      // EXPECT_TRUE is used because EXPECT_EQ would print both multi-megabyte strings on a
      // mismatch.
      EXPECT_TRUE(out.data == large);
    }
    // Every case, including the refused one, tries to create exactly one thread.
    EXPECT_EQ(1u, script.calls(testsupport::OsCall::thread)) << "the digest was to go beside the reader";
    EXPECT_EQ(c.refuseThread ? 1u : 0u, script.faulted(testsupport::OsCall::thread));
  }
  // After a read closed mid-stream, a fresh whole read of the large blob must still succeed.
  const Outcome next = read(0, -1, size, 0, 0, largeId);
  EXPECT_EQ(next.code, 0) << next.trace;
  EXPECT_TRUE(next.data == large);
}

TEST_F(ReadBlobTest, AFaultMidReadFailsCleanlyAndTheNextReadTakesAFreshConnection) {
  struct Case {
    const char* name;
    size_t ImportPlan::*fault;
    size_t at;
    int32_t status;
    int code;  // 0: a network failure
  } cases[] = {
      {"closed after two packets", &ImportPlan::closeAt, 2, 0, 0},
      {"silent after two packets", &ImportPlan::silentAt, 2, 0, 0},
      {"wrong offset echo", &ImportPlan::wrongOffsetAt, 1, 0, -10102},
      {"error status mid-read", &ImportPlan::statusAt, 2, 13, -10005},
      {"not stored", &ImportPlan::statusAt, 0, 2, -10014},
  };
  // The manager is fetched once, so the socket counts below all come from the manager that these
  // reads use.
  std::shared_ptr<ConnectionManager> manager = ConnectionManager::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPlan plan;
    plan.packetBytes = kBlock;
    // The pointer-to-member picks which fault field gets c.at. In the "not stored" case it is
    // statusAt set to 0, so the status comes on the first packet.
    plan.*c.fault = c.at;
    plan.status = c.status;
    planNextImport(plan);
    // A silent cluster is waited for as long as the cluster's time-out says.
    cluster->setTimeout(c.fault == &ImportPlan::silentAt ? kSilenceWaitMillis : Cluster::kDefaultTimeoutMillis);
    const Outcome failed = readWhole();
    cluster->setTimeout(Cluster::kDefaultTimeoutMillis);
    if (c.code == 0) {
      EXPECT_TRUE(failed.network) << failed.code << " " << failed.trace;
    } else {
      EXPECT_EQ(failed.code, c.code) << failed.trace;
    }
    EXPECT_NE(failed.trace.find("ZADReadBlobTransaction.run()"), std::string::npos) << failed.trace;
    // A failed read must close its connection rather than return it to the pool, so no socket
    // stays open.
    EXPECT_EQ(manager->GetNumOpenSockets(), 0) << "the failed connection is closed, not pooled";
    // The connection id recorded for the failed import lets the next read show that it used a
    // different one.
    const uint64_t failedOn = importRequests().back().connection;

    const Outcome next = readWhole();
    ASSERT_EQ(next.code, 0) << next.trace;
    EXPECT_EQ(next.data, blob);
    EXPECT_NE(importRequests().back().connection, failedOn) << "the failed connection is not used again";
    // A read that ends with its last packet gives back one pooled socket, which the final check
    // below reuses.
    EXPECT_EQ(manager->GetNumOpenSockets(), 1) << "the good one is pooled";
  }
  // A read that ended with its last packet leaves its connection for the next.
  const uint64_t used = importRequests().back().connection;
  ASSERT_EQ(readWhole().code, 0);
  // The same connection id shows that the pooled socket was taken again, not opened anew.
  EXPECT_EQ(importRequests().back().connection, used);
}

TEST_F(ReadBlobTest, RepliesWhoseOffsetsDoNotFitAreRefused) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"more data than asked for", Reply::packet(dataPacket(0, blob.substr(0, 2 * kBlock)))},
      {"data echoing offset 0 after the first block",
       Reply::packet(dataPacket(0, blob.substr(0, kBlock))).then(Reply::packet(dataPacket(0, blob.substr(0, 10))))},
      {"a packet past the end after a good one",
       Reply::packet(dataPacket(0, blob.substr(0, kBlock))).then(Reply::packet(dataPacket(kBlock, "x")))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad reply is followed by a last packet, so the refusal comes from the offsets and not
    // from a missing end.
    answerNextImport(c.reply.then(Reply::packet(lastPacket())));
    // The window 100+200 lies inside the first block, so the request asks for offset 0 and length
    // 1024. Data past byte 1024, or a repeat of offset 0, doesn't fit.
    const Outcome out = read(100, 200, static_cast<KQLong>(kBlobSize), kWindow);
    EXPECT_EQ(out.code, -10102) << out.trace;
    // Either nothing was delivered, or exactly the asked range was. Bytes outside 100 to 299 must
    // never reach the stream.
    EXPECT_TRUE(out.data.empty() || out.data == blob.substr(100, 200)) << "nothing outside the range";
  }
}

TEST_F(ReadBlobTest, EmptyPacketsAreBoundedByTheirLimit) {
  ImportPlan plan;
  // Exactly the limit of empty data packets is still accepted and the read delivers the whole
  // blob. One more fails with -10033.
  plan.emptyPackets = ZADReadBlobTransaction::kMaxEmptyDataPackets;
  planNextImport(plan);
  Outcome out = readWhole();
  ASSERT_EQ(out.code, 0) << out.trace;
  EXPECT_EQ(out.data, blob);

  plan.emptyPackets = ZADReadBlobTransaction::kMaxEmptyDataPackets + 1;
  planNextImport(plan);
  out = readWhole();
  EXPECT_EQ(out.code, -10033) << out.trace;
}

TEST_F(ReadBlobTest, LargeOffsetsAndLengthsAreBoundedByTheSizeBeforeTheBlocks) {
  struct Case {
    const char* name;
    KQLong offset;
    KQLong length;
    KQLong size;
    KQLong requestOffset;
    KQLong requestLength;
    size_t bytes;
  } cases[] = {
      {"unbounded length", 5000, -1, 10000, 4096, 6144, 5000},
      {"largest length", 5000, kLongMax, 10000, 4096, 6144, 5000},
      {"largest offset", kLongMax - 1, kLongMax, 10000, kLongMax - 1, 0, 0},
      {"size unknown, unbounded length", 5000, -1, -1, 4096, kLongMax - 4096, 5000},
      {"size unknown, largest offset", kLongMax - 10, 100, -1, (kLongMax - 10) / kBlock * kBlock,
       kLongMax - (kLongMax - 10) / kBlock * kBlock, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = read(c.offset, c.length, c.size, kWindow);
    ASSERT_EQ(out.code, 0) << out.trace;
    const RecordedPacket request = importRequests().back();
    EXPECT_EQ(request.packet.getLong(114), c.requestOffset);
    EXPECT_EQ(request.packet.getLong(115), c.requestLength);
    EXPECT_EQ(out.data.size(), c.bytes);
    // Both mins keep substr's start within the blob for offsets near kLongMax, where c.bytes is 0.
    EXPECT_EQ(out.data,
              blob.substr(std::min(static_cast<size_t>(std::min<KQLong>(c.offset, kBlobSize)), kBlobSize), c.bytes));
  }
  // A negative offset is refused with -10006.
  EXPECT_EQ(read(-1, 10, 10000, kWindow).code, -10006) << "a negative offset";
}

TEST_F(ReadBlobTest, ReplyDataReachesTheContexts) {
  const std::string descriptor = "<ecml version=\"3.0\"><eclip/></ecml>";
  // clipId is reassigned to the descriptor's own address before the read, so field 102 of the
  // request can be checked against it.
  clipId = testcluster::contentAddress(descriptor, testcluster::kClipKind);
  WirePacket first = dataPacket(0, descriptor);
  // Fields 195 and 196 are parallel arrays of metadata names and values, which the clip context
  // stores in matching order.
  first.add(testcluster::textArrayField(195, {"owner", "state"}));
  first.add(testcluster::textArrayField(196, {"alice", "open"}));
  first.add(testcluster::textField(110, "ref-7"));
  first.add(testcluster::longField(132, 4242));
  first.add(testcluster::packetField(178, WirePacket{testcluster::textField(1, "clip spof")}));
  first.add(testcluster::packetField(179, WirePacket{testcluster::textField(1, "tag spof")}));
  first.add(testcluster::packetField(165, WirePacket{testcluster::textField(1, "clip rt")}));
  WirePacket last = lastPacket();
  last.add(testcluster::packetField(163, WirePacket{testcluster::textField(1, "blob rt")}));
  answerNextImport(Reply::packet(first).then(Reply::packet(last)));
  // Size -1 means unknown and "-" asks for the descriptor. The request then carries 1 in field
  // 124, where blob reads carry 0.
  const Outcome out = read(0, -1, -1, 0, 0, "-");
  ASSERT_EQ(out.code, 0) << out.trace;
  EXPECT_EQ(out.data, descriptor);
  EXPECT_EQ(importRequests().back().packet.getInt(124), 1);
  EXPECT_EQ(importRequests().back().packet.getText(102), clipId);

  int count = 0;
  KQBasicStringBuffer* names = clip->getMutableMetadataNames(count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[1].toStringConst(), "state");
  EXPECT_STREQ(clip->getMutableMetadataValues(count)[0].toStringConst(), "alice");
  EXPECT_STREQ(clip->getServerClipRefID().toStringConst(), "ref-7");
  EXPECT_EQ(clip->getResidencyTime(), 4242);
  KQStringBuffer text;
  clip->getSPOFRoundTripPacket().GetString(1, text);
  EXPECT_STREQ(text.toStringConst(), "clip spof");
  tag->getSPOFRoundTripPacket().GetString(1, text);
  EXPECT_STREQ(text.toStringConst(), "tag spof");
  clip->getClipRoundTripPacket().GetString(1, text);
  EXPECT_STREQ(text.toStringConst(), "clip rt");
  tag->getBlobRoundTripPacket().GetString(1, text);
  EXPECT_STREQ(text.toStringConst(), "blob rt");
}

TEST_F(ReadBlobTest, AFirstPacketRedirectsOrLeavesExistsDataBehind) {
  // A first packet with field 192 makes the read fail with -10219 and leaves that field in the
  // tag's redirect packet.
  WirePacket redirect{testcluster::intField(113, 0), testcluster::textField(192, "other-cluster")};
  answerNextImport(Reply::packet(redirect));
  Outcome out = readWhole();
  EXPECT_EQ(out.code, -10219) << out.trace;
  KQStringBuffer target;
  tag->getRedirectPacket().GetString(192, target);
  EXPECT_STREQ(target.toStringConst(), "other-cluster");

  // Status 2 with field 156 set to 1 stores the packet in field 158 as exists round-trip data, and
  // the read fails with -10014.
  WirePacket notStored{testcluster::intField(113, 2), testcluster::intField(156, 1),
                       testcluster::packetField(158, WirePacket{testcluster::textField(1, "go on")})};
  answerNextImport(Reply::packet(notStored));
  out = readWhole();
  EXPECT_EQ(out.code, -10014);
  KQStringBuffer exists;
  tag->getExistsRoundTripPacket().GetString(1, exists);
  EXPECT_STREQ(exists.toStringConst(), "go on");
  EXPECT_NE(out.trace.find("ZADReadBlobTransaction.readBytes(ZADImportData&)"), std::string::npos) << out.trace;

  // The same status without field 156 clears the exists data that the previous read left.
  answerNextImport(Reply::packet(WirePacket{testcluster::intField(113, 2)}));
  EXPECT_EQ(readWhole().code, -10014);
  EXPECT_TRUE(tag->getExistsRoundTripPacket().IsEmpty()) << "cleared without field 156";
}

TEST(ReadBlobEmbedded, ABlobComesBackFromTheEmbeddedCluster) {
  testsupport::TempDir scratch;
  const std::string root = scratch.path("stores");
  // The environment variable points the embedded cluster's stores at this run's temporary
  // directory. ScopedEnv limits the change to this test.
  testsupport::ScopedEnv variable("QDN_CLUSTER_STORE", root.c_str());
  // A name of this run's own (a name started before keeps its cluster), of
  // letters and digits only, so that it is its store's directory name.
  std::string name = "readblob";
  // Only the letters and digits of the temp directory's name are appended to "readblob", giving a
  // per-run name that is also a plain directory name.
  for (char c : std::filesystem::path(scratch.path()).filename().string()) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  const std::string blob = testsupport::patternText(3000);
  const std::string blobId = testcluster::contentAddress(blob, testcluster::kBlobKind);
  std::filesystem::create_directories(root);
  // The blob is written straight into the store directory named after the cluster before that
  // cluster is created.
  testcluster::Store::inDirectory(root + "/" + name)->put(ObjectKind::kBlob, blobId, blob);

  std::unique_ptr<Cluster> cluster = clustertest::embeddedCluster(name.c_str());
  std::unique_ptr<KQClipContext> clip = contexttest::clipContext();
  std::unique_ptr<KQTagContext> tag = contexttest::tagContext();
  const std::string clipId = testcluster::contentAddress("a clip", testcluster::kClipKind);

  const Outcome out = readInto(*cluster, *clip, *tag, clipId, blobId, 0, -1, 3000, 0);
  ASSERT_EQ(out.code, 0) << out.trace;
  EXPECT_EQ(out.data, blob);
}

}  // namespace
