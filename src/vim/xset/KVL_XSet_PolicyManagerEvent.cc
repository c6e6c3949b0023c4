// The policy manager's event retention: the one additional retention
// ("event"), whose duration runs from a start time set when the event
// happens. Setters only record a change; applyEventRetentionState writes the
// recorded changes onto the binding clip at the commit.
//
// Core event items: when the enabled flag is binding, the duration, policy
// and start time also go to the core's "vclipdescription.retention.*" items,
// which the cluster enforces. Where a core function writes exactly the items
// wanted (enabling with a period or a class on a clip that already carries a
// base period or class) it is used; every other write of those items is made
// directly, after the checks the core would make (event support, enabled,
// not yet triggered) were made here, all before the run's first write.
#include <stdint.h>

#include "KQAPI_Access.h"
#include "KQAPI_AccessUnits.h"
#include "KQError.h"
#include "KQLogging.h"
#include "KQPoolInfo.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyItems.h"
#include "KVL_XSet_PolicyManager.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"
#include "kq_os.h"

namespace {

// A decimal 64-bit number with its sign and NUL.
constexpr int kPolicyEventNumberTextSize = 24;

bool policyEventLogOn(KQLogging::verbosity_level_t level) { return KQLogging::isDebugLogging(level, KQLogging::APP); }

const char* policyEventBindingText(bool binding) { return binding ? "binding" : "nonbinding"; }

// Every event operation names its retention: "base" is 1003, any other name
// but "event" 1032 (both without case, both with empty messages).
void policyEventAssertName(const char* name) {
  if (name == nullptr || kq_strcasecmp(name, KVL_XSet_PolicyManager::kBaseName) == 0) {
    throw VIMInvalidParamException();
  }
  if (kq_strcasecmp(name, KVL_XSet_PolicyManager::kEventName) != 0) {
    throw VIMNotSupportedException();
  }
}

[[noreturn]] void policyEventRefuse(const char* message) {
  VIMXSetInvalidRetentionValueException refused;
  refused.setMessage("%s", message);
  throw refused;
}

// The checks every duration or policy setter starts with, in their order:
// the name, created (a missing event retention is 1013 for the duration,
// 1003 for a policy), an enabled flag defined.
void policyEventAssertValueAllowed(const KVL_XSet_PolicyManager& m, const char* name, bool missingIsNotFound) {
  policyEventAssertName(name);
  if (!m.eventCreated) {
    if (missingIsNotFound) {
      throw VIMFieldNotFoundException();
    }
    throw VIMInvalidParamException();
  }
  if (!m.eventEnabledDefined) {
    policyEventRefuse(KVL_XSet_PolicyManager::kEnabledFlagNotFound);
  }
}

// The checks of a new event duration, set or from a policy (normalised):
// once a duration or policy is defined, never shorter than the current one
// (0 when that cannot be found); within the pool's bounds.
void policyEventAssertDurationAllowed(KVL_XSet_PolicyManager& m, int64_t duration) {
  if (m.eventDurationDefined || m.eventPolicyDefined) {
    int64_t current = 0;
    try {
      m.getActualRetentionDuration(KVL_XSet_PolicyManager::kEventName, &current);
    } catch (VIMFieldNotFoundException&) {
      current = 0;
    }
    m.assertRetentionDurationNotReduced(current, duration);
  }
  m.assertEventRetentionDurationWithinBounds(duration);
}

// The checks of a start time, in their order: created, enabled with a
// duration or policy, not yet started.
void policyEventAssertStartAllowed(const KVL_XSet_PolicyManager& m, const char* name) {
  policyEventAssertName(name);
  if (!m.eventCreated) {
    throw VIMInvalidParamException();
  }
  if (!m.eventEnabledDefined || !m.eventEnabled || !(m.eventDurationDefined || m.eventPolicyDefined)) {
    policyEventRefuse(KVL_XSet_PolicyManager::kEnabledOrDurationNotFound);
  }
  if (m.eventStarttimeDefined) {
    throw VIMFieldExistsException();
  }
}

// A stored event duration as the read keeps it: whole seconds times 1000
// (-1 and -2 as they are), normalised. One the core cannot hold reads as
// infinite, so that a damaged item never shortens a retention. False for a
// text that is no number.
bool policyEventStoredDuration(KVL_XSet_PolicyManager& manager, const char* text, const char* item, int64_t& out) {
  int64_t value = 0;
  try {
    value = VIM_Utils::stringToXamInt(text, false);
  } catch (VIM_Exception&) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_PolicyManager] The stored item \"%s\" is no duration: ignored", item);
    return false;
  }
  bool held = KVL_XSet_PolicyItems::millisFromStoredSeconds(value, value);
  if (held) {
    try {
      manager.normalizeRetentionDuration(value);
    } catch (VIMXSetInvalidRetentionValueException&) {
      held = false;
    }
  }
  if (!held) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_PolicyManager] The stored item \"%s\" is too long a duration: read as infinite", item);
    value = -1;
  }
  out = value;
  return true;
}

// The XAM datetime of whole seconds since 1970.
void policyEventDatetimeOfSeconds(int64_t seconds, char (&datetime)[KVL_XSet_PolicyManager::kTextSize]) {
  int64_t millis = 0;
  if (__builtin_mul_overflow(seconds, KQAPI_AccessUnits::kMillisPerSecond, &millis)) {
    throw VIMInvalidParamException();
  }
  KQStringBuffer text;
  KQAPI_Access::KQTime_MillisecondsToString(millis, text);
  if (!KQAPI_AccessUnits::copyWhole(datetime, sizeof(datetime), text.toStringConst())) {
    throw VIMInvalidParamException();
  }
  VIM_Utils::convertToXamDatetime(datetime);
}

// The text a stored duration is written as: whole seconds, -1 and -2 as
// they are.
void policyEventDurationText(int64_t duration, char (&text)[kPolicyEventNumberTextSize]) {
  const int64_t written = duration == -1 || duration == -2 ? duration : duration / KQAPI_AccessUnits::kMillisPerSecond;
  kq_snprintf(text, sizeof(text), "%lld", static_cast<long long>(written));
}

// What one run of applyEventRetentionState writes, from the manager's
// marks; the gates and the writes read the same answer.
struct PolicyEventRun {
  bool created;
  bool enabled;
  bool duration;
  bool policy;
  bool start;
  // The run writes the core's event time.
  bool eventTime;
  // The run writes the binding enabled flag "enabled".
  bool bindingEnable;
};

PolicyEventRun policyEventPlanRun(const KVL_XSet_PolicyManager& m) {
  PolicyEventRun run{};
  run.created = m.eventCreatedChanged;
  if (m.eventEnabledDefined) {
    run.enabled = m.eventEnabledChanged;
    run.duration = m.eventDurationDefined && m.eventDurationChanged;
    run.policy = m.eventPolicyDefined && m.eventPolicyChanged;
    run.start = (m.eventDurationDefined || m.eventPolicyDefined) && m.eventStarttimeDefined && m.eventStarttimeChanged;
  }
  run.eventTime = run.start && m.eventEnabledBinding && m.eventStarttimeSeconds[0] != '\0';
  run.bindingEnable = run.enabled && m.eventEnabledBinding && m.eventEnabled;
  return run;
}

// Whether the clip carries a base period or class: then enabling with a
// core function adds no "retention.period" of its own.
bool policyEventClipHasBaseRetention(KQClip* clip) {
  KQStringBuffer value;
  return KVL_XSet_PolicyItems::readMeta(clip, KVL_XSet_PolicyManager::kPeriodItem, value) ||
         KVL_XSet_PolicyItems::readMeta(clip, KVL_XSet_PolicyManager::kClassItem, value);
}

// Enables the clip's event retention with the pool's class of that name
// (the core writes "enabled" and the class). False, nothing written, when
// the pool has no such class.
bool policyEventEnableWithClass(KQPool* pool, KQClip* clip, const char* className) {
  KQRetentionClassContext* classes = KQAPI_Access::KQPool_GetRetentionClassContext(pool);
  KQRetentionClass* found = nullptr;
  try {
    found = KQAPI_Access::KQRetentionClassContext_GetNamedClass(classes, className);
    if (found != nullptr) {
      KQAPI_Access::KQClip_EnableEBRWithClass(clip, found);
    }
  } catch (VIM_Exception&) {
    if (found != nullptr) {
      KQAPI_Access::KQRetentionClass_Close(found);
    }
    KQAPI_Access::KQRetentionClassContext_Close(classes);
    throw;
  }
  if (found != nullptr) {
    KQAPI_Access::KQRetentionClass_Close(found);
  }
  KQAPI_Access::KQRetentionClassContext_Close(classes);
  return found != nullptr;
}

// The state lines; the read's and the commit's differ in two texts.
void policyEventLogState(const KVL_XSet_PolicyManager& m, bool applied) {
  if (m.eventCreated) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, " event created           = [%s, %s]", "true",
                   policyEventBindingText(m.eventCreatedBinding));
  }
  if (m.eventEnabledDefined) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, " event enabled           = [%s, %s]",
                   m.eventEnabled ? KVL_XSet_PolicyManager::kEnabledValue : (applied ? "disabled" : "disable"),
                   policyEventBindingText(m.eventEnabledBinding));
  }
  if (m.eventDurationDefined) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, " event duration          = [%lld ms, %s]",
                   static_cast<long long>(m.eventDuration), policyEventBindingText(m.eventDurationBinding));
  }
  if (m.eventStarttimeDefined) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                   applied ? " event starttime         = [\"%s\", sec=\"%s\", %s]"
                           : " event starttime         = [\"%s\", sec=%s, %s]",
                   m.eventStarttime, m.eventStarttimeSeconds, policyEventBindingText(m.eventStarttimeBinding));
  }
  if (m.eventPolicyDefined) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, " event policy            = [\"%s\", %s]", m.eventPolicy,
                   policyEventBindingText(m.eventPolicyBinding));
  }
}

// The mutable duration and class items of a form of the enabled flag: the
// core's own under a binding flag.
const char* policyEventDurationItem(bool enabledBinding) {
  return enabledBinding ? KVL_XSet_PolicyManager::kEventDurationCore : KVL_XSet_PolicyManager::kEventDurationMutable;
}

const char* policyEventPolicyItem(bool enabledBinding) {
  return enabledBinding ? KVL_XSet_PolicyManager::kEventPolicyCore : KVL_XSet_PolicyManager::kEventPolicyMutable;
}

// A descriptor item of the binding clip; nothing for a null value.
void policyEventWriteMeta(KQClip* clip, const char* name, const char* value) {
  if (value != nullptr) {
    KQAPI_Access::KQClip_SetMetaAttribute(clip, name, value, KVL_XSet::kStandardSection);
  }
}

// Any failure but a missing item passes on, as a removal that silently
// failed would leave both forms of an item and the read would then take
// the wrong one.
void policyEventRemoveMeta(KVL_XSet* owner, const char* name) {
  KVL_XSet_PolicyItems::removeMeta(owner->getClipByBinding(true), name);
}

// A mutable item of the binding clip, keeping its previous value in the
// nonbinding clip when asked. The core's event items are refused by the
// core's internal API, so every write here is a direct one.
void policyEventWriteMutable(KVL_XSet* owner, KQClip* clip, const char* name, const char* value, bool keepPrevious) {
  if (value == nullptr) {
    return;
  }
  if (keepPrevious) {
    owner->writeMutableFieldWithNonbindingPrevFieldUpdate(clip, name, value);
  } else {
    KQAPI_Access::KQClip_SetMutableAttributeDirect(clip, name, value);
  }
}

}  // namespace

// ---- reading ----

void KVL_XSet_PolicyManager::resetEventFields() {
  eventCreated = false;
  eventCreatedBinding = true;
  eventEnabled = false;
  eventEnabledBinding = false;
  eventDurationBinding = false;
  eventStarttimeBinding = false;
  eventEnabledDefined = false;
  eventDurationDefined = false;
  eventStarttimeDefined = false;
  eventEnabledChanged = false;
  eventDurationChanged = false;
  eventPolicyChanged = false;
  eventStarttimeChanged = false;
  eventCreatedChanged = false;
  eventPolicyBinding = false;
  eventPolicyDefined = false;
  eventDuration = 0;
  eventStarttime[0] = '\0';
  eventStarttimeSeconds[0] = '\0';
  eventPolicy[0] = '\0';
  eventStateChanged = false;
}

void KVL_XSet_PolicyManager::readEventRetentionState(KQClip* clip) {
  if (clip == nullptr) {
    return;
  }
  const bool logOn = policyEventLogOn(KQLogging::LEVEL_DBG1);
  if (logOn) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] Start readEventRetentionState");
  }
  resetEventFields();
  KQStringBuffer value;

  KVL_XSet_PolicyItems::readMutable(clip, kEventListMutable, value);
  if (kq_strcmp(value.toStringConst(), kEventListValue) == 0) {
    eventCreated = true;
    eventCreatedBinding = false;
  } else if (KVL_XSet_PolicyItems::readMeta(clip, kEventListMeta, value) &&
             kq_strcmp(value.toStringConst(), kEventListValue) == 0) {
    eventCreated = true;
    eventCreatedBinding = true;
  }

  const auto takeEnabled = [this](const char* text, bool binding) {
    const bool enabled = kq_strcmp(text, kEnabledValue) == 0;
    if (!enabled && kq_strcmp(text, kDisabledValue) != 0) {
      return false;
    }
    eventEnabled = enabled;
    eventEnabledBinding = binding;
    eventEnabledDefined = true;
    return true;
  };
  KVL_XSet_PolicyItems::readMutable(clip, kEventEnabledMutable, value);
  if (!takeEnabled(value.toStringConst(), false) && KVL_XSet_PolicyItems::readMeta(clip, kEventEnabledMeta, value)) {
    takeEnabled(value.toStringConst(), true);
  }

  const char* durationItem = policyEventDurationItem(eventEnabledBinding);
  KVL_XSet_PolicyItems::readMutable(clip, durationItem, value);
  if (!value.isEmpty() && policyEventStoredDuration(*this, value.toStringConst(), durationItem, eventDuration)) {
    eventDurationDefined = true;
    eventDurationBinding = false;
  }
  if (KVL_XSet_PolicyItems::readMeta(clip, kEventDurationMeta, value) && !value.isEmpty() &&
      policyEventStoredDuration(*this, value.toStringConst(), kEventDurationMeta, eventDuration)) {
    eventDurationDefined = true;
    eventDurationBinding = true;
  }

  KVL_XSet_PolicyItems::readMutable(clip, kEventStartMutable, value);
  if (!value.isEmpty() && KVL_XSet_PolicyItems::takeText(eventStarttime, value.toStringConst(), kEventStartMutable)) {
    eventStarttimeDefined = true;
  }
  KVL_XSet_PolicyItems::readMutable(clip, kEventTimeCore, value);
  if (!value.isEmpty() &&
      KVL_XSet_PolicyItems::takeText(eventStarttimeSeconds, value.toStringConst(), kEventTimeCore)) {
    eventStarttimeDefined = true;
    if (eventStarttime[0] == '\0') {
      try {
        policyEventDatetimeOfSeconds(VIM_Utils::stringToXamInt(eventStarttimeSeconds, false), eventStarttime);
      } catch (VIM_Exception&) {
        eventStarttime[0] = '\0';
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                       "[KVL_XSet_PolicyManager] The stored item \"%s\" is no time: no start datetime built from it",
                       kEventTimeCore);
      }
    }
  }
  if (KVL_XSet_PolicyItems::readMeta(clip, kEventStartMeta, value) && !value.isEmpty() &&
      KVL_XSet_PolicyItems::takeText(eventStarttime, value.toStringConst(), kEventStartMeta)) {
    eventStarttimeBinding = true;
    eventStarttimeDefined = true;
  }

  const char* policyItem = policyEventPolicyItem(eventEnabledBinding);
  KVL_XSet_PolicyItems::readMutable(clip, policyItem, value);
  if (!value.isEmpty() && KVL_XSet_PolicyItems::takeText(eventPolicy, value.toStringConst(), policyItem)) {
    eventPolicyDefined = true;
    eventPolicyBinding = false;
  }
  if (KVL_XSet_PolicyItems::readMeta(clip, kEventPolicyMeta, value)) {
    if (KVL_XSet_PolicyItems::takeText(eventPolicy, value.toStringConst(), kEventPolicyMeta)) {
      eventPolicyBinding = true;
      eventPolicyDefined = true;
    }
  } else {
    eventPolicyBinding = false;
  }

  if (logOn) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] End readEventRetentionState");
    policyEventLogState(*this, false);
  }
}

// ---- setters ----

void KVL_XSet_PolicyManager::createRetention(bool binding, const char* name) {
  policyEventAssertName(name);
  if (eventCreated) {
    throw VIMFieldExistsException();
  }
  eventCreated = true;
  eventCreatedBinding = binding;
  eventCreatedChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::setRetentionEnabled(const char* name, bool binding, bool enabled) {
  policyEventAssertName(name);
  // The XSet shows the field ".xset.retention.list.event" exactly while the
  // event retention is created.
  if (!eventCreated) {
    throw VIMInvalidParamException();
  }
  // Once enabled, an event retention cannot be disabled.
  if (!enabled && eventEnabled) {
    throw VIMXSetInvalidRetentionValueException();
  }
  eventEnabled = enabled;
  eventEnabledBinding = binding;
  eventEnabledDefined = true;
  eventEnabledChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::setRetentionDuration(const char* name, bool binding, int64_t duration) {
  policyEventAssertValueAllowed(*this, name, true);
  normalizeRetentionDuration(duration);
  policyEventAssertDurationAllowed(*this, duration);
  eventDuration = duration;
  eventDurationBinding = binding;
  eventDurationDefined = true;
  eventDurationChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::applyRetentionDurationPolicy(const char* name, bool binding, const char* policy) {
  policyEventAssertValueAllowed(*this, name, false);
  if (policy == nullptr || !isValidPolicy(policy) || kq_strlen(policy) >= static_cast<size_t>(kTextSize)) {
    throw VIMInvalidPolicyNameException();
  }
  int64_t duration = -2;
  readPolicyValues(policy, duration);
  normalizeRetentionDuration(duration);
  policyEventAssertDurationAllowed(*this, duration);
  KQAPI_AccessUnits::copyWhole(eventPolicy, sizeof(eventPolicy), policy);
  eventPolicyBinding = binding;
  eventPolicyDefined = true;
  eventPolicyChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::applyRetentionDurationPolicyDuringImport(const char* name, bool binding,
                                                                      const char* policy) {
  policyEventAssertValueAllowed(*this, name, false);
  if (policy == nullptr || !KQAPI_AccessUnits::copyWhole(eventPolicy, sizeof(eventPolicy), policy)) {
    throw VIMInvalidParamException();
  }
  eventPolicyBinding = binding;
  eventPolicyDefined = true;
  eventPolicyChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::setRetentionStarttime(const char* name, bool binding) {
  policyEventAssertStartAllowed(*this, name);
  // One reading of the cluster's clock gives both texts, so the datetime and
  // the core's event time name the same second. A clock that was never read
  // would start the event at the epoch, which reads back as no event:
  // refused instead, as is any time before the epoch's first second.
  const int64_t now = KQAPI_Access::KQPool_GetClusterTimeMillis(owner->getPool());
  if (now < KQAPI_AccessUnits::kMillisPerSecond) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_PolicyManager] The cluster time cannot be read: the event retention is not started");
    KQAPI_Access::convertErrorCode(KQ_NO_POOL_ERR);
  }
  const int64_t seconds = now / KQAPI_AccessUnits::kMillisPerSecond;
  char datetime[kTextSize] = {};
  policyEventDatetimeOfSeconds(seconds, datetime);
  kq_memcpy(eventStarttime, datetime, sizeof(eventStarttime));
  if (eventEnabledBinding) {
    kq_snprintf(eventStarttimeSeconds, sizeof(eventStarttimeSeconds), "%lld", static_cast<long long>(seconds));
  } else {
    eventStarttimeSeconds[0] = '\0';
  }
  eventStarttimeBinding = binding;
  eventStarttimeDefined = true;
  eventStarttimeChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::setRetentionStarttimeDuringImport(const char* name, bool binding,
                                                               const char* datetime) {
  policyEventAssertStartAllowed(*this, name);
  if (datetime == nullptr || !KQAPI_AccessUnits::copyWhole(eventStarttime, sizeof(eventStarttime), datetime)) {
    throw VIMInvalidParamException();
  }
  // An imported start time has no seconds, so no core event time is written
  // for it.
  eventStarttimeSeconds[0] = '\0';
  eventStarttimeBinding = binding;
  eventStarttimeDefined = true;
  eventStarttimeChanged = true;
  eventStateChanged = true;
}

void KVL_XSet_PolicyManager::getRetentionStarttime(const char* name, char (*out)[kTextSize]) {
  policyEventAssertName(name);
  if (!eventStarttimeDefined) {
    throw VIMFieldNotFoundException();
  }
  kq_memcpy(*out, eventStarttime, sizeof(eventStarttime));
}

// ---- writing at the commit ----

void KVL_XSet_PolicyManager::guardEventItemWrite() {
  const PolicyEventRun run = policyEventPlanRun(*this);
  KQClip* clip = owner->getClipByBinding(true);
  if (run.bindingEnable) {
    KQRetentionLimits limits{};
    KQAPI_Access::KQPool_GetRetentionLimits(owner->getPool(), limits);
    if (!limits.ebrSupported) {
      KQAPI_Access::convertErrorCode(KQ_ADVANCED_RETENTION_DISABLED_ERR);
    }
  }
  if (run.eventTime) {
    const bool enabledAfterRun = run.enabled ? run.bindingEnable : KQAPI_Access::KQClip_IsEBREnabled(clip);
    if (!enabledAfterRun) {
      KQAPI_Access::convertErrorCode(KQ_NON_EBR_CLIP_ERR);
    }
  }
  // Once the event has started, the core takes no other event setting: no
  // second start, and no duration or class of its own items.
  const bool coreSetting = eventEnabledBinding && (run.duration || run.policy);
  if (run.eventTime || coreSetting) {
    KQStringBuffer eventTime;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, kEventTimeCore, eventTime);
    if (!eventTime.isEmpty()) {
      KQAPI_Access::convertErrorCode(KQ_EBR_OVERRIDE_ERR);
    }
  }
  // The setters never record one; a duration read from a damaged clip could.
  if (run.duration && eventDuration < 0 && eventDuration != -1) {
    throw VIMXSetInvalidRetentionValueException();
  }
}

void KVL_XSet_PolicyManager::applyEventRetentionState() {
  if (!eventStateChanged) {
    return;
  }
  const bool logOn = policyEventLogOn(KQLogging::LEVEL_DBG1);
  if (logOn) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] Start applyEventRetentionState");
  }
  guardEventItemWrite();
  const PolicyEventRun run = policyEventPlanRun(*this);
  KQClip* clip = owner->getClipByBinding(true);

  if (run.created) {
    if (eventCreatedBinding) {
      removeNonbindingEventRetentionListField();
      writeBindingEventRetentionListField(clip, kEventListValue);
    } else {
      removeBindingEventRetentionListField();
      writeNonbindingEventRetentionListField(clip, kEventListValue, true);
    }
    eventCreatedChanged = false;
  }
  if (!eventEnabledDefined) {
    if (logOn) {
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] End applyEventRetentionState");
      policyEventLogState(*this, true);
    }
    eventStateChanged = false;
    return;
  }

  char durationText[kPolicyEventNumberTextSize] = {};
  policyEventDurationText(eventDuration, durationText);
  // Enabling together with a binding duration or class is the core's own
  // operation, when it writes exactly those two items: the clip is not yet
  // enabled (the core refuses a second time) and carries a base period or
  // class (else the core adds a period of 0 to the base retention).
  bool durationByCore = false;
  bool policyByCore = false;
  if (run.bindingEnable && (run.duration != run.policy) && !KQAPI_Access::KQClip_IsEBREnabled(clip) &&
      policyEventClipHasBaseRetention(clip)) {
    if (run.duration && eventDurationBinding && eventDuration >= -1) {
      KQAPI_Access::KQClip_EnableEBRWithPeriod(clip, eventDuration);
      durationByCore = true;
    } else if (run.policy && eventPolicyBinding) {
      policyByCore = policyEventEnableWithClass(owner->getPool(), clip, eventPolicy);
    }
  }

  if (run.enabled) {
    const char* text = eventEnabled ? kEnabledValue : kDisabledValue;
    if (eventEnabledBinding) {
      removeNonbindingEventRetentionEnabledField();
      if (!durationByCore && !policyByCore) {
        writeBindingEventRetentionEnabledField(clip, text);
      }
    } else {
      removeBindingEventRetentionEnabledField();
      writeNonbindingEventRetentionEnabledField(clip, text, true);
    }
    eventEnabledChanged = false;
  }
  if (run.duration) {
    if (!eventDurationBinding) {
      removeBindingEventRetentionDurationField();
    } else if (!durationByCore) {
      writeBindingEventRetentionDurationField(clip, durationText);
    }
    writeEventRetentionDurationField(eventEnabledBinding, durationText);
  }
  if (run.policy) {
    if (!eventPolicyBinding) {
      removeBindingEventRetentionDurationPolicyField();
    } else if (!policyByCore) {
      writeBindingEventRetentionDurationPolicyField(clip, eventPolicy);
    }
    writeEventRetentionDurationPolicyField(eventEnabledBinding, eventPolicy);
  }
  if (run.start) {
    if (eventStarttimeBinding) {
      writeBindingEventRetentionStarttimeField(clip, eventStarttime);
    } else {
      removeBindingEventRetentionStarttimeField();
    }
    writeEventRetentionStarttimeField(eventEnabledBinding, eventStarttime,
                                      run.eventTime ? eventStarttimeSeconds : nullptr);
    // Until a start time is written, every run writes the duration and
    // policy items again.
    eventDurationChanged = false;
    eventPolicyChanged = false;
    eventStarttimeChanged = false;
  }

  if (logOn) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] End applyEventRetentionState");
    policyEventLogState(*this, true);
  }
  eventStateChanged = false;
}

// ---- item writers ----

void KVL_XSet_PolicyManager::writeBindingEventRetentionListField(KQClip* clip, const char* value) {
  policyEventWriteMeta(clip, kEventListMeta, value);
}

void KVL_XSet_PolicyManager::writeBindingEventRetentionEnabledField(KQClip* clip, const char* value) {
  policyEventWriteMeta(clip, kEventEnabledMeta, value);
}

void KVL_XSet_PolicyManager::writeBindingEventRetentionDurationField(KQClip* clip, const char* value) {
  policyEventWriteMeta(clip, kEventDurationMeta, value);
}

void KVL_XSet_PolicyManager::writeBindingEventRetentionDurationPolicyField(KQClip* clip, const char* value) {
  policyEventWriteMeta(clip, kEventPolicyMeta, value);
}

void KVL_XSet_PolicyManager::writeBindingEventRetentionStarttimeField(KQClip* clip, const char* value) {
  policyEventWriteMeta(clip, kEventStartMeta, value);
}

void KVL_XSet_PolicyManager::writeNonbindingEventRetentionListField(KQClip* clip, const char* value,
                                                                    bool keepPrevious) {
  policyEventWriteMutable(owner, clip, kEventListMutable, value, keepPrevious);
}

void KVL_XSet_PolicyManager::writeNonbindingEventRetentionEnabledField(KQClip* clip, const char* value,
                                                                       bool keepPrevious) {
  policyEventWriteMutable(owner, clip, kEventEnabledMutable, value, keepPrevious);
}

void KVL_XSet_PolicyManager::writeNonbindingEventRetentionDurationField(KQClip* clip, const char* value,
                                                                        bool keepPrevious) {
  policyEventWriteMutable(owner, clip, policyEventDurationItem(eventEnabledBinding), value, keepPrevious);
}

void KVL_XSet_PolicyManager::writeNonbindingEventRetentionDurationPolicyField(KQClip* clip, const char* value,
                                                                              bool keepPrevious) {
  policyEventWriteMutable(owner, clip, policyEventPolicyItem(eventEnabledBinding), value, keepPrevious);
}

void KVL_XSet_PolicyManager::writeNonbindingEventRetentionStarttimeField(KQClip* clip, const char* datetime,
                                                                         const char* seconds, bool keepPrevious) {
  policyEventWriteMutable(owner, clip, kEventStartMutable, datetime, keepPrevious);
  if (seconds != nullptr && seconds[0] != '\0') {
    policyEventWriteMutable(owner, clip, kEventTimeCore, seconds, keepPrevious);
  }
}

// These three write the item of the form they are given, which may differ
// from the one the manager holds.
void KVL_XSet_PolicyManager::writeEventRetentionDurationField(bool enabledBinding, const char* value) {
  removeNonbindingEventRetentionDurationField(!enabledBinding);
  policyEventWriteMutable(owner, owner->getClipByBinding(true), policyEventDurationItem(enabledBinding), value, true);
}

void KVL_XSet_PolicyManager::writeEventRetentionDurationPolicyField(bool enabledBinding, const char* value) {
  removeNonbindingEventRetentionDurationPolicyField(!enabledBinding);
  policyEventWriteMutable(owner, owner->getClipByBinding(true), policyEventPolicyItem(enabledBinding), value, true);
}

void KVL_XSet_PolicyManager::writeEventRetentionStarttimeField(bool enabledBinding, const char* datetime,
                                                               const char* seconds) {
  // The datetime item is written in both forms; removing it first would
  // only send a removal and a change of the same item with the write.
  if (!enabledBinding) {
    removeNonbindingEventRetentionEtimeField();
  } else if (datetime == nullptr) {
    removeNonbindingEventRetentionStarttimeField();
  }
  writeNonbindingEventRetentionStarttimeField(owner->getClipByBinding(true), datetime,
                                              enabledBinding ? seconds : nullptr, true);
}

// ---- item removers ----

void KVL_XSet_PolicyManager::removeBindingEventRetentionFields() {
  removeBindingEventRetentionListField();
  removeBindingEventRetentionEnabledField();
  removeBindingEventRetentionDurationField();
  removeBindingEventRetentionStarttimeField();
  removeBindingEventRetentionDurationPolicyField();
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionFields() {
  removeNonbindingEventRetentionEnabledField();
  removeNonbindingEventRetentionDurationField(true);
  removeNonbindingEventRetentionStarttimeField();
  removeNonbindingEventRetentionEtimeField();
  removeNonbindingEventRetentionListField();
  removeNonbindingEventRetentionDurationPolicyField(true);
}

void KVL_XSet_PolicyManager::removeBindingEventRetentionListField() {
  policyEventRemoveMeta(owner, kEventListMeta);
}

void KVL_XSet_PolicyManager::removeBindingEventRetentionEnabledField() {
  policyEventRemoveMeta(owner, kEventEnabledMeta);
}

void KVL_XSet_PolicyManager::removeBindingEventRetentionDurationField() {
  policyEventRemoveMeta(owner, kEventDurationMeta);
}

void KVL_XSet_PolicyManager::removeBindingEventRetentionDurationPolicyField() {
  policyEventRemoveMeta(owner, kEventPolicyMeta);
}

void KVL_XSet_PolicyManager::removeBindingEventRetentionStarttimeField() {
  policyEventRemoveMeta(owner, kEventStartMeta);
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionListField() {
  removeMutableAttribute(owner->getClipByBinding(true), kEventListMutable);
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionEnabledField() {
  removeMutableAttribute(owner->getClipByBinding(true), kEventEnabledMutable);
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionDurationField(bool coreForm) {
  removeMutableAttribute(owner->getClipByBinding(true), policyEventDurationItem(coreForm));
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionDurationPolicyField(bool coreForm) {
  removeMutableAttribute(owner->getClipByBinding(true), policyEventPolicyItem(coreForm));
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionStarttimeField() {
  removeMutableAttribute(owner->getClipByBinding(true), kEventStartMutable);
}

void KVL_XSet_PolicyManager::removeNonbindingEventRetentionEtimeField() {
  removeMutableAttribute(owner->getClipByBinding(true), kEventTimeCore);
}
