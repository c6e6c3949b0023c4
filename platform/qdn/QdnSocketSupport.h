/*
 * What the two kinds of connection of this library share: finding the
 * cluster an address names, the checks of their arguments, and raising their
 * failures as the client's own sockets raise them.
 *
 * Thread-safety: thread-safe.
 */
#ifndef QDNSOCKETSUPPORT_H
#define QDNSOCKETSUPPORT_H

#include <exception>
#include <memory>

class KQAddress;
class KQConnection;

namespace testcluster {
class ClusterEngine;
}

namespace qdnsocket {

// The cluster of this library the address's host names; KQSocketException
// (ECONNREFUSED) "No emulated cluster at <address>" when there is none.
std::shared_ptr<testcluster::ClusterEngine> clusterAt(const KQAddress& address);
// The assertions of the client's sockets: a connection open ("isOpen()"),
// a send buffer ("inData != NULL"), a receive buffer of positive length
// ("(inData != NULL) && (inLen > 0)").
void checkOpen(const KQConnection& connection);
void checkSendArguments(const void* data);
void checkReceiveArguments(const void* data, int length);
// The time-out a socket reports when no data came within its wait.
[[noreturn]] void raiseTimeout(int timeoutMillis);
// A failure inside the cluster's engine, as a socket failure (EIO).
[[noreturn]] void raiseClusterFailure(const std::exception& failure);

}  // namespace qdnsocket

#endif
