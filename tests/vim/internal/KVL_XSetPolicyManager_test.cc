// The XSet's base retention as the peer stores it: a nonbinding duration is
// a changeable item in whole seconds and keeps the binding clip free of the
// cluster's default, a binding one is the clip's period; durations only
// grow, stay within the pool's bounds, and one the core cannot hold is
// refused; policies are the pool's classes. The previous value of a
// changeable item is kept on the nonbinding clip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "LogCapture.h"
#include "VIM_Exception.h"
#include "VIM_TestStatus.h"
#include "VIM_Utils.h"
#include "testcluster/Capabilities.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/StoredDescriptor.h"

namespace {

const int kBaseInvalidValue = 1045;
const int kBaseInvalidPolicy = 1046;
const int64_t kBaseMax = KVL_XSet_PolicyManager::kMaxRetentionMillis;
const int kBaseNoClusterTime = 1025;
const int kBaseNotSupported = 1032;

// An XSet on a test cluster with its clock set, opened with the given
// capabilities and classes.
class BaseCase : public XSetStoreCase {
public:
  BaseCase() : XSetStoreCase(XSetPeer::kTestCluster, PeerSwitches{testcluster::Capabilities(), {}, true}) {}

  void openWith(const testcluster::Capabilities& capabilities, std::vector<testcluster::RetentionClass> classes = {}) {
    mPeer.cluster()->engine().setCapabilities(capabilities.document());
    mPeer.cluster()->engine().setRetentionClasses(std::move(classes));
    open();
  }

  KVL_XSet_PolicyManager& manager() { return *mXSet->mPolicyManager; }

  std::string clipMutable(const char* name) {
    KQStringBuffer value;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(mXSet->getClipByBinding(true), name, value);
    return value.toStringConst();
  }

  std::optional<std::string> storedMeta(const char* name) {
    return testcluster::StoredDescriptor(mPeer.descriptor(mXSet->mBindingClipID)).standardItem(name);
  }

  std::optional<std::string> storedChangeable(const char* name) {
    const std::map<std::string, std::string> items = mPeer.changeable(mXSet->mBindingClipID);
    const auto found = items.find(name);
    return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

class BaseRetentionTest : public testing::Test, protected BaseCase {
protected:
  void TearDown() override { close(); }
};

// The first nonbinding duration of a new XSet rounds up to whole seconds
// and sets the binding clip's period to 0; once stored, the same or a
// shorter duration is refused, infinite is taken, and nothing finite after
// it.
TEST_F(BaseRetentionTest, ANonbindingDurationIsStoredInSecondsAndOnlyGrows) {
  openWith(testcluster::Capabilities());
  mXSet->setBaseRetention(false, 1500);
  EXPECT_EQ(2000, manager().baseDuration);
  mXSet->commitPolicies();
  EXPECT_EQ(std::optional<std::string>("2"), storedChangeable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
  EXPECT_EQ(std::optional<std::string>("0"), storedMeta(KVL_XSet_PolicyManager::kPeriodItem));
  EXPECT_EQ(std::nullopt, storedMeta(KVL_XSet_PolicyManager::kBaseDurationDefinedItem));

  mXSet->reopen();
  EXPECT_EQ(2000, manager().baseDuration);
  EXPECT_FALSE(manager().baseBinding);
  int64_t actual = 0;
  mXSet->getActualRetentionDuration("base", &actual);
  EXPECT_EQ(2000, actual);
  const struct {
    int64_t duration;
    int status;
  } steps[] = {{2000, kBaseInvalidValue}, {1000, kBaseInvalidValue}, {-1, 0}, {5000, kBaseInvalidValue}};
  for (const auto& step : steps) {
    EXPECT_EQ(step.status, vimStatusOf([&] { mXSet->setBaseRetention(false, step.duration); })) << step.duration;
  }
  EXPECT_EQ("-1", clipMutable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
}

// A binding duration is the clip's own period with the two markers and no
// changeable item; moving it to nonbinding afterwards makes the binding
// part dirty too, as the period leaves the descriptor.
TEST_F(BaseRetentionTest, ABindingDurationIsTheClipsPeriod) {
  openWith(testcluster::Capabilities());
  mXSet->setBaseRetention(true, 2000);
  mXSet->commitPolicies();
  EXPECT_EQ(std::optional<std::string>("2"), storedMeta(KVL_XSet_PolicyManager::kPeriodItem));
  EXPECT_EQ(std::optional<std::string>("true"), storedMeta(KVL_XSet_PolicyManager::kBaseDurationDefinedItem));
  EXPECT_EQ(std::optional<std::string>("true"), storedMeta(KVL_XSet_PolicyManager::kBaseEnabledItem));
  EXPECT_EQ(std::nullopt, storedChangeable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));

  mXSet->reopen();
  EXPECT_TRUE(manager().baseBinding);
  EXPECT_EQ(2000, manager().baseDuration);
  ASSERT_FALSE(mXSet->getContext()->dirty);
  mXSet->setBaseRetention(false, 3000);
  EXPECT_TRUE(mXSet->getContext()->isDirtyForBinding(true));
  mXSet->commitPolicies();
  // The period left the descriptor; the core's write puts the pool's
  // default in its place ("-2": this pool has none).
  EXPECT_EQ(std::optional<std::string>("-2"), storedMeta(KVL_XSet_PolicyManager::kPeriodItem));
  EXPECT_EQ(std::nullopt, storedMeta(KVL_XSet_PolicyManager::kBaseDurationDefinedItem));
  EXPECT_EQ(std::optional<std::string>("3"), storedChangeable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
}

// Moving the base from nonbinding to binding changes the descriptor and
// removes the nonbinding item: the new binding clip still carries every
// other changeable item (the history lists and a hold). The XSet refuses
// the change while held, so the manager is driven directly here.
TEST_F(BaseRetentionTest, MovingTheBaseToBindingKeepsTheClipsOtherChangeableItems) {
  openWith(testcluster::Capabilities());
  mXSet->setBaseRetention(false, 2000);
  mXSet->getClipByBinding(false);
  mXSet->commitPolicies();
  for (int i = 0; i < 2; ++i) {
    mXSet->writeNonbindingClipUpdate();
    mXSet->writeBinding();
  }
  mXSet->hold("h1");
  const std::map<std::string, std::string> before = mPeer.changeable(mXSet->mBindingClipID);
  const std::string heldId = mXSet->mBindingClipID;
  ASSERT_EQ(1u, before.count(KVL_XSet::sHistoryClipIDEntry));
  ASSERT_EQ(1u, before.count(KVL_XSet::sHistoryDatetimeEntry));
  ASSERT_EQ(std::optional<std::string>("h1"), storedChangeable(KVL_XSet_PolicyManager::kHoldItem));

  manager().applyBaseRetentionState(true, true, 5000);
  mXSet->commitPolicies();
  ASSERT_NE(heldId, std::string(mXSet->mBindingClipID)) << "a changed binding clip is a new clip";
  EXPECT_EQ(std::optional<std::string>("5"), storedMeta(KVL_XSet_PolicyManager::kPeriodItem));
  EXPECT_EQ(std::nullopt, storedChangeable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
  EXPECT_EQ(std::optional<std::string>(before.at(KVL_XSet::sHistoryClipIDEntry)),
            storedChangeable(KVL_XSet::sHistoryClipIDEntry));
  EXPECT_EQ(std::optional<std::string>(before.at(KVL_XSet::sHistoryDatetimeEntry)),
            storedChangeable(KVL_XSet::sHistoryDatetimeEntry));
  EXPECT_EQ(std::optional<std::string>("h1"), storedChangeable(KVL_XSet_PolicyManager::kHoldItem));
}

// The pool's bounds, and a pool without a default: nothing is kept of a
// refused duration.
TEST_F(BaseRetentionTest, DurationsStayWithinThePoolsBounds) {
  const testcluster::Capabilities upTo10 = testcluster::Capabilities().minMax(true).fixedMinimum(0).fixedMaximum(10);
  const testcluster::Capabilities from5 = testcluster::Capabilities().minMax(true).fixedMinimum(5).fixedMaximum(-1);
  const struct {
    const char* pool;
    testcluster::Capabilities caps;
    bool binding;
    int64_t duration;
    int status;
  } rows[] = {
      {"min-max 0..10 s", upTo10, true, 10000, 0},
      {"min-max 0..10 s", upTo10, true, 10001, kBaseInvalidValue},
      {"min-max 0..10 s", upTo10, false, 10001, kBaseInvalidValue},
      {"min-max from 5 s", from5, false, 4000, kBaseInvalidValue},
      {"min-max from 5 s", from5, true, -1, 0},
      // The period 0 that keeps a new XSet's binding clip free of the
      // cluster's default is below that minimum: the core refuses it, and
      // the change is taken back.
      {"min-max from 5 s", from5, false, -1, -10162},
      {"bounds without min-max", testcluster::Capabilities().fixedMinimum(5).fixedMaximum(10), false, 60000, 0},
      {"no default", testcluster::Capabilities(), false, -2, kBaseInvalidValue},
      {"default 70 s", testcluster::Capabilities().retentionDefault(70), true, -2, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.pool) + " " + std::to_string(row.duration));
    BaseCase one;
    one.openWith(row.caps);
    EXPECT_EQ(row.status, vimStatusOf([&] { one.mXSet->setBaseRetention(row.binding, row.duration); }));
    if (row.status != 0) {
      EXPECT_EQ("", one.clipMutable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
      EXPECT_FALSE(one.manager().baseDurationUserDefined);
      EXPECT_FALSE(one.mXSet->getContext()->dirty);
    }
    one.close();
  }
}

// A policy is one of the pool's classes: binding it is the clip's class,
// nonbinding a changeable item; the duration is the class's period.
// The base duration is the management policy's only while it comes from a
// binding class of a stored XSet: not on a new XSet, not for a nonbinding
// class, and no longer once the application sets a duration itself.
TEST_F(BaseRetentionTest, TheBaseIsTheManagementPolicysOnlyFromABindingClassOfAStoredXSet) {
  const std::vector<testcluster::RetentionClass> classes = {testcluster::RetentionClass{"c30", 30}};
  openWith(testcluster::Capabilities(), classes);
  mXSet->applyBaseRetentionPolicy(true, "c30");
  EXPECT_FALSE(manager().isBaseRetentionDurationManagementPolicyDefined()) << "new XSet";
  mXSet->commitPolicies();
  mXSet->reopen();
  EXPECT_TRUE(manager().isBaseRetentionDurationManagementPolicyDefined()) << "stored, binding class";
  mXSet->setBaseRetention(true, 60000);
  EXPECT_FALSE(manager().isBaseRetentionDurationManagementPolicyDefined()) << "user-defined duration";

  BaseCase nonbinding;
  nonbinding.openWith(testcluster::Capabilities(), classes);
  nonbinding.mXSet->applyBaseRetentionPolicy(false, "c30");
  nonbinding.mXSet->commitPolicies();
  nonbinding.mXSet->reopen();
  EXPECT_FALSE(nonbinding.manager().isBaseRetentionDurationManagementPolicyDefined()) << "nonbinding class";
  nonbinding.close();
}

TEST_F(BaseRetentionTest, APolicyIsOneOfThePoolsClasses) {
  const struct {
    bool binding;
    const char* policy;
    int status;
    const char* storedClass;       // null: none
    const char* storedChangeable;  // null: none
  } rows[] = {
      {true, "c30", 0, "c30", nullptr},
      {false, "c30", 0, nullptr, "c30"},
      {true, "c99", kBaseInvalidPolicy, nullptr, nullptr},
      {false, "C30", kBaseInvalidPolicy, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.policy) + (row.binding ? " binding" : " nonbinding"));
    BaseCase one;
    one.openWith(testcluster::Capabilities(), {testcluster::RetentionClass{"c30", 30}});
    EXPECT_EQ(row.status, vimStatusOf([&] { one.mXSet->applyBaseRetentionPolicy(row.binding, row.policy); }));
    if (row.status == 0) {
      int64_t actual = 0;
      one.mXSet->getActualRetentionDuration("base", &actual);
      EXPECT_EQ(30000, actual);
    }
    one.mXSet->commitPolicies();
    const std::optional<std::string> cls = one.storedMeta(KVL_XSet_PolicyManager::kClassItem);
    EXPECT_EQ(row.storedClass == nullptr ? std::nullopt : std::optional<std::string>(row.storedClass), cls);
    const std::optional<std::string> item = one.storedChangeable(KVL_XSet_PolicyManager::kNonbindingBasePolicy);
    EXPECT_EQ(row.storedChangeable == nullptr ? std::nullopt : std::optional<std::string>(row.storedChangeable),
              item);
    one.close();
  }
}

class NormaliseTest : public testing::Test, protected BaseCase {
protected:
  void TearDown() override { close(); }
};

// Whole seconds, rounded up; -1 alone is infinite; -2 is the pool's
// default; a duration the core cannot hold is refused, never wrapped.
TEST_F(NormaliseTest, DurationsBecomeWholeSecondsOrAreRefused) {
  openWith(testcluster::Capabilities().retentionDefault(70));
  const struct {
    int64_t duration;
    int status;
    int64_t normalised;
    bool infinite;
  } rows[] = {
      {1, 0, 1000, false},
      {999, 0, 1000, false},
      {1000, 0, 1000, false},
      {1001, 0, 2000, false},
      {0, 0, 0, false},
      {-1, 0, -1, true},
      {-2, 0, 70000, false},
      {kBaseMax, 0, kBaseMax, false},
      {kBaseMax + 1, kBaseInvalidValue, 0, false},
      {INT64_MAX - 999, 0, kBaseMax, false},
      {kBaseMax - 999, 0, kBaseMax, false},
      {INT64_MAX, kBaseInvalidValue, 0, false},
  };
  for (const auto& row : rows) {
    int64_t duration = row.duration;
    bool infinite = false;
    EXPECT_EQ(row.status, vimStatusOf([&] { infinite = manager().normalizeRetentionDuration(duration); }))
        << row.duration;
    if (row.status == 0) {
      EXPECT_EQ(row.normalised, duration) << row.duration;
      EXPECT_EQ(row.infinite, infinite) << row.duration;
    }
  }
  EXPECT_EQ(kBaseInvalidValue, vimStatusOf([&] { mXSet->setBaseRetention(false, INT64_MAX); }));
  EXPECT_EQ("", clipMutable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
  EXPECT_FALSE(manager().baseDurationUserDefined);
}

TEST_F(NormaliseTest, APoolWithoutADefaultGivesMinusTwoSeconds) {
  openWith(testcluster::Capabilities());
  int64_t duration = -2;
  EXPECT_FALSE(manager().normalizeRetentionDuration(duration));
  EXPECT_EQ(-2000, duration);
}

// A clip without a base duration reads as the pool's default in
// milliseconds, of any sign: a pool without one gives -2000.
TEST(BaseReadTest, AClipWithoutADurationReadsAsThePoolsDefault) {
  const struct {
    const char* pool;
    testcluster::Capabilities caps;
    int64_t duration;
  } rows[] = {
      {"no default", testcluster::Capabilities(), -2000},
      {"default -1", testcluster::Capabilities().retentionDefault(-1), -1000},
      {"default 70 s", testcluster::Capabilities().retentionDefault(70), 70000},
      // Beyond what the core holds: infinite, never wrapped.
      {"default too large", testcluster::Capabilities().retentionDefault(INT64_MAX / 1000 + 1), -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pool);
    BaseCase one;
    one.openWith(row.caps);
    one.manager().readBaseRetentionState(one.mXSet->getClipByBinding(true));
    EXPECT_EQ(row.duration, one.manager().baseDuration);
    one.close();
  }
}

// A reset takes every retention item and hold off the binding clip: after
// the commit the stored clip has none, and the state read back is that of
// no retention. Binding and nonbinding event retentions use other items.
TEST(ResetTest, AResetLeavesNoRetentionItemAndNoHold) {
  const int64_t kHour = 3600000;
  for (const bool eventBinding : {true, false}) {
    SCOPED_TRACE(eventBinding ? "binding event" : "nonbinding event");
    BaseCase one;
    one.openWith(testcluster::Capabilities(), {testcluster::RetentionClass{"c60", 60}});
    XSetUnderTest& x = *one.mXSet;
    x.setBaseRetention(true, 10000);
    x.applyBaseRetentionPolicy(false, "c60");
    x.createRetention(eventBinding, "event");
    x.setRetentionEnabledFlag("event", eventBinding, true);
    x.setRetentionDuration("event", eventBinding, kHour);
    x.setRetentionStarttime("event", eventBinding);
    x.commitPolicies();
    x.hold("h1");
    ASSERT_EQ(std::optional<std::string>("h1"), one.storedChangeable(KVL_XSet_PolicyManager::kHoldItem));
    ASSERT_EQ(std::optional<std::string>("c60"), one.storedChangeable(KVL_XSet_PolicyManager::kNonbindingBasePolicy));
    ASSERT_EQ(std::optional<std::string>(KVL_XSet_PolicyManager::kEnabledValue),
              eventBinding ? one.storedMeta(KVL_XSet_PolicyManager::kEventEnabledMeta)
                           : one.storedChangeable(KVL_XSet_PolicyManager::kEventEnabledMutable));

    KVL_XSet_PolicyManager& m = one.manager();
    m.resetManagementFields();
    EXPECT_FALSE(m.baseEnabled);
    EXPECT_EQ(-2, m.baseDuration);
    EXPECT_TRUE(m.baseBinding);
    EXPECT_FALSE(m.baseDurationUserDefined);
    EXPECT_FALSE(m.basePolicyDefined);
    EXPECT_STREQ("", m.basePolicy);
    EXPECT_FALSE(m.eventCreated);
    EXPECT_FALSE(m.eventEnabledDefined);
    EXPECT_FALSE(m.eventDurationDefined);
    EXPECT_FALSE(m.eventStarttimeDefined);
    EXPECT_FALSE(m.eventEnabledChanged || m.eventDurationChanged || m.eventPolicyChanged || m.eventStarttimeChanged ||
                 m.eventCreatedChanged);
    EXPECT_TRUE(m.eventStateChanged);
    EXPECT_FALSE(m.onHold);

    x.commitPolicies();
    for (const auto& [name, value] : one.mPeer.changeable(x.mBindingClipID)) {
      EXPECT_NE(0u, name.rfind("xam.xset.retention.", 0)) << name << "=" << value;
      EXPECT_NE(0u, name.rfind("vclipdescription.retention.", 0)) << name << "=" << value;
    }
    for (const char* name : {KVL_XSet_PolicyManager::kBaseDurationDefinedItem, KVL_XSet_PolicyManager::kClassItem,
                             KVL_XSet_PolicyManager::kEventListMeta, KVL_XSet_PolicyManager::kEventEnabledMeta,
                             KVL_XSet_PolicyManager::kEventDurationMeta, KVL_XSet_PolicyManager::kEventPolicyMeta,
                             KVL_XSet_PolicyManager::kEventStartMeta}) {
      EXPECT_EQ(std::nullopt, one.storedMeta(name)) << name;
    }
    EXPECT_FALSE(m.baseDurationUserDefined);
    EXPECT_FALSE(m.basePolicyDefined);
    EXPECT_FALSE(m.eventCreated);
    EXPECT_FALSE(m.eventEnabledDefined);
    EXPECT_FALSE(m.onHold);
    one.close();
  }
}

// Each base change ends, as the read does, with the whole base state at
// verbosity 5.
TEST(BaseLogTest, EveryBaseChangeEndsWithTheWholeBaseState) {
  const struct {
    const char* end;
    std::function<void(XSetUnderTest&)> call;
    const char* value;  // one state line with the change's value
  } rows[] = {
      {"End applyBaseRetentionState", [](XSetUnderTest& x) { x.setBaseRetention(false, 1500); },
       "   base duration = [2000 ms]"},
      {"End applyBaseRetentionPolicy", [](XSetUnderTest& x) { x.applyBaseRetentionPolicy(true, "c30"); },
       "   base policy   = [\"c30\"]"},
      {"End readBaseRetentionState",
       [](XSetUnderTest& x) { x.mPolicyManager->readBaseRetentionState(x.getClipByBinding(true)); },
       "   base enabled  = [true]"},
  };
  const char* const stateLines[] = {"   base enabled  = [", "   base binding  = [", "   base duration = [",
                                    "   base duration user defined = [", "   base policy   = ["};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.end);
    BaseCase one;
    one.openWith(testcluster::Capabilities(), {testcluster::RetentionClass{"c30", 30}});
    LogCapture log(KQLogging::LEVEL_DBG1, KQLogging::APP);
    row.call(*one.mXSet);
    log.stop();
    const std::vector<std::string>& lines = log.all();
    size_t end = 0;
    while (end < lines.size() &&
           lines[end].find(std::string("[KVL_XSet_PolicyManager] ") + row.end) == std::string::npos) {
      ++end;
    }
    ASSERT_LT(end + std::size(stateLines), lines.size());
    for (size_t i = 0; i < std::size(stateLines); ++i) {
      EXPECT_NE(std::string::npos, lines[end + 1 + i].find(stateLines[i])) << lines[end + 1 + i];
    }
    EXPECT_TRUE(log.contains(row.value));
    one.close();
  }
}

// A changeable item that changes or goes keeps its former value in a stored
// string field of the nonbinding clip.
TEST(PrevValueTest, TheFormerValueIsKeptOnTheNonbindingClip) {
  const struct {
    const char* what;
    std::function<void(XSetUnderTest&)> change;
    std::optional<std::string> current;
  } rows[] = {
      {"written again", [](XSetUnderTest& x) { x.setBaseRetention(false, 3000); }, "3"},
      {"deleted",
       [](XSetUnderTest& x) {
         x.deleteMutableFieldWithNonbindingPrevFieldUpdate(x.getClipByBinding(true),
                                                           KVL_XSet_PolicyManager::kNonbindingBaseDuration, "");
       },
       std::nullopt},
  };
  const std::string field = std::string(KVL_XSet::kPrevFieldPrefix) + KVL_XSet_PolicyManager::kNonbindingBaseDuration;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    BaseCase one;
    one.openWith(testcluster::Capabilities());
    one.mXSet->setBaseRetention(false, 2000);
    EXPECT_FALSE(one.mXSet->hasNonBindingClip());
    row.change(*one.mXSet);
    ASSERT_TRUE(one.mXSet->hasNonBindingClip());
    one.mXSet->commitPolicies();
    const testcluster::StoredDescriptor stored(one.mPeer.descriptor(one.mXSet->mNonbindingClipID));
    std::optional<std::string> kept;
    for (const testcluster::StoredTag& tag : stored.topLevelTags()) {
      if (tag.name == field) {
        kept = tag.attributes.count(KVL_XSet::kValueAttribute) ? tag.attributes.at(KVL_XSet::kValueAttribute) : "";
      }
    }
    EXPECT_EQ(std::optional<std::string>("2"), kept);
    EXPECT_EQ(row.current, one.storedChangeable(KVL_XSet_PolicyManager::kNonbindingBaseDuration));
    one.close();
  }
}

class RetainedTest : public testing::Test, protected XSetStoreCase {
protected:
  RetainedTest() : XSetStoreCase(XSetPeer::kTestCluster, PeerSwitches{testcluster::Capabilities(), {}, true}) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  KVL_XSet_PolicyManager& manager() { return *mXSet->mPolicyManager; }

  bool retained() {
    bool answer = false;
    mXSet->isRetained(&answer);
    return answer;
  }

  // The event as started at the clock's start, with that duration.
  void startEvent(int64_t duration) {
    KQStringBuffer text;
    KQAPI_Access::KQTime_MillisecondsToString(XSetStorePeer::kClockStart, text);
    char datetime[KVL_XSet_PolicyManager::kTextSize] = {};
    std::snprintf(datetime, sizeof datetime, "%s", text.toStringConst());
    VIM_Utils::convertToXamDatetime(datetime);
    KVL_XSet_PolicyManager& m = manager();
    m.eventEnabled = m.eventEnabledDefined = true;
    std::snprintf(m.eventStarttime, sizeof m.eventStarttime, "%s", datetime);
    m.eventStarttimeDefined = true;
    m.eventDuration = duration;
    m.eventDurationDefined = true;
  }
};

// The base retention runs from the XSet's creation by the cluster's clock.
TEST_F(RetainedTest, TheBaseRetentionEndsByTheClustersClock) {
  mXSet->setBaseRetention(true, 2000);
  EXPECT_TRUE(retained());
  advanceClock(1000);
  EXPECT_TRUE(retained());
  advanceClock(2000);
  EXPECT_FALSE(retained());
}

// An event not yet started retains whatever the durations; one started an
// hour ago for half an hour does not; an end beyond every time retains.
TEST_F(RetainedTest, TheEventRetentionRunsFromItsStart) {
  const int64_t kHour = 3600000;
  manager().eventEnabled = manager().eventEnabledDefined = true;
  manager().eventDuration = 0;
  manager().eventDurationDefined = true;
  EXPECT_TRUE(retained());

  mXSet->setBaseRetention(true, 0);
  startEvent(kHour / 2);
  advanceClock(kHour);
  EXPECT_FALSE(retained());
  startEvent(kBaseMax);
  EXPECT_TRUE(retained());
}

// A cluster clock that gives no time after 1970 dates nothing: a status, and
// no answer. Before 1970 the core cannot convert the time; within the
// epoch's first second it converts to 0.
TEST_F(RetainedTest, AClockWithoutATimeIsAStatus) {
  mXSet->setBaseRetention(true, 2000);
  const struct {
    int64_t clock;
    int status;
  } rows[] = {{-60000, kBaseNotSupported}, {500, kBaseNoClusterTime}};
  for (const auto& row : rows) {
    setClock(row.clock);
    bool answer = false;
    EXPECT_EQ(row.status, vimStatusOf([&] { mXSet->isRetained(&answer); })) << row.clock;
    EXPECT_FALSE(answer) << row.clock;
  }
}

}  // namespace
