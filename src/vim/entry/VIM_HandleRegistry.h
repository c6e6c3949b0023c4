/*
 * VIM_HandleRegistry: the live handles of one family (XSystem, XSet,
 * XStream, XIterator, XAsync), so that an exported function never takes a
 * handle it did not hand out for an object.
 *
 * A handle is a number, not an address: add() draws it from one 64-bit
 * counter that every registry of the process shares and that only counts
 * up from 1. So no two objects of the process's life get the same handle,
 * whatever memory they take: a handle that was retired answers 1005 for
 * good, even once a new object sits where its object was, and a handle
 * names an object of one family only (XAM_GetFieldType of the stand-in XAM
 * library asks two families in turn). 0 is never a handle.
 *
 * - add() registers an object before its handle is handed out, with the
 *   view of it that the family's functions use (VIM_Interface for XSystems
 *   and XSets, the object itself for the others).
 * - VIM_HandlePin resolves a handle for the duration of one call: a handle
 *   that is 0, was never added, belongs to another family or was retired
 *   raises VIMInvalidHandleException (1005) and touches nothing. While the
 *   pin lives the object is not deleted.
 * - retire() (reached through VIM_HandleObject::retire) is the one way an
 *   object ends: its handle stops resolving at once, and the object is
 *   deleted by whoever lets go of it last: retire() itself when no call
 *   holds it, else the last pin.
 *
 * A lookup is one hash-table probe under the registry's lock; retired
 * handles leave the table, so it holds the live objects only. Objects are
 * deleted outside the lock. The lock is a leaf: it is never held while
 * logging or while calling into an object.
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

  VIM_HandleRegistry();
  ~VIM_HandleRegistry();

  // Registers owner, whose view (the pointer VIM_HandlePin::get<T> gives
  // back, as the T the family's functions ask for) is view, under a handle
  // never given before, and returns that handle. On failure
  // (KQOutOfMemException when the table cannot grow) owner is not
  // registered and still the caller's.
  int64_t add(VIM_HandleObject* owner, void* view);

  void retire(VIM_HandleObject* object) noexcept override;

  // Whether handle resolves now.
  bool contains(int64_t handle);

  VIM_HandleRegistry(const VIM_HandleRegistry&) = delete;
  VIM_HandleRegistry& operator=(const VIM_HandleRegistry&) = delete;

private:
  friend class VIM_HandlePin;

  // What a pin holds of a resolved handle.
  struct Pinned {
    VIM_HandleObject* owner;
    void* view;
  };

  struct Slot {
    Pinned object;
    // Calls that hold the object now.
    int pins;
    // Retired: the handle no longer resolves; the last pin deletes.
    bool retired;
  };

  // The object of handle; raises VIMInvalidHandleException when handle
  // does not resolve.
  Pinned pin(int64_t handle);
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

  // The object's view that it was registered with.
  template <class T>
  T* get() const noexcept {
    return static_cast<T*>(mObject.view);
  }

  // The object itself, to retire it.
  VIM_HandleObject* owner() const noexcept { return mObject.owner; }

  VIM_HandlePin(const VIM_HandlePin&) = delete;
  VIM_HandlePin& operator=(const VIM_HandlePin&) = delete;

private:
  VIM_HandleRegistry& mRegistry;
  int64_t mHandle;
  VIM_HandleRegistry::Pinned mObject;
};

#endif
