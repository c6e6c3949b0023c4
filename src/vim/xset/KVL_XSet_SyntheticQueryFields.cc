/*
 * Answers the one name "xam.job.query.level" for an XSet. isMapped claims it by exact match in
 * every state, while cache and each getter first ask the XSet whether a query job is attached, so
 * both listing and every answer follow that one flag. The getters ignore the name they are given
 * and rely on the caller sending only a mapped name here.
 */
#include "KVL_XSet_SyntheticQueryFields.h"

#include <string.h>

#include "KVL_FieldNameCache.h"
#include "KVL_XSet.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

const char KVL_XSet_SyntheticQueryFields::kQueryLevelField[] = "xam.job.query.level";
const char KVL_XSet_SyntheticQueryFields::kQueryLevel[] = "org.snia.xam.job.query.level.1";

KVL_XSet_SyntheticQueryFields::KVL_XSet_SyntheticQueryFields(KVL_XSet* xset)
    : mXSet(xset) {}

KVL_XSet_SyntheticQueryFields::~KVL_XSet_SyntheticQueryFields() {}

bool KVL_XSet_SyntheticQueryFields::isMapped(const char* name) {
  // A null name is never claimed, so strcmp is never handed null.
  return name != nullptr && strcmp(name, kQueryLevelField) == 0;
}

void KVL_XSet_SyntheticQueryFields::cache(KVL_FieldNameCache* cache) {
  if (mXSet->isQueryJobAttached()) {
    cache->addField(kQueryLevelField);
  }
}

// The guard shared by every getter. Because type and binding call it too, a detached XSet answers
// VIMFieldNotFoundException even for these.
void KVL_XSet_SyntheticQueryFields::assertQueryJobAttached() const {
  if (!mXSet->isQueryJobAttached()) {
    throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticQueryFields::getFieldType(const char*, char* mimeType) {
  assertQueryJobAttached();
  // sizeof includes the terminating NUL, so the caller's buffer must hold the type with it.
  memcpy(mimeType, kXamMimeString, sizeof kXamMimeString);
}

// The length counts the level's characters without its terminator: sizeof less one.
void KVL_XSet_SyntheticQueryFields::getFieldLength(const char*, int64_t* length) {
  assertQueryJobAttached();
  *length = static_cast<int64_t>(sizeof kQueryLevel - 1);
}

void KVL_XSet_SyntheticQueryFields::getFieldBinding(const char*, bool* binding) {
  assertQueryJobAttached();
  *binding = false;
}

void KVL_XSet_SyntheticQueryFields::getFieldReadOnly(const char*, bool* readOnly) {
  assertQueryJobAttached();
  *readOnly = true;
}

void KVL_XSet_SyntheticQueryFields::getString(const char*, char* value) {
  assertQueryJobAttached();
  // The NUL is copied too, one byte more than getFieldLength reports.
  memcpy(value, kQueryLevel, sizeof kQueryLevel);
}
