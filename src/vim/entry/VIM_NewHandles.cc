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

void vimCloseUnregistered(VIM_Interface* xset) noexcept {
  // Only views that vimHandleObjectOf accepted come here.
  dynamic_cast<VIM_HandleObject*>(xset)->retire();
}

VIM_HandleObject* vimHandleObjectOf(VIM_Interface* xset) {
  VIM_HandleObject* object = dynamic_cast<VIM_HandleObject*>(xset);
  if (object == nullptr) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] A new XSet is no handle object");
    throw VIMUnknownErrorException();
  }
  return object;
}
