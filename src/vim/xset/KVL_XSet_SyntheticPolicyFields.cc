/*
 * Reports the XSet's retention, hold, deletion and policy state as computed fields. Most of the
 * values are read from the policy manager's flags each time they are asked for. policyFieldOf
 * turns a name into a PolicyField: first by the exact-name table, then by the two list names built
 * in the constructor, then by the hold-list prefix. Every getter switches on the result, and
 * policyRequire throws the not-found exception when the manager says a field is absent. The two
 * deletion switches are the only writable fields, and they hold no state here: reads, writes and
 * binding moves go through the XSet under their hidden stored names, which the vendor field set
 * claims. cache lists names under the same conditions the getters check.
 */
#include "KVL_XSet_SyntheticPolicyFields.h"

#include <string.h>

#include <string>

#include "KQHashMap.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

const char KVL_XSet_SyntheticPolicyFields::kRetentionListField[] = ".xset.retention.list";
const char KVL_XSet_SyntheticPolicyFields::kRetentionListBaseSuffix[] = ".base";
const char KVL_XSet_SyntheticPolicyFields::kRetentionListEventSuffix[] = ".event";
const char KVL_XSet_SyntheticPolicyFields::kHoldField[] = ".xset.hold";
const char KVL_XSet_SyntheticPolicyFields::kHoldListField[] = ".xset.hold.list";
const char KVL_XSet_SyntheticPolicyFields::kAutoDeleteField[] = ".xset.deletion.autodelete";
const char KVL_XSet_SyntheticPolicyFields::kShredField[] = ".xset.deletion.shred";
const char KVL_XSet_SyntheticPolicyFields::kManagementPolicyField[] = ".xset.management.policy";
const char KVL_XSet_SyntheticPolicyFields::kHiddenAutoDeleteField[] = "kvlorvala.hidden.xset.deletion.autodelete";
const char KVL_XSet_SyntheticPolicyFields::kHiddenShredField[] = "kvlorvala.hidden.xset.deletion.shred";

namespace {

using Policy = KVL_XSet_SyntheticPolicyFields;

// The prefixes whose every continuation the set claims.
const char* const kPolicyClaimedPrefixes[] = {".xset.retention", ".xset.deletion", Policy::kHoldField};

// These names have no public constant and are used only by the table and the listing.
const char kPolicyBaseEnabled[] = ".xset.retention.base.enabled";
const char kPolicyBaseDuration[] = ".xset.retention.base.duration";
const char kPolicyBaseStarttime[] = ".xset.retention.base.starttime";
const char kPolicyBaseDurationPolicy[] = ".xset.retention.base.duration.policy";
const char kPolicyEventEnabled[] = ".xset.retention.event.enabled";
const char kPolicyEventDuration[] = ".xset.retention.event.duration";
const char kPolicyEventStarttime[] = ".xset.retention.event.starttime";
const char kPolicyEventDurationPolicy[] = ".xset.retention.event.duration.policy";
const char kPolicyAccessPolicy[] = ".xset.access.policy";
const char kPolicyStoragePolicy[] = ".xset.storage.policy";
// The only management policy an XSet has.
const char kPolicyDefaultManagement[] = "default";
// The lengths of the fixed-size kinds.
const int64_t kPolicyBooleanLength = 1;
// An int field has length 8, the size of the int64_t that getInt writes.
const int64_t kPolicyIntLength = 8;

// Each name the set can answer maps to exactly one of these, and the getters switch on it.
enum class PolicyField {
  kBaseList,
  kBaseEnabled,
  kBaseDuration,
  kBaseStarttime,
  kBaseDurationPolicy,
  kEventList,
  kEventEnabled,
  kEventDuration,
  kEventStarttime,
  kEventDurationPolicy,
  kHold,
  kHoldListItem,
  kAutoDelete,
  kShred,
  kManagementPolicy,
  // Typed string, never a value, binding false.
  kUnsupportedPolicy,
  // Typed string, never a value nor a binding answer.
  kUndefinedPolicy,
  // Claimed, but nothing answers.
  kUnknown,
};

struct PolicyExactName {
  const char* name;
  PolicyField field;
};

// The exact names are matched before the list names and the hold-list prefix, so a name in this
// table never falls through to those tests.
const PolicyExactName kPolicyExactNames[] = {
    {kPolicyBaseEnabled, PolicyField::kBaseEnabled},
    {kPolicyBaseDuration, PolicyField::kBaseDuration},
    {kPolicyBaseStarttime, PolicyField::kBaseStarttime},
    {kPolicyBaseDurationPolicy, PolicyField::kBaseDurationPolicy},
    {kPolicyEventEnabled, PolicyField::kEventEnabled},
    {kPolicyEventDuration, PolicyField::kEventDuration},
    {kPolicyEventStarttime, PolicyField::kEventStarttime},
    {kPolicyEventDurationPolicy, PolicyField::kEventDurationPolicy},
    {Policy::kHoldField, PolicyField::kHold},
    {Policy::kAutoDeleteField, PolicyField::kAutoDelete},
    {Policy::kShredField, PolicyField::kShred},
    {Policy::kManagementPolicyField, PolicyField::kManagementPolicy},
    {kPolicyAccessPolicy, PolicyField::kUnsupportedPolicy},
    {kPolicyStoragePolicy, PolicyField::kUnsupportedPolicy},
    {".xset.retention.base.enabled.policy", PolicyField::kUndefinedPolicy},
    {".xset.retention.event.enabled.policy", PolicyField::kUndefinedPolicy},
    {".xset.deletion.autodelete.policy", PolicyField::kUndefinedPolicy},
    {".xset.deletion.shred.policy", PolicyField::kUndefinedPolicy},
};

bool policyBeginsWith(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// The default case covers the two lists, both duration policies, hold-list items, the management
// policy and the unsupported and undefined policies, so all of these are typed as strings. Only
// kUnknown has no type.
const char* policyMimeTypeOf(PolicyField field) {
  switch (field) {
    case PolicyField::kBaseEnabled:
    case PolicyField::kEventEnabled:
    case PolicyField::kHold:
    case PolicyField::kAutoDelete:
    case PolicyField::kShred:
      return kXamMimeBoolean;
    case PolicyField::kBaseDuration:
    case PolicyField::kEventDuration:
      return kXamMimeInt;
    case PolicyField::kBaseStarttime:
    case PolicyField::kEventStarttime:
      return kXamMimeDatetime;
    case PolicyField::kUnknown:
      return nullptr;
    default:
      return kXamMimeString;
  }
}

// The hidden stored field behind a deletion switch; null for another field.
const char* policyHiddenFieldOf(PolicyField field) {
  // These are the names the hidden vendor set claims, so a call through the XSet by these names
  // reaches that set.
  switch (field) {
    case PolicyField::kAutoDelete:
      return Policy::kHiddenAutoDeleteField;
    case PolicyField::kShred:
      return Policy::kHiddenShredField;
    default:
      return nullptr;
  }
}

void policyRequire(bool condition) {
  if (!condition) {
    throw VIMFieldNotFoundException();
  }
}

// Copies the text together with its terminator; the caller's buffer has to hold the whole of it.
void policyCopyOut(const char* text, char* value) { memcpy(value, text, strlen(text) + 1); }

// The base duration has a value once base retention is enabled and the
// duration was given, or comes from the pool's policy.
bool policyHasBaseDuration(KVL_XSet_PolicyManager& manager) {
  // The duration must have been given, or come from the management policy, and even then it counts
  // only while base retention is enabled.
  return manager.baseEnabled &&
         (manager.baseDurationUserDefined || manager.isBaseRetentionDurationManagementPolicyDefined());
}

// The base start time is the XSet's creation time, so it also needs an XUID object to exist.
bool policyHasBaseStarttime(const KVL_XSet& xset) {
  return xset.getPolicyManager()->baseEnabled && xset.getXUIDObject() != nullptr;
}

}  // namespace

KVL_XSet_SyntheticPolicyFields::KVL_XSet_SyntheticPolicyFields(KVL_XSet* xset)
    : mXSet(xset), mBaseListName(kRetentionListField), mEventListName(kRetentionListField) {
  // The names are built once: ".xset.retention.list" plus the suffixes gives
  // ".xset.retention.list.base" and ".xset.retention.list.event".
  mBaseListName.strcat(kRetentionListBaseSuffix);
  mEventListName.strcat(kRetentionListEventSuffix);
}

KVL_XSet_SyntheticPolicyFields::~KVL_XSet_SyntheticPolicyFields() {}

namespace {

// The field a claimed name stands for; kUnknown for a claimed name the
// table does not know.
PolicyField policyFieldOf(const char* name, const KQStringBuffer& baseList, const KQStringBuffer& eventList) {
  for (const PolicyExactName& exact : kPolicyExactNames) {
    if (strcmp(name, exact.name) == 0) {
      return exact.field;
    }
  }
  if (strcmp(name, baseList.toStringConst()) == 0) {
    return PolicyField::kBaseList;
  }
  if (strcmp(name, eventList.toStringConst()) == 0) {
    return PolicyField::kEventList;
  }
  // This is a prefix test, so the bare ".xset.hold.list" is also a hold item, and it reads the
  // empty text.
  if (policyBeginsWith(name, Policy::kHoldListField)) {
    return PolicyField::kHoldListItem;
  }
  return PolicyField::kUnknown;
}

// The text of a hold list name: what follows ".xset.hold.list" and one
// separator character, taken only within the name (the bare list name has
// no separator, and reads the empty text).
const char* policyHoldIDOf(const char* name) {
  // For ".xset.hold.list.h1" the rest is ".h1", and skipping the one character leaves "h1".
  const char* rest = name + strlen(Policy::kHoldListField);
  return *rest == '\0' ? rest : rest + 1;
}

}  // namespace

bool KVL_XSet_SyntheticPolicyFields::isMapped(const char* name) {
  if (name == nullptr) {
    return false;
  }
  // Every name that continues one of these prefixes is claimed, even without a separator, so
  // ".xset.retentionX" is mapped here and then typed as kUnknown.
  for (const char* prefix : kPolicyClaimedPrefixes) {
    if (policyBeginsWith(name, prefix)) {
      return true;
    }
  }
  return strcmp(name, kManagementPolicyField) == 0 || strcmp(name, kPolicyAccessPolicy) == 0 ||
         strcmp(name, kPolicyStoragePolicy) == 0;
}

void KVL_XSet_SyntheticPolicyFields::cache(KVL_FieldNameCache* cache) {
  // The listing order is: base retention, event retention, hold, the deletion switches, management
  // policy, then hold items.
  KVL_XSet_PolicyManager& manager = *mXSet->getPolicyManager();
  // The base list and base enabled are listed only while base retention is enabled, although
  // getBoolean also reads base enabled when it is off.
  if (manager.baseEnabled) {
    cache->addField(mBaseListName.toStringConst());
    cache->addField(kPolicyBaseEnabled);
    if (policyHasBaseDuration(manager)) {
      cache->addField(kPolicyBaseDuration);
    }
    if (policyHasBaseStarttime(*mXSet)) {
      cache->addField(kPolicyBaseStarttime);
    }
    if (manager.basePolicyDefined) {
      cache->addField(kPolicyBaseDurationPolicy);
    }
  }
  // Each event field is listed under its own defined flag, the same flag its getter or binding
  // query checks.
  if (manager.eventCreated) {
    cache->addField(mEventListName.toStringConst());
    if (manager.eventEnabledDefined) {
      cache->addField(kPolicyEventEnabled);
    }
    if (manager.eventDurationDefined) {
      cache->addField(kPolicyEventDuration);
    }
    if (manager.eventStarttimeDefined) {
      cache->addField(kPolicyEventStarttime);
    }
    if (manager.eventPolicyDefined) {
      cache->addField(kPolicyEventDurationPolicy);
    }
  }
  // The hold flag has a value in every state, so it is listed on each call.
  cache->addField(kHoldField);
  // A switch is listed only if reading it succeeds; any VIM_Exception from the read leaves it out.
  for (const char* name : {kAutoDeleteField, kShredField}) {
    try {
      bool value = false;
      getBoolean(name, &value);
    } catch (const VIM_Exception&) {
      // No value: the switch was never set.
      continue;
    }
    cache->addField(name);
  }
  // The undefined and unsupported policies never have a value to list.
  cache->addField(kManagementPolicyField);
  const KQHashMap holds = manager.getHoldList();
  for (int i = 0; i < holds.size(); ++i) {
    // Each hold gets a "." separator, which matches the single character that policyHoldIDOf
    // skips: hold "h1" is listed as ".xset.hold.list.h1" and reads back "h1".
    const std::string name = std::string(kHoldListField) + "." + holds.getName(i);
    cache->addField(name.c_str());
  }
}

void KVL_XSet_SyntheticPolicyFields::getFieldType(const char* name, char* mimeType) {
  // kUnknown has no type, so a name that is claimed but not known is not found.
  const char* type = policyMimeTypeOf(policyFieldOf(name, mBaseListName, mEventListName));
  policyRequire(type != nullptr);
  policyCopyOut(type, mimeType);
}

void KVL_XSet_SyntheticPolicyFields::getFieldLength(const char* name, int64_t* length) {
  const PolicyField field = policyFieldOf(name, mBaseListName, mEventListName);
  const char* type = policyMimeTypeOf(field);
  policyRequire(type != nullptr);
  // Booleans and ints have a fixed length and are not read, so their lengths succeed even when the
  // field has no value.
  if (strcmp(type, kXamMimeBoolean) == 0) {
    *length = kPolicyBooleanLength;
    return;
  }
  if (strcmp(type, kXamMimeInt) == 0) {
    *length = kPolicyIntLength;
    return;
  }
  // Every other kind is read and measured, so a field without a value throws from the read; the
  // unsupported and undefined policies always do.
  char text[kTextSize] = {};
  if (strcmp(type, kXamMimeDatetime) == 0) {
    getDatetime(name, text);
  } else {
    getString(name, text);
  }
  *length = static_cast<int64_t>(strlen(text));
}

void KVL_XSet_SyntheticPolicyFields::getFieldBinding(const char* name, bool* binding) {
  KVL_XSet_PolicyManager& manager = *mXSet->getPolicyManager();
  const PolicyField field = policyFieldOf(name, mBaseListName, mEventListName);
  switch (field) {
    // The base list reports binding without checking that base retention is enabled.
    case PolicyField::kBaseList:
      *binding = true;
      return;
    case PolicyField::kBaseEnabled:
      policyRequire(manager.baseEnabled);
      *binding = true;
      return;
    case PolicyField::kBaseDuration:
      policyRequire(policyHasBaseDuration(manager));
      *binding = manager.baseBinding;
      return;
    case PolicyField::kBaseStarttime:
      policyRequire(policyHasBaseStarttime(*mXSet));
      *binding = true;
      return;
    case PolicyField::kBaseDurationPolicy:
      policyRequire(manager.basePolicyDefined);
      *binding = manager.baseBinding;
      return;
    case PolicyField::kEventList:
      policyRequire(manager.eventCreated);
      *binding = manager.eventCreatedBinding;
      return;
    case PolicyField::kEventEnabled:
      policyRequire(manager.eventEnabledDefined);
      *binding = manager.eventEnabledBinding;
      return;
    case PolicyField::kEventDuration:
      policyRequire(manager.eventDurationDefined);
      *binding = manager.eventDurationBinding;
      return;
    case PolicyField::kEventStarttime:
      policyRequire(manager.eventStarttimeDefined);
      *binding = manager.eventStarttimeBinding;
      return;
    case PolicyField::kEventDurationPolicy:
      policyRequire(manager.eventPolicyDefined);
      *binding = manager.eventPolicyBinding;
      return;
    case PolicyField::kAutoDelete:
    case PolicyField::kShred:
      // The stored field's own answer, by way of the computed field that
      // claims its name.
      mXSet->getFieldBindingHelper(policyHiddenFieldOf(field), binding);
      return;
    // Hold, hold items, the management policy and the unsupported policies report nonbinding
    // without any check.
    case PolicyField::kHold:
    case PolicyField::kHoldListItem:
    case PolicyField::kManagementPolicy:
    case PolicyField::kUnsupportedPolicy:
      *binding = false;
      return;
    // This also takes the undefined policies, which have a type but no binding answer.
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticPolicyFields::getBoolean(const char* name, bool* value) {
  KVL_XSet_PolicyManager& manager = *mXSet->getPolicyManager();
  const PolicyField field = policyFieldOf(name, mBaseListName, mEventListName);
  switch (field) {
    case PolicyField::kBaseEnabled:
      *value = manager.baseEnabled;
      return;
    case PolicyField::kEventEnabled:
      policyRequire(manager.eventEnabledDefined);
      *value = manager.eventEnabled;
      return;
    case PolicyField::kHold:
      *value = manager.onHold;
      return;
    case PolicyField::kAutoDelete:
    case PolicyField::kShred:
      // The value is the stored field behind the hidden name; a switch that was never set leaves
      // the answer to the XSet's helper.
      mXSet->getBooleanTagHelper(policyHiddenFieldOf(field), value);
      return;
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticPolicyFields::getInt(const char* name, int64_t* value) {
  KVL_XSet_PolicyManager& manager = *mXSet->getPolicyManager();
  switch (policyFieldOf(name, mBaseListName, mEventListName)) {
    case PolicyField::kBaseDuration:
      // The duration value is given only when policyHasBaseDuration holds, the same test that
      // getFieldBinding and cache use.
      policyRequire(policyHasBaseDuration(manager));
      *value = manager.baseDuration;
      return;
    case PolicyField::kEventDuration:
      // The event duration needs only the event list to exist, not the duration's defined flag.
      policyRequire(manager.eventCreated);
      *value = manager.eventDuration;
      return;
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticPolicyFields::getString(const char* name, char* value) {
  KVL_XSet_PolicyManager& manager = *mXSet->getPolicyManager();
  switch (policyFieldOf(name, mBaseListName, mEventListName)) {
    case PolicyField::kBaseList:
      policyRequire(manager.baseEnabled);
      // The lists read as the manager's fixed base and event names, not as the field names.
      policyCopyOut(KVL_XSet_PolicyManager::kBaseName, value);
      return;
    case PolicyField::kBaseDurationPolicy:
      policyRequire(manager.basePolicyDefined);
      policyCopyOut(manager.basePolicy, value);
      return;
    case PolicyField::kEventList:
      policyRequire(manager.eventCreated);
      policyCopyOut(KVL_XSet_PolicyManager::kEventName, value);
      return;
    case PolicyField::kEventDurationPolicy:
      policyRequire(manager.eventPolicyDefined);
      policyCopyOut(manager.eventPolicy, value);
      return;
    case PolicyField::kHoldListItem:
      // A hold item's value is the hold id taken from its own name; it is not looked up in the
      // manager's hold list.
      policyCopyOut(policyHoldIDOf(name), value);
      return;
    case PolicyField::kManagementPolicy:
      // The management policy is the fixed "default" in every state.
      policyCopyOut(kPolicyDefaultManagement, value);
      return;
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticPolicyFields::getDatetime(const char* name, char* value) {
  KVL_XSet_PolicyManager& manager = *mXSet->getPolicyManager();
  switch (policyFieldOf(name, mBaseListName, mEventListName)) {
    case PolicyField::kBaseStarttime: {
      policyRequire(policyHasBaseStarttime(*mXSet));
      // The base start time is the XSet's creation time, read into a buffer of the XSet's datetime
      // size.
      char created[KVL_XSet::kDatetimeSize] = {};
      mXSet->getCreationTime(created);
      policyCopyOut(created, value);
      return;
    }
    case PolicyField::kEventStarttime: {
      policyRequire(manager.eventStarttimeDefined);
      char started[KVL_XSet_PolicyManager::kTextSize] = {};
      manager.getRetentionStarttime(KVL_XSet_PolicyManager::kEventName, &started);
      // The manager's text is terminated at the last byte before it is copied out, so an over-long
      // start time is cut.
      started[sizeof started - 1] = '\0';
      policyCopyOut(started, value);
      return;
    }
    default:
      throw VIMFieldNotFoundException();
  }
}

// Through the XSet to the hidden field's computed set, which writes the
// stored field and makes it when missing.
void KVL_XSet_SyntheticPolicyFields::setBoolean(const char* name, bool value) {
  // Only the two deletion switches map to a hidden name, so every other field, even a readable
  // one, is read-only here.
  const char* hidden = policyHiddenFieldOf(policyFieldOf(name, mBaseListName, mEventListName));
  if (hidden == nullptr) {
    throw VIMReadOnlyFieldException();
  }
  // The write goes through the XSet under the hidden name, which reaches the vendor set's
  // setBoolean and makes the stored field when it is missing.
  mXSet->setBooleanHelper(hidden, value);
}

// The XSet holds its container mutex already: the moves without a lock.
void KVL_XSet_SyntheticPolicyFields::setFieldAsBinding(const char* name) {
  const char* hidden = policyHiddenFieldOf(policyFieldOf(name, mBaseListName, mEventListName));
  if (hidden == nullptr) {
    throw VIMReadOnlyFieldException();
  }
  mXSet->setFieldAsBindingHelperWithoutLock(hidden);
}

void KVL_XSet_SyntheticPolicyFields::setFieldAsNonbinding(const char* name) {
  const char* hidden = policyHiddenFieldOf(policyFieldOf(name, mBaseListName, mEventListName));
  if (hidden == nullptr) {
    throw VIMReadOnlyFieldException();
  }
  mXSet->setFieldAsNonbindingHelperWithoutLock(hidden);
}
