/*
 * Private to the string units: raising an exception the way the libraries
 * do it, logged with the source position of the failure.
 */
#ifndef KQSTRINGFAILURES_H
#define KQSTRINGFAILURES_H

#include "KQException.h"

// Builds E with system error 0, logs it at file:line and throws a copy.
template <class E>
[[noreturn]] void throwLogged(const char* file, long line) {
    E failure(0);
    KQThrowLogged(failure, file, line);
}

// The failed condition reported when a read-only view is asked to change.
const char kReadOnlyViewCondition[] = "!readOnly";

#define KQ_THROW_LOGGED(ExceptionClass) throwLogged<ExceptionClass>(__FILE__, __LINE__)

#endif
