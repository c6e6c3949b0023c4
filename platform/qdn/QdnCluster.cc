// The entry points of the local-cluster emulation library (QdnLibInterface.h).
// Nothing leaves them as an exception: the caller is C.
#include <new>

#include "EmbeddedClusters.h"
#include "QdnDatagramSocket.h"
#include "QdnLibInterface.h"
#include "QdnStreamSocket.h"
#include "testcluster/TrafficCounts.h"

namespace {

template <class Socket>
KQConnection* newSocket() {
  try {
    return new Socket();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

// The profile reference is not needed: an embedded cluster authenticates
// nobody.
KQ_QDN_LIB_API int QDNLib_Qdn_Init(const char* address, char* outAddress, long /*profileRef*/) {
  return EmbeddedClusters::instance().init(address, outAddress, kQdnAddressBufferSize);
}

KQ_QDN_LIB_API int QDNLib_Qdn_LastErrorText(char* buffer, int size) {
  return EmbeddedClusters::lastErrorText(buffer, size);
}

KQ_QDN_LIB_API KQConnection* QDNLib_Qdn_CreateStreamSocket() { return newSocket<QdnStreamSocket>(); }

KQ_QDN_LIB_API KQConnection* QDNLib_Qdn_CreateDatagramSocket() { return newSocket<QdnDatagramSocket>(); }

// Not part of the router's interface: what the embedded clusters of the
// process have done so far (testcluster/TrafficCounts.h), for the tests and
// benchmarks that read it around an operation (tests/support/EmbeddedTraffic.h).
KQ_QDN_LIB_API void QDNLib_Qdn_TrafficCounts(testcluster::TrafficCounts* out) {
  if (out != nullptr) *out = testcluster::trafficCounts();
}
}
