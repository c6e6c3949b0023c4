/*
 * Builds an XSystem's computed-field map by registering its three sets, in the order that decides
 * which set answers a name claimed twice.
 */
#include "KVL_XSystem_SyntheticFieldMap.h"

#include <new>

#include "KVL_XSystem_OrvalaSyntheticFields.h"
#include "KVL_XSystem_SyntheticCapabilityFields.h"
#include "KVL_XSystem_SyntheticFields.h"
#include "VIM_Exceptions.h"

KVL_XSystem_SyntheticFieldMap::KVL_XSystem_SyntheticFieldMap(KVL_XSystem* xsystem) {
  try {
    registerSyntheticField(new KVL_XSystem_SyntheticFields(xsystem));
    registerSyntheticField(new KVL_XSystem_OrvalaSyntheticFields(xsystem));
    registerSyntheticField(new KVL_XSystem_SyntheticCapabilityFields(xsystem));
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

KVL_XSystem_SyntheticFieldMap::~KVL_XSystem_SyntheticFieldMap() {}
