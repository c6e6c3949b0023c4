/*
 * KVL_XSet_SyntheticQueryFields: "xam.job.query.level", the query level of
 * the query job attached to the XSet. The set claims that one name in every
 * state; it has a value ("org.snia.xam.job.query.level.1", a read-only
 * string, not binding) and is listed only while a query job is attached.
 * Without one, even its type is 1013. Every set is 1014, so a field of that
 * name can never be made.
 *
 * Ownership: holds its XSet, never owning it.
 * Thread-safety: runs under the XSet's container mutex, which guards the
 * attached job, and reaches the XSet only through operations that take no
 * lock.
 */
#ifndef KVL_XSET_SYNTHETICQUERYFIELDS_H
#define KVL_XSET_SYNTHETICQUERYFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSet;

class KVL_XSet_SyntheticQueryFields : public KVL_SyntheticField {
public:
  static const char kQueryLevelField[];  // "xam.job.query.level"
  static const char kQueryLevel[];       // "org.snia.xam.job.query.level.1"

  explicit KVL_XSet_SyntheticQueryFields(KVL_XSet* xset);
  ~KVL_XSet_SyntheticQueryFields() override;

  bool isMapped(const char* name) override;
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getFieldReadOnly(const char* name, bool* readOnly) override;
  void getString(const char* name, char* value) override;

private:
  // 1013 unless a query job is attached.
  void assertQueryJobAttached() const;

  KVL_XSet* mXSet;
};

#endif
