#include "VIM_NewHandles.h"

#include "KQLogging.h"
#include "VIM_Interface.h"

void vimCloseUnregistered(KVL_XStream_Instance* xstream) noexcept {
  // Abandoned first: the close then asks nothing of the stream's owner and
  // only gives back what the opening took.
  try {
    xstream->abandon();
    xstream->close();
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] Closing an unregistered XStream failed: %d",
                   e.getStatus());
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] Closing an unregistered XStream failed");
  }
}

int64_t vimRegisterNewXSet(int64_t handle) {
  if (handle == 0) {
    throw VIMOutOfMemoryException();
  }
  VIM_HandleObject* xset = dynamic_cast<VIM_HandleObject*>(VIM_HandleRegistry::fromHandle<VIM_Interface>(handle));
  if (xset == nullptr) {
    // Only XSets come here, and every XSet is a handle object.
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] A new XSet is no handle object");
    throw VIMUnknownErrorException();
  }
  try {
    VIM_HandleRegistry::of(VIM_HandleFamily::XSet).add(xset, handle);
  } catch (...) {
    xset->retire();
    throw;
  }
  return handle;
}
