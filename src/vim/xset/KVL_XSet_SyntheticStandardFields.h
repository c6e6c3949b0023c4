/*
 * KVL_XSet_SyntheticStandardFields: the XAM-standard computed fields of an
 * XSet: ".xset.xuid", ".xset.dirty" and the five times ".xset.time.*". The
 * set claims exactly these seven names, in every state; which of them has a
 * value depends on the XSet's state (see the table in the .cc). A name
 * without a value answers 1013 for its value and its length; its type and
 * binding always answer.
 *
 * All seven are read-only, also during an import. Setting ".xset.xuid" is
 * how an import gives a new XSet the XUID it carried: accepted only while
 * an import stream is open and the XSet holds no XUID yet; every other set
 * is 1014. A getter of another type is 1013.
 *
 * Ownership: holds its XSet, never owning it.
 * Thread-safety: no state of its own; runs under the XSet's container
 * mutex and reaches the XSet only through operations that take no lock.
 */
#ifndef KVL_XSET_SYNTHETICSTANDARDFIELDS_H
#define KVL_XSET_SYNTHETICSTANDARDFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSet;

class KVL_XSet_SyntheticStandardFields : public KVL_SyntheticField {
public:
  static const char kXUIDField[];           // ".xset.xuid"
  static const char kDirtyField[];          // ".xset.dirty"
  static const char kCreationTimeField[];   // ".xset.time.creation"
  static const char kCommitTimeField[];     // ".xset.time.commit"
  static const char kAccessTimeField[];     // ".xset.time.access"
  static const char kResidencyTimeField[];  // ".xset.time.residency"
  static const char kXUIDTimeField[];       // ".xset.time.xuid"

  explicit KVL_XSet_SyntheticStandardFields(KVL_XSet* xset);
  ~KVL_XSet_SyntheticStandardFields() override;

  bool isMapped(const char* name) override;
  // In this order: the creation time; the access time, the commit time
  // and the residency time of a resident XSet (the commit time also while
  // an imported XUID stands); ".xset.dirty" while dirty; ".xset.xuid" and
  // the XUID time while the XSet has its XUID object.
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  // The XUID's own length byte for ".xset.xuid", not its 80 bytes.
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getBoolean(const char* name, bool* value) override;
  void getDatetime(const char* name, char* value) override;
  // The 80-byte binary form.
  void getXUID(const char* name, char* value) override;
  // value: 80 bytes of a binary XUID; 1003 when they are no valid XUID.
  void setXUID(const char* name, const char* value) override;

private:
  KVL_XSet* mXSet;
};

#endif
