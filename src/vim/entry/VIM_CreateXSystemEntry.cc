// VIM_CreateXSystem: the one function that makes an object from nothing.
#include <new>

#include "KQException.h"
#include "KQLogging.h"
#include "KVL_OrvalaQueryJob.h"
#include "KVL_XSet.h"
#include "KVL_XSetMaker.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XSystem.h"
#include "VIM_API.h"
#include "VIM_EntryCalls.h"
#include "VIM_NewHandles.h"

namespace {

// A new XSystem that makes its XSets with the XSet maker (and their query
// jobs and export streams with those classes' makers), registered; its
// handle. An XSystem that cannot be made or
// registered raises VIMOutOfMemoryException and leaves nothing behind.
int64_t createRegisteredXSystem() {
  try {
    KVL_XSystem* xsystem = new KVL_XSystem();
    xsystem->setXSetFactory(&KVL_XSetMaker::instance());
    // XSets reach the query job, a layer above them, through this maker.
    KVL_OrvalaJob::setQueryJobMaker(&KVL_OrvalaQueryJob::make);
    // And their export streams, a layer above them too.
    KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
    return vimRegisterObject<VIM_Interface>(VIM_HandleFamily::XSystem, xsystem);
  } catch (const KQOutOfMemException&) {
    throw VIMOutOfMemoryException();
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

}  // namespace

int VIM_CreateXSystem(int64_t* xsystemOut) {
  return vimEntry(__func__, [&] {
    try {
      *xsystemOut = createRegisteredXSystem();
    } catch (const VIM_Exception&) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] Failed to create XSystem instance!");
      throw;
    }
  });
}
