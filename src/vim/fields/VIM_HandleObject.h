/*
 * VIM_HandleObject: the base of every object that may stand behind a handle
 * (XSystem, XSet, XStream, field iterator, XAsync), and VIM_HandleKeeper,
 * what holds such objects for the exported functions (the handle registry
 * of the entry layer, which installs itself on each object it registers).
 *
 * Such an object is never deleted directly, and never deletes itself: a
 * call on another thread may still be running on it. retire() is the one
 * way to end it. Once the object is registered, retire() hands it to its
 * keeper: its handle stops resolving at once and the object is deleted when
 * the last call that holds it returns (possibly on another thread, possibly
 * before retire() returns). An object that was never registered (made by a
 * class of its own, or whose registration failed) is deleted at once.
 *
 * Ownership: the object must not be used after retire() except through a
 * pin the caller already holds. A second retire() is harmless only while the
 * caller holds such a pin (two closes racing on two threads); otherwise
 * retire() is called once.
 *
 * Thread-safety: retire() may be called from any thread; attachKeeper()
 * only before the handle is handed out.
 */
#ifndef VIM_HANDLEOBJECT_H
#define VIM_HANDLEOBJECT_H

#include <stdint.h>

#include <atomic>

class VIM_HandleObject;

class VIM_HandleKeeper {
public:
  // Takes object out of service and deletes it once no call holds it.
  virtual void retire(VIM_HandleObject* object) noexcept = 0;

protected:
  ~VIM_HandleKeeper() = default;
};

class VIM_HandleObject {
public:
  VIM_HandleObject() noexcept;
  virtual ~VIM_HandleObject();

  void retire() noexcept;

  // For the keeper: it holds this object under handle from now on. Null
  // detaches again (a registration that failed).
  void attachKeeper(VIM_HandleKeeper* keeper, int64_t handle) noexcept;
  // The handle the keeper holds the object under, 0 when none.
  int64_t getHandle() const noexcept { return mHandle.load(std::memory_order_acquire); }

  VIM_HandleObject(const VIM_HandleObject&) = delete;
  VIM_HandleObject& operator=(const VIM_HandleObject&) = delete;

private:
  std::atomic<VIM_HandleKeeper*> mKeeper;
  std::atomic<int64_t> mHandle;
};

#endif
