#include "VIM_HandleRegistry.h"

#include <atomic>

#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

namespace {

const int kHandleFamilies = static_cast<int>(VIM_HandleFamily::XAsync) + 1;

// The next handle, for every registry of the process. Counting up by one
// from 1, it would take centuries of registrations at any rate a process
// reaches to come near its end.
std::atomic<int64_t> sNextHandle{1};

}  // namespace

VIM_HandleRegistry& VIM_HandleRegistry::of(VIM_HandleFamily family) {
  // Never destroyed: worker threads may still call in while the process ends.
  static VIM_HandleRegistry* const sFamilies = new VIM_HandleRegistry[kHandleFamilies];
  return sFamilies[static_cast<int>(family)];
}

VIM_HandleRegistry::VIM_HandleRegistry() {}

VIM_HandleRegistry::~VIM_HandleRegistry() {}

int64_t VIM_HandleRegistry::add(VIM_HandleObject* owner, void* view) {
  // Only uniqueness matters, not an order between threads.
  const int64_t handle = sNextHandle.fetch_add(1, std::memory_order_relaxed);
  // Attached first: from the moment the handle resolves, a close on another
  // thread must find the keeper.
  owner->attachKeeper(this, handle);
  try {
    StCriticalSection guard(&mLock);
    mSlots.emplace(handle, Slot{{owner, view}, 0, false});
  } catch (...) {
    owner->attachKeeper(nullptr, 0);
    throw;
  }
  return handle;
}

void VIM_HandleRegistry::retire(VIM_HandleObject* object) noexcept {
  const int64_t handle = object->getHandle();
  bool deleteNow = false;
  {
    StCriticalSection guard(&mLock);
    auto found = mSlots.find(handle);
    if (found == mSlots.end() || found->second.object.owner != object) {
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

VIM_HandleRegistry::Pinned VIM_HandleRegistry::pin(int64_t handle) {
  {
    StCriticalSection guard(&mLock);
    auto found = mSlots.find(handle);
    if (found != mSlots.end() && !found->second.retired) {
      ++found->second.pins;
      return found->second.object;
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
      last = found->second.object.owner;
      mSlots.erase(found);
    }
  }
  delete last;
}

VIM_HandlePin::VIM_HandlePin(VIM_HandleRegistry& registry, int64_t handle)
    : mRegistry(registry), mHandle(handle), mObject(registry.pin(handle)) {}

VIM_HandlePin::~VIM_HandlePin() { mRegistry.unpin(mHandle); }
