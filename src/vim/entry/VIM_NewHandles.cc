#include "VIM_NewHandles.h"

#include "KQLogging.h"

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
