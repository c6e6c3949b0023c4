#include "KVL_XSet.h"

const char KVL_XSet::READ_ONLY_MODE_STR[] = "readonly";
const char KVL_XSet::RESTRICTED_MODE_STR[] = "restricted";
const char KVL_XSet::UNRESTRICTED_MODE_STR[] = "unrestricted";
const char KVL_XSet::BINDING_CLIP_NAME[] = "KVL Orvala Binding XSet Clip";
const char KVL_XSet::NONBINDING_CLIP_NAME[] = "KVL Orvala Nonbinding XSet Clip";
const char KVL_XSet::sHistoryClipIDEntry[] = "xam.history.clipid";
const char KVL_XSet::sHistoryDatetimeEntry[] = "xam.history.datetime";
const char KVL_XSet::sHistoryListDelimiter[] = "|";
const char KVL_XSet::sNullAttribValue[] = "NULL";
const char KVL_XSet::sModificationPoolIDBinding[] = "modification.poolid";
const char KVL_XSet::kClipTypeItem[] = "type";
const char KVL_XSet::kBindingClipType[] = "xam.binding";
const char KVL_XSet::kNonbindingClipType[] = "xam.nonbinding";
const char KVL_XSet::kAliasClipType[] = "xam.alias";
const char KVL_XSet::kVersionCounterItem[] = "version.counter";
const char KVL_XSet::kPreviousClipItem[] = "prev.clip";
const char KVL_XSet::kStandardSection[] = "meta";
const char KVL_XSet::kHiddenFieldPrefix[] = ".vnd.kvlorvala.hidden.";
const char KVL_XSet::kReadOnlyAttribute[] = "read-only";
const char KVL_XSet::kTypeAttribute[] = "type";
const char KVL_XSet::kSizeAttribute[] = "size";
const char KVL_XSet::kValueAttribute[] = "value";
