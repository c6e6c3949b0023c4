// The XSet's commit as the peer sees it: which clips reach the store, in
// which order, with what version, chain and history, and which XUID the
// commit answers, for each state and mode; and the refusals, which send
// nothing and leave the XSet as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIM_Exception.h"
#include "VIMOrvalaException.h"
#include "VIM_TestStatus.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Recorder.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"
#include "testcluster/StoredDescriptor.h"

namespace {

using XUIDBytes = std::string;

// The 80 bytes of the XUID made for clipID.
XUIDBytes commitXUIDOf(const char* clipID) {
  char bytes[KVL_XUID::kXUIDSize] = {};
  KVL_XUID(clipID, true).getXUID(bytes);
  return XUIDBytes(bytes, sizeof bytes);
}

class CommitTest : public testing::Test, protected XSetStoreCase {
protected:
  CommitTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  using XSetPtr = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;

  XSetPtr newXSet(const char* mode) { return XSetPtr(new XSetUnderTest(mXSystem.get(), mode)); }

  // Commits xset; the XUID it answered.
  XUIDBytes commit(XSetUnderTest& xset) {
    char out[KVL_XUID::kXUIDSize] = {};
    xset.commit(out);
    return XUIDBytes(out, sizeof out);
  }
  XUIDBytes commit() { return commit(*mXSet); }

  // A field change as the XSet's field operations make it: the tag in the
  // clip of that binding, and the XSet dirty for it.
  void change(XSetUnderTest& xset, bool binding, const char* name, const char* value) {
    xset.createStringTagHelper(name, binding, value, false);
    xset.mContext->markDirty(binding);
  }

  // Forgets what the cluster received so far.
  void forgetTraffic() { mPeer.cluster()->engine().recorder().clear(); }
  size_t packetsSinceForgotten() { return mPeer.cluster()->engine().recorder().received().size(); }

  testcluster::StoredDescriptor stored(const char* id) { return testcluster::StoredDescriptor(mPeer.descriptor(id)); }
  std::string history(const char* bindingID, const char* list) { return mPeer.changeable(bindingID)[list]; }
};

// A new XSet without changes: only the binding clip is written, with the
// policy step's items, and its id gives the XUID. A second commit answers
// the same XUID and sends nothing.
TEST_F(CommitTest, ANewXSetWritesItsBindingClipOnceAndKeepsItsXUID) {
  const XUIDBytes first = commit();
  ASSERT_STRNE(KVL_XSet::sNullAttribValue, mXSet->mBindingClipID);
  EXPECT_EQ(commitXUIDOf(mXSet->mBindingClipID), first);
  const testcluster::StoredDescriptor binding = stored(mXSet->mBindingClipID);
  EXPECT_EQ(std::optional<std::string>(KVL_XSet::kBindingClipType), binding.standardItem(KVL_XSet::kClipTypeItem));
  EXPECT_EQ(std::optional<std::string>("true"),
            binding.standardItem(KVL_XSet_PolicyManager::kBaseEnabledItem));
  EXPECT_FALSE(mXSet->hasNonBindingClip());
  EXPECT_TRUE(mXSet->isResident());
  EXPECT_TRUE(mXSet->mContext->inCleanXUIDState());

  forgetTraffic();
  const std::string bindingID = mXSet->mBindingClipID;
  EXPECT_EQ(first, commit());
  EXPECT_EQ(0u, packetsSinceForgotten()) << "a clean committed XSet wrote something";
  EXPECT_EQ(bindingID, mXSet->mBindingClipID);
}

// A new XSet with a nonbinding field: the nonbinding clip first (a new
// chain, version 1), then the binding clip with one history entry naming
// it; the XUID is the binding clip's.
TEST_F(CommitTest, ANewXSetWithANonbindingFieldWritesTheNonbindingClipFirst) {
  change(*mXSet, false, "app.note", "first");
  const XUIDBytes xuid = commit();
  EXPECT_EQ(commitXUIDOf(mXSet->mBindingClipID), xuid);
  const testcluster::StoredDescriptor nonbinding = stored(mXSet->mNonbindingClipID);
  EXPECT_EQ(std::optional<std::string>(KVL_XSet::kNonbindingClipType),
            nonbinding.standardItem(KVL_XSet::kClipTypeItem));
  EXPECT_EQ(std::optional<std::string>("1"), nonbinding.standardItem(KVL_XSet::kVersionCounterItem));
  EXPECT_EQ(std::optional<std::string>(""), nonbinding.standardItem(KVL_XSet::kPreviousClipItem));
  EXPECT_EQ(mXSet->mNonbindingClipID, history(mXSet->mBindingClipID, KVL_XSet::sHistoryClipIDEntry));
  EXPECT_FALSE(history(mXSet->mBindingClipID, KVL_XSet::sHistoryDatetimeEntry).empty());
  EXPECT_TRUE(mXSet->mContext->inCleanXUIDState());
}

// A nonbinding change of a committed XSet: a new nonbinding clip chained to
// the one before by "prev.clip", one version on, one history entry more;
// the binding clip is rewritten unmodified, so it keeps its id and the
// XSet its XUID.
TEST_F(CommitTest, ANonbindingChangeKeepsTheXUIDAndChainsTheNewNonbindingClip) {
  change(*mXSet, false, "app.note", "first");
  const XUIDBytes before = commit();
  const std::string bindingBefore = mXSet->mBindingClipID;
  const std::string nonbindingBefore = mXSet->mNonbindingClipID;

  change(*mXSet, false, "app.other", "second");
  ASSERT_TRUE(mXSet->mContext->inDirtyXUIDState());
  LogCapture log(KQLogging::LEVEL_DEBUG, KQLogging::APP);
  EXPECT_EQ(before, commit());
  log.stop();
  EXPECT_TRUE(log.contains("[Dirty-NonbindingOnly] Applying the binding clip mFile update..."));
  EXPECT_EQ(bindingBefore, mXSet->mBindingClipID);
  ASSERT_NE(nonbindingBefore, mXSet->mNonbindingClipID);
  const testcluster::StoredDescriptor nonbinding = stored(mXSet->mNonbindingClipID);
  EXPECT_EQ(std::optional<std::string>(nonbindingBefore), nonbinding.standardItem(KVL_XSet::kPreviousClipItem));
  EXPECT_EQ(std::optional<std::string>("2"), nonbinding.standardItem(KVL_XSet::kVersionCounterItem));
  EXPECT_EQ(std::string(mXSet->mNonbindingClipID) + "|" + nonbindingBefore,
            history(mXSet->mBindingClipID, KVL_XSet::sHistoryClipIDEntry));
  EXPECT_TRUE(mXSet->mContext->inCleanXUIDState());
}

// A binding change gives a new binding clip and so a new XUID; an XUID an
// earlier import left in "foreign.xuid" does not travel into it. The clip
// before stays stored.
TEST_F(CommitTest, ABindingChangeGivesANewXUID) {
  KQAPI_Access::KQClip_SetMetaAttribute(mXSet->getClipByBinding(true), "foreign.xuid", "AAkAAAAAAAA",
                                        KVL_XSet::kStandardSection);
  const XUIDBytes before = commit();
  const std::string bindingBefore = mXSet->mBindingClipID;
  ASSERT_TRUE(stored(bindingBefore.c_str()).standardItem("foreign.xuid").has_value());

  change(*mXSet, true, "app.kind", "invoice");
  const XUIDBytes after = commit();
  EXPECT_NE(before, after);
  EXPECT_NE(bindingBefore, mXSet->mBindingClipID);
  EXPECT_EQ(commitXUIDOf(mXSet->mBindingClipID), after);
  EXPECT_FALSE(stored(mXSet->mBindingClipID).standardItem("foreign.xuid").has_value());
  EXPECT_FALSE(mPeer.descriptor(bindingBefore).empty());
  EXPECT_TRUE(mXSet->mContext->inCleanXUIDState());
}

// Restricted mode never makes a new XUID for an XSet that has one, and
// writes the binding clip only to store what a nonbinding write changed. A
// copy is the exception: it is a new XSet whatever its mode, so its first
// commit writes its clips and answers the XUID they give, which opens the
// copy, not its source.
TEST_F(CommitTest, RestrictedModeAnswersByTheDecisionTable) {
  enum class Answer { kNewXUID, kSameXUID, kRefused };
  // A committed XSet with a binding field and, when asked, a nonbinding
  // one; its XUID in earlier. Kept until the row ends.
  std::vector<XSetPtr> sources;
  const auto committedSource = [&](bool nonbinding, XUIDBytes& earlier) -> XSetUnderTest& {
    sources.push_back(newXSet(KVL_XSet::UNRESTRICTED_MODE_STR));
    XSetUnderTest& source = *sources.back();
    change(source, true, "app.kind", "source");
    if (nonbinding) {
      change(source, false, "app.note", "source");
    }
    earlier = commit(source);
    return source;
  };
  // The copy's own change goes to the clip of binding.
  const auto restrictedCopy = [&](bool nonbinding, bool binding, XUIDBytes& earlier) {
    committedSource(nonbinding, earlier);
    XSetPtr copy = openXSet(KVL_XUID(earlier.data(), false), KVL_XSet::RESTRICTED_MODE_STR, true);
    change(*copy, binding, "app.copied", "yes");
    return copy;
  };
  const struct {
    const char* what;
    // The XSet in the row's state; earlier is the XUID of a commit made on
    // the way, if any.
    std::function<XSetPtr(XUIDBytes& earlier)> make;
    Answer answer;
    // A field the XSet opened by the answered XUID holds, if any.
    const char* kept;
  } rows[] = {
      {"new, unchanged", [&](XUIDBytes&) { return newXSet(KVL_XSet::RESTRICTED_MODE_STR); }, Answer::kNewXUID,
       nullptr},
      {"new, only nonbinding changes",
       [&](XUIDBytes&) {
         XSetPtr x = newXSet(KVL_XSet::RESTRICTED_MODE_STR);
         change(*x, false, "app.note", "n");
         return x;
       },
       Answer::kNewXUID, "app.note"},
      {"new, a binding change, no nonbinding clip",
       [&](XUIDBytes&) {
         XSetPtr x = newXSet(KVL_XSet::RESTRICTED_MODE_STR);
         change(*x, true, "app.kind", "b");
         return x;
       },
       Answer::kRefused, nullptr},
      // Refused before the nonbinding clip is written: the clips it would
      // store name no XUID the commit could answer.
      {"new, a binding change and a nonbinding clip",
       [&](XUIDBytes&) {
         XSetPtr x = newXSet(KVL_XSet::RESTRICTED_MODE_STR);
         change(*x, true, "app.kind", "b");
         change(*x, false, "app.note", "n");
         return x;
       },
       Answer::kRefused, nullptr},
      {"committed, reopened restricted, a nonbinding change",
       [&](XUIDBytes& earlier) {
         committedSource(true, earlier);
         XSetPtr x = openXSet(KVL_XUID(earlier.data(), false), KVL_XSet::RESTRICTED_MODE_STR);
         change(*x, false, "app.note2", "m");
         return x;
       },
       Answer::kSameXUID, nullptr},
      {"a restricted copy with a nonbinding clip",
       [&](XUIDBytes& earlier) { return restrictedCopy(true, false, earlier); }, Answer::kNewXUID, "app.copied"},
      {"a restricted copy without a nonbinding clip",
       [&](XUIDBytes& earlier) { return restrictedCopy(false, true, earlier); }, Answer::kNewXUID, "app.copied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XUIDBytes earlier;
    XSetPtr xset = row.make(earlier);
    const std::string bindingBefore = xset->mBindingClipID;
    forgetTraffic();
    XUIDBytes answered;
    const int status = vimStatusOf([&] { answered = commit(*xset); });
    switch (row.answer) {
      case Answer::kNewXUID: {
        ASSERT_EQ(0, status);
        EXPECT_NE(earlier, answered);
        EXPECT_EQ(commitXUIDOf(xset->mBindingClipID), answered);
        EXPECT_TRUE(xset->mContext->inCleanXUIDState());
        XSetPtr reopened = openXSet(KVL_XUID(answered.data(), false), KVL_XSet::READ_ONLY_MODE_STR);
        EXPECT_STREQ(xset->mBindingClipID, reopened->mBindingClipID);
        EXPECT_STREQ(xset->mNonbindingClipID, reopened->mNonbindingClipID);
        if (row.kept != nullptr) {
          StKQTag tag(reopened->findTag(row.kept, nullptr));
          EXPECT_NE(nullptr, tag.get()) << row.kept << " is not in the XSet its XUID opens";
        }
        break;
      }
      case Answer::kSameXUID:
        EXPECT_EQ(0, status);
        EXPECT_EQ(earlier, answered);
        EXPECT_EQ(bindingBefore, xset->mBindingClipID) << "restricted mode rewrote the binding descriptor";
        EXPECT_FALSE(xset->mContext->dirty);
        break;
      case Answer::kRefused:
        EXPECT_EQ(1009, status);
        EXPECT_EQ(0u, packetsSinceForgotten());
        EXPECT_TRUE(xset->mContext->dirty) << "a refused commit cleaned the XSet";
        EXPECT_STREQ(KVL_XSet::sNullAttribValue, xset->mBindingClipID);
        EXPECT_STREQ(KVL_XSet::sNullAttribValue, xset->mNonbindingClipID);
        break;
    }
    xset.reset();
    sources.clear();
  }
}

// Every refusal comes before anything is sent, leaves the caller's buffer
// and the XSet's dirty state as they were.
TEST_F(CommitTest, RefusalsSendNothingAndChangeNothing) {
  const struct {
    const char* what;
    std::function<void(XSetUnderTest&)> prepare;
    int status;
  } rows[] = {
      {"read-only", [](XSetUnderTest& x) { x.mContext->setMode("readonly", false); }, 1009},
      {"import stream open", [](XSetUnderTest& x) { x.mContext->importStreamOpen = true; }, 1034},
      {"export stream open", [](XSetUnderTest& x) { x.mContext->exportStreamOpen = true; }, 1034},
      {"retention value invalid", [](XSetUnderTest& x) { x.mRetentionPolicyValueInvalid = true; }, 1048},
      {"auto-delete value invalid", [](XSetUnderTest& x) { x.mAutoDeletePolicyValueInvalid = true; }, 1048},
      {"shred value invalid", [](XSetUnderTest& x) { x.mShredPolicyValueInvalid = true; }, 1048},
      {"abandoned", [](XSetUnderTest& x) { x.mContext->markAbandoned(true); }, 1020},
      {"corrupt", [](XSetUnderTest& x) { x.mContext->markCorrupt(true); }, 1023},
      // What the cluster holds of that XStream is unknown.
      {"an XStream write failed", [](XSetUnderTest& x) { x.markXStreamWriteFailed(); }, 1024},
      // The XSystem does not report job commit support.
      {"a job running",
       [](XSetUnderTest& x) {
         x.mJob.reset(new KVL_OrvalaJob(&x));
         x.mJob->setStatus(KVL_OrvalaJob::kStatusRunning);
       },
       1041},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetPtr xset = newXSet(KVL_XSet::UNRESTRICTED_MODE_STR);
    change(*xset, false, "app.note", "n");
    row.prepare(*xset);
    forgetTraffic();
    char out[KVL_XUID::kXUIDSize];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(row.status, vimStatusOf([&] { xset->commit(out); }));
    EXPECT_EQ(0u, packetsSinceForgotten());
    EXPECT_EQ(std::string(sizeof out, '\x5A'), std::string(out, sizeof out));
    EXPECT_TRUE(xset->mContext->dirty);
    EXPECT_STREQ(KVL_XSet::sNullAttribValue, xset->mBindingClipID);
    EXPECT_STREQ(KVL_XSet::sNullAttribValue, xset->mNonbindingClipID);
  }
}

// The cluster refuses one of the commit's writes: the status passes on,
// nothing after the refused write is sent, and the XSet stays dirty; the
// next commit then completes it under the XUID it kept, except after a
// change of the mutable metadata by someone else, which leaves the XSet
// corrupt.
TEST_F(CommitTest, AFailedWriteLeavesTheXSetAsTheTableSays) {
  const int kWireRefused = 2;
  const int kWireMetadataConcurrency = 39;
  enum class After { kCompletes, kCorrupt };
  const struct {
    const char* what;
    // The mode the committed XSet is opened in again.
    const char* mode;
    // Clip writes that pass before the refused one.
    size_t passing;
    int wireStatus;
    // 0: any failure.
    int status;
    // The failed unrestricted path puts the nonbinding clip id back.
    bool nonbindingIdKept;
    After after;
  } rows[] = {
      {"the nonbinding write", KVL_XSet::UNRESTRICTED_MODE_STR, 0, kWireRefused, 0, true, After::kCompletes},
      {"the binding write", KVL_XSet::UNRESTRICTED_MODE_STR, 1, kWireRefused, 0, true, After::kCompletes},
      {"the binding write on the restricted path", KVL_XSet::RESTRICTED_MODE_STR, 1, kWireRefused, 0, false,
       After::kCompletes},
      {"the binding write, mutable metadata changed meanwhile", KVL_XSet::UNRESTRICTED_MODE_STR, 1,
       kWireMetadataConcurrency, VIMMutableMetadataConcurrencyException::kStatus, true, After::kCorrupt},
  };
  const auto clipWritesSent = [&] {
    size_t writes = 0;
    for (const testcluster::RecordedPacket& p : mPeer.cluster()->engine().recorder().received()) {
      if (p.messageId() == testcluster::kMsgZad && p.requestType() == testcluster::kZadExport) {
        ++writes;
      }
    }
    return writes;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetPtr source = newXSet(KVL_XSet::UNRESTRICTED_MODE_STR);
    change(*source, false, "app.note", "first");
    const XUIDBytes first = commit(*source);
    source.reset();
    XSetPtr xset = openXSet(KVL_XUID(first.data(), false), row.mode);
    const std::string nonbindingBefore = xset->mNonbindingClipID;
    change(*xset, false, "app.other", "second");

    forgetTraffic();
    mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                                 .skip(row.passing)
                                 .reply(testcluster::Reply::status(row.wireStatus)));
    const int status = vimStatusOf([&] { commit(*xset); });
    if (row.status == 0) {
      EXPECT_NE(0, status);
    } else {
      EXPECT_EQ(row.status, status);
    }
    EXPECT_EQ(row.passing + 1, clipWritesSent()) << "a write after the refused one was sent";
    EXPECT_TRUE(xset->mContext->inDirtyXUIDState());
    if (row.nonbindingIdKept) {
      EXPECT_EQ(nonbindingBefore, xset->mNonbindingClipID);
    }

    switch (row.after) {
      case After::kCompletes: {
        EXPECT_EQ(first, commit(*xset));
        EXPECT_NE(nonbindingBefore, xset->mNonbindingClipID);
        EXPECT_TRUE(xset->mContext->inCleanXUIDState());
        const std::string ids = history(xset->mBindingClipID, KVL_XSet::sHistoryClipIDEntry);
        EXPECT_EQ(0u, ids.find(xset->mNonbindingClipID)) << ids;
        break;
      }
      case After::kCorrupt:
        EXPECT_EQ(1023, vimStatusOf([&] { commit(*xset); }));
        break;
    }
  }
}

}  // namespace
