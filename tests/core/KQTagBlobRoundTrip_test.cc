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
#include "KQTag.h"
#include "PatternBytes.h"
#include "TestFiles.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace {

using blobstreams::Sink;
using blobstreams::StSinkStream;
using blobstreams::StSourceStream;
using cliptest::OpenClip;
using cliptest::OpenPool;

const int kSegmentSize = 16 * 1024;
const int kThreshold = 1000;

struct TagCloser {
  void operator()(KQTag* tag) const { tag->Close(1, 1); }
};
typedef std::unique_ptr<KQTag, TagCloser> OpenTag;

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

// ---- An object over 4 GiB ----------------------------------------------------------------------

// What a read delivers, checked against the counting bytes as it arrives and
// never kept.
struct CountingCheck {
  KQLong position = 0;
  KQLong mismatches = 0;
};

long checkComplete(KQStreamInfo* info) {
  CountingCheck* check = static_cast<CountingCheck*>(info->mUserData);
  for (KQLong i = 0; i < info->mTransferLen; ++i) {
    if (info->mBuffer[i] != testsupport::countingByte(check->position + i)) {
      ++check->mismatches;
    }
  }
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
