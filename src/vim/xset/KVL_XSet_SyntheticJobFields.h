/*
 * KVL_XSet_SyntheticJobFields: the fields of the job attached to the XSet by
 * its last submission: ".xam.job.status" (the job's status text),
 * ".xam.job.errorhealth" ("ERROR" once the job has an error, else "OK") and
 * ".xam.job.error" (the job's error text, while it has one). The set claims
 * the three names in every state; all are strings, read-only and not
 * binding, also without a job. A field whose job or error is missing is
 * 1013 for its type, value and length, and is not listed. Every set is 1014.
 *
 * Ownership: holds its XSet, never owning it.
 * Thread-safety: runs under the XSet's container mutex, which guards the
 * attached job; the job's texts are read under its own leaf lock.
 */
#ifndef KVL_XSET_SYNTHETICJOBFIELDS_H
#define KVL_XSET_SYNTHETICJOBFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSet;

class KVL_XSet_SyntheticJobFields : public KVL_SyntheticField {
public:
  static const char kStatusField[];       // ".xam.job.status"
  static const char kErrorHealthField[];  // ".xam.job.errorhealth"
  static const char kErrorField[];        // ".xam.job.error"
  static const char kHealthOK[];          // "OK"
  static const char kHealthError[];       // "ERROR"

  explicit KVL_XSet_SyntheticJobFields(KVL_XSet* xset);
  ~KVL_XSet_SyntheticJobFields() override;

  bool isMapped(const char* name) override;
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getString(const char* name, char* value) override;

private:
  KVL_XSet* mXSet;
};

#endif
