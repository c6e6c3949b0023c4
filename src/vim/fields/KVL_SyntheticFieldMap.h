/*
 * KVL_SyntheticFieldMap: the ordered computed-field sets of one container.
 * The container asks isMapped before it looks at its stored fields; a name
 * claimed by two sets is answered by the one registered first.
 *
 * Ownership: the map owns its sets from registration on and destroys them,
 * the last registered first. The container does not own its map.
 *
 * Thread-safety: thread-safe; the map's mutex guards the set list. Lock
 * order: a container's mutex before its map's. The mutex is held while a
 * set's isMapped or cache runs, so those must not call back into the map,
 * not even by way of their container: a container's lookup that fills its
 * own name cache lists through this map again, and the mutex, not
 * recursive, refuses the second lock. A set's listing therefore reads its
 * container only by operations that never consult that cache.
 */
#ifndef KVL_SYNTHETICFIELDMAP_H
#define KVL_SYNTHETICFIELDMAP_H

#include "ArrayTemplate.h"
#include "KQMutex.h"
#include "KVL_SyntheticField.h"

class KVL_FieldNameCache;

class KVL_SyntheticFieldMap {
public:
  KVL_SyntheticFieldMap();
  virtual ~KVL_SyntheticFieldMap();

  // Appends set; the map owns it from then on, also when the append fails
  // (the set is then destroyed and VIMOutOfMemoryException raised).
  virtual void registerSyntheticField(KVL_SyntheticField* set);
  // The first set, in registration order, that claims name; null when none.
  virtual KVL_SyntheticField* isMapped(const char* name);
  // Lets every set add its names, in registration order.
  virtual void cache(KVL_FieldNameCache* cache);

  KVL_SyntheticFieldMap(const KVL_SyntheticFieldMap&) = delete;
  KVL_SyntheticFieldMap& operator=(const KVL_SyntheticFieldMap&) = delete;

private:
  ArrayTemplate<KVL_SyntheticField> mSets;
  KQMutex mMutex;
};

#endif
