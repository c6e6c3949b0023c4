/*
 * retire() hands the object to the keeper attached at registration or, when there is none, deletes
 * it at once; attachKeeper() records the keeper and the handle.
 */
#include "VIM_HandleObject.h"

VIM_HandleObject::VIM_HandleObject() noexcept : mKeeper(nullptr), mHandle(0) {}

VIM_HandleObject::~VIM_HandleObject() {}

void VIM_HandleObject::retire() noexcept {
  VIM_HandleKeeper* keeper = mKeeper.load(std::memory_order_acquire);
  if (keeper != nullptr) {
    keeper->retire(this);
  } else {
    delete this;
  }
}

void VIM_HandleObject::attachKeeper(VIM_HandleKeeper* keeper, int64_t handle) noexcept {
  // The handle is stored before the keeper, so a thread that loads the keeper with acquire also
  // sees the handle that goes with it.
  mHandle.store(keeper != nullptr ? handle : 0, std::memory_order_release);
  mKeeper.store(keeper, std::memory_order_release);
}
