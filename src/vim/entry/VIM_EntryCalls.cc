/*
 * Resolves the handle in its family, then always answers invalid.
 */
#include "VIM_EntryCalls.h"

void vimNotBuiltYet(VIM_HandleFamily family, int64_t handle) {
  VIM_HandlePin pin(VIM_HandleRegistry::of(family), handle);
  throw VIMInvalidHandleException();
}
