// The XSet's clips as the cluster stores them: the binding clip made with
// the XSet and the nonbinding clip made on first need, each typed by its
// standard "type" item; the ids the cluster gives them carry the kind digit,
// and the binding clip written after the first nonbinding write shares its
// discriminator (the GUID). Also what the XSet answers about clips, and the
// count it keeps on its XSystem.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "FieldContainerFixture.h"
#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KQHashMap.h"
#include "KVL_FieldNameCache.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/StoredDescriptor.h"

namespace {

// Content address, then the discriminator.
const size_t kXSetTestAddressLength = 27;
const size_t kXSetTestTypedIdLength = 64;
const size_t kXSetTestDigitIndex = 38;

// The peer's own reading of the stored descriptor of id.
testcluster::StoredDescriptor xsetStored(XSetStorePeer& peer, const std::string& id) {
  return testcluster::StoredDescriptor(peer.descriptor(id));
}

class XSetTest : public XSetStoreTest {};

TEST_P(XSetTest, ANewXSetHasItsBindingClipOnly) {
  EXPECT_STREQ("NULL", mXSet->mBindingClipID);
  EXPECT_STREQ("NULL", mXSet->mNonbindingClipID);
  EXPECT_FALSE(mXSet->hasNonBindingClip());
  EXPECT_NE(nullptr, mXSet->getClipByBinding(true));
  EXPECT_TRUE(mXSet->mContext->inCleanNoXUIDState());
  EXPECT_FALSE(mXSet->isResident());
  EXPECT_EQ(1, mXSystem->getIndirection()->getXSetInstanceCount());
  mXSet.reset();
  EXPECT_EQ(0, mXSystem->getIndirection()->getXSetInstanceCount());
}

// The binding clip exists from the start; the nonbinding clip is made on
// first need. Each is stored typed by its standard "type" item and named by
// an id with its kind digit.
TEST_P(XSetTest, EachClipIsStoredAsItsKind) {
  const struct {
    bool binding;
    char digit;
    const char* type;
    const char* name;
  } rows[] = {
      {true, '1', "xam.binding", KVL_XSet::BINDING_CLIP_NAME},
      {false, '2', "xam.nonbinding", KVL_XSet::NONBINDING_CLIP_NAME},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    if (!row.binding) {
      EXPECT_FALSE(mXSet->hasNonBindingClip());
      KQClip* nonbinding = mXSet->getClipByBinding(false);
      ASSERT_NE(nullptr, nonbinding);
      EXPECT_TRUE(mXSet->hasNonBindingClip());
      EXPECT_EQ(nonbinding, mXSet->getClipByBinding(false));
    }
    EXPECT_STREQ("NULL", row.binding ? mXSet->mBindingClipID : mXSet->mNonbindingClipID) << "until written";
    if (row.binding) {
      mXSet->writeBinding();
    } else {
      mXSet->writeNonbinding(false);
    }
    const std::string id = row.binding ? mXSet->mBindingClipID : mXSet->mNonbindingClipID;
    ASSERT_EQ(kXSetTestTypedIdLength, id.size()) << id;
    EXPECT_EQ(row.digit, id[kXSetTestDigitIndex]);
    const testcluster::StoredDescriptor stored = xsetStored(mPeer, id);
    EXPECT_EQ(std::optional<std::string>(row.type), stored.standardItem("type"));
    EXPECT_EQ(std::optional<std::string>(row.name), stored.standardItem("name"));
    EXPECT_EQ(std::nullopt, stored.item("custom-meta", "type")) << "a standard item, not a custom one";
  }
}

// The first raw-write id becomes the GUID; the binding clip written next
// carries the same discriminator with its own digit.
TEST_P(XSetTest, TheBindingClipSharesTheDiscriminatorOfTheFirstWrite) {
  EXPECT_FALSE(mXSet->mContext->hasGuid());
  mXSet->writeNonbinding(false);
  const std::string nonbindingId = mXSet->mNonbindingClipID;
  ASSERT_EQ(kXSetTestTypedIdLength, nonbindingId.size());
  EXPECT_TRUE(KVL_XSet_Context::usingRawWriteBehavior(nonbindingId.c_str()));
  EXPECT_STREQ(nonbindingId.c_str(), mXSet->mContext->guid);

  mXSet->writeBinding();
  std::string bindingId = mXSet->mBindingClipID;
  ASSERT_EQ(kXSetTestTypedIdLength, bindingId.size());
  EXPECT_EQ('1', bindingId[kXSetTestDigitIndex]);
  EXPECT_NE(nonbindingId.substr(0, kXSetTestAddressLength), bindingId.substr(0, kXSetTestAddressLength));
  std::string expected = nonbindingId.substr(kXSetTestAddressLength);
  expected[kXSetTestDigitIndex - kXSetTestAddressLength] = '1';
  EXPECT_EQ(expected, bindingId.substr(kXSetTestAddressLength));
  EXPECT_EQ(std::optional<std::string>("xam.binding"), xsetStored(mPeer, bindingId).standardItem("type"));
}

TEST_P(XSetTest, ARewriteRecordsThePreviousId) {
  mXSet->writeNonbinding(false);
  const std::string first = mXSet->mNonbindingClipID;
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  KQAPI_Access::KQClip_SetModified(nonbinding, true);
  mXSet->writeNonbinding(true);
  EXPECT_NE(first, std::string(mXSet->mNonbindingClipID));
  char previous[KVL_XSet::kClipIDSize] = {};
  mXSet->getPreviousClipID(nonbinding, previous);
  EXPECT_EQ(first, previous);
  EXPECT_EQ(std::optional<std::string>(first), xsetStored(mPeer, mXSet->mNonbindingClipID).standardItem("prev.clip"));
}

// A "prev.clip" too long for a clip id would name another clip once cut:
// it names none.
TEST_P(XSetTest, APreviousClipTooLongForAnIdNamesNone) {
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  const std::string whole(KVL_XSet::kClipIDSize - 1, 'P');
  const struct {
    const char* name;
    std::string stored;
    std::string read;
    size_t errorLines;
  } rows[] = {
      {"empty", "", "", 0},
      {"whole id", whole, whole, 0},
      {"one too long", whole + "Q", "NULL", 1},
      {"much too long", std::string(600, 'P'), "NULL", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KQAPI_Access::KQClip_SetMetaAttribute(nonbinding, "prev.clip", row.stored.c_str(), "meta");
    char previous[KVL_XSet::kClipIDSize] = "unchanged";
    LogCapture log(KQLogging::LEVEL_ERROR);
    mXSet->getPreviousClipID(nonbinding, previous);
    log.stop();
    EXPECT_EQ(row.read, previous);
    EXPECT_EQ(row.errorLines, log.startingWith("[KVL_XSet] Stored clip id longer than 64 characters").size());
  }
}

// The nonbinding clip goes back to the cluster with the binding clip's
// return packet, and takes the binding clip's metadata-ready flags.
TEST(XSetNonbindingClipTest, TakesTheBindingClipsReturnPacketAndReadyFlags) {
  XSetStoreCase onCluster(XSetPeer::kTestCluster, true);
  ASSERT_NO_FATAL_FAILURE(onCluster.open());
  KQClip* binding = onCluster.mXSet->getClipByBinding(true);
  KQAPI_Access::KQClip_SetKVLMetaReady(binding, true);
  KQAPI_Access::KQClip_SetExternalMetaReady(binding, true);
  KQClip* nonbinding = onCluster.mXSet->getClipByBinding(false);
  EXPECT_TRUE(KQAPI_Access::KQClip_IsKVLMetaReady(nonbinding));
  EXPECT_TRUE(KQAPI_Access::KQClip_IsExternalMetaReady(nonbinding));

  testcluster::TestCluster& cluster = *onCluster.mPeer.cluster();
  cluster.clearReceived();
  onCluster.mXSet->writeBinding();
  onCluster.mXSet->writeNonbinding(false);
  // The reference id inside the return packet of each clip's write, by role.
  std::map<std::string, std::string> returned;
  for (const testcluster::RecordedPacket& request : cluster.received()) {
    if (request.valid && request.packet.has(testcluster::kFieldExportClipRole) &&
        request.packet.has(testcluster::kFieldClipRoundTrip)) {
      returned[request.packet.getText(testcluster::kFieldExportClipRole)] =
          request.packet.getPacket(testcluster::kFieldClipRoundTrip).getText(1);
    }
  }
  ASSERT_EQ(1u, returned.count("1"));
  ASSERT_EQ(1u, returned.count("2"));
  EXPECT_FALSE(returned["1"].empty());
  EXPECT_EQ(returned["1"], returned["2"]);
  onCluster.close();
}

// Under a GUID a modified clip takes the nonbinding clip's
// descriptor-modified stamp, which the core stores as the modification
// date.
TEST_P(XSetTest, AClipWrittenUnderAGuidTakesTheNonbindingClipsStamp) {
  mXSet->writeNonbinding(false);
  ASSERT_TRUE(mXSet->mContext->hasGuid());
  const char stamp[] = "2007.12.31 10:20:30 GMT";
  KQAPI_Access::KQClip_SetDescriptorModifiedStamp(mXSet->getClipByBinding(false), stamp);
  ASSERT_TRUE(KQAPI_Access::KQClip_IsModified(mXSet->getClipByBinding(true)));
  mXSet->writeBinding();
  KQStringBuffer taken;
  KQAPI_Access::KQClip_GetDescriptorModifiedStamp(mXSet->getClipByBinding(true), taken);
  EXPECT_STREQ(stamp, taken.toStringConst());
  EXPECT_EQ(std::optional<std::string>(stamp), xsetStored(mPeer, mXSet->mBindingClipID).standardItem("modification.date"));
}

// An unchanged clip written again under a GUID keeps its id.
TEST_P(XSetTest, AnUnchangedClipKeepsItsId) {
  mXSet->writeNonbinding(false);
  mXSet->writeBinding();
  const std::string bindingId = mXSet->mBindingClipID;
  ASSERT_TRUE(mXSet->mContext->hasGuid());
  ASSERT_FALSE(KQAPI_Access::KQClip_IsModified(mXSet->getClipByBinding(true)));
  mXSet->writeBinding();
  EXPECT_EQ(bindingId, mXSet->mBindingClipID);
}

// A clip-kind text already set is kept: the cluster names the clip by it,
// and an id of another kind than written is refused outside the core's test
// mode.
TEST_P(XSetTest, AClipKindTextAlreadySetIsKept) {
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  KQAPI_Access::KQClip_SetClipKindText(nonbinding, "3");
  const unsigned char testMode = KQCore::isTestModeEnabled();
  KQCore::setTestMode(0);
  int status = 0;
  try {
    mXSet->writeNonbinding(false);
  } catch (const VIMOrvalaException& e) {
    status = e.getStatus();
  }
  KQCore::setTestMode(testMode);
  EXPECT_EQ(-10204, status);
  EXPECT_EQ('3', mXSet->mNonbindingClipID[kXSetTestDigitIndex]);
  KQStringBuffer kind;
  KQAPI_Access::KQClip_GetClipKindText(nonbinding, kind);
  EXPECT_STREQ("3", kind.toStringConst());
}

TEST_P(XSetTest, XSetClipsAreKnownByTheirType) {
  KQClip* binding = mXSet->getClipByBinding(true);
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  StKQClip alias(KQAPI_Access::KQClip_Create(mXSet->getPool(), "an alias"));
  KQAPI_Access::KQClip_SetMetaAttribute(alias.get(), "type", "xam.alias", "meta");
  StKQClip plain(KQAPI_Access::KQClip_Create(mXSet->getPool(), "a plain clip"));
  const struct {
    const char* name;
    KQClip* clip;
    bool askAlias;
    bool answer;
    bool binding;
    bool alias;
  } rows[] = {
      {"binding", binding, true, true, true, false},
      {"nonbinding", nonbinding, true, true, false, false},
      {"alias asked", alias.get(), true, true, false, true},
      {"alias not asked", alias.get(), false, false, false, false},
      {"plain", plain.get(), true, false, false, false},
  };
  for (const auto& row : rows) {
    bool binding = !row.binding;
    bool isAlias = !row.alias;
    EXPECT_EQ(row.answer, mXSet->isXamClip(row.clip, &binding, row.askAlias ? &isAlias : nullptr)) << row.name;
    EXPECT_EQ(row.binding, binding) << row.name;
    if (row.askAlias) {
      EXPECT_EQ(row.alias, isAlias) << row.name;
    }
  }
  EXPECT_TRUE(mXSet->isXamClip(binding, nullptr, nullptr));
}

TEST_P(XSetTest, MetadataComesByItsSection) {
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  KQAPI_Access::KQClip_SetDescriptionAttribute(nonbinding, "app.note", "custom text");
  KQHashMap standard;
  KQHashMap custom;
  mXSet->getBindingMetaData(&standard, nullptr, &custom);
  EXPECT_STREQ("xam.binding", standard.getValue("type"));
  EXPECT_EQ(nullptr, custom.getValue("app.note"));
  KQHashMap nonbindingStandard;
  KQHashMap nonbindingCustom;
  mXSet->getNonbindingMetaData(&nonbindingStandard, nullptr, &nonbindingCustom);
  EXPECT_STREQ("xam.nonbinding", nonbindingStandard.getValue("type"));
  EXPECT_STREQ("custom text", nonbindingCustom.getValue("app.note"));
  KQHashMap untouched;
  mXSet->getMetaData(nullptr, &untouched, nullptr, nullptr);
  EXPECT_EQ(0, untouched.size()) << "a null clip fills nothing";
}

TEST_P(XSetTest, TheCacheHoldsTheVisibleTagNamesOfBothClips) {
  const struct {
    bool binding;
    const char* name;
  } tags[] = {{true, "b.one"}, {false, "n.one"}, {true, ".vnd.kvlorvala.hidden.b"}, {false, "n.two"}};
  for (const auto& tag : tags) {
    KQTag* top = KQAPI_Access::KQClip_GetTopTag(mXSet->getClipByBinding(tag.binding));
    KQAPI_Access::KQTag_Close(KQAPI_Access::KQTag_Create(top, tag.name));
    KQAPI_Access::KQTag_Close(top);
  }
  // The computed fields' names come after the clips' names.
  KVL_SyntheticFieldMap computed;
  computed.registerSyntheticField(new TestSyntheticSet({"n.computed"}));
  mXSet->mSyntheticFieldMap = &computed;
  KVL_FieldNameCache cache(nullptr);
  mXSet->cache(&cache);
  KVL_FieldNameCache prefixed("n.");
  mXSet->cache(&prefixed);
  mXSet->mSyntheticFieldMap = nullptr;
  ASSERT_EQ(4, cache.getCount());
  EXPECT_STREQ("b.one", cache.getName(0));
  EXPECT_STREQ("n.one", cache.getName(1));
  EXPECT_STREQ("n.two", cache.getName(2));
  EXPECT_STREQ("n.computed", cache.getName(3));
  EXPECT_EQ(3, prefixed.getCount());
}

INSTANTIATE_TEST_SUITE_P(Peers, XSetTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster), xsetPeerName);

// A written id without the expected digit is refused outside the core's
// test mode.
class XSetKindCheck : public XSetUnderTest {
public:
  using KVL_XSet::assertClipType;
};

TEST(XSetKindTest, AWrittenIdOfAnotherKindIsRefused) {
  const std::string typed = std::string(13, 'A') + "e" + std::string(24, 'B') + "2" + std::string(25, 'C');
  ASSERT_EQ(kXSetTestTypedIdLength, typed.size());
  const unsigned char testMode = KQCore::isTestModeEnabled();
  KQCore::setTestMode(0);
  XSetKindCheck::assertClipType(typed.c_str(), KVL_ClipType::kNonbindingClip);
  try {
    XSetKindCheck::assertClipType(typed.c_str(), KVL_ClipType::kBindingClip);
    ADD_FAILURE() << "a nonbinding id taken for a binding clip";
  } catch (const VIMOrvalaException& e) {
    EXPECT_EQ(-10204, e.getStatus());
    EXPECT_STREQ("KQ_OPERATION_NOT_ALLOWED : The use of this operation is restricted", e.getMessage());
  }
  KQCore::setTestMode(1);
  XSetKindCheck::assertClipType(typed.c_str(), KVL_ClipType::kBindingClip);
  KQCore::setTestMode(testMode);
}

TEST(XSetPoolTest, AnXSetNeedsAConnectedXSystem) {
  std::unique_ptr<KVL_XSystem, XSetStoreRetire> xsystem(new KVL_XSystem());
  try {
    std::unique_ptr<XSetUnderTest, XSetStoreRetire> xset(
        new XSetUnderTest(xsystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    ADD_FAILURE() << "made without a pool";
  } catch (const VIMAuthRequiredException&) {
  }
  EXPECT_EQ(0, xsystem->getIndirection()->getXSetInstanceCount());
}

}  // namespace
