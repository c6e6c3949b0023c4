/*
 * Building the network failures of connections the way the libraries do it:
 * the connection units of this library and connections of other libraries
 * (the local-cluster emulation's). Callers raise the result with
 * KQ_THROW_LOGGED, so the log names their source position.
 */
#ifndef KQSOCKETFAILURE_H
#define KQSOCKETFAILURE_H

#include "KQException.h"
#include "KQUtilsExport.h"

// A KQSocketException with sysError and the printf-style message. Outside
// texts (host names) are passed as arguments, never as the format.
KQUTILS_API KQSocketException socketFailure(int sysError, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
