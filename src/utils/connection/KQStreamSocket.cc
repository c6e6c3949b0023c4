// TCP connections of the cluster protocol.
#include "KQStreamSocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "KQException.h"
#include "KQLogging.h"
#include "KQSocketFailure.h"
#include "KQStringConversion.h"
#include "kqos.h"

KQStreamSocket::KQStreamSocket() : KQSocket() {}

KQStreamSocket::~KQStreamSocket() {}

KQStreamSocket* KQStreamSocket::createNEWInstance() { return new KQStreamSocket(); }

void KQStreamSocket::open(const KQAddress& address) {
  KQSocket::open(address, SOCK_STREAM);
  SetTcpOptions();
  mAddress = address;
}

void KQStreamSocket::close() {
  try {
    KQSocket::close();
  } catch (KQException& e) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::NET, "Ignore error (%s - %s) in closing socket",
                       KQStringConversion::toString(e.getErrorCode()),
                       KQStringConversion::toString(e.getSystemError()));
    }
  }
}

void KQStreamSocket::accept(int descriptor) {
  KQSocket::accept(descriptor, SOCK_STREAM);
  SetTcpOptions();
}

void KQStreamSocket::SetTcpOptions() {
  applyOption(mApplyNoDelay, IPPROTO_TCP, TCP_NODELAY, mSocketOptionNoDelay, "KQStreamSocket", "TCP_NODELAY");
  applyOption(mApplyTCPMaxSegSize, IPPROTO_TCP, TCP_MAXSEG, mSocketOptionTCPMaxSegSize, "KQStreamSocket", "TCP_MAXSEG");
  // No socket option of this platform carries the maximum retransmission
  // time: it is copied but not applied.
}

int KQStreamSocket::receive(void* data, int length) {
  try {
    checkUsable();
    checkReceiveArguments(data, length);
    char* next = static_cast<char*>(data);
    int received = 0;
    while (received < length) {
      // The read is tried first and the wait comes only when no byte is
      // there: a stream of packets then costs one call per read, not two.
      const ssize_t got = kq_recv(mSocket, next, length - received, MSG_DONTWAIT);
      if (got == 0) {
        break;  // the peer closed: the caller gets what came
      }
      if (got > 0) {
        next += got;
        received += static_cast<int>(got);
        continue;
      }
      if (!isNoRoomError(errno)) {
        KQ_THROW_LOGGED(KQSocketException(errno));
      }
      if (!waitForReadingData(mTimeout)) {
        const int waitError = errno;
        KQ_THROW_LOGGED(socketFailure(waitError, "receive: waitForReadingData(%s) returned zero",
                                      KQStringConversion::toString(mTimeout)));
      }
    }
    touch();
    return received;
  } catch (KQException& e) {
    e.addTrace("KQStreamSocket.receive");
    throw;
  }
}
