// The installed fault-injection hooks of this copy of the OS layer.
#include "os_test_hooks.h"

namespace kqos_seam {

std::atomic<const kq_test_hooks*> gInstalled{nullptr};

}  // namespace kqos_seam

extern "C" const kq_test_hooks* kq_test_setHooks(const kq_test_hooks* hooks) {
  return kqos_seam::gInstalled.exchange(hooks, std::memory_order_acq_rel);
}
