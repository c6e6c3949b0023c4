/*
 * KVL_XSet_PolicyManager: the retention state of one XSet (base retention,
 * the one additional retention "event", holds), read from the binding clip
 * when the XSet is opened and at every commit, checked and recorded when an
 * application changes it, and written onto the binding clip.
 *
 * Durations are signed 64-bit milliseconds; -1 is infinite, -2 the
 * cluster's default, 0 no retention. A stored duration is whole seconds:
 * every duration is normalised first (rounded up to whole seconds), and one
 * the core cannot hold (above kMaxRetentionMillis) is refused with 1045 by
 * the operations that set it and read as infinite by those that read it.
 *
 * Where values go: a binding value is a descriptor item of the binding clip
 * (section "meta"), a nonbinding value a mutable attribute of the binding
 * clip. When the event enabled flag is binding, the event duration, policy
 * and start time also go to the core's own event items ("vclipdescription.
 * retention.*"), which the cluster enforces. Nothing is ever written on the
 * nonbinding clip except the previous value of a changed mutable attribute
 * (KVL_XSet::writeMutableFieldWithNonbindingPrevFieldUpdate).
 *
 * When things happen: base retention changes reach the binding clip at once
 * (a change whose clip write fails puts fields and items back as they
 * were); event changes are only recorded and reach the clip at the commit;
 * holds rewrite the binding clip at once and never mark the XSet dirty. The
 * commit calls, in this order, unless an imported XUID is pending:
 * applyEventRetentionState(), writeBindingBaseRetentionEnabledFlag(),
 * readRetentionState(binding clip); what it then writes is what was read
 * back.
 *
 * Raises VIM exceptions (VIM_Exceptions.h): 1045 for a duration outside the
 * pool's bounds or one that would shorten a retention, 1046 for a policy
 * name that is no retention class of the pool, 1013 for a value not
 * defined; core failures arrive converted through KQAPI_Access and pass on.
 * Every check comes before the first change.
 *
 * Ownership: made by the XSet's constructor (after the pool is taken) and
 * deleted by the XSet; owner is not owned. The pool, XSystem, clips and
 * state record are reached only through owner.
 *
 * Thread-safety: external synchronization required. The manager has no lock
 * of its own; it is used by the thread that works on its XSet, and the
 * commit, the XSet's hold and release and its computed fields call it with
 * the XSet's field-container mutex held. Hold writes go to the cluster
 * without the XSet's commit mutex.
 *
 * Units: KVL_XSet_PolicyManager.cc (base retention, bounds, actual values,
 * isRetained, reset, policy names), KVL_XSet_PolicyManagerEvent.cc (event
 * retention), KVL_XSet_PolicyManagerHolds.cc (holds and the policy kinds
 * this system refuses).
 */
#ifndef KVL_XSET_POLICYMANAGER_H
#define KVL_XSET_POLICYMANAGER_H

#include <limits.h>
#include <stdint.h>

#include <string>

#include "ArrayTemplate.h"
#include "KQHashMap.h"
#include "KQStringBuffer.h"

class KQClip;
class KVL_XSet;

class KVL_XSet_PolicyManager {
public:
  // Every text buffer of the manager and of its callers' outputs.
  static constexpr int kTextSize = 512;
  // The largest duration both the core's seconds (a long) and the call
  // layer's millisecond conversion hold: whole seconds, so normalising
  // keeps it.
  static constexpr int64_t kMaxRetentionMillis =
      (static_cast<int64_t>(LONG_MAX) < INT64_MAX / 1000 ? static_cast<int64_t>(LONG_MAX) : INT64_MAX / 1000) * 1000;

  // Retention names, compared without case by the setters and exactly by
  // the getters of actual values.
  static constexpr char kBaseName[] = "base";
  static constexpr char kEventName[] = "event";

  // Base retention items of the binding clip.
  static constexpr char kBaseEnabledItem[] = "retention.base.enabled";                       // meta
  static constexpr char kBaseDurationDefinedItem[] = "retention.base.duration.defined";      // meta
  static constexpr char kPeriodItem[] = "retention.period";                                  // meta, core period
  static constexpr char kClassItem[] = "retention.class";                                    // meta, core class
  static constexpr char kNonbindingBaseDuration[] = "xam.xset.retention.base.duration";      // mutable
  static constexpr char kNonbindingBasePolicy[] = "xam.xset.retention.base.duration.policy";  // mutable

  // Event retention items of the binding clip: meta (binding form),
  // mutable (nonbinding form), and the core's own event items (mutable,
  // read and written only with the call layer's direct rows).
  static constexpr char kEventListMeta[] = "retention.list.event";
  static constexpr char kEventListMutable[] = "xam.xset.retention.list.event";
  static constexpr char kEventEnabledMeta[] = "retention.wait_state";
  static constexpr char kEventEnabledMutable[] = "xam.xset.retention.event.enabled";
  static constexpr char kEventDurationMeta[] = "retention.vperiod";
  static constexpr char kEventDurationMutable[] = "xam.xset.retention.event.duration";
  static constexpr char kEventDurationCore[] = "vclipdescription.retention.period";
  static constexpr char kEventPolicyMeta[] = "retention.vclass";
  static constexpr char kEventPolicyMutable[] = "xam.xset.retention.event.duration.policy";
  static constexpr char kEventPolicyCore[] = "vclipdescription.retention.class";
  static constexpr char kEventStartMeta[] = "retention.starttime";
  static constexpr char kEventStartMutable[] = "xam.xset.retention.event.starttime";
  static constexpr char kEventTimeCore[] = "vclipdescription.retention.etime";
  // The core's hold list ("|"-separated ids); only the core writes it.
  static constexpr char kHoldItem[] = "vclipdescription.retention.hold";

  // Item values.
  static constexpr char kEventListValue[] = "event";
  static constexpr char kEnabledValue[] = "enabled";
  static constexpr char kDisabledValue[] = "disabled";

  // Messages of 1045.
  static constexpr char kEnabledFlagNotFound[] = "Event retention enabled flag not found.";
  static constexpr char kEnabledOrDurationNotFound[] = "Event retention enabled flag or duration was not found.";

  // Initial values; the four bounds from the pool when it reports min/max
  // support (seconds × 1000; a negative value is taken as it is; a product
  // that overflows is no limit for a maximum and kMaxRetentionMillis for a
  // minimum). No clip access.
  explicit KVL_XSet_PolicyManager(KVL_XSet* owner);

  KVL_XSet_PolicyManager(const KVL_XSet_PolicyManager&) = delete;
  KVL_XSet_PolicyManager& operator=(const KVL_XSet_PolicyManager&) = delete;

  // ---- base retention, actual values, retention test (KVL_XSet_PolicyManager.cc) ----

  // Base, event and hold state of clip; nothing for a null clip. Read
  // failures are ignored (the value keeps its reset form).
  void readRetentionState(KQClip* clip);
  void readBaseRetentionState(KQClip* clip);
  // An explicit base duration (the XSet's setBaseRetention passes enabled
  // true). Normalises the stored baseDuration first, even when refused.
  void applyBaseRetentionState(bool enabled, bool binding, int64_t duration);
  // The base duration by a retention class of the pool (1046 otherwise).
  void applyBaseRetentionPolicy(bool binding, const char* policy);
  // The same without the checks; a class the pool lacks is set by name.
  void applyBaseRetentionPolicyDuringImport(bool binding, const char* policy);
  // Writes "retention.base.enabled" = "true" when the item is missing.
  void writeBindingBaseRetentionEnabledFlag();
  // Effective duration of "base" or "event" (exact names), normalised; 1013
  // when not defined or for another name.
  void getActualRetentionDuration(const char* name, int64_t* out);
  void getActualRetentionEnabled(const char* name, bool* out);
  // Whether the XSet is still retained at the cluster's time. Raises when
  // the cluster time cannot be read (or is not positive); any other failure
  // answers retained, never free.
  void isRetained(bool* out);
  // Not user-defined, binding, and the XSet resident.
  bool isBaseRetentionDurationManagementPolicyDefined();
  // Removes every retention and hold item and returns to no retention (base
  // disabled, -2); marks the event state for writing. A failure clearing a
  // hold passes on and leaves the fields as they were.
  void resetManagementFields();
  // Whether name is one of the pool's retention classes (exact).
  bool isValidPolicy(const char* name);
  // The class's period in milliseconds into out when positive; out
  // unchanged when the class is not found; 1046 for an invalid name or a
  // failed read.
  void readPolicyValues(const char* name, int64_t& out);
  // -2 becomes the pool's default × 1000; positive durations round up to
  // whole seconds. True only for -1 (then unchanged). 1045 for a value the
  // core cannot hold.
  bool normalizeRetentionDuration(int64_t& duration);
  // 1045 (empty message) outside the fixed (base) or variable (event)
  // bounds; -1 passes and counts as larger than every finite value.
  void assertBaseRetentionDurationWithinBounds(int64_t duration);
  void assertEventRetentionDurationWithinBounds(int64_t duration);
  // 1045 (empty message) when proposed is shorter than current, finite
  // where current is infinite, or equal to it while no import stream is
  // open. Both already normalised.
  void assertRetentionDurationNotReduced(int64_t current, int64_t proposed);

  // Base item writers and removers (binding clip). Removers ignore a
  // missing item.
  void writeBindingBaseRetentionFieldUpdates(int64_t duration, bool setDuration);
  void writeNonbindingBaseRetentionFieldUpdates(int64_t duration);
  void writeNonbindingBaseRetentionDurationPolicy(const char* policy);
  // 1046 when the pool has no class of that name or setting it fails;
  // importing sets an unknown class by name instead.
  void writeBindingBaseRetentionDurationPolicy(const char* policy, bool importing);
  void removeBindingBaseRetentionFields();
  void removeNonbindingBaseRetentionFields();
  void removeBindingBaseRetentionPeriodField();
  void removeBindingBaseRetentionDurationDefinedField();
  void removeBindingBaseRetentionClassField();
  void removeNonbindingBaseRetentionDurationField();
  void removeNonbindingBaseRetentionDurationPolicyField();
  // Deletes one mutable attribute of clip (direct delete), unless an import
  // stream is open on the XSet; a missing attribute is no error.
  void removeMutableAttribute(KQClip* clip, const char* name);

  // ---- event retention (KVL_XSet_PolicyManagerEvent.cc) ----

  // Event state of clip; nothing for a null clip; read failures ignored.
  void readEventRetentionState(KQClip* clip);
  // The setters record the change (changed marks, eventStateChanged); the
  // clip is written by applyEventRetentionState. Name "base" is 1003, any
  // name but "event" (without case) 1032.
  void createRetention(bool binding, const char* name);
  void setRetentionEnabled(const char* name, bool binding, bool enabled);
  void setRetentionDuration(const char* name, bool binding, int64_t duration);
  void applyRetentionDurationPolicy(const char* name, bool binding, const char* policy);
  void applyRetentionDurationPolicyDuringImport(const char* name, bool binding, const char* policy);
  // Starts the event now, from one reading of the cluster's clock; refused
  // (nothing recorded) when the clock cannot be read or is not positive.
  void setRetentionStarttime(const char* name, bool binding);
  void setRetentionStarttimeDuringImport(const char* name, bool binding, const char* datetime);
  // Writes the recorded event changes onto the binding clip (nothing while
  // eventStateChanged is clear). Every gate of the run is checked before its
  // first write, so a refusal leaves clip and marks as they were.
  void applyEventRetentionState();
  // 1003 for "base", 1032 for another name, 1013 without a start time.
  void getRetentionStarttime(const char* name, char (*out)[kTextSize]);

  // Event item writers (nothing for a null text) and removers (a missing
  // item is no error). clip is the binding clip.
  void writeBindingEventRetentionListField(KQClip* clip, const char* value);
  void writeBindingEventRetentionEnabledField(KQClip* clip, const char* value);
  void writeBindingEventRetentionDurationField(KQClip* clip, const char* value);
  void writeBindingEventRetentionDurationPolicyField(KQClip* clip, const char* value);
  void writeBindingEventRetentionStarttimeField(KQClip* clip, const char* value);
  void writeNonbindingEventRetentionListField(KQClip* clip, const char* value, bool keepPrevious);
  void writeNonbindingEventRetentionEnabledField(KQClip* clip, const char* value, bool keepPrevious);
  void writeNonbindingEventRetentionDurationField(KQClip* clip, const char* value, bool keepPrevious);
  void writeNonbindingEventRetentionDurationPolicyField(KQClip* clip, const char* value, bool keepPrevious);
  void writeNonbindingEventRetentionStarttimeField(KQClip* clip, const char* datetime, const char* seconds,
                                                   bool keepPrevious);
  // Remove the mutable item of the form enabledBinding does not choose,
  // then write the one it chooses (keeping the previous value).
  void writeEventRetentionDurationField(bool enabledBinding, const char* value);
  void writeEventRetentionDurationPolicyField(bool enabledBinding, const char* value);
  void writeEventRetentionStarttimeField(bool enabledBinding, const char* datetime, const char* seconds);
  void removeBindingEventRetentionFields();
  void removeNonbindingEventRetentionFields();
  void removeBindingEventRetentionListField();
  void removeBindingEventRetentionEnabledField();
  void removeBindingEventRetentionDurationField();
  void removeBindingEventRetentionDurationPolicyField();
  void removeBindingEventRetentionStarttimeField();
  void removeNonbindingEventRetentionListField();
  void removeNonbindingEventRetentionEnabledField();
  // coreForm: the core's event item, else the XAM one.
  void removeNonbindingEventRetentionDurationField(bool coreForm);
  void removeNonbindingEventRetentionDurationPolicyField(bool coreForm);
  void removeNonbindingEventRetentionStarttimeField();
  void removeNonbindingEventRetentionEtimeField();

  // ---- holds and other policy kinds (KVL_XSet_PolicyManagerHolds.cc) ----

  // Add or remove one hold on the binding clip and write it at once; the
  // written id must stay the XSet's binding clip id (else -10205 after the
  // change is undone). 1044 for an id already held (apply) or not held
  // (release); the core's refusals of an id pass on.
  void applyHold(const char* holdID);
  void releaseHold(const char* holdID);
  // The binding clip's hold ids, each mapped to "true"; empty without holds.
  KQHashMap getHoldList();
  // onHold from clip's hold flag; nothing for a null clip.
  void readHoldRetentionState(KQClip* clip);
  // Clears every hold of clip without writing it, then onHold
  // false; a failure passes on and leaves onHold.
  void removeRetentionHolds(KQClip* clip);
  // The hold on each listed clip (up to the first empty id): open, set or
  // clear, write, close.
  void applyHoldList(const char* holdID, ArrayTemplate<KQStringBuffer>& clipIDs);
  void releaseHoldList(const char* holdID, ArrayTemplate<KQStringBuffer>& clipIDs);
  // Never succeeds: 1015 for "default" (already the XSet's), else 1046.
  void applyManagementPolicy(bool binding, const char* name);
  // Always 1046.
  void applyRetentionEnabledPolicy(const char* name, bool binding, const char* policy);

  // ---- fields, read by the XSet's computed fields; in this order ----
  KVL_XSet* owner;
  bool onHold;
  bool baseEnabled;
  int64_t baseDuration;
  bool baseBinding;
  bool baseDurationUserDefined;
  char basePolicy[kTextSize];
  bool basePolicyDefined;
  bool eventEnabled;
  int64_t eventDuration;
  char eventStarttime[kTextSize];         // XAM datetime
  char eventStarttimeSeconds[kTextSize];  // decimal seconds since 1970, "" when unknown
  bool eventEnabledBinding;
  bool eventDurationBinding;
  bool eventStarttimeBinding;
  bool eventCreated;
  bool eventCreatedBinding;
  bool eventEnabledDefined;
  bool eventDurationDefined;
  bool eventStarttimeDefined;
  bool eventEnabledChanged;
  bool eventDurationChanged;
  bool eventPolicyChanged;
  bool eventStarttimeChanged;
  bool eventCreatedChanged;
  char eventPolicy[kTextSize];
  bool eventPolicyBinding;
  bool eventPolicyDefined;
  int64_t fixedMinimum;
  int64_t fixedMaximum;
  int64_t variableMinimum;
  int64_t variableMaximum;
  bool eventStateChanged;

private:
  // What a base change may have to put back when a clip write after its
  // checks fails: the base fields and the six base items (present flag and
  // text) as they were before the first write.
  struct BaseItem {
    bool present;
    std::string text;
  };
  struct BaseState {
    bool enabled;
    int64_t duration;
    bool binding;
    bool userDefined;
    char policy[kTextSize];
    bool policyDefined;
    BaseItem items[6];
  };
  BaseState saveBaseState();
  // Puts items and fields back; a put-back failure is logged, never raised.
  void restoreBaseState(const BaseState& saved);
  // assertRetentionDurationNotReduced against the actual base duration,
  // when there is one.
  void assertBaseRetentionNotReduced(int64_t duration);
  // Steps shared by the policy forms after their checks: the fields, the
  // items, the dirty marks once every write succeeded.
  void applyBasePolicySteps(bool binding, const char* policy, bool importing);
  // The dirty marks of a base change, set only once every write of it
  // succeeded: both parts when the value moved between them, else the part
  // whose items changed.
  void markBaseChange(bool moves, bool bindingChanged, bool nonbindingChanged);
  // The end line of operation, then the base state lines, at verbosity 5.
  void logBaseState(const char* operation);
  // The event fields as a fresh read starts them (nothing created, duration
  // 0, texts empty, no marks).
  void resetEventFields();
  // The gates of the writes applyEventRetentionState is about to make,
  // checked before its first write: the core's own refusals (no event
  // support, not enabled, already triggered) made by us, nothing written on
  // a refusal.
  void guardEventItemWrite();
  // Sets or clears one hold, writes the binding clip and checks the id;
  // undoes and rethrows on failure. On an XSet never written, only while
  // an import stream fills it: the change is made on the binding clip
  // without a write, for its first commit to store.
  void writeHoldAndVerify(const char* holdID, bool set);
};

#endif
