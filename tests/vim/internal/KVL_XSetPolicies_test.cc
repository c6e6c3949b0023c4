// The XSet's policy operations: the policy kinds this system does not
// support are refused, imported policy values not applied make the actual
// values unreadable, a policy value may be changed only in the order of the
// create check, and each change marks the part it changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "KVL_XUID.h"
#include "VIM_Exception.h"
#include "VIM_TestStatus.h"

namespace {

// Statuses compared with what the calls below throw or what vimStatusOf returns; 0 from
// vimStatusOf means the call returned without throwing.
const int kPoliciesObjectInUse = 1034;
const int kPoliciesInvalidMode = 1009;
const int kPoliciesUnderHold = 1043;
const int kPoliciesNotSupported = 1032;
const int kPoliciesInvalidPolicy = 1046;
const int kPoliciesInvalidValue = 1048;
const int kPoliciesAlreadyDefined = 1015;
// One hour counted in milliseconds (3600 s × 1000).
constexpr int64_t kPoliciesHour = 3600000;

// SetUp opens the fixture's XSet on the test cluster and TearDown closes it, so mXSet is ready in
// every test body.
class PoliciesTest : public testing::Test, protected XSetStoreCase {
protected:
  PoliciesTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }
};

// Kinds of policy the system does not support: refused with an empty
// message, nothing marked.
TEST_F(PoliciesTest, UnsupportedKindsAreRefused) {
  // Each row pairs a call with the status it must throw; all rows run in turn on the same mXSet,
  // so a refused call must leave nothing behind for the next row.
  const struct {
    const char* name;
    std::function<void(KVL_XSet&)> call;
    int status;
  } rows[] = {
      {"access policy", [](KVL_XSet& x) { x.applyAccessPolicy(true, "p"); }, kPoliciesInvalidPolicy},
      {"auto-delete policy", [](KVL_XSet& x) { x.applyAutoDeletePolicy(false, "p"); }, kPoliciesInvalidPolicy},
      {"shred policy", [](KVL_XSet& x) { x.applyShredPolicy(true, "p"); }, kPoliciesInvalidPolicy},
      {"storage policy", [](KVL_XSet& x) { x.applyStoragePolicy(false, "p"); }, kPoliciesInvalidPolicy},
      {"set shred", [](KVL_XSet& x) { x.setShred(true, true); }, kPoliciesNotSupported},
      {"set auto-delete", [](KVL_XSet& x) { x.setAutoDelete(false, true); }, kPoliciesNotSupported},
      {"reset access fields", [](KVL_XSet& x) { x.resetAccessFields(); }, kPoliciesNotSupported},
      {"management policy \"default\"", [](KVL_XSet& x) { x.applyManagementPolicy(false, "default"); },
       kPoliciesAlreadyDefined},
      {"management policy \"strict\"", [](KVL_XSet& x) { x.applyManagementPolicy(true, "strict"); },
       kPoliciesInvalidPolicy},
      {"retention enabled policy", [](KVL_XSet& x) { x.applyRetentionEnabledPolicy("event", true, "default"); },
       kPoliciesInvalidPolicy},
  };
  for (const auto& row : rows) {
    try {
      // A call that returns instead of throwing is recorded by ADD_FAILURE, and the dirty check
      // below still runs for that row.
      row.call(*mXSet);
      ADD_FAILURE() << row.name << " accepted";
    } catch (const VIM_Exception& e) {
      EXPECT_EQ(row.status, e.getStatus()) << row.name;
      EXPECT_STREQ("", e.getMessage()) << row.name;
    }
    // Runs after both the accepted and the refused path, so a refusal that still marked the
    // context fails here.
    EXPECT_FALSE(mXSet->getContext()->dirty) << row.name;
  }
}

// False, unless an imported value of that kind is pending.
TEST_F(PoliciesTest, ActualValuesAreUnreadableWhileAnImportedValueIsPending) {
  // The flag starts true so that EXPECT_FALSE proves the getter wrote false rather than leaving
  // the value alone.
  bool flag = true;
  mXSet->getActualShred(&flag);
  EXPECT_FALSE(flag);
  flag = true;
  mXSet->getActualAutoDelete(&flag);
  EXPECT_FALSE(flag);
  // A nonbinding base retention of 2000 gives the duration read at the end a known value.
  mXSet->setBaseRetention(false, 2000);

  // The invalid flags are raised one at a time to show each blocks only its own kind: with the
  // shred flag set, the auto-delete read still gives 0.
  mXSet->mShredPolicyValueInvalid = true;
  EXPECT_EQ(kPoliciesInvalidValue, vimStatusOf([&] { mXSet->getActualShred(&flag); }));
  EXPECT_EQ(0, vimStatusOf([&] { mXSet->getActualAutoDelete(&flag); }));
  mXSet->mShredPolicyValueInvalid = false;
  mXSet->mAutoDeletePolicyValueInvalid = true;
  EXPECT_EQ(kPoliciesInvalidValue, vimStatusOf([&] { mXSet->getActualAutoDelete(&flag); }));
  mXSet->mAutoDeletePolicyValueInvalid = false;
  // The one retention flag blocks both the duration read and the enabled read of "base".
  mXSet->mRetentionPolicyValueInvalid = true;
  int64_t duration = 0;
  EXPECT_EQ(kPoliciesInvalidValue, vimStatusOf([&] { mXSet->getActualRetentionDuration("base", &duration); }));
  EXPECT_EQ(kPoliciesInvalidValue, vimStatusOf([&] { mXSet->getActualRetentionEnabled("base", &flag); }));
  mXSet->mRetentionPolicyValueInvalid = false;
  // With the flag cleared the read succeeds and returns the 2000 set above.
  mXSet->getActualRetentionDuration("base", &duration);
  EXPECT_EQ(2000, duration);
}

// Export stream, read-only mode, a binding change of a restricted XSet that
// has an XUID, a hold: refused in that order, each before anything changes.
TEST_F(PoliciesTest, TheCreateCheckRefusesInItsOrder) {
  // Writing the binding and attaching an XUID makes the restricted condition apply, so all four
  // conditions hold at once before the steps begin.
  mXSet->writeBinding();
  mXSet->mXUID.reset(new KVL_XUID(mXSet->mBindingClipID, true));
  KVL_XSet_Context& context = *mXSet->mContext;
  context.exportStreamOpen = true;
  context.readOnly = true;
  context.restricted = true;
  mXSet->mPolicyManager->onHold = true;
  // Each step lifts one condition, then setBaseRetention is tried; the status expected is that of
  // the first condition still set. Step 2 lifts read-only yet still gets kPoliciesInvalidMode from
  // the restricted XSet that has an XUID.
  const struct {
    std::function<void()> lift;
    int status;
  } steps[] = {
      {[] {}, kPoliciesObjectInUse},
      {[&] { context.exportStreamOpen = false; }, kPoliciesInvalidMode},
      {[&] { context.readOnly = false; }, kPoliciesInvalidMode},
      {[&] { context.restricted = false; }, kPoliciesUnderHold},
      {[&] { mXSet->mPolicyManager->onHold = false; }, 0},
  };
  int step = 0;
  for (const auto& s : steps) {
    s.lift();
    EXPECT_EQ(s.status, vimStatusOf([&] { mXSet->setBaseRetention(true, 5000); })) << "step " << step;
    // Only refused steps check that the binding base duration stayed unset; the last step is
    // accepted and sets it.
    if (s.status != 0) {
      EXPECT_FALSE(mXSet->mPolicyManager->baseDurationUserDefined) << "step " << step;
    }
    ++step;
  }
}

// A binding change dirties the binding part; a nonbinding one only the
// nonbinding part; a reset both. The event's setters run on a stored event
// retention brought as far as each needs.
TEST_F(PoliciesTest, EachChangeMarksThePartItChanged) {
  // created, enabled and timed build before-steps that bring the event retention one stage further
  // each: created, then enabled, then given a one-hour duration, so the row's call passes its
  // earlier checks.
  auto created = [](bool binding) { return [binding](KVL_XSet& x) { x.createRetention(binding, "event"); }; };
  auto enabled = [](bool binding) {
    return [binding](KVL_XSet& x) {
      x.createRetention(binding, "event");
      x.setRetentionEnabledFlag("event", binding, true);
    };
  };
  auto timed = [](bool binding) {
    return [binding](KVL_XSet& x) {
      x.createRetention(binding, "event");
      x.setRetentionEnabledFlag("event", binding, true);
      x.setRetentionDuration("event", binding, kPoliciesHour);
    };
  };
  // Every row must mark the context dirty; bindingDirty says whether the binding part must be
  // marked too.
  const struct {
    const char* name;
    std::function<void(KVL_XSet&)> before;  // empty: nothing
    std::function<void(KVL_XSet&)> call;
    bool bindingDirty;
  } rows[] = {
      {"binding base", {}, [](KVL_XSet& x) { x.setBaseRetention(true, 4000); }, true},
      {"nonbinding base", {}, [](KVL_XSet& x) { x.setBaseRetention(false, 4000); }, false},
      {"reset", {}, [](KVL_XSet& x) { x.resetManagementFields(); }, true},
      {"binding event created", {}, created(true), true},
      {"nonbinding event created", {}, created(false), false},
      {"binding event flag", created(true), [](KVL_XSet& x) { x.setRetentionEnabledFlag("event", true, true); }, true},
      {"nonbinding event flag", created(false), [](KVL_XSet& x) { x.setRetentionEnabledFlag("event", false, true); },
       false},
      {"binding event duration", enabled(true),
       [](KVL_XSet& x) { x.setRetentionDuration("event", true, kPoliciesHour); }, true},
      {"nonbinding event duration", enabled(false),
       [](KVL_XSet& x) { x.setRetentionDuration("event", false, kPoliciesHour); }, false},
      {"binding event start", timed(true), [](KVL_XSet& x) { x.setRetentionStarttime("event", true); }, true},
      {"nonbinding event start", timed(false), [](KVL_XSet& x) { x.setRetentionStarttime("event", false); }, false},
      {"binding event policy", enabled(true), [](KVL_XSet& x) { x.applyRetentionDurationPolicy("event", true, "c30"); },
       true},
      {"nonbinding event policy", enabled(false),
       [](KVL_XSet& x) { x.applyRetentionDurationPolicy("event", false, "c30"); }, false},
      {"binding base policy", {}, [](KVL_XSet& x) { x.applyBaseRetentionPolicy(true, "c30"); }, true},
      {"nonbinding base policy", {}, [](KVL_XSet& x) { x.applyBaseRetentionPolicy(false, "c30"); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh case per row, offering a retention class "c30" of 30, the name the policy rows
    // apply, so no row sees another row's marks.
    XSetStoreCase one(XSetPeer::kTestCluster,
                      PeerSwitches{testcluster::Capabilities(), {testcluster::RetentionClass{"c30", 30}}, false});
    one.open();
    // Every row starts from the same nonbinding base retention of 2000.
    one.mXSet->setBaseRetention(false, 2000);
    if (row.before) {
      row.before(*one.mXSet);
    }
    // The commit stores the before-steps and clears dirty, which the ASSERT confirms, so any mark
    // seen after the call comes from the call alone.
    one.mXSet->commitPolicies();
    ASSERT_FALSE(one.mXSet->getContext()->dirty);
    row.call(*one.mXSet);
    EXPECT_TRUE(one.mXSet->getContext()->dirty);
    // Nonbinding rows expect false here even though dirty is true, which shows they marked only
    // the nonbinding part.
    EXPECT_EQ(row.bindingDirty, one.mXSet->getContext()->isDirtyForBinding(true));
    one.close();
  }
}

}  // namespace
