/*
 * Builds an XSet's computed-field map by registering six field sets, each bound to the same XSet.
 * Registration order sets lookup precedence, so moving a line changes which set answers a shared
 * name.
 */
#include "KVL_XSet_SyntheticFieldMap.h"

#include <new>

#include "KVL_XSet_SyntheticJobFields.h"
#include "KVL_XSet_SyntheticMetaFields.h"
#include "KVL_XSet_SyntheticOrvalaFields.h"
#include "KVL_XSet_SyntheticPolicyFields.h"
#include "KVL_XSet_SyntheticQueryFields.h"
#include "KVL_XSet_SyntheticStandardFields.h"
#include "VIM_Exceptions.h"

KVL_XSet_SyntheticFieldMap::KVL_XSet_SyntheticFieldMap(KVL_XSet* xset) {
  try {
    registerSyntheticField(new KVL_XSet_SyntheticStandardFields(xset));
    registerSyntheticField(new KVL_XSet_SyntheticQueryFields(xset));
    registerSyntheticField(new KVL_XSet_SyntheticJobFields(xset));
    registerSyntheticField(new KVL_XSet_SyntheticPolicyFields(xset));
    registerSyntheticField(new KVL_XSet_SyntheticMetaFields(xset));
    registerSyntheticField(new KVL_XSet_SyntheticOrvalaFields(xset));
  } catch (const std::bad_alloc&) {
    // Only std::bad_alloc, from a new or from registration, becomes VIMOutOfMemoryException; any
    // other exception passes through unchanged.
    throw VIMOutOfMemoryException();
  }
}

KVL_XSet_SyntheticFieldMap::~KVL_XSet_SyntheticFieldMap() {}
