// The retention of a clip against the bounds its pool read from the
// cluster: the period and the class items, event-based retention enabled in
// the descriptor and triggered in the mutable metadata, and the refusals of
// the flat form.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQClip.h"
#include "KQClipDescriptor.h"
#include "KQRetentionClass.h"
#include "KQClipContext.h"
#include "KQHashMap.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::codeOf;
using cliptest::item;
using cliptest::OpenClip;
using cliptest::OpenPool;
using testcluster::ClusterConfig;
using testcluster::TestCluster;

// Capabilities most tests share: basic periods must be at least 86400 with a maximum of 0,
// event-based periods must lie in 10..1000, the pool default is 50, and both event-based retention
// and min-max checks are supported. So 3600 and the default 50 fall under 86400, 5 falls under 10,
// and 5000 lies over 1000.
const char kBounds[] =
    "<capabilities><retention fixedminimum=\"86400\" fixedmaximum=\"0\" variableminimum=\"10\" "
    "variablemaximum=\"1000\" default=\"50\"/><compliance ebr=\"supported\" min-max=\"supported\"/></capabilities>";

// clusterTimeMillis becomes the time the cluster reports, which the event-time test reads back.
// c100 and other100 share a period under different names, and ever has -1, so comparisons by name
// and by period can be told apart.
ClusterConfig withCapabilities(const std::string& capabilities, int64_t clusterTimeMillis = 0) {
  ClusterConfig config;
  config.report.clusterTimeMillis = clusterTimeMillis;
  config.capabilities = capabilities;
  config.retentionClasses = {{"c100", 100}, {"c200", 200}, {"other100", 100}, {"ever", -1}};
  return config;
}

// A cluster with these capabilities, a pool that has read them, and a new
// clip in it.
struct ClipOnCluster {
  // The pool must read the compliance values before the clip is made, because the clip's retention
  // checks use the bounds the pool read.
  explicit ClipOnCluster(const std::string& capabilities, int64_t clusterTimeMillis = 0)
      : testCluster(withCapabilities(capabilities, clusterTimeMillis)), pool(cliptest::openPool(testCluster.node(0).address())) {
    pool->initializeComplianceValues();
    clip.reset(KQClip::Create(pool.get(), nullptr));
  }

  // The declaration order is the construction order: the cluster comes before the pool that
  // connects to it, and the pool before the clip made in it. Destruction runs the other way, so
  // the clip is closed first.
  TestCluster testCluster;
  OpenPool pool;
  OpenClip clip;
};

class ClipRetentionTest : public clustertest::CloudSettingsTest {};

// ---- Basic retention ------------------------------------------------------------------------

TEST_F(ClipRetentionTest, APeriodIsCheckedAgainstThePoolsFixedBounds) {
  struct Case {
    const char* capabilities;
    long period;
    int code;
    const char* stored;
  } cases[] = {
      {kBounds, 3600, -10162, "<none>"},
      {kBounds, 86400, 0, "86400"},
      {kBounds, -1, 0, "-1"},
      {kBounds, 100000000, 0, "100000000"},  // a maximum of 0 bounds nothing
      {kBounds, -2, -10162, "<none>"},       // the default (50) is below the minimum
      {kBounds, -3, -10006, "<none>"},
      {"<capabilities><retention fixedminimum=\"-1\"/><compliance min-max=\"supported\"/></capabilities>", 5,
       -10162, "<none>"},
      {"<capabilities><retention fixedminimum=\"-1\"/><compliance min-max=\"supported\"/></capabilities>", -1, 0,
       "-1"},
      {"<capabilities><retention fixedmaximum=\"3600\"/><compliance min-max=\"supported\"/></capabilities>", -1, 0,
       "-1"},
      {"<capabilities><retention fixedmaximum=\"3600\"/><compliance min-max=\"supported\"/></capabilities>", 3601,
       -10162, "<none>"},
      {"<capabilities><retention default=\"70\"/></capabilities>", -2, 0, "70"},
      {"<capabilities/>", -2, 0, "-2"},  // no default known: stored as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.capabilities) + " " + std::to_string(c.period));
    // Each row gets a fresh cluster, pool and clip, so a period stored by one row cannot leak into
    // the next.
    ClipOnCluster setup(c.capabilities);
    // Against kBounds, 86400 is accepted because it equals the minimum. -2 is replaced by the
    // default 50 and then refused under that minimum. With only a default of 70 known, -2 is
    // stored as 70.
    EXPECT_EQ(c.code, codeOf([&] { setup.clip->SetRetentionPeriod(c.period); }));
    EXPECT_EQ(c.stored, item(*setup.clip, "retention.period"));
  }
}

TEST_F(ClipRetentionTest, TheEffectivePeriodComesFromTheClassOrThePeriod) {
  ClipOnCluster setup("<capabilities/>");
  KQClip& clip = *setup.clip;
  // With no bounds known, a new clip reports -2, and an empty retention.period item reads the
  // same.
  EXPECT_EQ(-2, clip.GetRetentionPeriod());
  clip.SetMetaAttribute("retention.period", "", "meta");
  EXPECT_EQ(-2, clip.GetRetentionPeriod()) << "an empty period";
  clip.SetRetentionPeriod(300);
  EXPECT_EQ(300, clip.GetRetentionPeriod());

  // A class and a period exclude each other: setting one removes the other's item, and the
  // effective period follows whichever was set last.
  KQRetentionClass c200("c200", "200");
  clip.SetRetentionClass("retention.class", &c200);
  EXPECT_EQ("<none>", item(clip, "retention.period")) << "a class replaces the period";
  EXPECT_EQ(200, clip.GetRetentionPeriod());
  clip.SetRetentionPeriod(400);
  EXPECT_EQ("<none>", item(clip, "retention.class")) << "a period replaces the class";

  // Updating by name accepts a class the cluster does not list. The refusal only surfaces when the
  // period is resolved, as a KQInvalidNameException whose last trace line names the class.
  clip.UpdateRetentionClass("retention.class", "unknown");
  try {
    clip.GetRetentionPeriod();
    FAIL();
  } catch (KQInvalidNameException& e) {
    EXPECT_EQ("The class unknown does not exist", clustertest::messageOf(e));
    EXPECT_EQ("GetRetentionPeriod(): The associated retention class (unknown) is not valid",
              clustertest::lastTraceOf(e));
  }
  clip.SetRetentionPeriod(10);
  // Removing the class this way keeps the period of 10. UpdateRetentionClass with no name also
  // drops retention.period.
  clip.SetRetentionClass("retention.class", nullptr);
  EXPECT_EQ("10", item(clip, "retention.period")) << "removing a class keeps the period";
  clip.UpdateRetentionClass("retention.class", nullptr);
  EXPECT_EQ("<none>", item(clip, "retention.period"));
}

TEST_F(ClipRetentionTest, AClipWithAnImportGuidKeepsItsClassBesideAPeriod) {
  ClipOnCluster setup("<capabilities/>");
  KQClip& clip = *setup.clip;
  KQRetentionClass c100("c100", "100");
  clip.SetRetentionClass("retention.class", &c100);
  // With an import guid set, the later period of 5 does not remove the class, and the class's 100
  // wins over it.
  clip.SetImportGuid("ABCDEFGHIJKLMeOPQRSTUVWXYZ1");
  clip.SetRetentionPeriod(5);
  EXPECT_EQ("c100", item(clip, "retention.class"));
  EXPECT_EQ(100, clip.GetRetentionPeriod()) << "the class decides";
}

// ---- Event-based retention --------------------------------------------------------------------

TEST_F(ClipRetentionTest, EnablingAddsTheItemsOnce) {
  ClipOnCluster setup(kBounds);
  KQClip& clip = *setup.clip;
  const long long before = clip.GetSizeEstimate();
  // -2 asks for the pool default, so retention.vperiod takes 50, while retention.period is written
  // as 0 rather than taken from that default.
  clip.EnableEBRWithPeriod(-2);
  EXPECT_TRUE(clip.IsEBREnabled());
  EXPECT_EQ("50", item(clip, "retention.vperiod")) << "the pool's default";
  EXPECT_EQ("0", item(clip, "retention.period")) << "no basic retention from the pool default at write";
  EXPECT_GT(clip.GetSizeEstimate(), before);
  // 5000 would also break the variable maximum of 1000, yet the repeat code comes back, so the
  // repeat check runs before the bounds.
  EXPECT_EQ(-10160, codeOf([&] { clip.EnableEBRWithPeriod(5000); })) << "refused before the bounds";

  ClipOnCluster withClass(kBounds);
  KQRetentionClass c100("c100", "100");
  withClass.clip->SetRetentionClass("retention.class", &c100);
  // Enabling with a class stores its name as retention.vclass and removes the basic
  // retention.period item.
  withClass.clip->EnableEBRWithClass(&c100);
  EXPECT_EQ("c100", item(*withClass.clip, "retention.vclass"));
  EXPECT_EQ("<none>", item(*withClass.clip, "retention.period"));
}

TEST_F(ClipRetentionTest, RefusalsOfEnablingAndTriggering) {
  const char* unsupported = "<capabilities><compliance min-max=\"supported\"/></capabilities>";
  // When enable is set, the row first enables with period 100, which lies inside the variable
  // bounds.
  struct Case {
    const char* what;
    const char* capabilities;
    bool enable;
    std::function<void(KQClip&)> operation;
    int code;
  } cases[] = {
      {"enable, bad period, no support", unsupported, false, [](KQClip& c) { c.EnableEBRWithPeriod(-3); }, -10158},
      {"trigger, bad period, no support", unsupported, false, [](KQClip& c) { c.TriggerEBREventWithPeriod(-3); },
       -10006},
      {"enable, bad period", kBounds, false, [](KQClip& c) { c.EnableEBRWithPeriod(-3); }, -10006},
      {"enable, below the variable minimum", kBounds, false, [](KQClip& c) { c.EnableEBRWithPeriod(5); }, -10162},
      {"enable with class, no support", unsupported, false, [](KQClip& c) { c.EnableEBRWithClass(nullptr); },
       -10158},
      {"trigger, not enabled", kBounds, false, [](KQClip& c) { c.TriggerEBREvent(); }, -10159},
      {"trigger with class, not enabled", kBounds, false, [](KQClip& c) { c.TriggerEBREventWithClass(nullptr); },
       -10159},
      {"trigger, above the variable maximum", kBounds, true, [](KQClip& c) { c.TriggerEBREventWithPeriod(5000); },
       -10162},
      {"trigger twice", kBounds, true,
       [](KQClip& c) {
         // The first trigger is accepted; only the second one is refused.
         c.TriggerEBREvent();
         c.TriggerEBREventWithPeriod(100);
       },
       -10160},
  };
  // The first rows fix the order of checks. Without support, enabling is refused for lack of
  // support before the period -3 is looked at. Triggering checks the period first and reports the
  // same -10006 a supported enable gives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipOnCluster setup(c.capabilities);
    if (c.enable) {
      setup.clip->EnableEBRWithPeriod(100);
    }
    EXPECT_EQ(c.code, codeOf([&] { c.operation(*setup.clip); }));
  }
}

TEST_F(ClipRetentionTest, TheEffectivePeriodAndClassOfATriggeredClip) {
  KQRetentionClass c100("c100", "100");
  KQRetentionClass c200("c200", "200");
  KQRetentionClass other100("other100", "100");
  KQRetentionClass ever("ever", "-1");
  // The rows show the longer retention winning, with -1 above any number: 100 then 50 gives 100,
  // class 100 then period 200 gives 200 with no class, and ever then 100 gives -1. On equal
  // periods the enabled class stays, so other100 after c100 still reads c100.
  struct Case {
    const char* what;
    std::function<void(KQClip&)> enable;
    std::function<void(KQClip&)> trigger;
    long period;
    const char* className;
  } cases[] = {
      {"period 100, triggered 50", [](KQClip& c) { c.EnableEBRWithPeriod(100); },
       [](KQClip& c) { c.TriggerEBREventWithPeriod(50); }, 100, ""},
      {"period 100, triggered for ever", [](KQClip& c) { c.EnableEBRWithPeriod(100); },
       [](KQClip& c) { c.TriggerEBREventWithPeriod(-1); }, -1, ""},
      {"class 100, triggered period 200", [&](KQClip& c) { c.EnableEBRWithClass(&c100); },
       [](KQClip& c) { c.TriggerEBREventWithPeriod(200); }, 200, ""},
      {"class 100, triggered class 200", [&](KQClip& c) { c.EnableEBRWithClass(&c100); },
       [&](KQClip& c) { c.TriggerEBREventWithClass(&c200); }, 200, "c200"},
      {"class 100, triggered other class 100", [&](KQClip& c) { c.EnableEBRWithClass(&c100); },
       [&](KQClip& c) { c.TriggerEBREventWithClass(&other100); }, 100, "c100"},
      {"class for ever, triggered period 100", [&](KQClip& c) { c.EnableEBRWithClass(&ever); },
       [](KQClip& c) { c.TriggerEBREventWithPeriod(100); }, -1, ""},
      {"class 100, plain trigger", [&](KQClip& c) { c.EnableEBRWithClass(&c100); },
       [](KQClip& c) { c.TriggerEBREvent(); }, 100, "c100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipOnCluster setup(kBounds);
    c.enable(*setup.clip);
    c.trigger(*setup.clip);
    EXPECT_EQ(1, setup.clip->IsMutableMetadataModified());
    EXPECT_EQ(c.period, setup.clip->GetEBRPeriod());
    // The buffer starts non-empty so the check proves the empty class name is written too.
    KQStringBuffer name("stale");
    setup.clip->GetEBRClassName(name);
    EXPECT_STREQ(c.className, name.toStringConst());
  }
}

TEST_F(ClipRetentionTest, TheEventTimeIsTheClustersTimeInWholeSeconds) {
  // The cluster's clock as the pool learnt it, unmoved by local time.
  StInstallFakeClock clock;
  // The cluster reports 1700000000789 ms. The event time is kept in whole seconds, so the trigger
  // yields 1700000000 s, read back as 1700000000000 ms with the 789 dropped.
  ClipOnCluster setup(kBounds, 1700000000789);
  EXPECT_EQ(0, setup.clip->GetEBREventTime());
  setup.clip->EnableEBRWithPeriod(100);
  setup.clip->TriggerEBREvent();
  EXPECT_EQ(1700000000000, setup.clip->GetEBREventTime());
}

TEST_F(ClipRetentionTest, ATriggerTheClusterKeepsComesBackWithTheClipAndCannotBeRepeated) {
  ClipOnCluster setup(kBounds);
  // Two items go into the template just before its closing vclipdescription tag: an enabled wait
  // state and a variable period of 100. The stored clip therefore opens already enabled.
  const std::string bytes = std::string(KQClipDescriptor::kTemplate)
                                .replace(std::string(KQClipDescriptor::kTemplate).find("</vclipdescription>"), 0,
                                         "<meta name=\"retention.wait_state\" value=\"enabled\"/>"
                                         "<meta name=\"retention.vperiod\" value=\"100\"/>");
  KQClipGuid id = cliptest::storeDescriptor(setup.testCluster, bytes);
  // The cluster keeps the event time in seconds, as an attribute of the stored clip keyed by the
  // first kCALength characters of the id text.
  setup.testCluster.engine().store().clips().setAttribute(std::string(id.toString(), KQObjectGuid::kCALength),
                                                          testcluster::kEventTimeAttribute, "1700000000");
  OpenClip clip(KQClip::Open(setup.pool.get(), id, KQClip::kTreeMode));
  EXPECT_EQ(1700000000000, clip->GetEBREventTime());
  // A trigger the cluster already holds is refused like a second trigger and leaves nothing
  // modified. The held time still shows in the current mutable metadata.
  EXPECT_EQ(-10160, codeOf([&] { clip->TriggerEBREvent(); }));
  EXPECT_EQ(0, clip->IsMutableMetadataModified());
  const KQHashMap* current = clip->GetContext()->getCurrentMutableMetadata();
  ASSERT_NE(nullptr, current);
  EXPECT_STREQ("1700000000", current->getValue("vclipdescription.retention.etime"));
}

TEST_F(ClipRetentionTest, AFlatClipRefusesEveryRetentionChange) {
  ClipOnCluster setup(kBounds);
  KQClipGuid id = cliptest::storeDescriptor(setup.testCluster, KQClipDescriptor::kTemplate);
  // Opened flat, the clip must refuse each change below with KQNotSupportedException; a call that
  // returns instead fails the test.
  OpenClip flat(KQClip::Open(setup.pool.get(), id, KQClip::kFlatMode));
  KQRetentionClass c100("c100", "100");
  struct Case {
    std::function<void(KQClip&)> operation;
    // Class changes report the flat metadata setter in their trace line rather than their own
    // names.
    const char* trace;
  } cases[] = {
      {[](KQClip& c) { c.SetRetentionPeriod(100); }, "KQClip.SetRetentionPeriod(100)"},
      {[&](KQClip& c) { c.SetRetentionClass("retention.class", &c100); }, "KQClipFlat.SetMetaData"},
      {[](KQClip& c) { c.UpdateRetentionClass("retention.class", "c100"); }, "KQClipFlat.SetMetaData"},
      {[](KQClip& c) { c.EnableEBRWithPeriod(100); }, "KQClipFlat::EnableEBRWithPeriod(100)"},
      {[&](KQClip& c) { c.EnableEBRWithClass(&c100); }, "KQClipFlat::EnableEBRWithClass(KQRetentionClass*)"},
      {[](KQClip& c) { c.TriggerEBREvent(); }, "KQClipFlat::TriggerEBREvent(-)"},
      {[](KQClip& c) { c.TriggerEBREventWithPeriod(100); }, "KQClipFlat::TriggerEBREventWithPeriod(100)"},
      {[&](KQClip& c) { c.TriggerEBREventWithClass(&c100); },
       "KQClipFlat::TriggerEBREventWithClass(KQRetentionClass*)"},
  };
  for (const Case& c : cases) {
    try {
      c.operation(*flat);
      ADD_FAILURE() << c.trace;
    } catch (KQNotSupportedException& e) {
      EXPECT_EQ(c.trace, clustertest::lastTraceOf(e));
    }
  }
}

}  // namespace
