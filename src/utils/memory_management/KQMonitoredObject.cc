// Base of objects shared through KQMonitoredPtr holders.
#include "KQMonitoredObject.h"

KQMonitoredObject::~KQMonitoredObject() {}
