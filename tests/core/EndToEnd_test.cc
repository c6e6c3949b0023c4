// A whole application's use of the library through its flat functions only:
// a pool, a clip with a small embedded blob and a segmented blob read from a
// file, description metadata, retention, a changeable attribute and a hold;
// written, opened again in both forms, read back whole and in windows,
// written again unchanged under the same id, refused a delete while held,
// released, tested, refused a purge of its blob while retained, deleted,
// and its blob purged then.
// The same program runs on a two-node test cluster and on the embedded
// cluster.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQError.h"
#include "KQException.h"
#include "KQOptionAPI.h"
#include "KQPoolAPI.h"
#include "KQStreamAPI.h"
#include "KQTagAttributeAPI.h"
#include "PatternBytes.h"
#include "TestFiles.h"
#include "kqos.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace {

// The segment size the clusters report, so that the file's blob takes
// several segments without writing 100 MiB.
const int kSegmentSize = 64 * 1024;
const size_t kFileSize = 3 * kSegmentSize + 1234;
const int kEmbedData = 0x100;
const int kTreeMode = 1;
const int kFlatMode = 2;
const int kPrivilegedDelete = 1;

std::string tagName(KQTag* tag) {
  char name[64];
  int length = sizeof name;
  _KQTag_GetTagName(tag, sizeof name, name, &length, KQ_RETURN_UTF8);
  return name;
}

// The bytes of the tag's data window (whole for a negative length).
std::string readBlob(KQTag* tag, long offset, long length, size_t room) {
  std::string out(room, '\0');
  KQBasicGenericStream* stream = _KQStream_CreateBufferForOutput(&out[0], room);
  if (offset == 0 && length < 0) {
    _KQTag_BlobRead(tag, stream, 0);
  } else {
    _KQTag_BlobReadPartial(tag, stream, offset, length, 0);
  }
  const long delivered = _KQStream_GetInfo(stream)->mStreamPos;
  _KQStream_Close(stream);
  out.resize(static_cast<size_t>(delivered));
  return out;
}

std::string descriptionItem(KQClip* clip, const char* name) {
  char value[128];
  int length = sizeof value;
  _KQClip_GetDescriptionAttribute(clip, name, sizeof value, value, &length, KQ_RETURN_UTF8);
  return value;
}

// The code and the text an application is told when the call fails: the
// cluster's text, else the code's own; {0, ""} when it succeeds.
template <class Call>
std::pair<int, std::string> failureAsTold(Call call) {
  try {
    call();
  } catch (KQException& e) {
    char* text = e.GetMessageString();
    const std::string told = text != nullptr ? text : KQError::GetMessageString(static_cast<short>(e.getErrorCode()));
    kq_free(text);
    return {e.getErrorCode(), told};
  }
  return {0, ""};
}

enum class Where { kTestCluster, kEmbedded };

class EndToEndTest : public ::testing::TestWithParam<Where> {
protected:
  void SetUp() override {
    if (GetParam() == Where::kTestCluster) {
      testcluster::ClusterConfig config;
      config.nodeCount = 2;
      config.report.segmentSize = kSegmentSize;
      // Holds need the cluster's leave, as the embedded cluster gives it.
      config.capabilities =
          "<capabilities><compliance ebr=\"supported\" retention-hold=\"supported\"/>"
          "<retention-hold allowed=\"true\"/></capabilities>";
      testCluster.reset(new testcluster::TestCluster(config));
      connection = testCluster->node(0).address() + "," + testCluster->node(1).address();
    } else {
      // An embedded cluster of this run's own, started with the segment size.
      segmentSize.reset(new testsupport::ScopedEnv("QDN_CLUSTER_SEGMENT_SIZE", std::to_string(kSegmentSize).c_str()));
      connection = "e2e-" + scratch.leaf();
      clusterName.reset(new testsupport::ScopedEnv("QDN_CLUSTER_NAME", connection.c_str()));
    }
  }

  testsupport::TempDir scratch;
  std::unique_ptr<testcluster::TestCluster> testCluster;
  std::unique_ptr<testsupport::ScopedEnv> clusterName;
  std::unique_ptr<testsupport::ScopedEnv> segmentSize;
  std::string connection;
};

TEST_P(EndToEndTest, AClipIsStoredReadBackWrittenAgainUnderItsIdAndDeleted) {
  const std::string small = "a small blob kept in the descriptor";
  const std::string large = testsupport::patternText(kFileSize, 7);
  const std::string path = scratch.path("large.bin");
  testsupport::writeFile(path, large);

  KQPool* pool = _KQPool_Open(connection.c_str());
  ASSERT_NE(nullptr, pool);

  // ---- Create and write ----
  KQClip* clip = _KQClip_Create(pool, "end-to-end");
  KQTag* top = _KQClip_GetTopTag(clip);
  KQTag* smallTag = _KQTag_Create(top, "small");
  KQBasicGenericStream* in = _KQStream_CreateBufferForInput(const_cast<char*>(small.data()), small.size());
  _KQTag_BlobWrite(smallTag, in, kEmbedData);
  _KQStream_Close(in);
  KQTag* largeTag = _KQTag_Create(top, "large");
  _KQTag_SetStringAttribute(largeTag, "file", "large.bin");
  in = _KQStream_CreateFileForInput(path.c_str(), "rb", 16384);
  _KQTag_BlobWrite(largeTag, in, 0);
  _KQStream_Close(in);
  EXPECT_EQ(static_cast<long>(kFileSize), _KQTag_GetBlobSize(largeTag));
  _KQTag_Close(smallTag);
  _KQTag_Close(largeTag);
  _KQTag_Close(top);

  _KQClip_SetDescriptionAttribute(clip, "project", "end-to-end");
  _KQClip_SetRetentionPeriod(clip, 3600);
  _KQClip_SetMutableAttribute(clip, "owner", "alice");
  _KQClip_SetRetentionHold(clip, 1, "hold-1");
  EXPECT_EQ(0, _KQPool_GetLastError()) << "the hold is recorded, not raised";
  char id[65] = {};
  _KQClip_Write(clip, id);
  _KQClip_Close(clip);
  ASSERT_NE('\0', id[0]);

  // ---- Open in both forms and read back ----
  for (int mode : {kTreeMode, kFlatMode}) {
    SCOPED_TRACE(mode == kTreeMode ? "tree" : "flat");
    clip = _KQClip_Open(pool, id, mode);
    std::vector<std::string> names;
    for (KQTag* tag = _KQClip_FetchNext(clip); tag != nullptr; tag = _KQClip_FetchNext(clip)) {
      names.push_back(tagName(tag));
      if (names.back() == "small") {
        EXPECT_EQ(small, readBlob(tag, 0, -1, small.size()));
        EXPECT_EQ(1, _KQTag_BlobExists(tag)) << "embedded data exists without asking";
      } else {
        EXPECT_EQ(large, readBlob(tag, 0, -1, large.size()));
        // Windows across segment boundaries and at the end.
        const long windows[][2] = {{0, 10},
                                   {kSegmentSize - 5, 10},
                                   {2 * kSegmentSize - 1, kSegmentSize + 2},
                                   {static_cast<long>(kFileSize) - 3, 100}};
        for (const auto& w : windows) {
          EXPECT_EQ(large.substr(w[0], w[1]), readBlob(tag, w[0], w[1], w[1])) << w[0] << "+" << w[1];
        }
        EXPECT_EQ(1, _KQTag_BlobExists(tag));
      }
      _KQTag_Close(tag);
    }
    EXPECT_EQ((std::vector<std::string>{"small", "large"}), names);
    EXPECT_EQ("end-to-end", descriptionItem(clip, "project"));
    EXPECT_EQ(3600, _KQClip_GetRetentionPeriod(clip));
    EXPECT_EQ(1, _KQClip_GetRetentionHold(clip));
    char owner[16] = {};
    int ownerLength = sizeof owner;
    _KQClip_GetMutableAttribute(clip, "owner", sizeof owner, owner, &ownerLength, KQ_RETURN_UTF8);
    EXPECT_STREQ("alice", owner);
    _KQClip_Close(clip);
  }

  // ---- Written again unchanged: the same id ----
  clip = _KQClip_Open(pool, id, kTreeMode);
  char again[65] = {};
  _KQClip_Write(clip, again);
  _KQClip_Close(clip);
  EXPECT_STREQ(id, again);

  // ---- Held, the clip outlives a delete, privileged or not ----
  for (long options : {0L, static_cast<long>(kPrivilegedDelete)}) {
    SCOPED_TRACE(options);
    const std::pair<int, std::string> told = failureAsTold([&] { _KQClip_Delete(pool, id, "end of test", options); });
    EXPECT_EQ(-10168, told.first);
    EXPECT_EQ("Operation failed: Object under hold.", told.second);
    EXPECT_EQ(1, _KQClip_Exists(pool, id));
  }
  // Released, the hold no longer keeps it (the delete below goes through).
  clip = _KQClip_Open(pool, id, kTreeMode);
  _KQClip_SetRetentionHold(clip, 0, "hold-1");
  EXPECT_EQ(0, _KQPool_GetLastError());
  _KQClip_Write(clip, again);
  EXPECT_EQ(0, _KQClip_GetRetentionHold(clip));
  _KQClip_Close(clip);
  EXPECT_STREQ(id, again);

  // ---- Exists; retained, the clip keeps its blob from a purge; deleted, it lets it go ----
  EXPECT_EQ(1, _KQClip_Exists(pool, id));
  clip = _KQClip_Open(pool, id, kTreeMode);
  top = _KQClip_GetTopTag(clip);
  KQTag* first = _KQTag_GetFirstChild(top);
  KQTag* second = _KQTag_GetSibling(first);
  ASSERT_EQ("large", tagName(second));
  EXPECT_EQ(-10167, failureAsTold([&] { _KQTag_BlobPurge(second); }).first) << "vetoed by the retention";
  EXPECT_EQ(1, _KQTag_BlobExists(second)) << "the refused purge leaves the blob";
  _KQClip_Delete(pool, id, "end of test", kPrivilegedDelete);
  EXPECT_EQ(0, _KQClip_Exists(pool, id));
  _KQTag_BlobPurge(second);
  EXPECT_EQ(-1, _KQTag_BlobExists(second)) << "the purged tag holds no blob data";
  _KQTag_Close(first);
  _KQTag_Close(second);
  _KQTag_Close(top);
  _KQClip_Close(clip);
  _KQPool_Close(pool);
}

INSTANTIATE_TEST_SUITE_P(OnBothClusters, EndToEndTest, ::testing::Values(Where::kTestCluster, Where::kEmbedded),
                         [](const ::testing::TestParamInfo<Where>& info) {
                           return info.param == Where::kTestCluster ? "TestCluster" : "Embedded";
                         });

}  // namespace
