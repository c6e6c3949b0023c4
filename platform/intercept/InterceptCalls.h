/*
 * What every entry of the intercept stand-in does around its forward to the
 * core: count the call, and fail instead when a test ordered it
 * (KQInterceptControl.h). Indexed by the router's list, so the stand-in and
 * the router agree on every operation.
 *
 * Thread-safety: counts and ordered failures are atomics; no lock.
 */
#ifndef INTERCEPTCALLS_H
#define INTERCEPTCALLS_H

#include "KQException.h"
#include "KQInterceptControl.h"
#include "KQPoolAPI.h"
#include "VIM_RoutedOperations.h"

namespace kqintercept {

// The entry's name in the library, as the router looks it up.
const char* entryName(VIM_RoutedIndex op);

void countCall(VIM_RoutedIndex op);

struct OrderedFailure {
  int code;
  int how;  // a KQInterceptFailure
};

// Takes the failure ordered for op, if any: true once per order.
bool takeFailure(VIM_RoutedIndex op, OrderedFailure& failure);

// Counts the call of op, then fails as ordered or returns what forward()
// returns. A thrown failure is the core's exception for a code of no typed
// class; a recorded one returns the zero value of the result.
template <class Ret, class Forward>
Ret intercepted(VIM_RoutedIndex op, Forward&& forward) {
  countCall(op);
  OrderedFailure failure{};
  if (takeFailure(op, failure)) {
    if (failure.how == kKQInterceptThrow) throw KQGenericException(failure.code);
    _KQPool_SetLastError(failure.code);
    return Ret();
  }
  return forward();
}

}  // namespace kqintercept

#endif
