/*
 * Pools stream connections in one ConnectionList per address, user and secret fingerprint, and
 * opens unpooled stream and datagram connections on demand. selectZADStreamConnection first closes
 * connections idle too long. Then, under mMutex, it takes a free connection from the matching list
 * or adds a new locked one, and charges a closed pooled one against the open-socket limit. It
 * opens the connection outside the mutex. returnConnection and abandonSelection give a connection
 * back to its list or remove and delete it, lowering the open-socket count when its entry held a
 * unit; that count and its high-water mark have mutexes of their own. StConnectionReturner returns
 * a connection when it leaves scope, marking it bad if an exception was raised meanwhile.
 */
#include "ConnectionManager.h"

#include <exception>

#include "KQAddress.h"
#include "KQCore.h"
#include "KQDatagramSocket.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQReplaceableSingleton.h"
#include "KQSecretFingerprint.h"
#include "KQStreamSocket.h"
#include "KQStringConversion.h"
#include "QdnRouter.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// The manager GetInstance hands out; SetInstance can replace it.
KQReplaceableSingleton<ConnectionManager> sConnectionManager;

// Prefix length without its terminating character.
const size_t kQdnAddressPrefixLength = sizeof kQdnAddressPrefix - 1;

const char* textOf(const KQBasicStringBuffer& text) { return KQStringConversion::toString(&text); }

}  // namespace

// True for a non-null address whose text starts with the QDN prefix; such addresses get QdnRouter
// sockets.
bool is_qdn_address(const KQAddress* address) {
  return address != nullptr && kq_strncmp(address->toStringConst(), kQdnAddressPrefix, kQdnAddressPrefixLength) == 0;
}

ConnectionManager::ConnectionManager()
    : mConnectionLists(),
      mNumOpenSockets(0),
      mMaxOpenSockets(0),
      mMaxConnections(kDefaultMaxConnections),
      mIdleCloseSeconds(kDefaultIdleCloseSeconds) {}

ConnectionManager::~ConnectionManager() {
  // The mutex must be free, since closeConnections with lock true takes it itself. A zero idle
  // limit closes every connection not in use; locked ones are still in their lists when those
  // lists are deleted.
  mMutex.assertUnlocked();
  try {
    closeConnections(0, true);
  } catch (...) {
    // Destruction goes on: what could not be closed is left behind.
  }
  try {
    StCriticalSection guard(&mMutex);
    for (int i = mConnectionLists.size() - 1; i >= 0; --i) {
      delete mConnectionLists.remove(i);
    }
  } catch (...) {
    // As above.
  }
}

std::shared_ptr<ConnectionManager> ConnectionManager::GetInstance() { return sConnectionManager.get(); }

void ConnectionManager::SetInstance(ConnectionManager* manager) { sConnectionManager.replace(manager); }

void ConnectionManager::assertMutexLocked() {
  // Marks the requirement only (KQMutex::assertLocked checks nothing), so
  // the installed manager is not looked up.
}

KQConnection* ConnectionManager::createStreamSocket() { return new KQStreamSocket(); }

KQConnection* ConnectionManager::createDatagramSocket() { return new KQDatagramSocket(); }

void ConnectionManager::refuseEmulatedAddress(const KQAddress& address) {
  KQPathNotFoundException failure(0);
  failure.SetMessage("No QDN_Cluster library socket for %s", address.toStringConst());
  KQ_THROW_LOGGED(failure);
}

// A QDN address with no QdnRouter socket raises KQPathNotFoundException, so null is never
// returned.
KQConnection* ConnectionManager::newStreamSocket(const KQAddress& address) {
  if (!is_qdn_address(&address)) {
    return createStreamSocket();
  }
  KQConnection* socket = QdnRouter::createStreamSocket();
  if (socket == nullptr) {
    refuseEmulatedAddress(address);
  }
  return socket;
}

KQConnection* ConnectionManager::newDatagramSocket(const KQAddress& address) {
  if (!is_qdn_address(&address)) {
    return createDatagramSocket();
  }
  KQConnection* socket = QdnRouter::createDatagramSocket();
  if (socket == nullptr) {
    refuseEmulatedAddress(address);
  }
  return socket;
}

// ---- connections ----

KQConnection* ConnectionManager::selectZADStreamConnection(const KQAddress& address, const KQBasicStringBuffer& user,
                                                           const KQSecretFingerprint& secret) {
  KQConnection* connection = nullptr;
  try {
    // Idle connections are closed before mMutex is taken here, because with lock true
    // closeConnections takes that mutex itself.
    closeConnections(mIdleCloseSeconds.load(), true);
    {
      StCriticalSection guard(&mMutex);
      ConnectionList* list = GetListByAddress(address, user, secret, true);
      if (list == nullptr) {
        // With create true a missing list is made, so a null list raises an internal exception.
        KQSDKInternalException::Throw(__FILE__, __LINE__, "vList");
      }
      connection = list->selectConnection();
      bool pooled = connection != nullptr;
      if (connection == nullptr) {
        connection = newStreamSocket(address);
        // Locked before it is added, so no other thread can select the new connection.
        connection->lock();
        // pooled stays false when pooling is off; such a connection is never charged against the
        // socket limit.
        pooled = list->addConnection(connection);
      } else if (KQLogging::isDebugLogging()) {
        char text[KQConnection::kToStringSize];
        KQLogging::Debug(KQLogging::POOL, "Use existing %s", connection->toString(text));
      }
      if (!connection->isLocked()) {
        KQSDKInternalException::Throw(__FILE__, __LINE__, "c->isLocked()");
      }
      // Only a closed pooled connection whose entry does not already hold a unit is charged, so
      // reopening a counted connection charges nothing more.
      if (!connection->isOpen() && pooled && !list->isCounted(connection)) {
        // The list entry holds the unit from now on; a failed open gives it
        // back.
        StSocketIncrementer incrementer(this, false);
        // StSocketIncrementer is told not to lock because mMutex is already held; at the limit it
        // closes idle connections or raises KQNoSocketAvailException.
        list->setCounted(connection, incrementer.counted());
      }
    }
    // Outside the list mutex: connecting waits on the network. The
    // connection is locked, so nobody else touches it meanwhile.
    if (!connection->isOpen()) {
      connection->open(address);
    }
    return connection;
  } catch (KQException& e) {
    if (connection != nullptr) {
      // Any failure, the open included, undoes the selection before the exception is passed on.
      abandonSelection(connection);
    }
    e.addTrace("ConnectionManager.selectZADStreamConnection(%s, %s)", textOf(address), textOf(user));
    throw;
  }
}

// Closes the connection. With pooling on it stays in its list, uncounted and unlocked; with
// pooling off it is removed and deleted, and a connection in no list is deleted too. Its unit of
// the count is given back outside mMutex.
void ConnectionManager::abandonSelection(KQConnection* connection) {
  if (connection->isOpen()) {
    connection->close();
  }
  bool discard = true;
  bool counted = false;
  {
    StCriticalSection guard(&mMutex);
    ConnectionList* list = listHolding(connection);
    if (list != nullptr) {
      counted = list->isCounted(connection);
      if (KQCore::getConnectionPoolingValue()) {
        // It stays in its list, closed, for a later selection to reopen.
        list->setCounted(connection, false);
        list->release(connection);
        discard = false;
      } else {
        list->remove(connection);
      }
    }
  }
  if (counted) {
    decrementOpenSockets();
  }
  if (discard) {
    delete connection;
  }
}

void ConnectionManager::returnConnection(KQConnection* connection) {
  if (connection == nullptr) {
    return;
  }
  if (connection->isLocked() && KQLogging::isDebugLogging()) {
    char text[KQConnection::kToStringSize];
    KQLogging::Debug(KQLogging::POOL, "Unlock %s", connection->toString(text));
  }
  bool counted = false;
  {
    StCriticalSection guard(&mMutex);
    ConnectionList* list = listHolding(connection);
    // Only a locked, sound connection goes back to its pool while pooling is on; release unlocks
    // it and stamps its idle time.
    if (list != nullptr && connection->isLocked() && !connection->isBad() && KQCore::getConnectionPoolingValue()) {
      list->release(connection);
      return;
    }
    // Taken out before it is deleted, so that the list never holds a
    // deleted connection (pooling may have been turned off meanwhile).
    if (list != nullptr) {
      list->remove(connection, &counted);
    }
  }
  // The socket count is lowered only for a connection whose entry held a unit; an unpooled
  // connection is simply deleted.
  if (counted) {
    decrementOpenSockets();
  }
  delete connection;
}

// Opens a connection outside the pool that is never counted; the DoDE kind skips QDN routing and
// gets a fixed timeout. A failed open deletes the connection.
KQConnection* ConnectionManager::openUnpooled(SocketKind kind, const KQAddress& address, const char* creator) {
  KQConnection* connection = nullptr;
  try {
    if (kind == kDatagram) {
      connection = newDatagramSocket(address);
    } else if (kind == kDoDEStream) {
      connection = createStreamSocket();
      connection->setTimeout(kDoDETimeoutMillis);
    } else {
      connection = newStreamSocket(address);
    }
    connection->open(address);
    return connection;
  } catch (KQException& e) {
    delete connection;
    e.addTrace("ConnectionManager::%s(%s)", creator, textOf(address));
    throw;
  }
}

KQConnection* ConnectionManager::createStreamConnection(const KQAddress& address) {
  return openUnpooled(kStream, address, "createStreamConnection");
}

KQConnection* ConnectionManager::createDatagramConnection(const KQAddress& address) {
  return openUnpooled(kDatagram, address, "createDatagramConnection");
}

KQConnection* ConnectionManager::createDoDEStreamConnection(const KQAddress& address) {
  return openUnpooled(kDoDEStream, address, "createDoDEStreamConnection");
}

void ConnectionManager::resetConnection(KQConnection* connection) {
  // Reopens at the same address and forgets the authenticated user, so the next exchange must
  // authenticate again.
  KQAddress address;
  connection->getAddress(address);
  if (connection->isOpen()) {
    connection->close();
  }
  connection->open(address);
  connection->setAuthenticatedUser(KQStringBuffer(), KQSecretFingerprint());
}

void ConnectionManager::setAuthenticatedUser(KQConnection* connection, const KQBasicStringBuffer& user,
                                             const KQSecretFingerprint& secret) {
  connection->setAuthenticatedUser(user, secret);
}

// ---- closing ----

void ConnectionManager::closeConnections(int idleSeconds, bool lock) {
  // lock false means the caller already holds mMutex.
  if (!lock) {
    closeConnectionsHelper(idleSeconds);
    return;
  }
  StCriticalSection guard(&mMutex);
  closeConnectionsHelper(idleSeconds);
}

void ConnectionManager::closeConnections(const KQAddress& address, const KQBasicStringBuffer& user, bool lock) {
  if (!lock) {
    closeConnectionsHelper(address, user);
    return;
  }
  StCriticalSection guard(&mMutex);
  closeConnectionsHelper(address, user);
}

void ConnectionManager::closeTaken(ConnectionList* list, KQLong idleSeconds) {
  bool counted = false;
  // Each connection taken out is closed, uncharged if it held a unit, and deleted, until the list
  // has no unlocked bad or expired connection left.
  while (KQConnection* connection = list->GetConnectionToClose(idleSeconds, &counted)) {
    if (connection->isOpen()) {
      connection->close();
    }
    if (counted) {
      decrementOpenSockets();
    }
    delete connection;
  }
}

void ConnectionManager::closeConnectionsHelper(int idleSeconds) {
  assertMutexLocked();
  try {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::POOL, "Close connections older than %s seconds (num=%s,max=%s,list_size=%i)",
                       KQStringConversion::toString(idleSeconds), KQStringConversion::toString(GetNumOpenSockets()),
                       KQStringConversion::toString(GetMaxOpenSockets()), mConnectionLists.size());
    }
    for (int i = 0; i < mConnectionLists.size(); ++i) {
      ConnectionList* list = mConnectionLists[i];
      if (list == nullptr) {
        KQSDKInternalException::Throw(__FILE__, __LINE__, "vList");
      }
      closeTaken(list, idleSeconds);
    }
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::POOL, "End close connections (num=%s,max=%s) ----",
                       KQStringConversion::toString(GetNumOpenSockets()),
                       KQStringConversion::toString(GetMaxOpenSockets()));
    }
  } catch (KQException& e) {
    e.addTrace("ConnectionManager::closeConnections(%s)", KQStringConversion::toString(idleSeconds));
    throw;
  }
}

void ConnectionManager::closeConnectionsHelper(const KQAddress& address, const KQBasicStringBuffer& user) {
  assertMutexLocked();
  try {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::POOL, "Close connections for addr=%s (num=%s,max=%s)", textOf(address),
                       KQStringConversion::toString(GetNumOpenSockets()),
                       KQStringConversion::toString(GetMaxOpenSockets()));
    }
    for (int i = 0; i < mConnectionLists.size(); ++i) {
      // Lists match on address and user whatever their secret, and the zero limit takes every
      // connection not in use.
      if (mConnectionLists[i]->addressEquals(address, user)) {
        closeTaken(mConnectionLists[i], 0);
      }
    }
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::POOL, "End close connections (num=%s,max=%s) ----",
                       KQStringConversion::toString(GetNumOpenSockets()),
                       KQStringConversion::toString(GetMaxOpenSockets()));
    }
  } catch (KQException& e) {
    e.addTrace("ConnectionManager.closeConnections(%s)", textOf(address));
    throw;
  }
}

void ConnectionManager::cleanUp() {
  StCriticalSection guard(&mMutex);
  // Walks backwards so that removing a list does not skip the next one; lists that still have
  // connections stay.
  for (int i = mConnectionLists.size() - 1; i >= 0; --i) {
    if (mConnectionLists[i]->size() == 0) {
      delete mConnectionLists.remove(i);
    }
  }
}

ConnectionList* ConnectionManager::GetListByAddress(const KQAddress& address, const KQBasicStringBuffer& user,
                                                    const KQSecretFingerprint& secret, bool create) {
  assertMutexLocked();
  for (int i = 0; i < mConnectionLists.size(); ++i) {
    if (mConnectionLists[i]->addressEquals(address, user, secret)) {
      return mConnectionLists[i];
    }
  }
  if (!create) {
    return nullptr;
  }
  // If adding the new list fails, it is deleted before the exception goes on.
  ConnectionList* list = new ConnectionList(address, user, secret);
  try {
    mConnectionLists.push_back(list);
  } catch (...) {
    delete list;
    throw;
  }
  return list;
}

ConnectionList* ConnectionManager::listHolding(const KQConnection* connection) const {
  assertMutexLocked();
  // First list holding the connection, or null when it is unpooled.
  for (int i = 0; i < mConnectionLists.size(); ++i) {
    if (mConnectionLists[i]->exists(connection)) {
      return mConnectionLists[i];
    }
  }
  return nullptr;
}

// ---- counts ----

KQLong ConnectionManager::GetNumOpenSockets() {
  StCriticalSection guard(&mOpenSocketsMutex);
  return mNumOpenSockets;
}

KQLong ConnectionManager::GetMaxOpenSockets() {
  StCriticalSection guard(&mMaxOpenSocketsMutex);
  return mMaxOpenSockets;
}

void ConnectionManager::incrementOpenSockets() {
  KQLong count;
  {
    // The two mutexes are taken one after the other, never nested. The maximum is a high-water
    // mark: a count of 5 over a maximum of 4 raises it to 5.
    StCriticalSection guard(&mOpenSocketsMutex);
    count = ++mNumOpenSockets;
  }
  StCriticalSection guard(&mMaxOpenSocketsMutex);
  if (mMaxOpenSockets < count) {
    mMaxOpenSockets = count;
  }
}

void ConnectionManager::decrementOpenSockets() {
  StCriticalSection guard(&mOpenSocketsMutex);
  --mNumOpenSockets;
}

ConnectionManager::StSocketIncrementer::StSocketIncrementer(ConnectionManager* manager, bool lock) : mManager(nullptr) {
  // With pooling off nothing is counted and mManager stays null.
  if (!KQCore::getConnectionPoolingValue()) {
    return;
  }
  const int limit = manager->getMaxConnections();
  if (manager->GetNumOpenSockets() >= limit) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::POOL, "Connectionlimit (%ld) reached, closing sockets", static_cast<long>(limit));
    }
    // At the limit every connection not in use is closed, and if the count is still at the limit
    // the request fails. With a limit of 10 and 10 open, freeing two leaves 8 and this request
    // makes 9.
    manager->closeConnections(0, lock);
    if (manager->GetNumOpenSockets() >= limit) {
      KQNoSocketAvailException failure(0);
      failure.SetMessage("%s", "Maximum amount of open sockets reached");
      KQ_THROW_LOGGED(failure);
    }
  }
  manager->incrementOpenSockets();
  // mManager is set only once the count was raised.
  mManager = manager;
}

void ConnectionManager::print() {
  StCriticalSection guard(&mMutex);
  // The count getters take their own mutexes while mMutex is held.
  kq_printf("ConnectionMgr open=%ld,max=%ld\n", static_cast<long>(GetNumOpenSockets()),
            static_cast<long>(GetMaxOpenSockets()));
  for (int i = 0; i < mConnectionLists.size(); ++i) {
    kq_printf(" ");
    mConnectionLists[i]->print();
  }
}

// ---- StConnectionReturner ----

StConnectionReturner::StConnectionReturner() : mConnection(nullptr), mManager(), mUncaughtExceptions(0) {}

StConnectionReturner::~StConnectionReturner() {
  if (mConnection == nullptr) {
    return;
  }
  // Whatever the exchange left on the connection is unknown: it must not
  // serve another exchange.
  if (std::uncaught_exceptions() > mUncaughtExceptions) {
    mConnection->markBad();
  }
  try {
    // The manager recorded in set is used, so the connection goes to the manager installed at that
    // time even if SetInstance replaced it since; GetInstance is only a fallback.
    std::shared_ptr<ConnectionManager> manager = mManager ? mManager : ConnectionManager::GetInstance();
    manager->returnConnection(mConnection);
  } catch (...) {
    // A destructor never raises; the connection is lost at worst.
  }
}

// Hands the connection to the caller; nothing is returned when this object is destroyed.
KQConnection* StConnectionReturner::release() {
  KQConnection* connection = mConnection;
  mConnection = nullptr;
  mManager.reset();
  return connection;
}

void StConnectionReturner::set(KQConnection* connection) {
  // set may be called once; a null connection leaves this object empty.
  if (mConnection != nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "StCpmmectopmReturner object already initialized");
  }
  if (connection == nullptr) {
    return;
  }
  mConnection = connection;
  // Exceptions already in flight at this point are not counted, so only one raised later marks the
  // connection bad.
  mUncaughtExceptions = std::uncaught_exceptions();
  mManager = ConnectionManager::GetInstance();
}
