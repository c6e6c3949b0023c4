// The entry through which tests reach the fault-injection hooks of
// libKQStreams's own copy of the OS layer (kq_test_hooks.h). Tests only.
#include "kq_test_hooks.h"

KQ_TEST_HOOKS_ENTRY(KQStreams)
