/*
 * KVL_XSet_SyntheticMetaFields: the descriptor metadata of the XSet's clips
 * as read-only string fields. The set claims every name that begins with
 * ".vnd.kvlorvala.meta."; four prefixes carry values, the rest of the name
 * being the metadata item's name:
 *   ".vnd.kvlorvala.meta.standard.binding."     the binding clip's standard items (binding)
 *   ".vnd.kvlorvala.meta.standard.nonbinding."  the nonbinding clip's standard items
 *   ".vnd.kvlorvala.meta.profile.binding."      the binding clip's profile items (binding)
 *   ".vnd.kvlorvala.meta.profile.nonbinding."   the nonbinding clip's profile items
 * An item read is the last of that name; no such item or clip, or a name
 * under none of the prefixes, is 1013.
 *
 * Setting is part of an import: only while an import stream is open, and
 * then it sets the item in the clip's section ("meta" or "profile-meta"),
 * the nonbinding clip made when missing; outside an import 1014.
 *
 * Listing: every item of the binding clip's standard, then profile
 * metadata, then of the nonbinding clip's, under its prefix.
 *
 * Ownership: holds its XSet, never owning it.
 * Thread-safety: runs under the XSet's container mutex and reaches the XSet
 * only through operations that take no lock.
 */
#ifndef KVL_XSET_SYNTHETICMETAFIELDS_H
#define KVL_XSET_SYNTHETICMETAFIELDS_H

#include <stdint.h>

#include "KVL_SyntheticField.h"

class KVL_XSet;

class KVL_XSet_SyntheticMetaFields : public KVL_SyntheticField {
public:
  static const char kMetaPrefix[];                // ".vnd.kvlorvala.meta."
  static const char kStandardBindingPrefix[];     // ".vnd.kvlorvala.meta.standard.binding."
  static const char kStandardNonbindingPrefix[];  // ".vnd.kvlorvala.meta.standard.nonbinding."
  static const char kProfileBindingPrefix[];      // ".vnd.kvlorvala.meta.profile.binding."
  static const char kProfileNonbindingPrefix[];   // ".vnd.kvlorvala.meta.profile.nonbinding."
  static const char kProfileSection[];            // "profile-meta"

  explicit KVL_XSet_SyntheticMetaFields(KVL_XSet* xset);
  ~KVL_XSet_SyntheticMetaFields() override;

  bool isMapped(const char* name) override;
  // 1002 when the cache cannot grow.
  void cache(KVL_FieldNameCache* cache) override;

  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getString(const char* name, char* value) override;
  void setString(const char* name, const char* value) override;

private:
  KVL_XSet* mXSet;
};

#endif
