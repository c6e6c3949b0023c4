// The XSet's clips as the cluster stores them: the binding clip made with
// the XSet and the nonbinding clip made on first need, each typed by its
// standard "type" item; the ids the cluster gives them carry the kind digit,
// and the binding clip written after the first nonbinding write shares its
// discriminator (the GUID). Also what the XSet answers about clips, and the
// count it keeps on its XSystem.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KQHashMap.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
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

TEST_P(XSetTest, TheBindingClipIsStoredAsABindingClip) {
  mXSet->writeBinding();
  const std::string id = mXSet->mBindingClipID;
  ASSERT_EQ(kXSetTestTypedIdLength, id.size()) << id;
  EXPECT_EQ('1', id[kXSetTestDigitIndex]);
  EXPECT_EQ(KVL_ClipType::kBindingClip, KVL_XUID::getClipType(id.c_str()));
  const testcluster::StoredDescriptor stored = xsetStored(mPeer, id);
  EXPECT_EQ(std::optional<std::string>("xam.binding"), stored.standardItem("type"));
  EXPECT_EQ(std::optional<std::string>(KVL_XSet::BINDING_CLIP_NAME), stored.standardItem("name"));
  EXPECT_EQ(std::nullopt, stored.item("custom-meta", "type")) << "a standard item, not a custom one";
}

TEST_P(XSetTest, TheNonbindingClipIsMadeOnFirstNeed) {
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  ASSERT_NE(nullptr, nonbinding);
  EXPECT_TRUE(mXSet->hasNonBindingClip());
  EXPECT_EQ(nonbinding, mXSet->getClipByBinding(false));
  EXPECT_STREQ("NULL", mXSet->mNonbindingClipID) << "until written";

  mXSet->writeNonbinding(false);
  const std::string id = mXSet->mNonbindingClipID;
  ASSERT_EQ(kXSetTestTypedIdLength, id.size()) << id;
  EXPECT_EQ('2', id[kXSetTestDigitIndex]);
  const testcluster::StoredDescriptor stored = xsetStored(mPeer, id);
  EXPECT_EQ(std::optional<std::string>("xam.nonbinding"), stored.standardItem("type"));
  EXPECT_EQ(std::optional<std::string>(KVL_XSet::NONBINDING_CLIP_NAME), stored.standardItem("name"));
  EXPECT_EQ(std::nullopt, stored.item("custom-meta", "type"));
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
  mXSet->getMetaData(nullptr, &standard, nullptr, nullptr);  // fills nothing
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
  KVL_FieldNameCache cache(nullptr);
  mXSet->cache(&cache);
  ASSERT_EQ(3, cache.getCount());
  EXPECT_STREQ("b.one", cache.getName(0));
  EXPECT_STREQ("n.one", cache.getName(1));
  EXPECT_STREQ("n.two", cache.getName(2));
  KVL_FieldNameCache prefixed("n.");
  mXSet->cache(&prefixed);
  EXPECT_EQ(2, prefixed.getCount());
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
  }
  KQCore::setTestMode(1);
  XSetKindCheck::assertClipType(typed.c_str(), KVL_ClipType::kBindingClip);
  KQCore::setTestMode(testMode);
}

TEST(XSetPoolTest, AnXSetNeedsAConnectedXSystem) {
  std::unique_ptr<KVL_XSystem, XSetStoreRetire> xsystem(new KVL_XSystem());
  try {
    XSetUnderTest xset(xsystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR);
    ADD_FAILURE() << "made without a pool";
  } catch (const VIMAuthRequiredException&) {
  }
  EXPECT_EQ(0, xsystem->getIndirection()->getXSetInstanceCount());
}

}  // namespace
