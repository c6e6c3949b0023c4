// Core failures under the XSet's retention, thrown or recorded as the
// thread's last error: the retention test never answers "free" because the
// core failed (a clock it cannot read is a status, any other failure is
// "retained"), and a base change whose clip write fails after its checks
// leaves fields, marks and the binding clip's items as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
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
#include "testcluster/Capabilities.h"
#include "testcluster/StoredDescriptor.h"

namespace {

const struct {
  const char* name;
  int how;
} kPolicyFaultWays[] = {{"thrown", kKQInterceptThrow}, {"recorded", kKQInterceptRecord}};

// The core's no-cluster code as the call layer converts it.
const int kPolicyFaultConnectFailed = 1025;
const int kPolicyFaultInvalidPolicy = 1046;
const int kPolicyFaultHoldUnsupported = -10158;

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
    EXPECT_EQ(kPolicyFaultConnectFailed, vimStatusOf([&] { mXSet->isRetained(&retained); })) << way.name;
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

// A clip write refused after the checks (the period of a binding duration,
// of a new XSet's first nonbinding duration, of a binding duration over a
// stored nonbinding one, the class of a binding policy): all as before,
// items that were present put back, and the next write stores what a write
// without the attempt stores.
TEST_F(PolicyFaultsTest, ABaseChangeWhoseWriteFailsLeavesEverythingAsItWas) {
  const struct {
    const char* name;
    std::function<void(XSetUnderTest&)> before;
    std::function<void(XSetUnderTest&)> change;
    const char* entry;
    int code;
    int status;
    bool durationForm;
  } rows[] = {
      {"binding duration", [](XSetUnderTest&) {}, [](XSetUnderTest& x) { x.setBaseRetention(true, 2000); },
       "_IKQClip_SetRetentionPeriod", -10162, -10162, true},
      {"first nonbinding duration", [](XSetUnderTest&) {}, [](XSetUnderTest& x) { x.setBaseRetention(false, 1500); },
       "_IKQClip_SetRetentionPeriod", -10162, -10162, true},
      {"binding over a stored nonbinding duration",
       [](XSetUnderTest& x) {
         x.setBaseRetention(false, 2000);
         x.commitPolicies();
       },
       [](XSetUnderTest& x) { x.setBaseRetention(true, 3000); }, "_IKQClip_SetRetentionPeriod", -10162, -10162, true},
      {"binding policy", [](XSetUnderTest&) {}, [](XSetUnderTest& x) { x.applyBaseRetentionPolicy(true, "c30"); },
       "_IKQClip_SetRetentionClass", -10001, kPolicyFaultInvalidPolicy, false},
  };
  const PeerSwitches switches{testcluster::Capabilities(), {testcluster::RetentionClass{"c30", 30}}, false};
  for (const auto& row : rows) {
    for (const auto& way : kPolicyFaultWays) {
      SCOPED_TRACE(std::string(row.name) + " " + way.name);
      XSetStoreCase tried(XSetPeer::kTestCluster, switches);
      tried.open();
      XSetStoreCase untouched(XSetPeer::kTestCluster, switches);
      untouched.open();
      XSetUnderTest& xset = *tried.mXSet;
      row.before(xset);
      row.before(*untouched.mXSet);
      PolicyFaultSnapshot before = snapshot(xset);
      // The duration form normalises the stored duration before its checks,
      // and it stays so.
      if (row.durationForm) {
        xset.mPolicyManager->normalizeRetentionDuration(before.duration);
      }
      int64_t actualBefore = 0;
      const int actualStatus = vimStatusOf([&] { xset.getActualRetentionDuration("base", &actualBefore); });
      ASSERT_EQ(0, mStandIn.failNext(row.entry, row.code, way.how));
      EXPECT_EQ(row.status, vimStatusOf([&] { row.change(xset); }));
      EXPECT_EQ(before, snapshot(xset));
      int64_t actual = 0;
      EXPECT_EQ(actualStatus, vimStatusOf([&] { xset.getActualRetentionDuration("base", &actual); }));
      EXPECT_EQ(actualBefore, actual);
      xset.writeBinding();
      untouched.mXSet->writeBinding();
      const testcluster::StoredDescriptor triedStored(tried.mPeer.descriptor(xset.mBindingClipID));
      const testcluster::StoredDescriptor untouchedStored(untouched.mPeer.descriptor(untouched.mXSet->mBindingClipID));
      for (const char* name : {KVL_XSet_PolicyManager::kBaseEnabledItem, KVL_XSet_PolicyManager::kPeriodItem,
                               KVL_XSet_PolicyManager::kBaseDurationDefinedItem, KVL_XSet_PolicyManager::kClassItem}) {
        EXPECT_EQ(untouchedStored.standardItem(name), triedStored.standardItem(name)) << name;
      }
      EXPECT_EQ(untouched.mPeer.changeable(untouched.mXSet->mBindingClipID),
                tried.mPeer.changeable(xset.mBindingClipID));
      untouched.close();
      tried.close();
    }
  }
}

// Clearing the holds fails after the other items went: the failure passes
// on and the fields stay as they were, the hold among them.
TEST_F(PolicyFaultsTest, AResetWhoseHoldClearFailsLeavesTheFields) {
  XSetStoreCase held(XSetPeer::kTestCluster, PeerSwitches{});
  held.open();
  XSetUnderTest& xset = *held.mXSet;
  xset.setBaseRetention(true, 2000);
  xset.commitPolicies();
  xset.hold("h1");
  KVL_XSet_PolicyManager& m = *xset.mPolicyManager;
  ASSERT_TRUE(m.onHold);
  for (const auto& way : kPolicyFaultWays) {
    const PolicyFaultSnapshot before = snapshot(xset);
    const bool eventStateChanged = m.eventStateChanged;
    ASSERT_EQ(0, mStandIn.failNext("_IKQClip_SetRetentionHold", kPolicyFaultHoldUnsupported, way.how));
    EXPECT_EQ(kPolicyFaultHoldUnsupported, vimStatusOf([&] { m.resetManagementFields(); })) << way.name;
    const PolicyFaultSnapshot after = snapshot(xset);
    EXPECT_EQ(before.enabled, after.enabled) << way.name;
    EXPECT_EQ(before.duration, after.duration) << way.name;
    EXPECT_EQ(before.binding, after.binding) << way.name;
    EXPECT_EQ(before.userDefined, after.userDefined) << way.name;
    EXPECT_TRUE(m.onHold) << way.name;
    EXPECT_EQ(eventStateChanged, m.eventStateChanged) << way.name;
  }
  held.close();
}

}  // namespace
