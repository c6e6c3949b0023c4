/*
 * vimRegisterNew: how an exported function hands out the handle of an
 * object that an operation has just made (an XStream instance, a field
 * iterator). The operation returns the handle, the address of the object's
 * view (KVL_XStream_Instance*, KVL_FieldIterator*); the entry function
 * registers it in its family before it writes it to the caller:
 *
 *   int64_t xstream = 0;
 *   object.openXStream(name, mode, &xstream);
 *   *xstreamOut = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, xstream);
 *
 * When registration fails the object is ended again (the overload of
 * vimCloseUnregistered for the view class, found by argument-dependent
 * lookup; a new view class declares its own next to its entry functions)
 * and the failure passes on, so the call fails and nothing stays open.
 * A handle of 0 is refused with 1002 (no object was made).
 *
 * XSets are handed out the same way, with VIM_Interface as the view class:
 * their handle is the address of their VIM_Interface view. One that cannot
 * be registered is retired unregistered, which ends it at once: a new XSet
 * has no child and has written nothing, so ending it undoes its making.
 *
 * Thread-safety: keeps no state; the registry is thread-safe.
 */
#ifndef VIM_NEWHANDLES_H
#define VIM_NEWHANDLES_H

#include <stdint.h>

#include "KVL_XStream_Instance.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleRegistry.h"

class VIM_Interface;

// Closes an XStream instance that was never handed out; raises nothing.
void vimCloseUnregistered(KVL_XStream_Instance* xstream) noexcept;
// Retires an XSet that was never handed out; raises nothing.
void vimCloseUnregistered(VIM_Interface* xset) noexcept;

// The handle object behind a new object's view.
template <class T>
VIM_HandleObject* vimHandleObjectOf(T* view) {
  return static_cast<VIM_HandleObject*>(view);
}
// An XSet's view is not its handle object; 1001 for a view that has none
// (no such object is made).
VIM_HandleObject* vimHandleObjectOf(VIM_Interface* xset);

// Registers the new object behind handle in family and returns handle.
template <class T>
int64_t vimRegisterNew(VIM_HandleFamily family, int64_t handle) {
  if (handle == 0) {
    throw VIMOutOfMemoryException();
  }
  T* view = VIM_HandleRegistry::fromHandle<T>(handle);
  VIM_HandleObject* object = vimHandleObjectOf(view);
  try {
    VIM_HandleRegistry::of(family).add(object, handle);
  } catch (...) {
    vimCloseUnregistered(view);
    throw;
  }
  return handle;
}

#endif
