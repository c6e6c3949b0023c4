// Writing a clip: a tree of tags with attributes stored on the test cluster
// and on the embedded cluster and read back in both forms, the same id for
// an unchanged clip written again, the "already exists" answer with its
// bound, the raw read, and the refusal of the flat form; values stored with
// every character or refused before anything is stored, and a descriptor
// stored with raw line breaks read as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQClip.h"
#include "KQError.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQTag.h"
#include "KQXMLTag.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::OpenPool;
using cliptest::OpenTag;

// Every user tag in fetch order with its attributes: "a[k=v] b[]".
std::string describe(KQClip* clip) {
  std::string text;
  for (KQTag* tag = clip->IsATree() ? clip->FetchNext() : clip->GetTopTag(); tag != nullptr; tag = clip->FetchNext()) {
    KQStringBuffer name;
    tag->GetTagName(name);
    text += std::string(text.empty() ? "" : " ") + name.toStringConst() + "[";
    for (int i = 0; i < tag->GetNumAttributes(); ++i) {
      KQStringBuffer attribute, value;
      tag->GetIndexAttribute(i, attribute, value);
      text += std::string(i == 0 ? "" : ",") + attribute.toStringConst() + "=" + value.toStringConst();
    }
    text += "]";
    tag->Close(1, 1);
  }
  return text;
}

// A new clip with nested tags and attributes of each type.
KQClip* buildClip(KQPool* pool) {
  KQClip* clip = KQClip::Create(pool, nullptr);
  KQTag* top = clip->GetTopTag();
  KQTag* a = KQTag::Create(top, "a", nullptr, -1, 0, nullptr, 0);
  a->SetAttribute("text", "hello", 0);
  a->SetAttribute("long", -5L);
  KQTag* b = KQTag::Create(a, "b", nullptr, -1, 0, nullptr, 0);
  b->SetAttribute("flag", static_cast<unsigned char>(1));
  KQTag* c = KQTag::Create(top, "c", nullptr, -1, 0, nullptr, 0);
  for (KQTag* tag : {c, b, a, top}) {
    tag->Close(1, 1);
  }
  return clip;
}

const char kExpected[] = "a[text=hello,long=-5] b[flag=true] c[]";

void expectRoundTrip(KQPool* pool) {
  OpenClip clip(buildClip(pool));
  KQClipGuid id = clip->Write(nullptr, 0);
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(0, clip->mModified);
  for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
    SCOPED_TRACE(mode);
    OpenClip again(KQClip::Open(pool, id, mode));
    EXPECT_EQ(kExpected, describe(again.get()));
  }
  OpenClip reopened(KQClip::Open(pool, id, KQClip::kTreeMode));
  KQClipGuid same = reopened->Write(nullptr, 0);
  EXPECT_STREQ(id.toString(), same.toString()) << "an unchanged clip keeps its id";
}

class ClipWriteTest : public clustertest::CloudSettingsTest {
protected:
  ClipWriteTest() : pool(cliptest::openPool(cluster.node(0).address())) {}

  testcluster::TestCluster cluster;
  OpenPool pool;
};

TEST_F(ClipWriteTest, AClipWithNestedTagsReadsBackInBothForms) { expectRoundTrip(pool.get()); }

// In both forms; the flat form's walk starts again from the top after it,
// since the copy consumed the bytes its reader parses.
TEST_F(ClipWriteTest, RawReadGivesTheStoredBytesOfAnUnchangedClip) {
  OpenClip clip(buildClip(pool.get()));
  KQClipGuid id = clip->Write(nullptr, 0);
  for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
    OpenClip again(KQClip::Open(pool.get(), id, mode));
    blobstreams::Sink sink;
    blobstreams::StSinkStream out(&sink);
    again->RawRead(out.get());
    KQClipGuid computed = cliptest::clipIdOf(sink.data);
    EXPECT_EQ(0, std::strncmp(computed.toString(), id.toString(), KQObjectGuid::kCALength)) << mode;
    EXPECT_EQ(kExpected, describe(again.get())) << mode;
  }
}

TEST_F(ClipWriteTest, AFlatClipCannotBeWritten) {
  OpenClip clip(buildClip(pool.get()));
  KQClipGuid id = clip->Write(nullptr, 0);
  OpenClip flat(KQClip::Open(pool.get(), id, KQClip::kFlatMode));
  EXPECT_EQ(-10012, codeOf([&] { flat->Write(nullptr, 0); }));
}

// The cluster's "already exists" answer to the next `count` descriptor
// writes.
testcluster::Rule alreadyExists(size_t count) {
  constexpr int32_t kDuplicateStatus = 4;
  return testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
      .times(count)
      .reply(testcluster::Reply::status(kDuplicateStatus));
}

TEST_F(ClipWriteTest, AChangedClipAlreadyStoredIsWrittenAgainWithABlankAppendedUpToTheBound) {
  OpenClip plain(buildClip(pool.get()));
  KQClipGuid unblanked = plain->Write(nullptr, 0);
  OpenClip clip(buildClip(pool.get()));
  cluster.addRule(alreadyExists(2));
  KQClipGuid id = clip->Write(nullptr, 0);
  EXPECT_NE(0, std::strncmp(unblanked.toString(), id.toString(), KQObjectGuid::kCALength)) << "new bytes, new address";
  OpenClip again(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  EXPECT_EQ(kExpected, describe(again.get()));

  OpenClip refused(buildClip(pool.get()));
  cluster.addRule(alreadyExists(KQClipTree::kMaxDuplicateRewrites + 1));
  EXPECT_EQ(-10010, codeOf([&] { refused->Write(nullptr, 0); }));
  EXPECT_EQ(1, refused->mModified) << "nothing was stored";
}

TEST_F(ClipWriteTest, AnUnchangedClipAlreadyStoredKeepsItsFullId) {
  OpenClip clip(buildClip(pool.get()));
  KQClipGuid id = clip->Write(nullptr, 0);
  OpenClip reopened(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  cluster.addRule(alreadyExists(1));
  EXPECT_STREQ(id.toString(), reopened->Write(nullptr, 0).toString());
}

TEST_F(ClipWriteTest, UnderTheMGSchemeAnUnchangedClipKeepsItsDiscriminator) {
  testcluster::ClusterConfig config;
  config.capabilities = "<capabilities><blobnaming supported-schemes=\"MD5,MG\"/></capabilities>";
  testcluster::TestCluster naming(config);
  OpenPool mgPool = cliptest::openPool(naming.node(0).address());
  mgPool->SetDefaultCollisionAvoidance(1, 0);
  OpenClip clip(buildClip(mgPool.get()));
  KQClipGuid id = clip->Write(nullptr, 0);
  ASSERT_GT(std::strlen(id.toString()), static_cast<size_t>(KQObjectGuid::kCALength)) << id.toString();
  // Written again unchanged, the cluster answers that it holds it already.
  naming.addRule(alreadyExists(1));
  EXPECT_STREQ(id.toString(), clip->Write(nullptr, 0).toString()) << "the full id, not the bare address";
  // And the clip is found under that id.
  OpenClip reopened(KQClip::Open(mgPool.get(), id, KQClip::kTreeMode));
  EXPECT_EQ(kExpected, describe(reopened.get()));
}

// A clip written under an import id no cluster may name (a damaged id: its
// discriminator holds '=', '/', '.' or '~') is refused by the cluster as a
// bad request: the write fails at once with that answer, after one try and
// without a pause, where a refusal that may pass is tried seven times over
// 31 s; nothing is stored.
TEST_F(ClipWriteTest, AnImportIdNoClusterMayNameFailsTheWriteAtOnce) {
  constexpr int kOutOfBounds = -10026;
  constexpr size_t kDamagedAt = 29;
  StInstallFakeClock clock;
  const auto exports = [&] {
    size_t count = 0;
    for (const testcluster::RecordedPacket& packet : cluster.received()) {
      count += packet.messageId() == testcluster::kMsgZad && packet.requestType() == testcluster::kZadExport ? 1 : 0;
    }
    return count;
  };
  for (const char damage : {'=', '/', '.', '~'}) {
    std::string importId = "3P9OJS2V7K6L1e8LSO8L1J3ENIE505NHJV1DNK1OGU0000000000001000000000";
    importId[kDamagedAt] = damage;
    SCOPED_TRACE(importId);
    OpenClip clip(buildClip(pool.get()));
    clip->SetImportGuid(importId.c_str());
    const size_t before = exports();
    EXPECT_EQ(kOutOfBounds, codeOf([&] { clip->Write(nullptr, 0); }));
    EXPECT_EQ(1u, exports() - before) << "one try";
  }
  EXPECT_TRUE(clock.clock().sleeps().empty()) << "no pause";
  EXPECT_TRUE(cluster.engine().store().objects().list(testcluster::ObjectKind::kDescriptor).empty());
}

// A test cluster that supports and allows holds, and a pool on it.
struct HoldingCluster {
  static testcluster::ClusterConfig config() {
    testcluster::ClusterConfig config;
    config.capabilities =
        "<capabilities><compliance retention-hold=\"supported\"/><retention-hold allowed=\"true\"/></capabilities>";
    return config;
  }
  HoldingCluster() : cluster(config()), pool(cliptest::openPool(cluster.node(0).address())) {
    pool->initializeComplianceValues();
  }

  testcluster::TestCluster cluster;
  OpenPool pool;
};

std::string changeableItem(KQClip& of, const char* name) {
  KQStringBuffer value;
  of.GetMutableAttribute(name, value);
  return std::string(value.toStringConst());
}

TEST_F(ClipWriteTest, HoldsAndChangeableAttributesTravelWithTheWriteAndComeBackStamped) {
  // A cluster before 3.1 is sent an unchanged descriptor's bytes again.
  for (const char* poolVersion : {"3.1", "3.0"}) {
    SCOPED_TRACE(poolVersion);
    testcluster::ClusterConfig config;
    config.report.poolVersion = poolVersion;
    config.capabilities =
        "<capabilities><compliance retention-hold=\"supported\"/><retention-hold allowed=\"true\"/></capabilities>";
    testcluster::TestCluster holding(config);
    OpenPool holdPool = cliptest::openPool(holding.node(0).address());
    holdPool->initializeComplianceValues();
    OpenClip clip(buildClip(holdPool.get()));
    clip->SetRetentionHold(1, "A");
    clip->SetRetentionHold(1, "B");
    clip->SetMutableAttribute("colour", "red");
    clip->SetMutableAttribute("size", "large");
    KQClipGuid id = clip->Write(nullptr, 0);
    EXPECT_NE("", changeableItem(*clip, "colour.mtime")) << "the reply's stamp was merged";

    OpenClip reopened(KQClip::Open(holdPool.get(), id, KQClip::kTreeMode));
    EXPECT_EQ(kExpected, describe(reopened.get()));
    EXPECT_TRUE(reopened->GetRetentionHold());
    EXPECT_EQ("A|B", changeableItem(*reopened, "vclipdescription.retention.hold"));
    EXPECT_EQ("red", changeableItem(*reopened, "colour"));
    EXPECT_NE("", changeableItem(*reopened, "colour.mtime"));

    // Changes to an unchanged descriptor go with a write under the same id;
    // what they do not touch stays.
    reopened->SetRetentionHold(0, "A");
    reopened->DeleteMutableAttribute("colour");
    EXPECT_STREQ(id.toString(), reopened->Write(nullptr, 0).toString());
    OpenClip third(KQClip::Open(holdPool.get(), id, KQClip::kFlatMode));
    EXPECT_EQ("B", changeableItem(*third, "vclipdescription.retention.hold"));
    EXPECT_EQ("", changeableItem(*third, "colour"));
    EXPECT_EQ("large", changeableItem(*third, "size"));
  }
}

// A changed descriptor is stored as a new clip, which must carry every
// changeable item the clip has, not only those changed since it was read:
// a removal beside the change takes away just what it names, and an item
// removed and set again is set.
TEST_F(ClipWriteTest, AChangedClipWithRemovalsKeepsItsOtherChangeableItems) {
  HoldingCluster holding;
  KQPool* holdPool = holding.pool.get();
  struct Case {
    const char* name;
    std::function<void(KQClip&)> change;
    const char* a;
    const char* b;
    const char* holds;
  } cases[] = {
      {"an item removed", [](KQClip& c) { c.DeleteMutableAttribute("A"); }, "", "2", "h1|h2"},
      {"a hold released", [](KQClip& c) { c.SetRetentionHold(0, "h1"); }, "1", "2", "h2"},
      {"every hold released",
       [](KQClip& c) {
         c.SetRetentionHold(0, "h1");
         c.SetRetentionHold(0, "h2");
       },
       "1", "2", ""},
      {"an item removed and set again",
       [](KQClip& c) {
         c.DeleteMutableAttribute("A");
         c.SetMutableAttribute("A", "3");
       },
       "3", "2", "h1|h2"},
      {"nothing but the descriptor changed", [](KQClip&) {}, "1", "2", "h1|h2"},
      // The stamps the clip read go to be verified, not as items.
      {"an item removed, the items verified",
       [](KQClip& c) {
         c.mVerifyMutableMetadata = 1;
         c.DeleteMutableAttribute("A");
       },
       "", "2", "h1|h2"},
      // What the refused write sent is still pending, and goes again.
      {"an item removed, the first write refused",
       [&holding](KQClip& c) {
         constexpr int32_t kNotStoredStatus = 2;
         c.DeleteMutableAttribute("A");
         c.SetMetaData("note", "refused");
         holding.cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                             .reply(testcluster::Reply::status(kNotStoredStatus)));
         ClusterCloud::SetNumberOfRetries(0);
         EXPECT_NE(0, codeOf([&] { c.Write(nullptr, 0); })) << "the refusal reaches the caller";
         ClusterCloud::SetNumberOfRetries(ClusterCloud::kDefaultRetryCount);
       },
       "", "2", "h1|h2"},
  };
  const int64_t storedAt = 1000000;
  const int64_t rewrittenAt = storedAt + 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holding.cluster.engine().setClusterTime(storedAt);
    OpenClip clip(buildClip(holdPool));
    clip->SetMutableAttribute("A", "1");
    clip->SetMutableAttribute("B", "2");
    clip->SetRetentionHold(1, "h1");
    clip->SetRetentionHold(1, "h2");
    KQClipGuid stored = clip->Write(nullptr, 0);

    OpenClip reopened(KQClip::Open(holdPool, stored, KQClip::kTreeMode));
    c.change(*reopened);
    reopened->SetMetaData("note", c.name);
    holding.cluster.engine().setClusterTime(rewrittenAt);
    KQClipGuid written = reopened->Write(nullptr, 0);
    ASSERT_STRNE(stored.toString(), written.toString()) << "a changed descriptor is a new clip";

    OpenClip again(KQClip::Open(holdPool, written, KQClip::kFlatMode));
    EXPECT_EQ(c.a, changeableItem(*again, "A"));
    EXPECT_EQ(c.b, changeableItem(*again, "B"));
    EXPECT_EQ(c.holds, changeableItem(*again, "vclipdescription.retention.hold"));
    // The stamps are the cluster's own: one for each item, of the write
    // that stored it in the new clip.
    for (const std::string name : {"A", "B", "vclipdescription.retention.hold"}) {
      const std::string stamp = changeableItem(*again, (name + ".mtime").c_str());
      EXPECT_EQ(changeableItem(*again, name.c_str()).empty() ? "" : std::to_string(rewrittenAt), stamp) << name;
      EXPECT_EQ("", changeableItem(*again, (name + ".mtime.mtime").c_str())) << name;
    }
    EXPECT_EQ(c.holds[0] != '\0', again->GetRetentionHold());
    OpenClip old(KQClip::Open(holdPool, stored, KQClip::kFlatMode));
    EXPECT_EQ("1", changeableItem(*old, "A")) << "the clip read is left as it was";
    EXPECT_EQ("h1|h2", changeableItem(*old, "vclipdescription.retention.hold"));
  }
}

// The cluster acknowledges a write of a clip with no changeable item left
// without any item list: what an earlier reply listed must not come back
// into the clip, neither then nor with the next write of a changed
// descriptor, which stores all the clip's current items.
TEST_F(ClipWriteTest, TheLastChangeableItemRemovedStaysGoneAcrossTheNextWrites) {
  HoldingCluster holding;
  KQPool* holdPool = holding.pool.get();
  struct Case {
    const char* name;
    const char* item;
    std::function<void(KQClip&)> give;
    std::function<void(KQClip&)> take;
  } cases[] = {
      {"the last hold released", "vclipdescription.retention.hold", [](KQClip& c) { c.SetRetentionHold(1, "h1"); },
       [](KQClip& c) { c.SetRetentionHold(0, "h1"); }},
      {"the last item removed", "A", [](KQClip& c) { c.SetMutableAttribute("A", "1"); },
       [](KQClip& c) { c.DeleteMutableAttribute("A"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenClip clip(buildClip(holdPool));
    c.give(*clip);
    KQClipGuid stored = clip->Write(nullptr, 0);

    OpenClip reopened(KQClip::Open(holdPool, stored, KQClip::kTreeMode));
    ASSERT_NE("", changeableItem(*reopened, c.item));
    c.take(*reopened);
    EXPECT_STREQ(stored.toString(), reopened->Write(nullptr, 0).toString());
    EXPECT_EQ("", changeableItem(*reopened, c.item)) << "nothing of the read's reply comes back";
    EXPECT_FALSE(reopened->GetRetentionHold());

    reopened->SetMetaData("note", c.name);
    KQClipGuid written = reopened->Write(nullptr, 0);
    ASSERT_STRNE(stored.toString(), written.toString()) << "a changed descriptor is a new clip";
    OpenClip again(KQClip::Open(holdPool, written, KQClip::kFlatMode));
    EXPECT_EQ("", changeableItem(*again, c.item));
    EXPECT_FALSE(again->GetRetentionHold());
    for (const auto& [name, value] : testcluster::changeableItems(holding.cluster.engine(), written.toString())) {
      EXPECT_NE(c.item, name) << "stored again: " << value;
    }
  }
}

// A cluster that returns no items with its acknowledgement leaves the
// clip's own items as they were.
TEST_F(ClipWriteTest, AnAcknowledgementWithoutItemsLeavesTheClipsOwn) {
  cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                      .always()
                      .alter([](testcluster::WirePacket& request) {
                        request.remove(testcluster::kFieldExportSetNames).remove(testcluster::kFieldExportSetValues);
                      }));
  OpenClip clip(buildClip(pool.get()));
  clip->SetMutableAttribute("A", "1");
  clip->Write(nullptr, 0);
  KQStringBuffer value;
  clip->GetMutableAttribute("A", value);
  EXPECT_STREQ("1", value.toStringConst());
}

// A value is stored so that it reads back with every character: line
// breaks, tabs and control characters included. A value the descriptor
// reader would refuse (not UTF-8, a surrogate, U+FFFE, U+FFFF), in a tag
// attribute or a custom metadata item, fails the write with -10214 before
// anything reaches the cluster; the clip stays changed and writes once the
// value is replaced.
TEST_F(ClipWriteTest, AValueIsStoredToReadBackWhole) {
  const struct {
    const char* what;
    std::string value;
    int code;
  } values[] = {
      {"line feed", "a\nb", 0},
      {"carriage return", "\r", 0},
      {"tab", "\t", 0},
      {"CR LF", "a\r\nb", 0},
      {"control character", "\x01c\x1F", 0},
      {"cut sequence", "a\xC3", KQ_INVALID_XML_ERR},
      {"byte FF", "\xFF", KQ_INVALID_XML_ERR},
      {"surrogate", "\xED\xA0\x80", KQ_INVALID_XML_ERR},
      {"U+FFFE", "\xEF\xBF\xBE", KQ_INVALID_XML_ERR},
      {"U+FFFF", "\xEF\xBF\xBF", KQ_INVALID_XML_ERR},
  };
  testcluster::Store& store = cluster.engine().store();
  for (const auto& v : values) {
    for (const bool metadata : {false, true}) {
      SCOPED_TRACE(std::string(v.what) + (metadata ? " in a metadata item" : " in a tag attribute"));
      OpenClip clip(KQClip::Create(pool.get(), nullptr));
      {
        OpenTag top(clip->GetTopTag());
        OpenTag tag(KQTag::Create(top.get(), "t", nullptr, -1, 0, nullptr, 0));
        tag->SetAttribute("v", metadata ? "plain" : v.value.c_str(), 0);
      }
      clip->SetMetaData("app.note", metadata ? v.value.c_str() : "plain");
      const size_t storedBefore = store.objects().list(testcluster::ObjectKind::kDescriptor).size();
      KQClipGuid id;
      EXPECT_EQ(v.code, codeOf([&] { id = clip->Write(nullptr, 0); }));
      if (v.code != 0) {
        EXPECT_EQ(storedBefore, store.objects().list(testcluster::ObjectKind::kDescriptor).size());
        EXPECT_EQ(1, clip->mModified);
        clip->SetMetaData("app.note", "plain");
        OpenTag top(clip->GetTopTag());
        OpenTag tag(clip->FetchNext());
        tag->SetAttribute("v", "plain", 0);
        EXPECT_EQ(0, codeOf([&] { id = clip->Write(nullptr, 0); }));
        continue;
      }
      OpenClip again(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
      EXPECT_EQ(metadata ? v.value : "plain", cliptest::item(*again, "app.note", "custom-meta"));
      EXPECT_EQ(std::string("t[v=") + (metadata ? "plain" : v.value) + "]", describe(again.get()));
    }
  }
}

// A descriptor another client stored with a line break or tab raw in an
// attribute value reads as it always did: each one a blank.
TEST_F(ClipWriteTest, AStoredDescriptorWithRawLineBreaksReadsThemAsBlanks) {
  OpenClip written(buildClip(pool.get()));
  written->SetMetaData("app.note", "aXb");
  const KQClipGuid writtenId = written->Write(nullptr, 0);
  std::string bytes = cluster.engine().store().get(testcluster::ObjectKind::kDescriptor, writtenId.toString());
  const struct {
    std::string stored;
    std::string raw;
  } replacements[] = {{"value=\"aXb\"", "value=\"a\r\nb\tc\""}, {"text=\"hello\"", "text=\"he\nllo\""}};
  for (const auto& r : replacements) {
    const size_t at = bytes.find(r.stored);
    ASSERT_NE(std::string::npos, at) << r.stored;
    bytes.replace(at, r.stored.size(), r.raw);
  }
  KQClipGuid id = cliptest::storeDescriptor(cluster, bytes);
  OpenClip clip(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  EXPECT_EQ("a b c", cliptest::item(*clip, "app.note", "custom-meta"));
  EXPECT_EQ("a[text=he llo,long=-5] b[flag=true] c[]", describe(clip.get()));
}

TEST(ClipWriteEmbedded, AClipWithNestedTagsReadsBackOnTheEmbeddedCluster) {
  OpenPool pool = cliptest::openPool("qdn");
  expectRoundTrip(pool.get());
}

}  // namespace
