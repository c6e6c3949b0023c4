// An XSet's life after it was made, on the test cluster: opened by an XUID
// of this system, by a plain clip id or by a foreign XUID, or copied; each
// failing open leaves nothing counted, open or written. Also job
// submission.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_CRC.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIM_TestStatus.h"

namespace {

const int64_t kLifecycleHour = 3600000;
const int64_t kLifecycleDay = 24 * kLifecycleHour;

using OpenedXSet = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;

// What an application passes for an XUID: the text in 80 bytes.
KVL_XUID lifecycleGiven(const std::string& text) {
  char bytes[KVL_XUID::kXUIDSize] = {};
  std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes - 1));
  return KVL_XUID(bytes, false);
}

// A valid XUID of another vendor with payload.
KVL_XUID lifecycleForeign(const std::string& payload) {
  unsigned char bytes[KVL_XUID::kXUIDSize] = {};
  bytes[1] = 0x01;
  bytes[2] = 0x02;
  bytes[3] = 0x03;
  const int length = KVL_XUID::kHeaderSize + static_cast<int>(payload.size());
  bytes[5] = static_cast<unsigned char>(length);
  std::memcpy(bytes + KVL_XUID::kHeaderSize, payload.data(), payload.size());
  const uint16_t crc = crcFast(bytes, length);
  bytes[6] = static_cast<unsigned char>(crc >> 8);
  bytes[7] = static_cast<unsigned char>(crc & 0xFF);
  return KVL_XUID(reinterpret_cast<const char*>(bytes), false);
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
  KVL_XUID commitWithNonbinding() {
    mXSet->createStringTagHelper("kept", true, "v", false);
    mXSet->getClipByBinding(false);
    mXSet->commitPolicies();
    mXSet->updateNonbindingHistoryLists();
    mXSet->writeBinding();
    return mXSet->bindingXUID();
  }
  // A clip written by plain core calls; its id.
  std::string writePlainClip() {
    StKQClip clip(KQAPI_Access::KQClip_Create(mXSystem->getPool(), "plain"));
    char id[KVL_XSet::kClipIDSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), id, 0);
    return id;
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
  const std::string plain = writePlainClip();
  std::string missing;
  {
    OpenedXSet gone(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    gone->commitPolicies();
    missing = gone->mBindingClipID;
    KQAPI_Access::KQClip_Delete(mXSystem->getPool(), missing.c_str());
  }
  const KVL_XUID foreign = lifecycleForeign("a foreign id");
  ASSERT_TRUE(foreign.isValid());
  ASSERT_FALSE(foreign.isFromKVL());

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
      {"XUID of a deleted clip", KVL_XUID(missing.c_str(), true), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1030},
      {"plain id of a deleted clip", lifecycleGiven(missing), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1029},
      {"neither XUID nor clip id", lifecycleGiven("not an xuid at all"), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1029},
      {"foreign XUID, no alias", foreign, KVL_XSet::UNRESTRICTED_MODE_STR, false, 1030},
      {"plain id of a plain core clip", lifecycleGiven(plain), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1032},
      {"XUID of a plain core clip", KVL_XUID(plain.c_str(), true), KVL_XSet::UNRESTRICTED_MODE_STR, false, 1032},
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
    opened.reset();
    EXPECT_EQ(before, xsetCount());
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

private:
  const char* mType;
  int* mHalts;
  bool* mClosingAtEnd;
};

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
// a query job is not run yet and leaves no job attached.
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
  EXPECT_EQ(1032, vimStatusOf([&] { mXSet->submitJob(); }));
  EXPECT_FALSE(mXSet->isJobAttached());
  mXSet->mContext->importStreamOpen = true;
  EXPECT_EQ(1034, vimStatusOf([&] { mXSet->submitJob(); }));
  mXSet->mContext->importStreamOpen = false;
}

}  // namespace
