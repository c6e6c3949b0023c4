/*
 * Hands a C caller the default VIM's table, or on a failed load null, the stored status and its
 * message cut to XAM_MESSAGE_SIZE.
 */
#include "XamLibrary.h"

#include "XamVim.h"
#include "kqos.h"

int XAM_DefaultVim(const XamVimTable** vim, char message[XAM_MESSAGE_SIZE]) {
  if (vim == nullptr) {
    return kXamStatusInvalidParam;
  }
  XamLoadFailure failure;
  const XamVim* loaded = xamDefaultVim(&failure);
  if (loaded == nullptr) {
    *vim = nullptr;
    if (message != nullptr) {
      kq_snprintf(message, XAM_MESSAGE_SIZE, "%s", failure.message.c_str());
    }
    return failure.status;
  }
  *vim = &loaded->entries();
  return 0;
}
