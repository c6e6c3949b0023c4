// The call layer's rows for the clip state kept beside the descriptor,
// against the embedded cluster: each row's effect on a real clip (read back
// through the row and through the core's own member), a discriminator that
// goes with the writes, the round-trip packet, the write pool id (on a test
// cluster that reports one), and failures converted as the core's API
// converts them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AccessQdnPool.h"
#include "KQAPI_Access.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipIDAPI.h"
#include "KQError.h"
#include "KQHashMap.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "VIM_TestStatus.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/TestCluster.h"

namespace {

// The status the call layer reports for an invalid parameter; `vimStatusOf` results in the failure
// table are compared against it.
constexpr int kClipStateInvalidParam = 1003;
// A wrong reference keeps the core's own code, unlike the invalid-parameter status above.
constexpr int kClipStateWrongReference = KQ_WRONG_REFERENCE_ERR;
// Characters of a content address, before any discriminator.
constexpr size_t kClipStateAddressLength = 27;

// Uses the `mPool` that `AccessQdnPoolTest` opens on the embedded cluster for every clip these
// tests create.
class AccessClipStateTest : public AccessQdnPoolTest {
 protected:
  // Each test gets a fresh clip from the call layer, held by an `AccessQdnClip`; the name only
  // matters where two clips must be told apart.
  AccessQdnClip create(const char* name = "clip-state") {
    return AccessQdnClip(KQAPI_Access::KQClip_Create(mPool, name));
  }
  // The zero-filled buffer means a write that stores no id yields an empty string, and the id is
  // copied up to its first NUL so the buffer can go out of scope.
  std::string write(KQClip* clip) {
    char id[kContentAddressTextSize] = {};
    KQAPI_Access::KQClip_Write(clip, id, 1);
    return id;
  }
};

// Each setter changes what the core holds, and the getter reads it back;
// every call writes its start and end lines.
TEST_F(AccessClipStateTest, EachRowSetsTheCoreStateAndReadsItBack) {
  // `c` is the raw clip that every row's lambdas capture by reference, so all rows act on this one
  // clip.
  AccessQdnClip clip = create();
  KQClip* c = clip.get();
  // Each row pairs the call layer's setter with an independent read of the core member, so a
  // getter that merely echoed its setter would still fail the `core` check.
  const struct {
    const char* name;
    std::function<void(bool)> set;
    std::function<bool()> get;  // null: the row has no getter
    std::function<bool()> core;
  } flags[] = {
      {"Modified", [&](bool f) { KQAPI_Access::KQClip_SetModified(c, f); },
       [&] { return KQAPI_Access::KQClip_IsModified(c); }, [&] { return c->mModified != 0; }},
      {"KVLMetaReady", [&](bool f) { KQAPI_Access::KQClip_SetKVLMetaReady(c, f); },
       [&] { return KQAPI_Access::KQClip_IsKVLMetaReady(c); }, [&] { return c->IsKVLMetaReady() != 0; }},
      {"ExternalMetaReady", [&](bool f) { KQAPI_Access::KQClip_SetExternalMetaReady(c, f); },
       [&] { return KQAPI_Access::KQClip_IsExternalMetaReady(c); }, [&] { return c->IsExternalMetaReady() != 0; }},
      {"VerifyMutableMetadata", [&](bool f) { KQAPI_Access::KQClip_SetVerifyMutableMetadata(c, f); }, nullptr,
       [&] { return c->mVerifyMutableMetadata != 0; }},
  };
  // Rows are checked one after another on the same clip, so an earlier row's flag stays as its
  // last value (true) while later rows run.
  for (const auto& row : flags) {
    // The sequence true, false, true makes each value differ from the one before, so a setter that
    // ignored its argument or could only set would be caught even if the default matched the first
    // value.
    for (const bool value : {true, false, true}) {
      SCOPED_TRACE(std::string(row.name) + (value ? " true" : " false"));
      // A new capture per value keeps each iteration's log lines apart, and it must exist before
      // the set so the Start line is recorded.
      LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
      row.set(value);
      EXPECT_EQ(value, row.core());
      if (row.get) {
        EXPECT_EQ(value, row.get());
      }
      // A Start line ends in "(" because the arguments follow; a setter's End line carries no
      // result, while a getter's has " -> (" and its answer.
      EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] Start KQClip_Set") + row.name + "("));
      EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] End KQClip_Set") + row.name));
      if (row.get) {
        EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] End KQClip_Is") + row.name + " -> ("));
      }
    }
  }

  // Text rows read the core through the clip's context: ClipKindText lands in `mXSetClipRole`, the
  // stamp in `mGDFModifiedTimeStamp`.
  const struct {
    const char* name;
    std::function<void(const char*)> set;
    std::function<std::string()> get;
    std::function<std::string()> core;
  } texts[] = {
      {"ClipKindText", [&](const char* t) { KQAPI_Access::KQClip_SetClipKindText(c, t); },
       [&] {
         // A fresh buffer on each read keeps an earlier value from surviving a getter that wrote
         // nothing.
         KQStringBuffer text;
         KQAPI_Access::KQClip_GetClipKindText(c, text);
         return std::string(text.toStringConst());
       },
       [&] { return std::string(c->GetContext()->mXSetClipRole.toStringConst()); }},
      {"DescriptorModifiedStamp", [&](const char* t) { KQAPI_Access::KQClip_SetDescriptorModifiedStamp(c, t); },
       [&] {
         KQStringBuffer text;
         KQAPI_Access::KQClip_GetDescriptorModifiedStamp(c, text);
         return std::string(text.toStringConst());
       },
       [&] { return std::string(c->GetContext()->mGDFModifiedTimeStamp.toStringConst()); }},
  };
  // The values run from a short text to a stamp-like one and then null, so the null case must
  // empty a text that is not already empty.
  for (const auto& row : texts) {
    // A null text empties what was set.
    for (const char* value : {"2", "2024.01.02 03:04:05", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(row.name) + " " + (value != nullptr ? value : "null"));
      // Null is expected to read back as the empty text, so the null iteration compares against
      // "".
      const std::string expected = value != nullptr ? value : "";
      LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
      row.set(value);
      EXPECT_EQ(expected, row.core());
      EXPECT_EQ(expected, row.get());
      EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] Start KQClip_Set") + row.name + "("));
      // This check depends on `row.get()` having run at 115 while the capture was active; for "2"
      // the line searched is `End KQClip_GetClipKindText -> ("2")`.
      EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] End KQClip_Get") + row.name + " -> (\"" + expected + "\")"));
    }
  }
}

// A stamp set before the write is the modification date the descriptor is
// stored with.
TEST_F(AccessClipStateTest, TheDescriptorModifiedStampIsTheStoredModificationDate) {
  AccessQdnClip clip = create();
  // The stamp is set before the only write, so the stored descriptor must carry it rather than a
  // time taken at the write.
  KQAPI_Access::KQClip_SetDescriptorModifiedStamp(clip.get(), "2011.12.13 14:15:16");
  const std::string id = write(clip.get());
  // Reopening by id reads the stored descriptor, not the in-memory clip, which is what shows the
  // stamp was persisted.
  AccessQdnClip opened(KQAPI_Access::KQClip_Open(mPool, id.c_str()));
  KQStringBuffer date;
  KQAPI_Access::KQClip_GetDescriptionAttribute(opened.get(), "modification.date", date);
  EXPECT_STREQ("2011.12.13 14:15:16", date.toStringConst());
}

// A creation time set before the write is the one the descriptor is stored
// with, as a copy of an XSet needs; a null time is the empty text.
TEST_F(AccessClipStateTest, TheCreationTimeSetIsTheStoredCreationDate) {
  // The creation time is checked three ways: on the unsaved clip, on the stored copy, and after
  // clearing.
  AccessQdnClip clip = create();
  {
    LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
    KQAPI_Access::KQClip_SetCreationTime(clip.get(), "2012.01.02 03:04:05");
    EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQClip_SetCreationTime("));
    EXPECT_TRUE(log.contains("[KQAPI_Access] End KQClip_SetCreationTime"));
  }
  KQStringBuffer date;
  KQAPI_Access::KQClip_GetCreationDate(clip.get(), date);
  EXPECT_STREQ("2012.01.02 03:04:05", date.toStringConst());
  const std::string id = write(clip.get());
  AccessQdnClip opened(KQAPI_Access::KQClip_Open(mPool, id.c_str()));
  KQAPI_Access::KQClip_GetCreationDate(opened.get(), date);
  EXPECT_STREQ("2012.01.02 03:04:05", date.toStringConst());
  // Clearing happens on the original clip after the write, so only its in-memory date changes; the
  // stored copy was read before this.
  KQAPI_Access::KQClip_SetCreationTime(clip.get(), nullptr);
  KQAPI_Access::KQClip_GetCreationDate(clip.get(), date);
  EXPECT_STREQ("", date.toStringConst());
}

TEST_F(AccessClipStateTest, TheRoundTripPacketIsCopiedToAnotherClip) {
  // A field the test sets itself and then looks for; no other code here uses it.
  const short kMarkerField = 4242;
  AccessQdnClip from = create("clip-state-from");
  AccessQdnClip to = create("clip-state-to");
  // The marker is put in through the core's context directly, so the only call-layer row under
  // test is the copy.
  from->GetContext()->getClipRoundTripPacket().Set(kMarkerField, "from the first clip");
  KQAPI_Access::KQClip_CopyRoundTripPacket(from.get(), to.get());
  // A reference to the destination's packet, so the self-copy check at 169 sees that same packet
  // afterwards.
  KQSmartPacket& copied = to->GetContext()->getClipRoundTripPacket();
  ASSERT_TRUE(copied.GetExists(kMarkerField));
  KQStringBuffer text;
  copied.GetString(kMarkerField, text);
  EXPECT_STREQ("from the first clip", text.toStringConst());
  // A copy onto itself keeps the packet.
  KQAPI_Access::KQClip_CopyRoundTripPacket(to.get(), to.get());
  EXPECT_TRUE(copied.GetExists(kMarkerField));
}

// Each section's items land in its own map; a null map is skipped.
TEST_F(AccessClipStateTest, TheDescriptionItemsAreCachedBySection) {
  AccessQdnClip clip = create();
  // A description attribute goes to the custom map, while the meta attribute with section "meta"
  // goes to the standard map.
  KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "owner", "alice");
  KQAPI_Access::KQClip_SetMetaAttribute(clip.get(), "type", "kind.of.clip", "meta");
  KQHashMap standard;
  KQHashMap custom;
  // The middle map is null, and the call must skip that section without failing.
  KQAPI_Access::KQClip_CacheMetadata(clip.get(), &standard, nullptr, &custom);
  ASSERT_NE(nullptr, standard.getValue("type"));
  EXPECT_STREQ("kind.of.clip", standard.getValue("type"));
  // Each item must appear in exactly one map; these null checks catch an item copied into both.
  EXPECT_EQ(nullptr, standard.getValue("owner"));
  ASSERT_NE(nullptr, custom.getValue("owner"));
  EXPECT_STREQ("alice", custom.getValue("owner"));
  EXPECT_EQ(nullptr, custom.getValue("type"));
}

// Counted on the stored clip, where the data written is a blob element.
TEST_F(AccessClipStateTest, ATagCountsItsBlobChildren) {
  // The id outlives the scope, so the clip and its tags are released before the stored clip is
  // opened.
  std::string id;
  {
    AccessQdnClip clip = create();
    AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(clip.get()));
    AccessQdnTag plain(KQAPI_Access::KQTag_Create(top.get(), "plain"));
    AccessQdnTag data(KQAPI_Access::KQTag_Create(top.get(), "data"));
    char bytes[] = "0123456789";
    // `sizeof bytes - 1` drops the terminating NUL, giving a ten-byte input stream.
    AccessQdnStream source(KQAPI_Access::KQStream_CreateBufferForInput(bytes, sizeof bytes - 1));
    KQAPI_Access::KQTag_BlobWritePartial(data.get(), source.get(), 0);
    // The tag handles are released innermost first, and all of them before the clip is written.
    data.reset();
    plain.reset();
    top.reset();
    id = write(clip.get());
  }
  AccessQdnClip stored(KQAPI_Access::KQClip_Open(mPool, id.c_str()));
  // `FetchNext` walks the stored clip's tags in creation order, so the first is "plain" and the
  // second "data".
  AccessQdnTag plain(KQAPI_Access::KQClip_FetchNext(stored.get()));
  ASSERT_NE(nullptr, plain.get());
  AccessQdnTag data(KQAPI_Access::KQClip_FetchNext(stored.get()));
  ASSERT_NE(nullptr, data.get());
  // Only the tag holding written data counts a blob child: 0 for "plain", 1 for "data".
  EXPECT_EQ(0, KQAPI_Access::KQTag_GetNumVclipBlobTags(plain.get()));
  EXPECT_EQ(1, KQAPI_Access::KQTag_GetNumVclipBlobTags(data.get()));
}

// A core failure arrives converted: an id without a discriminator is an
// invalid parameter, a null clip or tag a wrong reference, as in the core's
// API.
TEST_F(AccessClipStateTest, CoreFailuresArriveConverted) {
  AccessQdnClip clip = create();
  // Twenty-seven 'A's followed by zeros make a content address with nothing after it, the shape
  // the core refuses as a discriminator.
  char bare[65] = {};
  std::memset(bare, 'A', kClipStateAddressLength);
  KQStringBuffer text;
  const struct {
    const char* what;
    std::function<void()> call;
    int status;
  } cases[] = {
      {"address alone", [&] { KQAPI_Access::KQClip_SetSpecialDiscriminator(clip.get(), bare); },
       kClipStateInvalidParam},
      {"IsModified", [] { KQAPI_Access::KQClip_IsModified(nullptr); }, kClipStateWrongReference},
      {"SetModified", [] { KQAPI_Access::KQClip_SetModified(nullptr, true); }, kClipStateWrongReference},
      {"IsKVLMetaReady", [] { KQAPI_Access::KQClip_IsKVLMetaReady(nullptr); }, kClipStateWrongReference},
      {"SetKVLMetaReady", [] { KQAPI_Access::KQClip_SetKVLMetaReady(nullptr, true); }, kClipStateWrongReference},
      {"IsExternalMetaReady", [] { KQAPI_Access::KQClip_IsExternalMetaReady(nullptr); }, kClipStateWrongReference},
      {"SetExternalMetaReady", [] { KQAPI_Access::KQClip_SetExternalMetaReady(nullptr, true); },
       kClipStateWrongReference},
      {"SetVerifyMutableMetadata", [] { KQAPI_Access::KQClip_SetVerifyMutableMetadata(nullptr, true); },
       kClipStateWrongReference},
      {"GetClipKindText", [&] { KQAPI_Access::KQClip_GetClipKindText(nullptr, text); }, kClipStateWrongReference},
      {"SetClipKindText", [] { KQAPI_Access::KQClip_SetClipKindText(nullptr, "1"); }, kClipStateWrongReference},
      {"GetDescriptorModifiedStamp", [&] { KQAPI_Access::KQClip_GetDescriptorModifiedStamp(nullptr, text); },
       kClipStateWrongReference},
      {"SetDescriptorModifiedStamp", [] { KQAPI_Access::KQClip_SetDescriptorModifiedStamp(nullptr, "x"); },
       kClipStateWrongReference},
      {"SetSpecialDiscriminator", [&] { KQAPI_Access::KQClip_SetSpecialDiscriminator(nullptr, bare); },
       kClipStateWrongReference},
      {"ClearSpecialDiscriminator", [] { KQAPI_Access::KQClip_ClearSpecialDiscriminator(nullptr); },
       kClipStateWrongReference},
      {"CopyRoundTripPacket from null", [&] { KQAPI_Access::KQClip_CopyRoundTripPacket(nullptr, clip.get()); },
       kClipStateWrongReference},
      {"CopyRoundTripPacket to null", [&] { KQAPI_Access::KQClip_CopyRoundTripPacket(clip.get(), nullptr); },
       kClipStateWrongReference},
      {"GetPoolIDForWrite", [&] { KQAPI_Access::KQClip_GetPoolIDForWrite(nullptr, text); }, kClipStateWrongReference},
      {"SetCreationTime", [] { KQAPI_Access::KQClip_SetCreationTime(nullptr, "x"); }, kClipStateWrongReference},
      {"CacheMetadata", [] { KQAPI_Access::KQClip_CacheMetadata(nullptr, nullptr, nullptr, nullptr); },
       kClipStateWrongReference},
      {"GetNumVclipBlobTags", [] { KQAPI_Access::KQTag_GetNumVclipBlobTags(nullptr); }, kClipStateWrongReference},
  };
  // `vimStatusOf` runs each call and returns the status its converted failure carries.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, vimStatusOf(c.call));
  }
  // The refused discriminator must leave the real clip without one, so a failed set changes no
  // state.
  EXPECT_FALSE(clip->hasSpecialDiscriminator()) << "a refused discriminator is not kept";
}

// A pool on a test cluster that reports a pool id, and records what the
// client sends.
class AccessClipStateOnClusterTest : public ::testing::Test {
 protected:
  // The test cluster reports `poolId` as the clip's write pool; the metadata version is also part
  // of what it reports.
  static testcluster::ClusterConfig config() {
    testcluster::ClusterConfig config;
    config.clusterId = "clip-state";
    config.report.metadataVersion = "1.0";
    config.report.poolId = "pool-for-writes";
    return config;
  }
  void SetUp() override {
    // `ASSERT_NE` in `SetUp` only ends `SetUp`, so `mPool` can remain null, and `TearDown` checks
    // for that before closing.
    mPool = KQAPI_Access::KQPool_Open(mCluster.connectionString().c_str());
    ASSERT_NE(nullptr, mPool);
  }
  void TearDown() override {
    if (mPool != nullptr) KQAPI_Access::KQPool_Close(mPool);
  }
  // The discriminator (field 139) of each descriptor export request, in
  // order; "" for one without.
  std::vector<std::string> exportedDiscriminators() const {
    const int16_t kDiscriminatorField = 139;
    const int16_t kWriteKindField = 117;
    std::vector<std::string> found;
    for (const testcluster::RecordedPacket& packet : mCluster.received()) {
      // Packets that failed to parse, and those without the write-kind field, are not descriptor
      // exports and are skipped.
      if (!packet.valid || !packet.packet.has(kWriteKindField)) continue;
      // A missing discriminator becomes "", so the vector keeps one entry per export in send
      // order.
      found.push_back(packet.packet.has(kDiscriminatorField) ? packet.packet.getText(kDiscriminatorField) : "");
    }
    return found;
  }

  // Declared before `mPool`, the cluster is built in the fixture's constructor and is running
  // before `SetUp` connects to it.
  testcluster::TestCluster mCluster{config()};
  KQPool* mPool = nullptr;
};

TEST_F(AccessClipStateOnClusterTest, ThePoolIDForWriteIsTheOneTheClusterReports) {
  AccessQdnClip clip(KQAPI_Access::KQClip_Create(mPool, "clip-state-pool"));
  KQStringBuffer poolID;
  KQAPI_Access::KQClip_GetPoolIDForWrite(clip.get(), poolID);
  EXPECT_STREQ("pool-for-writes", poolID.toStringConst());
}

// The discriminator of a 40-character id goes with every later write of
// the clip; cleared, the next write sends none.
TEST_F(AccessClipStateOnClusterTest, AClipWrittenAfterASpecialDiscriminatorSendsIt) {
  const char kDiscriminator[] = "1234567890ABC";
  char given[65] = {};
  // Twenty-seven address characters plus the thirteen-character discriminator give the
  // forty-character id the `ASSERT_EQ` checks.
  std::snprintf(given, sizeof given, "%s%s", std::string(kClipStateAddressLength, 'A').c_str(), kDiscriminator);
  ASSERT_EQ(40u, std::strlen(given));

  AccessQdnClip clip(KQAPI_Access::KQClip_Create(mPool, "clip-state-special"));
  KQAPI_Access::KQClip_SetSpecialDiscriminator(clip.get(), given);
  char id[kContentAddressTextSize] = {};
  KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  // Changing a description attribute between writes gives each later write a changed descriptor to
  // export.
  KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "changed", "once");
  KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  KQAPI_Access::KQClip_ClearSpecialDiscriminator(clip.get());
  EXPECT_FALSE(clip->hasSpecialDiscriminator());
  KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "changed", "twice");
  KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  // The first two writes carry the discriminator and the one after clearing carries none, so the
  // recorded sequence is exactly three entries.
  EXPECT_EQ((std::vector<std::string>{kDiscriminator, kDiscriminator, ""}), exportedDiscriminators());
}

}  // namespace
