// Core failures under the XSet's retention, thrown or recorded as the
// thread's last error: the retention test never answers "free" because the
// core failed (a clock it cannot read is a status, any other failure is
// "retained"), and a base change whose clip write fails after its checks
// leaves fields, marks and the binding clip's items as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "LogCapture.h"
#include "VIM_Exception.h"
#include "VIM_Exceptions.h"
#include "testcluster/StoredDescriptor.h"

namespace {

const struct {
  const char* name;
  int how;
} kPolicyFaultWays[] = {{"thrown", kKQInterceptThrow}, {"recorded", kKQInterceptRecord}};

// Everything a refused base change must leave as it was.
struct PolicyFaultSnapshot {
  bool enabled;
  int64_t duration;
  bool binding;
  bool userDefined;
  std::string policy;
  bool policyDefined;
  bool dirty;
  bool bindingDirty;
  std::map<std::string, std::string> items;  // present items only

  bool operator==(const PolicyFaultSnapshot& o) const {
    return enabled == o.enabled && duration == o.duration && binding == o.binding && userDefined == o.userDefined &&
           policy == o.policy && policyDefined == o.policyDefined && dirty == o.dirty &&
           bindingDirty == o.bindingDirty && items == o.items;
  }
};

std::ostream& operator<<(std::ostream& out, const PolicyFaultSnapshot& s) {
  out << "{enabled " << s.enabled << ", duration " << s.duration << ", binding " << s.binding << ", user "
      << s.userDefined << ", policy \"" << s.policy << "\" " << s.policyDefined << ", dirty " << s.dirty << "/"
      << s.bindingDirty << ",";
  for (const auto& [name, value] : s.items) {
    out << " " << name << "=" << value;
  }
  return out << "}";
}

class PolicyFaultsTest : public testing::Test, protected XSetStoreCase {
protected:
  PolicyFaultsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}

  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    open();
  }
  void TearDown() override { close(); }

  KVL_XSet_PolicyManager& manager() { return *mXSet->mPolicyManager; }

  static PolicyFaultSnapshot snapshot(XSetUnderTest& xset) {
    KVL_XSet_PolicyManager& m = *xset.mPolicyManager;
    PolicyFaultSnapshot s{m.baseEnabled,    m.baseDuration, m.baseBinding, m.baseDurationUserDefined,
                          m.basePolicy,     m.basePolicyDefined, xset.getContext()->dirty,
                          xset.getContext()->bindingDirty, {}};
    KQClip* clip = xset.getClipByBinding(true);
    for (const char* name : {KVL_XSet_PolicyManager::kBaseEnabledItem, KVL_XSet_PolicyManager::kPeriodItem,
                             KVL_XSet_PolicyManager::kBaseDurationDefinedItem, KVL_XSet_PolicyManager::kClassItem}) {
      KQStringBuffer value;
      if (vimStatusOf([&] { KQAPI_Access::KQClip_GetDescriptionAttribute(clip, name, value); }) == 0) {
        s.items[name] = value.toStringConst();
      }
    }
    for (const char* name :
         {KVL_XSet_PolicyManager::kNonbindingBaseDuration, KVL_XSet_PolicyManager::kNonbindingBasePolicy}) {
      KQStringBuffer value;
      KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, value);
      if (!value.isEmpty()) {
        s.items[name] = value.toStringConst();
      }
    }
    return s;
  }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
};

// A clock that cannot be read is a status, never an answer.
TEST_F(PolicyFaultsTest, AClockThatCannotBeReadIsAStatus) {
  mXSet->setBaseRetention(true, 2000);
  for (const auto& way : kPolicyFaultWays) {
    ASSERT_EQ(0, mStandIn.failNext("_IKQPool_GetClusterTime", -10020, way.how));
    bool retained = false;
    EXPECT_NE(0, vimStatusOf([&] { mXSet->isRetained(&retained); })) << way.name;
  }
  bool retained = false;
  mXSet->isRetained(&retained);
  EXPECT_TRUE(retained);
}

// The creation time unreadable: retained, and said so at verbosity 1.
TEST_F(PolicyFaultsTest, AnyOtherFailureAnswersRetained) {
  mXSet->setBaseRetention(true, 2000);
  for (const auto& way : kPolicyFaultWays) {
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    ASSERT_EQ(0, mStandIn.failNext("_IKQClip_GetCreationDate", -10021, way.how));
    bool retained = false;
    EXPECT_EQ(0, vimStatusOf([&] { mXSet->isRetained(&retained); })) << way.name;
    EXPECT_TRUE(retained) << way.name;
    EXPECT_TRUE(log.contains("isRetained() could not decide")) << way.name;

    // The call layer's row itself raises the failure's VIM status.
    ASSERT_EQ(0, mStandIn.failNext("_IKQClip_GetCreationDate", -10021, way.how));
    KQStringBuffer date;
    EXPECT_EQ(VIMXSetInaccessibleException::kStatus,
              vimStatusOf([&] { KQAPI_Access::KQClip_GetCreationDate(mXSet->getClipByBinding(true), date); }))
        << way.name;
  }
}

// The clip's period refused after the checks (binding, and the period 0 of
// a new XSet's first nonbinding duration): all as before, and the next
// write stores what a write without the attempt stores.
TEST_F(PolicyFaultsTest, ABaseChangeWhoseWriteFailsLeavesEverythingAsItWas) {
  const struct {
    bool binding;
    int64_t duration;
  } rows[] = {{true, 2000}, {false, 1500}};
  for (const auto& row : rows) {
    for (const auto& way : kPolicyFaultWays) {
      SCOPED_TRACE(std::string(way.name) + (row.binding ? " binding" : " nonbinding"));
      XSetStoreCase tried(XSetPeer::kTestCluster);
      tried.open();
      XSetStoreCase untouched(XSetPeer::kTestCluster);
      untouched.open();
      XSetUnderTest& xset = *tried.mXSet;
      PolicyFaultSnapshot before = snapshot(xset);
      // The stored duration is normalised before the checks, and stays so.
      xset.mPolicyManager->normalizeRetentionDuration(before.duration);
      ASSERT_EQ(0, mStandIn.failNext("_IKQClip_SetRetentionPeriod", -10162, way.how));
      EXPECT_EQ(-10162, vimStatusOf([&] { xset.setBaseRetention(row.binding, row.duration); }));
      EXPECT_EQ(before, snapshot(xset));
      int64_t actual = 0;
      EXPECT_EQ(1013, vimStatusOf([&] { xset.getActualRetentionDuration("base", &actual); }));
      xset.writeBinding();
      untouched.mXSet->writeBinding();
      const testcluster::StoredDescriptor triedStored(tried.mPeer.descriptor(xset.mBindingClipID));
      const testcluster::StoredDescriptor untouchedStored(untouched.mPeer.descriptor(untouched.mXSet->mBindingClipID));
      for (const char* name : {KVL_XSet_PolicyManager::kBaseEnabledItem, KVL_XSet_PolicyManager::kPeriodItem,
                               KVL_XSet_PolicyManager::kBaseDurationDefinedItem, KVL_XSet_PolicyManager::kClassItem}) {
        EXPECT_EQ(untouchedStored.standardItem(name), triedStored.standardItem(name)) << name;
      }
      EXPECT_EQ(untouched.mPeer.changeable(untouched.mXSet->mBindingClipID), tried.mPeer.changeable(xset.mBindingClipID));
      untouched.close();
      tried.close();
    }
  }
}

}  // namespace
