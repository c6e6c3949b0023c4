/*
 * Private to the connection units: building the network failures of the
 * connections, which the callers raise with KQ_THROW_LOGGED.
 */
#ifndef KQSOCKETFAILURE_H
#define KQSOCKETFAILURE_H

#include "KQException.h"

// A KQSocketException with sysError and the printf-style message. Outside
// texts (host names) are passed as arguments, never as the format.
KQSocketException socketFailure(int sysError, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
