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
#include "KVL_XSet_XStreamSupport.h"
#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIM_Exception.h"
#include "VIMOrvalaException.h"
#include "VIM_TestStatus.h"
#include "testcluster/Answers.h"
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

// The commit's decision table: by state and mode, which clips the cluster
// receives (by the clip kind each write names, in order), which XUID the
// commit answers and what the stored nonbinding clip carries. Restricted
// mode never makes a new XUID for an XSet that has one, and writes the
// binding clip only to store what a nonbinding write changed. A copy is the
// exception: it is a new XSet whatever its mode, so its first commit writes
// its clips and answers the XUID they give, which opens the copy, not its
// source. A refused commit leaves the caller's buffer and the XSet's dirty
// state as they were.
TEST_F(CommitTest, CommitAnswersByTheDecisionTable) {
  enum class Answer { kNewXUID, kSameXUID, kRefused };
  // What "prev.clip" of the stored nonbinding clip holds.
  enum class Previous { kUnchecked, kEmpty, kTheOneBefore };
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
  // The committed source opened again in mode; nonbinding asks the source
  // for a nonbinding clip.
  const auto reopened = [&](bool nonbinding, const char* mode, XUIDBytes& earlier) {
    committedSource(nonbinding, earlier);
    return openXSet(KVL_XUID(earlier.data(), false), mode);
  };
  // The copy's own change goes to the clip of binding.
  const auto restrictedCopy = [&](bool nonbinding, bool binding, XUIDBytes& earlier) {
    committedSource(nonbinding, earlier);
    XSetPtr copy = openXSet(KVL_XUID(earlier.data(), false), KVL_XSet::RESTRICTED_MODE_STR, true);
    change(*copy, binding, "app.copied", "yes");
    return copy;
  };
  const auto fresh = [&](const char* mode, std::function<void(XSetUnderTest&)> prepare) {
    return [this, mode, prepare](XUIDBytes&) {
      XSetPtr x = newXSet(mode);
      prepare(*x);
      return x;
    };
  };
  const auto unchanged = [](XSetUnderTest&) {};
  const auto nonbindingField = [this](XSetUnderTest& x) { change(x, false, "app.note", "n"); };
  const auto bindingField = [this](XSetUnderTest& x) { change(x, true, "app.kind", "b"); };
  // The XSystem does not report job commit support.
  const auto jobRunning = [](XSetUnderTest& x) {
    x.mJob.reset(new KVL_OrvalaJob(&x));
    x.mJob->setStatus(KVL_OrvalaJob::kStatusRunning);
  };
  const char* const kUnrestricted = KVL_XSet::UNRESTRICTED_MODE_STR;
  const char* const kRestricted = KVL_XSet::RESTRICTED_MODE_STR;
  // A new XSet with a nonbinding change, then mark.
  const auto changedAnd = [&](std::function<void(XSetUnderTest&)> mark) {
    return fresh(kUnrestricted, [nonbindingField, mark](XSetUnderTest& x) {
      nonbindingField(x);
      mark(x);
    });
  };
  const struct {
    const char* what;
    // The XSet in the row's state; earlier is the XUID of a commit made on
    // the way, if any.
    std::function<XSetPtr(XUIDBytes& earlier)> make;
    Answer answer;
    // The status of a refused commit.
    int status;
    // The clip kinds the commit's writes name, in order: "1" binding, "2"
    // nonbinding, "3" mapping.
    const char* written;
    // A field the XSet opened by the answered XUID holds, if any.
    const char* kept;
    // The stored nonbinding clip's "version.counter" (null: unchecked) and
    // "prev.clip".
    const char* version;
    Previous previous;
  } rows[] = {
      {"new, unchanged", fresh(kUnrestricted, unchanged), Answer::kNewXUID, 0, "1", nullptr, nullptr,
       Previous::kUnchecked},
      {"committed, unchanged",
       [&](XUIDBytes& earlier) {
         XSetPtr x = newXSet(kUnrestricted);
         earlier = commit(*x);
         return x;
       },
       Answer::kSameXUID, 0, "", nullptr, nullptr, Previous::kUnchecked},
      {"new, a nonbinding field", fresh(kUnrestricted, nonbindingField), Answer::kNewXUID, 0, "2,1", "app.note", "1",
       Previous::kEmpty},
      {"committed, a nonbinding change",
       [&](XUIDBytes& earlier) {
         XSetPtr x = reopened(true, kUnrestricted, earlier);
         change(*x, false, "app.note2", "m");
         return x;
       },
       Answer::kSameXUID, 0, "2,1", nullptr, "2", Previous::kTheOneBefore},
      {"committed, a binding change",
       [&](XUIDBytes& earlier) {
         XSetPtr x = reopened(false, kUnrestricted, earlier);
         change(*x, true, "app.kind2", "c");
         return x;
       },
       Answer::kNewXUID, 0, "1", "app.kind2", nullptr, Previous::kUnchecked},
      {"read-only", [&](XUIDBytes& earlier) { return reopened(true, KVL_XSet::READ_ONLY_MODE_STR, earlier); },
       Answer::kRefused, 1009, "", nullptr, nullptr, Previous::kUnchecked},
      {"a job running", changedAnd(jobRunning), Answer::kRefused, 1041, "", nullptr, nullptr, Previous::kUnchecked},
      {"import stream open", changedAnd([](XSetUnderTest& x) { x.mContext->importStreamOpen = true; }),
       Answer::kRefused, 1034, "", nullptr, nullptr, Previous::kUnchecked},
      {"export stream open", changedAnd([](XSetUnderTest& x) { x.mContext->exportStreamOpen = true; }),
       Answer::kRefused, 1034, "", nullptr, nullptr, Previous::kUnchecked},
      // The cluster names the clip by the kind the clip already carries; an
      // id of another kind than the commit writes is refused outside the
      // core's test mode, after the write.
      {"a written id of the wrong kind",
       fresh(kUnrestricted,
             [](XSetUnderTest& x) { KQAPI_Access::KQClip_SetClipKindText(x.getClipByBinding(true), "3"); }),
       Answer::kRefused, -10204, "3", nullptr, nullptr, Previous::kUnchecked},
      {"restricted, new, unchanged", fresh(kRestricted, unchanged), Answer::kNewXUID, 0, "1", nullptr, nullptr,
       Previous::kUnchecked},
      {"restricted, new, only nonbinding changes", fresh(kRestricted, nonbindingField), Answer::kNewXUID, 0, "2,1",
       "app.note", "1", Previous::kEmpty},
      {"restricted, new, a binding change, no nonbinding clip", fresh(kRestricted, bindingField), Answer::kRefused,
       1009, "", nullptr, nullptr, Previous::kUnchecked},
      // Refused before the nonbinding clip is written: the clips it would
      // store name no XUID the commit could answer.
      {"restricted, new, a binding change and a nonbinding clip",
       fresh(kRestricted,
             [&](XSetUnderTest& x) {
               bindingField(x);
               nonbindingField(x);
             }),
       Answer::kRefused, 1009, "", nullptr, nullptr, Previous::kUnchecked},
      {"restricted, committed, reopened, a nonbinding change",
       [&](XUIDBytes& earlier) {
         XSetPtr x = reopened(true, kRestricted, earlier);
         change(*x, false, "app.note2", "m");
         return x;
       },
       Answer::kSameXUID, 0, "2,1", nullptr, "2", Previous::kTheOneBefore},
      {"a restricted copy with a nonbinding clip",
       [&](XUIDBytes& earlier) { return restrictedCopy(true, false, earlier); }, Answer::kNewXUID, 0, "2,1",
       "app.copied", nullptr, Previous::kUnchecked},
      {"a restricted copy without a nonbinding clip",
       [&](XUIDBytes& earlier) { return restrictedCopy(false, true, earlier); }, Answer::kNewXUID, 0, "1", "app.copied",
       nullptr, Previous::kUnchecked},
  };
  // The clip kinds of the clip writes the cluster received since
  // forgetTraffic, joined by ",".
  const auto clipWritesSent = [&] {
    std::string kinds;
    for (const testcluster::RecordedPacket& p : mPeer.cluster()->engine().recorder().received()) {
      if (p.messageId() == testcluster::kMsgZad && p.requestType() == testcluster::kZadExport &&
          p.packet.getInt(testcluster::kFieldExportIsClip, 0) == 1) {
        kinds += (kinds.empty() ? "" : ",") + p.packet.getText(testcluster::kFieldExportClipRole);
      }
    }
    return kinds;
  };
  // Outside the core's test mode, where a written id of the wrong kind is
  // refused.
  struct TestModeOff {
    TestModeOff() { KQCore::setTestMode(0); }
    ~TestModeOff() { KQCore::setTestMode(mWas); }
    const unsigned char mWas = KQCore::isTestModeEnabled();
  } testModeOff;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XUIDBytes earlier;
    XSetPtr xset = row.make(earlier);
    const std::string bindingBefore = xset->mBindingClipID;
    const std::string nonbindingBefore = xset->mNonbindingClipID;
    const bool dirtyBefore = xset->mContext->dirty;
    forgetTraffic();
    char out[KVL_XUID::kXUIDSize];
    std::memset(out, 0x5A, sizeof out);
    const int status = vimStatusOf([&] { xset->commit(out); });
    const XUIDBytes answered(out, sizeof out);
    EXPECT_EQ(row.written, clipWritesSent());
    switch (row.answer) {
      case Answer::kNewXUID: {
        ASSERT_EQ(0, status);
        EXPECT_NE(earlier, answered);
        EXPECT_EQ(commitXUIDOf(xset->mBindingClipID), answered);
        EXPECT_TRUE(xset->mContext->inCleanXUIDState());
        EXPECT_TRUE(xset->isResident());
        XSetPtr reopenedXSet = openXSet(KVL_XUID(answered.data(), false), KVL_XSet::READ_ONLY_MODE_STR);
        EXPECT_STREQ(xset->mBindingClipID, reopenedXSet->mBindingClipID);
        EXPECT_STREQ(xset->mNonbindingClipID, reopenedXSet->mNonbindingClipID);
        if (row.kept != nullptr) {
          StKQTag tag(reopenedXSet->findTag(row.kept, nullptr));
          EXPECT_NE(nullptr, tag.get()) << row.kept << " is not in the XSet its XUID opens";
        }
        break;
      }
      case Answer::kSameXUID:
        EXPECT_EQ(0, status);
        EXPECT_EQ(earlier, answered);
        EXPECT_EQ(bindingBefore, xset->mBindingClipID) << "the binding descriptor was rewritten";
        EXPECT_TRUE(xset->mContext->inCleanXUIDState());
        break;
      case Answer::kRefused:
        EXPECT_EQ(row.status, status);
        EXPECT_EQ(std::string(sizeof out, '\x5A'), answered);
        EXPECT_EQ(dirtyBefore, xset->mContext->dirty) << "a refused commit changed the dirty state";
        EXPECT_EQ(nonbindingBefore, xset->mNonbindingClipID);
        if (row.written[0] == '\0') {
          EXPECT_EQ(bindingBefore, xset->mBindingClipID);
        }
        break;
    }
    if (row.version != nullptr) {
      const testcluster::StoredDescriptor nonbinding = stored(xset->mNonbindingClipID);
      EXPECT_EQ(std::optional<std::string>(row.version), nonbinding.standardItem(KVL_XSet::kVersionCounterItem));
      if (row.previous == Previous::kEmpty) {
        EXPECT_EQ(std::optional<std::string>(""), nonbinding.standardItem(KVL_XSet::kPreviousClipItem));
      } else if (row.previous == Previous::kTheOneBefore) {
        EXPECT_EQ(std::optional<std::string>(nonbindingBefore), nonbinding.standardItem(KVL_XSet::kPreviousClipItem));
      }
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
      {"retention value invalid", [](XSetUnderTest& x) { x.mRetentionPolicyValueInvalid = true; }, 1048},
      {"auto-delete value invalid", [](XSetUnderTest& x) { x.mAutoDeletePolicyValueInvalid = true; }, 1048},
      {"shred value invalid", [](XSetUnderTest& x) { x.mShredPolicyValueInvalid = true; }, 1048},
      {"abandoned", [](XSetUnderTest& x) { x.mContext->markAbandoned(true); }, 1020},
      {"corrupt", [](XSetUnderTest& x) { x.mContext->markCorrupt(true); }, 1023},
      // What the cluster holds of that XStream is unknown.
      {"an XStream write failed", [](XSetUnderTest& x) { x.markXStreamWriteFailed(true, "field"); }, 1024},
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

// The cluster refuses a partial write of one of the XSet's XStreams: the
// stream answers 1024 from then on, and each commit refuses with 1024
// before it sends anything, the caller's buffer and the dirty state as they
// were.
TEST_F(CommitTest, AnXStreamWriteTheClusterRefusedRefusesEveryCommitBeforeAnythingIsSent) {
  const int kWireRefused = 2;
  // More than the core holds back of a XAM write: the partial write goes to
  // the cluster while it runs.
  const size_t kBeyondHeldBytes = 100000;
  const int kAttempts = 2;
  change(*mXSet, false, "app.note", "n");
  makeXSetXStreamField(*mXSet, "app.stream", true);
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "app.stream", false, false);
  ASSERT_TRUE(writer);
  mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                               .reply(testcluster::Reply::status(kWireRefused)));
  EXPECT_NE(0, vimStatusOf([&] { writeXSetXStream(*writer, xsetXStreamBytes(kBeyondHeldBytes, 1)); }));
  EXPECT_EQ(1024, vimStatusOf([&] { writeXSetXStream(*writer, "more"); }));

  forgetTraffic();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    char out[KVL_XUID::kXUIDSize];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(1024, vimStatusOf([&] { mXSet->commit(out); }));
    EXPECT_EQ(0u, packetsSinceForgotten()) << "the refused commit sent something";
    EXPECT_EQ(std::string(sizeof out, '\x5A'), std::string(out, sizeof out));
    EXPECT_TRUE(mXSet->mContext->isDirtyForBinding(true));
    EXPECT_STREQ(KVL_XSet::sNullAttribValue, mXSet->mBindingClipID);
  }
  EXPECT_EQ(0, closeXSetXStream(writer));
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
