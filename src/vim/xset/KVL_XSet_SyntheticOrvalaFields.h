/*
 * KVL_XSet_SyntheticOrvalaFields: the XSet's hidden vendor fields. They
 * carry the deletion switches and what export and import move beside the
 * XSet's own fields.
 *
 * Claimed names: every name that begins with ".vnd.kvlorvala.hidden.", and
 * exactly the two hidden deletion fields
 * "kvlorvala.hidden.xset.deletion.autodelete" and
 * "kvlorvala.hidden.xset.deletion.shred".
 *  - The hidden deletion fields are writable booleans answered by the
 *    stored field of that name: read, written (made as a binding field
 *    when missing), moved between the parts.
 *  - ".vnd.kvlorvala.hidden.prev." and any text: a string without a value
 *    to read; a set writes the stored string field named without the
 *    leading dot (made nonbinding when missing), where the XSet keeps a
 *    mutable attribute's previous value.
 *  - ".vnd.kvlorvala.hidden.nonbinding.clipid": the nonbinding clip's id,
 *    only while an export stream is open. While one is, the type and length
 *    of every other claimed name but the two hidden deletion fields are
 *    1013: those are listed as stored fields, and an export writes them.
 *  - Any other claimed name has no type and no value (1013); a set is
 *    1014.
 * Only the nonbinding clip id is listed, and only during an export: the
 * stored fields behind the hidden names are the clips' own.
 *
 * Ownership: holds its XSet, never owning it.
 * Thread-safety: runs under the XSet's container mutex and reaches the XSet
 * only through operations that take no lock.
 */
#ifndef KVL_XSET_SYNTHETICORVALAFIELDS_H
#define KVL_XSET_SYNTHETICORVALAFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSet;

class KVL_XSet_SyntheticOrvalaFields : public KVL_SyntheticField {
public:
  static const char kHiddenPrefix[];           // ".vnd.kvlorvala.hidden."
  static const char kPreviousValuePrefix[];    // ".vnd.kvlorvala.hidden.prev."
  static const char kNonbindingClipIDField[];  // ".vnd.kvlorvala.hidden.nonbinding.clipid"

  explicit KVL_XSet_SyntheticOrvalaFields(KVL_XSet* xset);
  ~KVL_XSet_SyntheticOrvalaFields() override;

  bool isMapped(const char* name) override;
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getFieldReadOnly(const char* name, bool* readOnly) override;
  void getBoolean(const char* name, bool* value) override;
  void getString(const char* name, char* value) override;
  void setBoolean(const char* name, bool value) override;
  void setString(const char* name, const char* value) override;
  void setFieldAsBinding(const char* name) override;
  void setFieldAsNonbinding(const char* name) override;

private:
  KVL_XSet* mXSet;
};

#endif
