/*
 * Holds a container's computed-field sets in registration order under one mutex, and walks them in
 * that order for lookups and listings.
 */
#include "KVL_SyntheticFieldMap.h"

#include "KQException.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

KVL_SyntheticFieldMap::KVL_SyntheticFieldMap() : mSets(1, kDeleteElements) {}

KVL_SyntheticFieldMap::~KVL_SyntheticFieldMap() {}

void KVL_SyntheticFieldMap::registerSyntheticField(KVL_SyntheticField* set) {
  if (set == nullptr) {
    return;
  }
  StCriticalSection guard(&mMutex);
  try {
    mSets.push_back(set);
  } catch (const KQOutOfMemException&) {
    // The map owns the set from entry on, so a failed append destroys it before raising
    // out-of-memory.
    delete set;
    throw VIMOutOfMemoryException();
  }
}

KVL_SyntheticField* KVL_SyntheticFieldMap::isMapped(const char* name) {
  StCriticalSection guard(&mMutex);
  // Returns at the first claimant, so an earlier set shadows later ones for a shared name.
  for (int i = 0; i < mSets.size(); ++i) {
    if (mSets[i]->isMapped(name)) {
      return mSets[i];
    }
  }
  return nullptr;
}

void KVL_SyntheticFieldMap::cache(KVL_FieldNameCache* cache) {
  StCriticalSection guard(&mMutex);
  for (int i = 0; i < mSets.size(); ++i) {
    mSets[i]->cache(cache);
  }
}
