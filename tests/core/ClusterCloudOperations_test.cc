// The cloud's operations against two and three test clusters on loopback,
// each run on the fake clock (pauses are recorded, never waited for): the
// write rewound for its retries and fanned out to every write cluster, the
// read that fails over and resumes where a failed attempt stopped, exists,
// delete and purge by strategy, clip create and the profile clip; the
// bounds of the retries that use no attempt (redirects, restarts,
// federation refreshes), the pauses and log lines of the ordinary ones. One
// write and read run on the embedded cluster.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "CloudRetryLoop.h"
#include "CloudTestSupport.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "ContextTestSupport.h"
#include "FakeClock.h"
#include "KQAddress.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQObjectGuid.h"
#include "KQStreams.h"
#include "KQTagContext.h"
#include "LogCapture.h"
#include "PatternBytes.h"
#include "TestFiles.h"
#include "TransactionTestSupport.h"
#include "ZADReadBlobTransaction.h"
#include "ZADWriteBlobTransaction.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/TestCluster.h"

namespace {

using blobstreams::Sink;
using blobstreams::StSinkStream;
using blobstreams::StSourceStream;
using clustertest::messageOf;
using clustertest::somePool;
using clustertest::traceOf;
using testcluster::ClusterSet;
using testcluster::Fault;
using testcluster::ImportPlan;
using testcluster::kMsgAppProfile;
using testcluster::kMsgZad;
using testcluster::kZadClipCreate;
using testcluster::kZadExists;
using testcluster::kZadExport;
using testcluster::kZadExportData;
using testcluster::kZadImport;
using testcluster::kZadPurge;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;

using clustertest::kClientComputes;
using clustertest::kOneSegment;
const long kWindow = ZADReadBlobTransaction::kNoDigestFromStartOption;
// Reply statuses.
const int kNotStored = 2;
const int kServerError = 13;
const int kNotAllowed = 18;
const int kBlobIdMismatch = 21;

std::vector<RecordedPacket> requestsOf(TestCluster& testCluster, int32_t type) {
  std::vector<RecordedPacket> out;
  for (const RecordedPacket& packet : testCluster.received()) {
    if (packet.messageId() == kMsgZad && packet.requestType() == type) {
      out.push_back(packet);
    }
  }
  return out;
}

size_t countOf(TestCluster& testCluster, int32_t type) { return requestsOf(testCluster, type).size(); }

std::string contentAddressOf(const std::string& bytes) {
  return testcluster::contentAddress(bytes, testcluster::kBlobKind);
}

// Puts the bytes in the cluster's store as a blob; its content address.
std::string store(TestCluster& testCluster, const std::string& bytes) {
  const std::string address = contentAddressOf(bytes);
  testCluster.engine().store().put(ObjectKind::kBlob, address, bytes);
  return address;
}

std::string storedBlob(TestCluster& testCluster, const std::string& address) {
  return testCluster.engine().store().get(ObjectKind::kBlob, address);
}

class CloudOperationsTest : public clustertest::CloudSettingsTest {
protected:
  CloudOperationsTest() { freshContexts(); }

  // Contexts remember clusters (their origin): each cloud gets new ones.
  void freshContexts() {
    clipContext = contexttest::clipContext();
    tagContext = contexttest::tagContext();
  }

  // The first node of each cluster, in order: the first is the primary.
  static void addAll(ClusterCloud& cloud, ClusterSet& set) {
    for (size_t i = 0; i < set.size(); ++i) {
      add(cloud, set.cluster(i).node(0).address());
    }
  }

  long write(ClusterCloud& cloud, KQBasicGenericStream* source, KQObjectGuid& id) {
    id.SetDummyID();
    return cloud.writeBlob(source, nullptr, nullptr, kOneSegment, kClientComputes, id, 0, *clipContext, *tagContext,
                           nullptr, nullptr, nullptr);
  }
  // Writes the bytes as one blob; its content address.
  std::string write(ClusterCloud& cloud, const std::string& bytes) {
    StSourceStream source(bytes);
    KQObjectGuid id;
    EXPECT_EQ(static_cast<long>(bytes.size()), write(cloud, source.get(), id));
    return std::string(id.toString()).substr(0, contentAddressOf(bytes).size());
  }

  std::string read(ClusterCloud& cloud, const std::string& address, long offset, long length, long size,
                   long options = 0) {
    Sink sink;
    StSinkStream out(&sink, true);
    KQClipGuid noClip;
    KQBlobGuid blob(address.c_str());
    cloud.readBlob(out.get(), noClip, blob, *clipContext, *tagContext, offset, length, size, options);
    return sink.data;
  }

  StInstallFakeClock clock;
  std::unique_ptr<KQClipContext> clipContext;
  std::unique_ptr<KQTagContext> tagContext;
};

// What an operation's failure reports.
struct OperationFailure {
  int code;
  std::string trace;
  std::string message;
};

OperationFailure operationFailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (KQException& e) {
    return OperationFailure{e.getErrorCode(), traceOf(e), messageOf(e)};
  }
  ADD_FAILURE() << "no failure";
  return OperationFailure{0, "", ""};
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- The embedded cluster ------------------------------------------------------------

TEST_F(CloudOperationsTest, ABlobWrittenThroughTheCloudReadsBackFromTheEmbeddedCluster) {
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  KQAddress qdn;
  qdn.strcpy("qdn");
  ASSERT_EQ(0, cloud.addCluster(&qdn, 0, 1, 1, 0));
  const std::string bytes = testsupport::patternText(70000, 11);
  const std::string address = write(cloud, bytes);
  EXPECT_EQ(contentAddressOf(bytes), address);
  EXPECT_EQ(bytes, read(cloud, address, 0, -1, static_cast<long>(bytes.size())));
  ConnectionManager::SetInstance(nullptr);
}

// ---- Write --------------------------------------------------------------------------------

// Each retry sends the data again from its start: a marked stream is
// rewound; one that cannot be marked and has moved ends the write.
TEST_F(CloudOperationsTest, AWriteIsRetriedFromTheStartOfItsStream) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  const std::string bytes = testsupport::patternText(300000, 3);
  testCluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).times(1).close());

  EXPECT_EQ(contentAddressOf(bytes), write(cloud, bytes));
  EXPECT_EQ(2u, countOf(testCluster, kZadExport));
  EXPECT_EQ(bytes, storedBlob(testCluster, contentAddressOf(bytes)));

  // A source that cannot be marked: the failure after data went out is the
  // write's.
  const std::string other = testsupport::patternText(300000, 4);
  testCluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).times(1).close());
  struct Source {
    std::string bytes;
    size_t position = 0;
  } source{other};
  // Hands out its bytes in order and cannot go back.
  const auto prepare = [](KQStreamInfo* info) -> long {
    Source* s = static_cast<Source*>(info->mUserData);
    const KQLong left = static_cast<KQLong>(s->bytes.size() - s->position);
    const KQLong n = info->mTransferLen < left ? info->mTransferLen : left;
    info->mBuffer = &s->bytes[s->position];
    info->mTransferLen = n;
    s->position += static_cast<size_t>(n);
    info->mStreamPos += n;
    info->mEOF = s->position == s->bytes.size() ? 1 : 0;
    return 0;
  };
  const auto complete = [](KQStreamInfo*) -> long { return 0; };
  KQBasicGenericStream* unmarked = KQStreams::createCustomStream(prepare, complete, nullptr, nullptr, nullptr, &source);
  unmarked->init();
  unmarked->SetReadable();
  KQObjectGuid id;
  id.SetDummyID();
  const OperationFailure failure = operationFailureOf([&] {
    cloud.writeBlob(unmarked, nullptr, nullptr, kOneSegment, 0, id, 0, *clipContext, *tagContext, nullptr, nullptr,
                    nullptr);
  });
  unmarked->close();
  const int unspecified = KQException::kUnspecifiedErrorCode;
  EXPECT_NE(unspecified, failure.code) << "the network failure, not the loop's own";
  EXPECT_TRUE(endsWith(failure.trace,
                       std::string("|ClusterCloud::writeBlob(stream,NULL,NULL,-1,0,") + id.toString() + ",0,-,-,-,-)"))
      << failure.trace;
  EXPECT_EQ(3u, countOf(testCluster, kZadExport)) << "no second try of the moved stream";
}

// A node that ends its side part way through a blob's data and reads no
// more, as one stopped mid-transfer does, leaves the client's send without
// room: the first try fails as soon as the node's end arrives, not when the
// connection's time-out runs out, and the retry stores the bytes whole.
TEST_F(CloudOperationsTest, ANodeThatStopsReadingFailsTheTryAtOnceAndTheRetryStoresTheBlob) {
  // Far beyond the test's own bound: a try that waited it out would be seen
  // by its cause, never by a hang.
  const int kLongTimeoutMillis = 30000;
  // More than the sockets' buffers on both sides hold, so that the send has
  // to wait for room once the node stopped reading.
  const size_t kBeyondSocketBuffers = 16 * 1024 * 1024;
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  cloud.SetConnectionTimeout(kLongTimeoutMillis);
  const std::string bytes = testsupport::patternText(kBeyondSocketBuffers, 5);
  testCluster.addRule(Rule::on(kMsgZad, kZadExportData).times(1).reply(Reply::fault(Fault::stopReading())));

  std::string address;
  std::vector<std::string> retries;
  {
    LogCapture log(KQLogging::LEVEL_DBG_PLUS, KQLogging::RETRY);
    address = write(cloud, bytes);
    log.stop();
    retries = log.startingWith("retry (");
  }
  EXPECT_EQ(contentAddressOf(bytes), address);
  EXPECT_EQ(2u, countOf(testCluster, kZadExport)) << "one failed try and its retry";
  ASSERT_EQ(1u, retries.size());
  EXPECT_NE(std::string::npos, retries[0].find("writeblob because")) << retries[0];
  EXPECT_NE(std::string::npos, retries[0].find("the cluster closed the connection")) << retries[0];
  EXPECT_EQ(bytes, storedBlob(testCluster, address));
  EXPECT_EQ(bytes, read(cloud, address, 0, -1, static_cast<long>(bytes.size())));
}

// A node that stays connected but takes nothing more of a blob's data (a
// frozen server) fails each try once the send's time-out runs out. The
// failure after the retries says how often the write was tried, as every
// failure after retries does, not only a closed connection's. The node
// stops reading by holding its answer to the first data packet back until
// the cluster stops; the time-out is short.
TEST_F(CloudOperationsTest, ASendTimeOutAfterItsRetriesSaysHowOftenTheWriteWasTried) {
  const int kShortTimeoutMillis = 200;
  // More than the sockets' buffers on both sides hold.
  const size_t kBeyondSocketBuffers = 16 * 1024 * 1024;
  // Longer than the test runs: the held answers end with the cluster.
  const auto kHeldBack = std::chrono::hours(1);
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  cloud.SetConnectionTimeout(kShortTimeoutMillis);
  ClusterCloud::SetNumberOfRetries(2);
  testCluster.addRule(Rule::on(kMsgZad, kZadExportData).always().delay(kHeldBack));
  const std::string bytes = testsupport::patternText(kBeyondSocketBuffers, 6);

  const OperationFailure failure = operationFailureOf([&] { write(cloud, bytes); });
  EXPECT_EQ(3u, countOf(testCluster, kZadExport));
  EXPECT_EQ("send: waitForWritingData(200) returned zero (3 tries)", failure.message);
}

// With the replicating strategy the blob is read back once from the
// primary and piped to every further write cluster; a failure after the
// primary's write repeats only the fan-out. The source's size is not
// announced (one segment), so the copies take the stored byte count.
TEST_F(CloudOperationsTest, AReplicatingWriteStoresTheSameBytesOnEveryCluster) {
  struct Case {
    size_t primaryImportFailures;
    size_t primaryImports;
  } cases[] = {{0, 1}, {1, 2}};
  for (const Case& c : cases) {
    freshContexts();
    ClusterSet set(3, 1);
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    addAll(cloud, set);
    ClusterCloud::SetMulticlusterWriteStrategy(ClusterCloud::kReplicationStrategy);
    ClusterCloud::SetMulticlusterWriteClusters(ClusterCloud::kAllClusters);
    if (c.primaryImportFailures > 0) {
      set.cluster(0).addRule(
          Rule::on(kMsgZad, kZadImport).times(c.primaryImportFailures).reply(Reply::status(kServerError)));
    }
    const std::string bytes = testsupport::patternText(100000, 7);
    const std::string address = write(cloud, bytes);

    // The primary is written once; each fan-out opens its writes on the
    // other clusters before reading back, and a failed read abandons them.
    for (size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(bytes, storedBlob(set.cluster(i), address)) << "cluster " << i;
      EXPECT_EQ(i == 0 ? 1u : c.primaryImports, countOf(set.cluster(i), kZadExport)) << "cluster " << i;
    }
    EXPECT_EQ(c.primaryImports, countOf(set.cluster(0), kZadImport));
  }
}

// A replicating write reads the blob back from the cluster that took it, to
// copy it to the others. A read-back that ends early is not taken for the
// copy: the read checks its digest whatever option bits the write carries
// (bit 0x10 of a read asks it not to digest from the start), and the copy
// must have passed on the whole blob, also when the cluster vouches with
// its own digest for the part it sent.
TEST_F(CloudOperationsTest, AFanOutWhoseReadBackEndsEarlyFailsTheWrite) {
  const std::string bytes = testsupport::patternText(50000, 11);
  const std::string half = bytes.substr(0, bytes.size() / 2);
  struct Case {
    const char* name;
    long options;
    Rule readBack;
    int code;
  } cases[] = {
      {"the write carries bit 0x10, the read asks for half the blob",
       kClientComputes | ZADWriteBlobTransaction::kClientIdFlag,
       Rule::on(kMsgZad, kZadImport).alter([&](testcluster::WirePacket& request) {
         request.set(testcluster::longField(testcluster::kFieldImportLength, static_cast<int64_t>(half.size())));
       }),
       KQBloblIDMismatchException(0).getErrorCode()},
      {"the cluster sends half the blob and its digest", kClientComputes,
       Rule::on(kMsgZad, kZadImport).answer(transactiontest::vouchedShortImport(half)),
       KQMigrationException(0).getErrorCode()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshContexts();
    ClusterSet set(3, 1);
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    addAll(cloud, set);
    ClusterCloud::SetMulticlusterWriteStrategy(ClusterCloud::kReplicationStrategy);
    ClusterCloud::SetMulticlusterWriteClusters(ClusterCloud::kAllClusters);
    ClusterCloud::SetNumberOfRetries(0);
    set.cluster(0).addRule(c.readBack);
    StSourceStream source(bytes);
    KQObjectGuid id;
    id.SetDummyID();
    const OperationFailure failure = operationFailureOf([&] {
      cloud.writeBlob(source.get(), nullptr, nullptr, kOneSegment, c.options, id, 0, *clipContext, *tagContext, nullptr,
                      nullptr, nullptr);
    });
    EXPECT_EQ(c.code, failure.code);
    const std::string address = contentAddressOf(bytes);
    EXPECT_EQ(bytes, storedBlob(set.cluster(0), address));
    for (size_t i = 1; i < set.size(); ++i) {
      EXPECT_FALSE(set.cluster(i).engine().store().objects().contains(ObjectKind::kBlob, address)) << i;
    }
  }
}

// A clip written to another cluster than the one it came from carries the
// metadata the clip holds now, unless the caller gave some.
TEST_F(CloudOperationsTest, AClipWrittenElsewhereCarriesItsCurrentMetadata) {
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  Cluster origin(0);
  Cluster target(0);
  KQHashMap given;
  KQHashMap current;
  current.put("owner", "a");
  std::unique_ptr<KQClipContext> withMetadata(contexttest::clipContext());
  withMetadata->setCurrentMutableMetadata(current);
  withMetadata->setOrigClusterPtr(&origin);
  std::unique_ptr<KQClipContext> withoutMetadata(contexttest::clipContext());
  withoutMetadata->setOrigClusterPtr(&origin);
  std::unique_ptr<KQClipContext> withoutOrigin(contexttest::clipContext());
  withoutOrigin->setCurrentMutableMetadata(current);

  EXPECT_EQ(withMetadata->getCurrentMutableMetadata(), cloud.updateMMDIfNeeded(&target, nullptr, *withMetadata));
  EXPECT_EQ(nullptr, cloud.updateMMDIfNeeded(&target, &given, *withMetadata));
  EXPECT_EQ(nullptr, cloud.updateMMDIfNeeded(&origin, nullptr, *withMetadata));
  EXPECT_EQ(nullptr, cloud.updateMMDIfNeeded(&target, nullptr, *withoutMetadata));
  EXPECT_EQ(nullptr, cloud.updateMMDIfNeeded(&target, nullptr, *withoutOrigin));
}

// ---- Read ---------------------------------------------------------------------------------

// The first cluster fails N times. A network failure leaves it unavailable:
// the read goes to the next cluster. A server error leaves it available:
// the read stays there. A blob it does not hold sends the read, under the
// replicating read strategy, to the next cluster without using an attempt;
// under another strategy the failure reaches the caller unchanged.
TEST_F(CloudOperationsTest, AReadFailsOverWhenTheFirstClusterFails) {
  enum How { kCloses, kServerErrors, kLacksTheBlob };
  struct Case {
    How how;
    size_t times;
    int readStrategy;
    int retries;
    std::vector<size_t> imports;  // by cluster
    std::vector<int> sleeps;
    int code;  // 0: the read succeeds
  } cases[] = {
      {kCloses, 1, 2, 6, {1, 1}, {}, 0},
      {kCloses, 3, 2, 6, {1, 1}, {}, 0},
      {kServerErrors, 3, 2, 6, {4, 0}, {1000, 2000}, 0},
      {kLacksTheBlob, 3, 2, 0, {1, 1}, {}, 0},
      {kLacksTheBlob, 3, 1, 6, {1, 0}, {}, KQFileNotStoredException(0).getErrorCode()},
  };
  for (const Case& c : cases) {
    freshContexts();
    StInstallFakeClock rowClock;
    ClusterSet set(2, 1);
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    addAll(cloud, set);
    ClusterCloud::SetMulticlusterReadStrategy(c.readStrategy);
    ClusterCloud::SetNumberOfRetries(c.retries);
    const std::string bytes = testsupport::patternText(50000, 9);
    const std::string address = store(set.cluster(0), bytes);
    store(set.cluster(1), bytes);
    Rule rule = Rule::on(kMsgZad, kZadImport).times(c.times);
    set.cluster(0).addRule(c.how == kCloses         ? rule.close()
                           : c.how == kServerErrors ? rule.reply(Reply::status(kServerError))
                                                    : rule.reply(Reply::status(kNotStored)));
    const std::string row = std::to_string(&c - cases);

    if (c.code == 0) {
      EXPECT_EQ(bytes, read(cloud, address, 0, -1, static_cast<long>(bytes.size()))) << row;
    } else {
      try {
        read(cloud, address, 0, -1, static_cast<long>(bytes.size()));
        ADD_FAILURE() << row;
      } catch (KQFileNotStoredException& e) {
        EXPECT_EQ(c.code, e.getErrorCode()) << row;
      }
    }
    EXPECT_EQ(c.imports,
              (std::vector<size_t>{countOf(set.cluster(0), kZadImport), countOf(set.cluster(1), kZadImport)}))
        << row;
    EXPECT_EQ(c.sleeps, rowClock.clock().sleeps()) << row;
  }
}

// Bytes a failed attempt delivered stay delivered: the next attempt asks
// for the rest only, from where the failed one stopped. A read that got
// every byte it asked for is complete.
TEST_F(CloudOperationsTest, AFailedPartialReadResumesWhereItStopped) {
  struct Case {
    long offset;
    long length;
    size_t closeAt;                            // the packet the first answer closes in place of
    std::vector<std::pair<long, long>> asked;  // offset and length of each import
  } cases[] = {
      {100, 5000, 3, {{100, 5000}, {3100, 2000}}},
      {0, 3000, 3, {{0, 3000}}},
      {500, -1, 2, {{500, 8500}, {2500, 6500}}},
  };
  for (const Case& c : cases) {
    freshContexts();
    TestCluster testCluster;
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    add(cloud, testCluster.node(0).address());
    const std::string bytes = testsupport::patternText(9000, 5);
    const std::string address = store(testCluster, bytes);
    ImportPlan plan;
    plan.packetBytes = 1000;
    plan.closeAt = c.closeAt;
    testCluster.addRule(Rule::on(kMsgZad, kZadImport).times(1).answer(importAnswer(testCluster.engine(), plan)));

    const std::string got = read(cloud, address, c.offset, c.length, static_cast<long>(bytes.size()), kWindow);
    EXPECT_EQ(bytes.substr(static_cast<size_t>(c.offset), c.length < 0 ? std::string::npos : c.length), got)
        << c.offset << "+" << c.length;
    std::vector<std::pair<long, long>> asked;
    for (const RecordedPacket& packet : requestsOf(testCluster, kZadImport)) {
      asked.emplace_back(static_cast<long>(packet.packet.getLong(testcluster::kFieldImportOffset)),
                         static_cast<long>(packet.packet.getLong(testcluster::kFieldImportLength)));
    }
    EXPECT_EQ(c.asked, asked) << c.offset << "+" << c.length;
  }
}

// A window that covers the whole blob is read as a whole read: a damaged
// byte restarts it, also when it arrives in the attempt that resumes a
// broken one, and the caller gets the blob's own bytes.
TEST_F(CloudOperationsTest, AWindowOverTheWholeBlobIsReadAsAWholeRead) {
  const std::string bytes = testsupport::patternText(9000, 6);
  const long size = static_cast<long>(bytes.size());
  ImportPlan damaged;
  damaged.packetBytes = 1000;
  damaged.flipAt = 4;
  ImportPlan broken;
  broken.packetBytes = 1000;
  broken.closeAt = 3;
  struct Case {
    const char* name;
    long length;
    std::vector<ImportPlan> plans;             // of the first imports, in turn
    std::vector<std::pair<long, long>> asked;  // offset and length of each import
  } cases[] = {
      {"to the end, damaged", -1, {damaged}, {{0, size}, {0, size}}},
      {"the blob's size, damaged", size, {damaged}, {{0, size}, {0, size}}},
      {"beyond the blob's size, damaged", 2 * size, {damaged}, {{0, size}, {0, size}}},
      {"broken, then damaged where it resumed", size, {broken, damaged}, {{0, size}, {3000, 6000}, {0, size}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshContexts();
    TestCluster testCluster;
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    add(cloud, testCluster.node(0).address());
    const std::string address = store(testCluster, bytes);
    auto answered = std::make_shared<size_t>(0);
    const std::vector<ImportPlan> plans = c.plans;
    testcluster::ClusterEngine& engine = testCluster.engine();
    testCluster.addRule(Rule::on(kMsgZad, kZadImport)
                            .times(plans.size())
                            .answer([answered, plans, &engine](const RecordedPacket& request) {
                              return testcluster::answerImport(engine, request.packet, plans.at((*answered)++));
                            }));

    EXPECT_TRUE(bytes == read(cloud, address, 0, c.length, size, kWindow)) << "the blob's own bytes";
    std::vector<std::pair<long, long>> asked;
    for (const RecordedPacket& packet : requestsOf(testCluster, kZadImport)) {
      asked.emplace_back(static_cast<long>(packet.packet.getLong(testcluster::kFieldImportOffset)),
                         static_cast<long>(packet.packet.getLong(testcluster::kFieldImportLength)));
    }
    EXPECT_EQ(c.asked, asked);
  }
}

// A blob id mismatch restarts the read from its start; three in a row from
// one cluster end it. Restarts that alternate between clusters are bounded
// too.
TEST_F(CloudOperationsTest, ReadRestartsAreBounded) {
  ClusterSet set(2, 1);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  addAll(cloud, set);
  const std::string bytes = testsupport::patternText(4000, 2);
  const std::string address = store(set.cluster(0), bytes);
  store(set.cluster(1), bytes);

  set.cluster(0).addRule(Rule::on(kMsgZad, kZadImport).times(3).reply(Reply::status(kBlobIdMismatch)));
  const OperationFailure inARow = operationFailureOf([&] { read(cloud, address, 0, -1, 4000); });
  EXPECT_EQ(-10036, inARow.code);
  EXPECT_EQ(3u, countOf(set.cluster(0), kZadImport));

  // Each cluster answers a mismatch, then fails, then a mismatch again...;
  // a failed cluster is passed over for two seconds, and a retry waits one:
  // the restarts alternate between the clusters, and only their own bound
  // ends the read.
  ClusterCloud::SetNumberOfRetries(100);
  ClusterCloud::SetRetryInterval(1000);
  ClusterCloud::SetClusterNonAvailTime(2);
  std::vector<std::shared_ptr<std::atomic<int>>> answered;
  for (size_t i = 0; i < set.size(); ++i) {
    auto count = std::make_shared<std::atomic<int>>(0);
    answered.push_back(count);
    set.cluster(i).clearReceived();
    set.cluster(i).addRule(Rule::on(kMsgZad, kZadImport).always().answer([count](const RecordedPacket&) {
      return (*count)++ % 2 == 0 ? Reply::status(kBlobIdMismatch) : Reply::close();
    }));
  }
  const OperationFailure alternating = operationFailureOf([&] { read(cloud, address, 0, -1, 4000); });
  EXPECT_EQ(-10036, alternating.code);
  int mismatches = 0;
  for (const auto& count : answered) {
    mismatches += (*count + 1) / 2;
  }
  EXPECT_EQ(CloudRetryLoop::kMaxFreeRetries + 1, mismatches);
  EXPECT_GT(*answered[0], 1);
  EXPECT_GT(*answered[1], 1);
}

// ---- Exists --------------------------------------------------------------------------------

TEST_F(CloudOperationsTest, ExistsAsksEachClusterUnderTheReplicatingStrategy) {
  ClusterSet set(3, 1);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  addAll(cloud, set);
  const std::string onThird = store(set.cluster(2), "third only");
  KQClipGuid noClip;
  KQBlobGuid blob(onThird.c_str());
  KQBlobGuid nowhere(contentAddressOf("nowhere").c_str());

  EXPECT_FALSE(cloud.blobExists(noClip, blob)) << "the failover strategy asks one cluster";
  ClusterCloud::SetMulticlusterExistsStrategy(ClusterCloud::kReplicationStrategy);
  EXPECT_TRUE(cloud.blobExists(noClip, blob));
  EXPECT_FALSE(cloud.blobExists(noClip, nowhere));
  EXPECT_EQ((std::vector<size_t>{3, 2, 2}),
            (std::vector<size_t>{countOf(set.cluster(0), kZadExists), countOf(set.cluster(1), kZadExists),
                                 countOf(set.cluster(2), kZadExists)}));
}

// Six retries with the growing pause: the attempts follow each other after
// 0, 1, 2, 4, 8 and 16 seconds of the clock, each retry logged, the first
// failure reported with the count of retries.
TEST_F(CloudOperationsTest, RetriesPauseOnTheClockAndAreLogged) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  std::vector<KQLong> times;
  std::mutex timesMutex;
  testCluster.onRecord([&](const RecordedPacket& packet) {
    if (packet.messageId() == kMsgZad && packet.requestType() == kZadExists) {
      std::lock_guard<std::mutex> guard(timesMutex);
      times.push_back(clock.clock().nowMillis());
    }
  });
  testCluster.addRule(Rule::on(kMsgZad, kZadExists).always().reply(Reply::status(kServerError, "busy")));
  testsupport::TempDir dir("kqcloudops");
  clustertest::StDebugLog debugLog(dir.path("retry.log"));
  KQClipGuid clip(contentAddressOf("clip").c_str());

  const OperationFailure failure = operationFailureOf([&] { cloud.blobExists(clip); });
  const std::string log = debugLog.text();

  EXPECT_EQ(-10005, failure.code);
  EXPECT_TRUE(endsWith(failure.trace, "|ClusterCloud::blobExists(" + contentAddressOf("clip") + ",) with 6 retries"))
      << failure.trace;
  std::vector<KQLong> gaps;
  {
    std::lock_guard<std::mutex> guard(timesMutex);
    for (size_t i = 1; i < times.size(); ++i) {
      gaps.push_back(times[i] - times[i - 1]);
    }
  }
  EXPECT_EQ((std::vector<KQLong>{0, 1000, 2000, 4000, 8000, 16000}), gaps);
  for (int retry = 0; retry < 6; ++retry) {
    EXPECT_NE(std::string::npos, log.find("retry (" + std::to_string(retry) + ") blobexists because")) << retry;
  }
  EXPECT_EQ(std::string::npos, log.find("retry (6)"));
}

// ---- Delete and purge -------------------------------------------------------------------------

// Over three clusters; cluster 1 may not hold the clip, or refuse.
TEST_F(CloudOperationsTest, DeleteAndPurgeByStrategyOverThreeClusters) {
  enum Kind { kDelete, kPurge };
  enum Second { kHolds, kLacks, kRefuses };
  struct Case {
    Kind kind;
    int strategy;
    unsigned char failover;
    Second second;
    bool onFirst;  // the first cluster holds the clip
    std::vector<size_t> asked;
    int result;  // the count, or the failure's code when below 0
  } cases[] = {
      {kDelete, 0, 1, kHolds, true, {1, 0, 0}, 1},
      {kDelete, 2, 1, kHolds, true, {1, 1, 1}, 1},
      {kPurge, 2, 1, kLacks, true, {1, 1, 1}, 1},
      {kDelete, 2, 1, kLacks, false, {1, 1, 1}, -10021},
      {kPurge, 2, 1, kRefuses, true, {1, 1, 0}, KQNotAllowedException(0).getErrorCode()},
      {kDelete, 2, 0, kHolds, true, {1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    freshContexts();
    ClusterSet set(3, 1);
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    addAll(cloud, set);
    ClusterCloud::SetMulticlusterDeleteStrategy(c.strategy);
    ClusterCloud::SetMulticlusterDeleteClusters(ClusterCloud::kAllClusters);
    cloud.SetMulticlusterFailover(c.failover);
    KQClipGuid clip(contentAddressOf("clip to remove").c_str());
    for (size_t i = 0; i < set.size(); ++i) {
      if (i != 0 || c.onFirst) {
        set.cluster(i).engine().store().put(ObjectKind::kDescriptor, clip.toString(), "descriptor");
      }
    }
    set.cluster(2).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotStored)));
    if (!c.onFirst) {
      set.cluster(0).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotStored)));
    }
    if (c.second == kLacks) {
      set.cluster(1).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotStored)));
    } else if (c.second == kRefuses) {
      set.cluster(1).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotAllowed)));
    }
    const std::string row = std::to_string(&c - cases);
    const auto remove = [&] {
      KQStringBuffer reason("retired");
      return c.kind == kDelete ? cloud.deleteBlob(clip, reason, 0) : cloud.purgeBlob(clip);
    };
    if (c.result >= 0) {
      EXPECT_EQ(c.result, remove()) << row;
    } else {
      EXPECT_EQ(c.result, operationFailureOf([&] { remove(); }).code) << row;
    }
    EXPECT_EQ(c.asked, (std::vector<size_t>{countOf(set.cluster(0), kZadPurge), countOf(set.cluster(1), kZadPurge),
                                            countOf(set.cluster(2), kZadPurge)}))
        << row;
  }
}

// The cluster removes the object and tells of a new federation version in
// the same answer: the operation refreshes the federation and asks again,
// and what the first answer removed stays counted, whether the second
// answer removes nothing (the cluster's own answer) or says that the object
// is not stored. The cluster joins a federation there, or is a member of one
// already (the federation refreshes itself).
TEST_F(CloudOperationsTest, ADeleteOrPurgeThatMeetsAFederationChangeKeepsItsCount) {
  enum Kind { kDelete, kPurge };
  struct Case {
    Kind kind;
    bool federated;
    bool repeatNotStored;
  } cases[] = {
      {kDelete, false, false},
      {kPurge, false, true},
      {kDelete, true, true},
      {kPurge, true, false},
  };
  for (const Case& c : cases) {
    const std::string row = std::to_string(&c - cases);
    freshContexts();
    ClusterSet set(2, 1);
    if (c.federated) {
      set.federate(1, {0, 1});
    }
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    add(cloud, set.cluster(0).node(0).address());
    KQClipGuid clip(contentAddressOf("clip to remove").c_str());
    set.cluster(0).engine().store().put(ObjectKind::kDescriptor, clip.toString(), "descriptor");
    testcluster::ClusterEngine& engine = set.cluster(0).engine();
    set.cluster(0).addRule(Rule::on(kMsgZad, kZadPurge).alter([&engine](testcluster::WirePacket&) {
      engine.setFederation(testcluster::Federation{engine.federation().version + 1, engine.federation().members});
    }));
    if (c.repeatNotStored) {
      set.cluster(0).addRule(Rule::on(kMsgZad, kZadPurge).reply(Reply::status(kNotStored)));
    }
    KQStringBuffer reason("retired");
    int removed = 0;
    try {
      removed = c.kind == kDelete ? cloud.deleteBlob(clip, reason, 0) : cloud.purgeBlob(clip);
    } catch (KQException& e) {
      ADD_FAILURE() << row << " failed with " << e.getErrorCode();
    }
    EXPECT_EQ(1, removed) << row;
    EXPECT_EQ(2u, countOf(set.cluster(0), kZadPurge)) << row;
  }
}

// ---- Retries that use no attempt ----------------------------------------------------------

// A cluster that redirects every write to itself (an active federation
// member keeps the redirect data) gets a bounded number of tries.
TEST_F(CloudOperationsTest, ARedirectLoopEndsWithTheRedirect) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  cloud.getPrimaryCluster(0)->setActiveMemberState(1);
  testCluster.addRule(
      Rule::on(kMsgZad, kZadExport).always().answer(testcluster::redirectAnswer({testCluster.clusterId(), ""})));
  StSourceStream source(testsupport::patternText(1000));
  KQObjectGuid id;
  const OperationFailure failure = operationFailureOf([&] { write(cloud, source.get(), id); });
  EXPECT_EQ(-10219, failure.code);
  EXPECT_EQ(static_cast<size_t>(CloudRetryLoop::kMaxFreeRetries + 1), countOf(testCluster, kZadExport));
  EXPECT_TRUE(clock.clock().sleeps().empty());

  // A clip create so redirected ends normally: the caller follows the
  // redirect the context keeps.
  ClusterCloud::SetNumberOfRetries(0);
  testCluster.engine().setReport([&] {
    testcluster::ClusterReport report = testCluster.engine().report();
    report.clipCreate = true;
    return report;
  }());
  testCluster.addRule(
      Rule::on(kMsgZad, kZadClipCreate).always().answer(testcluster::redirectAnswer({"cluster-9", ""})));
  std::unique_ptr<KQClipContext> created(contexttest::clipContext());
  dynamic_cast<Cluster*>(cloud.getPrimaryCluster(0))->setClipCreateSupported();
  cloud.performClipCreateTransaction(*created);
  EXPECT_TRUE(created->hasRedirectData());
  EXPECT_EQ(1u, countOf(testCluster, kZadClipCreate));
}

// A cluster whose answers report a new federation version has its
// federation refreshed and is asked again without using an attempt, a
// bounded number of times.
TEST_F(CloudOperationsTest, AFederationChangeIsRefreshedABoundedNumberOfTimes) {
  struct Case {
    size_t changes;
    size_t asked;
    bool exists;  // else the change is reported
  } cases[] = {
      {1, 2, true},
      {CloudRetryLoop::kMaxFederationUpdates, CloudRetryLoop::kMaxFederationUpdates + 1, true},
      {Rule::kUnlimited, CloudRetryLoop::kMaxFederationUpdates + 1, false},
  };
  for (const Case& c : cases) {
    freshContexts();
    TestCluster testCluster;
    clustertest::TrackingCloud cloud;
    add(cloud, testCluster.node(0).address());
    ClusterCloud::SetNumberOfRetries(0);
    testcluster::ClusterEngine& engine = testCluster.engine();
    testCluster.addRule(Rule::on(kMsgZad, kZadExists).times(c.changes).alter([&engine](testcluster::WirePacket&) {
      engine.setFederation(testcluster::Federation{engine.federation().version + 1, {}});
    }));
    const std::string address = store(testCluster, "federated");
    KQClipGuid noClip;
    KQBlobGuid blob(address.c_str());
    if (c.exists) {
      EXPECT_TRUE(cloud.blobExists(noClip, blob)) << c.changes;
    } else {
      const OperationFailure failure = operationFailureOf([&] { cloud.blobExists(noClip, blob); });
      EXPECT_EQ(-10221, failure.code);
      EXPECT_TRUE(endsWith(failure.trace, "ClusterCloud::blobExists(," + address + ")")) << failure.trace;
    }
    EXPECT_EQ(c.asked, countOf(testCluster, kZadExists)) << c.changes;
  }
}

// ---- What every operation checks first -------------------------------------------------

// A negative retry count would run no attempt and return nothing as
// success: each operation fails before it sends anything.
TEST_F(CloudOperationsTest, ANegativeRetryCountFailsEveryOperation) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  testCluster.clearReceived();
  ClusterCloud::SetNumberOfRetries(-1);
  const std::string address = contentAddressOf("x");
  KQClipGuid clip(address.c_str());
  KQBlobGuid blob(address.c_str());
  KQClipGuid noClip;
  StSourceStream source("abc");
  KQObjectGuid id;
  id.SetDummyID();
  KQStringBuffer reason("r");
  struct Case {
    std::function<void()> operation;
    std::string trace;
  } cases[] = {
      {[&] {
         cloud.writeBlob(source.get(), nullptr, nullptr, kOneSegment, kClientComputes, id, 0, *clipContext, *tagContext,
                         nullptr, nullptr, nullptr);
       },
       std::string("ClusterCloud::writeBlob(stream,NULL,NULL,-1,2,") + id.toString() + ",0,-,-,-,-)"},
      {[&] { read(cloud, address, 0, -1, 1); },
       "ClusterCloud::readBlob(KQBasicGenericStream*,," + address + ",0,-1,1,0)"},
      {[&] { cloud.blobExists(clip); }, "ClusterCloud::blobExists(" + address + ",)"},
      {[&] { cloud.deleteBlob(clip, reason, 0); }, "ClusterCloud::DeleteBlob(" + address + ",r,0)"},
      {[&] { cloud.purgeBlob(noClip, blob, nullptr, nullptr, 0); },
       "ClusterCloud::purgeBlob(," + address + ",NULL,NULL,0)"},
      {[&] { cloud.performClipCreateTransaction(*clipContext); }, "ClusterCloud::performClipCreateTransaction(-)"},
      {[&] { cloud.getClip(noClip); }, "ClusterCloud.getClip(-)"},
      {[&] { cloud.setClip(clip, noClip); }, "ClusterCloud.setClip(" + address + ",)"},
  };
  for (const Case& c : cases) {
    freshContexts();
    const OperationFailure failure = operationFailureOf(c.operation);
    EXPECT_EQ(KQSDKInternalException(0).getErrorCode(), failure.code) << c.trace;
    EXPECT_EQ(c.trace, failure.trace);
  }
  EXPECT_TRUE(testCluster.received().empty());
}

// ---- Clip create and the profile clip --------------------------------------------------

TEST_F(CloudOperationsTest, TheProfileClipAndAClipCreateRetryOnTheirClusters) {
  testcluster::ClusterConfig config;
  config.report.clipCreate = true;
  TestCluster testCluster(config);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  testCluster.addRule(Rule::on(kMsgAppProfile, testcluster::kAny).times(1).close());
  testCluster.addRule(Rule::on(kMsgZad, kZadClipCreate).times(1).reply(Reply::status(kServerError)));

  KQClipGuid clip(testcluster::contentAddress("profile", testcluster::kClipKind).c_str());
  KQClipGuid none;
  cloud.setClip(clip, none);
  KQClipGuid got;
  cloud.getClip(got);
  EXPECT_STREQ(clip.toString(), got.toString());

  cloud.performClipCreateTransaction(*clipContext);
  EXPECT_FALSE(clipContext->getServerClipRefID().isEmpty());
  EXPECT_EQ(2u, countOf(testCluster, kZadClipCreate));
  EXPECT_EQ(cloud.getPrimaryCluster(0), clipContext->getOrigClusterPtr());
  EXPECT_EQ((std::vector<int>{}), clock.clock().sleeps());
}

}  // namespace
