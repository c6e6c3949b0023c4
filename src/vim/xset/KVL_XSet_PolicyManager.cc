/*
 * Holds one XSet's base retention state (enabled, duration in milliseconds, policy class name,
 * binding or not) and its event fields, read from and written to the owner's binding clip.
 * Durations use -1 for infinite and -2 for the pool default. normalizeRetentionDuration resolves
 * -2 and rounds positive values up to whole seconds. Each apply path normalizes, checks the pool's
 * bounds and refuses reductions before touching anything. It then snapshots the fields and six
 * clip items, restores them if a write throws, and marks the binding and/or nonbinding side dirty.
 * isRetained weighs the base and event periods against the cluster clock.
 */
#include "KVL_XSet_PolicyManager.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQAPI_AccessUnits.h"
#include "KQError.h"
#include "KQLogging.h"
#include "KQPoolInfo.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyItems.h"
#include "KVL_XSystem.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

namespace {

// One factor for every seconds/milliseconds conversion here, so stored seconds and in-memory
// milliseconds agree.
const int64_t kPolicyMillisPerSecond = KQAPI_AccessUnits::kMillisPerSecond;
const int64_t kPolicyInfinite = -1;
const int64_t kPolicyClusterDefault = -2;
const char kPolicyTrue[] = "true";
const char kPolicyFalse[] = "false";
// Period item text that applyBaseRetentionState treats as no binding period to remove.
const char kPolicyNoPeriod[] = "0";
// The core's out-of-bounds code: a stored period the call layer cannot turn
// into milliseconds.
const int kPolicyPeriodOutOfBounds = -10026;

using PolicyClassList = StKQHandle<KQRetentionClassContext, &KQAPI_Access::KQRetentionClassContext_Close>;
using PolicyClass = StKQHandle<KQRetentionClass, &KQAPI_Access::KQRetentionClass_Close>;

// Guards each debug log so its arguments are only built at DBG1.
bool policyLogOn() { return KQLogging::isDebugLogging(KQLogging::LEVEL_DBG1, KQLogging::APP); }

const char* policyBoolText(bool value) { return value ? kPolicyTrue : kPolicyFalse; }

// A pool value in seconds as milliseconds; a negative one is taken as it
// is, one whose product does not fit gives onOverflow.
int64_t policyMillisFromPoolSeconds(int64_t seconds, int64_t onOverflow) {
  // A negative pool limit is kept as is: a -1 maximum then means no ceiling, and a -1 minimum
  // refuses every finite duration.
  if (seconds < 0) {
    return seconds;
  }
  int64_t millis = 0;
  // Values above kMaxRetentionMillis count as overflow too. The constructor passes
  // kMaxRetentionMillis for minima, so an unholdable minimum lets only that maximum through.
  if (__builtin_mul_overflow(seconds, kPolicyMillisPerSecond, &millis) ||
      millis > KVL_XSet_PolicyManager::kMaxRetentionMillis) {
    return onOverflow;
  }
  return millis;
}

// Copies text into a field of the manager, cut to fit.
void policyCopyText(char (&field)[KVL_XSet_PolicyManager::kTextSize], const char* text) {
  // snprintf cuts to kTextSize - 1 characters and always terminates; a null text gives an empty
  // field.
  snprintf(field, sizeof field, "%s", text != nullptr ? text : "");
}

// A XAM datetime as cluster milliseconds; fallback when it cannot be
// converted.
int64_t policyMillisFromDatetime(const char (&datetime)[KVL_XSet_Context::kDatetimeSize], int64_t fallback) {
  try {
    // isRetained passes the current time as fallback, so an unreadable start makes the period run
    // from now.
    return KVL_XSet_Context::millisecondsOf(datetime);
  } catch (const VIM_Exception&) {
    return fallback;
  }
}

}  // namespace

// Defaults: base duration is the pool default, binding, disabled. Limits are 0 to infinite unless
// the pool reports min/max support.
KVL_XSet_PolicyManager::KVL_XSet_PolicyManager(KVL_XSet* ownerXSet)
    : owner(ownerXSet),
      onHold(false),
      baseEnabled(false),
      baseDuration(kPolicyClusterDefault),
      baseBinding(true),
      baseDurationUserDefined(false),
      basePolicy(),
      basePolicyDefined(false),
      eventEnabled(false),
      eventDuration(kPolicyClusterDefault),
      eventStarttime(),
      eventStarttimeSeconds(),
      eventEnabledBinding(false),
      eventDurationBinding(false),
      eventStarttimeBinding(false),
      eventCreated(false),
      eventCreatedBinding(false),
      eventEnabledDefined(false),
      eventDurationDefined(false),
      eventStarttimeDefined(false),
      eventEnabledChanged(false),
      eventDurationChanged(false),
      eventPolicyChanged(false),
      eventStarttimeChanged(false),
      eventCreatedChanged(false),
      eventPolicy(),
      eventPolicyBinding(false),
      eventPolicyDefined(false),
      fixedMinimum(0),
      fixedMaximum(kPolicyInfinite),
      variableMinimum(0),
      variableMaximum(kPolicyInfinite),
      eventStateChanged(false) {
  KQRetentionLimits limits{};
  KQAPI_Access::KQPool_GetRetentionLimits(owner->getPool(), limits);
  if (limits.minMaxSupported) {
    // At 1000 ms per second, a pool fixedMinimum of 86400 s becomes 86400000 ms. Minima that
    // overflow become kMaxRetentionMillis; maxima that overflow become infinite.
    fixedMinimum = policyMillisFromPoolSeconds(limits.fixedMinimum, kMaxRetentionMillis);
    fixedMaximum = policyMillisFromPoolSeconds(limits.fixedMaximum, kPolicyInfinite);
    variableMinimum = policyMillisFromPoolSeconds(limits.variableMinimum, kMaxRetentionMillis);
    variableMaximum = policyMillisFromPoolSeconds(limits.variableMaximum, kPolicyInfinite);
  }
}

// ---- durations ----

bool KVL_XSet_PolicyManager::normalizeRetentionDuration(int64_t& duration) {
  // Infinite is the only case returning true; isRetained relies on this to detect infinite
  // periods.
  if (duration == kPolicyInfinite) {
    return true;
  }
  // -2 is replaced by the pool's default times the factor. A negative pool default stays negative
  // and skips the rounding below.
  if (duration == kPolicyClusterDefault) {
    KQRetentionLimits limits{};
    KQAPI_Access::KQPool_GetRetentionLimits(owner->getPool(), limits);
    int64_t millis = 0;
    if (__builtin_mul_overflow(limits.retentionDefault, kPolicyMillisPerSecond, &millis)) {
      throw VIMXSetInvalidRetentionValueException();
    }
    duration = millis;
  }
  // Rounds up to whole seconds. With 1000 ms per second, 1500 gives rest 500 and missing 500, so
  // 2000. The limit test subtracts first so the check itself cannot overflow.
  if (duration > 0) {
    const int64_t rest = duration % kPolicyMillisPerSecond;
    const int64_t missing = rest == 0 ? 0 : kPolicyMillisPerSecond - rest;
    if (duration > kMaxRetentionMillis - missing) {
      throw VIMXSetInvalidRetentionValueException();
    }
    duration += missing;
  }
  // False for every finite result, including zero and negative ones.
  return false;
}

// Base durations use the fixed limits; the event check below uses the variable ones.
void KVL_XSet_PolicyManager::assertBaseRetentionDurationWithinBounds(int64_t duration) {
  if (duration == kPolicyInfinite) {
    return;
  }
  // A -1 minimum (negative pool value taken as is) refuses every finite duration.
  if (fixedMinimum == kPolicyInfinite || duration < fixedMinimum) {
    throw VIMXSetInvalidRetentionValueException();
  }
  if (fixedMaximum != kPolicyInfinite && duration > fixedMaximum) {
    throw VIMXSetInvalidRetentionValueException();
  }
}

void KVL_XSet_PolicyManager::assertEventRetentionDurationWithinBounds(int64_t duration) {
  if (duration == kPolicyInfinite) {
    return;
  }
  if (variableMinimum == kPolicyInfinite || duration < variableMinimum) {
    throw VIMXSetInvalidRetentionValueException();
  }
  if (variableMaximum != kPolicyInfinite && duration > variableMaximum) {
    throw VIMXSetInvalidRetentionValueException();
  }
}

// From infinite, only infinite is accepted. Infinite may replace any finite value; otherwise the
// new value may not be smaller.
void KVL_XSet_PolicyManager::assertRetentionDurationNotReduced(int64_t current, int64_t proposed) {
  if (current == kPolicyInfinite) {
    if (proposed != kPolicyInfinite) {
      throw VIMXSetInvalidRetentionValueException();
    }
  } else if (proposed != kPolicyInfinite && proposed < current) {
    throw VIMXSetInvalidRetentionValueException();
  }
  // Reapplying an equal value is refused, except while an import stream is open.
  if (proposed == current && !owner->getContext()->importStreamOpen) {
    throw VIMXSetInvalidRetentionValueException();
  }
}

// ---- policy names ----

bool KVL_XSet_PolicyManager::isValidPolicy(const char* name) {
  // The active list is rebuilt on every call and compared by exact string equality.
  if (name == nullptr) {
    return false;
  }
  std::vector<std::string> policies;
  owner->getXSystem()->buildActivePolicyList(policies);
  for (const std::string& policy : policies) {
    if (policy == name) {
      return true;
    }
  }
  return false;
}

// out is left untouched when the class is not found or its period is not positive. Callers preset
// it to -2, so that case falls back to the pool default.
void KVL_XSet_PolicyManager::readPolicyValues(const char* name, int64_t& out) {
  if (!isValidPolicy(name)) {
    throw VIMInvalidPolicyNameException();
  }
  try {
    // Both handles close when the scope ends, on the exception path as well.
    PolicyClassList classes(KQAPI_Access::KQPool_GetRetentionClassContext(owner->getPool()));
    PolicyClass found(KQAPI_Access::KQRetentionClassContext_GetNamedClass(classes.get(), name));
    if (found.get() == nullptr) {
      return;
    }
    const int64_t seconds = KQAPI_Access::KQRetentionClass_GetPeriod(found.get());
    if (seconds > 0) {
      int64_t millis = 0;
      // A period the core cannot hold in milliseconds stays too large, so
      // that normalising it refuses it (or reads it as infinite).
      out = __builtin_mul_overflow(seconds, kPolicyMillisPerSecond, &millis) ? INT64_MAX : millis;
    }
  } catch (const VIM_Exception&) {
    // Any call-layer failure during the lookup is reported as an invalid policy name.
    throw VIMInvalidPolicyNameException();
  }
}

// ---- reading ----

void KVL_XSet_PolicyManager::readRetentionState(KQClip* clip) {
  // A null clip leaves all state as it was.
  if (clip == nullptr) {
    return;
  }
  readBaseRetentionState(clip);
  readEventRetentionState(clip);
  readHoldRetentionState(clip);
}

void KVL_XSet_PolicyManager::readBaseRetentionState(KQClip* clip) {
  if (clip == nullptr) {
    return;
  }
  if (policyLogOn()) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] Start readBaseRetentionState");
  }
  // Reset first, so nothing from an earlier read survives. Unlike the constructor, the base reads
  // as enabled unless the clip says otherwise.
  baseEnabled = true;
  baseDuration = kPolicyClusterDefault;
  baseBinding = true;
  baseDurationUserDefined = false;
  basePolicy[0] = '\0';
  basePolicyDefined = false;

  KQStringBuffer value;
  if (KVL_XSet_PolicyItems::readMeta(clip, kBaseEnabledItem, value)) {
    // Only the exact text "false" disables; any other value keeps the base enabled.
    if (strcmp(value.toStringConst(), kPolicyFalse) == 0) {
      baseEnabled = false;
    }
  }
  // A numeric nonbinding duration wins over the binding period: it clears baseBinding, so the core
  // period below is skipped. The overflow result is not checked; an overflow leaves -1 (infinite).
  KVL_XSet_PolicyItems::readMutable(clip, kNonbindingBaseDuration, value);
  if (!value.isEmpty()) {
    try {
      KVL_XSet_PolicyItems::millisFromStoredSeconds(VIM_Utils::stringToXamInt(value.toStringConst(), false),
                                                    baseDuration);
      baseBinding = false;
      baseDurationUserDefined = true;
    } catch (const VIM_Exception&) {
      // Not a number: the item is ignored.
    }
  }
  // An out-of-bounds period reads as infinite; any other read failure leaves -2.
  if (baseBinding) {
    try {
      baseDuration = KQAPI_Access::KQClip_GetRetentionPeriod(clip);
    } catch (const VIM_Exception& e) {
      if (e.getStatus() == kPolicyPeriodOutOfBounds) {
        baseDuration = kPolicyInfinite;
      }
    }
  }
  // When present, this item overrides the flag set from the nonbinding duration: any text other
  // than "true" clears it.
  if (KVL_XSet_PolicyItems::readMeta(clip, kBaseDurationDefinedItem, value)) {
    baseDurationUserDefined = strcmp(value.toStringConst(), kPolicyTrue) == 0;
  }
  // A nonbinding policy wins over the clip's class. Otherwise a binding class sets baseBinding
  // back to true, even after a nonbinding duration cleared it.
  KVL_XSet_PolicyItems::readMutable(clip, kNonbindingBasePolicy, value);
  if (!value.isEmpty()) {
    policyCopyText(basePolicy, value.toStringConst());
    basePolicyDefined = true;
    baseBinding = false;
  } else {
    char name[kTextSize] = {};
    int length = kTextSize;
    try {
      KQAPI_Access::KQClip_GetRetentionClassName(clip, kTextSize, name, &length);
      // Forced termination in case the core fills the whole buffer.
      name[kTextSize - 1] = '\0';
      if (name[0] != '\0') {
        policyCopyText(basePolicy, name);
        basePolicyDefined = true;
        baseBinding = true;
      }
    } catch (const VIM_Exception&) {
      // No class to read.
    }
  }
  // Resolved last, so a -2 left by any source above is replaced once.
  if (baseDuration == kPolicyClusterDefault) {
    // The pool's default of any sign (none gives -2000). One the core cannot
    // hold retains longer than anything it holds: infinite.
    int64_t duration = kPolicyClusterDefault;
    try {
      normalizeRetentionDuration(duration);
      baseDuration = duration;
    } catch (const VIMXSetInvalidRetentionValueException&) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet_PolicyManager] The pool's retention default cannot be held: read as infinite");
      baseDuration = kPolicyInfinite;
    } catch (const VIM_Exception&) {
      // The pool's default cannot be read: -2 stays.
    }
  }
  logBaseState("readBaseRetentionState");
}

void KVL_XSet_PolicyManager::logBaseState(const char* operation) {
  if (!policyLogOn()) {
    return;
  }
  KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] End %s", operation);
  KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "   base enabled  = [%s]", policyBoolText(baseEnabled));
  KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "   base binding  = [%s]", policyBoolText(baseBinding));
  KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "   base duration = [%lld ms]",
                 static_cast<long long>(baseDuration));
  KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "   base duration user defined = [%s]",
                 policyBoolText(baseDurationUserDefined));
  // Escapes percent signs so the stored name is not read as format directives.
  KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "   base policy   = [\"%s\"]",
                 VIM_Utils::adjustPercentStringForLogging(basePolicy));
}

// ---- actual values ----

void KVL_XSet_PolicyManager::getActualRetentionDuration(const char* name, int64_t* out) {
  // Starts at -2, so a policy whose period is unknown or not positive resolves to the pool default
  // when normalized.
  int64_t duration = kPolicyClusterDefault;
  if (name != nullptr && strcmp(name, kBaseName) == 0) {
    // Precedence: explicit duration; else the valid policy's period, never below the stored
    // baseDuration (infinite wins); else not found for a non-resident XSet; else the stored value.
    // Example: a policy of 3600000 with baseDuration 7200000 gives 7200000.
    if (baseDurationUserDefined) {
      duration = baseDuration;
    } else if (basePolicyDefined && isValidPolicy(basePolicy)) {
      readPolicyValues(basePolicy, duration);
      if (baseDuration == kPolicyInfinite || baseDuration > duration) {
        duration = baseDuration;
      }
    } else if (owner->getContext()->notResident) {
      throw VIMFieldNotFoundException();
    } else {
      duration = baseDuration;
    }
  } else if (name != nullptr && strcmp(name, kEventName) == 0) {
    // The event side has no fallback: an explicit duration or a valid policy, else not found.
    if (eventDurationDefined) {
      duration = eventDuration;
    } else if (eventPolicyDefined && isValidPolicy(eventPolicy)) {
      readPolicyValues(eventPolicy, duration);
    } else {
      throw VIMFieldNotFoundException();
    }
  } else {
    throw VIMFieldNotFoundException();
  }
  // An unholdable result is read as infinite rather than refused.
  try {
    normalizeRetentionDuration(duration);
  } catch (const VIMXSetInvalidRetentionValueException&) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_PolicyManager] %s duration %lld cannot be held: read as infinite", name,
                   static_cast<long long>(duration));
    duration = kPolicyInfinite;
  }
  *out = duration;
}

// The base always answers; the event only once its enabled flag is defined.
void KVL_XSet_PolicyManager::getActualRetentionEnabled(const char* name, bool* out) {
  if (name != nullptr && strcmp(name, kBaseName) == 0) {
    *out = baseEnabled;
    return;
  }
  if (name != nullptr && strcmp(name, kEventName) == 0 && eventEnabledDefined) {
    *out = eventEnabled;
    return;
  }
  throw VIMFieldNotFoundException();
}

// True only when no user duration is set, the base is binding and the XSet is resident.
bool KVL_XSet_PolicyManager::isBaseRetentionDurationManagementPolicyDefined() {
  return !baseDurationUserDefined && baseBinding && !owner->getContext()->notResident;
}

// ---- retention test ----

// Only a clock that cannot be read raises: without the time nothing can be
// decided, and "free" would let a retained XSet be deleted. Every other
// failure answers retained.
void KVL_XSet_PolicyManager::isRetained(bool* out) {
  // The cluster clock comes back as text and is converted to milliseconds below.
  char clock[kTextSize] = {};
  int length = kTextSize;
  KQAPI_Access::KQPool_GetClusterTime(owner->getPool(), clock, &length);
  clock[kTextSize - 1] = '\0';
  const int64_t now = KQAPI_Access::KQTime_StringToMilliseconds(clock);
  if (now <= 0) {
    // Raised as the call layer raises the core's own refusal to give a
    // time without a cluster.
    KQAPI_Access::convertErrorCode(KQ_NO_POOL_ERR);
  }
  const bool logOn = policyLogOn();
  bool retained = false;
  try {
    // A base that retains decides; otherwise, or when the base is disabled, the event period is
    // checked.
    bool decided = false;
    if (baseEnabled) {
      char created[KVL_XSet::kDatetimeSize] = {};
      owner->getCreationTime(created);
      const int64_t start = policyMillisFromDatetime(created, now);
      int64_t duration = 0;
      try {
        getActualRetentionDuration(kBaseName, &duration);
      } catch (const VIMFieldNotFoundException&) {
        // Not found means zero: neither infinite nor positive, so the base leaves the decision to
        // the event.
        duration = 0;
      }
      int64_t end = 0;
      // The duration is already normalized; normalizing again only reports infinite as true.
      if (normalizeRetentionDuration(duration)) {
        if (logOn) {
          KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] base isRetained() --> true (infinite)");
        }
        retained = decided = true;
      } else if (duration > 0) {
        // An overflowing end counts as retained. Example: start 1000, duration 5000, now 4000
        // gives end 6000 > 4000, so retained.
        if (__builtin_add_overflow(start, duration, &end) || end > now) {
          if (logOn) {
            KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] base isRetained() --> true (%lld > %lld)",
                           static_cast<long long>(end), static_cast<long long>(now));
          }
          retained = decided = true;
        } else if (logOn) {
          KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] base isRetained() --> false (%lld <= %lld)",
                         static_cast<long long>(end), static_cast<long long>(now));
        }
      }
    }
    if (!decided && eventEnabled) {
      // An enabled event with no start time retains.
      if (!eventStarttimeDefined) {
        retained = true;
      } else {
        const int64_t start = policyMillisFromDatetime(eventStarttime, now);
        int64_t duration = 0;
        try {
          getActualRetentionDuration(kEventName, &duration);
        } catch (const VIMFieldNotFoundException&) {
          duration = 0;
        }
        int64_t end = 0;
        if (normalizeRetentionDuration(duration)) {
          if (logOn) {
            KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] event isRetained() --> true (infinite)");
          }
          retained = true;
        } else if (__builtin_add_overflow(start, duration, &end) || end > now) {
          if (logOn) {
            KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                           "[KVL_XSet] event isRetained() --> true (%lld > %lld)", static_cast<long long>(end),
                           static_cast<long long>(now));
          }
          retained = true;
        } else if (logOn) {
          KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                         "[KVL_XSet] event isRetained() --> false (%lld <= %lld)", static_cast<long long>(end),
                         static_cast<long long>(now));
        }
      }
    }
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet] isRetained() could not decide (%d): answered retained", e.getStatus());
    retained = true;
  }
  *out = retained;
}

// ---- base retention ----

// A new XSet without an explicit base duration has nothing to reduce.
void KVL_XSet_PolicyManager::assertBaseRetentionNotReduced(int64_t duration) {
  int64_t current = 0;
  try {
    getActualRetentionDuration(kBaseName, &current);
  } catch (const VIMFieldNotFoundException&) {
    // Nothing resolvable (non-resident with no policy) means there is no current value to reduce.
    return;
  }
  assertRetentionDurationNotReduced(current, duration);
}

void KVL_XSet_PolicyManager::applyBaseRetentionState(bool enabled, bool binding, int64_t duration) {
  if (policyLogOn()) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_PolicyManager] Start applyBaseRetentionState");
  }
  // baseDuration itself is normalized in place, before any check, so a stored -2 becomes the pool
  // default even if a later check throws.
  normalizeRetentionDuration(baseDuration);
  normalizeRetentionDuration(duration);
  assertBaseRetentionDurationWithinBounds(duration);
  assertBaseRetentionNotReduced(duration);

  KQClip* clip = owner->getClipByBinding(true);
  // A move between binding and nonbinding marks both sides dirty.
  const bool moves = baseBinding != binding;
  bool bindingChanged = false;
  // The snapshot is taken before any field changes, so a restore returns exactly the prior state.
  const BaseState saved = saveBaseState();
  baseDurationUserDefined = true;
  baseEnabled = enabled;
  baseBinding = binding;
  baseDuration = duration;
  try {
    // Binding: the nonbinding items are dropped, then the period is written along with the
    // duration-defined flag.
    if (binding) {
      removeNonbindingBaseRetentionFields();
      writeBindingBaseRetentionFieldUpdates(duration, true);
    } else {
      KQStringBuffer value;
      // Nonbinding: binding items are removed. The period and class removals mark the binding side
      // dirty; the duration-defined flag removal does not.
      if (KVL_XSet_PolicyItems::readMeta(clip, kPeriodItem, value) && strcmp(value.toStringConst(), kPolicyNoPeriod) != 0) {
        removeBindingBaseRetentionPeriodField();
        bindingChanged = true;
      }
      removeBindingBaseRetentionDurationDefinedField();
      if (KVL_XSet_PolicyItems::readMeta(clip, kClassItem, value)) {
        removeBindingBaseRetentionClassField();
        bindingChanged = true;
      }
      writeNonbindingBaseRetentionFieldUpdates(duration);
    }
    // A non-resident nonbinding XSet also has its core period zeroed.
    if (owner->getContext()->notResident && !binding) {
      KQAPI_Access::KQClip_SetRetentionPeriod(clip, 0);
    }
  } catch (const VIM_Exception&) {
    // Fields and clip items are put back, then the original exception is rethrown.
    restoreBaseState(saved);
    throw;
  }
  markBaseChange(moves, bindingChanged, false);
  logBaseState("applyBaseRetentionState");
}

// The policy's period passes the same reduction and bounds checks before any state changes.
void KVL_XSet_PolicyManager::applyBaseRetentionPolicy(bool binding, const char* policy) {
  int64_t duration = kPolicyClusterDefault;
  // 1046 for a name that is no class of the pool.
  readPolicyValues(policy, duration);
  normalizeRetentionDuration(duration);
  assertBaseRetentionNotReduced(duration);
  assertBaseRetentionDurationWithinBounds(duration);
  applyBasePolicySteps(binding, policy, false);
}

// Import skips every check, and the binding write below accepts names the pool does not know.
void KVL_XSet_PolicyManager::applyBaseRetentionPolicyDuringImport(bool binding, const char* policy) {
  applyBasePolicySteps(binding, policy, true);
}

void KVL_XSet_PolicyManager::applyBasePolicySteps(bool binding, const char* policy, bool importing) {
  KQClip* clip = owner->getClipByBinding(true);
  const bool moves = baseBinding != binding;
  bool bindingChanged = false;
  bool nonbindingChanged = false;
  const BaseState saved = saveBaseState();
  policyCopyText(basePolicy, policy);
  basePolicyDefined = true;
  baseEnabled = true;
  baseBinding = binding;
  try {
    // Writes only the enabled flag; the period is left alone.
    writeBindingBaseRetentionFieldUpdates(0, false);
    if (binding) {
      // Binding: the class is set and the nonbinding policy removed, which marks the nonbinding
      // side dirty.
      writeBindingBaseRetentionDurationPolicy(policy, importing);
      removeNonbindingBaseRetentionDurationPolicyField();
      nonbindingChanged = true;
    } else {
      writeNonbindingBaseRetentionDurationPolicy(policy);
      KQStringBuffer value;
      if (KVL_XSet_PolicyItems::readMeta(clip, kClassItem, value)) {
        removeBindingBaseRetentionClassField();
        bindingChanged = true;
      }
    }
    // The period is zeroed only when no user duration governs the non-resident XSet.
    if (owner->getContext()->notResident && !baseDurationUserDefined && !binding) {
      KQAPI_Access::KQClip_SetRetentionPeriod(clip, 0);
    }
  } catch (const VIM_Exception&) {
    restoreBaseState(saved);
    throw;
  }
  markBaseChange(moves, bindingChanged, nonbindingChanged);
  logBaseState(importing ? "applyBaseRetentionPolicyDuringImport" : "applyBaseRetentionPolicy");
}

// markDirty(true) flags the binding side, false the nonbinding one. A move flags both.
void KVL_XSet_PolicyManager::markBaseChange(bool moves, bool bindingChanged, bool nonbindingChanged) {
  KVL_XSet_Context* const context = owner->getContext();
  if (moves || bindingChanged) {
    context->markDirty(true);
  }
  if (moves || nonbindingChanged) {
    context->markDirty(false);
  }
}

void KVL_XSet_PolicyManager::writeBindingBaseRetentionEnabledFlag() { writeBindingBaseRetentionFieldUpdates(0, false); }

// ---- base items ----

void KVL_XSet_PolicyManager::writeBindingBaseRetentionFieldUpdates(int64_t duration, bool setDuration) {
  KQClip* clip = owner->getClipByBinding(true);
  KQStringBuffer value;
  // The enabled flag is written only when absent, and a failure is logged rather than raised.
  if (!KVL_XSet_PolicyItems::readMeta(clip, kBaseEnabledItem, value)) {
    try {
      KQAPI_Access::KQClip_SetMetaAttribute(clip, kBaseEnabledItem, kPolicyTrue, KVL_XSet::kStandardSection);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet_PolicyManager] Base retention enabled flag not written: %d", e.getStatus());
    }
  }
  if (!setDuration) {
    return;
  }
  KQAPI_Access::KQClip_SetRetentionPeriod(clip, duration);
  // During import the duration-defined flag is not written.
  if (!owner->getContext()->importStreamOpen) {
    KQAPI_Access::KQClip_SetMetaAttribute(clip, kBaseDurationDefinedItem, kPolicyTrue, KVL_XSet::kStandardSection);
  }
}

void KVL_XSet_PolicyManager::writeNonbindingBaseRetentionFieldUpdates(int64_t duration) {
  // Stored in seconds. The duration is already whole seconds, so 7200000 becomes "7200"; infinite
  // stays "-1".
  char text[kTextSize];
  snprintf(text, sizeof text, "%lld",
           static_cast<long long>(duration == kPolicyInfinite ? kPolicyInfinite : duration / kPolicyMillisPerSecond));
  owner->writeMutableFieldWithNonbindingPrevFieldUpdate(owner->getClipByBinding(true), kNonbindingBaseDuration, text);
}

void KVL_XSet_PolicyManager::writeNonbindingBaseRetentionDurationPolicy(const char* policy) {
  owner->writeMutableFieldWithNonbindingPrevFieldUpdate(owner->getClipByBinding(true), kNonbindingBasePolicy, policy);
}

void KVL_XSet_PolicyManager::writeBindingBaseRetentionDurationPolicy(const char* policy, bool importing) {
  KQClip* clip = owner->getClipByBinding(true);
  bool set = false;
  try {
    PolicyClassList classes(KQAPI_Access::KQPool_GetRetentionClassContext(owner->getPool()));
    PolicyClass found(KQAPI_Access::KQRetentionClassContext_GetNamedClass(classes.get(), policy));
    if (found.get() != nullptr) {
      KQAPI_Access::KQClip_SetRetentionClass(clip, found.get());
      set = true;
    }
  } catch (const VIM_Exception&) {
    // While importing, a lookup failure falls through to the update by name below.
    if (!importing) {
      throw VIMInvalidPolicyNameException();
    }
  }
  if (set) {
    return;
  }
  if (!importing) {
    throw VIMInvalidPolicyNameException();
  }
  // Import sets an unknown class by name instead of refusing it.
  KQAPI_Access::KQClip_UpdateRetentionClass(clip, policy);
}

// Removals that fail are only logged: a removal never refuses a change.
namespace {
void policyLogRemovalFailure(const char* name, const VIM_Exception& e) {
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_PolicyManager] \"%s\" not removed: %d", name,
                 e.getStatus());
}

// Removes the descriptor item when the clip has it.
void policyRemoveMeta(KQClip* clip, const char* name) {
  KQStringBuffer value;
  // Checking presence first makes removing a missing item a no-op.
  if (!KVL_XSet_PolicyItems::readMeta(clip, name, value)) {
    return;
  }
  try {
    KQAPI_Access::KQClip_RemoveMetaAttribute(clip, name, KVL_XSet::kStandardSection);
  } catch (const VIM_Exception& e) {
    policyLogRemovalFailure(name, e);
  }
}
}  // namespace

void KVL_XSet_PolicyManager::removeBindingBaseRetentionFields() {
  removeBindingBaseRetentionPeriodField();
  removeBindingBaseRetentionDurationDefinedField();
  removeBindingBaseRetentionClassField();
}

void KVL_XSet_PolicyManager::removeNonbindingBaseRetentionFields() {
  removeNonbindingBaseRetentionDurationField();
  removeNonbindingBaseRetentionDurationPolicyField();
}

void KVL_XSet_PolicyManager::removeBindingBaseRetentionPeriodField() {
  policyRemoveMeta(owner->getClipByBinding(true), kPeriodItem);
}

void KVL_XSet_PolicyManager::removeBindingBaseRetentionDurationDefinedField() {
  policyRemoveMeta(owner->getClipByBinding(true), kBaseDurationDefinedItem);
}

void KVL_XSet_PolicyManager::removeBindingBaseRetentionClassField() {
  KQClip* clip = owner->getClipByBinding(true);
  KQStringBuffer value;
  // Removed through the class call, and only when the class item is present.
  if (!KVL_XSet_PolicyItems::readMeta(clip, kClassItem, value)) {
    return;
  }
  try {
    KQAPI_Access::KQClip_RemoveRetentionClass(clip);
  } catch (const VIM_Exception& e) {
    policyLogRemovalFailure(kClassItem, e);
  }
}

void KVL_XSet_PolicyManager::removeNonbindingBaseRetentionDurationField() {
  removeMutableAttribute(owner->getClipByBinding(true), kNonbindingBaseDuration);
}

void KVL_XSet_PolicyManager::removeNonbindingBaseRetentionDurationPolicyField() {
  removeMutableAttribute(owner->getClipByBinding(true), kNonbindingBasePolicy);
}

void KVL_XSet_PolicyManager::removeMutableAttribute(KQClip* clip, const char* name) {
  // While an import stream is open, no mutable item is removed.
  if (owner->getContext()->importStreamOpen) {
    return;
  }
  try {
    KQAPI_Access::KQClip_DeleteMutableAttributeDirect(clip, name);
  } catch (const VIM_Exception& e) {
    policyLogRemovalFailure(name, e);
  }
}

// ---- putting a base change back ----

namespace {
struct PolicyBaseItemName {
  const char* name;
  bool meta;
};
// saveBaseState and restoreBaseState walk this array in the same order and match saved items by
// position.
const PolicyBaseItemName kPolicyBaseItems[] = {
    {KVL_XSet_PolicyManager::kBaseEnabledItem, true},         {KVL_XSet_PolicyManager::kPeriodItem, true},
    {KVL_XSet_PolicyManager::kBaseDurationDefinedItem, true}, {KVL_XSet_PolicyManager::kClassItem, true},
    {KVL_XSet_PolicyManager::kNonbindingBaseDuration, false}, {KVL_XSet_PolicyManager::kNonbindingBasePolicy, false},
};
}  // namespace

KVL_XSet_PolicyManager::BaseState KVL_XSet_PolicyManager::saveBaseState() {
  // Keeps the table and BaseState::items the same length.
  static_assert(sizeof kPolicyBaseItems / sizeof kPolicyBaseItems[0] == sizeof BaseState::items / sizeof(BaseItem),
                "one saved item per base item");
  BaseState saved;
  saved.enabled = baseEnabled;
  saved.duration = baseDuration;
  saved.binding = baseBinding;
  saved.userDefined = baseDurationUserDefined;
  memcpy(saved.policy, basePolicy, sizeof saved.policy);
  saved.policyDefined = basePolicyDefined;
  KQClip* clip = owner->getClipByBinding(true);
  KQStringBuffer value;
  int index = 0;
  for (const PolicyBaseItemName& item : kPolicyBaseItems) {
    if (item.meta) {
      saved.items[index].present = KVL_XSet_PolicyItems::readMeta(clip, item.name, value);
    } else {
      KVL_XSet_PolicyItems::readMutable(clip, item.name, value);
      saved.items[index].present = !value.isEmpty();
    }
    // An absent item is saved with the emptied buffer's text.
    saved.items[index].text = value.toStringConst();
    ++index;
  }
  return saved;
}

void KVL_XSet_PolicyManager::restoreBaseState(const BaseState& saved) {
  KQClip* clip = owner->getClipByBinding(true);
  int index = 0;
  for (const PolicyBaseItemName& item : kPolicyBaseItems) {
    const BaseItem& old = saved.items[index++];
    try {
      // A present meta item gets its old text back; an absent one is removed if now present.
      // Mutable items are set back or forgotten.
      if (item.meta && old.present) {
        KQAPI_Access::KQClip_SetMetaAttribute(clip, item.name, old.text.c_str(), KVL_XSet::kStandardSection);
      } else if (item.meta) {
        policyRemoveMeta(clip, item.name);
      } else if (old.present) {
        KQAPI_Access::KQClip_SetMutableAttributeDirect(clip, item.name, old.text.c_str());
      } else {
        // Forgotten, not removed: an item the clip did not have leaves no
        // pending removal behind.
        KQAPI_Access::KQClip_ForgetMutableAttribute(clip, item.name);
      }
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_PolicyManager] \"%s\" not put back: %d",
                     item.name, e.getStatus());
    }
  }
  // The fields are restored after the clip items, even when some item writes failed.
  baseEnabled = saved.enabled;
  baseDuration = saved.duration;
  baseBinding = saved.binding;
  baseDurationUserDefined = saved.userDefined;
  memcpy(basePolicy, saved.policy, sizeof basePolicy);
  basePolicyDefined = saved.policyDefined;
}

// ---- reset ----

void KVL_XSet_PolicyManager::resetManagementFields() {
  static const char* const kForgotten[] = {
      kNonbindingBasePolicy, kEventListMutable, kEventEnabledMutable, kEventDurationMutable, kEventDurationCore,
      kEventStartMutable,    kEventTimeCore,    kEventPolicyMutable,  kEventPolicyCore,      kNonbindingBaseDuration,
  };
  KQClip* clip = owner->getClipByBinding(true);
  for (const char* name : kForgotten) {
    // Pending mutable writes are forgotten before the removals below.
    KQAPI_Access::KQClip_ForgetMutableAttribute(clip, name);
  }
  policyRemoveMeta(clip, kBaseEnabledItem);
  removeBindingBaseRetentionFields();
  removeBindingEventRetentionFields();
  removeNonbindingBaseRetentionFields();
  removeNonbindingEventRetentionFields();
  removeRetentionHolds(clip);

  // Unlike a fresh read, the reset base reads as disabled.
  baseEnabled = false;
  baseDurationUserDefined = false;
  baseDuration = kPolicyClusterDefault;
  baseBinding = true;
  basePolicy[0] = '\0';
  basePolicyDefined = false;
  resetEventFields();
  eventEnabledChanged = false;
  eventDurationChanged = false;
  eventPolicyChanged = false;
  eventStarttimeChanged = false;
  eventCreatedChanged = false;
  // The individual change flags are cleared, but the event state as a whole is marked changed.
  eventStateChanged = true;
}
