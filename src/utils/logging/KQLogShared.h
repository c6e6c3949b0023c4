/*
 * What the files of the logging share: the texts settings are compared
 * with, the default count of overflow files, the unit of the time stamps'
 * milliseconds, and the refusal of a failed allocation. Internal to
 * libKQUtils.
 */
#ifndef KQLOGSHARED_H
#define KQLOGSHARED_H

#include <errno.h>

#include "KQException.h"

// A switch whose value is this text (any case) is on.
inline constexpr char kTrueText[] = "true";
// A size or level whose value is this text is zero.
inline constexpr char kZeroText[] = "0";
// Overflow files kept when no setting says otherwise.
inline constexpr int kDefaultMaxOverflows = 1;
inline constexpr int kMicrosecondsPerMillisecond = 1000;

// Raises KQOutOfMemException (ENOMEM), logged with the caller's position.
[[noreturn]] inline void throwOutOfMemory(const char* file = __builtin_FILE(), long line = __builtin_LINE()) {
  KQOutOfMemException failure(ENOMEM);
  KQThrowLogged(failure, file, line);
}

#endif
