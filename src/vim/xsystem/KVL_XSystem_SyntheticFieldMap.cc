#include "KVL_XSystem_SyntheticFieldMap.h"

#include <new>

#include "KVL_XSystem_OrvalaSyntheticFields.h"
#include "KVL_XSystem_SyntheticCapabilityFields.h"
#include "KVL_XSystem_SyntheticFields.h"
#include "VIM_Exceptions.h"

KVL_XSystem_SyntheticFieldMap::KVL_XSystem_SyntheticFieldMap(KVL_XSystem* xsystem) : mXSystem(xsystem) {
  try {
    registerSyntheticField(new KVL_XSystem_SyntheticFields(mXSystem));
    registerSyntheticField(new KVL_XSystem_OrvalaSyntheticFields(mXSystem));
    registerSyntheticField(new KVL_XSystem_SyntheticCapabilityFields(mXSystem));
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

KVL_XSystem_SyntheticFieldMap::~KVL_XSystem_SyntheticFieldMap() {}
