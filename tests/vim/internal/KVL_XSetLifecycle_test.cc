// An XSet's life after it was made, on the test cluster: opened by an XUID
// of this system, by a plain clip id or by a foreign XUID, or copied; each
// failing open leaves nothing counted, open or written. Also the access
// check, the delete (refused before anything goes under retention and under
// a hold, and leaving the XSet usable when it fails), close and abandon,
// field presence, and job submission.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "FieldContainerFixture.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_FieldIterator.h"
#include "KVL_KeyAssociation.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "KVL_XSet_SyntheticStandardFields.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIM_API.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleRegistry.h"
#include "VIM_NewHandles.h"
#include "VIM_TestStatus.h"

namespace {

const int64_t kLifecycleHour = 3600000;
const int64_t kLifecycleDay = 24 * kLifecycleHour;

// What an application passes for an XUID: the text in 80 bytes.
KVL_XUID lifecycleGiven(const std::string& text) {
  char bytes[KVL_XUID::kXUIDSize] = {};
  std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes - 1));
  return KVL_XUID(bytes, false);
}

PeerSwitches lifecycleSwitches(const char* mode = nullptr) {
  PeerSwitches switches;
  if (mode != nullptr) {
    switches.caps.mode(mode);
  }
  switches.clock = true;
  return switches;
}

class LifecycleCase : public XSetStoreCase {
public:
  explicit LifecycleCase(const PeerSwitches& switches) : XSetStoreCase(XSetPeer::kTestCluster, switches) {}

  long xsetCount() { return mXSystem->getIndirection()->getXSetInstanceCount(); }
  size_t storedDescriptors() {
    return mPeer.cluster()->engine().store().objects().list(testcluster::ObjectKind::kDescriptor).size();
  }
  bool stored(const std::string& id) { return KQAPI_Access::KQClip_Exists(mXSystem->getPool(), id.c_str()); }

  // The case's XSet committed with a binding field "kept" and a nonbinding
  // clip that the binding clip's history names; its XUID.
  KVL_XUID commitWithNonbinding() { return commitWithNonbinding(*mXSet); }
  static KVL_XUID commitWithNonbinding(XSetUnderTest& xset) {
    xset.createStringTagHelper("kept", true, "v", false);
    xset.getClipByBinding(false);
    xset.commitPolicies();
    xset.updateNonbindingHistoryLists();
    xset.writeBinding();
    return xset.bindingXUID();
  }
  // The XUID of another such XSet whose nonbinding clip was deleted since:
  // its binding clip opens, its nonbinding clip does not.
  KVL_XUID nonbindingDeletedXUID() {
    OpenedXSet other(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    const KVL_XUID xuid = commitWithNonbinding(*other);
    KQAPI_Access::KQClip_Delete(mXSystem->getPool(), other->mNonbindingClipID);
    return xuid;
  }
  // The XUID of a committed XSet whose binding clip was deleted since.
  KVL_XUID deletedXSetXUID() {
    OpenedXSet gone(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    gone->commitPolicies();
    KQAPI_Access::KQClip_Delete(mXSystem->getPool(), gone->mBindingClipID);
    return gone->bindingXUID();
  }
  // Keeps xuid's alias to value's text; false where alias clips are not
  // built.
  bool aliasTo(const KVL_XUID& xuid, const char* value) {
    char key[KVL_XUID::kTextBufferSize] = {};
    xuid.toString(key);
    const int status = vimStatusOf([&] { KVL_KeyAssociation::createAlias(mXSystem.get(), key, value); });
    EXPECT_EQ(0, status);
    return status == 0;
  }
  // Deletes xset: gone on success, still the caller's otherwise.
  int deleteStatus(OpenedXSet& xset) {
    const int status = vimStatusOf([&] { xset->deleteXSet(); });
    if (status == 0) {
      xset.release();
    }
    return status;
  }
};

class XSetLifecycleTest : public testing::Test, protected LifecycleCase {
protected:
  XSetLifecycleTest() : LifecycleCase(lifecycleSwitches()) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }
};

// ---- open ----

TEST_F(XSetLifecycleTest, EachOpenPathAnswersAsItsRowSays) {
  const KVL_XUID committed = commitWithNonbinding();
  const std::string binding = mXSet->mBindingClipID;
  const std::string nonbinding = mXSet->mNonbindingClipID;
  const KVL_XUID deleted = deletedXSetXUID();
  const KVL_XUID nonbindingGone = nonbindingDeletedXUID();
  char missingId[KVL_XUID::kClipIDBufferSize] = {};
  deleted.extractClipID(missingId);
  const std::string missing = missingId;
  const KVL_XUID foreign = XSetUnderTest::foreignXUID("a foreign id");
  ASSERT_TRUE(foreign.isValid());
  ASSERT_FALSE(foreign.isFromKVL());
  const KVL_XUID aliasedToNonbinding = XSetUnderTest::foreignXUID("aliased to a nonbinding clip");
  char nonbindingXUID[KVL_XUID::kTextBufferSize] = {};
  KVL_XUID(nonbinding.c_str(), true).toString(nonbindingXUID);
  ASSERT_TRUE(aliasTo(aliasedToNonbinding, nonbindingXUID));

  const struct {
    const char* what;
    KVL_XUID xuid;
    const char* mode;
    bool copy;
    int status;
  } rows[] = {
      {"XUID of a binding clip", committed, KVL_XSet::UNRESTRICTED_MODE_STR, false, 0},
      {"XUID, readonly", committed, KVL_XSet::READ_ONLY_MODE_STR, false, 0},
      {"plain id of a binding clip", lifecycleGiven(binding), KVL_XSet::RESTRICTED_MODE_STR, false, 0},
      {"plain id of a nonbinding clip", lifecycleGiven(nonbinding), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1029},
      {"XUID of a nonbinding clip, no alias", KVL_XUID(nonbinding.c_str(), true), KVL_XSet::UNRESTRICTED_MODE_STR,
       false, 1030},
      {"XUID of a deleted clip", deleted, KVL_XSet::UNRESTRICTED_MODE_STR, false, 1030},
      // The binding clip was taken before the failure: it is closed again.
      {"XUID whose nonbinding clip was deleted", nonbindingGone, KVL_XSet::UNRESTRICTED_MODE_STR, false, 1030},
      {"plain id of a deleted clip", lifecycleGiven(missing), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1029},
      {"neither XUID nor clip id", lifecycleGiven("not an xuid at all"), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1029},
      {"foreign XUID, no alias", foreign, KVL_XSet::UNRESTRICTED_MODE_STR, false, 1030},
      {"foreign XUID, alias naming a nonbinding clip", aliasedToNonbinding, KVL_XSet::UNRESTRICTED_MODE_STR, false,
       1030},
      {"unknown mode", committed, "writable", false, 1009},
      {"copy, readonly", committed, KVL_XSet::READ_ONLY_MODE_STR, true, 1009},
  };
  const long before = xsetCount();
  const size_t written = storedDescriptors();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OpenedXSet opened;
    EXPECT_EQ(row.status,
              vimStatusOf([&] { opened.reset(new XSetUnderTest(mXSystem.get(), row.xuid, row.mode, row.copy)); }));
    EXPECT_EQ(written, storedDescriptors()) << "an open writes nothing";
    if (row.status != 0) {
      EXPECT_EQ(before, xsetCount()) << "a failed open is not counted";
      continue;
    }
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(before + 1, xsetCount());
    EXPECT_EQ(binding, opened->mBindingClipID);
    EXPECT_EQ(nonbinding, opened->mNonbindingClipID);
    EXPECT_STREQ("NULL", opened->mMappingClipID);
    ASSERT_NE(nullptr, opened->getXUIDObject());
    EXPECT_TRUE(opened->getXUIDObject()->equals(committed)) << "a plain id gets the XUID of its clip";
    EXPECT_TRUE(opened->mContext->inCleanXUIDState());
    EXPECT_TRUE(opened->isResident());
    EXPECT_EQ(binding, opened->mContext->guid);
    EXPECT_TRUE(opened->containsField("kept"));
    opened.reset();
    EXPECT_EQ(before, xsetCount());
  }
}

// A foreign XUID, and one of this system whose clip is missing or not a
// binding clip, open the XSet their alias names; the XSet keeps the XUID it
// was opened by and the alias clip's id. An alias that names no XUID, or a
// clip that is no binding clip, opens nothing and leaves the ids as they
// were.
TEST_F(XSetLifecycleTest, AnAliasOpensTheXSetItNames) {
  const KVL_XUID committed = commitWithNonbinding();
  const std::string binding = mXSet->mBindingClipID;
  const std::string nonbinding = mXSet->mNonbindingClipID;
  char value[KVL_XUID::kTextBufferSize] = {};
  committed.toString(value);
  const struct {
    const char* what;
    KVL_XUID xuid;
    bool copy;
  } rows[] = {
      {"foreign XUID", XSetUnderTest::foreignXUID("aliased"), false},
      {"XUID of a nonbinding clip", KVL_XUID(nonbinding.c_str(), true), false},
      {"XUID of a deleted clip", deletedXSetXUID(), false},
      {"foreign XUID, copied", XSetUnderTest::foreignXUID("aliased for a copy"), true},
  };
  const long before = xsetCount();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(aliasTo(row.xuid, value));
    OpenedXSet opened = openXSet(row.xuid, KVL_XSet::UNRESTRICTED_MODE_STR, row.copy);
    EXPECT_EQ(binding, opened->mBindingClipID);
    EXPECT_EQ(nonbinding, opened->mNonbindingClipID);
    const std::string mapping = opened->mMappingClipID;
    ASSERT_EQ(53u, mapping.size());
    EXPECT_EQ('3', mapping[38]) << "an alias clip's id";
    ASSERT_NE(nullptr, opened->mXUID);
    EXPECT_TRUE(opened->mXUID->equals(row.xuid));
    EXPECT_EQ(row.copy, opened->mContext->notResident);
    EXPECT_TRUE(opened->containsField("kept"));
    opened.reset();
    EXPECT_EQ(before, xsetCount());
  }

  char nonbindingXUID[KVL_XUID::kTextBufferSize] = {};
  KVL_XUID(nonbinding.c_str(), true).toString(nonbindingXUID);
  const struct {
    const char* what;
    const char* value;
  } wrongRows[] = {
      {"aliased to no XUID", "not an xuid"},
      {"aliased to a nonbinding clip", nonbindingXUID},
  };
  for (const auto& row : wrongRows) {
    SCOPED_TRACE(row.what);
    const KVL_XUID wrong = XSetUnderTest::foreignXUID(row.what);
    ASSERT_TRUE(aliasTo(wrong, row.value));
    EXPECT_EQ(1030, vimStatusOf([&] { openXSet(wrong, KVL_XSet::UNRESTRICTED_MODE_STR); }));
    EXPECT_EQ(before, xsetCount());
    char id[KVL_XSet::kClipIDSize] = "as it was";
    EXPECT_EQ(1030, vimStatusOf([&] { mXSet->openMappedClip(wrong, id); }));
    EXPECT_STREQ("as it was", id);
    EXPECT_STREQ("NULL", mXSet->mMappingClipID);
  }
}

// A copy is a new XSet made from the stored one: dirty in both parts, never
// committed, and both clips dated by the cluster's clock at the copy.
TEST_F(XSetLifecycleTest, ACopyIsNewAndDatedByTheClusterClock) {
  const KVL_XUID committed = commitWithNonbinding();
  auto creation = [](KQClip* clip) {
    KQStringBuffer date;
    KQAPI_Access::KQClip_GetCreationDate(clip, date);
    return KQAPI_Access::KQTime_StringToMilliseconds(date.toStringConst());
  };
  OpenedXSet original = openXSet(committed, KVL_XSet::READ_ONLY_MODE_STR);
  const long long bindingMade = creation(original->getClipByBinding(true));
  const long long nonbindingMade = creation(original->getClipByBinding(false));
  original.reset();
  advanceClock(kLifecycleDay);

  OpenedXSet copy = openXSet(committed, KVL_XSet::UNRESTRICTED_MODE_STR, true);
  EXPECT_TRUE(copy->mContext->dirty);
  EXPECT_TRUE(copy->mContext->bindingDirty);
  EXPECT_FALSE(copy->isResident());
  EXPECT_EQ(nullptr, copy->getXUIDObject()) << "a copy gets its own XUID when committed";
  const long long bindingCopied = creation(copy->getClipByBinding(true));
  const long long nonbindingCopied = creation(copy->getClipByBinding(false));
  // The clock goes on locally between the cluster's answers: a minute is
  // far more than the test takes.
  const long long kSlack = 60000;
  EXPECT_GE(bindingCopied - bindingMade, kLifecycleDay);
  EXPECT_LT(bindingCopied - bindingMade, kLifecycleDay + kSlack);
  EXPECT_GE(nonbindingCopied - nonbindingMade, kLifecycleDay);
  EXPECT_LT(nonbindingCopied - nonbindingMade, kLifecycleDay + kSlack);
}

// ---- access ----

TEST_F(XSetLifecycleTest, AccessAnswersByTheGroupsOfTheLow32Bits) {
  const struct {
    int64_t mask;
    int status;
    bool granted;
  } rows[] = {
      {0x007FFFFF, 1003, false}, {0x100000000LL, 1003, false}, {0x80000000LL, 0, true},  {0x180000000LL, 0, true},
      {0x48000000LL, 0, true},   {0x00800000, 0, false},       {0xFF800000LL, 0, false},
  };
  ASSERT_TRUE(mXSystem->isAuthorizedFor(0x80000000LL));
  ASSERT_FALSE(mXSystem->isAuthorizedFor(0x00800000LL));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mask);
    bool granted = !row.granted;
    EXPECT_EQ(row.status, vimStatusOf([&] { mXSet->access(row.mask, &granted); }));
    if (row.status == 0) {
      EXPECT_EQ(row.granted, granted);
    }
  }
}

// ---- close and abandon ----

TEST_F(XSetLifecycleTest, AnOpenIteratorHoldsBackTheClose) {
  int64_t handle = 0;
  mXSet->openFieldIterator("", &handle);
  EXPECT_EQ(1034, vimStatusOf([&] { mXSet->close(); }));
  EXPECT_EQ(1, xsetCount());
  bool granted = false;
  EXPECT_EQ(0, vimStatusOf([&] { mXSet->access(0x80000000LL, &granted); })) << "still open";
  vimMadeView<KVL_FieldIterator>(handle)->retire();
  mXSet.release()->close();
  EXPECT_EQ(0, xsetCount());
}

TEST_F(XSetLifecycleTest, AfterAbandonOnlyCloseIsAnswered) {
  mXSet->abandon();
  bool granted = false;
  int64_t handle = 0;
  EXPECT_EQ(1020, vimStatusOf([&] { mXSet->abandon(); }));
  EXPECT_EQ(1020, vimStatusOf([&] { mXSet->access(0x80000000LL, &granted); }));
  EXPECT_EQ(1020, vimStatusOf([&] { mXSet->deleteXSet(); }));
  EXPECT_EQ(1020, vimStatusOf([&] { mXSet->openFieldIterator("", &handle); }));
  EXPECT_EQ(1020, vimStatusOf([&] { mXSet->submitJob(); }));
  EXPECT_EQ(1020, vimStatusOf([&] { mXSet->haltJob(); }));
  EXPECT_FALSE(mXSet->containsField("anything"));
  mXSet.release()->close();
  EXPECT_EQ(0, xsetCount());
}

// ---- fields ----

TEST_F(XSetLifecycleTest, ContainsFieldAnswersFalseOnAnyFailure) {
  mXSet->createStringTagHelper("present", true, "v", false);
  EXPECT_TRUE(mXSet->containsField("present"));
  EXPECT_FALSE(mXSet->containsField("pres"));
  EXPECT_FALSE(mXSet->containsField("absent"));
  EXPECT_FALSE(mXSet->containsField(nullptr));
  EXPECT_FALSE(mXSet->containsField(std::string(600, 'n').c_str()));
  EXPECT_EQ(0, mXSet->getIndirection()->getXIteratorInstanceCount()) << "no iterator is left open";
  for (bool* flag : {&mXSet->mContext->importStreamOpen, &mXSet->mContext->exportStreamOpen}) {
    *flag = true;
    int64_t handle = 0;
    EXPECT_EQ(1034, vimStatusOf([&] { mXSet->openFieldIterator("", &handle); }));
    EXPECT_FALSE(mXSet->containsField("present"));
    *flag = false;
  }
}

// ContainsField answers for each name what an iterator over that name
// lists: stored fields of either clip, moved or not, but no hidden, deleted
// or merely similar name; the computed fields shown in the XSet's state,
// but not those a computed-field set answers for without showing them.
TEST_F(XSetLifecycleTest, ContainsFieldAnswersWhatAnIteratorOverTheNameLists) {
  using Standard = KVL_XSet_SyntheticStandardFields;
  const std::string hidden = std::string(KVL_XSet::kHiddenFieldPrefix) + "x";
  for (const char* name : {"b.field", "gone", "moved", hidden.c_str()}) {
    mXSet->createStringTagHelper(name, true, "v", false);
  }
  mXSet->createStringTagHelper("n.field", false, "v", false);
  mXSet->createXStreamTagHelper("stream", false, "application/octet-stream", false);
  ASSERT_EQ(0, vimStatusOf([&] { mXSet->deleteField("gone"); }));
  ASSERT_EQ(0, vimStatusOf([&] { mXSet->setFieldAsNonbinding("moved"); }));
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "new");
    if (committed) {
      char xuid[KVL_XUID::kXUIDSize] = {};
      ASSERT_EQ(0, vimStatusOf([&] { mXSet->commit(xuid); }));
    }
    int64_t handle = 0;
    mXSet->openFieldIterator("", &handle);
    std::vector<std::string> asked = fieldIteratorNames(*fieldIteratorOf(handle));
    fieldIteratorOf(handle)->retire();
    EXPECT_LE(5u, asked.size());
    asked.insert(asked.end(), {"b.fiel", "b.field.", "gone", hidden, "absent", "", Standard::kXUIDField,
                               Standard::kDirtyField, Standard::kCommitTimeField, Standard::kAccessTimeField,
                               Standard::kResidencyTimeField, Standard::kXUIDTimeField});
    for (const std::string& name : asked) {
      EXPECT_EQ(KVL_FieldIterator::holds(*mXSet, name.c_str()), mXSet->containsField(name.c_str())) << name;
    }
    EXPECT_TRUE(mXSet->containsField("moved"));
    EXPECT_FALSE(mXSet->containsField("gone"));
    EXPECT_FALSE(mXSet->containsField(hidden.c_str()));
  }
}

// Through the exported function, on a registered XSet handle.
TEST_F(XSetLifecycleTest, TheContainsFieldEntryAnswersTheXSet) {
  mXSet->createStringTagHelper("present", true, "v", false);
  XSetUnderTest* xset = mXSet.release();
  const int64_t handle = VIM_HandleRegistry::of(VIM_HandleFamily::XSet).add(xset, static_cast<VIM_Interface*>(xset));
  unsigned char flag = 9;
  EXPECT_EQ(0, VIM_XSet_ContainsField(handle, "present", &flag));
  EXPECT_EQ(1, flag);
  EXPECT_EQ(0, VIM_XSet_ContainsField(handle, "absent", &flag));
  EXPECT_EQ(0, flag);
  EXPECT_EQ(0, VIM_XSet_Close(handle));
  flag = 9;
  EXPECT_EQ(1005, VIM_XSet_ContainsField(handle, "present", &flag));
  EXPECT_EQ(9, flag);
}

// ---- jobs ----

// A job that counts its halts and keeps the status it is given.
class CountingJob : public KVL_OrvalaJob {
public:
  CountingJob(KVL_XSet* xset, const char* type, int* halts, bool* closingAtEnd)
      : KVL_OrvalaJob(xset), mType(type), mHalts(halts), mClosingAtEnd(closingAtEnd) {
    setStatus(kStatusRunning);
  }
  ~CountingJob() override {
    if (mClosingAtEnd != nullptr) *mClosingAtEnd = isClosing();
  }
  const char* getType() const override { return mType; }
  void halt() override {
    ++*mHalts;
    setStatus(kStatusHalted);
  }
  void detachFromXSet() override {
    ++sDetaches;
    KVL_OrvalaJob::detachFromXSet();
  }
  static int sDetaches;

private:
  const char* mType;
  int* mHalts;
  bool* mClosingAtEnd;
};

int CountingJob::sDetaches = 0;

TEST_F(XSetLifecycleTest, ACommandThatNamesNoJobLeavesACompletedPlainJob) {
  const struct {
    const char* what;
    const char* command;  // null: no command field
  } rows[] = {{"no command", nullptr}, {"another command", "xam.job.other"}, {"empty command", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.command != nullptr) {
      mXSet->createString(KVL_XSet::kJobCommandField, false, row.command);
    }
    EXPECT_EQ(1035, vimStatusOf([&] { mXSet->submitJob(); }));
    ASSERT_TRUE(mXSet->isJobAttached());
    EXPECT_FALSE(mXSet->isJobRunning());
    EXPECT_TRUE(mXSet->isJobErrorSet());
    EXPECT_FALSE(mXSet->isQueryJobAttached());
    char text[KVL_OrvalaJob::kTextSize] = {};
    mXSet->mJob->getError(&text);
    EXPECT_STREQ("org.snia.xam::not_a_job", text);
    mXSet->mJob->getStatus(&text);
    EXPECT_STREQ("COMPLETE", text);
    if (row.command != nullptr) {
      mXSet->deleteField(KVL_XSet::kJobCommandField);
    }
  }
}

// An active job refuses the next submission; a finished one is replaced;
// without a query job maker a query job is not run and no job is attached.
TEST_F(XSetLifecycleTest, ASubmissionReplacesOnlyAFinishedJob) {
  int halts = 0;
  mXSet->mJob.reset(new CountingJob(mXSet.get(), KVL_OrvalaJob::sQueryType, &halts, nullptr));
  EXPECT_TRUE(mXSet->isJobRunning());
  EXPECT_TRUE(mXSet->isQueryJobAttached());
  EXPECT_EQ(1041, vimStatusOf([&] { mXSet->submitJob(); }));
  EXPECT_TRUE(mXSet->isQueryJobAttached()) << "the running job stays";
  mXSet->haltJob();
  EXPECT_EQ(1, halts);
  EXPECT_FALSE(mXSet->isJobRunning());
  mXSet->haltJob();
  EXPECT_EQ(1, halts) << "a job that is not active is not halted";

  EXPECT_EQ(1035, vimStatusOf([&] { mXSet->submitJob(); }));
  EXPECT_FALSE(mXSet->isQueryJobAttached()) << "the finished job was replaced";
  mXSet->createString(KVL_XSet::kJobCommandField, false, KVL_XSet::kQueryJobCommand);
  const KVL_OrvalaJob::QueryJobMaker maker = KVL_OrvalaJob::getQueryJobMaker();
  KVL_OrvalaJob::setQueryJobMaker(nullptr);
  EXPECT_EQ(1032, vimStatusOf([&] { mXSet->submitJob(); }));
  KVL_OrvalaJob::setQueryJobMaker(maker);
  EXPECT_FALSE(mXSet->isJobAttached());
  mXSet->mContext->importStreamOpen = true;
  EXPECT_EQ(1034, vimStatusOf([&] { mXSet->submitJob(); }));
  mXSet->mContext->importStreamOpen = false;
}

// Close shuts the job's gate only once it may close; the XSet's end lets
// the job go without halting it (a job's thread ends on its own).
TEST_F(XSetLifecycleTest, CloseShutsTheJobsGateAndTheEndLetsTheJobGo) {
  int halts = 0;
  bool closingAtEnd = false;
  mXSet->mJob.reset(new CountingJob(mXSet.get(), KVL_OrvalaJob::sType, &halts, &closingAtEnd));
  int64_t handle = 0;
  mXSet->openFieldIterator("", &handle);
  EXPECT_EQ(1034, vimStatusOf([&] { mXSet->close(); }));
  EXPECT_FALSE(mXSet->mJob->isClosing());
  vimMadeView<KVL_FieldIterator>(handle)->retire();
  const int detaches = CountingJob::sDetaches;
  mXSet.release()->close();
  EXPECT_EQ(0, halts);
  EXPECT_EQ(detaches + 1, CountingJob::sDetaches);
  EXPECT_TRUE(closingAtEnd);
}

// ---- delete ----

TEST_F(XSetLifecycleTest, DeleteRemovesTheBindingClipOnly) {
  const KVL_XUID committed = commitWithNonbinding();
  const std::string binding = mXSet->mBindingClipID;
  const std::string nonbinding = mXSet->mNonbindingClipID;
  for (const char* mode : {KVL_XSet::READ_ONLY_MODE_STR, KVL_XSet::RESTRICTED_MODE_STR}) {
    SCOPED_TRACE(mode);
    OpenedXSet limited = openXSet(committed, mode);
    EXPECT_EQ(1009, deleteStatus(limited));
  }
  OpenedXSet opened = openXSet(committed, KVL_XSet::UNRESTRICTED_MODE_STR);
  // What holds the XSet open refuses the delete before anything goes, not
  // at the close after it.
  const struct {
    const char* what;
    bool* flag;  // null: an iterator open
  } inUse[] = {
      {"import stream", &opened->mContext->importStreamOpen},
      {"export stream", &opened->mContext->exportStreamOpen},
      {"iterator", nullptr},
  };
  for (const auto& row : inUse) {
    SCOPED_TRACE(row.what);
    int64_t iterator = 0;
    if (row.flag != nullptr) {
      *row.flag = true;
    } else {
      opened->openFieldIterator("", &iterator);
    }
    EXPECT_EQ(1034, deleteStatus(opened));
    ASSERT_NE(nullptr, opened);
    EXPECT_TRUE(stored(binding));
    if (row.flag != nullptr) {
      *row.flag = false;
    } else {
      vimMadeView<KVL_FieldIterator>(iterator)->retire();
    }
  }
  const long before = xsetCount();
  EXPECT_EQ(0, deleteStatus(opened));
  EXPECT_EQ(before - 1, xsetCount()) << "a deleted XSet is closed";
  EXPECT_FALSE(stored(binding));
  EXPECT_TRUE(stored(nonbinding));
  EXPECT_EQ(1030, vimStatusOf([&] { openXSet(committed, KVL_XSet::READ_ONLY_MODE_STR); }));
}

// A binding clip that went since the XSet was opened (deleted elsewhere)
// does not stop the delete: the alias that leads to it goes, and the XSet
// closes.
TEST_F(XSetLifecycleTest, ADeleteGoesOnWhenTheBindingClipIsAlreadyGone) {
  const KVL_XUID committed = commitWithNonbinding();
  const std::string binding = mXSet->mBindingClipID;
  char value[KVL_XUID::kTextBufferSize] = {};
  committed.toString(value);
  const KVL_XUID foreign = XSetUnderTest::foreignXUID("aliased, binding clip gone");
  ASSERT_TRUE(aliasTo(foreign, value));
  OpenedXSet opened = openXSet(foreign, KVL_XSet::UNRESTRICTED_MODE_STR);
  const std::string alias = opened->mMappingClipID;
  ASSERT_TRUE(stored(alias));
  KQAPI_Access::KQClip_Delete(mXSystem->getPool(), binding.c_str());
  const long before = xsetCount();

  EXPECT_EQ(0, deleteStatus(opened));
  EXPECT_EQ(nullptr, opened) << "closed once deleted";
  EXPECT_EQ(before - 1, xsetCount());
  EXPECT_FALSE(stored(alias));
  EXPECT_EQ(1030, vimStatusOf([&] { openXSet(foreign, KVL_XSet::READ_ONLY_MODE_STR); }));
}

// Refused before anything is deleted: the XSet stays open and readable,
// and its XUID opens it again. The XSet refuses what it knows (retention
// where the cluster's mode is not "basic", its own hold) without asking the
// cluster; the cluster refuses the rest (retention under "basic", a hold
// placed since the XSet was opened).
TEST(XSetDeleteRefusedTest, RetentionAndHoldsStopTheDeleteBeforeAnythingGoes) {
  const struct {
    const char* what;
    const char* mode;  // null: the cluster names none
    bool retain;
    bool holdHere;
    bool holdElsewhere;
    int status;
    bool clusterAsked;
  } rows[] = {
      {"retained, compliance mode", "compliance", true, false, false, 1042, false},
      {"retained, no mode", nullptr, true, false, false, 1042, false},
      {"retained, basic mode", "basic", true, false, false, 1042, true},
      {"on hold", "basic", false, true, false, 1043, false},
      {"held since it was opened", "basic", false, false, true, 1043, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LifecycleCase c(lifecycleSwitches(row.mode));
    c.open();
    if (row.retain) {
      c.mXSet->setBaseRetention(true, kLifecycleHour);
    }
    const KVL_XUID committed = c.commitWithNonbinding();
    const std::string binding = c.mXSet->mBindingClipID;
    OpenedXSet opened = c.openXSet(committed, KVL_XSet::UNRESTRICTED_MODE_STR);
    if (row.holdHere) {
      opened->hold("h1");
    }
    if (row.holdElsewhere) {
      OpenedXSet other = c.openXSet(committed, KVL_XSet::UNRESTRICTED_MODE_STR);
      other->hold("h1");
    }
    {
      LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
      EXPECT_EQ(row.status, c.deleteStatus(opened));
      EXPECT_EQ(row.clusterAsked, log.contains("[KQAPI_Access] Start KQClip_Delete("));
    }
    ASSERT_NE(nullptr, opened);
    EXPECT_TRUE(c.stored(binding));
    EXPECT_TRUE(opened->containsField("kept"));
    EXPECT_EQ(0, vimStatusOf([&] { c.openXSet(committed, KVL_XSet::READ_ONLY_MODE_STR); }));
    opened.reset();
    c.close();
  }
}

}  // namespace
