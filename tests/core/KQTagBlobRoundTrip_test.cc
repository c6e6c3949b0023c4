// Blob data written under a tag and read back through the clip and tag
// classes, on the test cluster and on the embedded cluster: embedded and
// linked data around the embedding threshold, several segments, windows,
// and (labelled big) an object over 4 GiB from a counting custom stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "CountingStream.h"
#include "KQClip.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQTag.h"
#include "PatternBytes.h"
#include "TestFiles.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using blobstreams::Sink;
using blobstreams::StSinkStream;
using blobstreams::StSourceStream;
using cliptest::OpenClip;
using cliptest::OpenPool;

const int kSegmentSize = 16 * 1024;
const int kThreshold = 1000;

using cliptest::OpenTag;

enum class Where { kTestCluster, kEmbedded };

class TagBlobRoundTripTest : public ::testing::TestWithParam<Where> {
protected:
  void SetUp() override {
    KQCore::SetEmbeddedDataThreshold(kThreshold);
    if (GetParam() == Where::kTestCluster) {
      testcluster::ClusterConfig config;
      config.report.segmentSize = kSegmentSize;
      testCluster.reset(new testcluster::TestCluster(config));
      pool = cliptest::openPool(testCluster->node(0).address());
    } else {
      // An embedded cluster of this run's own, named by its connection
      // string, started with the segment size.
      const std::string name = "roundtrip-" + scratch.leaf();
      testsupport::ScopedEnv named("QDN_CLUSTER_NAME", name.c_str());
      testsupport::ScopedEnv segment("QDN_CLUSTER_SEGMENT_SIZE", std::to_string(kSegmentSize).c_str());
      pool = cliptest::openPool(name);
    }
  }
  void TearDown() override { KQCore::SetEmbeddedDataThreshold(savedThreshold); }

  // Writes bytes as the data of a new tag "t" of a new clip; the clip id.
  KQClipGuid store(const std::string& bytes) {
    OpenClip clip(KQClip::Create(pool.get(), nullptr));
    {
      OpenTag top(clip->GetTopTag());
      OpenTag tag(KQTag::Create(top.get(), "t", nullptr, -1, 0, nullptr, 0));
      StSourceStream source(bytes);
      tag->BlobWrite(*source.get(), 0, -1, -1, 0);
    }
    clip->Write(nullptr, 1);
    return clip->GetClipID();
  }

  // The window of the stored tag's data, in the given form.
  std::string read(const KQClipGuid& id, KQClip::ClipOpenMode mode, long offset, long length, int* blobElements) {
    OpenClip clip(KQClip::Open(pool.get(), const_cast<KQClipGuid&>(id), mode));
    OpenTag tag(clip->FetchNext());
    Sink sink;
    StSinkStream out(&sink);
    tag->BlobRead(*out.get(), offset, length, 0);
    if (blobElements != nullptr) {
      *blobElements = tag->getNumVclipBlobTags(1);
    }
    return sink.data;
  }

  testsupport::TempDir scratch;
  std::unique_ptr<testcluster::TestCluster> testCluster;
  OpenPool pool;
  int savedThreshold = KQCore::GetEmbeddedDataThreshold();
};

TEST_P(TagBlobRoundTripTest, DataAroundTheThresholdAndOverSegmentsReadsBackByteExact) {
  struct Case {
    size_t size;
    int elements;  // blob elements under the tag
  } cases[] = {{1, 1}, {kThreshold, 1}, {kThreshold + 1, 1}, {3 * kSegmentSize + 7, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = testsupport::patternText(c.size, static_cast<uint32_t>(c.size));
    const KQClipGuid id = store(bytes);
    for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
      int elements = 0;
      EXPECT_EQ(bytes, read(id, mode, 0, -1, &elements));
      EXPECT_EQ(c.elements, elements);
    }
    // Windows: inside the first element, across each segment boundary, at the end.
    const long size = static_cast<long>(c.size);
    for (long offset : {0L, size / 2, static_cast<long>(kSegmentSize) - 3, size - 1}) {
      if (offset < 0 || offset >= size) continue;
      EXPECT_EQ(bytes.substr(offset, 10), read(id, KQClip::kTreeMode, offset, 10, nullptr)) << offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OnBothClusters, TagBlobRoundTripTest, ::testing::Values(Where::kTestCluster, Where::kEmbedded),
                         [](const ::testing::TestParamInfo<Where>& info) {
                           return info.param == Where::kTestCluster ? "TestCluster" : "Embedded";
                         });

// Answers scripted on the test cluster.
class TagBlobOnTestClusterTest : public TagBlobRoundTripTest {
protected:
  size_t poolInfoRequests() {
    size_t count = 0;
    for (const testcluster::RecordedPacket& packet : testCluster->received()) {
      count += packet.messageId() == testcluster::kMsgPoolClient ? 1 : 0;
    }
    return count;
  }
};

INSTANTIATE_TEST_SUITE_P(Scripted, TagBlobOnTestClusterTest, ::testing::Values(Where::kTestCluster),
                         [](const ::testing::TestParamInfo<Where>&) { return "TestCluster"; });

// On a cluster that reports a block size, windows that start on a block
// boundary go on from the cluster's digest state; the pool asks the cluster
// for its block size once. A damaged segment fails every window that covers
// it whole, and the window from a block boundary inside it.
TEST_P(TagBlobOnTestClusterTest, WindowsOverSegmentsOnAClusterWithABlockSize) {
  const int kBlock = 1024;
  const std::string bytes = testsupport::patternText(3 * kSegmentSize + 7, 40);
  const long size = static_cast<long>(bytes.size());
  const KQClipGuid id = store(bytes);
  testcluster::ClusterReport report = testCluster->engine().report();
  report.blockSize = kBlock;
  testCluster->engine().setReport(report);

  OpenClip clip(KQClip::Open(pool.get(), const_cast<KQClipGuid&>(id), KQClip::kTreeMode));
  OpenTag tag(clip->FetchNext());
  auto window = [&tag](long offset, long length) {
    Sink sink;
    StSinkStream out(&sink);
    tag->BlobRead(*out.get(), offset, length, 0);
    return sink.data;
  };
  const size_t asked = poolInfoRequests();
  for (long offset : {static_cast<long>(kBlock), static_cast<long>(kSegmentSize + 2 * kBlock),
                      static_cast<long>(2 * kSegmentSize - kBlock)}) {
    EXPECT_TRUE(bytes.substr(offset, 3000) == window(offset, 3000)) << offset;
  }
  EXPECT_EQ(asked + 1, poolInfoRequests()) << "the block size is asked for once";

  // The second segment, damaged each time it is read.
  VClip_Blob_Info_t records[4];
  ASSERT_TRUE(tag->getVclipBlobInfo(records, 4));
  ASSERT_EQ(0, records[1].embedded);
  const std::string second(records[1].md5, testcluster::kContentAddressLength);
  testcluster::ImportPlan damaged;
  damaged.flipAt = 0;
  testCluster->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
                           .where([second](const testcluster::RecordedPacket& request) {
                             return request.packet.getText(102).compare(0, second.size(), second) == 0;
                           })
                           .always()
                           .answer(testcluster::importAnswer(testCluster->engine(), damaged)));
  const struct Window {
    long offset;
    long length;
  } windows[] = {
      {0, -1},
      {0, size},
      {0, size + 100},
      {kSegmentSize, kSegmentSize},
      {kSegmentSize - 1, kSegmentSize + 2},
      {kSegmentSize + kBlock, 100},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(std::to_string(w.offset) + "+" + std::to_string(w.length));
    EXPECT_EQ(-10036, cliptest::codeOf([&] { window(w.offset, w.length); }));
  }
  EXPECT_TRUE(bytes.substr(0, kSegmentSize) == window(0, kSegmentSize));
}

// ---- An object over 4 GiB ----------------------------------------------------------------------

// What a read delivers, checked against the counting bytes as it arrives and
// never kept.
struct CountingCheck {
  KQLong position = 0;
  KQLong mismatches = 0;
};

long checkComplete(KQStreamInfo* info) {
  CountingCheck* check = static_cast<CountingCheck*>(info->mUserData);
  check->mismatches += testsupport::countingMismatches(info->mBuffer, info->mTransferLen, check->position);
  check->position += info->mTransferLen;
  info->mStreamPos += info->mTransferLen;
  return 0;
}

// Labelled big: 5 GiB written through a tag to the embedded cluster in its
// default segments, and read back whole, without the client holding more
// than a segment's worth of it.
TEST(TagBlobBig, FiveGiBWrittenAndReadBackThroughATag) {
  testsupport::TempDir scratch;
  const std::string name = "big-" + scratch.leaf();
  testsupport::ScopedEnv named("QDN_CLUSTER_NAME", name.c_str());
  OpenPool pool(cliptest::openPool(name));
  testsupport::CountingSource source;
  source.length = KQLong(5) << 30;
  KQClipGuid id;
  {
    OpenClip clip(KQClip::Create(pool.get(), nullptr));
    {
      OpenTag top(clip->GetTopTag());
      OpenTag tag(KQTag::Create(top.get(), "big", nullptr, -1, 0, nullptr, 0));
      KQBasicGenericStream* counting = testsupport::openCountingStream(&source);
      tag->BlobWrite(*counting, 0, -1, -1, 0);
      counting->close();
      EXPECT_EQ(source.length, tag->GetBlobSize());
    }
    clip->Write(nullptr, 1);
    id = clip->GetClipID();
  }
  OpenClip clip(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  OpenTag tag(clip->FetchNext());
  CountingCheck check;
  KQBasicGenericStream* out = KQStreams::createCustomStream(nullptr, checkComplete, nullptr, nullptr, nullptr, &check);
  out->init();
  tag->BlobRead(*out, 0);
  out->close();
  EXPECT_EQ(source.length, check.position);
  EXPECT_EQ(0, check.mismatches);
}

}  // namespace
