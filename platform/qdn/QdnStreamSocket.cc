/*
 * Carries a byte stream to an emulated cluster in process. Open finds the cluster and opens a
 * local server connection on it. Sends join their parts into one buffer and push it through that
 * connection, and receive reads what the cluster has answered so far. The socket holds both the
 * cluster and the connection, so the cluster outlives the registry while the socket is open; close
 * releases both and is also run by the destructor. Engine exceptions in a send become EIO socket
 * failures, and KQExceptions record their system error for GetLastError.
 */
#include "QdnStreamSocket.h"

#include <errno.h>

#include <exception>
#include <string>

#include "KQException.h"
#include "KQSocketFailure.h"
#include "KQStringConversion.h"
#include "QdnSocketSupport.h"
#include "kqos.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/ServerConnection.h"

QdnStreamSocket::QdnStreamSocket() : KQConnection(), mLastError(0) {}

QdnStreamSocket::~QdnStreamSocket() { close(); }

void QdnStreamSocket::open(const KQAddress& address) {
  try {
    if (isOpen()) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "!isOpen()");
    }
    std::shared_ptr<testcluster::ClusterEngine> cluster = qdnsocket::clusterAt(address);
    // mCluster is set only after the connection exists, so a throw from either step leaves the
    // socket holding no cluster.
    mConnection = cluster->connectLocal(0);
    mCluster = cluster;
    mAddress = address;
    markOpened();
  } catch (KQException& e) {
    mLastError = e.getSystemError();
    e.addTrace("QdnStreamSocket.open(%s)", KQStringConversion::toString(address.toStringConst()));
    throw;
  }
}

void QdnStreamSocket::close() {
  // The destructor runs close on sockets that were never opened too, so the connection is closed
  // only when one exists.
  if (mConnection) {
    mConnection->close();
    mConnection.reset();
  }
  mCluster.reset();
  markClosed();
  mAddress.clear();
}

int QdnStreamSocket::send(const void* data, int length) { return sendJoined(data, length, nullptr, 0, false); }

// moreFollows is ignored: every call is delivered at once.
int QdnStreamSocket::sendJoined(const void* head, int headLength, const void* tail, int tailLength,
                                bool /*moreFollows*/) {
  try {
    qdnsocket::checkOpen(*this);
    qdnsocket::checkSendArguments(head);
    // Negative lengths count as 0; for example, head 10 and tail -5 sends 10 bytes and returns 10.
    headLength = headLength > 0 ? headLength : 0;
    tailLength = tailLength > 0 ? tailLength : 0;
    // The tail pointer is checked only when the tail has bytes, which lets send pass a null tail.
    if (tailLength > 0) {
      qdnsocket::checkSendArguments(tail);
    }
    if (headLength + tailLength == 0) {
      return 0;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(headLength) + static_cast<size_t>(tailLength));
    bytes.append(static_cast<const char*>(head), static_cast<size_t>(headLength));
    if (tailLength > 0) {
      bytes.append(static_cast<const char*>(tail), static_cast<size_t>(tailLength));
    }
    deliver(std::move(bytes));
    return headLength + tailLength;
  } catch (KQException& e) {
    mLastError = e.getSystemError();
    e.addTrace("QdnStreamSocket.send");
    throw;
  } catch (const std::exception& e) {
    mLastError = EIO;
    qdnsocket::raiseClusterFailure(e);
  }
}

void QdnStreamSocket::deliver(std::string bytes) {
  // What a peer that has gone does to a socket.
  if (mConnection->closedByCluster()) {
    KQ_THROW_LOGGED(socketFailure(EPIPE, "Error received from send(...)"));
  }
  mConnection->send(std::move(bytes));
  touch();
}

int QdnStreamSocket::receive(void* data, int length) {
  try {
    qdnsocket::checkOpen(*this);
    qdnsocket::checkReceiveArguments(data, length);
    const size_t got = mConnection->read(static_cast<char*>(data), static_cast<size_t>(length));
    // A short read means the cluster answered all it will to what was sent:
    // missing bytes come only from a cluster that closed, which a socket
    // reports as a short read.
    if (got < static_cast<size_t>(length) && !mConnection->closedByCluster()) {
      qdnsocket::raiseTimeout(GetTimeout());
    }
    touch();
    return static_cast<int>(got);
  } catch (KQException& e) {
    mLastError = e.getSystemError();
    e.addTrace("QdnStreamSocket.receive");
    throw;
  }
}

char* QdnStreamSocket::toString(char* buffer) {
  char connection[kToStringSize];
  KQConnection::toString(connection);
  // A closed socket has no connection and shows id 0.
  const unsigned long long id = mConnection ? static_cast<unsigned long long>(mConnection->id()) : 0;
  kq_snprintf(buffer, kToStringSize, "QdnStreamSocket (connection=%llu) %s", id, connection);
  return buffer;
}
