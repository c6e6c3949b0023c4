/*
 * Carries datagrams to an emulated cluster in process. Open finds the cluster by address and holds
 * a shared reference to it. Send hands each datagram to the engine's exchangeDatagram on the
 * calling thread and queues every answer it returns, and receive gives back one queued answer per
 * call, oldest first. A KQException records its system error for GetLastError, gets a trace added
 * and is rethrown.
 */
#include "QdnDatagramSocket.h"

#include <errno.h>

#include <exception>
#include <string_view>
#include <vector>

#include "KQException.h"
#include "KQStringConversion.h"
#include "QdnSocketSupport.h"
#include "kqos.h"
#include "testcluster/ClusterEngine.h"

QdnDatagramSocket::QdnDatagramSocket() : KQConnection(), mLastError(0) {}

QdnDatagramSocket::~QdnDatagramSocket() { close(); }

void QdnDatagramSocket::open(const KQAddress& address) {
  try {
    if (isOpen()) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "!isOpen()");
    }
    // Throws before any member changes when no cluster has the address, so a failed open leaves
    // the socket closed.
    mCluster = qdnsocket::clusterAt(address);
    mAnswers.clear();
    mAddress = address;
    markOpened();
  } catch (KQException& e) {
    mLastError = e.getSystemError();
    e.addTrace("QdnDatagramSocket.open(%s)", KQStringConversion::toString(address.toStringConst()));
    throw;
  }
}

void QdnDatagramSocket::close() {
  mAnswers.clear();
  mCluster.reset();
  markClosed();
  mAddress.clear();
}

int QdnDatagramSocket::send(const void* data, int length) {
  try {
    qdnsocket::checkOpen(*this);
    qdnsocket::checkSendArguments(data);
    // A zero-length send reaches no cluster and queues nothing.
    if (length == 0) {
      return 0;
    }
    std::vector<std::string> answers =
        mCluster->exchangeDatagram(0, std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)));
    for (std::string& answer : answers) {
      mAnswers.push_back(std::move(answer));
    }
    touch();
    return length;
  } catch (KQException& e) {
    mLastError = e.getSystemError();
    e.addTrace("QdnDatagramSocket.send");
    throw;
  } catch (const std::exception& e) {
    // Any other exception comes from the engine; it is recorded as EIO and rethrown as a socket
    // failure.
    mLastError = EIO;
    qdnsocket::raiseClusterFailure(e);
  }
}

int QdnDatagramSocket::receive(void* data, int length) {
  try {
    qdnsocket::checkOpen(*this);
    qdnsocket::checkReceiveArguments(data, length);
    // Answers only come from send, so an empty queue can never fill by waiting; the time-out is
    // raised at once.
    if (mAnswers.empty()) {
      qdnsocket::raiseTimeout(GetTimeout());
    }
    const std::string answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    // Cut as a datagram too long for the buffer is cut.
    const size_t kept = answer.size() < static_cast<size_t>(length) ? answer.size() : static_cast<size_t>(length);
    kq_memcpy(data, answer.data(), kept);
    touch();
    return static_cast<int>(kept);
  } catch (KQException& e) {
    mLastError = e.getSystemError();
    e.addTrace("QdnDatagramSocket.receive (timeout=%s)", KQStringConversion::toString(GetTimeout()));
    throw;
  }
}

char* QdnDatagramSocket::toString(char* buffer) {
  char connection[kToStringSize];
  KQConnection::toString(connection);
  kq_snprintf(buffer, kToStringSize, "QdnDatagramSocket %s", connection);
  return buffer;
}
