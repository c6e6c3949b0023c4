/*
 * KQConnection: an abstract connection to one cluster node (KQAddress). The
 * cluster layer opens it, locks it while a transaction uses it, returns it to
 * its pool, ages it out (isExpired) and closes it; packets travel through the
 * virtual send and receive.
 *
 * Every connection copies the process-wide socket options of KQUtils once,
 * when it is constructed; later changes of KQUtils do not reach it.
 *
 * Failures: network failures raise KQSocketException (network class,
 * retryable); programming errors (wrong lock state, negative timeout, use of
 * a closed connection, null buffers) raise KQSDKInternalException with the
 * failed condition as message.
 *
 * The authenticated user belongs to one socket: opening and closing forget
 * it, so that a connection opened again authenticates again. It is the
 * profile name together with the fingerprint of the secret that proved it:
 * a holder of another secret for the same name is not that user.
 *
 * Thread-safety: a connection is used by one thread at a time; the locked
 * flag records this for the connection pool, which guards it with its own
 * locks. The flags and the last-used time are atomic, so that a pool may read
 * them (and the flag text of toString) while the holder changes them.
 * Host-name lookups at connect time are serialised process-wide by sHostLock.
 */
#ifndef KQCONNECTION_H
#define KQCONNECTION_H

#include <atomic>

#include "KQAddress.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQSecretFingerprint.h"
#include "KQStringBuffer.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQConnection {
public:
  static constexpr int kDefaultTimeoutMillis = 120000;
  // Last-used time of a connection never used: far enough in the future
  // that it never counts as expired.
  static constexpr KQLong kNeverUsedTime = 0x3FFFFFFFFFFFFFFFLL;
  // Bytes a buffer handed to toString must hold.
  static constexpr int kToStringSize = 128;

  KQConnection();

  // The system error of the calling thread's last failed call.
  virtual int GetLastError() const = 0;
  // Connects to the address; failures leave the connection closed.
  virtual void open(const KQAddress& address) = 0;
  virtual void close() = 0;
  // Sends all length bytes; returns length.
  virtual int send(const void* data, int length) = 0;
  // Sends the head bytes and then the tail bytes, the same bytes as send of
  // both joined; returns headLength + tailLength. moreFollows: the caller
  // sends another packet at once, so the bytes may wait for it (the last
  // packet before a reply never sets it). This base sends head and tail
  // with two sends.
  virtual int sendJoined(const void* head, int headLength, const void* tail, int tailLength, bool moreFollows);
  // Receives up to length bytes; returns the count.
  virtual int receive(void* data, int length) = 0;
  // Milliseconds for every wait of the connection; 0 is stored as 1, a
  // negative value fails the assertion "inTimeoutMillis >= 0".
  virtual void setTimeout(int millis);
  // Writes "Connection open,locked marked(GOOD)" and the like into buffer
  // (kToStringSize bytes) and returns it.
  virtual char* toString(char* buffer);
  virtual ~KQConnection();

  // Requires the connection unlocked ("!isLocked()").
  void lock();
  // Requires the connection locked ("isLocked()").
  void unlock();
  void markBad();
  // True for 0 seconds, or when the last use lies more than seconds ago.
  bool isExpired(KQLong seconds) const;
  // Whether user, with the secret of that fingerprint, is the user that
  // authenticated on this connection (none since the last open or close:
  // the empty name with the empty fingerprint).
  bool checkUser(const KQBasicStringBuffer& user, const KQSecretFingerprint& secret) const;
  void setAuthenticatedUser(const KQBasicStringBuffer& user, const KQSecretFingerprint& secret);

  // Seconds since 1970.
  KQLong GetLastUsedTime() const { return mLastUsedTime; }
  int GetTimeout() const { return mTimeout; }
  // Copies the peer's address into out.
  void getAddress(KQAddress& out) const;
  bool isNew() const { return !mUsed; }
  bool isOpen() const { return mOpen != 0; }
  bool isLocked() const { return mLocked != 0; }
  bool isBad() const { return mBad != 0; }

  KQConnection(const KQConnection&) = delete;
  KQConnection& operator=(const KQConnection&) = delete;

protected:
  // Marks a successful send or receive.
  void touch();
  // Marks the connection open (used now) or closed; either forgets the
  // authenticated user.
  void markOpened();
  void markClosed();

  static KQMutex sHostLock;

  std::atomic<unsigned char> mUsed;
  std::atomic<unsigned char> mOpen;
  std::atomic<unsigned char> mLocked;
  std::atomic<unsigned char> mBad;
  std::atomic<KQLong> mLastUsedTime;
  int mTimeout;
  KQAddress mAddress;
  KQStringBuffer mAuthenticatedUser;
  KQSecretFingerprint mAuthenticatedSecret;

  // Copies of the KQUtils settings, and whether each is to be applied
  // (differs from KQUtils::kDefaultSocketOption; no-delay always is).
  int mSocketOptionDebugMode;
  int mSocketOptionNoDelay;
  int mSocketOptionReceiveBufferSize;
  int mSocketOptionSendBufferSize;
  int mSocketOptionTCPMaxRT;
  int mSocketOptionTCPMaxSegSize;
  unsigned char mApplyDebugMode;
  unsigned char mApplyNoDelay;
  unsigned char mApplyReceiveBufferSize;
  unsigned char mApplySendBufferSize;
  unsigned char mApplyTCPMaxRT;
  unsigned char mApplyTCPMaxSegSize;
};

#endif
