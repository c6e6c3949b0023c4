/*
 * VIM_HandleRegistry: the live handles of one family (XSystem, XSet,
 * XStream, XIterator, XAsync), so that an exported function never takes a
 * handle it did not hand out for an object. A handle stays the address of
 * the object's view that the family's functions use (VIM_Interface for
 * XSystems and XSets), widened to 64 bits.
 *
 * - add() registers an object before its handle is handed out.
 * - VIM_HandlePin resolves a handle for the duration of one call: a handle
 *   that is 0, was never added, belongs to another family or was retired
 *   raises VIMInvalidHandleException (1005) and touches nothing. While the
 *   pin lives the object is not deleted.
 * - retire() (reached through VIM_HandleObject::retire) is the one way an
 *   object ends: its handle stops resolving at once, and the object is
 *   deleted by whoever lets go of it last: retire() itself when no call
 *   holds it, else the last pin.
 *
 * Objects are deleted outside the registry's lock. The lock is a leaf: it is
 * never held while logging or while calling into an object.
 *
 * Thread-safety: thread-safe. The five family registries live for the whole
 * process (they are never destroyed, so late calls from worker threads at
 * exit still find them).
 */
#ifndef VIM_HANDLEREGISTRY_H
#define VIM_HANDLEREGISTRY_H

#include <stdint.h>

#include <unordered_map>

#include "KQMutex.h"
#include "VIM_HandleObject.h"

enum class VIM_HandleFamily { XSystem, XSet, XStream, XIterator, XAsync };

class VIM_HandleRegistry : public VIM_HandleKeeper {
public:
  // The process-wide registry of family.
  static VIM_HandleRegistry& of(VIM_HandleFamily family);

  // The handle of an object's view, and the view of a handle.
  static int64_t toHandle(const void* view) noexcept { return static_cast<int64_t>(reinterpret_cast<intptr_t>(view)); }
  template <class T>
  static T* fromHandle(int64_t handle) noexcept {
    return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
  }

  VIM_HandleRegistry();
  ~VIM_HandleRegistry();

  // Registers owner under handle (the address of its view). On failure
  // (KQOutOfMemException when the table cannot grow) owner is not
  // registered and still the caller's.
  void add(VIM_HandleObject* owner, int64_t handle);

  void retire(VIM_HandleObject* object) noexcept override;

  // Whether handle resolves now.
  bool contains(int64_t handle);

  VIM_HandleRegistry(const VIM_HandleRegistry&) = delete;
  VIM_HandleRegistry& operator=(const VIM_HandleRegistry&) = delete;

private:
  friend class VIM_HandlePin;

  struct Slot {
    VIM_HandleObject* owner;
    // Calls that hold the object now.
    int pins;
    // Retired: the handle no longer resolves; the last pin deletes.
    bool retired;
  };

  // The object of handle; raises VIMInvalidHandleException when handle
  // does not resolve.
  VIM_HandleObject* pin(int64_t handle);
  void unpin(int64_t handle) noexcept;

  KQMutex mLock;
  std::unordered_map<int64_t, Slot> mSlots;
};

// Holds the object of one handle for the duration of a call.
// A pin belongs to the thread that made it.
class VIM_HandlePin {
public:
  // Raises VIMInvalidHandleException (1005) when handle does not resolve.
  VIM_HandlePin(VIM_HandleRegistry& registry, int64_t handle);
  ~VIM_HandlePin();

  // The object's view that the handle is the address of.
  template <class T>
  T* get() const noexcept {
    return VIM_HandleRegistry::fromHandle<T>(mHandle);
  }

  // The object itself, to retire it.
  VIM_HandleObject* owner() const noexcept { return mOwner; }

  VIM_HandlePin(const VIM_HandlePin&) = delete;
  VIM_HandlePin& operator=(const VIM_HandlePin&) = delete;

private:
  VIM_HandleRegistry& mRegistry;
  int64_t mHandle;
  VIM_HandleObject* mOwner;
};

#endif
