// Writing a tag's blob data on the test cluster and on the embedded
// cluster: what is embedded in the descriptor and what is written in
// segments and linked, as the descriptor's blob elements and the cluster's
// store show it; the refusals; the clean-up after failed writes; and the
// held parts and the write kept open of a XAM pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "ClusterTestSupport.h"
#include "ClusterCloud.h"
#include "CountingStream.h"
#include "ExportPackets.h"
#include "FakeClock.h"
#include "KQBlobGuid.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQOptionAPI.h"
#include "KQPool.h"
#include "KQStreams.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "LogCapture.h"
#include "OsFaults.h"
#include "ZADWriteBlobTransaction.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::OpenPool;
using testcluster::kMsgZad;
using testcluster::kZadExport;
using testcluster::kZadExportData;
using testcluster::Reply;
using testcluster::Rule;
using testsupport::CountingSource;

// A status the cluster answers an export with when it did not store it.
constexpr int32_t kNotStoredStatus = 2;
// The cluster's "already exists" status.
constexpr int32_t kDuplicateStatus = 4;
// A small segment size, so that multi-segment writes stay small.
constexpr int kSegment = 1000;

// The first n counting bytes.
std::string countingBytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = testsupport::countingByte(static_cast<KQLong>(i));
  }
  return bytes;
}

// A counting stream that closes itself.
class StCounting {
public:
  StCounting(KQLong length, bool known) {
    mSource.length = length;
    mStream = testsupport::openCountingStream(&mSource, known);
  }
  ~StCounting() { mStream->close(); }
  KQBasicGenericStream& operator*() const { return *mStream; }

private:
  CountingSource mSource;
  KQBasicGenericStream* mStream;
};

// A read stream over the bytes that may keep its length to itself.
class StTextSource {
public:
  StTextSource(std::string bytes, bool known) : mBytes(std::move(bytes)) {
    mStream = KQStreams::createCustomStream(prepare, nullptr, testsupport::countingSetMarker,
                                            testsupport::countingResetMarker, nullptr, &mBytes);
    mStream->GetInfo()->mReadFlag = 1;
    if (known) {
      mStream->GetInfo()->mStreamLen = static_cast<KQLong>(mBytes.size());
    }
    mStream->init();
  }
  ~StTextSource() { mStream->close(); }
  KQBasicGenericStream& operator*() const { return *mStream; }

private:
  static long prepare(KQStreamInfo* info) {
    const std::string& bytes = *static_cast<const std::string*>(info->mUserData);
    const KQLong left = static_cast<KQLong>(bytes.size()) - info->mStreamPos;
    const KQLong n = left < info->mTransferLen ? left : info->mTransferLen;
    info->mBuffer = const_cast<char*>(bytes.data()) + info->mStreamPos;
    info->mTransferLen = n;
    info->mStreamPos += n;
    info->mEOF = info->mStreamPos >= static_cast<KQLong>(bytes.size());
    return 0;
  }

  std::string mBytes;
  KQBasicGenericStream* mStream;
};

// Counting bytes that stop coming for a while at one position: reads there
// deliver nothing without the stream's end, `stalls` times in a row
// (kForever: for good, but never beyond testsupport::kStallForGoodEndsAfter
// reads, after which it ends cut short and readerNeverGaveUp() says so;
// kFails: the read fails with EIO).
class StStallingSource {
public:
  static constexpr int kForever = -1;
  static constexpr int kFails = -2;

  StStallingSource(KQLong length, bool known, KQLong stallAt, int stalls)
      : mState{length, stallAt, stalls, 0, false, {}} {
    mStream = KQStreams::createCustomStream(prepare, nullptr, testsupport::countingSetMarker,
                                            testsupport::countingResetMarker, nullptr, &mState);
    mStream->GetInfo()->mReadFlag = 1;
    if (known) {
      mStream->GetInfo()->mStreamLen = length;
    }
    mStream->init();
  }
  ~StStallingSource() {
    try {
      mStream->close();
    } catch (KQStreamMismatchException&) {
      // A stream of known length closed before its end.
    }
  }
  KQBasicGenericStream& operator*() const { return *mStream; }
  bool readerNeverGaveUp() const { return mState.readerNeverGaveUp; }

private:
  struct State {
    KQLong length;
    KQLong stallAt;
    int stallsLeft;
    int emptyReads;
    bool readerNeverGaveUp;
    char bytes[4096];
  };

  static long prepare(KQStreamInfo* info) {
    State& state = *static_cast<State*>(info->mUserData);
    KQLong n = std::min<KQLong>(
        {info->mTransferLen, state.length - info->mStreamPos, static_cast<KQLong>(sizeof state.bytes)});
    if (info->mStreamPos < state.stallAt) {
      n = std::min(n, state.stallAt - info->mStreamPos);
    } else if (info->mStreamPos == state.stallAt && state.stallsLeft == kFails) {
      return EIO;
    } else if (info->mStreamPos == state.stallAt && state.stallsLeft != 0) {
      if (state.stallsLeft > 0) {
        --state.stallsLeft;
      } else if (++state.emptyReads >= testsupport::kStallForGoodEndsAfter) {
        state.readerNeverGaveUp = true;
      }
      n = 0;
    }
    for (KQLong i = 0; i < n; ++i) {
      state.bytes[i] = testsupport::countingByte(info->mStreamPos + i);
    }
    info->mBuffer = state.bytes;
    info->mTransferLen = n;
    info->mStreamPos += n;
    info->mEOF = info->mStreamPos >= state.length || state.readerNeverGaveUp;
    return 0;
  }

  State mState;
  KQBasicGenericStream* mStream;
};

// One blob element as the descriptor holds it.
struct Element {
  std::string name;
  long long major;
  std::vector<std::pair<std::string, std::string>> attributes;

  std::string value(const std::string& attribute) const {
    for (const auto& pair : attributes) {
      if (pair.first == attribute) {
        return pair.second;
      }
    }
    return "<none>";
  }
  long size() const { return std::stol(value("size")); }
};

std::vector<Element> blobElements(KQTag* tag) {
  std::vector<Element> elements;
  for (KQXMLTag* child = tag->getNode()->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    if (!KQTag::isaBlobTagName(child->GetName())) {
      continue;
    }
    Element element{child->GetName(), child->getSeqIDMajor(), {}};
    for (int i = 0; i < child->GetAttributeCount(); ++i) {
      element.attributes.emplace_back(child->GetAttributeName(i), child->GetAttributeValue(i));
    }
    elements.push_back(element);
  }
  return elements;
}

// "vclipblob:1000@0 vclipdata:10@0": name, size and offset of each element.
std::string shapeOf(KQTag* tag) {
  std::string text;
  for (const Element& element : blobElements(tag)) {
    text += (text.empty() ? "" : " ") + element.name + ":" + element.value("size") + "@" + element.value("offset");
  }
  return text;
}

// Each piece is encoded and padded on its own: the tag's decoder takes the
// text in groups of four characters.
std::string decodedData(const Element& element) {
  const std::string text = element.value("data");
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  int length = 0;
  KQTag::base64_decode_buffer(text.data(), static_cast<int>(text.size()), &bytes[0], length);
  bytes.resize(static_cast<size_t>(length));
  return bytes;
}

std::string calculatedBlobIdOf(const std::string& bytes) {
  blobstreams::StSourceStream source(bytes.empty() ? std::string(1, '\0') : bytes);
  KQBlobGuid id;
  (*source.get()).calcID(id, static_cast<KQLong>(bytes.size()));
  return id.toString();
}

// The tag's data: the stored bytes of each linked element and the decoded
// text of each embedded one, in order.
std::string tagData(testcluster::TestCluster& cluster, KQTag* tag) {
  std::string bytes;
  for (const Element& element : blobElements(tag)) {
    bytes += element.name == "vclipblob"
                 ? cluster.engine().store().get(testcluster::ObjectKind::kBlob, element.value("md5"))
                 : decodedData(element);
  }
  return bytes;
}

size_t exportsOf(testcluster::TestCluster& cluster) {
  return testsupport::exportRequestNodes(cluster.received()).size();
}

// Puts back the embedding settings besides the cloud's.
class BlobSettingsTest : public clustertest::CloudSettingsTest {
protected:
  ~BlobSettingsTest() override {
    ClusterCloud::SetEmbeddedDataThreshold(ClusterCloud::kDefaultEmbeddedDataThreshold);
    ClusterCloud::SetAttribLimit(ClusterCloud::kDefaultAttribLimit);
  }
};

// A pool on the test cluster, a new clip and a tag "t" in it.
class BlobWriteTest : public BlobSettingsTest {
protected:
  BlobWriteTest() : pool(cliptest::openPool(cluster.node(0).address())) {}

  KQTag* newTag(KQClip* clip, const char* name = "t") {
    KQTag* top = clip->GetTopTag();
    KQTag* tag = KQTag::Create(top, name, nullptr, -1, 0, nullptr, 0);
    top->Close(1, 1);
    return tag;
  }
  std::string storedData(KQTag* tag) { return tagData(cluster, tag); }

  testcluster::TestCluster cluster;
  OpenPool pool;
};

// ---- Embedded or linked -------------------------------------------------------------------------

TEST_F(BlobWriteTest, SmallDataIsEmbeddedUpToTheThresholdAndLinkedBeyondIt) {
  struct Case {
    const char* name;
    int threshold;
    KQLong length;
    bool known;
    long options;
    const char* shape;
    int segmentSize = -1;
  } cases[] = {
      {"embedding is off by default", 0, 10, true, 0, "vclipblob:10@0"},
      {"embedded on request", 0, 10, true, KQTag::kOptionEmbedData, "vclipdata:10@0"},
      {"an empty stream is embedded", 0, 0, true, 0, "vclipdata:0@0"},
      {"an empty stream never embedded", 0, 0, true, KQTag::kOptionNeverEmbed, "vclipblob:0@0"},
      {"at the threshold", 1000, 1000, true, 0, "vclipdata:1000@0"},
      {"one past the threshold", 1000, 1001, true, 0, "vclipblob:1001@0"},
      {"unknown length at the threshold", 1000, 1000, false, 0, "vclipdata:1000@0"},
      {"unknown length one past it", 1000, 1001, false, 0, "vclipblob:1001@0"},
      {"never embedded at the threshold", 1000, 1000, true, KQTag::kOptionNeverEmbed, "vclipblob:1000@0"},
      // Whether data fits is decided on all of it, not on its first segment.
      {"embedded on request over several segments", 0, 2500, true, KQTag::kOptionEmbedData, "vclipdata:2500@0",
       kSegment},
      {"under the threshold over several segments", 3000, 2500, true, 0, "vclipdata:2500@0", kSegment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _KQPool_SetGlobalOption("embedding_threshold", c.threshold);
    OpenClip clip(KQClip::Create(pool.get(), nullptr));
    KQTag* tag = newTag(clip.get());
    StCounting source(c.length, c.known);
    tag->BlobWrite(*source, c.options, -1, c.segmentSize, 0);
    EXPECT_EQ(c.shape, shapeOf(tag));
    const std::string bytes = countingBytes(static_cast<size_t>(c.length));
    EXPECT_TRUE(bytes == storedData(tag));
    const Element element = blobElements(tag).at(0);
    if (element.name == "vclipdata") {
      std::vector<std::string> names;
      for (const auto& pair : element.attributes) {
        names.push_back(pair.first);
      }
      EXPECT_EQ((std::vector<std::string>{"md5", "size", "offset", "enc", "encsize", "data"}), names);
      EXPECT_EQ(calculatedBlobIdOf(bytes), element.value("md5"));
      EXPECT_EQ("base64", element.value("enc"));
      EXPECT_EQ(std::to_string(element.value("data").size()), element.value("encsize"));
    }
    tag->Close(1, 1);
  }
}

// Each piece the source delivers (at most the buffer size) is encoded and
// padded on its own.
TEST_F(BlobWriteTest, EmbeddedDataIsEncodedInPiecesOfTheBufferSize) {
  pool->SetBufferSize(KQPool::kMinBufferSize, 0);
  const int piece = KQPool::kMinBufferSize;
  const size_t length = static_cast<size_t>(piece) * 2 + 500;
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  StCounting source(static_cast<KQLong>(length), true);
  tag->BlobWrite(*source, KQTag::kOptionEmbedData, -1, -1, 0);
  const Element element = blobElements(tag).at(0);
  const auto encoded = [](int n) { return (n + 2) / 3 * 4; };
  EXPECT_EQ(std::to_string(2 * encoded(piece) + encoded(500)), element.value("encsize"));
  EXPECT_TRUE(countingBytes(length) == decodedData(element));
  tag->Close(1, 1);
}

TEST_F(BlobWriteTest, EmbeddedDataBeyondTheAttributeLimitIsRefusedAndNothingEmbedded) {
  ClusterCloud::SetAttribLimit(3000);
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  StCounting source(3001, false);
  EXPECT_EQ(-10006, codeOf([&] { tag->BlobWrite(*source, KQTag::kOptionEmbedData, -1, -1, 0); }));
  EXPECT_EQ("", shapeOf(tag));
  tag->Close(1, 1);
}

// ---- Segments ------------------------------------------------------------------------------------

TEST_F(BlobWriteTest, DataIsWrittenInSegmentsLinkedAtTheirOffsets) {
  struct Case {
    const char* name;
    KQLong length;
    bool known;
    const char* shape;
  } cases[] = {
      {"exactly two segments", 2 * kSegment, true, "vclipblob:1000@0 vclipblob:1000@1000"},
      {"two and a bit", 2 * kSegment + 10, true, "vclipblob:1000@0 vclipblob:1000@1000 vclipblob:10@2000"},
      {"unknown length, two segments", 2 * kSegment, false, "vclipblob:1000@0 vclipblob:1000@1000"},
      {"unknown length, two and a bit", 2 * kSegment + 10, false,
       "vclipblob:1000@0 vclipblob:1000@1000 vclipblob:10@2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenClip clip(KQClip::Create(pool.get(), nullptr));
    KQTag* tag = newTag(clip.get());
    StCounting source(c.length, c.known);
    tag->BlobWrite(*source, 0, -1, kSegment, 0);
    EXPECT_EQ(c.shape, shapeOf(tag));
    EXPECT_TRUE(countingBytes(static_cast<size_t>(c.length)) == storedData(tag));
    tag->Close(1, 1);
  }
}

// The export of each segment carries its number: 0, 1, ... in a whole
// write; from 1 in a partial write of segments under 100 MiB.
TEST_F(BlobWriteTest, EachSegmentIsSentWithItsNumber) {
  struct Case {
    const char* name;
    long sequenceID;
    std::vector<int> numbers;
  } cases[] = {
      {"whole write", -1, {0, 1, 2}},
      {"partial write", 4, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenClip clip(KQClip::Create(pool.get(), nullptr));
    KQTag* tag = newTag(clip.get());
    cluster.clearReceived();
    StCounting source(2 * kSegment + 10, true);
    tag->BlobWrite(*source, 0, c.sequenceID, kSegment, 0);
    std::vector<int> numbers;
    for (const testcluster::RecordedPacket& packet : cluster.received()) {
      if (packet.messageId() == kMsgZad && packet.packet.getInt(testcluster::kFieldZadOpcode, 0) == kZadExport) {
        numbers.push_back(packet.packet.getInt(ZADExportRequest::kSegmentNumberCode, -1));
      }
    }
    EXPECT_EQ(c.numbers, numbers);
    tag->Close(1, 1);
  }
}

// ---- Refusals ------------------------------------------------------------------------------------

TEST_F(BlobWriteTest, OptionsOutsideTheDataModelAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    long options;
    int segmentSize;
    int code = -10006;
  } cases[] = {
      {"embed and never embed", 0x300, -1},
      {"collision avoidance on and off", 0xC0, -1},
      {"content-address mode 5", 5, -1},
      {"negative", -1, -1},
      {"above bit 9", 1024, -1},
      {"segment size 0", 0, 0},
      {"negative segment size", 0, -5},
      {"collision avoidance on a cluster without MG naming", 0x40, -1, -10012},
  };
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  cluster.clearReceived();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StCounting source(10, true);
    EXPECT_EQ(c.code, codeOf([&] { tag->BlobWrite(*source, c.options, -1, c.segmentSize, 0); }));
  }
  EXPECT_EQ(0u, exportsOf(cluster));
  EXPECT_EQ("", shapeOf(tag));
  tag->Close(1, 1);
}

TEST_F(BlobWriteTest, ASequenceIdIsRefusedTwiceThroughOneTagObjectOnly) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  {
    StCounting source(10, true);
    tag->BlobWrite(*source, 0, 7, -1, 0);
  }
  try {
    StCounting source(10, true);
    tag->BlobWrite(*source, 0, 7, -1, 0);
    ADD_FAILURE() << "no exception";
  } catch (KQException& e) {
    EXPECT_EQ(-10043, e.getErrorCode());
    EXPECT_EQ("Duplicate sequence IDs detected.", clustertest::messageOf(e));
  }
  EXPECT_EQ("vclipblob:10@0", shapeOf(tag)) << "the first write's element stays";
  KQTag* top = clip->GetTopTag();
  KQTag* other = top->GetFirstChild();
  top->Close(1, 1);
  StCounting source(10, true);
  other->BlobWrite(*source, 0, 7, -1, 0);
  EXPECT_EQ("vclipblob:10@0 vclipblob:10@10", shapeOf(tag));
  other->Close(1, 1);
  tag->Close(1, 1);
}

// A write refused before it began, here for its options, leaves the
// elements of its sequence id that another tag object wrote.
TEST_F(BlobWriteTest, AWriteRefusedForItsOptionsRemovesNothing) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  {
    StCounting source(10, true);
    tag->BlobWrite(*source, 0, 7, -1, 0);
  }
  KQTag* top = clip->GetTopTag();
  KQTag* other = top->GetFirstChild();
  top->Close(1, 1);
  StCounting source(10, true);
  EXPECT_EQ(-10006, codeOf([&] { other->BlobWrite(*source, 5, 7, -1, 0); }));
  EXPECT_EQ("vclipblob:10@0", shapeOf(tag));
  other->Close(1, 1);
  tag->Close(1, 1);
}

// ---- Failed writes -----------------------------------------------------------------------------------

// The third export is refused; nothing is retried.
class FailedWriteTest : public BlobWriteTest {
protected:
  FailedWriteTest() { ClusterCloud::SetNumberOfRetries(0); }
  void refuseThirdExport() {
    cluster.addRule(Rule::on(kMsgZad, kZadExport).skip(2).times(1).reply(Reply::status(kNotStoredStatus)));
  }
};

TEST_F(FailedWriteTest, AWholeWriteThatFailsLeavesNoPartialObjectAndTheNextSucceeds) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  refuseThirdExport();
  {
    // Of unknown length: a stream of known length may not be closed part read.
    StCounting source(4 * kSegment, false);
    EXPECT_NE(0, codeOf([&] { tag->BlobWrite(*source, 0, -1, kSegment, 0); }));
  }
  EXPECT_EQ("", shapeOf(tag)) << "the two segments stored before are not linked";
  StCounting source(4 * kSegment, true);
  tag->BlobWrite(*source, 0, -1, kSegment, 0);
  EXPECT_EQ(4u, blobElements(tag).size());
  EXPECT_TRUE(countingBytes(4 * kSegment) == storedData(tag));
  tag->Close(1, 1);
}

TEST_F(FailedWriteTest, APartialWriteThatFailsRemovesItsSequenceAndMayBeWrittenAgain) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  {
    StCounting first(10, true);
    tag->BlobWrite(*first, 0, 1, -1, 0);
  }
  refuseThirdExport();
  {
    StCounting source(4 * kSegment, false);
    EXPECT_NE(0, codeOf([&] { tag->BlobWrite(*source, 0, 3, kSegment, 0); }));
  }
  std::vector<Element> left = blobElements(tag);
  ASSERT_EQ(1u, left.size()) << shapeOf(tag);
  EXPECT_EQ(1, left[0].major);
  StCounting again(10, true);
  tag->BlobWrite(*again, 0, 3, -1, 0);
  EXPECT_EQ("vclipblob:10@0 vclipblob:10@10", shapeOf(tag));
  tag->Close(1, 1);
}

// Without duplicate detection the answer stands for the bytes only when
// the client named their address before sending: computed while sending,
// the id names no blob and the write fails.
TEST_F(FailedWriteTest, AnAlreadyExistsAnswerLinksOnlyAnAddressTheClientComputedFirst) {
  struct Case {
    const char* name;
    long options;
    int code;
    const char* shape;
  } cases[] = {
      {"address computed before sending", 1, 0, "vclipblob:10@0"},
      {"address computed while sending", 2, -10010, ""},
      {"the cluster computes it", 3, -10010, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenClip clip(KQClip::Create(pool.get(), nullptr));
    KQTag* tag = newTag(clip.get());
    cluster.addRule(Rule::on(kMsgZad, kZadExport).times(1).reply(Reply::status(kDuplicateStatus)));
    StCounting source(10, true);
    EXPECT_EQ(c.code, codeOf([&] { tag->BlobWrite(*source, c.options, -1, -1, 0); }));
    EXPECT_EQ(c.shape, shapeOf(tag));
    if (c.code == 0) {
      EXPECT_EQ(calculatedBlobIdOf(countingBytes(10)), blobElements(tag).at(0).value("md5"));
    }
    tag->Close(1, 1);
  }
}

// ---- Retries ---------------------------------------------------------------------------------------------

// The connection is closed once, on the k-th data packet the cluster
// receives; the retry sends the segment again from its own first byte, read
// ahead or not, so that the cluster stores the bytes it was given, each under
// its address, and nothing twice.
TEST_F(BlobWriteTest, ARetryResendsExactlyTheBytesOfItsSegment) {
  StInstallFakeClock clock;
  ClusterCloud::SetNumberOfRetries(2);
  struct Case {
    const char* name;
    KQLong length;
    int segmentSize;
    size_t closedPacket;
  } cases[] = {
      {"one segment, first packet", 100000, -1, 1},
      {"one segment, third packet", 100000, -1, 3},
      {"small segments, second segment", 2500, kSegment, 2},
      {"small segments, last segment", 2500, kSegment, 3},
      {"segments of several packets, in the second", 120000, 50000, 5},
  };
  for (const Case& c : cases) {
    for (bool known : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (known ? ", known length" : ", unknown length"));
      OpenClip clip(KQClip::Create(pool.get(), nullptr));
      KQTag* tag = newTag(clip.get());
      cluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(c.closedPacket - 1).times(1).close());
      StCounting source(c.length, known);
      tag->BlobWrite(*source, 0, -1, c.segmentSize, 0);
      EXPECT_TRUE(countingBytes(static_cast<size_t>(c.length)) == storedData(tag)) << shapeOf(tag);
      tag->Close(1, 1);
    }
  }
}

// A read that gives nothing before the stream's end is a stall: waited out
// for a bounded number of reads, never taken for the end. A stream that
// stalls for good fails the write, with the byte-count mismatch where its
// length was announced, and nothing cut short is linked.
TEST_F(BlobWriteTest, AStreamThatStallsIsWaitedOutOrFailsTheWriteButIsNeverCutShort) {
  const int forever = StStallingSource::kForever;
  struct Case {
    const char* name;
    KQLong length;
    KQLong stallAt;
    int stalls;
    int segmentSize;
    long options;
    int knownCode;  // 0: the write succeeds
    int unknownCode;
  } cases[] = {
      {"a short stall", 100000, 5000, 5, -1, 0, 0, 0},
      {"a short stall in the second segment", 2500, 1500, 5, kSegment, 0, 0, 0},
      {"a short stall, address computed first", 100000, 5000, 5, -1, 1, 0, 0},
      {"a stall for good", 100000, 5000, forever, -1, 0, -10045, -10209},
      {"a stall for good in the second segment", 2500, 1500, forever, kSegment, 0, -10045, -10209},
      {"a stall for good, address computed first", 100000, 5000, forever, -1, 1, -10045, -10209},
      {"a stall for good at the start", 100000, 0, forever, -1, 0, -10045, -10209},
  };
  for (const Case& c : cases) {
    for (bool known : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (known ? ", known length" : ", unknown length"));
      OpenClip clip(KQClip::Create(pool.get(), nullptr));
      KQTag* tag = newTag(clip.get());
      StStallingSource source(c.length, known, c.stallAt, c.stalls);
      const int code = known ? c.knownCode : c.unknownCode;
      EXPECT_EQ(code, codeOf([&] { tag->BlobWrite(*source, c.options, -1, c.segmentSize, 0); }));
      EXPECT_FALSE(source.readerNeverGaveUp()) << "the write kept reading a stream that stalls for good";
      if (code == 0) {
        EXPECT_TRUE(countingBytes(static_cast<size_t>(c.length)) == storedData(tag)) << shapeOf(tag);
      } else {
        EXPECT_EQ("", shapeOf(tag));
      }
      tag->Close(1, 1);
    }
  }
}

// ---- Two writes through one tag object ------------------------------------------------------------------

// Writes through one tag object at once each keep their own list of the
// elements they added: a whole write that fails removes all of its own, and
// only those, whenever the other write begins and ends.
TEST_F(BlobWriteTest, WritesThroughOneTagObjectAtOnceEachRemoveOnlyTheirOwnElements) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  std::promise<void> firstArrived, firstMayGoOn, firstDone;
  std::shared_future<void> mayGoOn = firstMayGoOn.get_future().share();
  std::shared_future<void> done = firstDone.get_future().share();
  std::atomic<int> exports{0};
  const auto waitFor = [](const std::shared_future<void>& event) {
    ASSERT_EQ(std::future_status::ready, event.wait_for(std::chrono::seconds(60)));
  };
  // The first write's only export waits until the second write has linked
  // a segment; the second write's next export waits until the first ended.
  cluster.addRule(Rule::on(kMsgZad, kZadExport).always().alter([&](testcluster::WirePacket&) {
    const int n = ++exports;
    if (n == 1) {
      firstArrived.set_value();
      waitFor(mayGoOn);
    } else if (n == 3) {
      firstMayGoOn.set_value();
      waitFor(done);
    }
  }));
  std::thread first([&] {
    StCounting source(10, true);
    EXPECT_EQ(0, codeOf([&] { tag->BlobWrite(*source, 0, 5, -1, 0); }));
    firstDone.set_value();
  });
  waitFor(firstArrived.get_future().share());
  {
    StStallingSource failing(3 * kSegment, false, 2 * kSegment, StStallingSource::kFails);
    EXPECT_EQ(-10209, codeOf([&] { tag->BlobWrite(*failing, 0, -1, kSegment, 0); }));
  }
  first.join();
  // The failed write's two segments are removed, the other write's stays
  // (linked behind them, at its offset then).
  const std::vector<Element> left = blobElements(tag);
  ASSERT_EQ(1u, left.size()) << shapeOf(tag);
  EXPECT_EQ(5, left[0].major);
  EXPECT_EQ(10, left[0].size());
  tag->Close(1, 1);
}

// ---- XAM pools ------------------------------------------------------------------------------------------

class XamBlobWriteTest : public BlobSettingsTest {
protected:
  // The pool's time-out: far beyond what the cluster in the process takes
  // to answer, and short, so that a write left waiting for an answer that
  // never comes (the acknowledgement of an export that lacks bytes) fails
  // its test in seconds, not after the default two minutes per attempt.
  static constexpr int kAnswerTimeoutMillis = 2000;

  static testcluster::ClusterConfig xamConfig(int nodes) {
    testcluster::ClusterConfig config;
    config.report.metadataVersion = "1.0";
    config.nodeCount = nodes;
    return config;
  }
  explicit XamBlobWriteTest(int nodes = 1) : cluster(xamConfig(nodes)) {
    KQStringBuffer text(cluster.node(0).address().c_str());
    pool.reset(KQPool::Open(&text, 1));
    pool->SetTimeout(kAnswerTimeoutMillis, 0);
    _KQPool_SetGlobalOption("embedding_threshold", 100);
    newClip();
  }
  ~XamBlobWriteTest() override { clip.reset(); }

  // A new clip with a tag "t" in place of the fixture's.
  void newClip() {
    clip.reset(KQClip::Create(pool.get(), nullptr));
    KQTag* top = clip->GetTopTag();
    KQTag::Create(top, "t", nullptr, -1, 0, nullptr, 0)->Close(1, 1);
    top->Close(1, 1);
  }

  // A new handle on "t", write-locked as the XAM layer holds it; handle() the
  // same without the lock.
  KQTag* lockedTag() {
    KQTag* tag = handle();
    tag->lockWrite();
    return tag;
  }
  KQTag* handle() {
    KQTag* top = clip->GetTopTag();
    KQTag* tag = top->GetFirstChild();
    top->Close(1, 1);
    return tag;
  }
  // Bytes offset to offset + length of the counting bytes.
  void writePart(KQTag* tag, size_t offset, size_t length, bool known = true, long options = 0) {
    StTextSource part(countingBytes(offset + length).substr(offset), known);
    tag->BlobWrite(*part, options, 0, -1, 0);
  }
  // What a new handle on "t" shows.
  template <class Read>
  std::string onTag(Read read) {
    KQTag* tag = handle();
    const std::string text = read(tag);
    tag->Close(1, 1);
    return text;
  }
  std::string shape() {
    return onTag([](KQTag* tag) { return shapeOf(tag); });
  }
  std::string storedData() {
    return onTag([&](KQTag* tag) { return tagData(cluster, tag); });
  }

  testcluster::TestCluster cluster;
  OpenPool pool;
  OpenClip clip;
};

// A XAM pool on a test cluster of two nodes.
class XamTwoNodeBlobWriteTest : public XamBlobWriteTest {
protected:
  XamTwoNodeBlobWriteTest() : XamBlobWriteTest(2) {}
};

// The pool's time-out in the tests in which a node stays silent.
constexpr int kSilentNodeTimeoutMillis = 300;

TEST_F(XamBlobWriteTest, SmallPartsAreHeldAndEmbeddedAtCloseAndMovedIntoOneBlobWhenMoreFollows) {
  KQTag* tag = lockedTag();
  for (size_t part = 0; part < 3; ++part) {
    writePart(tag, part * 10, 10);
  }
  EXPECT_EQ("", shape()) << "held in the element's context";
  tag->Close(1, 1);
  EXPECT_EQ("vclipdata:30@0", shape());
  EXPECT_EQ(0u, exportsOf(cluster));

  tag = lockedTag();
  writePart(tag, 30, 80);
  tag->Close(1, 1);
  EXPECT_EQ("vclipblob:110@0", shape());
  EXPECT_TRUE(countingBytes(110) == storedData()) << "the embedded 30 bytes first";
  EXPECT_EQ(1u, exportsOf(cluster));
}

// Embedded data that was itself put together from two pieces, each padded
// on its own, moves into a blob whole.
TEST_F(XamBlobWriteTest, EmbeddedDataOfSeveralPiecesMovesIntoABlobWhole) {
  KQTag* tag = lockedTag();
  writePart(tag, 0, 10);
  tag->Close(1, 1);
  tag = lockedTag();
  writePart(tag, 10, 95, true, KQTag::kOptionEmbedData);
  tag->Close(1, 1);
  ASSERT_EQ("vclipdata:105@0", shape());
  EXPECT_TRUE(countingBytes(105) == storedData());

  tag = lockedTag();
  writePart(tag, 105, 80);
  tag->Close(1, 1);
  EXPECT_EQ("vclipblob:185@0", shape());
  EXPECT_TRUE(countingBytes(185) == storedData());
}

// Parts committed one at a time stay in one embedded element, so that
// moving it into a blob keeps their order.
TEST_F(XamBlobWriteTest, PartsCommittedOneByOneStayInOneEmbeddedElementInTheirOrder) {
  for (size_t part = 0; part < 2; ++part) {
    KQTag* tag = lockedTag();
    writePart(tag, part * 10, 10);
    tag->Close(1, 1);
  }
  ASSERT_EQ("vclipdata:20@0", shape());
  KQTag* tag = lockedTag();
  writePart(tag, 20, 90);
  tag->Close(1, 1);
  EXPECT_EQ("vclipblob:110@0", shape());
  EXPECT_TRUE(countingBytes(110) == storedData());
}

// The embedded data leaves the descriptor only once it is stored anew.
TEST_F(XamBlobWriteTest, EmbeddedDataStaysWhenMovingItIntoABlobFails) {
  ClusterCloud::SetNumberOfRetries(0);
  KQTag* tag = lockedTag();
  writePart(tag, 0, 30);
  tag->Close(1, 1);
  ASSERT_EQ("vclipdata:30@0", shape());

  tag = lockedTag();
  writePart(tag, 30, 80);
  cluster.addRule(Rule::on(kMsgZad, kZadExport).times(1).reply(Reply::status(kNotStoredStatus)));
  EXPECT_NE(0, codeOf([&] { tag->Close(1, 1); }));
  EXPECT_EQ("vclipdata:30@0", shape());
  EXPECT_TRUE(countingBytes(30) == storedData());
  tag->Close(1, 1);
}

// A part of unknown length read ahead only in part is written whole, not
// cut to the bytes held.
TEST_F(XamBlobWriteTest, APartOfUnknownLengthBeyondTheReadAheadIsWrittenWhole) {
  pool->SetPrefetchSize(0, 0);
  KQTag* tag = lockedTag();
  for (size_t part = 0; part < 3; ++part) {
    writePart(tag, part * 10, 10);
  }
  writePart(tag, 30, 80, false);
  tag->Close(1, 1);
  EXPECT_EQ("vclipblob:110@0", shape());
  EXPECT_TRUE(countingBytes(110) == storedData());
}

// Without read-ahead room the part is written at once into a write that
// stays open.
TEST_F(XamBlobWriteTest, TheClipWriteLinksAnOpenWrite) {
  pool->SetPrefetchSize(0, 0);
  KQTag* tag = lockedTag();
  writePart(tag, 0, 500);
  EXPECT_EQ("", shape()) << "written, not yet linked";
  tag->unlockWrite();
  tag->Close(1, 1);
  clip->Write(nullptr, 0);
  EXPECT_EQ("vclipblob:500@0", shape());
  EXPECT_TRUE(countingBytes(500) == storedData());
}

// A rewrite of the linked data, as a write does, leaves the write the
// cluster layer opened for it with the element.
TEST_F(XamBlobWriteTest, ARewriteLeavesItsOpenWriteWithTheElement) {
  pool->SetPrefetchSize(0, 0);
  KQTag* tag = lockedTag();
  writePart(tag, 0, 500);
  tag->unlockWrite();
  tag->Close(1, 1);
  clip->Write(nullptr, 0);
  ASSERT_EQ("vclipblob:500@0", shape());
  tag = handle();
  ASSERT_FALSE(tag->GetContext()->hasWriteTransaction());
  StTextSource again(countingBytes(500), true);
  // The id of an open write is known only once it is finished, so the
  // rewrite's check against the stored id fails; the cluster call itself
  // returned, and what it left on the working copy went back to the element.
  EXPECT_EQ(-10032, codeOf([&] { tag->restoreBlob(*again, 0); }));
  EXPECT_TRUE(tag->GetContext()->hasWriteTransaction());
  tag->Close(1, 1);
}

// The finish of the open write fails every time: retried at once and
// after pauses of 500 ms cut down to whole seconds, each time as a new
// export that sends the bytes again, it leaves no element behind and the
// clip unstored; the element keeps the bytes, and a later close, once the
// cluster takes them, stores them.
TEST_F(XamBlobWriteTest, AFinishThatFailsIsRetriedWithoutSleepingAndKeepsItsBytes) {
  StInstallFakeClock clock;
  ClusterCloud::SetRetryInterval(500);
  ClusterCloud::SetNumberOfRetries(2);
  pool->SetPrefetchSize(0, 0);
  KQTag* tag = lockedTag();
  writePart(tag, 0, 500);
  cluster.addRule(Rule::on(kMsgZad, kZadExportData)
                      .where(testsupport::isClosingPacket)
                      .always()
                      .reply(Reply::status(kNotStoredStatus, "disk full")));
  try {
    tag->Close(1, 1);
    ADD_FAILURE() << "no exception";
  } catch (KQException& e) {
    EXPECT_EQ(-10014, e.getErrorCode());
    const std::string trace = clustertest::traceOf(e);
    EXPECT_NE(std::string::npos, trace.find("KQTag::linkWrittenData(context,-,")) << trace;
    EXPECT_NE(std::string::npos, trace.find(" with 2 retries")) << trace;
  }
  EXPECT_EQ(3u, testsupport::closingPackets(cluster.received())) << "one finish and two retries";
  EXPECT_EQ(3u, exportsOf(cluster)) << "each retry a new export";
  EXPECT_FALSE(clock.clock().sleeps().empty());
  for (int pause : clock.clock().sleeps()) {
    EXPECT_EQ(0, pause);
  }
  EXPECT_EQ("", shape());
  EXPECT_EQ(-10014, codeOf([&] { clip->Write(nullptr, 0); })) << "stored without the bytes of the open write";

  cluster.engine().clearScript(testcluster::kAllNodes);
  tag->Close(1, 1);
  EXPECT_EQ("vclipblob:500@0", shape());
  EXPECT_TRUE(countingBytes(500) == storedData());
}

// ---- XAM pools: failed writes ------------------------------------------------------------------------

// Parts held for a later export stay with the element when that export
// fails: the next write or the commit stores them, once each.
TEST_F(XamBlobWriteTest, HeldPartsSurviveAFailedExportAndAreStoredByTheNext) {
  StInstallFakeClock clock;
  struct Case {
    const char* name;
    int retries;
    Rule fault;
    int closeCode;
  } cases[] = {
      {"export refused at close, not retried", 0,
       Rule::on(kMsgZad, kZadExport).times(1).reply(Reply::status(kNotStoredStatus)), -10014},
      {"connection closed at close, retried as a new export", 2, Rule::on(kMsgZad, kZadExport).times(1).close(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newClip();
    ClusterCloud::SetNumberOfRetries(c.retries);
    KQTag* tag = lockedTag();
    writePart(tag, 0, 500);
    cluster.addRule(c.fault);
    EXPECT_EQ(c.closeCode, codeOf([&] { tag->Close(1, 1); }));
    if (c.closeCode != 0) {
      EXPECT_EQ("", shape());
      tag->unlockWrite();
      tag->Close(1, 1);
    }
    clip->Write(nullptr, 0);
    EXPECT_EQ("vclipblob:500@0", shape());
    EXPECT_TRUE(countingBytes(500) == storedData());
  }
}

// A part whose export fails is the caller's to write again: the held parts
// before it are kept, its own bytes are not, so nothing is stored twice.
TEST_F(XamBlobWriteTest, AFailedPartLeavesTheHeldPartsBeforeIt) {
  ClusterCloud::SetNumberOfRetries(0);
  KQTag* tag = lockedTag();
  writePart(tag, 0, 500);
  cluster.addRule(Rule::on(kMsgZad, kZadExport).times(1).reply(Reply::status(kNotStoredStatus)));
  // Of unknown length: a stream of known length may not be closed part read.
  EXPECT_EQ(-10014, codeOf([&] { writePart(tag, 500, 40000, false); }));
  writePart(tag, 500, 40000);
  tag->Close(1, 1);
  EXPECT_EQ("vclipblob:40500@0", shape());
  EXPECT_TRUE(countingBytes(40500) == storedData());
}

// The connection of an export continued over several parts breaks under a
// part's first data packet. The export is resumed as a new one that sends
// the earlier parts again before the part: within the part's write when a
// retry is left, else with the next write of the part, the failed one being
// the caller's to write again. The bytes are stored once, whole.
TEST_F(XamBlobWriteTest, AContinuedExportThatBreaksIsResumedWithTheBytesOfTheEarlierParts) {
  StInstallFakeClock clock;
  pool->SetPrefetchSize(0, 0);
  const struct {
    const char* name;
    int retries;
    int partCode;  // of the part under which the connection breaks
  } rows[] = {
      {"a retry left", 1, 0},
      {"no retry left", 0, -10101},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    newClip();
    cluster.clearReceived();
    ClusterCloud::SetNumberOfRetries(row.retries);
    KQTag* tag = lockedTag();
    writePart(tag, 0, 500);
    writePart(tag, 500, 500);
    {
      testsupport::OsFaultScript script;
      script.next(testsupport::OsCall::send, {testsupport::OsFault::fail(ECONNRESET)});
      testsupport::StOsFaults faults(KQUtils_setOsTestHooks, script);
      EXPECT_EQ(row.partCode, codeOf([&] { writePart(tag, 1000, 500, false); }));
    }
    if (row.partCode != 0) {
      writePart(tag, 1000, 500);
    }
    tag->Close(1, 1);
    EXPECT_EQ("vclipblob:1500@0", shape());
    EXPECT_TRUE(countingBytes(1500) == storedData());
    EXPECT_EQ(2u, exportsOf(cluster)) << "the broken export and the resumed one";
  }
}

// An export continued over several parts loses its connection at the k-th of
// its data packets (the closing one among them), or the cluster drops one of
// them: the export is resumed as a new one, with its export request, that
// sends again what the cluster lost, when the break shows and at the finish
// at the latest; a resumed export that breaks again while it sends those
// bytes is resumed from the same bytes. Every part and the close succeed,
// the bytes are stored once, whole, and no data packet goes on a connection
// that carried no export request.
TEST_F(XamBlobWriteTest, AnExportThatLosesItsConnectionOrAPacketIsResumedFromTheHeldBytes) {
  StInstallFakeClock clock;
  ClusterCloud::SetNumberOfRetries(2);
  pool->SetPrefetchSize(0, 0);
  // Three parts of three data packets each (16384, 16384, 7232 bytes), as
  // the faults expect.
  const size_t kPart = 40000;
  const size_t kParts = 3;
  std::vector<testsupport::ExportFault> rows = testsupport::faultsOfAnExportInThreeParts();
  rows.push_back(testsupport::brokenTwiceInAnExportInThreeParts());
  for (const testsupport::ExportFault& row : rows) {
    SCOPED_TRACE(row.name);
    newClip();
    cluster.clearReceived();
    cluster.addRule(row.rule);
    KQTag* tag = lockedTag();
    for (size_t part = 0; part < kParts; ++part) {
      EXPECT_EQ(0, codeOf([&] { writePart(tag, part * kPart, kPart); })) << "part " << part;
    }
    EXPECT_EQ(0, codeOf([&] { tag->Close(1, 1); }));
    EXPECT_EQ("vclipblob:" + std::to_string(kParts * kPart) + "@0", shape());
    EXPECT_TRUE(countingBytes(kParts * kPart) == storedData());
    EXPECT_EQ(row.exports, exportsOf(cluster)) << "the broken exports and the one resumed last";
    EXPECT_EQ(0u, testsupport::dataPacketsWithoutExportRequest(cluster.received()));
  }
}

// Bytes of earlier calls that an export carried are gone when it breaks after
// its copy of them was given up (the disk full under the part that went
// beyond the copy's memory): the part fails at once, not retried, saying
// that the bytes are lost; the tag refuses further writes and the clip is
// never stored without them.
TEST_F(XamBlobWriteTest, DataLostWithABrokenExportKeepsTheClipFromBeingStored) {
  StInstallFakeClock clock;
  ClusterCloud::SetNumberOfRetries(2);
  pool->SetPrefetchSize(0, 0);
  const size_t kBeyondMemory = ZADWriteBlobTransaction::kCopyInMemory + 50000;
  KQTag* tag = lockedTag();
  {
    testsupport::OsFaultScript disk;
    disk.diskSpace(0);
    testsupport::StOsFaults full(KQUtils_setOsTestHooks, disk);
    LogCapture log(KQLogging::LEVEL_WARN, KQLogging::TRANSACTION);
    writePart(tag, 0, kBeyondMemory);
    log.stop();
    EXPECT_EQ(1u, log.startingWith("Transaction ").size()) << "the copy given up, once";
  }
  {
    // The connection breaks under the next part's first data packet.
    testsupport::OsFaultScript script;
    script.next(testsupport::OsCall::send, {testsupport::OsFault::fail(ECONNRESET)});
    testsupport::StOsFaults faults(KQUtils_setOsTestHooks, script);
    try {
      writePart(tag, kBeyondMemory, 500, false);
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(-10101, e.getErrorCode());
      EXPECT_NE(std::string::npos, clustertest::messageOf(e).find("are no longer held: they are lost"))
          << clustertest::messageOf(e);
    }
  }
  EXPECT_EQ(1u, exportsOf(cluster)) << "not retried";
  EXPECT_TRUE(clock.clock().sleeps().empty());
  EXPECT_EQ(-10014, codeOf([&] { writePart(tag, kBeyondMemory, 10, false); }));
  tag->Close(1, 1);
  EXPECT_EQ(-10014, codeOf([&] { clip->Write(nullptr, 0); }));
  EXPECT_EQ("", shape());
}

// Of two nodes, the one that holds the open export falls silent: the close
// waits for its acknowledgement for the pool's time-out, and the export is
// resumed on the other node, which stores the bytes. Without the bytes
// (the copy given up) the close fails at once after that wait, saying that
// the bytes are lost.
TEST_F(XamTwoNodeBlobWriteTest, AnExportOnANodeThatFallsSilentGoesOnToTheOtherNodeOrFailsAtOnce) {
  StInstallFakeClock clock;
  ClusterCloud::SetNumberOfRetries(2);
  pool->SetPrefetchSize(0, 0);
  pool->SetTimeout(kSilentNodeTimeoutMillis, 0);
  const size_t kFirst = ZADWriteBlobTransaction::kCopyInMemory + 50000;
  const struct {
    const char* name;
    bool diskFull;  // under the first part: the copy is given up
  } rows[] = {{"the bytes held", false}, {"the bytes no longer held", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    newClip();
    cluster.clearReceived();
    KQTag* tag = lockedTag();
    {
      testsupport::OsFaultScript disk;
      if (row.diskFull) {
        disk.diskSpace(0);
      }
      testsupport::StOsFaults faults(KQUtils_setOsTestHooks, disk);
      writePart(tag, 0, kFirst);
    }
    ASSERT_EQ(1u, exportsOf(cluster));
    const size_t silent = static_cast<size_t>(testsupport::exportRequestNodes(cluster.received()).at(0));
    cluster.node(silent).addRule(Rule::on(testcluster::kAny, testcluster::kAny).always().silence());
    writePart(tag, kFirst, 500);
    if (!row.diskFull) {
      EXPECT_EQ(0, codeOf([&] { tag->Close(1, 1); }));
      EXPECT_EQ((std::vector<int>{static_cast<int>(silent), static_cast<int>(1 - silent)}),
                testsupport::exportRequestNodes(cluster.received()));
      cluster.node(silent).clearScript();
      EXPECT_EQ("vclipblob:" + std::to_string(kFirst + 500) + "@0", shape());
      EXPECT_TRUE(countingBytes(kFirst + 500) == storedData());
      continue;
    }
    try {
      tag->Close(1, 1);
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_NE(std::string::npos, clustertest::messageOf(e).find("are no longer held: they are lost"))
          << clustertest::messageOf(e);
    }
    EXPECT_EQ(1u, testsupport::closingPackets(cluster.received())) << "one wait for the acknowledgement, not retried";
    EXPECT_EQ(1u, exportsOf(cluster));
    cluster.node(silent).clearScript();
    tag->Close(1, 1);
    EXPECT_EQ(-10014, codeOf([&] { clip->Write(nullptr, 0); }));
  }
}

// ---- XAM pools: the write lock between threads ----------------------------------------------------

// A writer waiting for the element's lock while its holder closes finds the
// element marked open once it holds the lock: the clip write, made while it
// still holds it, links its held parts behind the closed holder's.
TEST_F(XamBlobWriteTest, TheNextWriterWaitingForTheLockHasItsHeldPartsLinkedByTheClipWrite) {
  KQTag* first = lockedTag();
  writePart(first, 0, 30);
  KQTag* second = handle();
  std::promise<void> asking, written, mayClose;
  std::thread next([&] {
    asking.set_value();
    second->lockWrite();
    writePart(second, 30, 80);
    written.set_value();
    mayClose.get_future().wait();
    second->Close(1, 1);
  });
  asking.get_future().wait();
  first->Close(1, 1);
  written.get_future().wait();
  EXPECT_FALSE(KQTag::isTagClosed(second)) << "the holder's close was overtaken by the next writer";
  EXPECT_EQ(0, codeOf([&] { clip->Write(nullptr, 0); }));
  mayClose.set_value();
  next.join();
  EXPECT_EQ("vclipblob:110@0", shape());
  EXPECT_TRUE(countingBytes(110) == storedData());
}

// Only the thread that holds the element's write lock can end it. A close on
// another thread is refused before it changes anything: the parts held so
// far stay held, the element stays marked open, and what the owner writes
// next is linked by the clip write or by the owner's own close.
TEST_F(XamBlobWriteTest, ACloseOnAThreadWithoutTheWriteLockIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    bool clipWriteFirst;
  } cases[] = {
      {"the clip write links the held parts", true},
      {"the owner's close links the held parts", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newClip();
    KQTag* tag = lockedTag();
    writePart(tag, 0, 30);
    const int foreignClose =
        std::async(std::launch::async, [&] { return codeOf([&] { tag->Close(1, 1); }); }).get();
    EXPECT_EQ(-10205, foreignClose);
    EXPECT_EQ(1, tag->hasWriteLock());
    EXPECT_FALSE(KQTag::isTagClosed(tag));
    EXPECT_EQ("", shape()) << "the refused close linked the held parts";
    writePart(tag, 30, 80);
    if (c.clipWriteFirst) {
      EXPECT_EQ(0, codeOf([&] { clip->Write(nullptr, 0); }));
      EXPECT_EQ("vclipblob:110@0", shape());
    }
    tag->Close(1, 1);
    EXPECT_EQ("vclipblob:110@0", shape());
    EXPECT_TRUE(countingBytes(110) == storedData());
  }
}

// ---- Two threads on one tag object ------------------------------------------------------------

// The size query takes only the clip's data mutex and the write takes the tag
// mutex before the data mutex: one order, so a query running beside
// embedding and linking writes of the same tag object always returns.
TEST_F(BlobWriteTest, TheSizeQueryBesideWritesOfTheSameTagNeverDeadlocks) {
  // Alternating embedded and linked parts, each under its own sequence id.
  constexpr long kParts = 12;
  // Far beyond what the writes take; reached only by a deadlock.
  constexpr auto kDeadlockBound = std::chrono::seconds(60);
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* tag = newTag(clip.get());
  std::promise<void> querying;
  std::atomic<bool> written{false};
  auto queries = std::async(std::launch::async, [&] {
    querying.set_value();
    long calls = 0;
    do {
      tag->GetBlobSize();
      ++calls;
    } while (!written.load());
    return calls;
  });
  auto writes = std::async(std::launch::async, [&] {
    // Also a write that fails ends the queries.
    struct StWritten {
      std::atomic<bool>& flag;
      ~StWritten() { flag.store(true); }
    } done{written};
    querying.get_future().wait();
    for (long part = 1; part <= kParts; ++part) {
      StCounting source(10, true);
      tag->BlobWrite(*source, part % 2 == 0 ? KQTag::kOptionEmbedData : 0, part, -1, 0);
    }
  });
  if (writes.wait_for(kDeadlockBound) != std::future_status::ready ||
      queries.wait_for(kDeadlockBound) != std::future_status::ready) {
    std::fprintf(stderr, "the size query and the write of one tag deadlocked\n");
    std::abort();
  }
  writes.get();
  EXPECT_GE(queries.get(), 1);
  EXPECT_EQ(kParts * 10, tag->GetBlobSize());
  tag->Close(1, 1);
}

// ---- The embedded cluster ---------------------------------------------------------------------------------

TEST(BlobWriteEmbedded, DataIsLinkedInSegmentsAndEmbeddedOnTheEmbeddedCluster) {
  OpenPool pool = cliptest::openPool("qdn");
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  KQTag* top = clip->GetTopTag();
  KQTag* linked = KQTag::Create(top, "linked", nullptr, -1, 0, nullptr, 0);
  KQTag* embedded = KQTag::Create(top, "embedded", nullptr, -1, 0, nullptr, 0);
  top->Close(1, 1);
  {
    StCounting source(2 * kSegment + 10, true);
    linked->BlobWrite(*source, 0, -1, kSegment, 0);
  }
  StCounting source(10, true);
  embedded->BlobWrite(*source, KQTag::kOptionEmbedData, -1, -1, 0);
  EXPECT_EQ("vclipblob:1000@0 vclipblob:1000@1000 vclipblob:10@2000", shapeOf(linked));
  EXPECT_EQ("vclipdata:10@0", shapeOf(embedded));
  EXPECT_EQ(countingBytes(10), decodedData(blobElements(embedded).at(0)));
  linked->Close(1, 1);
  embedded->Close(1, 1);
  EXPECT_FALSE(clip->Write(nullptr, 0).isEmpty());
}

}  // namespace
