/*
 * Private to the address and connection units: the one way a host text
 * becomes an IPv4 address. Dotted text converts directly; a name is looked
 * up with getaddrinfo under the caller's lookup lock, and the first IPv4
 * entry of the result is taken (the list may start with other families).
 */
#ifndef KQHOSTLOOKUP_H
#define KQHOSTLOOKUP_H

#include <stdint.h>

class KQMutex;

// The address in network byte order into out; false when the host does not
// resolve to an IPv4 address. lookupLock must not be held by the caller.
bool lookupIPv4Host(const char* host, KQMutex& lookupLock, uint32_t* out);

#endif
