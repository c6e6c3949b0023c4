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

#define KQ_RAISE(failure) KQThrowLogged(failure, __FILE__, __LINE__)

#endif
