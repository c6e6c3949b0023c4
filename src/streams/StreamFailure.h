/*
 * What the stream kinds share about their failures and their lengths.
 * Private to libKQStreams.
 */
#ifndef STREAMFAILURE_H
#define STREAMFAILURE_H

#include <errno.h>

#include "KQLong.h"

// System error of failed allocations.
const int kStreamNoMemory = 12;

// Largest KQLong: lengths and buffer sizes are bounded below it.
const KQLong kLargestLength = 0x7FFFFFFFFFFFFFFFLL;

// The system error of the failed call just made, fallback when it left none.
inline int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

#endif
