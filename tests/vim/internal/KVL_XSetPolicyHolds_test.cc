// Holds on an XSet, as the peer stores them: a hold rewrites the binding
// clip at once under the same id, the core alone judges hold ids, and every
// refusal leaves the clip's hold list and the stored items as they were. A
// write that would move the XSet to another clip id, or that fails, is
// undone, so that no hold is left where nothing refers to it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQHashMap.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exception.h"
#include "VIM_TestStatus.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"

namespace {

// The pool's hold switches; every other offer as the default document.
PeerSwitches holdSwitches(bool supported, bool allowed) {
  PeerSwitches switches;
  switches.caps.holdSupported(supported).holdAllowed(allowed);
  return switches;
}

// More clips than any test of this file stores.
const size_t kEveryClipOfTheTest = 1000;
const int kHoldOrvalaIdentityChanged = -10205;

// What a refusal must leave as it was.
struct HoldSnapshot {
  std::string clipList;
  std::map<std::string, std::string> stored;
  bool onHold;

  bool operator==(const HoldSnapshot& other) const {
    return clipList == other.clipList && stored == other.stored && onHold == other.onHold;
  }
};

std::ostream& operator<<(std::ostream& out, const HoldSnapshot& snapshot) {
  out << "{clip \"" << snapshot.clipList << "\", onHold " << snapshot.onHold << ", stored";
  for (const auto& [name, value] : snapshot.stored) {
    out << " " << name << "=" << value;
  }
  return out << "}";
}

class HoldCase : public XSetStoreCase {
public:
  explicit HoldCase(const PeerSwitches& switches, XSetPeer peer = XSetPeer::kTestCluster)
      : XSetStoreCase(peer, switches) {}

  KVL_XSet_PolicyManager& manager() { return *mXSet->getPolicyManager(); }

  std::string clipHoldList() {
    KQStringBuffer list;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(mXSet->getClipByBinding(true), KVL_XSet_PolicyManager::kHoldItem,
                                                   list);
    return list.toStringConst();
  }

  std::string storedHoldList(const std::string& id) {
    const std::map<std::string, std::string> items = mPeer.changeable(id);
    const auto found = items.find(KVL_XSet_PolicyManager::kHoldItem);
    return found == items.end() ? std::string() : found->second;
  }

  HoldSnapshot snapshot() {
    return HoldSnapshot{clipHoldList(), mPeer.changeable(mXSet->mBindingClipID), manager().onHold};
  }

  // The holds of every clip the test cluster stores, by address.
  std::map<std::string, std::string> holdsInStore() {
    std::map<std::string, std::string> held;
    testcluster::ClipIndex& index = mPeer.cluster()->engine().store().clips();
    // The test stores a few clips: one page holds them all.
    for (const std::string& address : index.liveAddresses("", kEveryClipOfTheTest)) {
      const std::optional<testcluster::ClipRecord> record = index.find(address);
      if (record && !record->holds.empty()) {
        std::string list;
        for (const std::string& id : record->holds) {
          list += (list.empty() ? "" : "|") + id;
        }
        held[address] = list;
      }
    }
    return held;
  }

  // Gives the binding clip a change the next write stores under a new id.
  void changeBindingClip(const char* field) { mXSet->createStringTagHelper(field, true, "value", false); }
};

class HoldTest : public testing::Test, protected HoldCase {
protected:
  HoldTest() : HoldCase(holdSwitches(true, true)) {}
  void SetUp() override {
    open();
    mXSet->writeBinding();
  }
  void TearDown() override { close(); }
};

// Applied and released one at a time, under the same clip id; onHold
// follows the list, and the refusals of the list itself change nothing.
TEST_F(HoldTest, HoldsAreWrittenAtOnceUnderTheSameIdAndOnHoldFollowsTheList) {
  const std::string id = mXSet->mBindingClipID;
  const struct {
    bool apply;
    const char* holdID;
    int status;
    const char* stored;  // the stored list afterwards
    bool onHold;
  } rows[] = {
      {true, "h1", 0, "h1", true},       {true, "h1", 1044, "h1", true},    {false, "h9", 1044, "h1", true},
      {true, "h2", 0, "h1|h2", true},    {false, "H1", 1044, "h1|h2", true}, {false, "h1", 0, "h2", true},
      {false, "h1", 1044, "h2", true},   {false, "h2", 0, "", false},        {false, "h2", 1044, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.apply ? "apply " : "release ") + row.holdID);
    const HoldSnapshot before = snapshot();
    const int status = vimStatusOf([&] {
      if (row.apply) {
        manager().applyHold(row.holdID);
      } else {
        manager().releaseHold(row.holdID);
      }
    });
    EXPECT_EQ(row.status, status);
    if (status != 0) {
      EXPECT_EQ(before, snapshot());
    }
    EXPECT_EQ(id, mXSet->mBindingClipID);
    EXPECT_EQ(row.stored, storedHoldList(id));
    EXPECT_EQ(row.stored, clipHoldList());
    EXPECT_EQ(row.onHold, manager().onHold);
    const KQHashMap holds = manager().getHoldList();
    EXPECT_EQ(row.stored[0] == '\0' ? 0 : (std::string(row.stored).find('|') == std::string::npos ? 1 : 2),
              holds.size());
  }
}

// Only the core judges a hold id; a refused one leaves clip and store as
// they were, and the undo that fails with it is only logged.
TEST_F(HoldTest, TheCoreAloneJudgesHoldIdsAndARefusalChangesNothing) {
  const std::string longest(64, 'x');
  const std::string tooLong(65, 'x');
  const struct {
    const char* holdID;
    int status;
  } rows[] = {
      {"", 1003}, {tooLong.c_str(), 1003}, {"a|b", -10001}, {nullptr, -10019}, {longest.c_str(), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.holdID == nullptr ? "(null)" : row.holdID);
    const HoldSnapshot before = snapshot();
    LogCapture log(KQLogging::LEVEL_DEBUG, KQLogging::APP);
    EXPECT_EQ(row.status, vimStatusOf([&] { manager().applyHold(row.holdID); }));
    log.stop();
    if (row.status != 0) {
      EXPECT_EQ(before, snapshot());
      EXPECT_TRUE(log.contains("[KVL_XSet] Hold failure, could not revert!"));
    } else {
      EXPECT_EQ(longest, storedHoldList(mXSet->mBindingClipID));
      EXPECT_FALSE(log.contains("could not revert"));
    }
  }
}

// The core allows a hundred holds on a clip: the next one is refused, and
// the clip and the store keep the hundred.
TEST_F(HoldTest, TheHundredAndFirstHoldIsRefusedAndTheHundredStay) {
  KQClip* binding = mXSet->getClipByBinding(true);
  for (int i = 1; i <= 100; ++i) {
    KQAPI_Access::KQClip_SetRetentionHold(binding, 1, ("h" + std::to_string(i)).c_str());
  }
  mXSet->writeBinding();
  manager().readHoldRetentionState(binding);
  ASSERT_TRUE(manager().onHold);
  ASSERT_EQ(100, manager().getHoldList().size());
  const HoldSnapshot before = snapshot();

  EXPECT_EQ(-10163, vimStatusOf([&] { manager().applyHold("h101"); }));

  EXPECT_EQ(before, snapshot());
  EXPECT_EQ(100, manager().getHoldList().size());
  EXPECT_EQ(100u, mPeer.cluster()->engine().store().clips().find(mXSet->mBindingClipID)->holds.size());
}

// A pool without hold support, or one that does not allow holds: the core's
// refusal, nothing stored.
TEST(HoldPoolTest, APoolWithoutHoldsRefusesAndStoresNothing) {
  const struct {
    bool supported;
    bool allowed;
    int status;
  } rows[] = {{false, true, -10158}, {true, false, 1033}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.supported ? "supported" : "unsupported") + (row.allowed ? ", allowed" : ", not allowed"));
    HoldCase pool(holdSwitches(row.supported, row.allowed));
    pool.open();
    pool.mXSet->writeBinding();
    const HoldSnapshot before = pool.snapshot();
    EXPECT_EQ(row.status, vimStatusOf([&] { pool.manager().applyHold("h1"); }));
    EXPECT_EQ(before, pool.snapshot());
    EXPECT_TRUE(pool.holdsInStore().empty());
    EXPECT_EQ(1044, vimStatusOf([&] { pool.manager().releaseHold("h1"); }));
    pool.close();
  }
}

// Once the last hold is released the clip lists none, so the next binding
// write (a new clip, which takes the clip's current items) stores none.
TEST_F(HoldTest, AReleasedLastHoldStaysGoneAcrossTheNextBindingWrite) {
  manager().applyHold("h1");
  manager().releaseHold("h1");
  EXPECT_EQ("", clipHoldList());
  EXPECT_FALSE(manager().onHold);
  changeBindingClip("f1");
  mXSet->writeBinding();
  EXPECT_TRUE(holdsInStore().empty());
}

// A hold or release whose write fails, or stores the binding clip under
// another id (the clip had other changes): the first failure passes, the
// change is undone on the clip and on the clip written under the other id,
// and onHold is as before. A later write of the binding clip stores the
// holds the clip lists, no more, no fewer. When the clip written under the
// other id cannot be written again, it keeps the change, and that is said
// at verbosity 1.
TEST(HoldUndoTest, AFailedHoldOrReleaseIsUndoneOnEveryClip) {
  const struct {
    const char* what;
    bool apply;
    bool anotherId;
    // 0: none; n: the n-th export of the operation is refused (the second
    // is the undo's write under the other id).
    size_t refusedExport;
    int status;
    // What the clip lists and the stores hold afterwards: the XSet's own id,
    // and each other id.
    const char* list;
    const char* atBinding;
    const char* atOther;
    const char* logged;  // at verbosity 1
  } rows[] = {
      {"apply, another id", true, true, 0, kHoldOrvalaIdentityChanged, "", "", "", nullptr},
      {"apply, export refused", true, false, 1, 0, "", "", "", nullptr},
      {"apply, another id, its undo refused", true, true, 2, kHoldOrvalaIdentityChanged, "", "", "h1",
       "[KVL_XSet] Hold failure, the clip written under another id still carries the change!"},
      {"release, another id", false, true, 0, kHoldOrvalaIdentityChanged, "h1", "h1", "h1", nullptr},
      {"release, export refused", false, false, 1, 0, "h1", "h1", "", nullptr},
      {"release, another id, its undo refused", false, true, 2, kHoldOrvalaIdentityChanged, "h1", "h1", "",
       "[KVL_XSet] Release hold failure, the clip written under another id still carries the change!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HoldCase held(holdSwitches(true, true));
    held.open();
    held.mXSet->writeBinding();
    const std::string id = held.mXSet->mBindingClipID;
    if (!row.apply) {
      held.manager().applyHold("h1");
    }
    const bool onHoldBefore = held.manager().onHold;
    if (row.anotherId) {
      held.changeBindingClip("f1");
    }
    if (row.refusedExport > 0) {
      held.mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                                        .skip(row.refusedExport - 1)
                                        .reply(testcluster::Reply::status(2)));
    }
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    int status = 0;
    std::string message;
    try {
      if (row.apply) {
        held.manager().applyHold("h1");
      } else {
        held.manager().releaseHold("h1");
      }
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
      message = e.getMessage();
    }
    log.stop();
    if (row.status != 0) {
      EXPECT_EQ(row.status, status);
    } else {
      EXPECT_NE(0, status);
    }
    if (status == kHoldOrvalaIdentityChanged) {
      EXPECT_STREQ(VIMOrvalaException(kHoldOrvalaIdentityChanged).getMessage(), message.c_str());
    }
    EXPECT_FALSE(log.contains("could not revert")) << "the undo on the clip succeeds";
    EXPECT_EQ(row.logged != nullptr, log.contains(row.logged != nullptr ? row.logged : "still carries"));
    EXPECT_EQ(id, held.mXSet->mBindingClipID);
    EXPECT_EQ(row.list, held.clipHoldList());
    EXPECT_EQ(onHoldBefore, held.manager().onHold);
    EXPECT_EQ(row.atBinding, held.storedHoldList(id));
    std::map<std::string, std::string> others = held.holdsInStore();
    others.erase(id);
    EXPECT_EQ(row.atOther[0] == '\0' ? 0u : 1u, others.size());
    for (const auto& [address, list] : others) {
      EXPECT_EQ(row.atOther, list) << address;
    }

    held.changeBindingClip("f2");
    held.mXSet->writeBinding();
    EXPECT_EQ(row.list, held.storedHoldList(held.mXSet->mBindingClipID)) << "after a later write";
    held.close();
  }
}

// An XSet never written has no clip id a hold could keep: refused before
// anything changes. While an import fills it, the package names the id its
// first commit stores, and the hold is only recorded on the binding clip.
// Neither reaches the cluster.
TEST(HoldNewXSetTest, AHoldOnAnXSetNeverWrittenIsRecordedOnlyDuringAnImport) {
  const struct {
    bool importing;
    int status;
    HoldSnapshot after;
  } rows[] = {
      {false, kHoldOrvalaIdentityChanged, {"", {}, false}},
      {true, 0, {"h1", {}, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.importing ? "importing" : "not importing");
    HoldCase fresh(holdSwitches(true, true));
    fresh.open();
    fresh.mXSet->mContext->importStreamOpen = row.importing;
    const size_t packets = fresh.mPeer.cluster()->received().size();
    EXPECT_EQ(row.status, vimStatusOf([&] { fresh.manager().applyHold("h1"); }));
    EXPECT_EQ(packets, fresh.mPeer.cluster()->received().size());
    EXPECT_EQ(row.after, fresh.snapshot());
    fresh.mXSet->mContext->importStreamOpen = false;
    fresh.close();
  }
}

// The management and enabled policies this system does not support.
TEST_F(HoldTest, UnsupportedPolicyKindsAreRefused) {
  EXPECT_EQ(1015, vimStatusOf([&] { manager().applyManagementPolicy(false, "default"); }));
  EXPECT_EQ(1015, vimStatusOf([&] { manager().applyManagementPolicy(true, "default"); }));
  EXPECT_EQ(1046, vimStatusOf([&] { manager().applyManagementPolicy(true, "strict"); }));
  EXPECT_EQ(1046, vimStatusOf([&] { manager().applyManagementPolicy(false, "Default"); }));
  EXPECT_EQ(1046, vimStatusOf([&] { manager().applyManagementPolicy(false, nullptr); }));
  EXPECT_EQ(1046, vimStatusOf([&] { manager().applyRetentionEnabledPolicy("event", true, "default"); }));
}

// Clearing the holds for a reset: every hold leaves the clip at once and the
// cluster at the clip's next write, and onHold goes; a null clip changes
// nothing.
TEST_F(HoldTest, RemovingTheHoldsClearsEveryHoldAtTheNextWrite) {
  manager().applyHold("h1");
  manager().applyHold("h2");
  manager().removeRetentionHolds(nullptr);
  EXPECT_TRUE(manager().onHold);
  manager().removeRetentionHolds(mXSet->getClipByBinding(true));
  EXPECT_FALSE(manager().onHold);
  EXPECT_EQ("", clipHoldList());
  mXSet->writeBinding();
  EXPECT_TRUE(holdsInStore().empty());
}

// The hold state is read from, and the holds cleared on, the clip given,
// which need not be the binding clip; a null clip changes nothing.
TEST_F(HoldTest, TheHoldStateIsReadAndClearedOnTheClipGiven) {
  const std::string first = mXSet->mBindingClipID;
  changeBindingClip("f1");
  mXSet->writeBinding();
  ArrayTemplate<KQStringBuffer> ids;
  ids.push_back(new KQStringBuffer(first.c_str()));
  manager().applyHoldList("lh", ids);
  StKQClip other(KQAPI_Access::KQClip_Open(mXSet->getPool(), first.c_str()));
  KQStringBuffer otherList;

  manager().readHoldRetentionState(other.get());
  EXPECT_TRUE(manager().onHold);
  manager().applyHold("h1");
  manager().onHold = false;
  manager().readHoldRetentionState(nullptr);
  EXPECT_FALSE(manager().onHold);

  manager().onHold = true;
  manager().removeRetentionHolds(other.get());
  EXPECT_FALSE(manager().onHold);
  KQAPI_Access::KQClip_GetMutableAttributeDirect(other.get(), KVL_XSet_PolicyManager::kHoldItem, otherList);
  EXPECT_STREQ("", otherList.toStringConst());
  EXPECT_EQ("h1", clipHoldList());
  manager().onHold = true;
  manager().removeRetentionHolds(nullptr);
  EXPECT_TRUE(manager().onHold);
  EXPECT_EQ("h1", clipHoldList());
}

// A hold on listed clips: each listed clip is held under its own id, up to
// the first empty id; releasing takes it off again.
TEST_F(HoldTest, AHoldOnListedClipsHoldsEachUpToTheFirstEmptyId) {
  const std::string first = mXSet->mBindingClipID;
  changeBindingClip("f1");
  mXSet->writeBinding();
  const std::string second = mXSet->mBindingClipID;
  ASSERT_NE(first, second);
  ArrayTemplate<KQStringBuffer> ids;
  ids.push_back(new KQStringBuffer(first.c_str()));
  ids.push_back(new KQStringBuffer(""));
  ids.push_back(new KQStringBuffer(second.c_str()));
  manager().applyHoldList("lh", ids);
  EXPECT_EQ("lh", storedHoldList(first));
  EXPECT_EQ("", storedHoldList(second));
  manager().releaseHoldList("lh", ids);
  EXPECT_TRUE(holdsInStore().empty());
}

// The embedded cluster holds too.
TEST(HoldEmbeddedTest, AHoldIsStoredOnTheEmbeddedCluster) {
  HoldCase embedded(holdSwitches(true, true), XSetPeer::kEmbedded);
  embedded.open();
  embedded.mXSet->writeBinding();
  embedded.manager().applyHold("h1");
  EXPECT_EQ("h1", embedded.storedHoldList(embedded.mXSet->mBindingClipID));
  EXPECT_TRUE(embedded.manager().onHold);
  embedded.close();
}

}  // namespace
