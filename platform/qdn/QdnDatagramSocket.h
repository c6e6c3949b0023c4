/*
 * QdnDatagramSocket: a datagram connection to an emulated cluster of this
 * library (EmbeddedClusters), in process: every datagram sent is answered at
 * once on the sending thread, and the answering datagrams wait to be read,
 * one per receive. A receive with none waiting fails at once with the
 * time-out of a socket (KQSocketException): no answer can come later.
 *
 * Ownership: the connection keeps its cluster alive while it is open.
 *
 * Thread-safety: as KQConnection, one thread at a time.
 */
#ifndef QDNDATAGRAMSOCKET_H
#define QDNDATAGRAMSOCKET_H

#include <deque>
#include <memory>
#include <string>

#include "KQConnection.h"

namespace testcluster {
class ClusterEngine;
}

class QdnDatagramSocket : public KQConnection {
public:
  QdnDatagramSocket();
  ~QdnDatagramSocket() override;

  int GetLastError() const override { return mLastError; }
  // KQSocketException when no cluster of this library has the address.
  void open(const KQAddress& address) override;
  void close() override;
  // One datagram of length bytes.
  int send(const void* data, int length) override;
  // The next answering datagram, cut to length bytes; its length.
  int receive(void* data, int length) override;
  // "QdnDatagramSocket Connection open,..."
  char* toString(char* buffer) override;

private:
  int mLastError;
  std::shared_ptr<testcluster::ClusterEngine> mCluster;
  std::deque<std::string> mAnswers;
};

#endif
