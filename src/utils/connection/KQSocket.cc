// Connections over BSD sockets: non-blocking connect, socket options, waits
// and the stream send shared by both socket kinds.
#include "KQSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/uio.h>

#include "../address/KQHostLookup.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQSocketFailure.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

const int kMillisPerSecond = 1000;
const long kMicrosPerMilli = 1000;

KQLong nowMillis() {
  struct timeval now;
  kq_gettimeofday(&now);
  return static_cast<KQLong>(now.tv_sec) * kMillisPerSecond + now.tv_usec / kMicrosPerMilli;
}

// The cause of a send whose peer ended the connection while the send
// waited for room.
const char* const kPeerClosedMessage = "the cluster closed the connection";
// The waits of a send for room: the first also watches for the peer's end;
// a second, for room alone, follows input that came early.
const int kRoomWaits = 2;

bool isBusyError(int error) { return error == EINTR || error == EAGAIN || error == EINPROGRESS; }

// The milliseconds of a wait of millis that are left since start; 0 once it
// is over. A clock set back counts as no time passed.
int millisLeft(KQLong start, int millis) {
  KQLong elapsed = nowMillis() - start;
  if (elapsed < 0) {
    elapsed = 0;
  }
  return elapsed >= millis ? 0 : static_cast<int>(millis - elapsed);
}

// poll on one descriptor for at most millis; a wait that a signal (or, with
// retryBusy, a transient shortage) interrupts goes on for the time left.
// revents, when given, receives what the descriptor is ready for.
int pollFor(int descriptor, short events, int millis, bool retryBusy, short* revents = nullptr) {
  const KQLong start = nowMillis();
  int left = millis;
  for (;;) {
    struct pollfd entry;
    entry.fd = descriptor;
    entry.events = events;
    entry.revents = 0;
    const int result = kq_poll(&entry, 1, left);
    if (result >= 0) {
      if (revents != nullptr) {
        *revents = entry.revents;
      }
      return result;
    }
    const int error = errno;
    if (error != EINTR && !(retryBusy && isBusyError(error))) {
      return result;
    }
    left = millisLeft(start, millis);
    if (left == 0) {
      return 0;
    }
  }
}

}  // namespace

KQSocket::KQSocket() : KQConnection(), mSocket(kInvalidSocket) {}

KQSocket::~KQSocket() {
  if (mSocket != kInvalidSocket) {
    try {
      KQSocket::close();
    } catch (...) {
      // A destructor never raises; the descriptor is released all the same.
    }
  }
}

int KQSocket::GetLastError() const { return errno; }

void KQSocket::setTimeout(int millis) {
  KQConnection::setTimeout(millis);
  if (isOpen() && mSocket == kInvalidSocket) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mSocket != KQ_INVALID_SOCKET");
  }
}

char* KQSocket::toString(char* buffer) {
  char connection[kToStringSize];
  KQConnection::toString(connection);
  kq_snprintf(buffer, kToStringSize, "KQSocket (mSocket=%ld) %s", static_cast<long>(mSocket), connection);
  return buffer;
}

void KQSocket::open(const KQAddress& address, int type) {
  try {
    if (isOpen()) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "!isOpen()");
    }
    StMalloc hostHolder(address.GetAddress());
    const char* host = static_cast<const char*>(hostHolder.Get());
    const int port = address.GetPort();

    struct sockaddr_in peer;
    kq_memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (!lookupIPv4Host(host, sHostLock, &peer.sin_addr.s_addr)) {
      KQ_THROW_LOGGED(socketFailure(EINVAL, "Unable to resolve host name %s", host));
    }

    mSocket = kq_socket(AF_INET, type, 0);
    if (mSocket == kInvalidSocket) {
      KQ_THROW_LOGGED(socketFailure(errno, "Unable to open socket for %s", host));
    }
    SetSocketOptions();

    const int flags = kq_fcntl(mSocket, F_GETFL, 0);
    if (flags == -1 || kq_fcntl(mSocket, F_SETFL, flags | O_NONBLOCK) == -1) {
      KQ_THROW_LOGGED(socketFailure(errno, "fcntl() failed"));
    }

    const long timeoutSeconds = static_cast<long>(mTimeout / kMillisPerSecond);
    if (kq_connect(mSocket, reinterpret_cast<const struct sockaddr*>(&peer), sizeof peer) != 0) {
      const int error = errno;
      if (error != EINPROGRESS) {
        KQ_THROW_LOGGED(socketFailure(error, "Connect failed for %s", host));
      }
      const int ready = waitForWritingData(mTimeout);
      const int waitError = errno;
      if (ready < 0) {
        KQ_THROW_LOGGED(socketFailure(waitError, "open: Connect failed for %s after %ld secs", host, timeoutSeconds));
      }
      if (ready == 0) {
        KQ_THROW_LOGGED(
            socketFailure(error, "open: waitForWritingData(%s) returned zero. Connect failed for %s after %ld secs",
                          KQStringConversion::toString(mTimeout), host, timeoutSeconds));
      }
      // Writability only ends the wait: the connect's outcome (a refusal,
      // an unreachable host) is read back here, not at the first send.
      int outcome = 0;
      socklen_t outcomeLength = sizeof outcome;
      if (kq_getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &outcome, &outcomeLength) != 0) {
        outcome = errno;
      }
      if (outcome != 0) {
        KQ_THROW_LOGGED(socketFailure(outcome, "Connect failed for %s", host));
      }
    }

    markOpened();
    mAddress = address;
    if (KQLogging::isDebugLogging()) {
      char text[kToStringSize];
      KQLogging::Debug(KQLogging::POOL, "Open %s Type(%ld) for %s", toString(text), static_cast<long>(type), host);
    }
  } catch (KQException& e) {
    e.addTrace("KQSocket.open(%s,%s)", KQStringConversion::toString(address.toStringConst()),
               KQStringConversion::toString(type));
    try {
      KQSocket::close();
    } catch (KQException&) {
      // The open failure is the one the caller needs.
    }
    throw;
  }
}

void KQSocket::accept(int descriptor, int /*type*/) {
  try {
    if (isOpen()) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "!isOpen()");
    }
    mSocket = descriptor;
    SetSocketOptions();
    markOpened();
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::POOL, "accept");
    }
  } catch (KQException& e) {
    e.addTrace("KQSocket.accept()");
    try {
      KQSocket::close();
    } catch (KQException&) {
      // The accept failure is the one the caller needs.
    }
    throw;
  }
}

void KQSocket::applyOption(unsigned char apply, int level, int name, int value, const char* unit,
                           const char* optionName) {
  if (!apply || mSocket == kInvalidSocket) {
    return;
  }
  if (kq_setsockopt(mSocket, level, name, &value, sizeof value) != 0 && KQLogging::isDebugLogging()) {
    KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::NET, "%s::open() : Error setting socket option %s to %d", unit,
                   optionName, value);
  }
}

void KQSocket::SetSocketOptions() {
  applyOption(mApplyDebugMode, SOL_SOCKET, SO_DEBUG, mSocketOptionDebugMode, "KQSocket", "SO_DEBUG");
  applyOption(mApplyReceiveBufferSize, SOL_SOCKET, SO_RCVBUF, mSocketOptionReceiveBufferSize, "KQSocket", "SO_RCVBUF");
  applyOption(mApplySendBufferSize, SOL_SOCKET, SO_SNDBUF, mSocketOptionSendBufferSize, "KQSocket", "SO_SNDBUF");
}

void KQSocket::checkUsable() const {
  if (!(isOpen() && mSocket != kInvalidSocket)) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "isOpen() && (mSocket != KQ_INVALID_SOCKET)");
  }
}

void KQSocket::checkSendArguments(const void* data) const {
  checkUsable();
  if (data == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inData != NULL");
  }
}

void KQSocket::checkReceiveArguments(const void* data, int length) {
  if (data == nullptr || length <= 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(inData != NULL) && (inLen > 0)");
  }
}

bool KQSocket::isNoRoomError(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int KQSocket::waitForWritingData(int millis) { return pollFor(mSocket, POLLOUT, millis, false); }

bool KQSocket::waitForReadingData(int millis) {
  // Only the low byte counts: a failed poll (-1) is taken as ready, and the
  // read that follows reports the failure.
  return static_cast<unsigned char>(pollFor(mSocket, POLLIN, millis, false)) != 0;
}

bool KQSocket::waitForReadingData2(int millis) { return pollFor(mSocket, POLLIN, millis, true) > 0; }

int KQSocket::send(const void* data, int length) {
  try {
    checkSendArguments(data);
    if (length == 0) {
      return 0;
    }
    const char* next = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
      // The send is tried first and the wait comes only when the socket
      // takes no byte: a stream of packets then costs one call per packet,
      // not two. A peer that has gone must give an error here, not SIGPIPE.
      const ssize_t sent = kq_send(mSocket, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        next += sent;
        left -= static_cast<int>(sent);
        continue;
      }
      if (!isNoRoomError(errno)) {
        KQ_THROW_LOGGED(socketFailure(errno, "Error received from send(...)"));
      }
      waitForRoom();
    }
    touch();
    return length;
  } catch (KQException& e) {
    e.addTrace("KQSocket.send");
    throw;
  }
}

int KQSocket::sendJoined(const void* head, int headLength, const void* tail, int tailLength, bool moreFollows) {
  try {
    checkSendArguments(head);
    if (tailLength > 0) {
      checkSendArguments(tail);
    } else {
      tailLength = 0;
    }
    struct iovec parts[2];
    parts[0].iov_base = const_cast<void*>(head);
    parts[0].iov_len = static_cast<size_t>(headLength > 0 ? headLength : 0);
    parts[1].iov_base = const_cast<void*>(tail);
    parts[1].iov_len = static_cast<size_t>(tailLength);
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0);
    struct iovec* next = parts;
    int count = 2;
    // As send: tried first, waited for only when the socket takes nothing.
    for (;;) {
      while (count > 0 && next->iov_len == 0) {
        ++next;
        --count;
      }
      if (count == 0) {
        break;
      }
      const ssize_t sent = kq_sendv(mSocket, next, count, flags);
      if (sent < 0) {
        if (!isNoRoomError(errno)) {
          KQ_THROW_LOGGED(socketFailure(errno, "Error received from send(...)"));
        }
        waitForRoom();
        continue;
      }
      size_t taken = static_cast<size_t>(sent);
      for (; count > 0 && taken >= next->iov_len; ++next, --count) {
        taken -= next->iov_len;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + taken;
        next->iov_len -= taken;
      }
    }
    touch();
    return headLength + tailLength;
  } catch (KQException& e) {
    e.addTrace("KQSocket.send");
    throw;
  }
}

void KQSocket::waitForRoom() {
  // Room alone is not enough to wait for: a peer that ended its side and
  // reads no more (a node stopped part way through a transfer) leaves no
  // room until the time-out, though its end is known at once. The first
  // wait also watches for input: the end shows as a hang-up, an error, or
  // input with nothing to read. Input with bytes to read (an answer that
  // came early) is no end; the wait then goes on, for the time left, for
  // room alone, which that input would otherwise end at once each time.
  const KQLong start = nowMillis();
  short events = POLLOUT | POLLIN;
  int left = mTimeout;
  for (int wait = 0; wait < kRoomWaits && left > 0; ++wait) {
    short ready = 0;
    const int result = pollFor(mSocket, events, left, false, &ready);
    const int waitError = errno;
    if (result < 0) {
      KQ_THROW_LOGGED(socketFailure(waitError, "send: poll returned this error"));
    }
    if (result == 0) {
      break;
    }
    if ((ready & (POLLHUP | POLLERR)) != 0) {
      throwPeerClosed(0);
    }
    // A descriptor that is not open is the send's to report.
    if ((ready & (POLLOUT | POLLNVAL)) != 0) {
      return;
    }
    char next = 0;
    const ssize_t pending = kq_recv(mSocket, &next, sizeof next, MSG_PEEK | MSG_DONTWAIT);
    if (pending == 0) {
      throwPeerClosed(0);
    }
    if (pending < 0 && !isNoRoomError(errno)) {
      throwPeerClosed(errno);
    }
    events = POLLOUT;
    left = millisLeft(start, mTimeout);
  }
  KQ_THROW_LOGGED(
      socketFailure(errno, "send: waitForWritingData(%s) returned zero", KQStringConversion::toString(mTimeout)));
}

void KQSocket::throwPeerClosed(int error) {
  if (error == 0) {
    // The connection's own error (a reset) where it has one.
    socklen_t errorLength = sizeof error;
    if (kq_getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error == 0) {
      error = EPIPE;
    }
  }
  KQ_THROW_LOGGED(socketFailure(error, "%s", kPeerClosedMessage));
}

void KQSocket::close() {
  if (KQLogging::isDebugLogging()) {
    char text[kToStringSize];
    KQLogging::Debug(KQLogging::POOL, "Close %s", toString(text));
  }
  int result = 0;
  int error = 0;
  if (mSocket != kInvalidSocket) {
    result = kq_closesocket(mSocket);
    error = errno;
    mSocket = kInvalidSocket;
  }
  // Also after a failed open, which closes what it made.
  markClosed();
  if (result != 0) {
    KQSocketException failure(error);
    failure.addTrace("KQSocket::close()");
    KQ_THROW_LOGGED(failure);
  }
  mAddress.clear();
}
