// The abstract cluster connection: flags, timeout, ageing and the copied
// socket options.
#include "KQConnection.h"

#include "KQException.h"
#include "KQUtils.h"
#include "kqos.h"

namespace {

// Timeout stored for a requested 0: every wait must be able to end.
const int kMinTimeoutMillis = 1;

// Only options set away from their default are marked to be applied to a socket.
unsigned char differsFromDefault(int value) { return value != KQUtils::kDefaultSocketOption ? 1 : 0; }

}  // namespace

// One lock for every connection, passed to lookupIPv4Host so that host name look-ups run one at a
// time.
KQMutex KQConnection::sHostLock;

// The socket options are copied from the global settings when the connection is built, so later
// changes to them reach only connections built afterwards; no-delay is always marked to be
// applied.
KQConnection::KQConnection()
    : mUsed(0),
      mOpen(0),
      mLocked(0),
      mBad(0),
      mLastUsedTime(kNeverUsedTime),
      mTimeout(kDefaultTimeoutMillis),
      mAddress(),
      mAuthenticatedUser(),
      mAuthenticatedSecret(),
      mSocketOptionDebugMode(KQUtils::GetSocketOptionDebugMode()),
      mSocketOptionNoDelay(KQUtils::GetSocketOptionTCPNoDelay()),
      mSocketOptionReceiveBufferSize(KQUtils::GetSocketOptionReceiveBufferSize()),
      mSocketOptionSendBufferSize(KQUtils::GetSocketOptionSendBufferSize()),
      mSocketOptionTCPMaxRT(KQUtils::GetSocketOptionTCPMaxRT()),
      mSocketOptionTCPMaxSegSize(KQUtils::GetSocketOptionTCPMaxSegSize()),
      mApplyDebugMode(differsFromDefault(mSocketOptionDebugMode)),
      mApplyNoDelay(1),
      mApplyReceiveBufferSize(differsFromDefault(mSocketOptionReceiveBufferSize)),
      mApplySendBufferSize(differsFromDefault(mSocketOptionSendBufferSize)),
      mApplyTCPMaxRT(differsFromDefault(mSocketOptionTCPMaxRT)),
      mApplyTCPMaxSegSize(differsFromDefault(mSocketOptionTCPMaxSegSize)) {}

KQConnection::~KQConnection() {}

void KQConnection::setTimeout(int millis) {
  if (millis < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inTimeoutMillis >= 0");
  }
  // Negative values raise; 0 becomes the 1 ms minimum.
  mTimeout = millis == 0 ? kMinTimeoutMillis : millis;
}

// Two sends, the tail only when it has bytes; moreFollows is not used here, and the return is the
// sum of both lengths.
int KQConnection::sendJoined(const void* head, int headLength, const void* tail, int tailLength, bool /*moreFollows*/) {
  send(head, headLength);
  if (tailLength > 0) {
    send(tail, tailLength);
  }
  return headLength + tailLength;
}

char* KQConnection::toString(char* buffer) {
  // buffer must hold kToStringSize bytes.
  kq_snprintf(buffer, kToStringSize, "Connection %s%s%s", isOpen() ? "open," : "closed,",
              isLocked() ? "locked" : "unlocked", isBad() ? " marked(BAD)" : " marked(GOOD)");
  return buffer;
}

void KQConnection::lock() {
  // Not re-entrant: locking a locked connection raises, as does unlocking an unlocked one.
  if (isLocked()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "!isLocked()");
  }
  mLocked = 1;
}

void KQConnection::unlock() {
  if (!isLocked()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "isLocked()");
  }
  mLocked = 0;
}

void KQConnection::markBad() { mBad = 1; }

bool KQConnection::isExpired(KQLong seconds) const {
  // A limit of 0 makes every connection expired.
  if (seconds == 0) {
    return true;
  }
  // Last used at 100 s with a 60 s limit, a connection is expired at 161 s (61 > 60) but not at
  // 160 s.
  const KQLong now = static_cast<KQLong>(kq_time(nullptr));
  // Compared as a difference: the never-used time plus a limit would overflow.
  return now - mLastUsedTime > seconds;
}

bool KQConnection::checkUser(const KQBasicStringBuffer& user, const KQSecretFingerprint& secret) const {
  // Byte comparison: a user never set and an empty one are the same.
  const int length = mAuthenticatedUser.strlen();
  // Lengths are compared first, so memcmp reads no further than either user; the secret is
  // compared by fingerprint.
  return length == user.strlen() &&
         kq_memcmp(mAuthenticatedUser.toStringConst(), user.toStringConst(), static_cast<size_t>(length)) == 0 &&
         mAuthenticatedSecret == secret;
}

void KQConnection::setAuthenticatedUser(const KQBasicStringBuffer& user, const KQSecretFingerprint& secret) {
  mAuthenticatedUser.strcpy(user);
  mAuthenticatedSecret = secret;
}

void KQConnection::getAddress(KQAddress& out) const { out = mAddress; }

void KQConnection::touch() {
  mLastUsedTime = static_cast<KQLong>(kq_time(nullptr));
  mUsed = 1;
}

// Credentials from an earlier session are cleared and ageing starts at the open; mUsed stays as it
// was until touch.
void KQConnection::markOpened() {
  mAuthenticatedUser.clear();
  mAuthenticatedSecret = KQSecretFingerprint();
  mLastUsedTime = static_cast<KQLong>(kq_time(nullptr));
  mOpen = 1;
}

// mLastUsedTime is kept.
void KQConnection::markClosed() {
  mAuthenticatedUser.clear();
  mAuthenticatedSecret = KQSecretFingerprint();
  mOpen = 0;
}
