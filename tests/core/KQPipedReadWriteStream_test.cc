// The piped stream against three test clusters on loopback: what every
// target receives and stores, a copy read from one cluster into two others,
// a target that fails (at its handshake or in its acknowledgement) and what
// becomes of the other targets' writes, a restart from the mark, the retries
// of a target that cannot be reached, and the checks of its arguments. The
// copy of an object over 4 GiB to the embedded cluster is a big test.
#include "KQPipedReadWriteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ContextTestSupport.h"
#include "CountingStream.h"
#include "FakeClock.h"
#include "FederationTestSupport.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQTagContext.h"
#include "PatternBytes.h"
#include "ProbeTestSupport.h"
#include "TransactionTestSupport.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Digest.h"

namespace {

using clustertest::messageOf;
using clustertest::traceOf;
using testcluster::ClusterSet;
using testcluster::kMsgZad;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::WirePacket;
using transactiontest::blobAddress;
using transactiontest::isClosingPacket;

// Every stream here except the big test's is built with this buffer size, so the chunk boundaries
// the first test expects (0, 32768, 65536) follow from it.
const unsigned long kBufferSize = KQPipedReadWriteStream::kCloudBufferSize;
// Each client cluster in the first test gets this timeout so that a wait for an acknowledgement
// that never arrives ends instead of hanging the test.
const int kShortTimeoutMillis = 2000;

// Closes the stream when the scope ends (a stream is destroyed only so).
class StClose {
public:
  // Borrows the stream without owning it; a null pointer is allowed, and then nothing is closed.
  explicit StClose(KQBasicGenericStream* stream) : mStream(stream) {}
  // Runs on every exit from the scope, including a failed ASSERT or a thrown exception, so each
  // stream a test opens is closed.
  ~StClose() {
    if (mStream != nullptr) {
      mStream->close();
    }
  }
  // Copying is deleted so that two guards can never close the same stream.
  StClose(const StClose&) = delete;
  StClose& operator=(const StClose&) = delete;

private:
  KQBasicGenericStream* mStream;
};

// Hands bytes[from, to) to the stream as the blob read does: the stream's
// buffer filled at most to its size, then completed.
void pump(KQBasicGenericStream* stream, const std::string& bytes, size_t from = 0, size_t to = std::string::npos) {
  // The default end means the rest of the string; an explicit end lets a test hand over only a
  // prefix, as the mark test does with one buffer.
  to = to == std::string::npos ? bytes.size() : to;
  while (from < to) {
    KQStreamInfo* info = stream->prepareBuffer();
    // The stream reports its free capacity in mTransferLen, and the copy takes the smaller of that
    // and what remains. mTransferLen is then overwritten with the count actually copied so the
    // final chunk can be short: 70000 bytes with a capacity of 32768 go as 32768, 32768 and 4464.
    const size_t n = std::min(static_cast<size_t>(info->mTransferLen), to - from);
    std::memcpy(info->mBuffer, bytes.data() + from, n);
    info->mTransferLen = static_cast<KQLong>(n);
    // complete() hands the filled buffer on to the stream; the failure tests expect a target's
    // fault to surface here as an exception.
    stream->complete();
    from += n;
  }
}

// Three single-node test clusters, each a target of the copy.
class PipedStreamTest : public clustertest::ProbeSettingsTest {
protected:
  // set(3, 1) builds the three test clusters; bytes is 70000 bytes of pattern text, and id is the
  // content address blobAddress gives for them.
  PipedStreamTest()
      : set(3, 1),
        targets(0),
        clip(contexttest::clipContext()),
        tag(contexttest::tagContext()),
        bytes(testsupport::patternText(70000)),
        id(blobAddress(bytes).c_str()),
        refId("ref-1") {
    // One client per test cluster is built from its node addresses, in set order, so target c
    // writes to set.cluster(c); targets only borrows pointers that clusters owns.
    for (size_t c = 0; c < set.size(); ++c) {
      clusters.push_back(clustertest::clusterWithNodes(clustertest::nodeAddresses(set.cluster(c))));
      targets.push_back(clusters.back().get());
    }
  }
  // The retry count is process-wide, so the value the retry test sets is put back after every test
  // and does not reach later ones.
  ~PipedStreamTest() override { ClusterCloud::SetNumberOfRetries(ClusterCloud::kDefaultRetryCount); }

  // The stream covers all current targets, with the given object size and empty hash maps; the
  // caller closes it through StClose.
  KQPipedReadWriteStream* pipe(KQLong size) {
    return new KQPipedReadWriteStream(kBufferSize, targets, id, refId, size, *clip, *tag, KQHashMap(), KQHashMap());
  }
  std::string stored(size_t cluster) {
    testcluster::ObjectStore& objects = set.cluster(cluster).engine().store().objects();
    const std::string address = std::string(id.toString()).substr(0, 27);
    return objects.contains(ObjectKind::kBlob, address)
               ? set.cluster(cluster).engine().store().get(ObjectKind::kBlob, address)
               : "<none>";
  }
  // The offsets of the export data packets a cluster received, the closing
  // packet's last.
  std::vector<int64_t> dataOffsets(size_t cluster) {
    std::vector<int64_t> offsets;
    for (const RecordedPacket& packet : set.cluster(cluster).received()) {
      if (packet.messageId() == kMsgZad && !packet.packet.has(testcluster::kFieldZadOpcode)) {
        offsets.push_back(packet.packet.getLong(testcluster::kFieldExportOffset));
      }
    }
    return offsets;
  }
  // Holds one transaction id for each export request a cluster received, so counting them counts
  // the writes started on it.
  std::vector<std::string> exportIds(size_t cluster) {
    std::vector<std::string> ids;
    for (const RecordedPacket& packet :
         federationtest::requests(set.cluster(cluster), kMsgZad, testcluster::kZadExport)) {
      ids.push_back(packet.packet.getText(testcluster::kFieldTransactionId));
    }
    return ids;
  }

  ClusterSet set;
  std::vector<std::unique_ptr<Cluster>> clusters;
  // Tests remove or insert entries here to change what the next pipe() writes to.
  ArrayTemplate<ClusterInterface> targets;
  std::unique_ptr<KQClipContext> clip;
  std::unique_ptr<KQTagContext> tag;
  std::string bytes;
  KQObjectGuid id;
  KQStringBuffer refId;
};

TEST_F(PipedStreamTest, EveryTargetGetsTheSameChunksAtTheSameOffsetsAndStoresTheObject) {
  for (const std::unique_ptr<Cluster>& cluster : clusters) {
    // A second finish would wait for an acknowledgement that never comes.
    cluster->setTimeout(kShortTimeoutMillis);
  }
  KQPipedReadWriteStream* stream = pipe(static_cast<KQLong>(bytes.size()));
  StClose guard(stream);
  pump(stream, bytes);
  EXPECT_EQ(static_cast<KQLong>(bytes.size()), stream->GetStreamPos());
  // Writes nothing after the object is complete; the next check shows this neither moves the
  // position nor finishes the object again.
  stream->write(bytes.data(), 0);
  EXPECT_EQ(static_cast<KQLong>(bytes.size()), stream->GetStreamPos()) << "a later completion finishes nothing again";

  std::vector<std::string> ids;
  for (size_t c = 0; c < set.size(); ++c) {
    SCOPED_TRACE("target " + std::to_string(c));
    EXPECT_EQ(bytes, stored(c));
    // Two full chunks and one of 4464 bytes start at 0, 32768 and 65536; the closing packet's
    // offset is the total, 70000.
    EXPECT_EQ((std::vector<int64_t>{0, 32768, 65536, 70000}), dataOffsets(c));
    std::vector<RecordedPacket> received = set.cluster(c).received();
    ASSERT_TRUE(isClosingPacket(received.back()));
    EXPECT_EQ(id.toString(), received.back().packet.getText(testcluster::kFieldZadBlobId));
    ASSERT_EQ(1u, exportIds(c).size());
    ids.push_back(exportIds(c)[0]);
    EXPECT_EQ("PIPED_WRITE_BLOB", ids.back().substr(ids.back().rfind('/') + 1));
  }
  // Only neighbouring ids are compared, target 0 with 1 and 1 with 2.
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
}

// The cloud's use: a read from one cluster is the writer of the copy.
TEST_F(PipedStreamTest, ABlobReadFromOneClusterIsCopiedToTheOthers) {
  // Cluster 0 holds the object and is dropped from the targets, so the copy goes from it to
  // clusters 1 and 2 only.
  set.cluster(0).engine().store().put(ObjectKind::kBlob, std::string(id.toString()), bytes);
  targets.remove(0);
  KQPipedReadWriteStream* stream = pipe(static_cast<KQLong>(bytes.size()));
  StClose guard(stream);
  std::unique_ptr<KQClipContext> readClip(contexttest::clipContext(2));
  std::unique_ptr<KQTagContext> readTag(contexttest::tagContext());
  KQClipGuid noClip;
  KQBlobGuid blob(id.toString());
  // readBlob fills and completes the stream's buffers as pump does, so the stream acts as the sink
  // of the read and no pumping by hand is needed.
  clusters[0]->readBlob(stream, noClip, blob, 0, -1, static_cast<long>(bytes.size()), 0, *readClip, *readTag);
  EXPECT_EQ(bytes, stored(1));
  EXPECT_EQ(bytes, stored(2));
}

TEST_F(PipedStreamTest, AnEmptyObjectIsFinishedInTheConstructor) {
  bytes.clear();
  // The id must be the address of the empty content for the stored lookups to find the object.
  id.SetID(blobAddress("").c_str());
  KQPipedReadWriteStream* stream = pipe(0);
  StClose guard(stream);
  for (size_t c = 0; c < set.size(); ++c) {
    EXPECT_EQ("", stored(c));
    EXPECT_EQ((std::vector<int64_t>{0}), dataOffsets(c)) << "only the closing packet";
  }
}

TEST_F(PipedStreamTest, ATargetThatIsAFederationIsWrittenThroughItsFirstActiveMember) {
  // Clusters 1 and 2 become one federation target; after the first member's active state is set to
  // 0, the test expects the object on cluster 2 and none on cluster 1.
  set.federate(1, {1, 2});
  std::unique_ptr<federationtest::TestFederation> federation = federationtest::federationOf(set, {1, 2});
  federation->member(0)->setActiveMemberState(0);
  ArrayTemplate<ClusterInterface> one(0);
  one.push_back(federation.get());
  KQPipedReadWriteStream* stream = new KQPipedReadWriteStream(
      kBufferSize, one, id, refId, static_cast<KQLong>(bytes.size()), *clip, *tag, KQHashMap(), KQHashMap());
  StClose guard(stream);
  pump(stream, bytes);
  EXPECT_EQ(bytes, stored(2));
  EXPECT_EQ("<none>", stored(1));
}

// The second of three targets acknowledges with a fault: the first keeps
// its copy, the copy fails naming the fault, and the third's write is
// abandoned (its connection closed, nothing stored).
TEST_F(PipedStreamTest, AFailingTargetIsReportedAndTheOthersAreNotLeftHalfFinished) {
  // Each case gives cluster 1's reply to the closing packet and the code, message and retryable
  // flag the copy's exception must carry.
  struct Case {
    const char* name;
    Reply acknowledgement;
    int code;
    std::string message;
    bool retryable;
  } cases[] = {
      {"not stored", Reply::status(2, "disk full"), -10217,
       "Error received during write portion of piped stream. Write err code: -10014, Write err msg: disk full", true},
      {"another content address",
       Reply::packet(WirePacket{testcluster::intField(testcluster::kFieldControl, testcluster::kExportStoredStatus),
                                testcluster::textField(testcluster::kFieldZadBlobId, blobAddress("other"))}),
       -10217, "Error received during write portion of piped stream. Write err code: -10036, Write err msg: ", true},
      // A redirect is a redirect whatever the status beside it.
      {"redirected, with a not-stored status", Reply::none(), KQFederatedCluster::kRedirectedMigrationCode, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the clusters, so every target's stored blob and packet record are cleared
    // before each one.
    for (size_t t = 0; t < set.size(); ++t) {
      set.cluster(t).engine().store().objects().remove(ObjectKind::kBlob, std::string(id.toString()).substr(0, 27));
      set.cluster(t).clearReceived();
    }
    // Matching only the closing data packet lets cluster 1's handshake and data through, so the
    // fault arrives in the final acknowledgement.
    Rule rule = Rule::on(kMsgZad, testcluster::kZadExportData).where(isClosingPacket);
    if (c.code == KQFederatedCluster::kRedirectedMigrationCode) {
      rule.answer(testcluster::redirectAnswer({"cluster-9", "", testcluster::kExportNotStoredStatus}));
    } else {
      rule.reply(c.acknowledgement);
    }
    set.cluster(1).addRule(rule);
    // Each iteration opens its own stream, and its guard closes it when the iteration ends.
    KQPipedReadWriteStream* stream = pipe(static_cast<KQLong>(bytes.size()));
    StClose guard(stream);
    try {
      pump(stream, bytes);
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      EXPECT_EQ(c.message, messageOf(e));
      EXPECT_EQ(c.retryable, e.isRetryable());
    }
    // Target 0 acknowledged before target 1 failed, so it keeps the object, while target 2's write
    // is left unfinished with its connection closed.
    EXPECT_EQ(bytes, stored(0)) << "finished before the fault";
    EXPECT_EQ("<none>", stored(1));
    EXPECT_EQ("<none>", stored(2));
    EXPECT_TRUE(set.cluster(2).waitForCloses(1)) << "the third write was abandoned, not left open";
    EXPECT_FALSE(isClosingPacket(set.cluster(2).received().back())) << "and never finished";
    // Once a copy has failed, the stream refuses further bytes with an internal exception.
    EXPECT_THROW(stream->write("x", 1), KQSDKInternalException) << "a failed copy takes no more bytes";
  }
}

// A failure in the constructor abandons the writes it started.
TEST_F(PipedStreamTest, AHandshakeFailureOfOneTargetAbandonsTheWritesStartedOnTheOthers) {
  struct Case {
    const char* name;
    bool redirect;
    int code;
  } cases[] = {
      {"a redirect", true, KQFederatedCluster::kRedirectedMigrationCode},
      {"a refusal", false, -10014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t t = 0; t < set.size(); ++t) {
      set.cluster(t).clearReceived();
    }
    // The rule catches the handshake request itself on cluster 2, the last target, so targets 0
    // and 1 have already handshaken when it answers.
    Rule rule = Rule::on(kMsgZad, testcluster::kZadExport);
    if (c.redirect) {
      rule.answer(testcluster::redirectAnswer({"cluster-9", ""}));
    } else {
      rule.reply(Reply::status(testcluster::kExportNotStoredStatus, "refused"));
    }
    set.cluster(2).addRule(rule);
    try {
      // The constructor throws, so the guard never receives a stream.
      StClose guard(pipe(static_cast<KQLong>(bytes.size())));
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      // A refusal is retryable and a redirect is not.
      EXPECT_EQ(!c.redirect, e.isRetryable());
    }
    for (size_t t = 0; t < 2; ++t) {
      EXPECT_EQ(1u, exportIds(t).size()) << t;
      EXPECT_TRUE(set.cluster(t).waitForCloses(1)) << "the handshaken write of target " << t << " was abandoned";
    }
  }
}

TEST_F(PipedStreamTest, AResetToTheMarkRestartsEveryTargetWithNewTransactions) {
  KQPipedReadWriteStream* stream = pipe(static_cast<KQLong>(bytes.size()));
  StClose guard(stream);
  stream->SetMark();
  pump(stream, bytes, 0, kBufferSize);
  // Resetting to the mark set at position 0 abandons the writes begun, so the full pump that
  // follows starts a new transaction on every target.
  stream->resetMark();
  EXPECT_EQ(0, stream->GetStreamPos());
  pump(stream, bytes);
  for (size_t c = 0; c < set.size(); ++c) {
    SCOPED_TRACE("target " + std::to_string(c));
    EXPECT_EQ(bytes, stored(c));
    const std::vector<std::string> ids = exportIds(c);
    ASSERT_EQ(2u, ids.size());
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(set.cluster(c).waitForCloses(1)) << "the first write was abandoned";
  }
}

TEST_F(PipedStreamTest, ATargetThatCannotBeReachedIsRetriedThenTheCopyFailsWithTheWritesReleased) {
  // The fake clock records sleeps instead of waiting, so the pause before a retry costs no time
  // and can be checked.
  StInstallFakeClock clock;
  ClusterCloud::SetNumberOfRetries(2);
  // The client's only node address is closed, and it is inserted as the second target, between
  // clusters 0 and 1.
  std::unique_ptr<Cluster> unreachable = clustertest::clusterWithNodes({clustertest::closedAddress()});
  targets.insert(unreachable.get(), 1);
  try {
    StClose guard(pipe(static_cast<KQLong>(bytes.size())));
    FAIL() << "no exception";
  } catch (KQException& e) {
    EXPECT_NE(nullptr, dynamic_cast<KQGenericException*>(&e));
    EXPECT_NE(std::string::npos, traceOf(e).find("KQPipedReadWriteStream::init(-) with 2 retries")) << traceOf(e);
  }
  // With two retries only the second is preceded by a pause, so exactly one sleep of 1000 is
  // recorded.
  EXPECT_EQ((std::vector<int>{1000}), clock.clock().sleeps()) << "a pause before every retry but the first";
  // The unreachable target fails before any handshake is sent, so target 0 received none, yet its
  // connection was still opened and then closed.
  EXPECT_TRUE(exportIds(0).empty()) << "no handshake before every write has its transaction";
  EXPECT_TRUE(set.cluster(0).waitForCloses(1)) << "the first target's connection was not kept";
}

TEST_F(PipedStreamTest, ArgumentsAndMisuseAreRefused) {
  ArrayTemplate<ClusterInterface> withNull(0);
  withNull.push_back(clusters[0].get());
  withNull.push_back(nullptr);
  KQHashMap none;
  struct Case {
    const char* message;
    std::function<void()> build;
  } cases[] = {
      {"inClustersToWriteTo[1] == NULL",
       [&] { new KQPipedReadWriteStream(kBufferSize, withNull, id, refId, 10, *clip, *tag, none, none); }},
      {"inBuffSz < 1", [&] { new KQPipedReadWriteStream(0, targets, id, refId, 10, *clip, *tag, none, none); }},
      {"inSize < 0", [&] { new KQPipedReadWriteStream(kBufferSize, targets, id, refId, -1, *clip, *tag, none, none); }},
  };
  // Each bad construction must throw an internal exception whose message names the check that
  // failed.
  for (const Case& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << c.message;
    } catch (KQSDKInternalException& e) {
      EXPECT_EQ(c.message, messageOf(e));
    }
  }
  // The checks run before anything is sent, so no cluster received a packet.
  for (size_t t = 0; t < set.size(); ++t) {
    EXPECT_TRUE(set.cluster(t).received().empty()) << "nothing was started";
  }

  // This stream is for a 10-byte object, so the 11-byte write below overruns it.
  KQPipedReadWriteStream* stream = pipe(10);
  StClose guard(stream);
  try {
    stream->write(bytes.data(), 11);
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("Piped stream written beyond the size of the object", messageOf(e));
  }
  // After SetReadable the stream refuses to prepare a buffer for writing.
  stream->SetReadable();
  try {
    stream->prepareBuffer();
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("mReadFlag == true in _prepareBuffer", messageOf(e));
  }
}

// ---- An object over 4 GiB ------------------------------------------------------------------

// Labelled big: the copy of 4 GiB and more from a counting custom stream to
// the embedded cluster, whose acknowledgement names the content address it
// computed over every byte.
TEST(PipedStreamBig, AnObjectOver4GiBIsCopiedWhole) {
  testsupport::CountingSource source;
  // 4 GiB plus 12345 bytes, so the size and the offsets exceed the range of a 32-bit value.
  source.length = (KQLong(4) << 30) + 12345;
  KQBasicGenericStream* counting = testsupport::openCountingStream(&source);
  StClose closeSource(counting);
  KQBlobGuid address;
  // The content address is computed over the counting stream's bytes before the copy, to be
  // checked against what the cluster holds afterwards.
  counting->calcID(address, -1);

  std::unique_ptr<Cluster> embedded = clustertest::embeddedCluster("piped-stream-big");
  ASSERT_NE(nullptr, embedded);
  Cluster& cluster = *embedded;
  ArrayTemplate<ClusterInterface> targets(0);
  targets.push_back(&cluster);
  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  std::unique_ptr<KQTagContext> tag(contexttest::tagContext());
  KQStringBuffer refId;
  KQObjectGuid object(address.toString());

  // Packets of a megabyte: the size is what is tried, not the packet count.
  const unsigned long bufferSize = 1 << 20;
  KQPipedReadWriteStream* stream = new KQPipedReadWriteStream(bufferSize, targets, object, refId, source.length, *clip,
                                                              *tag, KQHashMap(), KQHashMap());
  StClose closeStream(stream);
  // Reads the source buffer by buffer and writes any bytes each one returned into the stream; it
  // stops once the source reports EOF and otherwise completes the source buffer.
  for (;;) {
    KQStreamInfo* info = counting->prepareBuffer();
    const KQLong n = info->mTransferLen;
    if (n > 0) {
      stream->write(info->mBuffer, static_cast<int>(n));
    }
    if (info->mEOF) {
      break;
    }
    counting->complete();
  }
  EXPECT_EQ(source.length, stream->GetStreamPos());
  KQClipGuid noClip;
  // The cluster holds a blob under the address computed locally, which the acknowledgement could
  // only name if every byte arrived.
  EXPECT_TRUE(cluster.blobExists(noClip, address, *clip));
  KQBlobGuid purged(address.toString());
  // The object is purged, and the connection manager instance is cleared so later tests start
  // without it.
  cluster.purgeBlob(noClip, purged, nullptr, nullptr, 0, *clip);
  ConnectionManager::SetInstance(nullptr);
}

}  // namespace
