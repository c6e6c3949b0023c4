// The XSet's event retention: what its setters accept and refuse, in which
// order they check, what the commit stores on the binding clip (read back
// from the test cluster's store with its own reader), that a stored event
// retention reads back as it was set, and that a write the cluster would
// refuse (no event support, not enabled, already triggered, no clock) is
// refused before anything is written; and that an XSet whose started event
// retention ended is deleted, on either peer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../core/FakeClock.h"
#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQError.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "KVL_XSystem.h"
#include "LogCapture.h"
#include "VIM_Exception.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "VIM_Utils.h"
#include "testcluster/StoredDescriptor.h"

namespace {

using PM = KVL_XSet_PolicyManager;

const char kEventClass[] = "c30";
constexpr int64_t kEventClassSeconds = 30;
// Longer than any duration the tests set.
const char kEventLongClass[] = "c3d";
constexpr int64_t kEventLongClassSeconds = 3 * 24 * 3600;
constexpr int64_t kEventHour = 3600000;

struct EventOutcome {
  int status;
  std::string message;
};

EventOutcome eventOutcomeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const VIM_Exception& e) {
    return {e.getStatus(), e.getMessage()};
  }
  return {0, ""};
}

// The test cluster's offer: event retention as asked, one retention class
// of 30 s, a clock the test sets.
PeerSwitches eventSwitches(bool eventRetention) {
  PeerSwitches switches;
  switches.caps.eventBasedRetention(eventRetention);
  switches.classes = {testcluster::RetentionClass{kEventClass, kEventClassSeconds},
                      testcluster::RetentionClass{kEventLongClass, kEventLongClassSeconds}};
  switches.clock = true;
  return switches;
}

// An XSystem and XSets on a test cluster with event retention or without.
class EventRetentionCase : public XSetStoreCase {
public:
  explicit EventRetentionCase(bool eventRetention)
      : XSetStoreCase(XSetPeer::kTestCluster, eventSwitches(eventRetention)) {}
  ~EventRetentionCase() {
    mMore.clear();
    close();
  }

  // A further new XSet on the same XSystem, retired with the case.
  XSetUnderTest* newXSet() {
    mMore.emplace_back(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    return mMore.back().get();
  }

  std::optional<std::string> meta(XSetUnderTest* xset, const char* name) {
    return testcluster::StoredDescriptor(mPeer.descriptor(xset->mBindingClipID)).standardItem(name);
  }
  std::optional<std::string> changeable(XSetUnderTest* xset, const char* name) {
    std::map<std::string, std::string> items = mPeer.changeable(xset->mBindingClipID);
    auto found = items.find(name);
    return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

private:
  std::vector<std::unique_ptr<XSetUnderTest, XSetStoreRetire>> mMore;
};

class EventRetentionTest : public testing::Test {
protected:
  void SetUp() override { mCase.open(); }

  EventRetentionCase mCase{true};
};

std::string eventMutable(KQClip* clip, const char* name) {
  KQStringBuffer value;
  KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, value);
  return value.toStringConst();
}

// The XAM datetime of whole seconds, as the client's own conversion gives it.
std::string eventDatetimeOf(const std::string& seconds) {
  KQStringBuffer text;
  KQAPI_Access::KQTime_MillisecondsToString(std::stoll(seconds) * 1000, text);
  char datetime[PM::kTextSize] = {};
  std::strncpy(datetime, text.toStringConst(), sizeof(datetime) - 1);
  VIM_Utils::convertToXamDatetime(datetime);
  return datetime;
}

// The setters, one call after the other on one fresh manager: each row's
// status and message, in the order the checks come (name, created, enabled
// flag, policy name, no reduction, bounds, already set).
TEST_F(EventRetentionTest, TheSettersCheckInOrderAndRecordOnlyWhatTheyAccept) {
  PM m(mCase.mXSet.get());
  const std::string enabledNotFound = PM::kEnabledFlagNotFound;
  const std::string orDuration = PM::kEnabledOrDurationNotFound;
  char start[PM::kTextSize] = {};
  bool enabled = true;
  const struct {
    const char* what;
    std::function<void()> call;
    int status;
    std::string message;
  } rows[] = {
      {"duration before create", [&] { m.setRetentionDuration("event", false, 1000); }, 1013, ""},
      {"enabled before create", [&] { m.setRetentionEnabled("event", false, true); }, 1003, ""},
      {"policy before create", [&] { m.applyRetentionDurationPolicy("event", false, kEventClass); }, 1003, ""},
      {"start before create", [&] { m.setRetentionStarttime("event", false); }, 1003, ""},
      {"start read before any", [&] { m.getRetentionStarttime("event", &start); }, 1013, ""},
      {"start read of base", [&] { m.getRetentionStarttime("base", &start); }, 1003, ""},
      {"start read of other", [&] { m.getRetentionStarttime("other", &start); }, 1032, ""},
      {"create base", [&] { m.createRetention(true, "BASE"); }, 1003, ""},
      {"create other", [&] { m.createRetention(true, "other"); }, 1032, ""},
      {"create null", [&] { m.createRetention(true, nullptr); }, 1003, ""},
      {"create, any case", [&] { m.createRetention(true, "EVENT"); }, 0, ""},
      {"create twice", [&] { m.createRetention(false, "event"); }, 1015, ""},
      {"actual enabled, exact name", [&] { m.getActualRetentionEnabled("EVENT", &enabled); }, 1013, ""},
      {"actual enabled, undefined", [&] { m.getActualRetentionEnabled("event", &enabled); }, 1013, ""},
      {"duration without flag", [&] { m.setRetentionDuration("event", false, 1000); }, 1045, enabledNotFound},
      {"policy without flag", [&] { m.applyRetentionDurationPolicy("event", false, kEventClass); }, 1045,
       enabledNotFound},
      {"disable a fresh one", [&] { m.setRetentionEnabled("Event", true, false); }, 0, ""},
      {"start while disabled", [&] { m.setRetentionStarttime("event", true); }, 1045, orDuration},
      {"enable", [&] { m.setRetentionEnabled("event", true, true); }, 0, ""},
      {"import a null policy", [&] { m.applyRetentionDurationPolicyDuringImport("event", false, nullptr); }, 1003, ""},
      {"start without duration", [&] { m.setRetentionStarttime("event", true); }, 1045, orDuration},
      {"disable once enabled", [&] { m.setRetentionEnabled("event", true, false); }, 1045, ""},
      {"unknown policy", [&] { m.applyRetentionDurationPolicy("event", false, "c31"); }, 1046, ""},
      {"duration of another name", [&] { m.setRetentionDuration("base", false, 1000); }, 1003, ""},
      {"duration, rounded up", [&] { m.setRetentionDuration("event", false, 1500); }, 0, ""},
      {"the same duration", [&] { m.setRetentionDuration("event", false, 2000); }, 1045, ""},
      {"a shorter duration", [&] { m.setRetentionDuration("event", false, 1000); }, 1045, ""},
      {"a policy as long", [&] { m.applyRetentionDurationPolicy("event", false, kEventClass); }, 0, ""},
      {"start", [&] { m.setRetentionStarttime("event", true); }, 0, ""},
      {"start twice", [&] { m.setRetentionStarttime("event", true); }, 1015, ""},
      {"start read", [&] { m.getRetentionStarttime("EVENT", &start); }, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const EventOutcome outcome = eventOutcomeOf(row.call);
    EXPECT_EQ(row.status, outcome.status);
    EXPECT_EQ(row.message, outcome.message);
  }
  EXPECT_TRUE(m.eventCreated);
  EXPECT_TRUE(m.eventCreatedBinding);
  EXPECT_TRUE(m.eventEnabled);
  EXPECT_TRUE(m.eventEnabledBinding);
  EXPECT_EQ(2000, m.eventDuration);
  EXPECT_STREQ(kEventClass, m.eventPolicy);
  EXPECT_TRUE(m.eventStarttimeDefined);
  EXPECT_STREQ(m.eventStarttime, start);
  // A binding flag: the start also as the core's seconds, the same instant.
  ASSERT_NE('\0', m.eventStarttimeSeconds[0]);
  EXPECT_EQ(eventDatetimeOf(m.eventStarttimeSeconds), m.eventStarttime);
  EXPECT_TRUE(m.eventCreatedChanged && m.eventEnabledChanged && m.eventDurationChanged && m.eventPolicyChanged &&
              m.eventStarttimeChanged && m.eventStateChanged);
}

// The start is one reading of the cluster's clock: the datetime and the
// core's seconds name the same second (the seconds only with a binding
// flag). A clock before the epoch's first second is refused and nothing is
// recorded.
TEST_F(EventRetentionTest, TheStartIsOneReadingOfTheClusterClock) {
  const int64_t kStartSeconds = XSetStorePeer::kClockStart / 1000;
  // The client adds its own elapsed time to the time the cluster reported.
  const int64_t kWindowSeconds = 2;
  const int refusedStatus = eventOutcomeOf([] { KQAPI_Access::convertErrorCode(KQ_NO_POOL_ERR); }).status;
  const struct {
    const char* what;
    int64_t clock;
    bool flagBinding;
    int status;
  } rows[] = {
      {"binding flag", XSetStorePeer::kClockStart, true, 0},
      {"nonbinding flag", XSetStorePeer::kClockStart, false, 0},
      {"a clock before the epoch", -60000, true, refusedStatus},
  };
  ASSERT_NE(0, refusedStatus);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    mCase.setClock(row.clock);
    PM m(mCase.mXSet.get());
    m.createRetention(true, "event");
    m.setRetentionEnabled("event", row.flagBinding, true);
    m.setRetentionDuration("event", true, kEventHour);
    m.eventStarttimeChanged = false;
    EXPECT_EQ(row.status, eventOutcomeOf([&] { m.setRetentionStarttime("event", true); }).status);
    EXPECT_EQ(row.status == 0, m.eventStarttimeDefined);
    EXPECT_EQ(row.status == 0, m.eventStarttimeChanged);
    if (row.status != 0) {
      EXPECT_STREQ("", m.eventStarttime);
      EXPECT_STREQ("", m.eventStarttimeSeconds);
      continue;
    }
    bool datetimeInWindow = false;
    for (int64_t second = kStartSeconds; second <= kStartSeconds + kWindowSeconds; ++second) {
      datetimeInWindow = datetimeInWindow || eventDatetimeOf(std::to_string(second)) == m.eventStarttime;
    }
    EXPECT_TRUE(datetimeInWindow) << m.eventStarttime;
    if (!row.flagBinding) {
      EXPECT_STREQ("", m.eventStarttimeSeconds);
      continue;
    }
    const int64_t seconds = std::stoll(m.eventStarttimeSeconds);
    EXPECT_GE(seconds, kStartSeconds);
    EXPECT_LE(seconds, kStartSeconds + kWindowSeconds);
    EXPECT_EQ(eventDatetimeOf(m.eventStarttimeSeconds), m.eventStarttime);
  }
}

// What the commit stores, per form of the flag and the values: the binding
// form as descriptor items, the nonbinding form as changeable items, and
// with a binding flag the core's own event items; the item of the other
// form is absent. Each row is then read back from the stored clip.
TEST_F(EventRetentionTest, TheCommitStoresEachFormAndItReadsBack) {
  const auto absent = std::nullopt;
  const struct {
    const char* what;
    bool createdBinding;
    bool flagBinding;
    std::optional<std::pair<bool, int64_t>> duration;  // binding, ms
    std::optional<bool> policyBinding;
    std::optional<bool> startBinding;
    int64_t baseSeconds;  // > 0: a binding base period set first
    std::map<std::string, std::optional<std::string>> meta;
    std::map<std::string, std::optional<std::string>> changeable;
    bool enabled = true;
    // > 0: after the first commit the duration grows to this (ms), and a
    // second commit follows.
    int64_t laterDuration = 0;
    // Set, the class and the start come through the import forms.
    const char* importedClass = nullptr;
    const char* importedStart = nullptr;
  } rows[] = {
      {"binding flag, nonbinding duration",
       false,
       true,
       std::make_pair(false, kEventHour),
       std::nullopt,
       std::nullopt,
       0,
       {{PM::kEventEnabledMeta, "enabled"}, {PM::kEventDurationMeta, absent}, {PM::kEventListMeta, absent}},
       {{PM::kEventDurationCore, "3600"},
        {PM::kEventDurationMutable, absent},
        {PM::kEventListMutable, "event"},
        {PM::kEventEnabledMutable, absent}}},
      {"nonbinding flag, nonbinding duration",
       true,
       false,
       std::make_pair(false, kEventHour),
       std::nullopt,
       std::nullopt,
       0,
       {{PM::kEventEnabledMeta, absent}, {PM::kEventListMeta, "event"}, {"vclipdescription.retention.period", absent}},
       {{PM::kEventEnabledMutable, "enabled"},
        {PM::kEventDurationMutable, "3600"},
        {PM::kEventDurationCore, absent},
        {PM::kEventListMutable, absent}}},
      {"binding flag and duration, base period on the clip",
       true,
       true,
       std::make_pair(true, kEventHour),
       std::nullopt,
       std::nullopt,
       10,
       {{PM::kEventEnabledMeta, "enabled"}, {PM::kEventDurationMeta, "3600"}, {PM::kPeriodItem, "10"}},
       {{PM::kEventDurationCore, "3600"}, {PM::kEventDurationMutable, absent}}},
      // The pool's default period stays: enabling through the core would
      // have put a period of 0 there.
      {"binding flag and duration, no base period",
       true,
       true,
       std::make_pair(true, kEventHour),
       std::nullopt,
       std::nullopt,
       0,
       {{PM::kEventEnabledMeta, "enabled"}, {PM::kEventDurationMeta, "3600"}, {PM::kPeriodItem, "-2"}},
       {{PM::kEventDurationCore, "3600"}}},
      {"binding flag and class, base period on the clip",
       true,
       true,
       std::nullopt,
       true,
       std::nullopt,
       10,
       {{PM::kEventEnabledMeta, "enabled"}, {PM::kEventPolicyMeta, kEventClass}, {PM::kPeriodItem, "10"}},
       {{PM::kEventPolicyCore, kEventClass}, {PM::kEventPolicyMutable, absent}}},
      {"nonbinding flag and class",
       false,
       false,
       std::nullopt,
       false,
       std::nullopt,
       0,
       {{PM::kEventPolicyMeta, absent}, {PM::kEventEnabledMeta, absent}},
       {{PM::kEventPolicyMutable, kEventClass}, {PM::kEventPolicyCore, absent}}},
      {"binding flag, binding start",
       true,
       true,
       std::make_pair(false, kEventHour),
       std::nullopt,
       true,
       0,
       {{PM::kEventEnabledMeta, "enabled"}},
       {{PM::kEventDurationCore, "3600"}}},
      {"nonbinding flag, nonbinding start",
       true,
       false,
       std::make_pair(true, kEventHour),
       std::nullopt,
       false,
       0,
       {{PM::kEventStartMeta, absent}, {PM::kEventDurationMeta, "3600"}},
       {{PM::kEventTimeCore, absent}, {PM::kEventDurationMutable, "3600"}}},
      {"binding flag, disabled",
       true,
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       0,
       {{PM::kEventEnabledMeta, "disabled"}},
       {{PM::kEventEnabledMutable, absent}},
       false},
      // The second run finds the clip enabled: the core's enabling would
      // refuse, so it writes the items itself.
      {"binding flag and duration, a longer one at a second commit",
       true,
       true,
       std::make_pair(true, kEventHour),
       std::nullopt,
       std::nullopt,
       10,
       {{PM::kEventEnabledMeta, "enabled"}, {PM::kEventDurationMeta, "7200"}, {PM::kPeriodItem, "10"}},
       {{PM::kEventDurationCore, "7200"}, {PM::kEventDurationMutable, absent}},
       true,
       2 * kEventHour},
      // An imported start has no seconds: no core event time.
      {"binding flag, imported class and start",
       true,
       true,
       std::nullopt,
       false,
       true,
       0,
       {{PM::kEventEnabledMeta, "enabled"}, {PM::kEventPolicyMeta, absent}},
       {{PM::kEventPolicyCore, "c99"}, {PM::kEventPolicyMutable, absent}, {PM::kEventTimeCore, absent}},
       true,
       0,
       "c99",
       "2024-01-01T00:00:00.000Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetUnderTest* xset = mCase.newXSet();
    PM* m = xset->getPolicyManager();
    if (row.baseSeconds > 0) {
      m->applyBaseRetentionState(true, true, row.baseSeconds * 1000);
    }
    m->createRetention(row.createdBinding, "event");
    m->setRetentionEnabled("event", row.flagBinding, row.enabled);
    if (row.duration) {
      m->setRetentionDuration("event", row.duration->first, row.duration->second);
    }
    const char* const className = row.importedClass != nullptr ? row.importedClass : kEventClass;
    if (row.policyBinding && row.importedClass != nullptr) {
      m->applyRetentionDurationPolicyDuringImport("event", *row.policyBinding, row.importedClass);
    } else if (row.policyBinding) {
      m->applyRetentionDurationPolicy("event", *row.policyBinding, kEventClass);
    }
    if (row.startBinding && row.importedStart != nullptr) {
      m->setRetentionStarttimeDuringImport("event", *row.startBinding, row.importedStart);
    } else if (row.startBinding) {
      m->setRetentionStarttime("event", *row.startBinding);
    }
    const std::string setStart = m->eventStarttime;
    const std::string setSeconds = m->eventStarttimeSeconds;
    xset->commitPolicies();
    if (row.laterDuration > 0) {
      m->setRetentionDuration("event", row.duration->first, row.laterDuration);
      xset->commitPolicies();
    }
    EXPECT_FALSE(m->eventStateChanged);
    for (const auto& [name, value] : row.meta) {
      EXPECT_EQ(value, mCase.meta(xset, name.c_str())) << name;
    }
    for (const auto& [name, value] : row.changeable) {
      EXPECT_EQ(value, mCase.changeable(xset, name.c_str())) << name;
    }
    if (row.startBinding) {
      // The datetime in both forms of the flag; the core's seconds of the
      // same instant only with a binding flag.
      const std::optional<std::string> datetime = mCase.changeable(xset, PM::kEventStartMutable);
      ASSERT_TRUE(datetime.has_value());
      EXPECT_EQ(setStart, *datetime);
      EXPECT_EQ(*row.startBinding ? datetime : std::nullopt, mCase.meta(xset, PM::kEventStartMeta));
      const std::optional<std::string> seconds = mCase.changeable(xset, PM::kEventTimeCore);
      EXPECT_EQ(row.flagBinding && row.importedStart == nullptr, seconds.has_value());
      if (seconds) {
        EXPECT_EQ(eventDatetimeOf(*seconds), *datetime);
      }
    }

    xset->reopen();
    const PM* back = xset->getPolicyManager();
    EXPECT_TRUE(back->eventCreated);
    EXPECT_EQ(row.createdBinding, back->eventCreatedBinding);
    EXPECT_TRUE(back->eventEnabledDefined);
    EXPECT_EQ(row.enabled, back->eventEnabled);
    EXPECT_EQ(row.flagBinding, back->eventEnabledBinding);
    EXPECT_EQ(row.duration.has_value(), back->eventDurationDefined);
    if (row.duration) {
      EXPECT_EQ(row.laterDuration > 0 ? row.laterDuration : row.duration->second, back->eventDuration);
      EXPECT_EQ(row.duration->first, back->eventDurationBinding);
    }
    EXPECT_EQ(row.policyBinding.has_value(), back->eventPolicyDefined);
    if (row.policyBinding) {
      EXPECT_STREQ(className, back->eventPolicy);
      EXPECT_EQ(*row.policyBinding, back->eventPolicyBinding);
    }
    EXPECT_EQ(row.startBinding.has_value(), back->eventStarttimeDefined);
    if (row.startBinding) {
      EXPECT_EQ(setStart, back->eventStarttime);
      EXPECT_EQ(setSeconds, back->eventStarttimeSeconds);
      EXPECT_EQ(*row.startBinding, back->eventStarttimeBinding);
    }
  }
}

// The read of items found on a clip: each form, which wins, and stored
// texts that are damaged (read as safely as they can be, never failing).
TEST_F(EventRetentionTest, TheReadTakesEachStoredFormAndSurvivesDamagedItems) {
  const struct {
    const char* what;
    std::map<std::string, std::string> meta;
    std::map<std::string, std::string> changeable;
    std::function<void(const PM&)> check;
  } rows[] = {
      {"only the core's event time", {}, {{PM::kEventTimeCore, "1700000000"}},
       [](const PM& m) {
         EXPECT_TRUE(m.eventStarttimeDefined);
         EXPECT_FALSE(m.eventStarttimeBinding);
         EXPECT_STREQ("2023-11-14T22:13:20.000Z", m.eventStarttime);
         EXPECT_STREQ("1700000000", m.eventStarttimeSeconds);
       }},
      {"the binding start wins", {{PM::kEventStartMeta, "2024-01-01T00:00:00.000Z"}},
       {{PM::kEventStartMutable, "2023-01-01T00:00:00.000Z"}, {PM::kEventTimeCore, "1700000000"}},
       [](const PM& m) {
         EXPECT_STREQ("2024-01-01T00:00:00.000Z", m.eventStarttime);
         EXPECT_TRUE(m.eventStarttimeBinding);
       }},
      {"nonbinding created wins", {{PM::kEventListMeta, "event"}}, {{PM::kEventListMutable, "event"}},
       [](const PM& m) {
         EXPECT_TRUE(m.eventCreated);
         EXPECT_FALSE(m.eventCreatedBinding);
       }},
      {"binding flag reads the core's duration", {{PM::kEventEnabledMeta, "disabled"}},
       {{PM::kEventDurationCore, "60"}, {PM::kEventDurationMutable, "90"}},
       [](const PM& m) {
         EXPECT_TRUE(m.eventEnabledDefined && !m.eventEnabled && m.eventEnabledBinding);
         EXPECT_EQ(60000, m.eventDuration);
         EXPECT_FALSE(m.eventDurationBinding);
       }},
      {"the binding duration wins, infinite kept", {{PM::kEventDurationMeta, "-1"}},
       {{PM::kEventDurationMutable, "90"}},
       [](const PM& m) {
         EXPECT_EQ(-1, m.eventDuration);
         EXPECT_TRUE(m.eventDurationBinding);
       }},
      {"an empty binding class still counts", {{PM::kEventPolicyMeta, ""}}, {{PM::kEventPolicyMutable, "c30"}},
       [](const PM& m) {
         EXPECT_TRUE(m.eventPolicyDefined && m.eventPolicyBinding);
         EXPECT_STREQ("", m.eventPolicy);
       }},
      {"an unknown flag value", {{PM::kEventEnabledMeta, "on"}}, {{PM::kEventEnabledMutable, "yes"}},
       [](const PM& m) { EXPECT_FALSE(m.eventEnabledDefined); }},
      {"a duration that is no number", {}, {{PM::kEventDurationMutable, "12abc"}},
       [](const PM& m) { EXPECT_FALSE(m.eventDurationDefined); }},
      {"a duration too long for milliseconds", {}, {{PM::kEventDurationMutable, "9223372036854776"}},
       [](const PM& m) {
         EXPECT_TRUE(m.eventDurationDefined);
         EXPECT_EQ(-1, m.eventDuration);
       }},
      {"an event time that is no number", {}, {{PM::kEventTimeCore, "soon"}},
       [](const PM& m) {
         EXPECT_TRUE(m.eventStarttimeDefined);
         EXPECT_STREQ("", m.eventStarttime);
       }},
      {"a start too long for the field", {}, {{PM::kEventStartMutable, std::string(PM::kTextSize, '7')}},
       [](const PM& m) { EXPECT_FALSE(m.eventStarttimeDefined); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    KQClip* clip = mCase.newXSet()->getClipByBinding(true);
    for (const auto& [name, value] : row.meta) {
      KQAPI_Access::KQClip_SetMetaAttribute(clip, name.c_str(), value.c_str(), KVL_XSet::kStandardSection);
    }
    for (const auto& [name, value] : row.changeable) {
      KQAPI_Access::KQClip_SetMutableAttributeDirect(clip, name.c_str(), value.c_str());
    }
    PM m(mCase.mXSet.get());
    m.readEventRetentionState(clip);
    row.check(m);
  }
}

// At verbosity 5 the read and the commit log their start and end and the
// state; the two differ in the text of a disabled flag and in the quotes of
// the seconds. Nothing of it below verbosity 5.
TEST_F(EventRetentionTest, TheReadAndTheCommitLogTheirStateAtVerbosityFive) {
  for (const KQLogging::verbosity_level_t level : {KQLogging::LEVEL_DEBUG, KQLogging::LEVEL_DBG1}) {
    SCOPED_TRACE(level);
    XSetUnderTest* disabled = mCase.newXSet();
    disabled->getPolicyManager()->createRetention(true, "event");
    disabled->getPolicyManager()->setRetentionEnabled("event", true, false);
    XSetUnderTest* started = mCase.newXSet();
    PM* m = started->getPolicyManager();
    m->createRetention(true, "event");
    m->setRetentionEnabled("event", true, true);
    m->setRetentionDuration("event", true, kEventHour);
    m->setRetentionStarttime("event", true);
    const std::string datetime = m->eventStarttime;
    const std::string seconds = m->eventStarttimeSeconds;

    LogCapture log(level, KQLogging::APP);
    disabled->commitPolicies();
    started->commitPolicies();
    log.stop();
    const bool shown = level == KQLogging::LEVEL_DBG1;
    for (const std::string& line : {
             std::string("[KVL_XSet_PolicyManager] Start applyEventRetentionState"),
             std::string("[KVL_XSet_PolicyManager] End applyEventRetentionState"),
             std::string("[KVL_XSet_PolicyManager] Start readEventRetentionState"),
             std::string("[KVL_XSet_PolicyManager] End readEventRetentionState"),
             std::string(" event enabled           = [disabled, binding]"),
             std::string(" event enabled           = [disable, binding]"),
             " event starttime         = [\"" + datetime + "\", sec=\"" + seconds + "\", binding]",
             " event starttime         = [\"" + datetime + "\", sec=" + seconds + ", binding]",
         }) {
      EXPECT_EQ(shown, log.contains(line)) << line;
    }
  }
}

// The writers that take the flag's form write the item of the form they
// are given and remove the other one, whatever form the manager holds.
TEST_F(EventRetentionTest, TheFormWritersFollowTheFormTheyAreGiven) {
  const char kDatetime[] = "2024-01-01T00:00:00.000Z";
  const struct {
    const char* what;
    bool managerForm;
    std::function<void(PM&)> write;
    std::map<std::string, std::string> planted;
    std::map<std::string, std::string> expected;
  } rows[] = {
      {"duration, core form", false, [](PM& m) { m.writeEventRetentionDurationField(true, "60"); },
       {{PM::kEventDurationMutable, "90"}},
       {{PM::kEventDurationCore, "60"}, {PM::kEventDurationMutable, ""}}},
      {"duration, own form", true, [](PM& m) { m.writeEventRetentionDurationField(false, "60"); },
       {{PM::kEventDurationCore, "90"}},
       {{PM::kEventDurationCore, ""}, {PM::kEventDurationMutable, "60"}}},
      {"class, core form", false, [](PM& m) { m.writeEventRetentionDurationPolicyField(true, kEventClass); },
       {{PM::kEventPolicyMutable, "c1"}},
       {{PM::kEventPolicyCore, kEventClass}, {PM::kEventPolicyMutable, ""}}},
      {"class, own form", true, [](PM& m) { m.writeEventRetentionDurationPolicyField(false, kEventClass); },
       {{PM::kEventPolicyCore, "c1"}},
       {{PM::kEventPolicyCore, ""}, {PM::kEventPolicyMutable, kEventClass}}},
      {"start, core form", false,
       [&](PM& m) { m.writeEventRetentionStarttimeField(true, kDatetime, "1704067200"); },
       {},
       {{PM::kEventStartMutable, kDatetime}, {PM::kEventTimeCore, "1704067200"}}},
      {"start, own form", true,
       [&](PM& m) { m.writeEventRetentionStarttimeField(false, kDatetime, "1704067200"); },
       {{PM::kEventTimeCore, "1600000000"}},
       {{PM::kEventStartMutable, kDatetime}, {PM::kEventTimeCore, ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetUnderTest* xset = mCase.newXSet();
    KQClip* clip = xset->getClipByBinding(true);
    for (const auto& [name, value] : row.planted) {
      KQAPI_Access::KQClip_SetMutableAttributeDirect(clip, name.c_str(), value.c_str());
    }
    PM* m = xset->getPolicyManager();
    m->eventEnabledBinding = row.managerForm;
    row.write(*m);
    for (const auto& [name, value] : row.expected) {
      EXPECT_EQ(value, eventMutable(clip, name.c_str())) << name;
    }
  }
}

// A run the cluster would refuse is refused before its first write: the
// clip keeps every item it had and the marks stay set for a later run.
TEST_F(EventRetentionTest, ARefusedRunWritesNothing) {
  EventRetentionCase noEvents(false);
  noEvents.open();
  const struct {
    const char* what;
    bool eventPool;
    // Done after the values were recorded, before the run.
    std::function<void(XSetUnderTest*)> damage;
    int status;
  } rows[] = {
      {"binding flag on a pool without event retention", false, [](XSetUnderTest*) {}, KQ_ADVANCED_RETENTION_DISABLED_ERR},
      {"an event time already on the clip", true,
       [](XSetUnderTest* x) {
         KQAPI_Access::KQClip_SetMutableAttributeDirect(x->getClipByBinding(true), PM::kEventTimeCore, "1700000000");
       },
       KQ_EBR_OVERRIDE_ERR},
      {"the clip's flag no longer enabled", true,
       [](XSetUnderTest* x) {
         KQAPI_Access::KQClip_SetMetaAttribute(x->getClipByBinding(true), PM::kEventEnabledMeta, "disabled",
                                               KVL_XSet::kStandardSection);
         x->getPolicyManager()->eventEnabledChanged = false;
       },
       KQ_NON_EBR_CLIP_ERR},
      // Once the event has started the core takes no other event setting.
      {"a longer duration after the start", true,
       [](XSetUnderTest* x) {
         x->commitPolicies();
         x->getPolicyManager()->setRetentionDuration("event", false, 2 * kEventHour);
       },
       KQ_EBR_OVERRIDE_ERR},
      {"a class after the start", true,
       [](XSetUnderTest* x) {
         x->commitPolicies();
         x->getPolicyManager()->applyRetentionDurationPolicy("event", true, kEventLongClass);
       },
       KQ_EBR_OVERRIDE_ERR},
  };
  const char* const mutableItems[] = {PM::kEventStartMutable, PM::kEventTimeCore,   PM::kEventListMutable,
                                      PM::kEventDurationCore, PM::kEventPolicyCore, PM::kEventDurationMutable};
  const char* const metaItems[] = {PM::kEventEnabledMeta, PM::kEventDurationMeta, PM::kEventPolicyMeta,
                                   PM::kEventStartMeta};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetUnderTest* xset = row.eventPool ? mCase.newXSet() : noEvents.newXSet();
    PM* m = xset->getPolicyManager();
    m->createRetention(false, "event");
    m->setRetentionEnabled("event", true, true);
    m->setRetentionDuration("event", false, kEventHour);
    m->setRetentionStarttime("event", true);
    row.damage(xset);
    KQClip* clip = xset->getClipByBinding(true);
    const auto itemsNow = [&] {
      std::map<std::string, std::optional<std::string>> items;
      for (const char* name : mutableItems) {
        items[name] = eventMutable(clip, name);
      }
      for (const char* name : metaItems) {
        KQStringBuffer value;
        const EventOutcome read =
            eventOutcomeOf([&] { KQAPI_Access::KQClip_GetDescriptionAttribute(clip, name, value); });
        items[name] = read.status == 0 ? std::optional<std::string>(value.toStringConst()) : std::nullopt;
      }
      return items;
    };
    const auto marksNow = [m] {
      return std::vector<bool>{m->eventCreatedChanged, m->eventEnabledChanged, m->eventDurationChanged,
                               m->eventPolicyChanged,  m->eventStarttimeChanged, m->eventStateChanged};
    };
    const auto itemsBefore = itemsNow();
    const std::vector<bool> marksBefore = marksNow();
    ASSERT_TRUE(m->eventStateChanged);

    EXPECT_EQ(row.status, eventOutcomeOf([&] { m->applyEventRetentionState(); }).status);
    EXPECT_EQ(itemsBefore, itemsNow());
    EXPECT_EQ(marksBefore, marksNow());
  }
}

// Once the retention of its started event has ended by the cluster's clock,
// an XSet answers free and is deleted: the cluster takes the event the
// client recorded as happened. Before the end the XSet refuses the delete
// itself. The client's clock stands still from before the first answer and
// moves only when the test moves it, after the cluster's time was read
// (both peers' clocks stand at the start).
class EventRetentionEndTest : public testing::TestWithParam<XSetPeer> {
protected:
  void SetUp() override { mCase.open(); }
  void TearDown() override { mCase.close(); }

  StInstallFakeClock mFrozen;
  XSetStoreCase mCase{GetParam(), eventSwitches(true)};
};

TEST_P(EventRetentionEndTest, AnXSetWhoseStartedEventRetentionEndedIsDeleted) {
  XSetUnderTest& xset = *mCase.mXSet;
  char xuid[KVL_XUID::kXUIDSize] = {};
  ASSERT_EQ(0, vimStatusOf([&] {
              xset.createRetention(true, "event");
              xset.setRetentionEnabledFlag("event", true, true);
              xset.setRetentionDuration("event", true, kEventHour);
              xset.commit(xuid);
              xset.setRetentionStarttime("event", true);
              xset.commit(xuid);
            }));
  const struct {
    const char* what;
    int64_t elapsed;
    bool retained;
    int deleteStatus;
  } rows[] = {
      {"a second before the end", kEventHour - 1000, true, VIMXSetUnderRetentionException::kStatus},
      {"a second after the end", kEventHour + 1000, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OpenedXSet opened = mCase.openXSet(KVL_XUID(xuid, false), KVL_XSet::UNRESTRICTED_MODE_STR);
    mCase.readClusterTime();
    mFrozen.clock().advanceMillis(row.elapsed);
    bool retained = !row.retained;
    ASSERT_EQ(0, vimStatusOf([&] { opened->isRetained(&retained); }));
    EXPECT_EQ(row.retained, retained);
    const int status = vimStatusOf([&] { opened->deleteXSet(); });
    EXPECT_EQ(row.deleteStatus, status);
    if (status == 0) {
      // The delete closed the XSet.
      opened.release();
    }
  }
  EXPECT_EQ(VIMXSetInaccessibleException::kStatus,
            vimStatusOf([&] { mCase.openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR); }));
}

INSTANTIATE_TEST_SUITE_P(Peers, EventRetentionEndTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster),
                         xsetPeerName);

}  // namespace
