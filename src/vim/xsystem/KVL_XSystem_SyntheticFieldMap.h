/*
 * KVL_XSystem_SyntheticFieldMap: the computed-field map of an XSystem, with
 * its three sets in this order: the standard ".xsystem.*" fields, the
 * vendor fields (options, pool information, application, profile XSet,
 * test mode, logging), and the capability fields. A name two sets claim is
 * answered by the one registered first.
 *
 * Making a map resets the process's logging settings to the core's
 * defaults (KVL_XSystem_OrvalaSyntheticFields).
 *
 * Ownership: the XSystem owns the map and destroys it before it closes its
 * pool; the map owns the sets and holds the XSystem, never owning it.
 * Thread-safety: as KVL_SyntheticFieldMap.
 */
#ifndef KVL_XSYSTEM_SYNTHETICFIELDMAP_H
#define KVL_XSYSTEM_SYNTHETICFIELDMAP_H

#include "KVL_SyntheticFieldMap.h"

class KVL_XSystem;

class KVL_XSystem_SyntheticFieldMap : public KVL_SyntheticFieldMap {
public:
  // Raises VIMOutOfMemoryException when a set cannot be made or kept, and
  // passes on a failure to read the core's logging defaults.
  explicit KVL_XSystem_SyntheticFieldMap(KVL_XSystem* xsystem);
  ~KVL_XSystem_SyntheticFieldMap() override;
};

#endif
