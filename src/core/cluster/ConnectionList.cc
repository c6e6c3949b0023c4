/*
 * Keeps the pooled connections for one address, user and secret fingerprint. Each entry holds a
 * connection, the second it went idle, and whether it holds a unit of the manager's open-socket
 * count. ConnectionManager finds a list by address and, while it holds its mutex, calls
 * selectConnection to lock a free connection, addConnection for a new one and release to unlock
 * and stamp one. It takes entries out through GetConnectionToClose or remove, which report the
 * counted flag so the manager can lower its count. The list itself never deletes a connection.
 */
#include "ConnectionList.h"

#include "ConnectionManager.h"
#include "KQConnection.h"
#include "KQCore.h"
#include "KQCoreClock.h"
#include "KQException.h"
#include "KQLogging.h"
#include "kqos.h"

namespace {

// Free means present, not held by a caller and not marked bad; being open is not required.
bool isFree(const KQConnection* connection) {
  return connection != nullptr && !connection->isLocked() && !connection->isBad();
}

}  // namespace

ConnectionList::ConnectionList(const KQAddress& address, const KQBasicStringBuffer& user,
                               const KQSecretFingerprint& secret)
    : mUser(), mSecret(secret), mAddress() {
  mUser.strcpy(user);
  // Assigned rather than copy-constructed: copying an address looks its
  // host up again, and this one only needs its text.
  mAddress = address;
}

ConnectionList::~ConnectionList() {
  if (!mConnectionList.empty()) {
    // A destructor cannot raise: the failure is logged, and the connections
    // stay with the transactions that hold them.
    KQSDKInternalException failure(0);
    failure.SetMessage("%s", "mConnectionList.size() == 0");
    failure.log(__FILE__, __LINE__);
  }
}

bool ConnectionList::addressEquals(const KQAddress& address, const KQBasicStringBuffer& user,
                                   const KQSecretFingerprint& secret) const {
  // All three must match when a connection is selected; the two-argument form ignores the secret.
  return addressEquals(address, user) && mSecret == secret;
}

bool ConnectionList::addressEquals(const KQAddress& address, const KQBasicStringBuffer& user) const {
  return mAddress.equals(address) && isNameEqual(user);
}

bool ConnectionList::isNameEqual(const KQBasicStringBuffer& user) const { return mUser.equals(user); }

// Linear search for the first entry holding the connection, or -1.
int ConnectionList::indexOf(const KQConnection* connection) const {
  for (size_t i = 0; i < mConnectionList.size(); ++i) {
    if (mConnectionList[i].connection == connection) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool ConnectionList::exists(const KQConnection* connection) const {
  ConnectionManager::assertMutexLocked();
  return indexOf(connection) >= 0;
}

// With pooling off nothing is added and false is returned, so the caller keeps sole charge of the
// connection; a new entry starts never used and uncounted.
bool ConnectionList::addConnection(KQConnection* connection) {
  ConnectionManager::assertMutexLocked();
  if (!KQCore::getConnectionPoolingValue()) {
    return false;
  }
  mConnectionList.push_back(PooledConnection{connection, KQConnection::kNeverUsedTime, false});
  return true;
}

// First pass: the open free connection idle longest, for example one idle since 100 rather than
// 200. Second pass: any free connection, even a closed one.
KQConnection* ConnectionList::selectConnection() {
  ConnectionManager::assertMutexLocked();
  // The bound is also the idle start of a connection never given back, so
  // such a connection never wins the first pass.
  KQLong oldest = KQConnection::kNeverUsedTime;
  KQConnection* chosen = nullptr;
  for (const PooledConnection& entry : mConnectionList) {
    if (isFree(entry.connection) && entry.connection->isOpen() && entry.idleSince < oldest) {
      oldest = entry.idleSince;
      chosen = entry.connection;
    }
  }
  if (chosen == nullptr) {
    for (const PooledConnection& entry : mConnectionList) {
      if (isFree(entry.connection)) {
        chosen = entry.connection;
        break;
      }
    }
  }
  if (chosen != nullptr) {
    // Locked before it is returned, so no other caller selects it until it is released.
    chosen->lock();
  }
  return chosen;
}

bool ConnectionList::isExpired(const PooledConnection& entry, KQLong idleSeconds, KQLong now) const {
  // A limit of zero expires every idle connection. Otherwise, for a connection idle since 1000
  // under a 300-second limit, it expires at 1301, not at 1300.
  if (idleSeconds == 0) {
    return true;
  }
  // A difference: the never-used start plus a limit would overflow.
  return now - entry.idleSince > idleSeconds;
}

KQConnection* ConnectionList::takeAt(int index, bool* counted) {
  // Copied before erasing, since erasing invalidates a reference into the vector; the connection
  // is handed back, not deleted.
  const PooledConnection entry = mConnectionList[static_cast<size_t>(index)];
  mConnectionList.erase(mConnectionList.begin() + index);
  if (counted != nullptr) {
    *counted = entry.counted;
  }
  return entry.connection;
}

// Takes out and returns one unlocked connection that is bad or expired, reporting its counted
// flag; callers loop until null.
KQConnection* ConnectionList::GetConnectionToClose(KQLong idleSeconds, bool* counted) {
  ConnectionManager::assertMutexLocked();
  const KQLong now = static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds());
  for (size_t i = 0; i < mConnectionList.size(); ++i) {
    const PooledConnection& entry = mConnectionList[i];
    if (entry.connection != nullptr && !entry.connection->isLocked() &&
        (entry.connection->isBad() || isExpired(entry, idleSeconds, now))) {
      return takeAt(static_cast<int>(i), counted);
    }
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::POOL, "ConnectionList::GetConnectionToClose == NULL");
  }
  return nullptr;
}

void ConnectionList::release(KQConnection* connection) {
  ConnectionManager::assertMutexLocked();
  // An unknown connection raises an internal exception; a known one is unlocked and stamped idle
  // from now.
  const int index = indexOf(connection);
  if (index < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "exists(connection)");
  }
  connection->unlock();
  mConnectionList[static_cast<size_t>(index)].idleSince = static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds());
}

bool ConnectionList::remove(KQConnection* connection, bool* counted) {
  ConnectionManager::assertMutexLocked();
  const int index = indexOf(connection);
  if (index < 0) {
    return false;
  }
  takeAt(index, counted);
  return true;
}

bool ConnectionList::isCounted(const KQConnection* connection) const {
  ConnectionManager::assertMutexLocked();
  const int index = indexOf(connection);
  return index >= 0 && mConnectionList[static_cast<size_t>(index)].counted;
}

void ConnectionList::setCounted(KQConnection* connection, bool counted) {
  ConnectionManager::assertMutexLocked();
  const int index = indexOf(connection);
  if (index < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "exists(connection)");
  }
  mConnectionList[static_cast<size_t>(index)].counted = counted;
}

void ConnectionList::print() const {
  kq_printf("%s\n", mAddress.toStringConst());
  for (const PooledConnection& entry : mConnectionList) {
    char text[KQConnection::kToStringSize];
    // A connection in use is being changed by its holder: only its flags,
    // which may be read meanwhile, are shown.
    const char* shown = entry.connection->isLocked() ? entry.connection->KQConnection::toString(text)
                                                     : entry.connection->toString(text);
    kq_printf("  %s\n", shown);
  }
}
