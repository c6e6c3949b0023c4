// The XSystem object: its close with and without open children, abandon,
// error tokens; and its XSets, made by its factory, and its operations by
// XUID, which reach an XSet for an XUID of an XSet or a foreign XUID and the
// clip for a plain clip id.
#include "KVL_XSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "FakeIndirectionTarget.h"
#include "KQAPI_Access.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleRegistry.h"

namespace {

int xsystemStatusOf(const std::function<void()>& call) {
  try {
    call();
    return 0;
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
}

// An XSystem registered in a registry of the test's own, as the exported
// functions hold it.
class XSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    mXSystem = new KVL_XSystem();
    mHandle = VIM_HandleRegistry::toHandle(static_cast<VIM_Interface*>(mXSystem));
    mRegistry.add(mXSystem, mHandle);
    mIndirection = mXSystem->getIndirection();
  }
  void TearDown() override {
    if (mRegistry.contains(mHandle)) {
      mXSystem->retire();
    }
  }

  // Whether the XSystem object is gone: out of the registry, and its
  // indirection ended with it.
  bool gone() { return !mRegistry.contains(mHandle) && mIndirection.expired(); }

  // An XSet as open-handle tracking sees one, counted on the XSystem.
  FakeIndirectionTarget* openXSet(const char* label) {
    return FakeIndirectionTarget::open(FakeIndirectionTarget::kXSet, label, mXSystem->getIndirection(), mLedger);
  }

  VIM_HandleRegistry mRegistry;
  KVL_XSystem* mXSystem = nullptr;
  int64_t mHandle = 0;
  std::weak_ptr<KVL_IndirectionObject> mIndirection;
  FakeTargetLedger mLedger;
};

TEST_F(XSystemTest, IsTheRootOfItsTree) {
  EXPECT_EQ(1, mXSystem->getType());
  EXPECT_STREQ("KVL_XSystem", mXSystem->getTypeString());
  EXPECT_EQ(nullptr, mXSystem->getIndirection()->getParentIndirection());
  EXPECT_EQ(1, mXSystem->getIndirection()->getType());
}

TEST_F(XSystemTest, CloseWithoutChildrenEndsItAtOnce) {
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->close(); }));
  EXPECT_TRUE(gone());
}

TEST_F(XSystemTest, AnOpenXSetHoldsBackTheCloseUntilItCloses) {
  FakeIndirectionTarget* xset = openXSet("xset");
  EXPECT_EQ(1034, xsystemStatusOf([&] { mXSystem->close(); }));
  EXPECT_FALSE(gone());
  EXPECT_EQ(1, mXSystem->getIndirection()->getXSetInstanceCount());

  xset->close();
  EXPECT_EQ(0, mXSystem->getIndirection()->getXSetInstanceCount());
  EXPECT_FALSE(gone());
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->close(); }));
  EXPECT_TRUE(gone());
}

TEST_F(XSystemTest, AfterAbandonTheCloseIsAcceptedAndTheLastChildEndsIt) {
  FakeIndirectionTarget* first = openXSet("first");
  FakeIndirectionTarget* second = openXSet("second");
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->abandon(); }));
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->close(); }));
  // Closed but still reachable by its children, and by its handle.
  EXPECT_FALSE(gone());
  first->close();
  EXPECT_FALSE(gone());
  second->close();
  EXPECT_TRUE(gone());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), mLedger.destroyed());
}

// Abandoned is not corrupted: the check raises 1019 then, and the state
// says not corrupted.
TEST_F(XSystemTest, AnAbandonedXSystemIsNotCorrupted) {
  EXPECT_FALSE(mXSystem->isCorrupted());
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->abandon(); }));
  EXPECT_EQ(1019, xsystemStatusOf([&] { mXSystem->assertNotCorrupted(); }));
  EXPECT_FALSE(mXSystem->isCorrupted());
}

TEST_F(XSystemTest, ErrorTokensComeFromTheTokenTable) {
  const struct {
    int status;
    const char* token;
    bool known;
  } rows[] = {
      {1005, "kvlorvala/XAM_INVALID_HANDLE", true},
      {0, "kvlorvala/OK", true},
      {-10166, "kvlorvala/KQ_METADATA_CONCURRENCY_ERR", true},
      {42, "kvlorvala/unknown error", false},
  };
  for (const auto& row : rows) {
    char token[VIM_Interface::kTextSize] = "untouched";
    EXPECT_EQ(row.known, mXSystem->getErrorToken(row.status, token)) << row.status;
    EXPECT_STREQ(row.token, token) << row.status;
  }
}

// Without a factory the XSystem makes no XSet.
TEST_F(XSystemTest, WithoutAFactoryNoXSetIsMade) {
  int64_t out = 5;
  const struct {
    const char* what;
    std::function<void()> call;
  } rows[] = {
      {"createXSet", [&] { mXSystem->createXSet("unrestricted", &out); }},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(1005, xsystemStatusOf(row.call)) << row.what;
  }
  EXPECT_EQ(5, out);
  EXPECT_FALSE(gone());
}

// An XSystem with the XSet maker installed, connected to a test cluster,
// and one committed XSet of the fixture on it.
class XSystemXSetTest : public ::testing::Test, protected XSetStoreCase {
protected:
  XSystemXSetTest() : XSetStoreCase(XSetPeer::kTestCluster, holdsAllowed()) {}
  static PeerSwitches holdsAllowed() {
    PeerSwitches switches;
    switches.caps.holdSupported(true).holdAllowed(true);
    return switches;
  }
  void SetUp() override {
    open();
    char xuid[KVL_XUID::kXUIDSize] = {};
    mXSet->commit(xuid);
    mXUID.assign(xuid, sizeof xuid);
    mBindingID = mXSet->mBindingClipID;
  }
  void TearDown() override { close(); }

  // The XSets counted on the XSystem besides the fixture's.
  long madeXSets() { return mXSystem->getIndirection()->getXSetInstanceCount() - 1; }

  // The XSet behind a handle the XSystem gave out.
  static KVL_XSet* xsetOf(int64_t handle) {
    return dynamic_cast<KVL_XSet*>(VIM_HandleRegistry::fromHandle<VIM_Interface>(handle));
  }

  bool held(const std::string& clipID) {
    StKQClip clip(KQAPI_Access::KQClip_Open(mXSystem->getPool(), clipID.c_str()));
    return KQAPI_Access::KQClip_GetRetentionHold(clip.get());
  }

  // 80 bytes an application passes: text, NUL-padded.
  static std::string padded(const std::string& text) {
    std::string bytes(KVL_XUID::kXUIDSize, '\0');
    bytes.replace(0, text.size(), text);
    return bytes;
  }

  std::string mXUID;
  std::string mBindingID;
};

// Created, opened and copied XSets are the XSet class, counted on the
// XSystem while they live; a refused one leaves nothing counted and no
// handle written.
TEST_F(XSystemXSetTest, CreateOpenAndCopyMakeXSetsThroughTheFactory) {
  int64_t handle = 0;
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->createXSet(KVL_XSet::RESTRICTED_MODE_STR, &handle); }));
  KVL_XSet* created = xsetOf(handle);
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(1, madeXSets());
  EXPECT_STREQ(KVL_XSet::sNullAttribValue, created->getBindingClipID());
  created->retire();
  EXPECT_EQ(0, madeXSets());

  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->openXSet(mXUID.data(), KVL_XSet::READ_ONLY_MODE_STR, &handle); }));
  KVL_XSet* opened = xsetOf(handle);
  ASSERT_NE(nullptr, opened);
  EXPECT_EQ(mBindingID, opened->getBindingClipID());
  EXPECT_TRUE(opened->getContext()->readOnly);
  EXPECT_EQ(1, madeXSets());
  opened->retire();

  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->copyXSet(mXUID.data(), KVL_XSet::UNRESTRICTED_MODE_STR, &handle); }));
  KVL_XSet* copy = xsetOf(handle);
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(copy->getContext()->dirty);
  EXPECT_FALSE(copy->isResident());
  copy->retire();
  EXPECT_EQ(0, madeXSets());

  // The XUID of a binding clip the store never held.
  char missing[KVL_XUID::kXUIDSize] = {};
  KVL_XUID("0123456789ABCe0123456789012345678901231", true).getXUID(missing);
  const struct {
    const char* what;
    std::function<void(int64_t*)> call;
    int status;
  } refused[] = {
      {"create in no mode", [&](int64_t* h) { mXSystem->createXSet("bogus", h); }, 1009},
      {"copy read-only", [&](int64_t* h) { mXSystem->copyXSet(mXUID.data(), KVL_XSet::READ_ONLY_MODE_STR, h); }, 1009},
      {"open a missing XSet", [&](int64_t* h) { mXSystem->openXSet(missing, "readonly", h); }, 1030},
      {"open no XUID", [&](int64_t* h) { mXSystem->openXSet(nullptr, "readonly", h); }, 1003},
      {"copy a plain clip id", [&](int64_t* h) { mXSystem->copyXSet(padded(mBindingID).data(), "unrestricted", h); },
       1029},
  };
  for (const auto& row : refused) {
    int64_t untouched = 7;
    EXPECT_EQ(row.status, xsystemStatusOf([&] { row.call(&untouched); })) << row.what;
    EXPECT_EQ(7, untouched) << row.what;
    EXPECT_EQ(0, madeXSets()) << row.what;
  }
}

// An XSet's XUID is worked on by an XSet: holds by its rules (a second hold
// of one id and the release of an unknown id are refused, the XUID stays),
// access by its mask check, and delete removes its binding clip. No
// temporary XSet stays counted, after a success or a failure.
TEST_F(XSystemXSetTest, OperationsByAnXSetXUIDGoThroughAnXSet) {
  const char* xuid = mXUID.data();
  bool flag = false;
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->holdXSet(xuid, "case-40"); }));
  EXPECT_TRUE(held(mBindingID));
  EXPECT_EQ(1044, xsystemStatusOf([&] { mXSystem->holdXSet(xuid, "case-40"); }));
  EXPECT_EQ(1044, xsystemStatusOf([&] { mXSystem->releaseXSet(xuid, "never-held"); }));
  EXPECT_EQ(0, madeXSets());
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->releaseXSet(xuid, "case-40"); }));
  EXPECT_FALSE(held(mBindingID));
  flag = true;
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->isXSetRetained(xuid, &flag); }));
  EXPECT_FALSE(flag);

  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->accessXSet(xuid, 0x80000000LL, &flag); }));
  EXPECT_TRUE(flag);
  flag = true;
  EXPECT_EQ(1003, xsystemStatusOf([&] { mXSystem->accessXSet(xuid, 0x007FFFFFLL, &flag); }));
  EXPECT_FALSE(flag);

  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->deleteXSet(xuid); }));
  EXPECT_FALSE(KQAPI_Access::KQClip_Exists(mXSystem->getPool(), mBindingID.c_str()));
  EXPECT_EQ(1030, xsystemStatusOf([&] { mXSystem->deleteXSet(xuid); }));
  flag = true;
  EXPECT_EQ(1030, xsystemStatusOf([&] { mXSystem->isXSetRetained(xuid, &flag); }));
  EXPECT_FALSE(flag);
  EXPECT_EQ(0, madeXSets());
}

// A foreign XUID reaches an XSet, whose alias lookup finds none (1030); it
// is no longer refused as a malformed XUID.
TEST_F(XSystemXSetTest, AForeignXUIDReachesTheXSetsAliasLookup) {
  const std::string payload = "foreign-payload";
  std::string foreign(KVL_XUID::kXUIDSize, '\0');
  const unsigned char head[] = {0x00, 0x12, 0x34, 0x56, 0x00, 0x17, 0xC2, 0x2A};
  foreign.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
  foreign.replace(sizeof head, payload.size(), payload);
  ASSERT_TRUE(KVL_XUID(foreign.data(), false).isValid());
  ASSERT_FALSE(KVL_XUID(foreign.data(), false).isFromKVL());
  bool flag = true;
  int64_t handle = 7;
  EXPECT_EQ(1030, xsystemStatusOf([&] { mXSystem->deleteXSet(foreign.data()); }));
  EXPECT_EQ(1030, xsystemStatusOf([&] { mXSystem->holdXSet(foreign.data(), "h"); }));
  EXPECT_EQ(1030, xsystemStatusOf([&] { mXSystem->accessXSet(foreign.data(), 0x80000000LL, &flag); }));
  EXPECT_FALSE(flag);
  EXPECT_EQ(1030, xsystemStatusOf([&] { mXSystem->openXSet(foreign.data(), "readonly", &handle); }));
  EXPECT_EQ(7, handle);
  EXPECT_EQ(0, madeXSets());
}

// A plain clip id is worked on as the clip, factory or not: holding one id
// twice is the clip's business, not refused.
TEST_F(XSystemXSetTest, APlainClipIdStaysOnTheClipPath) {
  char clipID[KVL_XUID::kClipIDBufferSize] = {};
  {
    StKQClip clip(KQAPI_Access::KQClip_Create(mXSystem->getPool(), "plain"));
    KQAPI_Access::KQClip_Write(clip.get(), clipID, 1);
  }
  const std::string plain = padded(clipID);
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->holdXSet(plain.data(), "case-40"); }));
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->holdXSet(plain.data(), "case-40"); }));
  EXPECT_TRUE(held(clipID));
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->releaseXSet(plain.data(), "case-40"); }));
  EXPECT_FALSE(held(clipID));
  ASSERT_EQ(0, xsystemStatusOf([&] { mXSystem->deleteXSet(plain.data()); }));
  EXPECT_FALSE(KQAPI_Access::KQClip_Exists(mXSystem->getPool(), clipID));
  EXPECT_EQ(0, madeXSets());
}

}  // namespace
