// UDP connections of the probe traffic.
#include "KQDatagramSocket.h"

#include <errno.h>

#include "KQException.h"
#include "KQSocketFailure.h"
#include "KQStringConversion.h"
#include "kqos.h"

// The peer starts zeroed and unset, so sends go through send() to the connected address.
KQDatagramSocket::KQDatagramSocket() : KQSocket(), mPeerAddress(), mHasPeer(0) { forgetPeer(); }

KQDatagramSocket::~KQDatagramSocket() {}

KQDatagramSocket* KQDatagramSocket::createNEWInstance() { return new KQDatagramSocket(); }

void KQDatagramSocket::forgetPeer() {
  mHasPeer = 0;
  kq_memset(&mPeerAddress, 0, sizeof mPeerAddress);
}

void KQDatagramSocket::open(const KQAddress& address) {
  forgetPeer();
  // A reply address from earlier use is forgotten before the new connect.
  KQSocket::open(address, SOCK_DGRAM);
}

void KQDatagramSocket::accept(int descriptor) { KQSocket::accept(descriptor, SOCK_DGRAM); }

int KQDatagramSocket::send(const void* data, int length) {
  try {
    checkSendArguments(data);
    // Arguments are checked first; a zero length then sends nothing.
    if (length == 0) {
      return 0;
    }
    const char* next = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
      ssize_t sent;
      // After a receive, sends go back to whoever sent the last datagram.
      if (mHasPeer) {
        sent = kq_sendto(mSocket, next, left, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(&mPeerAddress),
                         sizeof mPeerAddress);
      } else {
        sent = kq_send(mSocket, next, left, MSG_NOSIGNAL);
      }
      if (sent == -1) {
        KQ_THROW_LOGGED(KQSocketException(errno));
      }
      next += sent;
      left -= static_cast<int>(sent);
    }
    touch();
    return length;
  } catch (KQException& e) {
    e.addTrace("KQSocketDatagram.send");
    throw;
  }
}

int KQDatagramSocket::receiveDatagram(void* data, int length) {
  // Cleared first, so a failed receive leaves no stale peer.
  forgetPeer();
  socklen_t peerLength = sizeof mPeerAddress;
  const ssize_t got =
      kq_recvfrom(mSocket, data, length, 0, reinterpret_cast<struct sockaddr*>(&mPeerAddress), &peerLength);
  if (got == -1) {
    // errno is saved before any further call.
    const int error = errno;
    forgetPeer();
    KQ_THROW_LOGGED(KQSocketException(error));
  }
  mHasPeer = 1;
  touch();
  return static_cast<int>(got);
}

int KQDatagramSocket::receive(void* data, int length) { return receiveWaiting(data, length, true); }

int KQDatagramSocket::receive2(void* data, int length) { return receiveWaiting(data, length, false); }

// receive waits up to mTimeout before reading; receive2 reads without that wait.
int KQDatagramSocket::receiveWaiting(void* data, int length, bool wait) {
  try {
    if (!isOpen()) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "isOpen()");
    }
    checkReceiveArguments(data, length);
    // A wait that ends without data becomes a failure carrying the wait's errno.
    if (wait && !waitForReadingData(mTimeout)) {
      const int waitError = errno;
      KQ_THROW_LOGGED(socketFailure(waitError, "receive: waitForReadingData(%s) returned zero",
                                    KQStringConversion::toString(mTimeout)));
    }
    return receiveDatagram(data, length);
  } catch (KQException& e) {
    // Any failure also forgets the peer.
    forgetPeer();
    e.addTrace("KQDatagramSocket.receive (timeout=%s)", KQStringConversion::toString(mTimeout));
    throw;
  }
}
