// The status a VIM operation raises, for tables of accepted and refused
// inputs: 0 when it returns.
#ifndef VIM_TESTSTATUS_H
#define VIM_TESTSTATUS_H

#include "VIM_Exception.h"

template <typename Operation>
int vimStatusOf(Operation operation) {
  try {
    operation();
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  return 0;
}

#endif
