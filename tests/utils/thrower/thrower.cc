// Test library loaded at run time by utils_tests: throws a libKQUtils exception
// from one library, and catches one thrown inside libKQUtils in another.
#include "KQException.h"
#include "KQUtils.h"

#define KQTEST_THROWER_API extern "C" __attribute__((visibility("default")))

// Throws a KQParameterException with the given system error and a message.
KQTEST_THROWER_API void kqtest_throw_parameter(int sysError) {
  KQParameterException failure(sysError);
  failure.SetMessage("thrown by %s", "kqtest_thrower");
  failure.addTrace("kqtest_throw_parameter(%d)", sysError);
  throw failure;
}

// Provokes a KQOutOfBoundsException inside libKQUtils and catches it by type
// here; returns its error code, or 0 when it was not caught as such.
KQTEST_THROWER_API int kqtest_catch_out_of_bounds(void) {
  try {
    KQUtils::SetSocketOptionSendBufferSize(1);
  } catch (KQOutOfBoundsException& e) {
    return e.getErrorCode();
  } catch (...) {
  }
  return 0;
}
