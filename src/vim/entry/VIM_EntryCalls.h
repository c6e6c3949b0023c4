/*
 * The shapes of the exported functions of the XSystem and XSet families:
 * resolve the handle in its family (1005 when it does not resolve), call
 * one VIM_Interface operation inside the entry frame, and copy what it
 * produced into the caller's out-parameter only when it succeeded.
 *
 * Thread-safety: keeps no state.
 */
#ifndef VIM_ENTRYCALLS_H
#define VIM_ENTRYCALLS_H

#include <stdint.h>

#include <cstring>

#include "VIM_EntryFrame.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleRegistry.h"
#include "VIM_Interface.h"

// An operation with no output, on the handle's view T.
template <class T = VIM_Interface, class Op>
int vimCall(const char* entry, VIM_HandleFamily family, int64_t handle, Op&& op) {
  return vimEntry(entry, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(family), handle);
    op(*pin.get<T>());
  });
}

// An operation with one value out (an integer, a double or a handle).
template <class T, class Op>
int vimGet(const char* entry, VIM_HandleFamily family, int64_t handle, T* out, Op&& op) {
  return vimEntry(entry, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(family), handle);
    T value{};
    op(*pin.get<VIM_Interface>(), &value);
    *out = value;
  });
}

// An operation with a boolean out: one byte, 0 or 1, for the caller.
template <class Op>
int vimGetFlag(const char* entry, VIM_HandleFamily family, int64_t handle, unsigned char* out, Op&& op) {
  return vimEntry(entry, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(family), handle);
    bool value = false;
    op(*pin.get<VIM_Interface>(), &value);
    *out = value ? 1 : 0;
  });
}

// An operation that fills a caller buffer of size bytes (a text of
// VIM_Interface::kTextSize or a XUID of kXUIDSize).
template <int size, class Op>
int vimGetBytes(const char* entry, VIM_HandleFamily family, int64_t handle, char* out, Op&& op) {
  return vimEntry(entry, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(family), handle);
    char value[size] = {};
    op(*pin.get<VIM_Interface>(), value);
    std::memcpy(out, value, sizeof(value));
  });
}

#endif
