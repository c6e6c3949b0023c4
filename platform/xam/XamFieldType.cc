#include "XamFieldType.h"
#include "XamVim.h"

int XAM_GetFieldType(int64_t handle, const char* name, char type[512]) {
  if (name == nullptr || type == nullptr) {
    return kXamStatusInvalidParam;
  }
  XamLoadFailure failure;
  const XamVim* vim = xamDefaultVim(&failure);
  if (vim == nullptr) {
    return failure.status;
  }
  // The VIM keeps its handles per family, so an XSystem's handle is not an
  // XSet's: the XSet function refuses it as invalid and the XSystem's answers.
  int status = vim->entries().VIM_XSet_GetFieldType(handle, name, type);
  if (status == kXamStatusInvalidHandle) {
    status = vim->entries().VIM_XSystem_GetFieldType(handle, name, type);
  }
  return status;
}
