/*
 * Shared lookup, argument checks and failure raising for the two connection kinds; each check and
 * raise reports by throwing, never by a return value.
 */
#include "QdnSocketSupport.h"

#include <errno.h>

#include "EmbeddedClusters.h"
#include "KQAddress.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQSocketFailure.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "kqos.h"

namespace qdnsocket {

std::shared_ptr<testcluster::ClusterEngine> clusterAt(const KQAddress& address) {
  // The address's host text is the key, looked up among the addresses EmbeddedClusters::init has
  // handed out.
  StMalloc host(address.GetAddress());
  std::shared_ptr<testcluster::ClusterEngine> cluster =
      EmbeddedClusters::instance().find(static_cast<const char*>(host.Get()));
  if (!cluster) {
    KQ_THROW_LOGGED(socketFailure(ECONNREFUSED, "No emulated cluster at %s", address.toStringConst()));
  }
  return cluster;
}

void checkOpen(const KQConnection& connection) {
  if (!connection.isOpen()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "isOpen()");
  }
}

void checkSendArguments(const void* data) {
  if (data == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inData != NULL");
  }
}

void checkReceiveArguments(const void* data, int length) {
  // A zero or negative length is rejected as well as a null buffer.
  if (data == nullptr || length <= 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(inData != NULL) && (inLen > 0)");
  }
}

void raiseTimeout(int timeoutMillis) {
  // ETIMEDOUT, so callers treat an emulated empty reply like a socket whose wait ran out.
  KQ_THROW_LOGGED(socketFailure(ETIMEDOUT, "receive: waitForReadingData(%s) returned zero",
                                KQStringConversion::toString(timeoutMillis)));
}

void raiseClusterFailure(const std::exception& failure) {
  KQ_THROW_LOGGED(socketFailure(EIO, "Emulated cluster failed: %s", failure.what()));
}

}  // namespace qdnsocket
