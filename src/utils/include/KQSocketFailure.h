/*
 * Raising the network failures of connections the way the libraries do it,
 * logged with the source position: the connection units of this library and
 * connections of other libraries (the local-cluster emulation's).
 */
#ifndef KQSOCKETFAILURE_H
#define KQSOCKETFAILURE_H

#include "KQUtilsExport.h"

// Throw KQSocketException with sysError and, for the second form, the
// printf-style message. Outside texts (host names) are passed as arguments,
// never as the format.
[[noreturn]] KQUTILS_API void throwSocketFailure(const char* file, long line, int sysError);
[[noreturn]] KQUTILS_API void throwSocketFailure(const char* file, long line, int sysError, const char* format,
                                                   ...)
    __attribute__((format(printf, 4, 5)));

// KQ_THROW_SOCKET(sysError) or KQ_THROW_SOCKET(sysError, format, ...).
#define KQ_THROW_SOCKET(...) throwSocketFailure(__FILE__, __LINE__, __VA_ARGS__)

#endif
