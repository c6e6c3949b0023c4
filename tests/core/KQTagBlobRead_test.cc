// Reading a tag's blob data back from stored descriptors whose tags hold
// embedded (vclipdata) and linked (vclipblob) elements, on the test cluster
// and on the embedded cluster: windows across elements, the checks of
// embedded text, malformed elements, rewriting linked blobs, existence,
// purge and the queries about blob elements; windows read from a pool of
// clusters with blocks of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "ClusterTestSupport.h"
#include "ClusterCloud.h"
#include "KQBase64.h"
#include "KQBlobGuid.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQPool.h"
#include "KQStreams.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "PatternBytes.h"
#include "TransactionFactory.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using blobstreams::Sink;
using blobstreams::StSinkStream;
using blobstreams::StSourceStream;
using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::OpenPool;

const int kDefaultPiece = KQPool::kDefaultBufferSize;
// Content-address mode of the test's own blob writes: computed while sending.
using clustertest::kClientComputes;
// Content-address mode of the test's descriptor writes: the client names it.
const long kClientNames = 1;

using cliptest::OpenTag;

std::string blobIdOf(const std::string& bytes) {
  void* digest = KQMD5_Router::createContext();
  KQMD5_Router::update(digest, bytes.data(), static_cast<unsigned int>(bytes.size()), false);
  char text[KQObjectGuid::kMaxIDLength + 1] = {0};
  KQMD5_Router::complete(digest, 'x', text, sizeof text, false);
  KQMD5_Router::deleteContext(digest, false);
  return text;
}

// The base64 text a write makes: each piece of at most `piece` bytes
// encoded and padded on its own.
std::string encodedInPieces(const std::string& bytes, int piece) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(piece)) {
    const std::string part = bytes.substr(at, static_cast<size_t>(piece));
    std::vector<char> out((part.size() + 2) / 3 * 4 + 1);
    int length = 0;
    KQBase64::encode(reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()), out.data(),
                     &length);
    text.append(out.data(), static_cast<size_t>(length));
  }
  return text;
}

std::string embedded(const std::string& bytes, int piece = kDefaultPiece) {
  const std::string text = encodedInPieces(bytes, piece);
  return "<vclipdata md5=\"" + blobIdOf(bytes) + "\" size=\"" + std::to_string(bytes.size()) +
         "\" offset=\"0\" enc=\"base64\" encsize=\"" + std::to_string(text.size()) + "\" data=\"" + text + "\"/>";
}

std::string linked(const std::string& id, size_t size) {
  return "<vclipblob md5=\"" + id + "\" size=\"" + std::to_string(size) + "\" offset=\"0\"/>";
}

std::string contentsDescriptor(const std::string& contents) {
  return "<vcml version=\"3.0\"><vclipdescription><meta name=\"refid\" value=\"R\"/></vclipdescription>"
         "<vclipcontents>" +
         contents + "</vclipcontents></vcml>";
}

std::string read(KQTag& tag, long offset, long length, int options = 0) {
  Sink sink;
  StSinkStream out(&sink);
  tag.BlobRead(*out.get(), offset, length, options);
  return sink.data;
}

// A pool on the test cluster or on the embedded cluster, with the ways to
// store blobs and descriptors there.
class BlobReadTest : public ::testing::TestWithParam<bool> {
protected:
  BlobReadTest() : pool(cliptest::openPool(GetParam() ? "qdn" : cluster.node(0).address())) {}

  bool onEmbedded() const { return GetParam(); }

  void writeThroughCloud(const std::string& bytes, KQObjectGuid& id, int size, long options) {
    cliptest::writeThroughCloud(pool.get(), bytes, id, size, options);
  }

  // Writes the bytes as one blob; its id.
  std::string storeBlob(const std::string& bytes) {
    KQBlobGuid id;
    id.SetDummyID();
    writeThroughCloud(bytes, id, -1, kClientComputes);
    return id.toString();
  }

  KQClipGuid storeClip(const std::string& contents) {
    const std::string bytes = contentsDescriptor(contents);
    if (!onEmbedded()) {
      return cliptest::storeDescriptor(cluster, bytes);
    }
    KQClipGuid id = cliptest::clipIdOf(bytes);
    writeThroughCloud(bytes, id, static_cast<int>(bytes.size()), kClientNames);
    return id;
  }

  // The clip of the contents, opened; its first user tag.
  OpenTag firstTag(const std::string& contents, KQClip::ClipOpenMode mode = KQClip::kTreeMode) {
    KQClipGuid id = storeClip(contents);
    clips.emplace_back(KQClip::Open(pool.get(), id, mode));
    return OpenTag(clips.back()->FetchNext());
  }

  bool stored(const std::string& id) {
    KQClipGuid noClip;
    KQBlobGuid blob(id.c_str());
    return pool->GetClusterCloud()->blobExists(noClip, blob);
  }

  // Requests of the family and type the test cluster received.
  size_t requests(int32_t type) {
    size_t count = 0;
    for (const testcluster::RecordedPacket& packet : cluster.received()) {
      count += packet.messageId() == testcluster::kMsgZad && packet.requestType() == type ? 1 : 0;
    }
    return count;
  }

  testcluster::TestCluster cluster;
  OpenPool pool;
  // Declared after the pool: closed before it.
  std::vector<OpenClip> clips;
};

INSTANTIATE_TEST_SUITE_P(Clusters, BlobReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "EmbeddedCluster" : "TestCluster";
                         });

// Embedded text is the concatenation of pieces padded on their own: '='
// fills a position of its group, characters outside the alphabet are passed
// over, and the end of the text ends the last group.
TEST(BlobTextDecodeTest, GroupsOfFourPositions) {
  const struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"YWJj", "abc"}, {"QQ==QQ==", "AA"}, {"QUI=QQ==", "ABA"},     {"YW Jj\n", "abc"}, {"QQ", "A"},
      {"Q", ""},       {"", ""},           {"QUJD*REVG", "ABCDEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16];
    int length = -1;
    KQTag::base64_decode_buffer(c.text, static_cast<int>(std::strlen(c.text)), out, length);
    EXPECT_EQ(c.bytes, std::string(out, static_cast<size_t>(length)));
  }
}

// ---- Windows ---------------------------------------------------------------------------------

// Elements of 100, 50 and 70 bytes, embedded and linked in turn: each window
// delivers exactly its bytes, across element boundaries, in both forms.
TEST_P(BlobReadTest, WindowsAcrossEmbeddedAndLinkedElements) {
  const std::string a = testsupport::patternText(100, 1);
  const std::string b = testsupport::patternText(50, 2);
  const std::string c = testsupport::patternText(70, 3);
  const std::string all = a + b + c;
  const std::string idA = storeBlob(a);
  const std::string idB = storeBlob(b);
  const std::string idC = storeBlob(c);
  const struct Layout {
    const char* name;
    std::string contents;
  } layouts[] = {
      {"linked", "<t>" + linked(idA, 100) + linked(idB, 50) + linked(idC, 70) + "</t>"},
      {"embedded linked embedded", "<t>" + embedded(a) + linked(idB, 50) + embedded(c) + "</t>"},
      {"linked embedded linked", "<t>" + linked(idA, 100) + embedded(b) + linked(idC, 70) + "</t>"},
  };
  const struct Window {
    long offset;
    long length;
  } windows[] = {
      {0, -1}, {120, 60}, {150, -1}, {220, -1}, {300, 5}, {90, 20}, {99, 2}, {140, 20}, {0, 0}, {0, 1000}, {219, 1},
  };
  for (const Layout& layout : layouts) {
    for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
      OpenTag tag = firstTag(layout.contents, mode);
      for (const Window& w : windows) {
        SCOPED_TRACE(std::string(layout.name) + (mode == KQClip::kFlatMode ? " flat " : " tree ") +
                     std::to_string(w.offset) + "+" + std::to_string(w.length));
        const std::string expected =
            static_cast<size_t>(w.offset) >= all.size()
                ? ""
                : all.substr(static_cast<size_t>(w.offset), w.length < 0 ? std::string::npos : w.length);
        EXPECT_EQ(expected, read(*tag, w.offset, w.length));
      }
    }
  }
  // The Part's examples spelled out: the second blob's bytes 20 to 49 and the
  // third's 0 to 29.
  OpenTag tag = firstTag(layouts[0].contents);
  EXPECT_EQ(b.substr(20) + c.substr(0, 30), read(*tag, 120, 60));
}

// An empty element in the middle holds nothing to deliver; the elements after
// it are still read.
TEST_P(BlobReadTest, AnEmptyElementInTheMiddleIsPassedOver) {
  const std::string a = testsupport::patternText(100, 4);
  const std::string c = testsupport::patternText(70, 5);
  const std::string idC = storeBlob(c);
  for (const std::string& empty : {embedded(""), linked(blobIdOf(""), 0)}) {
    SCOPED_TRACE(empty);
    OpenTag tag = firstTag("<t>" + embedded(a) + empty + linked(idC, 70) + "</t>");
    EXPECT_EQ(a + c, read(*tag, 0, -1));
    EXPECT_EQ(a.substr(90) + c.substr(0, 10), read(*tag, 90, 20));
    EXPECT_EQ(170, tag->GetBlobSize());
  }
}

// A window that covers the element whole is checked as a whole read is; a
// window of a part of it cannot be compared with the element's address.
TEST_P(BlobReadTest, ChangedEmbeddedTextFailsAReadOfTheWholeElementAfterDeliveringAndAPartIsNotChecked) {
  const std::string bytes = testsupport::patternText(300, 6);
  std::string element = embedded(bytes);
  const size_t text = element.find("data=\"") + 6;
  element[text + 10] = element[text + 10] == 'A' ? 'B' : 'A';
  OpenTag tag = firstTag("<t>" + element + "</t>");
  Sink sink;
  StSinkStream out(&sink);
  EXPECT_EQ(-10036, codeOf([&] { tag->BlobRead(*out.get(), 0); }));
  EXPECT_EQ(bytes.size(), sink.data.size()) << "every byte was delivered first";
  EXPECT_NE(bytes, sink.data);
  for (long length : {300L, 1000L}) {
    SCOPED_TRACE(length);
    Sink window;
    StSinkStream windowOut(&window);
    EXPECT_EQ(-10036, codeOf([&] { tag->BlobRead(*windowOut.get(), 0, length, 0); }));
    EXPECT_EQ(sink.data, window.data);
  }
  EXPECT_EQ(sink.data.substr(0, 299), read(*tag, 0, 299));
  EXPECT_EQ(sink.data.substr(5, 20), read(*tag, 5, 20));
}

// Text written with a buffer of 16384 (padding inside the text after each
// piece) decodes the same with a buffer of 1024, whole and in windows that
// cross the pieces and the decoding chunks.
TEST_P(BlobReadTest, TextOfOneBufferSizeReadsWithAnother) {
  const std::string bytes = testsupport::patternText(40000, 7);
  OpenTag tag = firstTag("<t>" + embedded(bytes, 16384) + "</t>");
  pool->SetBufferSize(KQPool::kMinBufferSize, 0);
  EXPECT_EQ(bytes, read(*tag, 0, -1));
  for (long offset : {1020L, 1026L, 16380L, 32767L, 39990L}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(bytes.substr(static_cast<size_t>(offset), 20), read(*tag, offset, 20));
  }
}

// A sink without a buffer of its own is handed each decoded chunk in place,
// once; one that offers a small buffer gets the same bytes in pieces.
TEST_P(BlobReadTest, DecodedBytesReachTheSinkWholeOrInPieces) {
  const std::string bytes = testsupport::patternText(3000, 8);
  OpenTag tag = firstTag("<t>" + embedded(bytes) + "</t>");
  pool->SetBufferSize(KQPool::kMinBufferSize, 0);
  struct Deliveries {
    std::string data;
    std::vector<long> sizes;
  } deliveries;
  auto prepare = [](KQStreamInfo*) -> long { return 0; };
  auto complete = [](KQStreamInfo* info) -> long {
    Deliveries* d = static_cast<Deliveries*>(info->mUserData);
    if (info->mTransferLen > 0) {
      d->data.append(info->mBuffer, static_cast<size_t>(info->mTransferLen));
      d->sizes.push_back(static_cast<long>(info->mTransferLen));
    }
    info->mStreamPos += info->mTransferLen;
    return 0;
  };
  KQBasicGenericStream* out = KQStreams::createCustomStream(prepare, complete, nullptr, nullptr, nullptr, &deliveries);
  out->init();
  tag->BlobRead(*out, 0);
  out->close();
  EXPECT_EQ(bytes, deliveries.data);
  // Chunks of 1368 characters decode into 1026 bytes.
  EXPECT_EQ((std::vector<long>{1026, 1026, 948}), deliveries.sizes);

  Sink sink;
  sink.buffer.resize(7);
  StSinkStream small(&sink);
  tag->BlobRead(*small.get(), 0);
  EXPECT_EQ(bytes, sink.data);
}

TEST_P(BlobReadTest, ReadChecks) {
  OpenTag tag = firstTag("<t>" + embedded("abc") + "</t><u/>");
  Sink sink;
  StSinkStream out(&sink);
  StSourceStream input("x");
  EXPECT_EQ("abc", read(*tag, 0, -1, 0x10)) << "0x10 is accepted and changes nothing";
  const struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    const char* message;
  } cases[] = {
      {"option 1", [&] { tag->BlobRead(*out.get(), 1); }, -10006, "Invalid option"},
      {"negative offset", [&] { tag->BlobRead(*out.get(), -1, 5, 0); }, -10006, "Invalid offset"},
      {"input stream", [&] { tag->BlobRead(*input.get(), 0); }, -10203, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      if (c.message != nullptr) {
        EXPECT_EQ(c.message, clustertest::messageOf(e));
      }
    }
  }
  OpenTag plain(tag->GetSibling());
  EXPECT_EQ(-10030, codeOf([&] { plain->BlobRead(*out.get(), 0); }));
  EXPECT_EQ(-10030, codeOf([&] { plain->BlobExists(); }));
  EXPECT_TRUE(sink.data.empty());
}

// A stored descriptor is outside input: sizes and text lengths that do not
// fit fail the read cleanly.
TEST_P(BlobReadTest, MalformedElementsFailCleanly) {
  const std::string bytes = testsupport::patternText(100, 9);
  const std::string text = encodedInPieces(bytes, kDefaultPiece);
  const std::string md5 = blobIdOf(bytes);
  auto element = [&](const std::string& size, const std::string& encsize) {
    return "<t><vclipdata md5=\"" + md5 + "\" size=\"" + size + "\" offset=\"0\" enc=\"base64\" encsize=\"" + encsize +
           "\" data=\"" + text + "\"/></t>";
  };
  const std::string fits = std::to_string(text.size());
  const struct Case {
    const char* what;
    std::string contents;
    int code;
  } cases[] = {
      {"negative size", element("-5", fits), -10214},
      {"size not a number", element("12abc", fits), -10214},
      {"size beyond a long", element("99999999999999999999", fits), -10214},
      {"size beyond the text", element("500", fits), -10214},
      {"negative encsize", element("100", "-1"), -10214},
      {"encsize beyond the text", element("100", std::to_string(text.size() + 1)), -10214},
      {"no md5", "<t><vclipdata size=\"3\" enc=\"base64\" encsize=\"4\" data=\"YWJj\"/></t>", -10018},
      {"no data", "<t><vclipdata md5=\"" + md5 + "\" size=\"3\" enc=\"base64\" encsize=\"4\"/></t>", -10018},
      {"other encoding", "<t><vclipdata md5=\"" + md5 + "\" size=\"3\" enc=\"hex\" encsize=\"4\" data=\"x\"/></t>",
       -10205},
      {"sizes adding up beyond a long",
       "<t>" + embedded(bytes) + "<vclipblob md5=\"" + md5 + "\" size=\"9223372036854775807\"/></t>", -10214},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenTag tag = firstTag(c.contents);
    for (long offset : {0L, 1L}) {
      Sink sink;
      StSinkStream out(&sink);
      EXPECT_EQ(c.code, codeOf([&] { tag->BlobRead(*out.get(), offset, offset == 0 ? -1 : 200, 0); }));
      EXPECT_LE(sink.data.size(), bytes.size());
    }
  }
  OpenTag negative = firstTag(element("-5", fits));
  EXPECT_EQ(-10214, codeOf([&] { negative->GetBlobSize(); }));
}

// ---- Sizes, counts and records -------------------------------------------------------------------

TEST_P(BlobReadTest, SizesAndCounts) {
  const struct Case {
    std::string contents;
    long size;
    int count;
  } cases[] = {
      {"<t/>", -1, 0},
      {"<t><c/></t>", -1, 0},
      {"<t>" + embedded("") + "</t>", 0, 1},
      {"<t>" + embedded("abc") + linked(blobIdOf("xy"), 2) + "</t>", 5, 2},
      {"<t><vclipblob md5=\"" + blobIdOf("z") + "\"/>" + embedded("abc") + "<c/></t>", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    OpenTag tag = firstTag(c.contents);
    EXPECT_EQ(c.size, tag->GetBlobSize());
    EXPECT_EQ(c.count, tag->getNumVclipBlobTags(1));
    EXPECT_EQ(c.count, tag->getNumVclipBlobTags(0));
    EXPECT_EQ(c.count > 0, tag->hasBlob());
  }
}

TEST_P(BlobReadTest, BlobRecords) {
  const std::string longMd5(300, 'M');
  const std::string longEnc(100, 'e');
  OpenTag tag = firstTag("<t>" + embedded("abc") + "<vclipblob md5=\"" + longMd5 + "\" size=\"3\" offset=\"3\" enc=\"" +
                         longEnc + "\"/><vclipblob md5=\"" + blobIdOf("q") + "\" size=\"1\"/><c/></t>");
  VClip_Blob_Info_t records[4];
  std::memset(records, 'Z', sizeof records);
  EXPECT_FALSE(tag->getVclipBlobInfo(records, 2)) << "a third blob element has no record";
  ASSERT_TRUE(tag->getVclipBlobInfo(records, 3)) << "a user tag after the blob elements needs none";
  EXPECT_EQ(blobIdOf("abc"), records[0].md5);
  EXPECT_STREQ("3", records[0].size);
  EXPECT_STREQ("0", records[0].offset);
  EXPECT_STREQ("base64", records[0].enc);
  EXPECT_EQ(1, records[0].embedded);
  // Texts that do not fit are cut with their NUL inside the field.
  EXPECT_EQ(longMd5.substr(0, 255), records[1].md5);
  EXPECT_STREQ("3", records[1].size);
  EXPECT_STREQ("3", records[1].offset);
  EXPECT_EQ(longEnc.substr(0, 63), records[1].enc);
  EXPECT_EQ(0, records[1].embedded);
  EXPECT_STREQ("", records[2].offset) << "absent";
  EXPECT_EQ('Z', records[3].md5[0]) << "nothing written past the records";
  OpenTag none = firstTag("<t><c/></t>");
  EXPECT_FALSE(none->getVclipBlobInfo(records, 4));
}

// ---- Existence and purge ---------------------------------------------------------------------------

TEST_P(BlobReadTest, ExistenceOfLinkedBlobs) {
  const std::string a = testsupport::patternText(100, 10);
  const std::string idA = storeBlob(a);
  const std::string missing = blobIdOf("never stored");
  OpenTag embeddedOnly = firstTag("<t>" + embedded(a) + "</t>");
  const size_t before = requests(testcluster::kZadExists);
  EXPECT_TRUE(embeddedOnly->BlobExists());
  EXPECT_EQ(before, requests(testcluster::kZadExists)) << "embedded data is not asked about";
  OpenTag present = firstTag("<t>" + embedded("x") + linked(idA, 100) + "</t>");
  EXPECT_TRUE(present->BlobExists());
  OpenTag absent = firstTag("<t>" + linked(idA, 100) + linked(missing, 12) + "</t>");
  EXPECT_FALSE(absent->BlobExists());
}

TEST_P(BlobReadTest, PurgeRemovesTheLinkedBlobsAndTheirElements) {
  std::vector<std::string> ids;
  std::string contents = "<t>";
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = testsupport::patternText(60, 20 + i);
    ids.push_back(storeBlob(bytes));
    contents += linked(ids.back(), bytes.size());
  }
  OpenTag withEmbedded = firstTag(contents + embedded("abc") + "</t>");
  EXPECT_EQ(-10012, codeOf([&] { withEmbedded->BlobPurge(); }));
  for (const std::string& id : ids) {
    EXPECT_TRUE(stored(id)) << "nothing purged";
  }
  EXPECT_EQ(4, withEmbedded->getNumVclipBlobTags(1));

  OpenTag tag = firstTag(contents + "<c/></t>");
  tag->BlobPurge();
  for (const std::string& id : ids) {
    EXPECT_FALSE(stored(id)) << id;
  }
  EXPECT_EQ(0, tag->getNumVclipBlobTags(1));
  OpenTag child(tag->GetFirstChild());
  EXPECT_NE(nullptr, child.get()) << "the user tag stays";

  // Purging again finds nothing stored: the elements go all the same.
  OpenTag again = firstTag(contents + "</t>");
  EXPECT_EQ(-10030, codeOf([&] { again->BlobPurge(); }));
  EXPECT_EQ(0, again->getNumVclipBlobTags(1));

  OpenTag flat = firstTag(contents + "</t>", KQClip::kFlatMode);
  EXPECT_EQ(-10012, codeOf([&] { flat->BlobPurge(); }));
}

// ---- Rewriting -------------------------------------------------------------------------------------

TEST_P(BlobReadTest, RestoreRewritesTheLinkedBlobsOfTheSameBytes) {
  const std::string a = testsupport::patternText(100, 30);
  const std::string b = testsupport::patternText(50, 31);
  const std::string e = "embedded";
  const std::string contents = "<t>" + linked(storeBlob(a), 100) + embedded(e) + linked(storeBlob(b), 50) + "</t>";
  OpenTag tag = firstTag(contents);
  const size_t exports = requests(testcluster::kZadExport);
  {
    StSourceStream source(a + e + b);
    tag->restoreBlob(*source.get(), 0);
  }
  if (!onEmbedded()) {
    EXPECT_EQ(exports + 2, requests(testcluster::kZadExport)) << "the linked blobs, not the embedded data";
  }
  const struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } refusals[] = {
      {"shorter last blob", a + e + b.substr(0, 30), "Wrong number of bytes written, expected=50, actual=30"},
      {"other bytes", a + e + testsupport::patternText(50, 32), nullptr},
      {"other embedded bytes", a + "EMBEDDED" + b, nullptr},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    StSourceStream source(c.bytes);
    try {
      tag->restoreBlob(*source.get(), 0);
      ADD_FAILURE() << "no failure";
    } catch (const KQException& failure) {
      EXPECT_EQ(-10032, failure.getErrorCode());
      if (c.message != nullptr) {
        EXPECT_EQ(c.message, clustertest::messageOf(failure));
      }
    }
    // A source closed before its end counts as a mismatch of its length.
    std::string rest(c.bytes.size(), '\0');
    source.get()->read(&rest[0], static_cast<int>(rest.size()));
  }
  Sink sink;
  StSinkStream out(&sink);
  EXPECT_EQ(-10203, codeOf([&] { tag->restoreBlob(*out.get(), 0); }));
  EXPECT_EQ(a + e + b, read(*tag, 0, -1)) << "the descriptor is not changed";
}

// A cluster that answers "already stored" to a rewrite without duplicate
// detection holds that blob: it counts as rewritten, and the next element
// is rewritten from the bytes after it.
// Answers scripted on the test cluster.
class BlobReadOnTestClusterTest : public BlobReadTest {};

INSTANTIATE_TEST_SUITE_P(Scripted, BlobReadOnTestClusterTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "TestCluster"; });

TEST_P(BlobReadOnTestClusterTest, RestoreGoesOnAfterABlobStoredAlready) {
  const std::string a = testsupport::patternText(100, 33);
  const std::string b = testsupport::patternText(50, 34);
  OpenTag tag = firstTag("<t>" + linked(storeBlob(a), 100) + linked(storeBlob(b), 50) + "</t>");
  cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                      .times(1)
                      .reply(testcluster::Reply::status(testcluster::kExportDuplicateStatus)));
  const size_t exports = requests(testcluster::kZadExport);
  StSourceStream source(a + b);
  tag->restoreBlob(*source.get(), 0);
  EXPECT_EQ(exports + 2, requests(testcluster::kZadExport));

  cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                      .times(1)
                      .reply(testcluster::Reply::status(testcluster::kExportDuplicateStatus)));
  StSourceStream again(a + b);
  EXPECT_EQ(-10010, codeOf([&] { tag->restoreBlob(*again.get(), 0x20); })) << "asked for, it is reported";
}

// Every linked blob that a window covers whole is checked against its
// address, wherever the window starts and ends; here the middle one arrives
// damaged each time it is read.
TEST_P(BlobReadOnTestClusterTest, AWindowChecksEachLinkedBlobItCoversWhole) {
  const std::string a = testsupport::patternText(100, 36);
  const std::string b = testsupport::patternText(50, 37);
  const std::string c = testsupport::patternText(70, 38);
  const std::string idB = storeBlob(b);
  OpenTag tag = firstTag("<t>" + linked(storeBlob(a), 100) + linked(idB, 50) + linked(storeBlob(c), 70) + "</t>");
  testcluster::ImportPlan damaged;
  damaged.flipAt = 0;
  const std::string addressB = idB.substr(0, testcluster::kContentAddressLength);
  cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
                      .where([addressB](const testcluster::RecordedPacket& request) {
                        return request.packet.getText(102).compare(0, addressB.size(), addressB) == 0;
                      })
                      .always()
                      .answer(testcluster::importAnswer(cluster.engine(), damaged)));
  const struct Window {
    long offset;
    long length;
    int code;
  } windows[] = {
      {0, -1, -10036},  {0, 220, -10036},  {0, 1000, -10036}, {100, 50, -10036},
      {90, 70, -10036}, {100, -1, -10036}, {0, 100, 0},       {150, 70, 0},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(std::to_string(w.offset) + "+" + std::to_string(w.length));
    Sink sink;
    StSinkStream out(&sink);
    EXPECT_EQ(w.code, codeOf([&] { tag->BlobRead(*out.get(), w.offset, w.length, 0); }));
  }
  EXPECT_EQ(a, read(*tag, 0, 100));
  EXPECT_EQ(c, read(*tag, 150, 70));
}

// While a linked blob is on its way, the clip is free: its data mutex is
// taken only to move from one element to the next.
TEST_P(BlobReadOnTestClusterTest, NoClipLockIsHeldWhileALinkedBlobIsRead) {
  const std::string bytes = testsupport::patternText(100, 35);
  OpenTag tag = firstTag("<t>" + linked(storeBlob(bytes), 100) + "</t>");
  std::promise<void> reading;
  std::promise<void> checked;
  std::shared_future<void> checkedDone = checked.get_future().share();
  std::atomic<bool> freeWhileReading{false};
  // The longest the cluster holds the read back for the check.
  const std::chrono::seconds kCheckBound(10);
  cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
                      .times(1)
                      .alter([&](testcluster::WirePacket&) {
                        reading.set_value();
                        freeWhileReading = checkedDone.wait_for(kCheckBound) == std::future_status::ready;
                      }));
  std::string delivered;
  std::thread reader([&] { delivered = read(*tag, 0, -1); });
  reading.get_future().wait();
  EXPECT_EQ(100, tag->GetBlobSize());
  EXPECT_TRUE(tag->hasBlob());
  checked.set_value();
  reader.join();
  EXPECT_TRUE(freeWhileReading);
  EXPECT_EQ(bytes, delivered);
}

// ---- A pool of clusters with blocks of their own ------------------------------------------

// Three clusters: clusters 0 and 1 report blocks of different sizes,
// cluster 2 none. Each linked blob of the tag is stored on one of them
// alone: the first on cluster 0, which a read asks first (the descriptor is
// there too), the others where a read fails over to.
class BlobReadOnClustersTest : public ::testing::Test {
protected:
  static constexpr int kBlocks[] = {4096, 1024, 0};
  static constexpr size_t kBlobBytes = 20000;

  BlobReadOnClustersTest() : set(configs()), pool(cliptest::openPool(connection())) {
    std::string contents = "<t>";
    for (size_t blob = 0; blob < std::size(kHome); ++blob) {
      contents += linked(storeOn(kHome[blob], static_cast<uint32_t>(41 + blob)), kBlobBytes);
    }
    const std::string descriptor = contentsDescriptor(contents + "</t>");
    KQClipGuid id = cliptest::clipIdOf(descriptor);
    cliptest::storeDescriptor(set.cluster(kHome[0]), descriptor);
    clip.reset(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
    tag.reset(clip->FetchNext());
  }

  static std::vector<testcluster::ClusterConfig> configs() {
    std::vector<testcluster::ClusterConfig> out(std::size(kBlocks));
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].report.blockSize = kBlocks[i];
    }
    return out;
  }
  std::string connection() {
    std::string text;
    for (size_t i = 0; i < set.size(); ++i) {
      text += (i == 0 ? "" : ",") + set.cluster(i).node(0).address();
    }
    return text;
  }
  // A blob of the tag, stored on that cluster alone; its id.
  std::string storeOn(size_t cluster, uint32_t seed) {
    bytes.push_back(testsupport::patternText(kBlobBytes, seed));
    addresses.push_back(testcluster::contentAddress(bytes.back(), testcluster::kBlobKind));
    set.cluster(cluster).engine().store().put(testcluster::ObjectKind::kBlob, addresses.back(), bytes.back());
    return blobIdOf(bytes.back());
  }
  // The tag's data: the blobs in their order.
  std::string data() const { return bytes[0] + bytes[1] + bytes[2]; }

  // Offset and length of each import of the tag's blob that cluster holds
  // (blob i is on cluster kHome[i]).
  std::vector<std::pair<long, long>> importsOnItsCluster(size_t blob) {
    std::vector<std::pair<long, long>> out;
    for (const testcluster::RecordedPacket& request : set.cluster(kHome[blob]).received()) {
      if (request.messageId() == testcluster::kMsgZad && request.requestType() == testcluster::kZadImport &&
          request.packet.getText(102).compare(0, addresses[blob].size(), addresses[blob]) == 0) {
        out.emplace_back(static_cast<long>(request.packet.getLong(testcluster::kFieldImportOffset)),
                         static_cast<long>(request.packet.getLong(testcluster::kFieldImportLength)));
      }
    }
    return out;
  }
  void forgetRequests() {
    for (size_t i = 0; i < set.size(); ++i) {
      set.cluster(i).clearReceived();
    }
  }

  // The cluster each blob of the tag is stored on.
  static constexpr size_t kHome[] = {0, 1, 2};

  testcluster::ClusterSet set;
  OpenPool pool;
  std::vector<std::string> bytes;
  std::vector<std::string> addresses;
  OpenClip clip;
  OpenTag tag;
};

// A window is asked of each cluster in whole blocks of that cluster's own
// size, and of the cluster that reports none as it is; a window from a
// blob's first block on asks for that block apart, so that the blocks after
// it come with the cluster's digest state.
TEST_F(BlobReadOnClustersTest, EachClusterIsAskedForWholeBlocksOfItsOwn) {
  using Requests = std::vector<std::pair<long, long>>;
  const long a = 0;
  const long b = static_cast<long>(kBlobBytes);
  const long c = 2 * static_cast<long>(kBlobBytes);
  const struct {
    const char* what;
    long offset;
    long length;
    Requests imports[3];  // of each blob, on its cluster
  } rows[] = {
      {"inside a blob on the 4096 cluster", a + 10000, 3000, {{{8192, 8192}}, {}, {}}},
      {"from a 4096 block boundary on", a + 8192, 3000, {{{8192, 4096}}, {}, {}}},
      {"from the first block on, past it", a + 100, 12000, {{{0, 4096}, {4096, 8192}}, {}, {}}},
      {"inside a blob on the 1024 cluster", b + 1500, 2000, {{}, {{1024, 3072}}, {}}},
      {"on the cluster without a block size", c + 1000, 5000, {{}, {}, {{1000, 5000}}}},
      {"across the end of one blob into the next", a + 18000, 4000, {{{16384, 4096}}, {{0, 1024}, {1024, 1024}}, {}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    forgetRequests();
    EXPECT_TRUE(data().substr(static_cast<size_t>(row.offset), static_cast<size_t>(row.length)) ==
                read(*tag, row.offset, row.length))
        << "the bytes differ";
    for (size_t blob = 0; blob < 3; ++blob) {
      EXPECT_EQ(row.imports[blob], importsOnItsCluster(blob)) << "blob " << blob;
    }
  }
}

// A block damaged on its way from a cluster with a block size, in the
// middle of a read, fails the read before it is delivered: what the read
// delivered are the blocks before the request that held it. A damage met
// once is read again (the stream returns to its mark) and the read gets
// the blob's own bytes.
TEST_F(BlobReadOnClustersTest, ABlockDamagedOnTheWayIsCaughtBeforeItIsDelivered) {
  const struct {
    const char* what;
    size_t blob;
    long offset;  // in the blob
    long length;
    bool once;       // the damage meets only the first request of the blob
    int code;        // of the read
    long delivered;  // bytes of the window delivered before it failed
  } rows[] = {
      {"4096 blocks, from a boundary", 0, 4096, 3 * 4096, false, -10036, 0},
      {"4096 blocks, from inside one", 0, 5000, 3 * 4096, false, -10036, 0},
      {"4096 blocks, from the first block on", 0, 1000, 15000, false, -10036, 4096 - 1000},
      {"4096 blocks, damaged once", 0, 4096, 3 * 4096, true, 0, 3 * 4096},
      {"1024 blocks, damaged once", 1, 1024, 3 * 1024, true, 0, 3 * 1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testcluster::TestCluster& home = set.cluster(kHome[row.blob]);
    testcluster::ImportPlan damaged;
    damaged.packetBytes = kBlocks[kHome[row.blob]];
    damaged.flipAt = 1;
    const std::string address = addresses[row.blob];
    // The row's rule, given up at the row's end.
    auto live = std::make_shared<std::atomic<bool>>(true);
    testcluster::Rule rule = testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
                                 .where([address, live](const testcluster::RecordedPacket& request) {
                                   return *live && request.packet.getText(102).compare(0, address.size(), address) == 0;
                                 });
    home.addRule((row.once ? rule.times(1) : rule.always()).answer(testcluster::importAnswer(home.engine(), damaged)));
    const long at = static_cast<long>(row.blob * kBlobBytes) + row.offset;
    Sink sink;
    {
      StSinkStream out(&sink, row.once);
      EXPECT_EQ(row.code, codeOf([&] { tag->BlobRead(*out.get(), at, row.length, 0); }));
    }
    EXPECT_TRUE(data().substr(static_cast<size_t>(at), static_cast<size_t>(row.delivered)) == sink.data)
        << sink.data.size() << " bytes delivered";
    *live = false;
  }
}

}  // namespace
