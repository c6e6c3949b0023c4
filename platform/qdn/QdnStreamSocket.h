/*
 * QdnStreamSocket: a stream connection to an emulated cluster of this
 * library (EmbeddedClusters), in process: what it sends is answered by a
 * worker of the cluster's, and the answer waits to be read. It
 * behaves as the client's TCP connection does: receive collects the asked
 * bytes and returns fewer only when the cluster closed the connection. A
 * receive waits only while the cluster is still answering what was sent: one
 * that finds bytes missing once the cluster is done and keeps the connection
 * open fails at once with the time-out of a socket (KQSocketException),
 * instead of waiting for bytes that cannot come.
 *
 * Ownership: the connection keeps its cluster alive while it is open.
 *
 * Thread-safety: as KQConnection, one thread at a time.
 */
#ifndef QDNSTREAMSOCKET_H
#define QDNSTREAMSOCKET_H

#include <memory>

#include "KQConnection.h"

namespace testcluster {
class ClusterEngine;
class LocalConnection;
}  // namespace testcluster

class QdnStreamSocket : public KQConnection {
public:
  QdnStreamSocket();
  ~QdnStreamSocket() override;

  int GetLastError() const override { return mLastError; }
  // Connects to the cluster the address names; KQSocketException when no
  // cluster of this library has that address.
  void open(const KQAddress& address) override;
  void close() override;
  int send(const void* data, int length) override;
  // Head and tail reach the cluster as one piece, copied once.
  int sendJoined(const void* head, int headLength, const void* tail, int tailLength, bool moreFollows) override;
  int receive(void* data, int length) override;
  // "QdnStreamSocket (connection=<cluster-side id>) Connection open,..."
  char* toString(char* buffer) override;

private:
  // Hands bytes (not empty) to the cluster, as a peer's socket would take them.
  void deliver(std::string bytes);

  int mLastError;
  // Declared before the connection, which must not outlive it.
  std::shared_ptr<testcluster::ClusterEngine> mCluster;
  std::unique_ptr<testcluster::LocalConnection> mConnection;
};

#endif
