/*
 * Raising failures from the stream kinds: every exception is written to the
 * debug log with its source position before it is thrown. Private to
 * libKQStreams.
 */
#ifndef STREAMFAILURE_H
#define STREAMFAILURE_H

#include "KQException.h"

// System error of failed allocations.
const int kStreamNoMemory = 12;

template <class E>
[[noreturn]] void raiseStreamFailure(E& failure, const char* file, long line) {
  failure.log(file, line);
  throw failure;
}

#define KQ_RAISE(failure) raiseStreamFailure(failure, __FILE__, __LINE__)

#endif
