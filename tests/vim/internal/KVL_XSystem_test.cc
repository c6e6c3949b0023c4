// The XSystem object: its close with and without open children, abandon,
// error tokens; and its XSets, made by its factory, and its operations by
// XUID, which reach an XSet for an XUID of an XSet or a foreign XUID and the
// clip for a plain clip id.
#include "KVL_XSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "FakeIndirectionTarget.h"
#include "KQAPI_Access.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleRegistry.h"
#include "VIM_NewHandles.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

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
    mHandle = mRegistry.add(mXSystem, static_cast<VIM_Interface*>(mXSystem));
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

  // The XSet the XSystem made.
  static KVL_XSet* xsetOf(int64_t made) { return dynamic_cast<KVL_XSet*>(vimMadeView<VIM_Interface>(made)); }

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

// Each kind of XUID an application passes, through each operation by XUID,
// on what it names free, held and under retention. An XSet's XUID and a
// foreign XUID go through a temporary XSet (holds by the XSet's rules; a
// foreign XUID without an alias names nothing). So do the access and
// retention tests of a plain clip id and of the XUID of a clip a core
// application wrote (the mask check by the XSet's rules; holds are no
// retention to the XSet's test), and the delete of that XUID (the
// retention and hold checks before anything goes). The delete of a plain
// clip id, and holds and releases of both, work on the stored clip (a
// second hold of one id is the clip's business). Opening and copying reach
// the XSet for every kind. No temporary XSet stays counted. A delete
// answers alike on both roads, so the requests the cluster receives tell
// them apart: through a temporary XSet the clip is read before anything
// else, on the clip's own road the delete is sent at once.
TEST_F(XSystemXSetTest, EachKindOfXUIDTakesItsPathInEachOperation) {
  enum Kind { kPlainClipID, kLegacyClipXUID, kXSetXUID, kForeignXUID, kKinds };
  const char* const kindNames[kKinds] = {"plain clip id", "XUID of a plain clip", "XSet XUID", "foreign XUID"};
  enum class State { kFree, kHeld, kRetained };
  // The road a delete took, as the cluster saw it; kUnchecked where a row
  // does not look.
  enum Road { kUnchecked, kClipRoad, kXSetRoad };
  // The road of the clip requests received from `first` on: a read of the
  // clip first is a temporary XSet's.
  const auto roadFrom = [&](size_t first) {
    const std::vector<testcluster::RecordedPacket> received = mPeer.cluster()->received();
    for (size_t i = first; i < received.size(); ++i) {
      if (received[i].messageId() == testcluster::kMsgZad) {
        return received[i].requestType() == testcluster::kZadImport ? kXSetRoad : kClipRoad;
      }
    }
    return kUnchecked;
  };
  const char* const kHoldID = "case-40";
  const int64_t kRetentionMillis = 3600000;
  struct Target {
    std::string xuid;
    // The clip it names; empty for a foreign XUID.
    std::string clipID;
  };
  const auto clipExists = [&](const Target& t) {
    return KQAPI_Access::KQClip_Exists(mXSystem->getPool(), t.clipID.c_str());
  };
  // A fresh target of kind for each cell: what one cell does stays there.
  const auto stored = [&](Kind kind, State state) {
    char xuid[KVL_XUID::kXUIDSize] = {};
    char clipID[KVL_XUID::kClipIDBufferSize] = {};
    switch (kind) {
      case kPlainClipID:
      case kLegacyClipXUID: {
        StKQClip clip(KQAPI_Access::KQClip_Create(mXSystem->getPool(), "plain"));
        if (state == State::kRetained) {
          KQAPI_Access::KQClip_SetRetentionPeriod(clip.get(), kRetentionMillis);
        }
        KQAPI_Access::KQClip_Write(clip.get(), clipID, 1);
        if (kind == kPlainClipID) {
          return Target{padded(clipID), clipID};
        }
        KVL_XUID(clipID, true).getXUID(xuid);
        return Target{std::string(xuid, sizeof xuid), clipID};
      }
      case kXSetXUID: {
        std::unique_ptr<XSetUnderTest, XSetStoreRetire> xset(
            new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
        if (state == State::kRetained) {
          xset->setBaseRetention(true, kRetentionMillis);
        }
        xset->commit(xuid);
        return Target{std::string(xuid, sizeof xuid), xset->mBindingClipID};
      }
      case kForeignXUID:
      case kKinds:
        break;
    }
    XSetUnderTest::foreignXUID("foreign-payload").getXUID(xuid);
    return Target{std::string(xuid, sizeof xuid), ""};
  };
  const auto targetOf = [&](Kind kind, State state) {
    const Target target = stored(kind, state);
    if (state == State::kHeld && !target.clipID.empty()) {
      EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->holdXSet(target.xuid.data(), kHoldID); }));
      EXPECT_TRUE(held(target.clipID));
    }
    return target;
  };
  // A delete: the clip is gone exactly when the delete succeeded.
  const auto deleting = [&](const Target& t) {
    const int status = xsystemStatusOf([&] { mXSystem->deleteXSet(t.xuid.data()); });
    if (!t.clipID.empty()) {
      EXPECT_EQ(status != 0, clipExists(t));
    }
    return status;
  };
  const auto retention = [&](bool expected) {
    return [&, expected](const Target& t) {
      bool retained = !expected;
      const int status = xsystemStatusOf([&] { mXSystem->isXSetRetained(t.xuid.data(), &retained); });
      EXPECT_EQ(status == 0 && expected, retained);
      return status;
    };
  };
  // An operation that hands out an XSet: the one it made is ended again; a
  // failed one writes no handle.
  const auto handingOut = [&](std::function<void(const char*, int64_t*)> make) {
    return [&, make](const Target& t) {
      int64_t handle = 7;
      const int status = xsystemStatusOf([&] { make(t.xuid.data(), &handle); });
      if (status != 0) {
        EXPECT_EQ(7, handle);
      } else if (KVL_XSet* made = xsetOf(handle)) {
        EXPECT_EQ(1, madeXSets());
        made->retire();
      } else {
        ADD_FAILURE() << "no XSet behind the handle";
      }
      return status;
    };
  };
  const struct {
    const char* operation;
    State state;
    // The status of the operation's last call.
    std::function<int(const Target&)> call;
    int status[kKinds];
    // The road of the operation's last call, where the cluster tells it.
    Road road[kKinds] = {};
  } rows[] = {
      {"delete", State::kFree, deleting, {0, 0, 0, 1030}, {kClipRoad, kXSetRoad, kXSetRoad}},
      {"delete a held one", State::kHeld, deleting, {1043, 1043, 1043, 1030}, {kClipRoad, kXSetRoad, kXSetRoad}},
      {"delete a retained one", State::kRetained, deleting, {1042, 1042, 1042, 1030},
       {kClipRoad, kXSetRoad, kXSetRoad}},
      {"hold one id twice", State::kHeld,
       [&](const Target& t) {
         const int status = xsystemStatusOf([&] { mXSystem->holdXSet(t.xuid.data(), kHoldID); });
         if (!t.clipID.empty()) {
           EXPECT_TRUE(held(t.clipID));
         }
         return status;
       },
       {0, 0, 1044, 1030}},
      {"release a held id", State::kHeld,
       [&](const Target& t) {
         const int status = xsystemStatusOf([&] { mXSystem->releaseXSet(t.xuid.data(), kHoldID); });
         if (status == 0) {
           EXPECT_FALSE(held(t.clipID));
         }
         return status;
       },
       {0, 0, 0, 1030}},
      {"release an id never held", State::kFree,
       [&](const Target& t) { return xsystemStatusOf([&] { mXSystem->releaseXSet(t.xuid.data(), "never-held"); }); },
       {0, 0, 1044, 1030}},
      {"access for reading", State::kFree,
       [&](const Target& t) {
         bool granted = false;
         const int status = xsystemStatusOf([&] { mXSystem->accessXSet(t.xuid.data(), 0x80000000LL, &granted); });
         EXPECT_EQ(status == 0, granted);
         return status;
       },
       {0, 0, 0, 1030}},
      {"access with no granule in the mask", State::kFree,
       [&](const Target& t) {
         bool granted = true;
         const int status = xsystemStatusOf([&] { mXSystem->accessXSet(t.xuid.data(), 0x007FFFFFLL, &granted); });
         EXPECT_FALSE(granted);
         return status;
       },
       {1003, 1003, 1003, 1030}},
      {"is retained", State::kFree, retention(false), {0, 0, 0, 1030}},
      {"is retained while retained", State::kRetained, retention(true), {0, 0, 0, 1030}},
      {"is retained while held", State::kHeld, retention(false), {0, 0, 0, 1030}},
      // A plain clip opens converted into an XSet.
      {"open", State::kFree, handingOut([&](const char* x, int64_t* h) { mXSystem->openXSet(x, "readonly", h); }),
       {0, 0, 0, 1030}},
      {"copy", State::kFree,
       handingOut([&](const char* x, int64_t* h) { mXSystem->copyXSet(x, "unrestricted", h); }),
       {1029, 1029, 0, 1030}},
      {"access time", State::kFree,
       [&](const Target& t) {
         char datetime[VIM_Interface::kTextSize] = {};
         return xsystemStatusOf([&] { mXSystem->getXSetAccessTime(t.xuid.data(), datetime); });
       },
       {1029, 1029, 1005, 1005}},
  };
  for (const auto& row : rows) {
    for (int kind = 0; kind < kKinds; ++kind) {
      SCOPED_TRACE(std::string(row.operation) + " by " + kindNames[kind]);
      const Target target = targetOf(static_cast<Kind>(kind), row.state);
      const size_t first = mPeer.cluster()->received().size();
      EXPECT_EQ(row.status[kind], row.call(target));
      if (row.road[kind] != kUnchecked) {
        EXPECT_EQ(row.road[kind], roadFrom(first));
      }
      EXPECT_EQ(0, madeXSets());
    }
  }
}

}  // namespace
