// Refusals in the fuzz harnesses of the libraries that throw: a KQException
// is the expected answer to bad input, anything else escapes and is a
// finding.
#ifndef REFUSALS_H
#define REFUSALS_H

#include "KQException.h"

namespace fuzz {

// Runs action; a KQException it throws is swallowed. Returns whether it ran
// to its end.
template <class Action>
bool tolerant(Action action) {
  try {
    action();
    return true;
  } catch (const KQException&) {
    return false;
  }
}

}  // namespace fuzz

#endif
