#include "VIM_HandleRegistry.h"

#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

namespace {

const int kHandleFamilies = static_cast<int>(VIM_HandleFamily::XAsync) + 1;

}  // namespace

VIM_HandleRegistry& VIM_HandleRegistry::of(VIM_HandleFamily family) {
  // Never destroyed: worker threads may still call in while the process ends.
  static VIM_HandleRegistry* const sFamilies = new VIM_HandleRegistry[kHandleFamilies];
  return sFamilies[static_cast<int>(family)];
}

VIM_HandleRegistry::VIM_HandleRegistry() {}

VIM_HandleRegistry::~VIM_HandleRegistry() {}

void VIM_HandleRegistry::add(VIM_HandleObject* owner, int64_t handle) {
  // Attached first: from the moment the handle resolves, a close on another
  // thread must find the keeper.
  owner->attachKeeper(this, handle);
  try {
    StCriticalSection guard(&mLock);
    mSlots.emplace(handle, Slot{owner, 0, false});
  } catch (...) {
    owner->attachKeeper(nullptr, 0);
    throw;
  }
}

void VIM_HandleRegistry::retire(VIM_HandleObject* object) noexcept {
  const int64_t handle = object->getHandle();
  bool deleteNow = false;
  {
    StCriticalSection guard(&mLock);
    auto found = mSlots.find(handle);
    if (found == mSlots.end() || found->second.owner != object) {
      // Not (or no longer) held here: nobody else can reach it.
      deleteNow = true;
    } else if (!found->second.retired) {
      found->second.retired = true;
      if (found->second.pins == 0) {
        mSlots.erase(found);
        deleteNow = true;
      }
    }
  }
  if (deleteNow) {
    delete object;
  }
}

bool VIM_HandleRegistry::contains(int64_t handle) {
  StCriticalSection guard(&mLock);
  auto found = mSlots.find(handle);
  return found != mSlots.end() && !found->second.retired;
}

VIM_HandleObject* VIM_HandleRegistry::pin(int64_t handle) {
  {
    StCriticalSection guard(&mLock);
    auto found = mSlots.find(handle);
    if (found != mSlots.end() && !found->second.retired) {
      ++found->second.pins;
      return found->second.owner;
    }
  }
  throw VIMInvalidHandleException();
}

void VIM_HandleRegistry::unpin(int64_t handle) noexcept {
  VIM_HandleObject* last = nullptr;
  {
    StCriticalSection guard(&mLock);
    auto found = mSlots.find(handle);
    if (found != mSlots.end() && --found->second.pins == 0 && found->second.retired) {
      last = found->second.owner;
      mSlots.erase(found);
    }
  }
  delete last;
}

VIM_HandlePin::VIM_HandlePin(VIM_HandleRegistry& registry, int64_t handle)
    : mRegistry(registry), mHandle(handle), mOwner(registry.pin(handle)) {}

VIM_HandlePin::~VIM_HandlePin() { mRegistry.unpin(mHandle); }
