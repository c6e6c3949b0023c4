/*
 * vimRegisterNew: how an exported function hands out the handle of an
 * object that an operation has just made (an XStream instance, a field
 * iterator). The operation hands up the address of the object's view
 * (KVL_XStream_Instance*, KVL_FieldIterator*) as a 64-bit number, which is
 * never shown to an application; the entry function registers the object in
 * its family, which gives it its handle, before it writes that to the
 * caller:
 *
 *   int64_t made = 0;
 *   object.openXStream(name, mode, &made);
 *   *xstreamOut = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
 *
 * vimRegisterObject does the same for an object the entry layer made itself
 * (an XSystem, an XAsync), from its view.
 *
 * When registration fails the object is ended again (the overload of
 * vimCloseUnregistered for the view class, found by argument-dependent
 * lookup; a new view class declares its own next to its entry functions)
 * and the failure passes on, so the call fails and nothing stays open.
 * An address of 0 is refused with 1002 (no object was made).
 *
 * XSets are handed out the same way, with VIM_Interface as the view class.
 * One that cannot be registered is retired unregistered, which ends it at
 * once: a new XSet has no child and has written nothing, so ending it
 * undoes its making.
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

// The view at the address an operation of a lower layer handed up for a
// new object.
template <class T>
T* vimMadeView(int64_t made) noexcept {
  return reinterpret_cast<T*>(static_cast<intptr_t>(made));
}

// Registers the new object of view in family and returns its handle.
template <class T>
int64_t vimRegisterObject(VIM_HandleFamily family, T* view) {
  VIM_HandleObject* object = vimHandleObjectOf(view);
  try {
    return VIM_HandleRegistry::of(family).add(object, view);
  } catch (...) {
    vimCloseUnregistered(view);
    throw;
  }
}

// Registers the new object whose view is at made in family and returns its
// handle.
template <class T>
int64_t vimRegisterNew(VIM_HandleFamily family, int64_t made) {
  if (made == 0) {
    throw VIMOutOfMemoryException();
  }
  return vimRegisterObject<T>(family, vimMadeView<T>(made));
}

#endif
