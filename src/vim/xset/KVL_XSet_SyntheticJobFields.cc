/*
 * Answers the three job fields from the job attached to the XSet, read fresh on every call. The
 * three getters and the type query all go through jobFieldText: it throws when there is no job,
 * when the name is not one of the three, or when the error field is asked for and the job has no
 * error. The listing in cache follows the same rules from the XSet's own job flags, so a field is
 * listed exactly when it can be read.
 */
#include "KVL_XSet_SyntheticJobFields.h"

#include <string.h>

#include "KVL_FieldNameCache.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

const char KVL_XSet_SyntheticJobFields::kStatusField[] = ".xam.job.status";
const char KVL_XSet_SyntheticJobFields::kErrorHealthField[] = ".xam.job.errorhealth";
const char KVL_XSet_SyntheticJobFields::kErrorField[] = ".xam.job.error";
const char KVL_XSet_SyntheticJobFields::kHealthOK[] = "OK";
const char KVL_XSet_SyntheticJobFields::kHealthError[] = "ERROR";

namespace {

using Job = KVL_XSet_SyntheticJobFields;

// The job's text for name into value; 1013 when it has none: no job, a
// name not among the three, or the error of a job without one.
void jobFieldText(const KVL_XSet& xset, const char* name, char (&value)[KVL_OrvalaJob::kTextSize]) {
  const KVL_OrvalaJob* job = xset.getAttachedJobWithoutLock();
  if (job == nullptr) {
    throw VIMFieldNotFoundException();
  }
  // The names are compared exactly, so a name that only begins with one of them, such as
  // ".xam.job.status2", reaches the final throw.
  if (strcmp(name, Job::kStatusField) == 0) {
    job->getStatus(&value);
  } else if (strcmp(name, Job::kErrorHealthField) == 0) {
    // The health is worked out from hasError at the time of the call, not stored, so it turns to
    // "ERROR" as soon as the job records an error.
    const char* health = job->hasError() ? Job::kHealthError : Job::kHealthOK;
    memcpy(value, health, strlen(health) + 1);
  } else if (strcmp(name, Job::kErrorField) == 0 && job->hasError()) {
    job->getError(&value);
  } else {
    throw VIMFieldNotFoundException();
  }
  // Writing a terminator into the last byte means a job text that fills the whole buffer comes
  // back cut to kTextSize - 1 characters instead of unterminated.
  value[sizeof value - 1] = '\0';
}

}  // namespace

KVL_XSet_SyntheticJobFields::KVL_XSet_SyntheticJobFields(KVL_XSet* xset)
    : mXSet(xset) {}

KVL_XSet_SyntheticJobFields::~KVL_XSet_SyntheticJobFields() {}

bool KVL_XSet_SyntheticJobFields::isMapped(const char* name) {
  return name != nullptr &&
         (strcmp(name, kStatusField) == 0 || strcmp(name, kErrorHealthField) == 0 || strcmp(name, kErrorField) == 0);
}

void KVL_XSet_SyntheticJobFields::cache(KVL_FieldNameCache* cache) {
  // With no job nothing is listed, because every read would throw.
  if (!mXSet->isJobAttached()) {
    return;
  }
  cache->addField(kStatusField);
  cache->addField(kErrorHealthField);
  // The error field is listed only while an error is set, which matches the hasError check in
  // jobFieldText.
  if (mXSet->isJobErrorSet()) {
    cache->addField(kErrorField);
  }
}

void KVL_XSet_SyntheticJobFields::getFieldType(const char* name, char* mimeType) {
  // The text is read into a zeroed local buffer first, so a missing field throws before anything
  // is written to the caller's mimeType.
  char value[KVL_OrvalaJob::kTextSize] = {};
  jobFieldText(*mXSet, name, value);
  // All three fields are strings; the text read above only serves to prove that the field exists.
  memcpy(mimeType, kXamMimeString, sizeof kXamMimeString);
}

void KVL_XSet_SyntheticJobFields::getFieldLength(const char* name, int64_t* length) {
  char value[KVL_OrvalaJob::kTextSize] = {};
  jobFieldText(*mXSet, name, value);
  *length = static_cast<int64_t>(strlen(value));
}

void KVL_XSet_SyntheticJobFields::getString(const char* name, char* value) {
  char text[KVL_OrvalaJob::kTextSize] = {};
  jobFieldText(*mXSet, name, text);
  memcpy(value, text, strlen(text) + 1);
}
