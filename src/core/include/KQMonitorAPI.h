/*
 * Monitoring as flat functions of the core: monitors (KQMonitor) and their
 * event registrations (KQEventRegistration).
 *
 * _KQMonitor_Open returns a new monitor that the caller ends with
 * _KQMonitor_Close; _KQEventCallback_RegisterForAllEvents a new
 * registration that the caller ends with _KQEventCallback_Close, before the
 * monitor and the stream it writes into. Both close functions ignore null.
 * Closing a monitor with open registrations fails ("KQPool still in use").
 * Once no pool and no monitor is open, _KQMonitor_Close drops the
 * connection manager's lists that hold no connection.
 *
 * _KQMonitor_GetDiscovery and _KQMonitor_GetAllStatistics copy at most
 * *ioLen bytes of the document, without terminator, into the buffer and set
 * *ioLen to the document's whole length.
 *
 * Every function clears the calling thread's last error on success;
 * _KQMonitor_Open adds the trace line "_KQMonitor_Open(<text>)" (secrets
 * masked) to a failure, the others pass failures unchanged.
 *
 * Thread-safety: as KQMonitor and KQEventRegistration.
 */
#ifndef KQMONITORAPI_H
#define KQMONITORAPI_H

#include "KQCoreExport.h"

class KQBasicGenericStream;
class KQEventRegistration;
class KQMonitor;

KQCORE_API KQMonitor* _KQMonitor_Open(char const* connection);
KQCORE_API void _KQMonitor_GetDiscoveryStream(KQMonitor* monitor, KQBasicGenericStream* stream);
KQCORE_API void _KQMonitor_GetAllStatisticsStream(KQMonitor* monitor, KQBasicGenericStream* stream);
KQCORE_API void _KQMonitor_GetDiscovery(KQMonitor* monitor, char* buffer, int* ioLen);
KQCORE_API void _KQMonitor_GetAllStatistics(KQMonitor* monitor, char* buffer, int* ioLen);
KQCORE_API void _KQMonitor_Close(KQMonitor* monitor);
KQCORE_API KQEventRegistration* _KQEventCallback_RegisterForAllEvents(KQMonitor* monitor,
                                                                      KQBasicGenericStream* stream);
KQCORE_API void _KQEventCallback_Close(KQEventRegistration* registration);

#endif
