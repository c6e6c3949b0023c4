// Host texts to IPv4 addresses for addresses and connections.
#include "KQHostLookup.h"

#include <netinet/in.h>

#include "KQMutex.h"
#include "StCriticalSection.h"
#include "kqos.h"

bool lookupIPv4Host(const char* host, KQMutex& lookupLock, uint32_t* out) {
  // Dotted text is converted without the lock or a name look-up.
  const uint32_t dotted = kq_inet_addr(host);
  if (dotted != INADDR_NONE) {
    *out = dotted;
    return true;
  }
  // Held until return, so the freeing of results is covered too.
  StCriticalSection guard(&lookupLock);
  struct addrinfo* results = nullptr;
  if (kq_getaddrinfo(host, nullptr, nullptr, &results) != 0) {
    return false;
  }
  bool found = false;
  for (const struct addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      *out = reinterpret_cast<const struct sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  // Freed whether or not an IPv4 entry was found.
  kq_freeaddrinfo(results);
  return found;
}
