// KQClip: the retention period and class of a clip, and event-based
// retention (enabled in the descriptor, triggered in the mutable metadata).
#include <memory>
#include <string>

#include "ClipMetadataSection.h"
#include "ClusterCloud.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQCoreClock.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQRetentionClass.h"
#include "KQRetentionClassContext.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"

namespace {

// The basic retention items (period, class and wait state) and the items that enable event-based
// retention are read and written in the standard section, while the event time and the triggered
// class and period are held in the clip's mutable metadata maps.
const char kPeriodItem[] = "retention.period";
const char kClassItem[] = "retention.class";
const char kWaitStateItem[] = "retention.wait_state";
const char kWaitStateEnabled[] = "enabled";
const char kEBRClassItem[] = "retention.vclass";
const char kEBRPeriodItem[] = "retention.vperiod";
const char kEventTimeItem[] = "vclipdescription.retention.etime";
const char kTriggeredClassItem[] = "vclipdescription.retention.class";
const char kTriggeredPeriodItem[] = "vclipdescription.retention.period";
// Periods with a meaning of their own, in seconds.
constexpr long kForever = -1;
// Only these two negative values have a meaning: every setter here rejects a period below
// kPoolDefault with a parameter failure.
constexpr long kPoolDefault = -2;
// The period a clip enabled for event-based retention keeps as its basic
// retention when it has none, so the write gives it no pool default.
const char kNoBasicRetention[] = "0";

// Builds the failure with code 0, adds the trace text, and throws it logged, so callers need no
// return after the call.
template <class E>
[[noreturn]] void raiseTraced(const char* trace) {
  E failure(0);
  failure.addTrace("%s", trace);
  KQ_THROW_LOGGED(failure);
}

// The period is rendered as decimal text and put into the format's single "%s".
std::string withPeriod(const char* format, long period) {
  KQStringBuffer line(0, format, KQStringConversion::toString(static_cast<KQLong>(period)));
  return line.toStringConst();
}

// Whether a period lies outside the bounds the pool enforces.
bool outOfBounds(const KQPool& pool, long period, KQLong minimum, KQLong maximum) {
  // A pool without min/max support accepts any period, and so does a period that is still the pool
  // default.
  if (!pool.getMinMaxSupported() || period == kPoolDefault) {
    return false;
  }
  // A finite period fails when the minimum is "for ever" (then only "for ever" passes), or when it
  // is below a non-negative minimum; with a minimum of 3600, a period of 60 fails and -1 passes.
  if (period != kForever && (minimum == kForever || (minimum >= 0 && period < minimum))) {
    return true;
  }
  // A maximum of zero or less sets no upper bound; with a maximum of 100, a period of 200 fails,
  // while -1 is never above it.
  return maximum > 0 && period > maximum;
}

// Only kPoolDefault is replaced, by the pool's retention default; e.g. with a default of 86400, -2
// becomes 86400 and 30 stays 30.
long substituteDefault(const KQPool& pool, long period) {
  return period == kPoolDefault ? static_cast<long>(pool.getRetentionDefault()) : period;
}

// The interval of a class of the pool's list; the list's failure for an
// unknown name.
long intervalOf(KQPool& pool, const char* className) {
  // Both the class list and the found class are owned here and released on return or on a throw;
  // the class's interval text is parsed as a number of seconds.
  std::unique_ptr<KQRetentionClassContext> classes(pool.getRetClassContext());
  std::unique_ptr<KQRetentionClass> found(classes->getClass(className));
  return static_cast<long>(KQStringConversion::stringToKQLong(found->getInterval().toStringConst(), 0));
}

}  // namespace

// ---- Basic retention ---------------------------------------------------------------------------

long KQClip::GetRetentionPeriod() {
  // A class item takes precedence over a period item: with a class set, the period item is not
  // read at all.
  const char* className = GetMetaAttribute(kClassItem, 0, kStandardSection);
  if (className != nullptr) {
    // The name is copied so that the trace added on failure can still name it.
    const std::string name = className;
    try {
      return intervalOf(*GetPool(), name.c_str());
    } catch (KQInvalidNameException& e) {
      e.addTrace("GetRetentionPeriod(): The associated retention class (%s) is not valid", name.c_str());
      throw;
    }
  }
  const char* period = GetMetaAttribute(kPeriodItem, 0, kStandardSection);
  // A missing or empty period item falls through to kPoolDefault.
  if (period != nullptr && period[0] != '\0') {
    return static_cast<long>(KQStringConversion::stringToKQLong(period, 0));
  }
  return kPoolDefault;
}

// Only a tree clip can change its retention; other forms fail with a not-supported failure, which
// the catch below also traces.
void KQClip::SetRetentionPeriod(long period) {
  try {
    if (!IsATree()) {
      KQ_THROW_LOGGED(KQNotSupportedException(0));
    }
    if (period < kPoolDefault) {
      KQ_THROW_LOGGED(KQParameterException(0));
    }
    KQPool& pool = *GetPool();
    // The pool default is resolved before the check and before storing, so with a pool default of
    // 86400 a request of -2 is checked and stored as "86400", never as "-2".
    const long effective = substituteDefault(pool, period);
    // Basic retention is checked against the fixed bounds; event-based retention uses the variable
    // ones.
    if (outOfBounds(pool, effective, pool.getFixedRetentionMinimum(), pool.getFixedRetentionMaximum())) {
      KQ_THROW_LOGGED(KQRetentionOutOfBoundsException(0));
    }
    SetMetaAttribute(kPeriodItem, KQStringConversion::toString(static_cast<KQLong>(effective)), kStandardSection);
    // Setting a period drops any class, since a class would otherwise win in GetRetentionPeriod;
    // an import that keeps its id keeps its class.
    if (!PreserveImportGuid()) {
      SetMetaAttribute(kClassItem, nullptr, kStandardSection);
    }
  } catch (KQException& e) {
    e.addTrace("KQClip.SetRetentionPeriod(%s)", KQStringConversion::toString(static_cast<KQLong>(period)));
    throw;
  }
}

// The size estimate is checked under the data mutex before any item changes.
void KQClipTree::SetRetentionClass(const char* itemName, const KQRetentionClass* retentionClass) {
  {
    StCriticalSection guard(&mDataMutex);
    CheckGDFSizeEstimate();
  }
  // A null class only removes the class item and leaves any period in place.
  if (retentionClass == nullptr) {
    SetMetaAttribute(itemName, nullptr, kStandardSection);
    return;
  }
  const char* name = retentionClass->getName().toStringConst();
  SetMetaAttribute(itemName, name, kStandardSection);
  // The period item is removed so that the class alone sets the retention, and only the class
  // item's size is added to the estimate.
  SetMetaAttribute(kPeriodItem, nullptr, kStandardSection);
  growSizeEstimate(itemSize(kStandardSection, itemName, name));
}

// Like SetRetentionClass with the name given as text; the name is stored without looking it up in
// the pool.
void KQClipTree::UpdateRetentionClass(const char* itemName, const char* className) {
  {
    StCriticalSection guard(&mDataMutex);
    CheckGDFSizeEstimate();
  }
  SetMetaAttribute(itemName, className, kStandardSection);
  SetMetaAttribute(kPeriodItem, nullptr, kStandardSection);
  growSizeEstimate(itemSize(kStandardSection, itemName, className));
}

// ---- Event-based retention ----------------------------------------------------------------------

bool KQClip::IsEBREnabled() {
  const char* state = GetMetaAttribute(kWaitStateItem, 0, kStandardSection);
  // Only the exact text "enabled" counts; any other value reads as not enabled.
  return state != nullptr && std::string(state) == kWaitStateEnabled;
}

// Marks the clip as enabled and stores the enabling item (vclass or vperiod); the estimate grows
// once, by the sum of the items written.
void KQClipTree::enableEBR(const char* item, const char* value) {
  SetMetaAttribute(kWaitStateItem, kWaitStateEnabled, kStandardSection);
  SetMetaAttribute(item, value, kStandardSection);
  long growth = itemSize(kStandardSection, kWaitStateItem, kWaitStateEnabled) + itemSize(kStandardSection, item, value);
  if (GetMetaAttribute(kPeriodItem, 0, kStandardSection) == nullptr &&
      GetMetaAttribute(kClassItem, 0, kStandardSection) == nullptr) {
    SetMetaAttribute(kPeriodItem, kNoBasicRetention, kStandardSection);
    SetMetaAttribute(kClassItem, nullptr, kStandardSection);
    growth += itemSize(kStandardSection, kPeriodItem, kNoBasicRetention);
  }
  growSizeEstimate(growth);
}

// Checks run in this order: pool support, a period below -2, then a clip already enabled, which
// can never be enabled again, not even with another period.
void KQClipTree::EnableEBRWithPeriod(long period) {
  KQPool& pool = *GetPool();
  if (!pool.getEventBasedRetentionSupported()) {
    raiseTraced<KQAdvancedRetentionDisabledException>(
        withPeriod("KQClipTree::EnableEBRWithPeriod(%s)", period).c_str());
  }
  if (period < kPoolDefault) {
    raiseTraced<KQParameterException>(withPeriod("KQClip.EnableEBRWithPeriod(%s)", period).c_str());
  }
  if (IsEBREnabled()) {
    raiseTraced<KQEBROverrideException>(withPeriod("KQClipTree::EnableEBRWithPeriod(%s)", period).c_str());
  }
  // As in SetRetentionPeriod, -2 becomes the pool default, but the check uses the variable bounds.
  const long effective = substituteDefault(pool, period);
  if (outOfBounds(pool, effective, pool.getVariableRetentionMinimum(), pool.getVariableRetentionMaximum())) {
    raiseTraced<KQRetentionOutOfBoundsException>(withPeriod("KQClip.EnableEBRWithPeriod(%s)", period).c_str());
  }
  enableEBR(kEBRPeriodItem, KQStringConversion::toString(static_cast<KQLong>(effective)));
}

// The class is stored by name under the vclass item; a null class passes the checks and then
// returns with nothing changed.
void KQClipTree::EnableEBRWithClass(const KQRetentionClass* retentionClass) {
  static const char kTrace[] = "KQClipTree::EnableEBRWithClass(KQRetentionClass*)";
  if (!GetPool()->getEventBasedRetentionSupported()) {
    raiseTraced<KQAdvancedRetentionDisabledException>(kTrace);
  }
  if (IsEBREnabled()) {
    raiseTraced<KQEBROverrideException>(kTrace);
  }
  if (retentionClass == nullptr) {
    return;
  }
  const std::string name = retentionClass->getName().toStringConst();
  enableEBR(kEBRClassItem, name.c_str());
}

bool KQClip::isEventTriggered() const {
  StCriticalSection guard(&mDataMutex);
  // A clip counts as triggered exactly when its current mutable metadata holds an event time.
  return mCurrentMutableMetadata.getValue(kEventTimeItem) != nullptr;
}

// Returns the cluster time as whole seconds in decimal text; the milliseconds are truncated by the
// integer division.
std::string KQClip::readEventTime(const char* trace) {
  const long millis = GetPool()->GetClusterCloud()->GetClusterTime(-1);
  // A clock that was never read would record the epoch, which reads back as
  // "not triggered": the trigger fails instead.
  if (millis <= 0) {
    KQNoPoolException failure(0);
    failure.SetMessage("%s", "The cluster time cannot be read");
    failure.addTrace("%s", trace);
    KQ_THROW_LOGGED(failure);
  }
  return KQStringConversion::toString(static_cast<KQLong>(millis / KQCoreClock::kMillisPerSecond));
}

void KQClip::recordTrigger(const std::string& eventTime, const char* className, const char* period,
                           const char* overrideTrace) {
  // The whole check and change happens under the data mutex.
  StCriticalSection guard(&mDataMutex);
  // Checked again here, with the change, so that of two triggers at once
  // exactly one records its event.
  if (mCurrentMutableMetadata.getValue(kEventTimeItem) != nullptr) {
    raiseTraced<KQEBROverrideException>(overrideTrace);
  }
  // Both maps get the same items: the changed map is what a write sends, and the current map is
  // what readers such as readEBRPeriods and isEventTriggered see.
  for (KQHashMap* map : {&mChangedMutableMetadata, &mCurrentMutableMetadata}) {
    map->replace(kEventTimeItem, eventTime.c_str());
    // A class replaces any triggered period and a period replaces any triggered class, so at most
    // one of the two is present; with neither, only the event time is recorded.
    if (className != nullptr) {
      map->remove(kTriggeredPeriodItem);
      map->replace(kTriggeredClassItem, className);
    } else if (period != nullptr) {
      map->remove(kTriggeredClassItem);
      map->replace(kTriggeredPeriodItem, period);
    }
  }
}

void KQClip::publishTrigger() {
  // A copy of the current map is taken under the lock and handed to the context outside it, and an
  // empty map is not handed over.
  KQHashMap current;
  {
    StCriticalSection guard(&mDataMutex);
    current = mCurrentMutableMetadata;
  }
  if (current.size() != 0) {
    mContext->setCurrentMutableMetadata(current);
  }
  // The flag is set even when nothing was handed over, so the next write sends the mutable
  // metadata.
  mMutableMetadataModified = 1;
}

// Triggers with the retention the clip was enabled with: the enabled class if there is one, else
// the enabled period.
void KQClipTree::TriggerEBREvent() {
  if (!GetPool()->getEventBasedRetentionSupported()) {
    raiseTraced<KQAdvancedRetentionDisabledException>("KQClipTree.TriggerEBREvent(-)");
  }
  if (!IsEBREnabled()) {
    raiseTraced<KQNonEBRClipException>("KQClipTree::TriggerEBREvent(-)");
  }
  if (isEventTriggered()) {
    raiseTraced<KQEBROverrideException>("KQClipTree::TriggerEBREvent(-)");
  }
  // The cluster time is read before the lock is taken in recordTrigger, and a failure here records
  // nothing.
  const std::string eventTime = readEventTime("KQClipTree::TriggerEBREvent(-)");
  KQStringBuffer enabledClass;
  KQStringBuffer enabledPeriod;
  const bool hasClass = copyItemValue(kStandardSection, kEBRClassItem, enabledClass);
  // The period is read only when there is no class, so a clip enabled with both is triggered with
  // its class.
  const bool hasPeriod = !hasClass && copyItemValue(kStandardSection, kEBRPeriodItem, enabledPeriod);
  recordTrigger(eventTime, hasClass ? enabledClass.toStringConst() : nullptr,
                hasPeriod ? enabledPeriod.toStringConst() : nullptr, "KQClipTree::TriggerEBREvent(-)");
  publishTrigger();
}

void KQClipTree::TriggerEBREventWithPeriod(long period) {
  const std::string checked = withPeriod("KQClipTree.TriggerEBREventWithPeriod(%s)", period);
  // Here the parameter check comes before the pool-support check, the reverse of the order in
  // EnableEBRWithPeriod.
  if (period < kPoolDefault) {
    raiseTraced<KQParameterException>(checked.c_str());
  }
  KQPool& pool = *GetPool();
  if (!pool.getEventBasedRetentionSupported()) {
    raiseTraced<KQAdvancedRetentionDisabledException>(checked.c_str());
  }
  if (!IsEBREnabled()) {
    raiseTraced<KQNonEBRClipException>(withPeriod("KQClipTree::TriggerEBREventWithPeriod(%s)", period).c_str());
  }
  if (isEventTriggered()) {
    raiseTraced<KQEBROverrideException>("KQClipTree::TriggerEBREvent(-)");
  }
  const long effective = substituteDefault(pool, period);
  if (outOfBounds(pool, effective, pool.getVariableRetentionMinimum(), pool.getVariableRetentionMaximum())) {
    raiseTraced<KQRetentionOutOfBoundsException>(checked.c_str());
  }
  // The clock is read only after every check has passed, so a rejected period never needs the
  // cluster time.
  const std::string eventTime = readEventTime(checked.c_str());
  const std::string periodText = KQStringConversion::toString(static_cast<KQLong>(effective));
  recordTrigger(eventTime, nullptr, periodText.c_str(), "KQClipTree::TriggerEBREvent(-)");
  publishTrigger();
}

void KQClipTree::TriggerEBREventWithClass(const KQRetentionClass* retentionClass) {
  static const char kTrace[] = "KQClipTree::TriggerEBREventWithClass(KQRetentionClass*)";
  if (!GetPool()->getEventBasedRetentionSupported()) {
    raiseTraced<KQAdvancedRetentionDisabledException>(kTrace);
  }
  if (!IsEBREnabled()) {
    raiseTraced<KQNonEBRClipException>("KQClipTree::TriggerEBREventWithClassKQRetentionClass*)");
  }
  if (isEventTriggered()) {
    raiseTraced<KQEBROverrideException>(kTrace);
  }
  // A null class records no trigger, but publishTrigger still runs and sets the modified flag.
  if (retentionClass != nullptr) {
    const std::string eventTime = readEventTime(kTrace);
    recordTrigger(eventTime, retentionClass->getName().toStringConst(), nullptr, kTrace);
  }
  publishTrigger();
}

void KQClip::readEBRPeriods(long& enabled, long& triggered, std::string& enabledClass, std::string& triggeredClass,
                            const char* operation) {
  // All four outputs are reset first, so an item that is missing leaves 0 or an empty name.
  enabled = 0;
  triggered = 0;
  enabledClass.clear();
  triggeredClass.clear();
  const char* vclass = GetMetaAttribute(kEBRClassItem, 0, kStandardSection);
  const char* vperiod = GetMetaAttribute(kEBRPeriodItem, 0, kStandardSection);
  std::string period;
  bool hasTriggeredClass = false;
  {
    StCriticalSection guard(&mDataMutex);
    // Only the mutable metadata is read under the lock; the class lookups below go to the pool
    // after it is released.
    if (const char* value = mCurrentMutableMetadata.getValue(kTriggeredClassItem)) {
      triggeredClass = value;
      hasTriggeredClass = true;
    } else if (const char* text = mCurrentMutableMetadata.getValue(kTriggeredPeriodItem)) {
      period = text;
    }
  }
  try {
    // In both pairs a class wins over a period, and a class name that is not in the pool's list
    // fails with the operation named in the trace.
    if (vclass != nullptr) {
      enabledClass = vclass;
      enabled = intervalOf(*GetPool(), enabledClass.c_str());
    } else if (vperiod != nullptr) {
      enabled = static_cast<long>(KQStringConversion::stringToKQLong(vperiod, 0));
    }
  } catch (KQException& e) {
    e.addTrace("KQClip::%s(-)", operation);
    throw;
  }
  try {
    if (hasTriggeredClass) {
      triggered = intervalOf(*GetPool(), triggeredClass.c_str());
    } else if (!period.empty()) {
      triggered = static_cast<long>(KQStringConversion::stringToKQLong(period.c_str(), 0));
    }
  } catch (KQException& e) {
    e.addTrace("KQClip::%s(-)", operation);
    e.addTrace("KQClip::%s()", operation);
    throw;
  }
}

long KQClip::GetEBRPeriod() {
  long enabled, triggered;
  std::string enabledClass, triggeredClass;
  readEBRPeriods(enabled, triggered, enabledClass, triggeredClass, "GetEBRPeriod");
  KQPool& pool = *GetPool();
  // Absent items read as 0, which substituteDefault leaves as 0, so a clip that is neither enabled
  // nor triggered gets 0 here.
  enabled = substituteDefault(pool, enabled);
  triggered = substituteDefault(pool, triggered);
  // "For ever" on either side wins; otherwise the larger period is returned, e.g. an enabled 3600
  // and a triggered 7200 give 7200.
  if (enabled == kForever || triggered == kForever) {
    return kForever;
  }
  if (enabled == kPoolDefault && triggered == kPoolDefault) {
    return kPoolDefault;
  }
  return enabled > triggered ? enabled : triggered;
}

void KQClip::GetEBRClassName(KQBasicStringBuffer& name) {
  long enabled, triggered;
  std::string enabledClass, triggeredClass;
  readEBRPeriods(enabled, triggered, enabledClass, triggeredClass, "GetEBRClassName");
  // Plain numbers here: neither the default nor "for ever" is ranked.
  const bool hasEnabled = !enabledClass.empty();
  const bool hasTriggered = !triggeredClass.empty();
  if (hasEnabled && hasTriggered) {
    // With two classes the one with the longer interval is named, and on a tie the enabled one.
    name.strcpy(enabled < triggered ? triggeredClass.c_str() : enabledClass.c_str());
  } else if (hasEnabled && enabled >= triggered) {
    name.strcpy(enabledClass.c_str());
  } else if (hasTriggered && triggered > enabled) {
    name.strcpy(triggeredClass.c_str());
  } else {
    name.strcpy("");
  }
}

long KQClip::GetEBREventTime() {
  std::string eventTime;
  {
    StCriticalSection guard(&mDataMutex);
    const char* value = mCurrentMutableMetadata.getValue(kEventTimeItem);
    if (value == nullptr) {
      // A clip that has not been triggered reports 0.
      return 0;
    }
    eventTime = value;
  }
  try {
    // The item comes from the cluster: seconds whose milliseconds a long
    // cannot hold are no time.
    long millis = 0;
    // The builtin stores the product in millis and returns true when it does not fit in a long,
    // which is then reported as a parameter failure instead of a wrapped value.
    if (__builtin_mul_overflow(KQStringConversion::stringToKQLong(eventTime.c_str(), 0), KQCoreClock::kMillisPerSecond,
                               &millis)) {
      KQParameterException failure(0);
      failure.SetMessage("%s", "The event time is beyond the range of milliseconds");
      KQ_THROW_LOGGED(failure);
    }
    return millis;
  } catch (KQException& e) {
    e.addTrace("KQClip::GetEBREventTime()");
    throw;
  }
}
