// The OS layer's side of the fault-injection seam (kq_test_hooks.h): which
// hooks are installed in this copy of the layer. Private to the layer.
#ifndef OS_TEST_HOOKS_H
#define OS_TEST_HOOKS_H

#include <atomic>

#include "kq_test_hooks.h"

namespace kqos_seam {

// The installed table; null in production. Each copy of the layer has its own.
extern std::atomic<const kq_test_hooks*> gInstalled;

// The installed replacement of one service and its context, or null. With no
// table installed this is one load and a branch that is never taken.
template <typename Hook>
inline Hook hookFor(Hook kq_test_hooks::*member, void** context) {
  const kq_test_hooks* hooks = gInstalled.load(std::memory_order_acquire);
  if (__builtin_expect(hooks == nullptr, 1)) return nullptr;
  *context = hooks->context;
  return hooks->*member;
}

}  // namespace kqos_seam

#endif
