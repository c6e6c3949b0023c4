/*
 * KVL_XSet_SyntheticFieldMap: the computed-field map of an XSet, with its
 * six sets in this order: the standard ".xset.*" fields, the query level,
 * the job fields, the retention, hold, deletion and policy fields, the
 * clips' metadata, and the hidden vendor fields. A name two sets claim is
 * answered by the one registered first.
 *
 * Ownership: the XSet owns the map and destroys it before it closes its
 * clips; the map owns the sets, which hold the XSet, never owning it.
 * Thread-safety: as KVL_SyntheticFieldMap. The sets run under the XSet's
 * container mutex, which is not recursive: they reach the XSet only through
 * its operations that take no lock. A set's cache runs under this map's
 * mutex as well; it reads stored fields through the XSet's lookup that
 * finds hidden names too (getFieldBindingTagHelper, getBooleanTagHelper).
 */
#ifndef KVL_XSET_SYNTHETICFIELDMAP_H
#define KVL_XSET_SYNTHETICFIELDMAP_H

#include "KVL_SyntheticFieldMap.h"

class KVL_XSet;

class KVL_XSet_SyntheticFieldMap : public KVL_SyntheticFieldMap {
public:
  // Raises VIMOutOfMemoryException when a set cannot be made or kept.
  explicit KVL_XSet_SyntheticFieldMap(KVL_XSet* xset);
  ~KVL_XSet_SyntheticFieldMap() override;
};

#endif
