// An XSet XStream's reads are checked against the addresses of the field's
// segments: a segment read from its first byte to its end whose bytes the
// cluster altered answers 1024 at the read that reaches its end, and the
// stream stays corrupt; reads after a seek into a segment leave that
// segment unchecked, the next one read from its start is checked again.
// On a pool of clusters with blocks of their own, a block damaged on its way
// from a cluster with a block size fails the read that carries it before the
// caller's buffer gets it.
// A read's transfer holds no lock of the stream: another read of it answers
// 1016 meanwhile, and an abandon of the XSet goes through at once and
// leaves the tag's close to the read's end (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQObjectGuid.h"
#include "KQTag.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XSet_XStreamSupport.h"
#include "LogCapture.h"
#include "VIM_TestStatus.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/WireFormat.h"

namespace {

// Two segments: a longer one and the last, shorter one.
constexpr int kSegment = 4000;
constexpr size_t kLastSegment = 1500;
// An embedding threshold above the field's size.
constexpr int kEmbedAll = 10000;

class XSetXStreamReadTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetXStreamReadTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override {
    open();
    mBytes = xsetXStreamBytes(kSegment + kLastSegment, 7);
    makeXSetXStreamField(*mXSet, "data", true);
    // A segment of the core's ends at each close: one writing session a
    // segment.
    for (const bool append : {false, true}) {
      XSetXStreamPtr writer = openXSetXStream(*mXSet, "data", false, append);
      ASSERT_TRUE(writer);
      const std::string bytes = append ? mBytes.substr(kSegment) : mBytes.substr(0, kSegment);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*writer, bytes));
      ASSERT_EQ(0, closeXSetXStream(writer));
    }
    mAddresses = {storedAddressOf(mBytes.substr(0, kSegment)), storedAddressOf(mBytes.substr(kSegment))};
  }
  void TearDown() override { close(); }

  testcluster::Store& store() { return mPeer.cluster()->engine().store(); }
  // The address the cluster stores bytes under.
  std::string storedAddressOf(const std::string& bytes) {
    for (const std::string& address : store().objects().list(testcluster::ObjectKind::kBlob)) {
      if (store().get(testcluster::ObjectKind::kBlob, address) == bytes) {
        return address;
      }
    }
    ADD_FAILURE() << "no blob holds the bytes";
    return std::string();
  }
  // The cluster holds segment with one byte altered; restored by restore().
  void alter(int segment) {
    const std::string& address = mAddresses[static_cast<size_t>(segment)];
    std::string bytes = store().get(testcluster::ObjectKind::kBlob, address);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0xff);
    store().put(testcluster::ObjectKind::kBlob, address, bytes);
  }
  void restore() {
    store().put(testcluster::ObjectKind::kBlob, mAddresses[0], mBytes.substr(0, kSegment));
    store().put(testcluster::ObjectKind::kBlob, mAddresses[1], mBytes.substr(kSegment));
  }

  std::string mBytes;
  std::vector<std::string> mAddresses;
};

// One step of a row: a read of that size, or a seek to an offset.
struct ReadStep {
  enum Kind { kRead, kSeek } kind;
  int64_t value;
  int status;  // of the step: 0, or the status it answers
};

TEST_F(XSetXStreamReadTest, AnAlteredSegmentReadFromItsStartToItsEndCorruptsTheStream) {
  using S = ReadStep;
  const S::Kind R = S::kRead;
  const S::Kind K = S::kSeek;
  const struct {
    const char* what;
    int altered;  // the segment the cluster altered, -1: none
    std::vector<ReadStep> steps;
  } rows[] = {
      {"unaltered, odd pieces", -1, {{R, 333, 0}, {R, 3667, 0}, {R, 777, 0}, {R, 723, 0}}},
      {"unaltered, one read over both", -1, {{R, 999, 0}, {R, 9999, 0}}},
      {"first altered, odd pieces", 0, {{R, 333, 0}, {R, 3000, 0}, {R, 777, 1024}, {R, 10, 1024}, {K, 0, 1024}}},
      {"first altered, the read crossing into the second", 0, {{R, 1, 0}, {R, 4200, 1024}}},
      {"first altered, one read of it whole", 0, {{R, kSegment, 1024}, {R, 10, 1024}}},
      {"first altered, one read over both", 0, {{R, 9999, 1024}, {R, 10, 1024}}},
      {"last (partial) altered, odd pieces", 1, {{R, 2500, 0}, {R, 2500, 0}, {R, 499, 0}, {R, 1, 1024}}},
      {"first altered, read after a seek into it", 0, {{K, 10, 0}, {R, 3333, 0}, {R, 3333, 0}}},
      {"first altered, a seek part-way", 0, {{R, 1000, 0}, {K, 1000, 0}, {R, 5000, 0}}},
      {"first altered, a seek back to its start checks it again", 0, {{R, 1000, 0}, {K, 0, 0}, {R, 1000, 0},
                                                                     {R, 3000, 1024}}},
      {"last altered, read from its start after a seek", 1, {{K, kSegment, 0}, {R, 700, 0}, {R, 800, 1024}}},
      {"last altered, read from inside it", 1, {{K, kSegment + 1, 0}, {R, 2000, 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.altered >= 0) {
      alter(row.altered);
    }
    XSetXStreamPtr reader = openXSetXStream(*mXSet, "data", true, false);
    ASSERT_TRUE(reader);
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    int64_t position = 0;
    bool corrupt = false;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const ReadStep& step = row.steps[i];
      SCOPED_TRACE(i);
      std::vector<char> buffer(step.kind == S::kRead ? static_cast<size_t>(step.value) : 1);
      int64_t count = 0;
      const int status = vimStatusOf([&] {
        if (step.kind == S::kSeek) {
          reader->seek(step.value, kXStreamFromStart, true);
        } else {
          count = reader->read(buffer.data(), step.value);
        }
      });
      EXPECT_EQ(step.status, status);
      if (step.kind == S::kSeek) {
        position = status == 0 ? step.value : position;
      } else if (status == 0 && count > 0) {
        const std::string expected = mBytes.substr(static_cast<size_t>(position), static_cast<size_t>(count));
        // Bytes of an altered segment read outside the check differ; the
        // others are the field's.
        if (row.altered < 0) {
          EXPECT_TRUE(std::string(buffer.data(), static_cast<size_t>(count)) == expected) << "the bytes differ";
        }
        position += count;
      }
      corrupt = corrupt || step.status == 1024;
    }
    log.stop();
    const std::vector<std::string> errors = log.startingWith("[KVL_XSet_XStream] Fatal read error!");
    EXPECT_EQ(corrupt ? 1u : 0u, errors.size());
    for (const std::string& line : errors) {
      EXPECT_EQ(std::string::npos, line.find(mAddresses[0])) << "an address in the log";
    }
    EXPECT_EQ(0, closeXSetXStream(reader));
    restore();
  }
}

// A read that ends after the field's end moves the rest only, and the end
// answers -1 without reaching the core.
TEST_F(XSetXStreamReadTest, TheWholeFieldReadsBackInAnyPieces) {
  for (const int64_t size : {1, 7, 1000, 3999, 4000, 4001, 5500, 100000}) {
    SCOPED_TRACE(size);
    XSetXStreamPtr reader = openXSetXStream(*mXSet, "data", true, false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(readXSetXStream(*reader, size) == mBytes) << "the bytes differ";
    EXPECT_EQ(0, closeXSetXStream(reader));
  }
}

// Data embedded in the clip carries an address of the same form: reads in
// pieces check it and pass.
TEST_F(XSetXStreamReadTest, EmbeddedSegmentsAreCheckedAlike) {
  const int own = KQAPI_Access::KQPool_GetGlobalOption("embedding_threshold");
  KQAPI_Access::KQPool_SetGlobalOption("embedding_threshold", kEmbedAll);
  makeXSetXStreamField(*mXSet, "embedded", false);
  for (const bool append : {false, true}) {
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "embedded", false, append);
    ASSERT_TRUE(writer);
    const std::string bytes = append ? mBytes.substr(kSegment) : mBytes.substr(0, kSegment);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*writer, bytes));
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  KQAPI_Access::KQPool_SetGlobalOption("embedding_threshold", own);
  bool binding = true;
  KQTag* tag = mXSet->findTagLocked("embedded", &binding);
  ASSERT_NE(nullptr, tag);
  // An append joins the embedded data it follows.
  VClip_Blob_Info_t records[1];
  ASSERT_TRUE(tag->getVclipBlobInfo(records, 1));
  std::vector<KQAPI_Access::BlobElement> elements;
  KQAPI_Access::KQTag_GetBlobElements(tag, elements);
  KQAPI_Access::KQTag_Close(tag);
  ASSERT_EQ(1u, elements.size());
  EXPECT_EQ(static_cast<long long>(mBytes.size()), elements[0].size);
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, records[i].embedded);
    EXPECT_EQ(static_cast<size_t>(KQObjectGuid::kCALength), strlen(elements[i].address));
  }
  for (const int64_t size : {333, 4000, 6000}) {
    SCOPED_TRACE(size);
    XSetXStreamPtr reader = openXSetXStream(*mXSet, "embedded", true, false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(readXSetXStream(*reader, size) == mBytes) << "the bytes differ";
    EXPECT_EQ(0, closeXSetXStream(reader));
  }
}

// The cluster holds the read of the first segment until the test let it go
// (at most this long, then the read goes on and the test fails).
constexpr std::chrono::seconds kHoldBound(10);

TEST_F(XSetXStreamReadTest, ATransferHoldsNoLockOfTheStreamAndAnAbandonLeavesTheTagToIt) {
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "data", true, false);
  ASSERT_TRUE(reader);
  std::promise<void> reading;
  std::promise<void> released;
  std::shared_future<void> releasedDone = released.get_future().share();
  std::atomic<bool> heldTillReleased{false};
  mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
                               .times(1)
                               .alter([&](testcluster::WirePacket&) {
                                 reading.set_value();
                                 heldTillReleased = releasedDone.wait_for(kHoldBound) == std::future_status::ready;
                               }));
  std::vector<char> buffer(1000);
  int64_t count = 0;
  int readStatus = -1;
  std::thread other([&] { readStatus = vimStatusOf([&] { count = reader->read(buffer.data(), 1000); }); });
  reading.get_future().wait();

  char second[10] = {};
  int64_t position = -1;
  EXPECT_EQ(1016, vimStatusOf([&] { reader->read(second, sizeof second); })) << "a second read meanwhile";
  EXPECT_EQ(1016, vimStatusOf([&] { reader->seek(5, kXStreamFromStart, true); })) << "a seek meanwhile";
  EXPECT_EQ(0, vimStatusOf([&] { reader->tell(&position); }));
  EXPECT_EQ(0, position) << "the position settles after the transfer";
  XSetUnderTest* xset = mXSet.release();
  EXPECT_EQ(0, vimStatusOf([&] { xset->abandon(); })) << "the abandon waits for nothing";
  EXPECT_EQ(0, vimStatusOf([&] { xset->close(); })) << "the XSet goes with its last stream";
  released.set_value();
  other.join();

  EXPECT_TRUE(heldTillReleased) << "the read was let go before the abandon went through";
  EXPECT_EQ(0, readStatus);
  EXPECT_EQ(1000, count);
  EXPECT_TRUE(std::string(buffer.data(), buffer.size()) == mBytes.substr(0, 1000)) << "the bytes differ";
  EXPECT_EQ(1020, vimStatusOf([&] { reader->read(second, sizeof second); }));
  EXPECT_EQ(0, closeXSetXStream(reader));
  EXPECT_EQ(0, mXSystem->getIndirection()->getXSetInstanceCount()) << "collected with its last stream";
}

// ---- A pool of clusters with blocks of their own ------------------------------------------

// An XSystem on three test clusters: clusters 0 and 1 report blocks of
// different sizes, cluster 2 none. The field's three segments, written
// through the pool, are then kept on one cluster each, segment i on
// cluster i: the reads of the first go to the cluster the XSet wrote to,
// those of the others fail over.
class XSetXStreamOnClustersTest : public testing::Test {
protected:
  static constexpr int kBlocks[] = {4096, 1024, 0};
  static constexpr size_t kSegmentBytes = 20000;

  XSetXStreamOnClustersTest() : mClusters(configs()) {}
  static std::vector<testcluster::ClusterConfig> configs() {
    std::vector<testcluster::ClusterConfig> out(std::size(kBlocks));
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].report.metadataVersion = "1.0";
      out[i].report.blockSize = kBlocks[i];
      out[i].profiles = {testcluster::Profile{XSetStorePeer::kProfile, XSetStorePeer::kSecret}};
    }
    return out;
  }
  void SetUp() override {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    std::string connection;
    for (size_t i = 0; i < mClusters.size(); ++i) {
      connection += (i == 0 ? "" : ",") + mClusters.cluster(i).connectionString();
    }
    connection += std::string("?name=") + XSetStorePeer::kProfile + "&secret=" + XSetStorePeer::kSecret;
    mXSystem.reset(new KVL_XSystem());
    mXSystem->setXSetFactory(&KVL_XSetMaker::instance());
    mXSystem->connect(connection.c_str());
    ASSERT_TRUE(mXSystem->isAuthenticated());
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));

    mBytes = xsetXStreamBytes(3 * kSegmentBytes, 11);
    makeXSetXStreamField(*mXSet, "data", true);
    // One writing session a segment.
    for (size_t segment = 0; segment < 3; ++segment) {
      XSetXStreamPtr writer = openXSetXStream(*mXSet, "data", false, segment > 0);
      ASSERT_TRUE(writer);
      const std::string bytes = segmentBytes(segment);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*writer, bytes));
      ASSERT_EQ(0, closeXSetXStream(writer));
    }
    for (size_t segment = 0; segment < 3; ++segment) {
      mAddresses.push_back(keepOnItsClusterAlone(segment));
    }
  }
  void TearDown() override {
    mXSet.reset();
    mXSystem.reset();
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  std::string segmentBytes(size_t segment) const { return mBytes.substr(segment * kSegmentBytes, kSegmentBytes); }
  testcluster::ObjectStore& objects(size_t cluster) { return mClusters.cluster(cluster).engine().store().objects(); }
  // The segment's blob, on cluster `segment` alone; the address it is
  // stored under.
  std::string keepOnItsClusterAlone(size_t segment) {
    const std::string bytes = segmentBytes(segment);
    std::string address;
    for (size_t cluster = 0; cluster < mClusters.size() && address.empty(); ++cluster) {
      for (const std::string& stored : objects(cluster).list(testcluster::ObjectKind::kBlob)) {
        if (mClusters.cluster(cluster).engine().store().get(testcluster::ObjectKind::kBlob, stored) == bytes) {
          address = stored;
        }
      }
    }
    EXPECT_FALSE(address.empty()) << "no cluster holds segment " << segment;
    for (size_t cluster = 0; cluster < mClusters.size(); ++cluster) {
      objects(cluster).remove(testcluster::ObjectKind::kBlob, address);
    }
    mClusters.cluster(segment).engine().store().put(testcluster::ObjectKind::kBlob, address, bytes);
    return address;
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  testcluster::ClusterSet mClusters;
  std::unique_ptr<KVL_XSystem, XSetStoreRetire> mXSystem;
  std::unique_ptr<XSetUnderTest, XSetStoreRetire> mXSet;
  std::string mBytes;
  std::vector<std::string> mAddresses;
};

// A block damaged on its way from a cluster with a block size, in the
// middle of a read, fails that read with 1024 before the block reaches the
// caller's buffer, which holds only the blocks before the request that
// carried it; a damage met once is read again and the read answers the
// field's bytes. Reads across the three clusters get the field's bytes.
TEST_F(XSetXStreamOnClustersTest, ABlockDamagedOnTheWayIsCaughtBeforeTheReaderGetsIt) {
  const int64_t segment = static_cast<int64_t>(kSegmentBytes);
  const struct {
    const char* what;
    int damaged;  // the segment damaged on its way (on its cluster), -1: none
    bool once;    // only its first request is damaged
    int64_t position;
    int64_t length;
    int status;
    int64_t filled;  // bytes of the buffer filled from its start
  } rows[] = {
      {"4096 blocks, from a boundary", 0, false, 4096, 3 * 4096, 1024, 0},
      {"4096 blocks, from inside one", 0, false, 5000, 3 * 4096, 1024, 0},
      {"4096 blocks, from the first block on", 0, false, 1000, 15000, 1024, 4096 - 1000},
      {"4096 blocks, damaged once", 0, true, 4096, 3 * 4096, 0, 3 * 4096},
      {"1024 blocks, damaged once", 1, true, segment + 1024, 3 * 1024, 0, 3 * 1024},
      {"across the three clusters", -1, false, segment - 2000, segment + 4000, 0, segment + 4000},
  };
  // What the buffer holds where nothing was delivered.
  const char kUntouched = '\x5a';
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's rule, given up at the row's end.
    auto live = std::make_shared<std::atomic<bool>>(true);
    if (row.damaged >= 0) {
      testcluster::TestCluster& home = mClusters.cluster(static_cast<size_t>(row.damaged));
      testcluster::ImportPlan damaged;
      damaged.packetBytes = kBlocks[row.damaged];
      damaged.flipAt = 1;
      const std::string address = mAddresses[static_cast<size_t>(row.damaged)];
      testcluster::Rule rule =
          testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
              .where([address, live](const testcluster::RecordedPacket& request) {
                return *live && request.packet.getText(102).compare(0, address.size(), address) == 0;
              });
      home.addRule(
          (row.once ? rule.times(1) : rule.always()).answer(testcluster::importAnswer(home.engine(), damaged)));
    }
    XSetXStreamPtr reader = openXSetXStream(*mXSet, "data", true, false);
    ASSERT_TRUE(reader);
    std::string buffer(static_cast<size_t>(row.length), kUntouched);
    int64_t count = 0;
    EXPECT_EQ(0, vimStatusOf([&] { reader->seek(row.position, kXStreamFromStart, true); }));
    EXPECT_EQ(row.status, vimStatusOf([&] { count = reader->read(&buffer[0], row.length); }));
    EXPECT_EQ(row.status == 0 ? row.length : 0, count);
    const std::string expected = mBytes.substr(static_cast<size_t>(row.position), static_cast<size_t>(row.filled)) +
                                 std::string(static_cast<size_t>(row.length - row.filled), kUntouched);
    EXPECT_TRUE(expected == buffer) << "the buffer holds other bytes";
    EXPECT_EQ(0, closeXSetXStream(reader));
    *live = false;
  }
}

}  // namespace
